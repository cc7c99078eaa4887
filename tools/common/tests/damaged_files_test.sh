#!/usr/bin/env bash
# One damaged file, one answer: each file below goes through every road that
# opens it (the host's read, tags and tag, aacdec, mp4dump --rewrite and
# --remux), and every road ends with the same status and names the same
# cause (the host on its first line), leaving the file as it was. The files: a 'moov' child of size 0, a
# child past its parent, 'ftyp' alone, no 'moov', a file cut inside 'moov',
# cut 4 bytes into its first unit and halfway through its media (every road
# names the unit the data ends before; the host's tags of the latter, whole,
# are read), a reserved rate index in the decoder
# configuration, xHE-AAC (object type 42, which the decoder does not open), a
# time table of units lasting 0 and one of units lasting 0x7FFFFFFF (13.5
# hours: damaged), a fragmented file whole and cut, files without an AAC
# track (ALAC, video only) and an empty file: the tag road takes the files
# the read road takes, and our own file both, as do ffmpeg's file whose last
# box, 'moov', has size 0 and one with a last 'free' box of size 0 (to the
# end of the file). A file a road writes holds no box of size 0 and decodes
# in ffmpeg to the audio of the file read; the rewrite leaves such a file
# byte for byte as it was but for the sizes it writes. The plug-in gives one
# code for the file on every verb. QuickTime files (ffmpeg's -f mov: mono at
# 16 kHz, stereo at 44.1 kHz beside a video track, their sound descriptions of
# version 1 with the AAC configuration in a 'wave' box; the mono one's made
# version 2, and version 3, which no reader knows) go through the same roads:
# taken on each (the last refused as unsupported, 2), aacdec and the host
# reading the samples they read from the same stream remuxed into an .m4a
# (within 1 LSB). Beside the table:
# - a time table whose second entry is one short unit: the table times no
#   ratio of frames to ticks, so the units time the track and the host
#   delivers every unit's whole frame, as aacdec writes them;
# - a rewrite through a copy keeps the bytes of a padding box.
# The host's commands of every road and row run in one Wine start (testlib's
# host_q, host_run: each command as it would run alone, with its own words
# and status; each road works on its own copy of every file).
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
tools=$build_tools

# The sources, from one ffmpeg process; the QuickTime files' audio streams
# also go, as they are, into .m4a files (the tee muxer: the same packets).
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=1" -f lavfi -i "sine=duration=2" \
  -f lavfi -i "sine=duration=0.3" -f lavfi -i "testsrc=duration=0.2:size=64x48:rate=10" \
  -f lavfi -i "sine=frequency=660:duration=1" -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=1" \
  -f lavfi -i "sine=frequency=550:sample_rate=44100:duration=1" \
  -map 0 -ac 2 -c:a pcm_s16le in.wav \
  -map 5 -c:a aac -f tee "[f=mov]mov_mono.mov|[f=ipod]mov_mono_ref.m4a" \
  -map 3 -map 6 -ac 2 -c:v mpeg4 -c:a aac -f tee "[f=mov]mov_video.mov|[f=ipod:select=a]mov_video_ref.m4a" \
  -map 1 -ac 2 -c:a aac -movflags frag_keyframe+empty_moov -frag_duration 500000 frag.m4a \
  -map 2 -c:a alac alac.m4a \
  -map 3 -c:v mpeg4 video.mp4 \
  -map 4 -ac 2 -c:a aac ff.m4a || fail "ffmpeg sources"
run_tool aacenc in.wav in.m4a >/dev/null 2>&1 || fail "aacenc of the source"
table=$(/usr/bin/python3 "$VOG_SOURCE_DIR/tools/common/tests/damaged_files.py" in.m4a frag.m4a ff.m4a) ||
  { fail "the damaged files"; exit 1; }
# xHE-AAC: ffmpeg's decoder configuration with object type 42 (escape 31,
# then 10), its rate index and channels kept; the mono QuickTime file's sound
# description made version 2 and version 3 (one python for the three).
judge "the patched files" /usr/bin/python3 - "$VOG_SOURCE_DIR/mp4/tests" <<'PY'
import sys, traceback
sys.path.insert(0, sys.argv[1])
import patch_mp4
for what, args in [("the xHE-AAC file", ["asc", "f94840", "ff.m4a", "xhe.m4a"]),
                   ("the sound description of version 2", ["sound", "2", "mov_mono.mov", "mov_v2.mov"]),
                   ("the sound description of version 3", ["sound", "3", "mov_mono.mov", "mov_v3.mov"])]:
    try:
        patch_mp4.main(["patch_mp4.py"] + args)
    except Exception:
        print("%s: %s" % (what, traceback.format_exc().strip().splitlines()[-1]))
PY
table="$table
xhe|2|the decoder does not open the AAC track's decoder configuration (object type 42)
frag|2|a fragmented MP4 file
alac|2|no AAC track the reader reads
video|2|no AAC track the reader reads
empty|2|an empty file, not an MP4 file
mov_mono|0|
mov_video|0|
mov_v2|0|
mov_v3|2|the AAC track's 'mp4a' entry is of version 3, whose layout the reader does not read
in|0|"
: >empty.m4a
# Every road, every file: one status, the cause in every refusal, the file
# unchanged by a refusal. Each road has a folder of its own holding a copy of
# every file (made by one cp), so that every road starts from the file as it
# was without a copy and a comparison of its own; what the roads left of the
# files and wrote is judged after the table, by one python and one ffmpeg.
# The host's roads (and its reads beside the table) run first, in one Wine
# start; the table then judges their words and statuses with the other roads'.
names=() files=()
while IFS='|' read -r name _; do
  [ -n "$name" ] || continue
  case $name in video) f=$name.mp4 ;; mov_*) f=$name.mov ;; *) f=$name.m4a ;; esac
  names+=("$name") files+=("$f")
done <<<"$table"
dirs=(aacdec rewrite remux)
[[ " $tools " == *" host "* ]] && dirs+=(read tags tag)
mkdir "${dirs[@]/#/road_}" || fail "the roads' folders"
for d in "${dirs[@]}"; do cp -- "${files[@]}" "road_$d/" || fail "the copies of road $d"; done
hosted=0
[[ " $tools " == *" host "* ]] && hosted=1
declare -A at
if [ $hosted = 1 ]; then
  row=0
  for name in "${names[@]}"; do
    f=${files[row]}
    row=$((row + 1))
    host_q read "$work/road_read/$f" "$work/road_read/$name.host.wav"
    at[$name.read]=$host_n
    host_q tags "$work/road_tags/$f"
    at[$name.tags]=$host_n
    host_q tag "$work/road_tag/$f" --tag title=x
    at[$name.tag]=$host_n
  done
  # Beside the table: the QuickTime files' streams, and the short unit.
  for ref in mov_mono mov_video; do
    host_q read "$work/${ref}_ref.m4a" "$work/${ref}_ref.host.wav"
    at[$ref.ref]=$host_n
  done
  host_q read "$work/stts_short.m4a" "$work/short.wav"
  at[short]=$host_n
  host_run "$work/commands.txt"
fi
# What the python judge reads after the table, one line a file a road left:
# KIND|ROAD|FILE READ|FILE LEFT OR WRITTEN (KIND: same, the file left as it
# was; sized, a written file with sized boxes and the audio of the file read,
# as ffmpeg decodes both; exact, the same and the bytes of the one read with
# the sizes of its boxes of size 0 written in).
judge=()
row=0
while IFS='|' read -r name want cause takes; do
  [ -n "$name" ] || continue
  f=${files[row]}
  row=$((row + 1))
  roads=("aacdec $f $name.aacdec.wav" "mp4dump --rewrite $f" "mp4dump --remux $f $name.remux.m4a")
  [ $hosted = 1 ] && roads+=("host read $f $name.host.wav" "host tags $f" "host tag $f --tag title=x")
  said=""
  codes=""
  for k in "${!roads[@]}"; do
    road=${roads[k]}
    dir=$work/road_${dirs[k]}
    read -ra args <<<"$road"
    if [ "${args[0]}" = host ]; then
      msg=${host_said[at[$name.${args[1]}]]} rc=${host_rc[at[$name.${args[1]}]]}
    else
      run_in "$dir" "${args[@]}"
      msg=$run_said rc=$run_rc
    fi
    said="$said ${args[0]} ${args[1]%%.*}=$rc"
    # A road the row names as taking the file (the tags of a file cut in its
    # media are whole) gives 0 and leaves it as it was.
    if [ -n "$takes" ] && [ "${args[0]} ${args[1]}" = "$takes" ]; then
      [ "$rc" = 0 ] || fail "$road: status $rc, it takes the file: ${msg:0:400}"
      judge+=("same|$road: it takes the file, and it changed it|$f|${dir##*/}/$f")
      continue
    fi
    # A file a road writes (the rewritten or tagged file, the remux): sized
    # boxes, and the audio of the file read, as ffmpeg decodes both. Our own
    # file takes the tag; a refused one stays as it was.
    case "$want ${args[*]}" in
      "0 mp4dump --rewrite"*) judge+=("exact|$road|$f|${dir##*/}/$f") ;;
      "0 host tag "*) judge+=("sized|$road|$f|${dir##*/}/$f") ;;
      "0 mp4dump --remux"*) judge+=("sized|$road|$f|${dir##*/}/$name.remux.m4a") ;;
      0*) ;;
      *) judge+=("same|$road: the refused file changed|$f|${dir##*/}/$f") ;;
    esac
    [ "$rc" = "$want" ] || fail "$road: status $rc, every road gives $want: ${msg:0:400}"
    [ "$want" = 0 ] || [[ "$msg" == *"$cause"* ]] || fail "$road: the cause '$cause' is not named: ${msg:0:400}"
    # The host names it on its first line, whichever verb (never a bare code
    # with the cause on a later line): the first that begins "host: " (read
    # reports the reader's identify result before it, on standard output).
    if [ "${args[0]}" = host ] && [ "$want" != 0 ] && [[ "$(grep -m1 '^host: ' <<<"$msg")" != *"$cause"* ]]; then
      fail "$road: the first line does not name the cause '$cause': ${msg:0:400}"
    fi
    # The plug-in's code: one for the file, whichever verb asked (the first
    # on the first line that begins "host: ").
    if [ "${args[0]}" = host ] && [ "$want" != 0 ]; then
      code=""
      while IFS= read -r line; do
        [[ "$line" == "host: "* ]] || continue
        [[ "$line" =~ 0x8[0-9A-F]{7} ]] && { code=${BASH_REMATCH[0]}; break; }
      done <<<"$msg"
      codes="$codes $code"
    fi
  done
  declare -A distinct=()
  for code in $codes; do distinct[$code]=1; done
  [ -z "$codes" ] || [ ${#distinct[@]} = 1 ] ||
    fail "$name: the plug-in answers with more than one code:$codes"
  unset distinct
  echo "$name: status $want on every road ($said ) ${cause:+naming \"$cause\"}"
done <<<"$table"

# What the roads left and wrote: one python, one ffmpeg for every file read
# and written (tests/support/ffbatch.py). A file a road removed is a fault of
# its row; a judge that cannot run fails the test (testlib's judge).
judge "what the roads left and wrote" /usr/bin/python3 - "${judge[@]}" <<'PY'
import struct, sys, tempfile
import ffbatch
import numpy as np
def top(data):
    at, out = 0, []
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        out.append((at, size, kind))
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
        if size == 0:
            size = len(data) - at
        if size < 8:
            break
        at += size
    return out
rows = [line.split("|", 3) for line in sys.argv[1:]]
decode = sorted({p for kind, _, read, left in rows if kind != "same" for p in (read, left)})
with tempfile.TemporaryDirectory(dir=".") as tmp:
    pcm = {d.path: d.pcm for d in ffbatch.decode_many(decode, tmp) if d.code == 0}
for kind, road, read, left in rows:
    try:
        before, after = open(read, "rb").read(), open(left, "rb").read()
    except OSError as e:
        print("%s: %s" % (road.split(":")[0], e))
        continue
    if kind == "same":
        if before != after:
            print(road)
        continue
    zero = [(at, k) for at, size, k in top(after) if size == 0]
    if zero:
        print("%s: a box of size 0 written: %r" % (road, zero))
    if kind == "exact":
        expected = bytearray(before)
        for at, size, _ in top(before):
            if size == 0:
                struct.pack_into(">I", expected, at, len(before) - at)
        if bytes(expected) != after:
            print("%s: the rewrite changed more than the sizes of the boxes of size 0" % road)
    a, b = pcm.get(read), pcm.get(left)
    if a is None or not a.size or b is None or a.shape != b.shape or not np.array_equal(a, b):
        print("%s: ffmpeg does not decode the written file to the audio of the file read" % road)
PY

# The QuickTime files read as their streams in .m4a files: aacdec's floats
# and the host's 16-bit samples within 1 LSB of those of the .m4a.
readers=aacdec
[ $hosted = 1 ] && readers="aacdec host"
pairs=()
for ref in mov_mono mov_video; do
  for reader in $readers; do
    if [ "$reader" = host ]; then
      # Read in the host's Wine start above.
      rc=${host_rc[at[$ref.ref]]}
      [ "$rc" = 0 ] || fail "host read ${ref}_ref.m4a ${ref}_ref.host.wav: ${host_said[at[$ref.ref]]:0:300}"
    else
      run_build_tool aacdec "$ref"_ref.m4a "$ref"_ref.aacdec.wav >msg 2>&1 </dev/null ||
        { IFS= read -rd '' msg <msg; fail "aacdec ${ref}_ref.m4a ${ref}_ref.aacdec.wav: ${msg:0:300}"; }
    fi
    # The QuickTime files' reads, left by their roads of the table.
    dir=road_aacdec
    [ "$reader" = host ] && dir=road_read
    movs=("$ref")
    [ $ref = mov_mono ] && movs+=(mov_v2)
    for mov in "${movs[@]}"; do pairs+=("$dir/$mov.$reader.wav" "${ref}_ref.$reader.wav"); done
  done
done
# One line a pair: "ok MOV" or what is wrong; the pairs that have no "ok",
# and a judge that ended before judging them all, fail.
judge_lines $((${#pairs[@]} / 2)) "QuickTime reads" /usr/bin/python3 - "${pairs[@]}" <<'PY'
import sys
import numpy as np
def samples(name):
    data = open(name, "rb").read()
    fmt = data.find(b"fmt ")
    tag, channels = np.frombuffer(data[fmt + 8:fmt + 12], "<u2")
    bits = int(np.frombuffer(data[fmt + 22:fmt + 24], "<u2")[0])
    at = data.find(b"data")
    size = int(np.frombuffer(data[at + 4:at + 8], "<u4")[0])
    body = data[at + 8:at + 8 + size]
    if bits == 32:  # float: 1 LSB of 16-bit audio
        return np.frombuffer(body, "<f4").astype(np.float64) * 32768, channels
    return np.frombuffer(body, "<i2").astype(np.float64), channels
args = sys.argv[1:]
for mov, ref in zip(args[::2], args[1::2]):
    try:
        a, ca = samples(mov)
        b, cb = samples(ref)
    except Exception as e:
        print("%s: not read: %s" % (mov, e))
        continue
    if ca != cb or len(a) != len(b):
        print("%s: %d channels, %d samples; %s: %d, %d" % (mov, ca, len(a), ref, cb, len(b)))
    elif len(a) == 0 or np.abs(a - b).max() > 1:
        print("%s: differs from %s by %s LSB" % (mov, ref, np.abs(a - b).max() if len(a) else "all"))
    else:
        print("ok %s" % mov)
PY
ok=0
for line in "${judged[@]}"; do
  if [[ "$line" == "ok "* ]]; then ok=$((ok + 1)); else fail "QuickTime read: $line"; fi
done
echo "QuickTime files: $ok reads within 1 LSB of their streams in .m4a files"

# A short unit in the time table: the units time the track, each delivering
# its whole frame (the table cuts only a last unit, where it times the others).
if [ $hosted = 1 ]; then
  # Read in the host's Wine start above; the table's frames and the WAV's
  # frames from one python.
  msg=${host_said[at[short]]} rc=${host_rc[at[short]]}
  said=$(/usr/bin/python3 - <<'PY'
import os, struct, sys, wave
sys.path.insert(0, os.path.join(os.environ["VOG_SOURCE_DIR"], "tests", "support"))
import mp4walk
data = open("stts_short.m4a", "rb").read()
body, stop = mp4walk.find(data, 0, len(data), ["moov", "trak", "mdia", "minf", "stbl", "stsz"])
expected = 1024 * struct.unpack(">I", data[body + 8:body + 12])[0]
try:
    got = wave.open("short.wav").getnframes()
except Exception as e:
    got = "no WAV (%s)" % e
print(expected, got)
PY
  ) || fail "a short unit in the time table: the judge ended with status $? (its words above)"
  read -r expected got <<<"$said"
  [ "$rc" = 0 ] && [ "$got" = "$expected" ] ||
    fail "a short unit in the time table: status $rc, $got frames delivered, its units decode to $expected: ${msg:0:300}"
  echo "stts_short: the host delivers the $got frames its units decode to"
fi

# The payload of a padding box survives a rewrite through a copy.
cp padded.m4a padded_copy.m4a
r=$(run_build_tool mp4dump --rewrite --copy padded_copy.m4a 2>&1)
cmp -s padded.m4a padded_copy.m4a || fail "a rewrite through a copy changed the padding's bytes: $r"
echo "padding: the unchanged rewrite through a copy [${r%% (*}] is byte-identical"
exit $status
