#!/usr/bin/env bash
# Writing tags into files others made, checked with ffmpeg, ffprobe and exiftool:
# - fragmented files of both of ffmpeg's kinds (absolute base offsets, and
#   offsets from each 'moof') are refused with a reason and stay byte for
#   byte as they were, so ffmpeg still decodes them without an error;
# - a file with a cover, a composer and a description keeps them when a title
#   is written into it, with the audio unchanged; damaged copies of it (a box
#   of the tag area with a size of 0 or past its parent) are refused unchanged
#   or keep them; a read-only copy is refused unchanged with no backup left;
# - files whose tags are a QuickTime 'keys' list (ffmpeg's
#   +use_metadata_tags), moov last and first, keep every item ffmpeg and
#   exiftool read, through the tag writer and through mp4dump's rewrite;
# - id3read reads what the tag's header asks for and no more: a tag coming
#   down a pipe that is never closed is read without waiting for its end
#   (native build only: the Windows build's programs do not open Unix pipes).
set -uo pipefail
work="$(mktemp -d)"
writer=""
cleanup() {
  [ -n "$writer" ] && kill "$writer" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe exiftool
tool() { run_build_tool metatag "$@"; }
ff() { ffmpeg -nostdin -v error -y "$@"; }
decode_errors() { ffmpeg -nostdin -v error -i "$1" -f null - 2>&1 | wc -l; }
pcm() { ffmpeg -nostdin -v error -i "$1" -map 0:a -f md5 - 2>/dev/null; }

printf 'text INAM A title\n' > "$work/title.txt"

# 1. Fragmented files: name, ffmpeg's fragment flags.
while read -r name flags; do
  f="$work/$name.m4a"
  ff -f lavfi -i sine=d=6 -ac 2 -c:a aac -movflags "$flags" -frag_duration 1000000 "$f" || fail "ffmpeg $name"
  cp "$f" "$work/$name.orig"
  msg=$(tool write "$(hostpath "$work/title.txt")" "$f" 2>&1)
  rc=$?
  [ $rc -ne 0 ] || fail "$name: the tag write into a fragmented file reported success"
  grep -q "fragmented" <<< "$msg" || fail "$name: the refusal does not say why: $msg"
  cmp -s "$f" "$work/$name.orig" || fail "$name: the refused write changed the file"
  n=$(decode_errors "$f")
  [ "$n" -eq 0 ] || fail "$name: ffmpeg reports $n errors after the refused write"
  echo "$name ($flags): tag write refused, file unchanged, ffmpeg decodes it cleanly"
done <<EOF
frag_base frag_keyframe+empty_moov
frag_moof frag_keyframe+empty_moov+default_base_moof
EOF

# 2. A tagged file with a cover: the written title replaces the old one, the
#    rest stays.
ff -f lavfi -i testsrc=size=32x32 -frames:v 1 "$work/cover.png" || fail "ffmpeg cover"
src="$work/tagged.m4a"
ff -f lavfi -i sine=d=1 -i "$work/cover.png" -map 0 -map 1 -c:a aac -c:v copy -disposition:v attached_pic \
  -metadata title=Old -metadata composer=Composer -metadata description="A description" "$src" || fail "ffmpeg tagged"
cp "$src" "$work/out.m4a"
tool write "$(hostpath "$work/title.txt")" "$work/out.m4a" >/dev/null || fail "tag write into the tagged file failed"
tags() { ffprobe -v error -show_entries "format_tags=$2" -of default=nw=1:nk=1 "$1"; }
while IFS='|' read -r key want; do
  got=$(tags "$work/out.m4a" "$key")
  [ "$got" = "$want" ] || fail "tagged file, $key after the write: got '$got', expected '$want'"
done <<EOF
title|A title
composer|Composer
description|A description
EOF
exiftool -b -CoverArt "$work/out.m4a" > "$work/cover.out"
cmp -s "$work/cover.out" "$work/cover.png" || fail "tagged file: the cover did not survive the write"
[ "$(pcm "$src")" = "$(pcm "$work/out.m4a")" ] || fail "tagged file: the audio changed"
echo "tagged file with a cover: title written, cover, composer and description kept, audio unchanged"

# 3. The same file with a box of its tag area damaged (a size of 0, or one
#    running past its parent): the write either is refused with the file byte
#    for byte as it was, or keeps the composer, the description and the cover
#    (a write that keeps only the items it could parse loses them). A
#    read-only file is refused on both roads of the rewrite (in place, and
#    through a copy when a long title does not fit), unchanged and without a
#    backup left behind.
damage="$VOG_SOURCE_DIR/tests/support/damage_box.py"
for path in moov/udta/meta moov/udta/meta/ilst moov/udta/meta/ilst/covr moov/udta/meta/ilst/@nam; do
  for how in zero past; do
    name="$(tr / _ <<< "$path" | tr -d @)_$how"
    f="$work/$name.m4a"
    /usr/bin/python3 "$damage" "$src" "$f" "$path" "$how" || fail "$name: damage_box.py"
    cp "$f" "$work/$name.orig"
    msg=$(tool write "$(hostpath "$work/title.txt")" "$f" 2>&1)
    if [ $? -ne 0 ]; then
      grep -q "damaged file" <<< "$msg" || fail "$name: the refusal does not say why: $msg"
      cmp -s "$f" "$work/$name.orig" || fail "$name: the refused write changed the file"
      echo "$name: tag write refused, file unchanged"
    else
      for key in composer description; do
        [ -n "$(tags "$f" "$key")" ] || fail "$name: the write succeeded and lost the $key"
      done
      exiftool -b -CoverArt "$f" > "$work/cover.out"
      cmp -s "$work/cover.out" "$work/cover.png" || fail "$name: the write succeeded and lost the cover"
      echo "$name: tag written, composer, description and cover kept"
    fi
    ls "$work" | grep -q '\.bak\|\.vog-' && fail "$name: a backup was left behind"
  done
done

# The tags of ffmpeg's file are rewritten in place (its 'moov' comes last);
# the same file with 'moov' first goes through a copy for a long title.
printf 'text INAM %s\n' "$(head -c 3000 /dev/zero | tr '\0' x)" > "$work/long.txt"
ff -i "$src" -map 0 -c copy -movflags +faststart "$work/faststart.m4a" || fail "ffmpeg faststart"
for kind in tagged faststart; do
  f="$work/ro_$kind.m4a"
  cp "$work/$kind.m4a" "$f"
  chmod a-w "$f"
  msg=$(tool write "$(hostpath "$work/long.txt")" "$f" 2>&1)
  [ $? -ne 0 ] || fail "read-only $kind file: the write reported success"
  grep -q "read-only" <<< "$msg" || fail "read-only $kind file: the refusal does not say why: $msg"
  cmp -s "$f" "$work/$kind.m4a" || fail "read-only $kind file: the refused write changed the file"
  [ "$(stat -c %a "$f")" = 444 ] || fail "read-only $kind file: it lost its read-only mode"
  ls "$work" | grep -q '\.bak\|\.vog-' && fail "read-only $kind file: a backup was left behind"
  chmod u+w "$f"
  cp "$f" "$work/rw_$kind.m4a"
  msg=$(tool write "$(hostpath "$work/long.txt")" "$work/rw_$kind.m4a" 2>&1) || fail "writable $kind file: $msg"
done
echo "read-only file: refused in place and through a copy, unchanged, no backup left"

# 4. Tags of the 'keys' style: the item list written beside the 'keys' list,
#    which keeps every item; mp4dump's rewrite keeps them too.
printf 'text IART Someone\n' > "$work/artist.txt"
tag_artist() { tool write "$(hostpath "$work/artist.txt")" "$1"; }
keys_style_kept tag_artist

# 5. id3read from a pipe that stays open after the tag.
if [ "${VOG_WIN32:-OFF}" != ON ]; then
  printf 'text INAM Piped\n' > "$work/id3.txt"
  tool id3write "$(hostpath "$work/id3.txt")" "$work/tag.id3" >/dev/null || fail "id3write"
  mkfifo "$work/pipe"
  # The writer becomes the sleep itself (exec), so that the cleanup's kill
  # ends it, and its errors go nowhere: a sleep left holding the test's
  # output would keep CTest waiting its whole minute.
  { cat "$work/tag.id3"; exec sleep 60; } > "$work/pipe" 2>/dev/null &
  writer=$!
  msg=$(timeout 20 "$VOG_BIN_DIR/metatag" id3read "$work/pipe" 2>&1)
  rc=$?
  [ $rc -eq 0 ] || fail "id3read from an open pipe: status $rc (124: it waited for the pipe's end): $msg"
  grep -q "Piped" <<< "$msg" || fail "id3read from an open pipe did not give the title: $msg"
  echo "id3read: the tag read from a pipe that stays open"
fi

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
