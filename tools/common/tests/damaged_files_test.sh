#!/usr/bin/env bash
# One damaged file, one answer: each file below goes through every road that
# opens it (the host's read, tags and tag, aacdec, mp4dump --rewrite), and
# every road ends with the same status and names the same cause, leaving the
# file as it was. The files: a 'moov' child of size 0, a child past its
# parent, 'ftyp' alone, no 'moov', a file cut inside 'moov', a reserved rate
# index in the decoder configuration, a time table of units lasting 0, a
# fragmented file whole and cut, files without an AAC track (ALAC, video
# only) and an empty file: the tag road takes the files the read road takes,
# and our own file both; the plug-in gives one code for the file on every
# verb. Beside the table:
# - a time table whose second entry is one short unit: the host delivers the
#   frames the table gives (the short unit's, not a whole frame);
# - a rewrite through a copy keeps the bytes of a padding box.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
tools=$build_tools

ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=1" -ac 2 -c:a pcm_s16le in.wav || fail "source"
run_tool aacenc in.wav in.m4a >/dev/null 2>&1 || fail "aacenc of the source"
ffmpeg -nostdin -v error -f lavfi -i "sine=duration=2" -ac 2 -c:a aac -movflags frag_keyframe+empty_moov \
  -frag_duration 500000 frag.m4a || fail "ffmpeg fragmented"
ffmpeg -nostdin -v error -f lavfi -i "sine=duration=0.3" -c:a alac alac.m4a || fail "ffmpeg ALAC"
ffmpeg -nostdin -v error -f lavfi -i "testsrc=duration=0.2:size=64x48:rate=10" -c:v mpeg4 video.mp4 ||
  fail "ffmpeg video"
table=$(/usr/bin/python3 "$VOG_SOURCE_DIR/tools/common/tests/damaged_files.py" in.m4a frag.m4a) ||
  { fail "the damaged files"; exit 1; }
table="$table
frag|2|a fragmented MP4 file
alac|2|no AAC track the reader reads
video|2|no AAC track the reader reads
empty|2|an empty file, not an MP4 file
in|0|"
: >empty.m4a
ext() { case $1 in video) echo mp4 ;; *) echo m4a ;; esac; }

# Every road, every file: one status, the cause in every refusal, the file
# unchanged by a refusal.
while IFS='|' read -r name want cause; do
  [ -n "$name" ] || continue
  f=$name.$(ext "$name")
  roads=("aacdec $f out.wav" "mp4dump --rewrite $f")
  [[ " $tools " == *" host "* ]] && roads+=("host read $f out.wav" "host tags $f" "host tag $f --tag title=x")
  said=""
  codes=""
  for road in "${roads[@]}"; do
    cp "$f" before
    read -ra args <<<"$road"
    msg=$(run_tool "${args[@]}" 2>&1 </dev/null | tr -d '\r')
    rc=${PIPESTATUS[0]}
    rm -f out.wav
    said="$said ${args[0]} ${args[1]%%.*}=$rc"
    [ "$rc" = "$want" ] || fail "$road: status $rc, every road gives $want: ${msg:0:400}"
    [ "$want" = 0 ] || [[ "$msg" == *"$cause"* ]] || fail "$road: the cause '$cause' is not named: ${msg:0:400}"
    # Our own file takes the tag; a refused one stays as it was.
    [ "$want" = 0 ] || cmp -s before "$f" || { fail "$road: the refused file changed"; cp before "$f"; }
    cp before "$f"
    # The plug-in's code: one for the file, whichever verb asked.
    [ "${args[0]}" = host ] && [ "$want" != 0 ] && codes="$codes $(grep '^host: ' <<<"$msg" | grep -o '0x8[0-9A-F]\{7\}' | head -1)"
  done
  [ -z "$codes" ] || [ "$(tr ' ' '\n' <<<"$codes" | sort -u | grep -c .)" = 1 ] ||
    fail "$name: the plug-in answers with more than one code:$codes"
  echo "$name: status $want on every road ($said ) ${cause:+naming \"$cause\"}"
done <<<"$table"

# A short unit in the time table: the host delivers what the table gives.
if [[ " $tools " == *" host "* ]]; then
  expected=$(/usr/bin/python3 - <<'PY'
import os, struct, sys
sys.path.insert(0, os.path.join(os.environ["VOG_SOURCE_DIR"], "tests", "support"))
import mp4walk
data = open("stts_short.m4a", "rb").read()
body, stop = mp4walk.find(data, 0, len(data), ["moov", "trak", "mdia", "minf", "stbl", "stts"])
count, = struct.unpack(">I", data[body + 4:body + 8])
print(sum(a * b for a, b in (struct.unpack(">II", data[body + 8 + 8 * i:body + 16 + 8 * i]) for i in range(count))))
PY
  )
  msg=$(run_tool host read stts_short.m4a short.wav 2>&1 | tr -d '\r')
  rc=$?
  got=$(/usr/bin/python3 -c "import wave; print(wave.open('short.wav').getnframes())" 2>&1)
  [ "$rc" = 0 ] && [ "$got" = "$expected" ] ||
    fail "a short unit in the time table: status $rc, $got frames delivered, the table gives $expected: ${msg:0:300}"
  echo "stts_short: the host delivers the $got frames the time table gives"
fi

# The payload of a padding box survives a rewrite through a copy.
cp padded.m4a padded_copy.m4a
r=$(run_build_tool mp4dump --rewrite --copy padded_copy.m4a 2>&1)
cmp -s padded.m4a padded_copy.m4a || fail "a rewrite through a copy changed the padding's bytes: $r"
echo "padding: the unchanged rewrite through a copy [${r%% (*}] is byte-identical"
exit $status
