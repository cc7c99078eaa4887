#!/usr/bin/env bash
# Where the tools' outputs go, as CI runs them (as root), natively and under
# Wine: aacenc (.m4a and .aac), aacdec, mp4dump --remux and, in the Windows
# builds, "host read".
# 1. An existing output is never emptied: each tool, killed at every few of
#    its file-layer steps (VOG_FILE_FAULT) while replacing a file, leaves the
#    old file or the new one (after the next open mends what a kill left),
#    never an empty or damaged one; with a stale record of an interrupted
#    write beside the name, a run writes the new file or is refused naming
#    the record, the file whole either way.
# 2. Named pipes as outputs, with a reader: aacdec's and host read's WAV and
#    aacenc's ADTS stream go through whole (the WAV's samples those of a file
#    output); an MP4 output (aacenc, --remux) is refused at once, naming the
#    file. aacdec into a pipe ("-", natively also /dev/stdout) ends with 0.
# 3. Named pipes (and natively "<(...)") as inputs, with a writer: refused at
#    once, naming the file, by every tool and every verb of the host that
#    reads a file (render's WAV, tags, tag); devices and a file whose size the
#    system gives as 0 (/proc/version) alike, in the same words.
# 4. The null device as output: refused by every tool, naming it, and "-"
#    named as the way out only where the tool takes it for that output.
# 5. A track announcing a WAV past 4 GiB (a time table patched, no 4 GiB on
#    disk): aacdec and host read refuse it before anything is written, into a
#    file or standard output: both take the track's length from its time
#    table, whatever its first unit decodes to.
# 6. "--" ends the options: names that begin with '-' are files.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg
work=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
windows=0
[ "${VOG_WIN32:-OFF}" = "ON" ] && windows=1
run() { run_tool "$@"; }
tools=$build_tools
md5() { md5sum "$1" | cut -d' ' -f1; }
# The content of an output, into $content_is: an MP4 file's packets (its
# header holds the time it was made), another file's bytes; "damaged" when
# ffmpeg cannot read the packets. ffmpeg reads each file's bytes once.
declare -A packets_of
content() {
  local h
  h=$(md5 "$1")
  case "$1" in
    *.m4a)
      [ -n "${packets_of[$h]+set}" ] ||
        packets_of[$h]=$(ffmpeg -nostdin -v error -i "$1" -map 0:a -c copy -f md5 - 2>/dev/null || echo damaged)
      content_is=${packets_of[$h]} ;;
    *) content_is=$h ;;
  esac
}

ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=1" -ac 2 -c:a pcm_s16le in.wav ||
  fail "ffmpeg source"
ffmpeg -nostdin -v error -f lavfi -i "anoisesrc=duration=0.6:amplitude=0.2" -ac 2 -ar 44100 -c:a pcm_s16le \
  other.wav || fail "ffmpeg second source"
run aacenc in.wav in.m4a >/dev/null 2>&1 || fail "aacenc of the source"
run aacenc other.wav other.m4a >/dev/null 2>&1 || fail "aacenc of the second source"
run aacdec in.m4a in_dec.wav >/dev/null 2>&1 || fail "aacdec of the source"
run aacenc in.wav in.aac >/dev/null 2>&1 || fail "aacenc of the source's stream"
mkdir lists

# 1. Replacing an existing file, killed at every few steps.
# tool | verb or - | input | the existing output (copied from OLD) | OLD
cases="aacenc|-|other.wav|t.m4a|in.m4a
aacenc|-|other.wav|t.aac|in.aac
aacdec|-|other.m4a|t.wav|in_dec.wav
mp4dump|--remux|other.m4a|t.m4a|in.m4a
host|read|other.m4a|t.wav|in_dec.wav"
while IFS='|' read -r tool verb in out old; do
  [[ " $tools " == *" $tool "* ]] || continue
  args=()
  [ "$verb" = - ] || args=("$verb")
  what="$tool ${args[*]} $in onto an existing $out"
  rm -f t.* ./~vog*
  cp "$old" "$out"
  content "$out"
  oldsum=$content_is
  VOG_FILE_LOG="$work/steps.log" run "$tool" "${args[@]}" "$in" "$out" >/dev/null 2>"$work/err"
  rc=$?
  [ "$rc" = 0 ] || { fail "$what: exit $rc: $(tr -d '\r' <"$work/err")"; continue; }
  content "$out"
  newsum=$content_is
  [ "$newsum" != "$oldsum" ] || fail "$what: the file did not change"
  ls ./~vog* >/dev/null 2>&1 && fail "$what: the file beside is left: $(ls ./~vog*)"
  steps=$(wc -l <"$work/steps.log")
  rm -f "$work/steps.log"
  # Six kills over the run's steps, the first and the last among them, each
  # in a folder of its own (the same names there); the next open, which
  # mends what a kill left beside the file, is mp4dump's, all the folders'
  # in one list (testlib's rows_q, rows_run).
  stride=$(((steps + 4) / 5))
  kills=0 at_step=()
  for k in $(seq 1 "$stride" "$steps") "$steps"; do
    d=kill_$kills
    rm -rf "$d"
    mkdir "$d"
    cp "$in" "$d/$in"
    cp "$old" "$d/$out"
    cd "$d" || exit 1
    VOG_FILE_FAULT=$k run "$tool" "${args[@]}" "$in" "$out" >/dev/null 2>&1
    rc=$?
    cd "$work" || exit 1
    [ "$rc" = 86 ] || fail "$what: not stopped at step $k (exit $rc)"
    rows_q $kills mp4dump "$d/$out"
    at_step+=("$k")
    kills=$((kills + 1))
  done
  rows_run "$work/lists"
  for i in "${!at_step[@]}"; do
    k=${at_step[i]} f=kill_$i/$out
    content "$f"
    sum=$content_is
    [ -s "$f" ] || fail "$what: killed at step $k of $steps: the file is empty"
    [ "$sum" = "$oldsum" ] || [ "$sum" = "$newsum" ] ||
      fail "$what: killed at step $k of $steps: neither the old file nor the new one ($(stat -c %s "$f") bytes)"
    rm -rf "kill_$i"
  done
  # A stale record beside the name: the new file, or a refusal naming it.
  rm -f t.* ./~vog*
  cp "$old" "$out"
  cp other.wav "$out.vog-backup"
  msg=$(run "$tool" "${args[@]}" "$in" "$out" 2>&1 >/dev/null)
  rc=$?
  msg=${msg//$'\r'/}
  [ -s "$out" ] || fail "$what, a record beside: the file is empty (exit $rc: $msg)"
  if [ "$rc" = 0 ]; then
    content "$out"
    [ "$content_is" = "$newsum" ] || fail "$what, a record beside: exit 0 but not the new file"
  else
    [ "$rc" = 4 ] && [[ "$msg" == *"$out.vog-"* ]] ||
      fail "$what, a record beside: exit $rc, the record not named: $msg"
  fi
  echo "$what: $steps steps, killed $kills times: old or new each time; a record beside: exit $rc"
done <<<"$cases"

# 2. Named pipes as outputs, with a reader.
# read_into FIFO FILE: a reader that copies FIFO into FILE, in the background.
read_into() {
  rm -f "$1"
  mkfifo "$1"
  timeout 120 cat "$1" >"$2" &
  reader=$!
  pids+=("$reader")
}
# The WAV's samples: the bytes after its header (the sizes of a streamed WAV
# say "to the end").
samples() { tail -c +"$(($2 + 1))" "$1" | md5sum | cut -d' ' -f1; }
for line in "aacdec - 46" "host read 44"; do
  read -r tool verb header <<<"$line"
  [[ " $tools " == *" $tool "* ]] || continue
  args=()
  [ "$verb" = - ] || args=("$verb")
  run "$tool" "${args[@]}" in.m4a "file_$tool.wav" >/dev/null 2>&1 || fail "$tool to a file"
  read_into pipe.wav "piped_$tool.wav"
  msg=$(run "$tool" "${args[@]}" in.m4a pipe.wav 2>&1 >/dev/null)
  rc=$?
  msg=${msg//$'\r'/}
  wait "$reader"
  [ "$rc" = 0 ] || fail "$tool into a named pipe: exit $rc: $msg"
  [ "$(samples "piped_$tool.wav" "$header")" = "$(samples "file_$tool.wav" "$header")" ] ||
    fail "$tool into a named pipe: the samples differ from the file's ($(stat -c %s "piped_$tool.wav") bytes)"
  ffprobe -v error "piped_$tool.wav" || fail "$tool into a named pipe: ffprobe refuses the WAV"
  echo "$tool into a named pipe: exit 0, the file's samples"
done
# aacenc's ADTS stream goes through; an MP4 file is refused at once.
read_into pipe.aac piped.aac
msg=$(run aacenc in.wav pipe.aac 2>&1 >/dev/null)
rc=$?
msg=${msg//$'\r'/}
wait "$reader"
[ "$rc" = 0 ] && cmp -s piped.aac in.aac || fail "aacenc into a named pipe (.aac): exit $rc, $(stat -c %s piped.aac) bytes: $msg"
for line in "aacenc - in.wav" "mp4dump --remux in.m4a"; do
  read -r tool verb in <<<"$line"
  args=()
  [ "$verb" = - ] || args=("$verb")
  read_into pipe.m4a piped.m4a
  msg=$(run "$tool" "${args[@]}" "$in" pipe.m4a 2>&1 >/dev/null)
  rc=$?
  msg=${msg//$'\r'/}
  # The reader is never opened for: it is ended here.
  kill "$reader" 2>/dev/null
  wait "$reader" 2>/dev/null
  [ "$rc" = 4 ] && [[ "$msg" == *"cannot write pipe.m4a: a pipe, not a file"* ]] ||
    fail "$tool ${args[*]} into a named pipe: exit $rc: $msg"
  echo "$tool ${args[*]} into a named pipe: refused at once: $msg"
done
# Into a pipe: "-", and natively /dev/stdout.
outs=(-)
[ $windows = 0 ] && outs+=(/dev/stdout)
for o in "${outs[@]}"; do
  run aacdec in.m4a "$o" 2>"$work/err" | cat >piped_std.wav
  rc=${PIPESTATUS[0]}
  [ "$rc" = 0 ] || fail "aacdec into a pipe through $o: exit $rc: $(tr -d '\r' <"$work/err")"
  [ "$(samples piped_std.wav 46)" = "$(samples file_aacdec.wav 46)" ] ||
    fail "aacdec into a pipe through $o: the samples differ from the file's"
done
echo "aacdec into a pipe (${outs[*]}): exit 0, the file's samples"

# 3. Named pipes as inputs, with a writer: refused at once.
inputs="mp4dump|-|in.m4a|
mp4dump|--remux|in.m4a|r.m4a
aacdec|-|in.m4a|o.wav
aacenc|-|in.wav|o.m4a
host|read|in.m4a|o.wav
host|render|in.wav|o.m4a
host|tags|in.m4a|
host|tag|in.m4a|--tag title=x"
while IFS='|' read -r tool verb src out; do
  [[ " $tools " == *" $tool "* ]] || continue
  args=()
  [ "$verb" = - ] || args=("$verb")
  rm -f inpipe o.* r.*
  mkfifo inpipe
  timeout 120 cat "$src" >inpipe &
  writer=$!
  pids+=("$writer")
  # shellcheck disable=SC2086
  msg=$(run "$tool" "${args[@]}" inpipe $out 2>&1 >/dev/null)
  rc=$?
  msg=${msg//$'\r'/}
  kill "$writer" 2>/dev/null
  wait "$writer" 2>/dev/null
  [ "$rc" = 2 ] && [[ "$msg" == *"inpipe: a pipe, not a file: the input is read by seeking in it"* ]] ||
    fail "$tool ${args[*]} from a named pipe: exit $rc: $msg"
  [[ "$out" != *.* ]] || [ ! -e "$out" ] || fail "$tool ${args[*]} from a named pipe: $out written"
done <<<"$inputs"
# Devices and a file of no size (procfs gives its files size 0), on the
# roads that read them differently before: one answer, the pipe's words.
devices="/dev/null|host|render|o.m4a|the null device
/dev/null|host|tags||the null device
/dev/zero|host|tag|--tag title=x|a device, not a file
/proc/version|mp4dump|-||a file whose size the system does not give
/proc/version|aacdec|-|o.wav|a file whose size the system does not give
/proc/version|host|read|o.wav|a file whose size the system does not give"
# The host's rows run in one Wine start (testlib's host_q and host_run), the
# other tools' each alone. Each row is judged on what it left before anything
# removes it: the host's outputs are looked for as soon as its start ends
# (each row of the host writes its own name), another tool's as soon as it
# ends.
rm -f o.*
declare -A host_left=()
for pass in 1 2; do
n=0
while IFS='|' read -r src tool verb out what; do
  [[ " $tools " == *" $tool "* ]] || continue
  args=()
  [ "$verb" = - ] || args=("$verb")
  if [ "$tool" = host ]; then
    n=$((n + 1))
    [[ "$out" == *.* ]] && out=host_${n}_$out
    if [ $pass = 1 ]; then
      # shellcheck disable=SC2086
      host_q "${args[@]}" "$src" $out
      continue
    fi
    msg=${host_said[n]} rc=${host_rc[n]} left=${host_left[$out]:-}
  else
    [ $pass = 2 ] || continue
    rm -f o.*
    # shellcheck disable=SC2086
    msg=$(run "$tool" "${args[@]}" "$src" $out 2>&1 >/dev/null)
    rc=$?
    msg=${msg//$'\r'/}
    left=""
    [[ "$out" == *.* ]] && [ -e "$out" ] && left=$out
  fi
  [ "$rc" = 2 ] && [[ "$msg" == *"$what: the input is read by seeking in it"*"save it to a file first"* ]] ||
    fail "$tool ${args[*]} $src: exit $rc: $msg"
  [ -z "$left" ] || fail "$tool ${args[*]} $src: $out written"
done <<<"$devices"
if [ $pass = 1 ]; then
  host_run "$work/commands.txt"
  for f in host_*.*; do [ -e "$f" ] && host_left[$f]=$f; done
fi
done
if [ $windows = 0 ]; then
  msg=$(run aacdec <(cat in.m4a) o.wav 2>&1)
  rc=$?
  [ "$rc" = 2 ] && [[ "$msg" == *"a pipe, not a file"* ]] || fail "aacdec <(cat in.m4a): exit $rc: $msg"
fi
echo "named pipes as inputs: refused at once"

# 4. The null device: one rule, every tool refuses it, naming only a way
# out that output takes: "-" where the tool writes that output to standard
# output (a WAV), a file where it does not (an MP4 file; aacenc's ADTS
# stream, whose name ends in .aac: natively, a link null.aac to the null
# device).
ln -sf /dev/null null.aac
for line in "aacdec - in.m4a /dev/null -" "aacenc - in.wav /dev/null file" "mp4dump --remux in.m4a /dev/null file" \
  "host read in.m4a /dev/null -" "host render in.wav /dev/null file" "aacenc - in.wav null.aac file"; do
  read -r tool verb in out way <<<"$line"
  [[ " $tools " == *" $tool "* ]] || continue
  [ "$out" = null.aac ] && [ $windows = 1 ] && continue  # Wine takes the link for a device
  args=()
  [ "$verb" = - ] || args=("$verb")
  msg=$(run "$tool" "${args[@]}" "$in" "$out" 2>&1 >/dev/null)
  rc=$?
  msg=${msg//$'\r'/}
  [ "$rc" = 4 ] && [[ "$msg" == *"the null device keeps nothing; name a file"* ]] ||
    fail "$tool ${args[*]} into the null device ($out): exit $rc: $msg"
  if [ "$way" = - ]; then
    [[ "$msg" == *"name a file, or - for standard output"* ]] ||
      fail "$tool ${args[*]} into the null device: '-', which it takes, is not named: $msg"
  else
    [[ "$msg" == *"- for standard output"* ]] &&
      fail "$tool ${args[*]} into the null device ($out): it names '-', which it refuses for that output: $msg"
  fi
done
echo "the null device as output: refused by every tool, naming a way out it takes"

# 5. A track whose time table announces over 4 GiB of samples: every unit's
# duration made 10 minutes at the track's time scale, the longest a unit may
# last (46 units: 7.7 hours, past the 3.4 hours of 44.1 kHz stereo).
/usr/bin/python3 - in.m4a long.m4a <<'PY' || fail "the time table past 4 GiB: the python that patches it failed (above)"
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.find(b"mdhd")
scale_at = at + 4 + (20 if data[at + 4] == 1 else 12)
scale = int.from_bytes(data[scale_at:scale_at + 4], "big")
at = data.find(b"stts")
count = int.from_bytes(data[at + 8:at + 12], "big")
for k in range(count):
    e = at + 12 + 8 * k
    data[e + 4:e + 8] = (600 * scale).to_bytes(4, "big")
open(sys.argv[2], "wb").write(data)
PY
for line in "aacdec - long.wav" "aacdec - -" "host read long.wav"; do
  read -r tool verb out <<<"$line"
  [[ " $tools " == *" $tool "* ]] || continue
  args=()
  [ "$verb" = - ] || args=("$verb")
  msg=$(run "$tool" "${args[@]}" long.m4a "$out" 2>&1 >out.bytes)
  rc=$?
  msg=${msg//$'\r'/}
  [ "$rc" = 4 ] && [[ "$msg" == *"past the 4 GiB a WAV's header can give"* ]] ||
    fail "$tool ${args[*]} of a track past 4 GiB into $out: exit $rc: $msg"
  [ "$out" = - ] && [ -s out.bytes ] && fail "aacdec of a track past 4 GiB: bytes written"
  # Both roads count the frames alike: the same number in their words.
  frames=$(grep -o 'would \(hold\|give\) [0-9]* frames' <<<"$msg" | grep -o '[0-9]*')
  [ -n "$frames" ] && { [ -z "${long_frames:-}" ] || [ "$frames" = "$long_frames" ]; } ||
    fail "$tool ${args[*]} of a track past 4 GiB: ${frames:-no} frames, ${long_frames:-} before: $msg"
  long_frames=$frames
  [ -e long.wav ] && fail "$tool ${args[*]} of a track past 4 GiB: long.wav written"
done
echo "a WAV past 4 GiB: refused before writing"

# 6. "--": names that begin with '-'.
cp in.wav ./-in.wav
cp in.m4a ./-in.m4a
for line in "aacenc -- -in.wav -enc.m4a" "aacdec -- -in.m4a -dec.wav" "mp4dump -- -in.m4a" \
  "mp4dump --remux -- -in.m4a -remux.m4a" "host read -- -in.m4a -read.wav"; do
  read -r -a cmd <<<"$line"
  [[ " $tools " == *" ${cmd[0]} "* ]] || continue
  msg=$(run "${cmd[@]}" 2>&1 >/dev/null)
  rc=$?
  msg=${msg//$'\r'/}
  out=${cmd[-1]}
  [ "$rc" = 0 ] || fail "${cmd[*]}: exit $rc: $msg"
  [[ "$out" == *.* ]] && [ ! -s "./$out" ] && fail "${cmd[*]}: $out not written"
done
echo "--: names that begin with '-' taken as files"
exit $status
