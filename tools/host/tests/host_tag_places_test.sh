#!/usr/bin/env bash
# Tag writes into the files users have, each tag where its writer put it:
# - a phone's Keys (exiftool writing Make, Model, GPS and a creation date into
#   a QuickTime-layout 'meta' in moov, no version and flags): "tag" and
#   "mp4dump --rewrite" take the file, and keep the Keys;
# - an ffmpeg keys-style file whose artist and comment AtomicParsley set (in
#   the keys-style list): the comment set is the one ffmpeg, exiftool,
#   mutagen, AtomicParsley and "host tags" show, and no second item list is
#   made; a file whose item list's meta stands directly in moov: the comment
#   replaced there, where ffmpeg and "host tags" read it (exiftool, mutagen
#   and AtomicParsley read none there, before or after), and no second list;
# - a .mov's title in QuickTime user data ('udta/\xA9nam', ffmpeg -f mov):
#   read, replaced and removed; a keys-style title removed;
# - a track number set on "3 of 12" (ffmpeg's and AtomicParsley's) keeps its
#   total, and the disc its number and total;
# - a removal of a title the file does not have writes nothing and says so.
# Every written file is judged by ffmpeg, exiftool, mutagen and AtomicParsley
# in one table (tag_places_judge.py), its samples as ffmpeg decoded them
# before. (A .mp4 file's title goes into its item list, as a .m4a file's.)
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg exiftool AtomicParsley py:mutagen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# The fixtures: one ffmpeg for the files it makes, exiftool and AtomicParsley
# for theirs.
ffmpeg -nostdin -v error -f lavfi -i sine=d=1 -c:a aac -b:a 64k base.m4a \
  -c:a aac -b:a 64k -movflags +faststart phone.mp4 \
  -c:a aac -b:a 64k -movflags +use_metadata_tags -metadata title=KeyTitle -metadata comment=OLD keys.m4a \
  -c:a aac -b:a 64k -movflags +faststart -metadata title=T -metadata comment=OLDC moov0.m4a \
  -c:a aac -b:a 64k -f mov -metadata title=MovTitle -metadata artist=MovArtist t.mov \
  -c:a aac -b:a 64k -metadata track=3/12 -metadata disc=1/2 trk.m4a \
  -c:a aac -b:a 64k notitle.mp4 || fail "ffmpeg fixtures"
cp base.m4a phone.m4a
exiftool -q -overwrite_original -Keys:Make=Apple "-Keys:Model=iPhone 12" "-Keys:GPSCoordinates=48.85, 2.35, 30" \
  "-Keys:CreationDate=2024:01:02 03:04:05+01:00" phone.m4a phone.mp4 || fail "exiftool Keys"
cp keys.m4a keysap.m4a
AtomicParsley keysap.m4a --artist ART --comment APCOM --overWrite >/dev/null || fail "AtomicParsley artist, comment"
cp base.m4a trkap.m4a
AtomicParsley trkap.m4a --tracknum 3/12 --disk 1/2 --overWrite >/dev/null || fail "AtomicParsley track, disc"
# The item list's meta moved from moov/udta into moov (moov before the media:
# its size, and so every chunk offset, stays).
/usr/bin/python3 - moov0.m4a moovmeta.m4a <<'PY' || fail "moving the meta into moov"
import os, sys
sys.path.insert(0, os.environ["VOG_SOURCE_DIR"] + "/tests/support")
import mp4walk
data = open(sys.argv[1], "rb").read()
tree = mp4walk.tree(data, 0, len(data), {b"moov", b"udta"})
moov = next(b for b in tree if b[0] == b"moov")
udta = next(b for b in moov[1] if b[0] == b"udta")
metas = [b for b in udta[1] if b[0] == b"meta"]
assert metas, "no meta in moov/udta"
for m in metas:
    udta[1].remove(m)
moov[1].extend(metas)
open(sys.argv[2], "wb").write(mp4walk.write(tree))
PY

# The writes, each into a copy: name|source|verb arguments after the file.
declare -A at=()
while IFS='|' read -r name src args; do
  cp "$src" "$name"
  # shellcheck disable=SC2086
  host_q tag "$work/$name" $args
  at[$name]=$host_n
done <<'EOF'
phone_tag.m4a|phone.m4a|--tag title=PhoneTitle
phone_tag.mp4|phone.mp4|--tag title=PhoneTitle
keysap_tag.m4a|keysap.m4a|--tag comment=NEW
moovmeta_tag.m4a|moovmeta.m4a|--tag comment=NEW
t_set.mov|t.mov|--tag title=NewTitle
t_rm.mov|t.mov|--tag title=
keys_rm.m4a|keys.m4a|--tag title=
trk_tag.m4a|trk.m4a|--tag track=5
trkap_tag.m4a|trkap.m4a|--tag track=5
notitle_rm.mp4|notitle.mp4|--tag title=
notitle_rm.m4a|base.m4a|--tag title=
EOF
for f in t.mov keysap_tag.m4a moovmeta_tag.m4a t_set.mov t_rm.mov keys_rm.m4a phone_tag.m4a; do
  host_q tags "$work/$f"
  at[tags_$f]=$host_n
done
host_run "$work/host.list"

# name|status|a line the words hold
while IFS='|' read -r name rc line; do
  n=${at[$name]}
  [ "${host_rc[n]}" = "$rc" ] || fail "$name: status ${host_rc[n]}, expected $rc: ${host_said[n]}"
  grep -qF -- "$line" <<<"${host_said[n]}" || fail "$name: no '$line' in: ${host_said[n]}"
done <<EOF
phone_tag.m4a|0|wrote 1 field into
phone_tag.mp4|0|wrote 1 field into
keysap_tag.m4a|0|wrote 1 field into
moovmeta_tag.m4a|0|wrote 1 field into
t_set.mov|0|wrote 1 field into
t_rm.mov|0|removed title from
keys_rm.m4a|0|removed title from
trk_tag.m4a|0|wrote 1 field into
trkap_tag.m4a|0|wrote 1 field into
notitle_rm.mp4|0|nothing to remove: title is not in
notitle_rm.m4a|0|nothing to remove: title is not in
tags_t.mov|0|  title: MovTitle
tags_keysap_tag.m4a|0|  comment: NEW
tags_moovmeta_tag.m4a|0|  comment: NEW
tags_t_set.mov|0|  title: NewTitle
tags_phone_tag.m4a|0|  title: PhoneTitle
EOF
for name in t_rm.mov keys_rm.m4a; do
  ! grep -q "^  title:" <<<"${host_said[at[tags_$name]]}" ||
    fail "$name: host tags gives a title after its removal: ${host_said[at[tags_$name]]}"
done
for pair in notitle_rm.mp4:notitle.mp4 notitle_rm.m4a:base.m4a; do
  cmp -s "${pair%%:*}" "${pair#*:}" || fail "${pair%%:*}: the removal of an absent title changed the file"
done

# The rewrite of a phone's file keeps it whole.
for f in phone.m4a phone.mp4; do
  cp "$f" "rw_$f"
  msg=$(run_build_tool mp4dump --rewrite "$work/rw_$f" 2>&1) || fail "mp4dump --rewrite $f: $msg"
done

# file|reader|key|expected (see tag_places_judge.py)
keys_kept() {
  printf '%s\n' "$1|ff|com.apple.quicktime.make|Apple" "$1|ff|com.apple.quicktime.model|iPhone 12" \
    "$1|ff|com.apple.quicktime.location.ISO6709|+48.850+002.350+30.000/" \
    "$1|ff|com.apple.quicktime.creationdate|2024-01-02T03:04:05+0100" "$1|exif|Make|Apple" \
    "$1|exif|Model|iPhone 12" "$1|pcm|-|$work/$2"
}
{
  for f in phone_tag.m4a:phone.m4a phone_tag.mp4:phone.mp4 rw_phone.m4a:phone.m4a rw_phone.mp4:phone.mp4; do
    keys_kept "$work/${f%%:*}" "${f#*:}"
  done
  sed "s|^|$work/|" <<EOF
phone_tag.m4a|ff|title|PhoneTitle
phone_tag.m4a|exif|Title|PhoneTitle
phone_tag.m4a|mut|©nam|PhoneTitle
phone_tag.mp4|exif|Title|PhoneTitle
phone_tag.mp4|ff|title|PhoneTitle
phone_tag.mp4|mut|©nam|PhoneTitle
keysap_tag.m4a|ff|comment|NEW
keysap_tag.m4a|exif|Comment|NEW
keysap_tag.m4a|mut|©cmt|NEW
keysap_tag.m4a|ap|©cmt|NEW
keysap_tag.m4a|ilst|-|1
keysap_tag.m4a|ff|artist|ART
keysap_tag.m4a|mut|©ART|ART
keysap_tag.m4a|ff|title|KeyTitle
keysap_tag.m4a|pcm|-|$work/keysap.m4a
moovmeta_tag.m4a|ff|comment|NEW
moovmeta_tag.m4a|exif|Comment|-
moovmeta_tag.m4a|mut|©cmt|-
moovmeta_tag.m4a|ap|©cmt|-
moovmeta_tag.m4a|ilst|-|1
moovmeta_tag.m4a|ff|title|T
moovmeta_tag.m4a|pcm|-|$work/moovmeta.m4a
t_set.mov|ff|title|NewTitle
t_set.mov|exif|Title|NewTitle
t_set.mov|ff|artist|MovArtist
t_set.mov|pcm|-|$work/t.mov
t_rm.mov|ff|title|-
t_rm.mov|exif|Title|-
t_rm.mov|ff|artist|MovArtist
t_rm.mov|pcm|-|$work/t.mov
keys_rm.m4a|ff|title|-
keys_rm.m4a|exif|Title|-
keys_rm.m4a|ff|comment|OLD
keys_rm.m4a|exif|Comment|OLD
keys_rm.m4a|pcm|-|$work/keys.m4a
trk_tag.m4a|exif|TrackNumber|5 of 12
trk_tag.m4a|mut|trkn|5/12
trk_tag.m4a|exif|DiskNumber|1 of 2
trk_tag.m4a|mut|disk|1/2
trk_tag.m4a|pcm|-|$work/trk.m4a
trkap_tag.m4a|exif|TrackNumber|5 of 12
trkap_tag.m4a|mut|trkn|5/12
trkap_tag.m4a|exif|DiskNumber|1 of 2
trkap_tag.m4a|mut|disk|1/2
trkap_tag.m4a|pcm|-|$work/trkap.m4a
EOF
} >checks.txt
/usr/bin/python3 "$VOG_SOURCE_DIR/tools/host/tests/tag_places_judge.py" checks.txt >judge.log 2>&1 ||
  fail "the readers disagree with the writes: $(grep -v '^ok' judge.log)"
exit $status
