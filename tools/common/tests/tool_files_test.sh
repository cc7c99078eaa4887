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
#    missing output folder, an output that is a folder, a text, WAV, ADTS or
#    fragmented file given as MP4, and a 1 Hz WAV are each named with their
#    cause, before anything is written or rendered; outputs in a read-only
#    folder (a read-only file system where one can be mounted) are refused
#    naming the file and the cause, and a rewrite of a file there says why;
#    a read-only output file (mode 0444) is refused by every tool before
#    anything is written, as root too, and keeps its bytes and mode;
# 4. --help and -h print the usage on standard output and exit 0; an unknown
#    option and a preset out of range are named; option values and arguments
#    that mean nothing (a bit rate of 0, a negative count, an empty preset, a
#    template the render class lacks, an option without its value, a word
#    after a verb that takes none, ...) are refused with the option and the
#    value named (the host: every verb in the same words), with the usage
#    status 1 (aacenc's settings the encoder refuses: 2, an input refused), and
#    nothing is written;
# 5. a file whose access unit is damaged part-way (our encode with a few
#    bytes of one unit overwritten, which ffmpeg too fails to decode): aacdec
#    and "host read" name the file, the unit's time and that the data is
#    damaged, exit non-zero, and leave a WAV of what came before it (its
#    header saying so, as ffprobe reads it) that equals the intact file's
#    decode up to there.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg
work=$(mktemp -d)
mounted=""
cleanup() {
  [ -n "$mounted" ] && umount "$mounted" 2>/dev/null
  chmod -R u+w "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

windows=0
[ "${VOG_WIN32:-OFF}" = "ON" ] && windows=1
# run TOOL ARG...: the build's program, its output untouched (testlib).
run() { run_tool "$@"; }
tools=$build_tools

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
md5() { local sum _; read -r sum _ < <(md5sum "$1"); echo "$sum"; }
wav_md5=$(md5 "$work/in.wav")
m4a_md5=$(md5 "$work/in.m4a")
# inputs_same: in.wav and in.m4a keep their bytes (one md5sum for both).
inputs_same() {
  local a b _
  { read -r a _; read -r b _; } < <(md5sum "$work/in.wav" "$work/in.m4a")
  [ "$a" = "$wav_md5" ] && [ "$b" = "$m4a_md5" ]
}
# The host's cases of a table run in one Wine start (testlib's host_q,
# host_run); the other tools' in one list of each tool where they need no
# stream of their own (testlib's rows_q, rows_run).
declare -A at
mkdir -p "$work/lists"

# 1. The output is the input: tool, verb or -, input, output. Every row in
# one list of each tool (rows_q); when the inputs changed, each row runs again
# alone to name the one that changed them.
same_file() {
  [ "$rc" -ne 0 ] 2>/dev/null || fail "$what: exit $rc"
  [[ "$msg" == *"is the input file"* ]] || fail "$what: no refusal naming the input: $msg"
}
same_rows=()
declare -A same_cmd
while read -r tool verb in out; do
  [[ " $tools " == *" $tool "* ]] || continue
  args=()
  [ "$verb" = - ] || args=("$verb")
  what="$tool $verb ${in##*/} -> ${out#$work/}"
  rows_q "$what" "$tool" "${args[@]}" "$in" "$out"
  same_rows+=("$what")
  printf -v q '%q ' "$tool" "${args[@]}" "$in" "$out"
  same_cmd[$what]=$q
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
  rows_q "$args" $args
  same_rows+=("$args")
  same_cmd[$args]=$args
done
cp "$work/in.wav" "$work/lists/in.wav.kept"
cp "$work/in.m4a" "$work/lists/in.m4a.kept"
rows_run "$work/lists"
for what in "${same_rows[@]}"; do
  # The other tools' refusal on standard error; the host's words are one.
  msg=${row_err[$what]} rc=${row_rc[$what]}
  same_file
done
if ! inputs_same; then
  echo "the inputs changed in the lists of same-file rows; each row again alone:"
  for what in "${same_rows[@]}"; do
    # The inputs put back (their links follow them).
    cat "$work/lists/in.wav.kept" >"$work/in.wav"
    cat "$work/lists/in.m4a.kept" >"$work/in.m4a"
    eval "args=(${same_cmd[$what]})"
    run "${args[@]}" >/dev/null 2>&1
    inputs_same || fail "$what: the input changed"
  done
fi
echo "same file: refused by path, spelling, symbolic and hard link; inputs unchanged"

# 2. "-": streams where a WAV goes, refusals with a reason elsewhere.
run aacdec in.m4a - >"$work/streamed.wav" 2>"$work/err" || fail "aacdec to -: $(cat "$work/err")"
# aacdec's plain decodes of in.m4a (to a file here, and the intact file's
# decode of 5.) in one process (aacdec --each, testlib's run_each).
each_run file in.m4a file.wav
each_run intact in.m4a intact_aacdec.wav
run_each aacdec "$work"
[ "${each_status[file]}" = 0 ] || fail "aacdec to a file"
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
  msg=$(run "$tool" "${args[@]}" "$in" "$out" 2>&1 >/dev/null </dev/null)
  rc=$?
  msg=${msg//$'\r'/}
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

# 3. Causes: tool, verb or -, input, output, the words expected. The other
# tools' rows in one list of each (rows_q), then the host's in one start.
hosted=() listed=()
while read -r tool verb in out cause; do
  [[ " $tools " == *" $tool "* ]] || continue
  args=()
  [ "$verb" = - ] || args=("$verb")
  [ "$out" = - ] && out=""
  if [ "$tool" = host ]; then
    host_q "${args[@]}" "$in" ${out:+"$out"}
    hosted+=("$host_n|$tool|$verb|$in|$out|$cause")
    continue
  fi
  rows_q ${#listed[@]} "$tool" "${args[@]}" "$in" ${out:+"$out"}
  listed+=("$tool|$verb|$in|$out|$cause")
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
aacenc - in.wav sub cannot write sub: is a folder
aacdec - in.m4a sub cannot write sub: is a folder
mp4dump --remux in.m4a nofolder/out.m4a cannot write nofolder/out.m4a: its folder does not exist
mp4dump --remux in.m4a sub cannot write sub: is a folder
mp4dump --remux in.wav out.m4a in.wav: a WAV file, not an MP4 file
mp4dump --remux text.txt out.m4a text.txt: not an MP4 file
host render in.wav sub cannot write sub: is a folder
host read in.m4a sub cannot write sub: is a folder
LIST
rows_run "$work/lists"
for k in "${!listed[@]}"; do
  IFS='|' read -r tool verb in out cause <<<"${listed[k]}"
  msg=${row_said[$k]} rc=${row_rc[$k]}
  [ "$rc" -ne 0 ] 2>/dev/null || fail "$tool $verb $in: exit $rc"
  [[ "$msg" == *"$cause"* ]] || fail "$tool $verb $in $out: no '$cause' in: $msg"
done
if [ $windows -eq 1 ]; then
  # A target no file can be made at is refused before the render starts
  # (the plug-in's own refusal of such targets: vogaac2_tests); a render the
  # plug-in fails shows what its error handler holds.
  host_q render in.wav nofolder/out.m4a
  host_q render onehz.wav out.m4a
  host_q tag text.txt --tag title=T
  host_run "$work/commands.txt"
  for row in "${hosted[@]}"; do
    IFS='|' read -r n tool verb in out cause <<<"$row"
    msg=${host_said[n]} rc=${host_rc[n]}
    [ "$rc" != 0 ] || fail "$tool $verb $in: exit 0"
    [[ "$msg" == *"$cause"* ]] || fail "$tool $verb $in $out: no '$cause' in: $msg"
  done
  n=${#hosted[@]}
  msg=${host_said[n + 1]}
  [[ "$msg" == *"cannot write nofolder/out.m4a: its folder does not exist"* && "$msg" != *"error handler"* ]] ||
    fail "render into a missing folder: not refused before the render: $msg"
  msg=${host_said[n + 2]}
  [[ "$msg" == *"error handler: The source's sample rate of 1 Hz"* ]] ||
    fail "render of a 1 Hz WAV: no details from the error handler: $msg"
  msg=${host_said[n + 3]}
  [[ "$msg" == *"not an MP4 file"* ]] || fail "tag of a text file: $msg"
fi
for f in nofolder out.m4a out.wav; do [ -e "$work/$f" ] && fail "a refused command left $f"; done
[ -z "$(ls -A "$work/sub")" ] || fail "a refused command wrote into the folder: $(ls "$work/sub")"

# A read-only folder: a read-only file system where one can be mounted (as
# root, whom permissions do not stop), else a folder without write permission.
mkdir -p "$work/ro"
if [ "$(id -u)" = 0 ]; then
  if mount -t tmpfs -o size=1m tmpfs "$work/ro" 2>/dev/null; then
    mounted="$work/ro"
    cp "$work/in.m4a" "$work/ro/in.m4a"
    mount -o remount,ro "$work/ro" 2>/dev/null || { umount "$work/ro"; mounted=""; }
  fi
else
  cp "$work/in.m4a" "$work/ro/in.m4a"
  chmod a-w "$work/ro" "$work/ro/in.m4a"
  mounted=chmod
fi
if [ -n "$mounted" ]; then
  ro_md5=$(md5 "$work/ro/in.m4a")
  listed=()
  while read -r tool verb in out; do
    [[ " $tools " == *" $tool "* ]] || continue
    args=()
    [ "$verb" = - ] || args=("$verb")
    rows_q ${#listed[@]} "$tool" "${args[@]}" "$in" "$out"
    listed+=("$tool $verb $in $out")
  done <<LIST
aacenc - in.wav ro/out.m4a
aacdec - in.m4a ro/out.wav
mp4dump --remux in.m4a ro/out.m4a
host render in.wav ro/out.m4a
host read in.m4a ro/out.wav
LIST
  rows_run "$work/lists"
  for k in "${!listed[@]}"; do
    read -r tool verb in out <<<"${listed[k]}"
    msg=${row_said[$k]} rc=${row_rc[$k]}
    [ "$rc" -ne 0 ] 2>/dev/null || fail "$tool $verb $in $out: exit $rc"
    [[ "$msg" == *"cannot write $out: "* ]] && [[ "$msg" == *"access denied"* || "$msg" == *"read-only"* ]] ||
      fail "$tool $verb $in $out: the file and the cause not named: $msg"
  done
  msg=$(run mp4dump --rewrite --grow 64 ro/in.m4a 2>&1)
  rc=$?
  msg=${msg//$'\r'/}
  [ "$rc" -ne 0 ] && [[ "$msg" == *"ro/in.m4a: not rewritten: "* ]] &&
    [[ "$msg" == *"access denied"* || "$msg" == *"read-only"* ]] ||
    fail "rewrite of a file in a read-only folder: exit $rc, the file and the cause not named: $msg"
  [ "$(md5 "$work/ro/in.m4a")" = "$ro_md5" ] || fail "the file in the read-only folder changed"
  [ "$(ls "$work/ro")" = in.m4a ] || fail "files left in the read-only folder: $(ls "$work/ro")"
  echo "read-only folder ($([ "$mounted" = chmod ] && echo "no write permission" || echo "read-only tmpfs")): outputs and a rewrite refused, naming the file and the cause"
  # The later cases mount a disk of their own.
  [ "$mounted" = "$work/ro" ] && umount "$work/ro" && mounted=""
else
  echo "note: no read-only folder could be made: its cases left out"
fi
echo "causes: missing file and folder, a folder as output, text, WAV, ADTS, fragmented, 1 Hz named"

# A read-only output file (mode 0444: the read-only attribute under Wine) is
# refused before anything is written, whoever runs the tool (root too, whom
# the permission itself does not stop): a non-zero status, the file and the
# cause named, its bytes and mode kept. tool, verb or -, input, output. Each
# row its own file (its number in the name), all in one list of each tool
# (rows_q).
kept=$(echo "the user's own file" | md5sum | cut -d' ' -f1)
listed=()
while read -r tool verb in out; do
  [[ " $tools " == *" $tool "* ]] || continue
  args=()
  [ "$verb" = - ] || args=("$verb")
  out=${out/ro_/ro${#listed[@]}_}
  rm -f "$work/$out"
  echo "the user's own file" >"$work/$out"
  chmod 0444 "$work/$out"
  rows_q ${#listed[@]} "$tool" "${args[@]}" "$in" "$out"
  listed+=("$tool $verb $in $out")
done <<LIST
aacenc - in.wav ro_out.m4a
aacenc - in.wav ro_out.aac
aacdec - in.m4a ro_out.wav
mp4dump --remux in.m4a ro_out.m4a
host render in.wav ro_out.m4a
host read in.m4a ro_out.wav
LIST
rows_run "$work/lists"
for k in "${!listed[@]}"; do
  read -r tool verb in out <<<"${listed[k]}"
  msg=${row_said[$k]} rc=${row_rc[$k]}
  what="$tool $verb $in -> read-only $out"
  [ "$rc" -ne 0 ] 2>/dev/null || fail "$what: exit $rc"
  [[ "$msg" == *"cannot write $out: access denied: a read-only file"* ]] || fail "$what: not refused up front: $msg"
  [ "$(md5 "$work/$out")" = "$kept" ] || fail "$what: the file's bytes changed"
  [ "$(stat -c %a "$work/$out")" = 444 ] || fail "$what: mode $(stat -c %a "$work/$out"), not 444"
  chmod u+w "$work/$out"
  rm -f "$work/$out"
done
echo "read-only output file (as $(id -un)): refused up front by every tool, bytes and mode kept"

# 6. A write keeps what the user had (as root, as CI runs, too). The files
# rewritten: ffmpeg's (its 'moov' before 'mdat', as a file made for streaming
# has it), whose room before the media data a change soon outgrows, so that
# it goes through the copy; in.m4a (aacenc's) keeps ample room.
# room FILE: the bytes of the 'free' box right before 'mdat', the room a
# rewrite has in place.
room() {
  run mp4dump "$1" | tr -d '\r' |
    awk '$1 == 0 { if ($2 == "mdat") { print f + 0; exit } f = ($2 == "free") ? $4 : 0 }'
}
ffmpeg -nostdin -v error -i "$work/in.wav" -c:a aac -movflags +faststart "$work/ff.m4a" || fail "ffmpeg faststart"
room_ff=$(room "$work/ff.m4a")
[ -n "$room_ff" ] || fail "no box sizes read from ff.m4a"
grow=$((room_ff + 4096))
long_comment=$(printf 'c%.0s' $(seq 1 $grow))
# 6a. A rewrite through the copy keeps the file's identity: a file of mode 600
# owned by 1234:5678 keeps its mode, owner and group (mode only where the test
# cannot give a file away); a symbolic link stays a link and its target takes
# the new content; two hard links still name one file. The roads: mp4dump's
# copy, its in-place rewrite that needs more room than the file keeps (and so
# goes through the copy), host tag with a field longer than that room, and a
# host render onto the file.
# tool | arguments before the file | arguments after it | shape
owner=""
[ "$(id -u)" = 0 ] && owner=1234:5678
declare -A ffmpeg_said kept_of listing_of
identity_rows="mp4dump|--rewrite --copy||private
mp4dump|--rewrite --copy||symlink
mp4dump|--rewrite --copy||hardlink
mp4dump|--rewrite --grow $grow||private
mp4dump|--rewrite --grow $grow||symlink
mp4dump|--rewrite --grow $grow||hardlink
host|tag|--tag comment=$long_comment|private
host|tag|--tag comment=$long_comment|symlink
host|tag|--tag comment=$long_comment|hardlink
host|render $work/in.wav||private
host|render $work/in.wav||symlink
host|render $work/in.wav||hardlink"
# Pass 1 runs mp4dump's rows and queues the host's; pass 2 judges the host's.
for pass in 1 2; do
while IFS='|' read -r tool before after shape; do
  [[ " $tools " == *" $tool "* ]] || continue
  d="$work/identity_$tool${before//[^a-z]/}_$shape"
  name="$d/file.m4a"
  [ "$shape" = symlink ] && name="$d/link.m4a"
  what="$tool $before ($shape)"
  if [ $pass = 2 ]; then
    [ "$tool" = host ] || continue
    msg=${host_said[at[$d]]} rc=${host_rc[at[$d]]}
    kept=${kept_of[$d]} listing=${listing_of[$d]}
  else
    mkdir -p "$d"
    cp "$work/ff.m4a" "$d/file.m4a"
    name="$d/file.m4a"
    case $shape in
      private) chmod 600 "$name"; [ -n "$owner" ] && chown "$owner" "$name" ;;
      symlink) ln -s "$d/file.m4a" "$d/link.m4a"; name="$d/link.m4a" ;;
      hardlink) ln "$d/file.m4a" "$d/other.m4a" ;;
    esac
    kept=$(stat -c '%a %u:%g %i' "$d/file.m4a")
    listing=$(ls -A "$d")
    if [ "$tool" = host ]; then
      # shellcheck disable=SC2086
      host_q $before "$name" $after
      at[$d]=$host_n kept_of[$d]=$kept listing_of[$d]=$listing
      continue
    fi
    # shellcheck disable=SC2086
    msg=$(run "$tool" $before "$name" $after 2>&1)
    rc=$?
    msg=${msg//$'\r'/}
  fi
  [ "$rc" = 0 ] || { fail "$what: exit $rc: $msg"; continue; }
  [ "$tool" = mp4dump ] && [[ "$msg" != copy* ]] && fail "$what: not through the copy: $msg"
  [ "$(stat -c '%a %u:%g %i' "$d/file.m4a")" = "$kept" ] ||
    fail "$what: mode, owner or file changed: $kept -> $(stat -c '%a %u:%g %i' "$d/file.m4a")"
  if [[ "$before" == *--copy* ]]; then
    cmp -s "$d/file.m4a" "$work/ff.m4a" || fail "$what: an unchanged rewrite changed the bytes"
  elif [[ "$before" == render* ]]; then
    cmp -s "$d/file.m4a" "$work/ff.m4a" && fail "$what: the render did not reach the file"
  else
    [ "$(stat -c %s "$d/file.m4a")" -gt "$(stat -c %s "$work/ff.m4a")" ] || fail "$what: the file did not grow"
  fi
  case $shape in
    symlink) [ -L "$d/link.m4a" ] && [ "$(readlink "$d/link.m4a")" = "$d/file.m4a" ] ||
      fail "$what: the link was replaced: $(ls -l "$d")" ;;
    hardlink) [ "$(stat -c '%i %h' "$d/other.m4a")" = "$(stat -c '%i %h' "$d/file.m4a")" ] &&
      [ "$(stat -c %h "$d/file.m4a")" = 2 ] || fail "$what: the hard links were split: $(ls -li "$d")" ;;
  esac
  [ "$(ls -A "$d")" = "$listing" ] || fail "$what: files left: $(ls -A "$d")"
  # What ffmpeg says decoding it, once for each content.
  h=$(md5sum <"$d/file.m4a" | cut -c1-32)
  [ -n "${ffmpeg_said[$h]+set}" ] || ffmpeg_said[$h]=$(ffmpeg -nostdin -v error -i "$d/file.m4a" -f null - 2>&1)
  grep -q . <<<"${ffmpeg_said[$h]}" && fail "$what: ffmpeg reports errors"
done <<<"$identity_rows"
[ $pass = 1 ] && host_run "$work/commands.txt"
done
echo "rewrite through the copy (mp4dump --copy, --grow $grow past a room of $room_ff bytes$([ $windows -eq 1 ] && echo ", host tag, host render onto the file")): mode 600${owner:+ and owner $owner} kept, a link stays a link, hard links share the new content"

# 6b. A rewrite on a full disk names the cause and leaves the file as it was
# (bytes and mode), with nothing else left: when even the backup does not fit
# (free 0), and when the backup fits but the grown file does not (free: the
# backup's pages), where the backup's bytes go back into the file. The disk is
# a small tmpfs the test mounts (root); the always-full device cannot hold a
# file to rewrite, so without a mount these cases are left out.
# tool | arguments before the file | arguments after it | bytes left free
full="$work/full"
mkdir -p "$full"
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=256k tmpfs "$full" 2>/dev/null; then
  mounted="$full"
  pages=$((($(stat -c %s "$work/ff.m4a") + 4095) / 4096 * 4096))
  while IFS='|' read -r tool before after left; do
    [[ " $tools " == *" $tool "* ]] || continue
    rm -f "$full"/*
    cp "$work/ff.m4a" "$full/file.m4a"
    chmod 640 "$full/file.m4a"
    [ "$left" = backup ] && left=$pages
    avail=$(df -B1 --output=avail "$full" | tail -1)
    dd if=/dev/zero of="$full/filler" bs=4096 count=$(((avail - left) / 4096)) 2>/dev/null
    kept=$(md5 "$full/file.m4a")
    # shellcheck disable=SC2086
    msg=$(run "$tool" $before "$full/file.m4a" $after 2>&1)
    rc=$?
    msg=${msg//$'\r'/}
    what="$tool $before on a full disk ($left bytes free)"
    [ "$rc" -ne 0 ] || fail "$what: exit 0"
    [[ "$msg" == *"the disk is full"* ]] || fail "$what: the cause not named: $msg"
    [ "$tool" = host ] && [[ "$msg" != *"error handler: "*"the disk is full"* ]] &&
      fail "$what: not in the error handler's details: $msg"
    [ "$(md5 "$full/file.m4a")" = "$kept" ] && [ "$(stat -c %a "$full/file.m4a")" = 640 ] ||
      fail "$what: the file changed"
    [ "$(ls -A "$full" | tr '\n' ' ')" = "file.m4a filler " ] || fail "$what: files left: $(ls -A "$full")"
    echo "$what: $(grep -m1 -o 'not rewritten: .*\|failed: .*' <<<"$msg")"
  done <<LIST
mp4dump|--rewrite --copy||0
mp4dump|--rewrite --grow $grow||0
mp4dump|--rewrite --grow $grow||backup
host|tag|--tag comment=$long_comment|0
host|tag|--tag comment=$long_comment|backup
LIST
  umount "$full" && mounted=""
else
  echo "note: no tmpfs could be mounted: the full-disk rewrites are left out"
fi

# 6c. A folder of mode 555 takes no new file, whoever runs the tool (root,
# whom the permission itself does not stop): every writer is refused before
# anything is encoded or written, naming the file and the cause, and nothing
# is made there (a file there is replaced through a file beside it, so a
# tool's output onto it is refused too); a rewrite that needs its backup there is refused too, while
# one that fits in the file's own room goes on (it makes nothing new).
# The host's first line names the cause its details give: the folder, never
# "a read-only file" (the files there are 644), for a tag write through a
# copy and in place (our own file's room takes a short comment).
# tool | verb or - | input | output, or the file rewritten
ro="$work/ro555"
mkdir -p "$ro"
cp "$work/ff.m4a" "$ro/in.m4a"
cp "$work/in.m4a" "$ro/target.m4a"
chmod 555 "$ro"
listing=$(ls -A "$ro")
ro_md5=$(md5 "$ro/in.m4a") target_md5=$(md5 "$ro/target.m4a")
# Every row in one list of each tool (rows_q); when the folder's files
# changed, each row runs again alone to name the one that changed them.
ro555_case() {
  local first
  first=$(grep -m1 . <<<"$msg")
  [ "$rc" -ne 0 ] 2>/dev/null || fail "$what: exit $rc"
  [[ "$msg" == *"read-only folder"* || "$msg" == *"its folder is read-only"* ]] || fail "$what: the cause not named: $msg"
  [[ "$first" == *"read-only folder"* || "$first" == *"its folder is read-only"* ]] && [[ "$first" != *"read-only file"* ]] ||
    fail "$what: the first line names another cause than the folder: $msg"
}
# ro555_kept WHAT: the folder's files as they were.
ro555_kept() {
  [ "$(ls -A "$ro")" = "$listing" ] || fail "$1: made $(ls -A "$ro")"
  [ "$(md5 "$ro/in.m4a")" = "$ro_md5" ] || fail "$1: in.m4a changed"
  [ "$(md5 "$ro/target.m4a")" = "$target_md5" ] || fail "$1: target.m4a changed"
}
listed=()
declare -A ro555_cmd
while IFS='|' read -r tool verb in out; do
  [[ " $tools " == *" $tool "* ]] || continue
  args=()
  [ "$verb" = - ] || read -ra args <<<"$verb"
  [ -n "$in" ] && args+=("$in")
  what="$tool $verb ${out%% *} in a 555 folder"
  # shellcheck disable=SC2086
  rows_q "$what" "$tool" "${args[@]}" $out
  listed+=("$what")
  # shellcheck disable=SC2086
  printf -v q '%q ' "$tool" "${args[@]}" $out
  ro555_cmd[$what]=$q
done <<LIST
aacenc|-|in.wav|ro555/out.m4a
aacenc|-|in.wav|ro555/out.aac
aacdec|-|in.m4a|ro555/out.wav
aacenc|-|in.wav|ro555/target.m4a
aacdec|-|in.m4a|ro555/target.m4a
mp4dump|--remux|in.m4a|ro555/out.m4a
host|read|in.m4a|ro555/out.wav
host|render|in.wav|ro555/out.m4a
host|render|in.wav|ro555/target.m4a
mp4dump|--rewrite --copy||ro555/in.m4a
mp4dump|--rewrite --grow $grow||ro555/in.m4a
host|tag||ro555/in.m4a --tag comment=$long_comment
host|tag||ro555/target.m4a --tag comment=short
LIST
rows_run "$work/lists"
for what in "${listed[@]}"; do
  msg=${row_said[$what]} rc=${row_rc[$what]}
  ro555_case
done
f=$failures
ro555_kept "the lists of rows in a 555 folder"
if [ "$failures" != "$f" ]; then
  echo "each row in a 555 folder again alone:"
  chmod 755 "$ro"
  for what in "${listed[@]}"; do
    find "$ro" -mindepth 1 -delete
    cp "$work/ff.m4a" "$ro/in.m4a"
    cp "$work/in.m4a" "$ro/target.m4a"
    chmod 555 "$ro"
    eval "args=(${ro555_cmd[$what]})"
    run "${args[@]}" >/dev/null 2>&1 </dev/null
    ro555_kept "$what"
    chmod 755 "$ro"
  done
  chmod 555 "$ro"
fi
# In place too: its undo record cannot be made there, and none is kept in
# memory alone.
msg=$(run mp4dump --rewrite --grow 16 "$ro/target.m4a" 2>&1 | tr -d '\r')
[[ "$msg" == *"its folder is read-only"* ]] || fail "a rewrite within the file's room in a 555 folder: $msg"
[ "$(ls -A "$ro")" = "$listing" ] || fail "the refused rewrite in place made $(ls -A "$ro")"
chmod 755 "$ro"
echo "folder of mode 555 (as $(id -un)): every writer refused with nothing made, a rewrite in place too"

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
  msg=$(run "$tool" $args 2>&1)
  rc=$?
  msg=${msg//$'\r'/}
  [ "$rc" -ne 0 ] && [[ "$msg" == *"$cause"* ]] || fail "$tool $args: exit $rc, no '$cause' in: $msg"
done <<'LIST'
aacenc --frobnicate in.wav out.m4a --frobnicate
aacenc --preset_15:_presets_are_numbered_0_to_14 in.wav out.m4a --preset 15
aacdec --frobnicate in.m4a out.wav --frobnicate
mp4dump --frobnicate in.m4a --frobnicate
host --frobnicate --frobnicate info
LIST
echo "--help and -h: usage on standard output, exit 0; unknown options and presets named"

# Arguments that mean nothing: tool | words the refusal holds | arguments, ""
# standing for an empty argument. Each is refused with a non-zero status, and
# nothing is written (no out.*, the file to rewrite unchanged). The rows run
# in one list of each tool (rows_q); when the lists left something written,
# each row runs again alone to name the one that wrote it.
cp "$work/in.m4a" "$work/rw.m4a"
rw_md5=$(md5 "$work/rw.m4a")
meaningless=()
while IFS='|' read -r tool cause line; do
  [[ " $tools " == *" $tool "* ]] || continue
  args=()
  for a in $line; do
    if [ "$a" = '""' ]; then args+=(""); else args+=("$a"); fi
  done
  rows_q ${#meaningless[@]} "$tool" "${args[@]}"
  meaningless+=("$tool|$cause|$line")
done <<'LIST'
aacenc|--bitrate 0: not from 1 to 2147483647|in.wav out.m4a --bitrate 0
aacenc|--bitrate -5: not from 1|in.wav out.m4a --bitrate -5
aacenc|--bitrate 128k: not a whole number|in.wav out.m4a --bitrate 128k
aacenc|--bitrate 99999999999: not from 1|in.wav out.m4a --bitrate 99999999999
aacenc|--rate 0: not from 1|in.wav out.m4a --rate 0
aacenc|--aot 0: not from 1|in.wav out.m4a --aot 0
aacenc|--mode two: not a whole number|in.wav out.m4a --mode two
aacenc|--channels -2: not from 1|in.wav out.m4a --channels -2
aacenc|--preset "": not a whole number|in.wav out.m4a --preset ""
aacenc|--preset -1: presets are numbered 0 to 14|in.wav out.m4a --preset -1
aacenc|option needs a value: --bitrate|in.wav out.m4a --bitrate
mp4dump|--grow abc: not a whole number|--rewrite --grow abc rw.m4a
mp4dump|--grow 4: a 'free' box of 8 to 4294967295 bytes|--rewrite --grow 4 rw.m4a
mp4dump|--grow -1: a 'free' box|--rewrite --grow -1 rw.m4a
mp4dump|--grow needs a value|--rewrite rw.m4a --grow
mp4dump|--grow goes with --rewrite|--grow 64 rw.m4a
mp4dump|--copy goes with --rewrite|--copy rw.m4a
mp4dump|--samples goes with the box tree's dump|--rewrite --samples rw.m4a
mp4dump|--rewrite and --remux|--rewrite --remux rw.m4a out.m4a
mp4dump|--remux takes two files|--remux rw.m4a out.m4a extra.m4a
mp4dump|--factory needs a value|rw.m4a --factory
host|--preset "": not a whole number|render in.wav out.m4a --preset ""
host|--preset needs a value|render in.wav out.m4a --preset
host|--preset -1: templates are numbered 0 to 14|render in.wav out.m4a --preset -1
host|--preset 15: templates are numbered 0 to 14|render in.wav out.m4a --preset 15
host|render: --tag needs a value (KEY=VALUE)|render in.wav out.m4a --tag
host|tag: --tag needs a value (KEY=VALUE)|tag rw.m4a --tag
host|tag: unexpected argument extra.m4a|tag rw.m4a extra.m4a --tag title=x
host|read: --first needs a value (a frame number)|read in.m4a out.wav --first
host|--preset 4x: not a whole number|render in.wav out.m4a --preset 4x
host|--count -5: not 1 or more|read in.m4a out.wav --count -5
host|--count 0: not 1 or more|read in.m4a out.wav --count 0
host|--remote and --remote-mapping are two kinds of memory: give one|read in.m4a out.wav --remote --remote-mapping
host|--first 999999: past the end of in.m4a|read in.m4a out.wav --first 999999
aacenc|the encoder refused the settings (--bitrate 1; |in.wav out.m4a --bitrate 1
aacenc|(--aot 5; 128000 bit/s and channel mode 2 from preset 4): 2 channels take at most|in.wav out.m4a --aot 5
host|--first 1.5: not a whole number|read in.m4a out.wav --first 1.5
host|--block 0: not from 1 to 1048576|read in.m4a out.wav --block 0
host|unknown option --frobnicate|read in.m4a out.wav --frobnicate
host|info: unexpected argument extra|info extra
host|tags: -: standard input is not read|tags -
host|tags: unexpected argument extra.m4a|tags in.m4a extra.m4a
LIST
rows_run "$work/lists"
for k in "${!meaningless[@]}"; do
  IFS='|' read -r tool cause line <<<"${meaningless[k]}"
  msg=${row_said[$k]} rc=${row_rc[$k]}
  [ "$rc" -ne 0 ] 2>/dev/null && [[ "$msg" == *"$cause"* ]] || fail "$tool $line: exit $rc, no '$cause' in: $msg"
  # Every tool refuses such arguments with the usage status, 1 (the host a
  # template it lacks too), but settings the encoder refuses for the WAV: 2.
  want=1
  [[ "$msg" == *"the encoder refused the settings"* ]] && want=2
  [ "$rc" = "$want" ] || fail "$tool $line: exit $rc, where such arguments are refused with $want"
done
# written_by: what a refused row may have written (out.*, rw.m4a
# changed), into $written.
written_by() {
  written=""
  for f in out.m4a out.wav; do [ -e "$work/$f" ] && written+=" $f"; done
  [ "$(md5 "$work/rw.m4a")" = "$rw_md5" ] || written+=" rw.m4a changed"
}
written_by
if [ -n "$written" ]; then
  echo "the lists of arguments that mean nothing left:$written; each row again alone:"
  for row in "${meaningless[@]}"; do
    IFS='|' read -r tool cause line <<<"$row"
    rm -f "$work/out.m4a" "$work/out.wav"
    cp "$work/in.m4a" "$work/rw.m4a"
    args=()
    for a in $line; do
      if [ "$a" = '""' ]; then args+=(""); else args+=("$a"); fi
    done
    run "$tool" "${args[@]}" >/dev/null 2>&1 </dev/null
    written_by
    [ -z "$written" ] || fail "$tool $line: written:$written"
  done
  rm -f "$work/out.m4a" "$work/out.wav"
  cp "$work/in.m4a" "$work/rw.m4a"
fi
echo "arguments that mean nothing: refused with the option and the value named, nothing written"

# 5. A unit damaged part-way: a few bytes at the start of unit 20 of our
# encode overwritten (the sample table gives its place).
run mp4dump --samples in.m4a | tr -d '\r' >"$work/samples.txt"
/usr/bin/python3 - "$work/samples.txt" "$work/in.m4a" "$work/damaged.m4a" <<'PY' >"$work/damaged.txt" ||
import sys
rows = [l.split() for l in open(sys.argv[1])]
index, time, delta, size, position = [int(v) for v in next(r for r in rows if len(r) == 5 and r[0] == "20")]
data = bytearray(open(sys.argv[2], "rb").read())
data[position:position + 4] = b"\xff" * 4
open(sys.argv[3], "wb").write(data)
print(time)
PY
  fail "damaging unit 20"
unit_at=$(cat "$work/damaged.txt")
unit_s=$(/usr/bin/python3 -c "print('%.3f' % ($unit_at / 44100))")
ffmpeg -nostdin -v error -i "$work/damaged.m4a" -f null - 2>"$work/ffmpeg.err"
[ -s "$work/ffmpeg.err" ] || fail "ffmpeg decodes the damaged file without an error: not a damaged fixture"
# frames WAV: the frames the WAV's header gives, as ffprobe reads them.
frames() { ffprobe -v error -show_entries stream=duration_ts -of default=nw=1:nk=1 "$1"; }
# same_start A B FRAMES: the first FRAMES frames of the two WAVs' data are equal.
same_start() {
  /usr/bin/python3 - "$1" "$2" "$3" <<'PY'
import sys
def data(path):
    d = open(path, "rb").read()
    i = d.find(b"data")
    return d[22:24], d[34:36], d[i + 8:]
(ch_a, bits_a, a), (ch_b, bits_b, b) = data(sys.argv[1]), data(sys.argv[2])
n = int(sys.argv[3]) * int.from_bytes(ch_a, "little") * int.from_bytes(bits_a, "little") // 8
sys.exit(0 if len(a) == n and a == b[:n] else 1)
PY
}
checks="aacdec"
[ $windows -eq 1 ] && checks="$checks host"
for tool in $checks; do
  if [ "$tool" = host ]; then cmd=(host read); else cmd=(aacdec); fi
  if [ "$tool" = aacdec ]; then
    [ "${each_status[intact]}" = 0 ] || fail "$tool: the intact file"
  else
    run "${cmd[@]}" in.m4a intact_$tool.wav >/dev/null 2>&1 || fail "$tool: the intact file"
  fi
  msg=$(run "${cmd[@]}" damaged.m4a damaged_$tool.wav 2>&1)
  rc=$?
  msg=${msg//$'\r'/}
  [ "$rc" -ne 0 ] || fail "$tool: the damaged file: exit 0"
  [[ "$msg" == *"damaged.m4a: "*"at $unit_s s"*"damaged"* ]] ||
    fail "$tool: the message does not name the file, the unit's time ($unit_s s) and the damage: $msg"
  [[ "$msg" == *"damaged_$tool.wav holds the $unit_s s ($unit_at frames)"* ]] ||
    fail "$tool: the message does not say what the WAV holds: $msg"
  [ "$(frames "$work/damaged_$tool.wav")" = "$unit_at" ] ||
    fail "$tool: ffprobe reads $(frames "$work/damaged_$tool.wav") frames in the WAV left, $unit_at decoded"
  same_start "$work/damaged_$tool.wav" "$work/intact_$tool.wav" "$unit_at" ||
    fail "$tool: the WAV left differs from the intact file's decode"
  echo "$tool: damaged unit at $unit_s s named (exit $rc), the WAV holds the $unit_at frames before it"
done
exit $status
