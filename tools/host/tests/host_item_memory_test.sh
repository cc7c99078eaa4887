#!/usr/bin/env bash
# Peak memory of every road over files holding one large item list value (a
# cover, a long text) or many small items, each at two sizes: a road that
# never needs the value (the audio's read, a tag write that leaves it as it
# is, a rewrite, the plug-in's tags where the host reads no picture) holds
# none of it, one that reads it at most one copy of it (a text: as many as the
# road's forms of it ask), and many items cost memory in proportion to the
# file.
# The writes keep what the user has: ffmpeg decodes the same samples, and
# mutagen and exiftool read the same picture, text and items, byte for byte.
#
# One table, one line a case: the item's kind, its two sizes (bytes of the
# value, or a count of items), the road, and the bound of the growth of the
# peak (the process's, /usr/bin/time) from the small file to the large one:
#   flat     at most 8 MiB
#   copy:K   at most K times the value's growth, plus an eighth of that and 8 MiB
#   file:K   at most K times the file's growth, plus 8 MiB
# A cover's bytes lie in a hole of a sparse file (tests/support/big_items.py);
# a text is written out (the 40 MB one is read back whole: its summary passes
# 64 MiB of UTF-16, where the host once stopped reading). Roads:
#   tags     host tags IN             (every text; the plug-in reads a cover
#                                      only for a host that asks for pictures)
#   tag      host tag COPY --tag title=X   (the host reads every text first)
#   readall  metatag readall IN: the tag readers of the library, texts and pictures
#   read     host read IN OUT.wav
#   aacdec   aacdec IN OUT.wav
#   rewrite  mp4dump --rewrite COPY
#   metatag  metatag write (title X) COPY: the tag writer without the plug-in
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg /usr/bin/time exiftool py:mutagen

cases=$(cat <<'TABLE'
cover 10000000 80000000 tags    flat
cover 10000000 80000000 readall copy:1
cover 10000000 80000000 tag     flat
cover 10000000 80000000 read    flat
cover 10000000 80000000 aacdec  flat
cover 10000000 80000000 rewrite flat
cover 10000000 80000000 metatag flat
text  2000000  16000000 tags    copy:9
text  2000000  40000000 tags    copy:9
text  2000000  16000000 tag     copy:11
text  2000000  16000000 read    flat
text  2000000  16000000 aacdec  flat
text  2000000  16000000 rewrite flat
text  2000000  16000000 metatag flat
items 20000    160000   tags    file:16
items 20000    160000   tag     file:16
items 20000    160000   read    file:2
items 20000    160000   aacdec  file:2
items 20000    160000   rewrite file:16
items 20000    160000   metatag file:16
TABLE
)

run="$VOG_SOURCE_DIR/scripts/wine-run"
bin=$VOG_BIN_DIR
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mib=$((1 << 20))

ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=440:d=2:r=44100" -ac 2 -c:a aac -b:a 96k -fflags +bitexact \
  "$work/plain.m4a" || { fail "ffmpeg: the plain file"; exit 1; }
printf 'mode itunes\ntext INAM X\n' >"$work/title.txt"

# make KIND SIZE: the file $work/KIND-SIZE.m4a, its value's SHA-256 (or
# its count of items) in $work/KIND-SIZE.want.
make() {
  local f="$work/$1-$2"
  [ -e "$f.m4a" ] && return 0
  /usr/bin/python3 "$VOG_SOURCE_DIR/tests/support/big_items.py" "$work/plain.m4a" "$f.m4a" "$1" "$2" >"$f.want" ||
    fail "big_items.py: $1 $2"
}

# peak ROAD IN: runs the road on IN (a copy of it for the writes, kept as
# $work/out-ROAD-NAME.m4a for the judges); the peak (KiB) in $peak, the
# words in $said.
peak() {
  local road=$1 in=$2 out rc
  out="$work/out-$road-$(basename "$in")"
  case $road in
    tag | rewrite | metatag) cp --sparse=always "$in" "$out" ;;
  esac
  local cmd=()
  case $road in
    tags) cmd=("$bin/host.exe" --dll "$bin/vogaac2.dll" tags "$(hostpath "$in")") ;;
    tag) cmd=("$bin/host.exe" --dll "$bin/vogaac2.dll" tag "$(hostpath "$out")" --tag title=X) ;;
    read) cmd=("$bin/host.exe" --dll "$bin/vogaac2.dll" read "$(hostpath "$in")" "$(hostpath "$work/out.wav")") ;;
    aacdec) cmd=("$bin/aacdec.exe" "$(hostpath "$in")" "$(hostpath "$work/out.wav")") ;;
    rewrite) cmd=("$bin/mp4dump.exe" --rewrite "$(hostpath "$out")") ;;
    metatag) cmd=("$bin/metatag.exe" write "$(hostpath "$work/title.txt")" "$(hostpath "$out")") ;;
    readall) cmd=("$bin/metatag.exe" readall "$(hostpath "$in")") ;;
  esac
  said=$(/usr/bin/time -f %M -o "$work/peak" "$run" "${cmd[@]}" 2>&1 | tr -d '\r')
  rc=${PIPESTATUS[0]}
  peak=$(tail -1 "$work/peak")
  rm -f "$work/out.wav"
  [ "$rc" -eq 0 ] || fail "$road $(basename "$in"): exit $rc: $said"
  case $road in
    tag | rewrite | metatag) ;;
    *) rm -f "$out" ;;
  esac
}

written=()
while read -r kind small large road bound; do
  make "$kind" "$small"
  make "$kind" "$large"
  peak "$road" "$work/$kind-$small.m4a"
  low=$peak
  peak "$road" "$work/$kind-$large.m4a"
  high=$peak
  # A road that reads the cover gives it whole.
  if [ "$kind $road" = "cover readall" ] && ! grep -q "^picture 0 image/jpg $large " <<<"$said"; then
    fail "readall $kind-$large: no picture of $large bytes: $(head -c 300 <<<"$said")"
  fi
  grow=$(((high - low) * 1024))
  case $bound in
    flat) most=$((8 * mib)) ;;
    copy:*) most=$((${bound#copy:} * (large - small) * 9 / 8 + 8 * mib)) ;;
    file:*)
      files=$(($(stat -c %s "$work/$kind-$large.m4a") - $(stat -c %s "$work/$kind-$small.m4a")))
      most=$((${bound#file:} * files + 8 * mib))
      ;;
  esac
  line="$kind $road: peak $((low / 1024)) MiB at $small, $((high / 1024)) MiB at $large (grows $((grow / mib)) MiB, bound $bound: $((most / mib)) MiB)"
  if [ "$grow" -le "$most" ]; then echo "ok   $line"; else fail "$line"; fi
  case $road in
    tag | rewrite | metatag)
      for size in "$small" "$large"; do
        ff=ff
        [ "$kind-$size" = "items-$large" ] && ff=media
        written+=("$road $kind $work/$kind-$size.m4a $work/out-$road-$kind-$size.m4a $ff")
      done
      ;;
  esac
done <<<"$cases"

# The written files against their sources: the same samples (ffmpeg; for
# the many items' large file, whose items ffmpeg takes minutes to list, the
# same bytes of media data), the same picture (mutagen and exiftool), text
# or items (mutagen), the title where the road wrote one.
judge "the written files" /usr/bin/python3 - "${written[@]}" <<'PY'
import hashlib, subprocess, sys
import mutagen.mp4
import mp4walk

def media(path):
    data = open(path, "rb").read()
    return [data[body:stop] for kind, body, stop in mp4walk.boxes(data, 0, len(data)) if kind == b"mdat"]

known = {}

def samples(path):
    if path in known:
        return known[path]
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le", "-"],
                         capture_output=True, check=True)
    known[path] = hashlib.sha256(out.stdout).hexdigest()
    return known[path]

for case in sys.argv[1:]:
    road, kind, src, out, ff = case.split(" ")
    name = "%s %s" % (road, out.rsplit("/", 1)[1])
    want = open(src[:-4] + ".want").read().strip()
    if ff == "ff" and samples(out) != samples(src):
        print("%s: ffmpeg decodes other samples than from its source" % name)
    if ff != "ff" and media(out) != media(src):
        print("%s: its media data differs from its source's" % name)
    tags = mutagen.mp4.MP4(out).tags or {}
    if road != "rewrite" and tags.get("\xa9nam") != ["X"]:
        print("%s: mutagen reads the title %r, not 'X'" % (name, tags.get("\xa9nam")))
    if kind == "cover":
        got = [hashlib.sha256(bytes(c)).hexdigest() for c in tags.get("covr", [])]
        if got != [want]:
            print("%s: mutagen reads the covers %s, not the one picture %s" % (name, got, want))
        # (-m: exiftool passes over a 'moov' of more than 32 MB otherwise; it
        # then gives the picture's 'data' box whole, its 16-byte head first.)
        art = subprocess.run(["exiftool", "-m", "-b", "-CoverArt", out], capture_output=True, check=True).stdout
        if art[4:8] == b"data":
            art = art[16:]
        if hashlib.sha256(art).hexdigest() != want:
            print("%s: exiftool reads a picture of %d bytes, not the one written" % (name, len(art)))
    elif kind == "text":
        got = [hashlib.sha256(t.encode()).hexdigest() for t in tags.get("\xa9cmt", [])]
        if got != [want]:
            print("%s: mutagen reads the comments %s, not %s" % (name, got, want))
    else:
        free = [k for k in tags.keys() if k.startswith("----:com.apple.iTunes:K")]
        if len(free) != int(want):
            print("%s: mutagen reads %d of the %s items" % (name, len(free), want))
PY

[ $status -eq 0 ] && echo "host item memory: ok"
exit $status
