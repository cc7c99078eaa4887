#!/usr/bin/env bash
# The stand-in host's read verb under Wine: the whole read of ffmpeg fixtures
# (and a part of one) equals ffmpeg's float decode within 1 LSB; the printed
# length is ffprobe's duration in media units and the duration frames x 10^7 /
# rate 100-ns ticks, also given in seconds; the format text names the channels (Mono, Stereo, 5.1); reads into
# another process's memory (plain and mapped) give the same
# file; --first given twice reads the last list; every shared MP4 vector opens
# or is refused cleanly within a time limit.
set -uo pipefail
run="$VOG_SOURCE_DIR/scripts/wine-run"
host="$VOG_BIN_DIR/host.exe"
dll="$VOG_BIN_DIR/vogaac2.dll"
fix="$VOG_FIXTURE_DIR/readroad"
py=/usr/bin/python3
cmp_py="$(dirname "$0")/compare_wav.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool py:numpy
hostread() { "$run" "$host" --dll "$dll" read "$@" 2>&1 | tr -d '\r'; }
field() { sed -n "s/^$1 //p" <<<"$2"; }

# Every read of the fixtures in one Wine start (host_q, host_run), every
# comparison with ffmpeg's decode in one python (compare_wav.py --table).
declare -A at=()
whole="lc_1ch_22050 lc_2ch_44100 lc_6ch_48000 lc_2ch_32000"
for name in $whole; do
  host_q read "$fix/$name.m4a" "$work/$name.wav"
  at[$name]=$host_n
done
# A part of a file, in odd-sized blocks.
host_q read "$fix/lc_2ch_44100.m4a" "$work/part.wav" --first 12345 --count 20000 --block 777
at[part]=$host_n
# --first given twice: the last list is read, as any option given twice
# takes its last value; `host --help` gives the list form.
host_q read "$fix/lc_2ch_44100.m4a" "$work/twice.wav" --first 1000 --first 2000,3000 --count 500
at[twice]=$host_n
host_q read "$fix/lc_2ch_44100.m4a" "$work/last.wav" --first 2000,3000 --count 500
# A count past the end stops at the track's length.
read -r ch rate ts <"$fix/lc_2ch_44100.txt"
host_q read "$fix/lc_2ch_44100.m4a" "$work/end.wav" --first $((ts - 100)) --count 5000
at[end]=$host_n
# Into another process's memory, plain and mapped: the same WAV as in-process.
for mode in --remote --remote-mapping; do
  host_q read "$fix/lc_6ch_48000.m4a" "$work/remote$mode.wav" $mode --block 1500
  at[$mode]=$host_n
done
host_run "$work/reads.list"

: >"$work/compare.txt"
for name in $whole; do
  read -r ch rate ts <"$fix/$name.txt"
  out=${host_said[at[$name]]} rc=${host_rc[at[$name]]}
  [ "$rc" = 0 ] || { fail "$name: exit $rc: $out"; continue; }
  [ "$(field samples "$out")" = "$ts" ] || fail "$name: samples $(field samples "$out"), ffprobe says $ts"
  # The duration in seconds and in the reader's 100-ns ticks.
  ticks=$((ts * 10000000 / rate))
  [ "$(field duration "$out")" = "$((ticks / 10000000)).$(printf %07d $((ticks % 10000000))) s ($ticks x 100 ns)" ] ||
    fail "$name: duration $(field duration "$out")"
  grep -q "^format pcm channels=$ch rate=$rate bits=16 " <<<"$out" || fail "$name: format line: $out"
  # The plug-in's format text names the channels delivered.
  case $ch in 1) chname=Mono ;; 2) chname=Stereo ;; 6) chname=5.1 ;; *) chname="$ch Channel" ;; esac
  [[ "$(field text "$out")" == *", $chname" ]] || fail "$name: format text for $ch channels: $(field text "$out")"
  [ "$(field read "$out")" = "$ts" ] || fail "$name: read $(field read "$out")"
  echo "$name $work/$name.wav $fix/$name.f32 $ch 0 $ts" >>"$work/compare.txt"
done

out=${host_said[at[part]]}
[ "$(field read "$out")" = 20000 ] || fail "part: $out"
echo "part $work/part.wav $fix/lc_2ch_44100.f32 2 12345 20000" >>"$work/compare.txt"
judge_lines "$(wc -l <"$work/compare.txt")" compare_wav.py "$py" "$cmp_py" --table "$work/compare.txt"
for line in "${judged[@]}"; do
  [[ $line == *" ok "* ]] || fail "${line/ FAIL /: }"
done
out=${host_said[at[twice]]}
[ "$(field read "$out")" = 1000 ] || fail "--first twice: read $(field read "$out") frames, not the last list's 1000: $out"
cmp -s "$work/twice.wav" "$work/last.wav" || fail "--first twice: not the WAV of the last list alone"
"$run" "$host" --help | tr -d '\r' | grep -qF "read IN OUT.wav [--first FRAME[,FRAME...]]" ||
  fail "host --help does not give --first's list form"
out=${host_said[at[end]]}
[ "$(field read "$out")" = 100 ] || fail "end: $out"
for mode in --remote --remote-mapping; do
  out=${host_said[at[$mode]]}
  grep -q "^remote pid=" <<<"$out" || fail "$mode: $out"
  cmp -s "$work/remote$mode.wav" "$work/lc_6ch_48000.wav" || fail "$mode: the samples differ from the in-process read"
done

# Shared vectors: open or a clean refusal; never a crash or a hang. All in
# one Wine start, under a timeout of 120 s a file (VOG_TOOL_WRAP): a read that
# crashes or hangs ends the list, and fails as the first read it gave no
# status; the reads after it then run alone, each under its 120 s, as they
# would have without it.
vector_judge() {  # NAME STATUS WORDS
  # Read, or refused as an input (2) or a damaged or cut one (3).
  [ "$2" -eq 0 ] || [ "$2" -eq 2 ] || [ "$2" -eq 3 ] || fail "$1: exit $2: $3"
  grep -qi "unhandled\|exception\|backtrace" <<<"$3" && fail "$1: $3"
}
vec="$VOG_SHARED_DIR/vectors/mp4"
if [ -d "$vec" ]; then
  vectors=("$vec"/*)
  for f in "${vectors[@]}"; do host_q read "$f" "$work/v.wav"; done
  printf '#!/bin/sh\nexec timeout %d "$@"\n' $((120 * ${#vectors[@]})) >"$work/timeout.sh"
  chmod +x "$work/timeout.sh"
  VOG_TOOL_WRAP="$work/timeout.sh" host_run "$work/vectors.list"
  alone=0
  for i in "${!vectors[@]}"; do
    f=${vectors[i]}
    if [ "$alone" = 0 ] && [ "${host_rc[i + 1]}" != - ]; then
      vector_judge "$(basename "$f")" "${host_rc[i + 1]}" "${host_said[i + 1]:-}"
      continue
    fi
    [ "$alone" = 1 ] || fail "$(basename "$f"): the list of reads ended in it (a crash or a hang): ${host_said[i + 1]:-}"
    alone=1
    out=$(timeout 120 "$run" "$host" --dll "$dll" read "$(hostpath "$f")" "$(hostpath "$work/v.wav")" 2>&1 | tr -d '\r')
    vector_judge "$(basename "$f")" "${PIPESTATUS[0]}" "$out"
  done
else
  echo "skip: no shared vectors"
fi

[ $status -eq 0 ] && echo "host read: ok"
exit $status
