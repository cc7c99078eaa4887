#!/usr/bin/env bash
# One status per cause across the tools: each cause (a command line the tool
# does not take, an input it refuses, a damaged or cut input, an output it
# cannot write, the plug-in failing) runs through every tool and host verb
# that can meet it, and each ends with the status the table of statuses
# (docs/statuses.md) gives that cause; that table is the one
# tools/common/toolstatus.h holds.
# Beside the status:
# - a refused command line names its cause, not only the usage;
# - aacdec gives every kind of cut file (cut before its first unit, inside
#   'moov', inside 'ftyp', in a box's 8-byte header, part-way through its
#   data) status 3 and a WAV whose header says what it holds: no audio for
#   the first four, the units before the cut for the last, as python's wave
#   module and ffprobe read it;
# - a refused input or output leaves no output file behind.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
run() { run_tool "$@"; }
tools=$build_tools

# The documented table: "| N | cause | ... |" rows under "Exit statuses".
declare -A readme
judge_lines 6 "docs/statuses.md's status table" /usr/bin/python3 - "$VOG_SOURCE_DIR/docs/statuses.md" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
at = text.find("Exit statuses")
rows = re.findall(r"^\| *(\d+) *\| *([^|]*?) *\|", text[at:], re.M) if at >= 0 else []
for n, cause in rows[:6]:
    print("%s|%s" % (n, cause))
PY
for line in "${judged[@]}"; do
  IFS='|' read -r n cause <<<"$line"
  readme[$cause]=$n
done
[ ${#readme[@]} -eq 6 ] || fail "docs/statuses.md's status table: ${#readme[@]} rows read, 6 expected"
# The documented table against the one the tools share.
declare -A names=([done]=kDone [usage]=kUsage [input refused]=kBadInput [input damaged or cut]=kDamagedInput
  [output not written]=kBadOutput [failure]=kFailed)
for cause in "${!names[@]}"; do
  code=$(sed -n "s/^ *${names[$cause]} = \([0-9]*\),.*/\1/p" "$VOG_SOURCE_DIR/tools/common/toolstatus.h")
  [ -n "$code" ] && [ "$code" = "${readme[$cause]:-}" ] ||
    fail "docs/statuses.md: '$cause' is status ${readme[$cause]:-missing}, toolstatus.h's ${names[$cause]} is ${code:-missing}"
done

# Sources: a 1-second stereo WAV, the same cut to half its data, our MP4 of
# it, and that MP4 cut in five places and damaged in one unit; a text file.
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=1" -ac 2 -c:a pcm_s16le in.wav || fail "source"
head -c $((44 + 44100 * 2)) in.wav >cut.wav
run aacenc in.wav in.m4a >/dev/null 2>&1 || fail "aacenc of the source"
echo "just some text" >text.txt
run mp4dump --samples in.m4a | tr -d '\r' >samples.txt
/usr/bin/python3 - <<'PY' || fail "the cut and damaged files"
import struct
data = open("in.m4a", "rb").read()
boxes, at = {}, 0
while at + 8 <= len(data):
    size, kind = struct.unpack(">I4s", data[at:at + 8])
    boxes.setdefault(kind.decode("latin-1"), (at, size))
    at += size
ftyp, moov, mdat = boxes["ftyp"], boxes["moov"], boxes["mdat"]
cuts = {
    "cut_first_unit": mdat[0] + 8,          # the media data's header, no unit
    "cut_moov": moov[0] + moov[1] // 2,     # inside 'moov'
    "cut_ftyp": ftyp[1] - 4,                # inside the first box
    "cut_header": ftyp[1] + 3,              # 3 bytes into the next box's header
    "cut_data": mdat[0] + 8 + (mdat[1] - 8) // 2,  # half the units
}
assert moov[0] < mdat[0], "the fixture wants 'moov' before 'mdat'"
for name, end in cuts.items():
    open(name + ".m4a", "wb").write(data[:end])
rows = [l.split() for l in open("samples.txt")]
position = next(int(r[4]) for r in rows if len(r) == 5 and r[0] == "20")
damaged = bytearray(data)
damaged[position:position + 4] = b"\xff" * 4
open("damaged.m4a", "wb").write(damaged)
PY
cp in.m4a rw.m4a
mkdir -p sub
mknod full_device c 1 7 2>/dev/null || ln -s /dev/full full_device

# cause | tool | arguments. Each names the cause the table of statuses gives a
# status; OUT* names an output that must not be left behind when refused;
# the rewrites of cut files are refused, leaving them as they were.
cases="
usage|aacenc|--frobnicate in.wav out1.m4a
usage|aacenc|in.wav
usage|aacenc|in.wav out2.m4a --bitrate 0
usage|aacenc|- out3.m4a
usage|aacenc|in.wav -
usage|aacdec|--frobnicate in.m4a out4.wav
usage|aacdec|in.m4a
usage|aacdec|in.m4a out5.wav extra
usage|aacdec|--bench
usage|aacdec|--bench in.m4a extra
usage|aacdec|- out6.wav
usage|mp4dump|--frobnicate in.m4a
usage|mp4dump|
usage|mp4dump|--remux in.m4a
usage|mp4dump|--rewrite --grow 4 rw.m4a
usage|mp4dump|--rewrite --grow 4294967295 rw.m4a
usage|mp4dump|-
usage|host|
usage|host|frobnicate
usage|host|info extra
usage|host|info --dll
usage|host|--dll
usage|host|--commands
usage|aacdec|--each
usage|aacenc|--each list1 list2
usage|host|read in.m4a
usage|host|read in.m4a out7.wav --count 0
usage|host|read - out8.wav
usage|host|render in.wav
usage|host|render in.wav out9.m4a --preset 15
usage|host|render in.wav -
usage|host|tags
usage|host|tags -
usage|host|tag rw.m4a
usage|host|tag --tag title=x
input refused|aacenc|nothere.wav out10.m4a
input refused|aacenc|text.txt out11.m4a
input refused|aacenc|in.wav out12.m4a --bitrate 1
input refused|aacdec|nothere.m4a out13.wav
input refused|aacdec|text.txt out14.wav
input refused|aacdec|in.wav out15.wav
input refused|mp4dump|nothere.m4a
input refused|mp4dump|text.txt
input refused|mp4dump|--rewrite nothere.m4a
input refused|mp4dump|--remux nothere.m4a out16.m4a
input refused|mp4dump|--remux text.txt out17.m4a
input refused|host|read nothere.m4a out18.wav
input refused|host|read text.txt out19.wav
input refused|host|render nothere.wav out20.m4a
input refused|host|render text.txt out21.m4a
input refused|host|tags nothere.m4a
input refused|host|tags text.txt
input refused|host|tag nothere.m4a --tag title=x
input refused|host|tag text.txt --tag title=x
input refused|aacenc|--each nothere.list
input refused|aacdec|--each sub
input refused|mp4dump|--each nothere.m4a
input refused|host|--commands nothere.list
input refused|host|--commands sub
input damaged or cut|aacenc|cut.wav cut.m4a
input damaged or cut|aacdec|damaged.m4a damaged.wav
input damaged or cut|aacdec|cut_first_unit.m4a cut_first_unit.wav
input damaged or cut|aacdec|cut_moov.m4a cut_moov.wav
input damaged or cut|aacdec|cut_ftyp.m4a cut_ftyp.wav
input damaged or cut|aacdec|cut_header.m4a cut_header.wav
input damaged or cut|aacdec|cut_data.m4a cut_data.wav
input damaged or cut|aacdec|--bench cut_moov.m4a
input damaged or cut|mp4dump|cut_first_unit.m4a
input damaged or cut|mp4dump|cut_moov.m4a
input damaged or cut|mp4dump|cut_ftyp.m4a
input damaged or cut|mp4dump|cut_header.m4a
input damaged or cut|mp4dump|--samples cut_data.m4a
input damaged or cut|mp4dump|--rewrite cut_moov.m4a
input damaged or cut|mp4dump|--rewrite --grow 64 cut_header.m4a
input damaged or cut|mp4dump|--remux cut_moov.m4a out22.m4a
input damaged or cut|mp4dump|--remux cut_data.m4a out23.m4a
input damaged or cut|host|render cut.wav render_of_cut.m4a
input damaged or cut|host|read damaged.m4a damaged_host.wav
input damaged or cut|host|read cut_moov.m4a out24.wav
input damaged or cut|host|read cut_header.m4a out25.wav
input damaged or cut|host|read cut_data.m4a cut_data_host.wav
input damaged or cut|host|tag cut_data.m4a --tag title=x
input damaged or cut|host|tag cut_moov.m4a --tag title=x
output not written|aacenc|in.wav in.wav
output not written|aacenc|in.wav nofolder/out.m4a
output not written|aacenc|in.wav full_device
output not written|aacdec|in.m4a in.m4a
output not written|aacdec|in.m4a sub
output not written|aacdec|in.m4a full_device
output not written|mp4dump|--remux in.m4a in.m4a
output not written|mp4dump|--remux in.m4a nofolder/out.m4a
output not written|mp4dump|--remux in.m4a full_device
output not written|host|read in.m4a in.m4a
output not written|host|read in.m4a nofolder/out.wav
output not written|host|read in.m4a full_device
output not written|host|render in.wav in.wav
output not written|host|render in.wav sub
failure|host|--dll nothere.dll info
"
declare -A seen said
checked=0
# The rows run in one list of each tool (testlib's rows_q, rows_run), but for
# those a list cannot hold: the list modes themselves, the host's command
# lines without a verb first, a run with no argument (a list skips its empty
# lines); those each alone, first. What a row may leave shared with others
# (nofolder, rw.m4a changed) is checked after all, and when something was
# left each row runs again alone to name it.
mkdir lists
rows=()
declare -A alone_rc alone_said
while IFS='|' read -r cause tool line; do
  [ -n "$cause" ] || continue
  [[ " $tools " == *" $tool "* ]] || continue
  read -ra args <<<"$line"
  rows+=("$cause|$tool|$line")
  if [ ${#args[@]} = 0 ] || [[ " $line " == *" --each "* || " $line " == *" --commands "* ]] ||
    { [ "$tool" = host ] && [[ "${args[0]}" == -* ]]; }; then
    msg=$(run "$tool" "${args[@]}" 2>&1 </dev/null >/dev/null)
    alone_rc[$tool $line]=$?
    alone_said[$tool $line]=${msg//$'\r'/}
    continue
  fi
  rows_q "$tool $line" "$tool" "${args[@]}"
done <<<"$cases"
rows_run "$work/lists"
for row in "${rows[@]}"; do
  IFS='|' read -r cause tool line <<<"$row"
  want=${readme[$cause]:-?}
  read -ra args <<<"$line"
  what="$tool $line"
  if [ -n "${alone_rc[$what]+set}" ]; then
    msg=${alone_said[$what]} rc=${alone_rc[$what]}
  else
    # Standard error (the host's: its words).
    msg=${row_err[$what]} rc=${row_rc[$what]}
  fi
  checked=$((checked + 1))
  seen["$cause|$tool"]="${seen["$cause|$tool"]:-}$rc "
  said["$tool $line"]=$msg
  [ "$rc" = "$want" ] || fail "$what: status $rc, docs/statuses.md gives '$cause' $want: ${msg:0:300}"
  if [ "$cause" = usage ]; then
    # The cause, on a line of its own beside the usage.
    grep -qv '^usage:\|^ \|^verbs:\|^An output' <<<"$msg" || fail "$what: the usage with no cause: ${msg:0:300}"
  fi
  if [ "$cause" != "input damaged or cut" ]; then
    for a in "${args[@]}"; do
      [[ "$a" == out*.* ]] && [ -e "$a" ] && fail "$what: $a was left"
    done
  fi
done
# left: what the refused rows may have left shared, into $left.
left_by() {
  left=""
  [ -e nofolder ] && left+=" nofolder"
  cmp -s in.m4a rw.m4a || left+=" rw.m4a changed"
}
left_by
if [ -n "$left" ]; then
  echo "the rows left:$left; each row again alone:"
  for row in "${rows[@]}"; do
    IFS='|' read -r cause tool line <<<"$row"
    read -ra args <<<"$line"
    rm -rf nofolder
    cp in.m4a rw.m4a
    run "$tool" "${args[@]}" >/dev/null 2>&1 </dev/null
    left_by
    [ -z "$left" ] || fail "$tool $line: left$left"
  done
  rm -rf nofolder
  cp in.m4a rw.m4a
fi
# The words of a few: --grow past what 'moov''s 32-bit size holds names the
# most this file takes; --dll without its value, before the verb or after it;
# a list of runs that cannot be read, by every tool's list mode.
declare -A words=(["mp4dump --rewrite --grow 4294967295 rw.m4a"]="past the 4,294,967,295 bytes a box's 32-bit size holds; this file takes --grow"
  ["host info --dll"]="host: info: --dll needs a value (the plug-in DLL's path)"
  ["host --dll"]="host: --dll needs a value (the plug-in DLL's path)"
  ["aacenc --each nothere.list"]="aacenc: nothere.list: the list of runs cannot be read: does not exist"
  ["aacdec --each sub"]="aacdec: sub: the list of runs cannot be read: is a folder, not a file"
  ["host --commands nothere.list"]="host: nothere.list: the list of runs cannot be read: does not exist"
  ["host --commands sub"]="host: sub: the list of runs cannot be read: is a folder, not a file")
for k in "${!words[@]}"; do
  [ -n "${said[$k]+set}" ] || continue
  [[ "${said[$k]}" == *"${words[$k]}"* ]] || fail "$k: '${words[$k]}' not said: ${said[$k]:0:300}"
done
[ -c full_device ] || fail "the always-full device is gone"
for f in cut_*.m4a; do
  cmp -s -n "$(stat -c %s "$f")" "$f" in.m4a || fail "$f changed: a refused rewrite or tag write wrote into it"
done
echo "$checked cases run; statuses seen per cause and tool:"
for cause in usage "input refused" "input damaged or cut" "output not written" failure; do
  line="  ${readme[$cause]:-?} $cause:"
  for tool in $tools; do
    [ -n "${seen["$cause|$tool"]:-}" ] && line="$line $tool ${seen["$cause|$tool"]% }"$';'
  done
  echo "$line"
done

# aacdec's WAVs of the cut and damaged files: the header says what the file
# holds (the RIFF and data sizes those of the bytes there), as python's wave
# module and ffprobe read it; none for a file cut before its first unit, the
# units before the cut or the damage otherwise.
names="cut_first_unit cut_moov cut_ftyp cut_header cut_data damaged"
# The headers, by one python process: "NAME FRAMES", or "NAME !" and why.
declare -A header
read -ra listed <<<"$names"
judge_lines ${#listed[@]} "the headers of the cut files' WAVs" /usr/bin/python3 - "${listed[@]}" <<'PY'
import struct, sys
for name in sys.argv[1:]:
    try:
        data = open(name + ".wav", "rb").read()
        riff, = struct.unpack("<I", data[4:8])
        at = data.find(b"data")
        size, = struct.unpack("<I", data[at + 4:at + 8])
        assert riff == len(data) - 8, "RIFF size %d for %d bytes" % (riff, len(data))
        assert size == len(data) - at - 8, "data size %d for %d bytes" % (size, len(data) - at - 8)
        print(name, size // (struct.unpack("<H", data[32:34])[0]))
    except Exception as e:
        print(name, "!", e)
PY
for line in "${judged[@]}"; do
  read -r name got <<<"$line"
  header[$name]=$got
done
# What ffmpeg decodes of each, to 32-bit floats, by one process (NAME.f32);
# when that one says anything, each alone with what it says counted in.
inputs=() outputs=() i=0
for name in $names; do
  inputs+=(-i "$name.wav") outputs+=(-map "$i" -f f32le "$name.f32") i=$((i + 1))
done
said=$(ffmpeg -nostdin -v error -y "${inputs[@]}" "${outputs[@]}" 2>&1)
if [ $? -ne 0 ] || [ -n "$said" ]; then
  for name in $names; do ffmpeg -nostdin -v error -i "$name.wav" -f f32le - >"$name.f32" 2>&1; done
fi
for name in $names; do
  got=${header[$name]:-!}
  [ "${got%% *}" != ! ] || { fail "aacdec's $name.wav: its header does not say what it holds"; continue; }
  probed=$(ffprobe -v error -show_entries stream=duration_ts,channels -of csv=p=0 "$name.wav" 2>&1)
  channels=${probed%%,*} probed=${probed#*,}
  decoded=$(stat -c %s "$name.f32")
  case $name in
    cut_data | damaged) [ "$got" -gt 0 ] || fail "aacdec's $name.wav holds no frames" ;;
    *) [ "$got" = 0 ] || fail "aacdec's $name.wav: $got frames, from a file cut before its first unit" ;;
  esac
  [ "$got" = 0 ] || [ "$probed" = "$got" ] || fail "aacdec's $name.wav: ffprobe reads $probed frames, the header $got"
  [ "$decoded" = $((got * channels * 4)) ] ||
    fail "aacdec's $name.wav: ffmpeg decodes $decoded bytes (or says something), the header $got frames"
  echo "aacdec $name.m4a: a WAV of $got frames, its header saying so"
done
exit $status
