#!/usr/bin/env bash
# The files on the tools' command lines (aacenc, aacdec, mp4dump and, in the
# Windows builds, the stand-in host's render and read):
# 1. an output that is the input file, by the same path, another spelling
#    (./ and ..), a symbolic or a hard link (and another case of the name under
#    Wine) is refused with a message saying so, and the input keeps its bytes;
# 2. "-" never makes a file named "-": aacdec and "host read" stream the WAV
#    to standard output (ffmpeg decodes aacdec's stream to the samples of its
#    file; the host's stream is its file byte for byte), "host render" reads
#    the WAV from standard input, and aacenc, "host render" to "-" and the MP4
#    readers' "-" are refused with the reason;
# 3. a missing input's message names the file and says it does not exist; a
#    missing output folder, a text, WAV, ADTS or fragmented file given as MP4,
#    and a 1 Hz WAV are each named with their cause;
# 4. --help and -h print the usage on standard output and exit 0; an unknown
#    option and a preset out of range are named.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

windows=0
[ "${VOG_WIN32:-OFF}" = "ON" ] && windows=1
# run TOOL ARG...: the build's program, its standard output untouched (binary
# WAV streams), absolute paths as the program opens them. "host" is the
# stand-in host on the build's DLL.
run() {
  local name=$1 args=() a
  shift
  if [ "$name" = host ]; then args=(--dll "$(hostpath "$VOG_BIN_DIR/vogaac2.dll")"); fi
  for a in "$@"; do
    case "$a" in /*) args+=("$(hostpath "$a")") ;; *) args+=("$a") ;; esac
  done
  if [ $windows -eq 1 ]; then
    "$VOG_SOURCE_DIR/scripts/wine-run" "$VOG_BIN_DIR/$name.exe" "${args[@]}"
  else
    "$VOG_BIN_DIR/$name" "${args[@]}"
  fi
}
# The tools of this build: the host only in the Windows builds.
tools="aacenc aacdec mp4dump"
[ $windows -eq 1 ] && tools="$tools host"

# Sources: a 1-second stereo WAV and its MP4 (made by aacenc), a text file, an
# ADTS stream and a fragmented MP4 file (made by ffmpeg), a WAV saying 1 Hz.
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=1" -ac 2 -c:a pcm_s16le "$work/in.wav" ||
  fail "ffmpeg source"
run aacenc "$work/in.wav" "$work/in.m4a" >/dev/null 2>&1 || fail "aacenc of the source"
echo "just some text" >"$work/text.txt"
ffmpeg -nostdin -v error -i "$work/in.wav" -c:a aac -f adts "$work/adts.m4a" || fail "ffmpeg ADTS"
ffmpeg -nostdin -v error -i "$work/in.wav" -c:a aac -movflags frag_keyframe+empty_moov "$work/frag.m4a" ||
  fail "ffmpeg fragmented"
/usr/bin/python3 - "$work/onehz.wav" <<'PY'
import struct, sys
data = b"\0\0" * 2 * 64
fmt = struct.pack("<HHIIHH", 1, 2, 1, 4, 4, 16)
body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY
mkdir -p "$work/sub"
ln -s "$work/in.wav" "$work/wav_symlink.wav"
ln "$work/in.wav" "$work/wav_hardlink.wav"
ln -s "$work/in.m4a" "$work/m4a_symlink.m4a"
ln "$work/in.m4a" "$work/m4a_hardlink.m4a"
md5() { md5sum "$1" | cut -d' ' -f1; }
wav_md5=$(md5 "$work/in.wav")
m4a_md5=$(md5 "$work/in.m4a")

# 1. The output is the input: tool, verb or -, input, output.
while read -r tool verb in out; do
  [[ " $tools " == *" $tool "* ]] || continue
  args=()
  [ "$verb" = - ] || args=("$verb")
  msg=$(run "$tool" "${args[@]}" "$in" "$out" 2>&1 >/dev/null | tr -d '\r')
  rc=${PIPESTATUS[0]}
  what="$tool $verb $(basename "$in") -> ${out#$work/}"
  [ "$rc" -ne 0 ] || fail "$what: exit 0"
  [[ "$msg" == *"is the input file"* ]] || fail "$what: no refusal naming the input: $msg"
  [ "$(md5 "$work/in.wav")" = "$wav_md5" ] && [ "$(md5 "$work/in.m4a")" = "$m4a_md5" ] ||
    fail "$what: the input changed"
done <<LIST
aacenc - $work/in.wav $work/in.wav
aacenc - $work/in.wav $work/sub/../in.wav
aacenc - $work/in.wav $work/wav_symlink.wav
aacenc - $work/in.wav $work/wav_hardlink.wav
aacenc - $work/wav_symlink.wav $work/in.wav
aacdec - $work/in.m4a $work/in.m4a
aacdec - $work/in.m4a $work/m4a_symlink.m4a
aacdec - $work/in.m4a $work/m4a_hardlink.m4a
mp4dump --remux $work/in.m4a $work/m4a_hardlink.m4a
host render $work/in.wav $work/in.wav
host render $work/in.wav $work/wav_symlink.wav
host render $work/in.wav $work/wav_hardlink.wav
host read $work/in.m4a $work/in.m4a
host read $work/in.m4a $work/m4a_symlink.m4a
host read $work/in.m4a $work/m4a_hardlink.m4a
LIST
# Relative names from the working folder, and (Windows) another case.
for args in "aacenc in.wav ./in.wav" "aacdec in.m4a ./sub/../in.m4a" \
  "$([ $windows -eq 1 ] && echo "aacenc in.wav IN.WAV")" "$([ $windows -eq 1 ] && echo "host read in.m4a IN.M4A")"; do
  [ -n "$args" ] || continue
  # shellcheck disable=SC2086
  msg=$(run $args 2>&1 >/dev/null | tr -d '\r')
  rc=${PIPESTATUS[0]}
  [ "$rc" -ne 0 ] && [[ "$msg" == *"is the input file"* ]] || fail "$args: not refused (exit $rc): $msg"
  [ "$(md5 "$work/in.wav")" = "$wav_md5" ] && [ "$(md5 "$work/in.m4a")" = "$m4a_md5" ] || fail "$args: the input changed"
done
echo "same file: refused by path, spelling, symbolic and hard link; inputs unchanged"

# 2. "-": streams where a WAV goes, refusals with a reason elsewhere.
run aacdec in.m4a - >"$work/streamed.wav" 2>"$work/err" || fail "aacdec to -: $(cat "$work/err")"
run aacdec in.m4a file.wav >/dev/null 2>&1 || fail "aacdec to a file"
a=$(ffmpeg -nostdin -v error -i "$work/streamed.wav" -f f32le - | md5sum)
b=$(ffmpeg -nostdin -v error -i "$work/file.wav" -f f32le - | md5sum)
[ "$a" = "$b" ] && [ -s "$work/file.wav" ] || fail "ffmpeg decodes aacdec's stream unlike its file"
if [ $windows -eq 1 ]; then
  run host read in.m4a - >"$work/host_streamed.wav" 2>"$work/err" || fail "host read to -: $(cat "$work/err")"
  grep -q "^samples " "$work/err" || fail "host read to -: no report on standard error"
  run host read in.m4a host_file.wav >/dev/null 2>&1 || fail "host read to a file"
  cmp -s "$work/host_streamed.wav" "$work/host_file.wav" || fail "host read's stream differs from its file"
  run host render - stdin.m4a <"$work/in.wav" >"$work/out" 2>&1 || fail "host render from -: $(cat "$work/out")"
  run host read stdin.m4a stdin.wav >/dev/null 2>&1 || fail "host read of the render from standard input"
fi
while read -r tool verb in out cause; do
  [[ " $tools " == *" $tool "* ]] || continue
  args=()
  [ "$verb" = - ] || args=("$verb")
  msg=$(run "$tool" "${args[@]}" "$in" "$out" 2>&1 >/dev/null </dev/null | tr -d '\r')
  rc=${PIPESTATUS[0]}
  [ "$rc" -ne 0 ] || fail "$tool $verb $in $out: exit 0"
  [[ "$msg" == *"$cause"* ]] || fail "$tool $verb $in $out: no '$cause' in: $msg"
done <<LIST
aacenc - in.wav - standard output
aacenc - - out.m4a standard input
aacdec - - out.wav standard input
host render in.wav - standard output
host read - out.wav standard input
LIST
[ -e "$work/-" ] && fail "a file named - was made"
echo "-: WAV streams to standard output (and from standard input for the host's render), refusals elsewhere"

# 3. Causes: tool, verb or -, input, output, the words expected.
while read -r tool verb in out cause; do
  [[ " $tools " == *" $tool "* ]] || continue
  args=()
  [ "$verb" = - ] || args=("$verb")
  [ "$out" = - ] && out=""
  msg=$(run "$tool" "${args[@]}" "$in" ${out:+"$out"} 2>&1 | tr -d '\r')
  rc=${PIPESTATUS[0]}
  [ "$rc" -ne 0 ] || fail "$tool $verb $in: exit 0"
  [[ "$msg" == *"$cause"* ]] || fail "$tool $verb $in $out: no '$cause' in: $msg"
done <<LIST
aacenc - nothere.wav out.m4a nothere.wav: does not exist
aacenc - in.wav nofolder/out.m4a its folder does not exist
aacenc - text.txt out.m4a text.txt: not a WAV file
aacenc - onehz.wav out.m4a at 1 Hz
aacdec - nothere.m4a out.wav nothere.m4a: does not exist
aacdec - text.txt out.wav text.txt: not an MP4 file
aacdec - in.wav out.wav in.wav: a WAV file, not an MP4 file
aacdec - adts.m4a out.wav (ADTS), not an MP4 file
aacdec - frag.m4a out.wav frag.m4a: a fragmented MP4 file
mp4dump - nothere.m4a - nothere.m4a: does not exist
mp4dump - text.txt - text.txt: not an MP4 file
host render nothere.wav out.m4a nothere.wav: does not exist
host render in.wav nofolder/out.m4a its folder does not exist
host read nothere.m4a out.wav nothere.m4a: does not exist
host read text.txt out.wav text.txt: not an MP4 file
host read in.wav out.wav in.wav: a WAV file, not an MP4 file
host read frag.m4a out.wav frag.m4a: a fragmented MP4 file
LIST
if [ $windows -eq 1 ]; then
  msg=$(run host render in.wav nofolder/out.m4a 2>&1 | tr -d '\r')
  [[ "$msg" == *"error handler: The render file cannot be created"*"nofolder"* ]] ||
    fail "render into a missing folder: no details from the error handler: $msg"
  msg=$(run host tag text.txt --tag title=T 2>&1 | tr -d '\r')
  [[ "$msg" == *"not an MP4 file"* ]] || fail "tag of a text file: $msg"
fi
for f in nofolder out.m4a out.wav; do [ -e "$work/$f" ] && fail "a refused command left $f"; done
echo "causes: missing file and folder, text, WAV, ADTS, fragmented, 1 Hz named"

# 4. --help, -h; unknown options and presets out of range.
for tool in $tools; do
  for opt in --help -h; do
    out=$(run "$tool" "$opt" 2>/dev/null | tr -d '\r')
    rc=${PIPESTATUS[0]}
    [ "$rc" -eq 0 ] && [[ "$out" == usage:* ]] || fail "$tool $opt: exit $rc, standard output: ${out:0:80}"
  done
done
while read -r tool cause args; do
  [[ " $tools " == *" $tool "* ]] || continue
  cause=${cause//_/ }
  # shellcheck disable=SC2086
  msg=$(run "$tool" $args 2>&1 | tr -d '\r')
  rc=${PIPESTATUS[0]}
  [ "$rc" -ne 0 ] && [[ "$msg" == *"$cause"* ]] || fail "$tool $args: exit $rc, no '$cause' in: $msg"
done <<'LIST'
aacenc --frobnicate in.wav out.m4a --frobnicate
aacenc --preset_15:_presets_are_numbered_0_to_14 in.wav out.m4a --preset 15
aacdec --frobnicate in.m4a out.wav --frobnicate
mp4dump --frobnicate in.m4a --frobnicate
host --frobnicate --frobnicate info
LIST
echo "--help and -h: usage on standard output, exit 0; unknown options and presets named"
exit $status
