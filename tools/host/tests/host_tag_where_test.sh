#!/usr/bin/env bash
# Where "tag" writes each field, and in what room, on the files users have:
# - a field the file holds is written where it holds it, in every place the
#   plug-in reads it from: an ID3v2 tag in a 'meta' box (AtomicParsley's in
#   moov, one first in the user data), an item list only in a track's user
#   data, 3GPP assets (AtomicParsley's and ffmpeg's: the album's track byte, the
#   recording year), a .mov's user data, ffmpeg's keys-style list; the
#   untouched frames of an ID3v2 tag stay byte for byte;
# - a field no place holds goes into the movie's item list: the first 'meta'
#   of the item list's kind in its user data, wherever it stands (after a
#   keys-style list or an ID3v2 tag's 'meta' too, where ffmpeg and exiftool
#   read it, AtomicParsley after a keys-style list of the ISO layout, and
#   mutagen, which reads the first 'meta' alone, does not), never
#   a keys-style list; where the user data has none, one made before such a
#   'meta', where ffmpeg, exiftool and mutagen all read it (.m4a, .mp4, .mov,
#   .3gp);
# - where a reader missed new items, they go where all four read them: the
#   user data that takes them before a 'meta' in 'moov' that mutagen and
#   AtomicParsley stop at (a phone's keys-style one), the items before the
#   'free' that ends a list; a changed list's 'meta' has its handler first;
#   UTF-16 text of a byte-order mark reads by its mark (`host tags`, as
#   exiftool reads it);
# - a value the place that holds the field cannot take (a full date in a
#   recording year, track 300 in an album's byte, a title in an ID3v2 tag
#   marked unsynchronised), and a field the file's XMP
#   packet holds too (every property exiftool writes and shows under the
#   field's name: -XMP:Title, -XMP:Artist's tiff:Artist, -XMP-pdf:Keywords
#   ...), written or removed, are refused with status 2, the file byte for
#   byte as it was, the first line naming the cause;
# - a write that fits the room goes in place, whatever the order of the items
#   (AtomicParsley's padding before 'mdat' and in its 'meta', the room
#   `mp4dump --rewrite --grow 4000` leaves in 'moov'; mutagen's padding with
#   an empty 'mdat' before 'moov' or after it): the file's inode kept, an undo
#   record made and no backup (the file layer's log), and where the row says
#   so the media data where it lay;
# - a write that frees 8 bytes or more of a file with no room anywhere ('moov'
#   first) leaves them as a 'free' box after the item list, in place, the
#   media data where it lay; AtomicParsley too lists every other item.
# - a value held in a form some reader does not read as it (a track number of
#   4 untyped bytes, which mutagen refuses the whole list for; a title with a
#   NUL after it, which mutagen shows) is written again, in the form every
#   reader reads, beside a field that changes;
# - a read-only target of a write that needs a scratch render is refused
#   before anything is made; no run leaves anything in the temporary folder
#   of the Wine prefix (the host's scratch folders, their renders and
#   records), and what a run killed during its scratch render or during its
#   write leaves there, a later run removes.
# After each write that holds, every other item is read as before by ffprobe,
# exiftool and mutagen, the written field as asked, and ffmpeg decodes the
# same samples (where_judge.py).
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg exiftool AtomicParsley py:mutagen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# The fixtures: one ffmpeg, then AtomicParsley, exiftool, mp4dump and python.
ff=(-c:a aac -b:a 32k)
ffmpeg -nostdin -v error -f lavfi -i sine=d=0.3 "${ff[@]}" base.m4a "${ff[@]}" -movflags +faststart \
  -metadata title=FS fs.m4a "${ff[@]}" -movflags +use_metadata_tags -metadata title=KeyTitle \
  -metadata comment=KeyComment keys.m4a "${ff[@]}" -movflags +use_metadata_tags+faststart \
  -metadata title=KeyTitle keysfs.m4a "${ff[@]}" -f mov -metadata title=MovTitle -metadata date=2001 t.mov \
  "${ff[@]}" -metadata title=Mp4Title c.mp4 "${ff[@]}" -f 3gp -metadata title=T3 -metadata artist=P3 \
  -metadata album=AL3 -metadata track=3 -metadata date=2003 ff.3gp "${ff[@]}" -f 3gp base.3gp "${ff[@]}" -f mov \
  plain.mov ||
  fail "ffmpeg fixtures"
cp fs.m4a apfs.m4a
AP_PADDING="DEFAULT_PAD=4000" AtomicParsley apfs.m4a --title APT --bpm 120 --disk 1/2 --overWrite >/dev/null ||
  fail "AtomicParsley padding"
cp base.3gp ap.3gp
AtomicParsley ap.3gp --3gp-title T3 --3gp-performer P3 --3gp-album AL3 trknum=4 --3gp-year 2003 \
  --overWrite >/dev/null || fail "AtomicParsley assets"
cp base.m4a apid3.m4a
AtomicParsley apid3.m4a --ID3Tag TIT2 Id3Title --ID3Tag TPE1 Id3Artist --overWrite >/dev/null ||
  fail "AtomicParsley ID3v2 tag"
cp base.m4a xmp.m4a
cp t.mov xmp.mov
exiftool -q -overwrite_original -XMP:Title=XmpTitle xmp.m4a xmp.mov || fail "exiftool XMP"
# Every other XMP property exiftool shows under the name of a field the
# plug-in writes, in place of the item list's (exiftool -Artist prints
# tiff:Artist): one file each, as exiftool writes it (its group, its name, the
# value), the field's key and its words in the refusal. A composer and a
# subtitle are written only where an ID3v2 tag holds them: AtomicParsley's tag
# added after exiftool's packet (exiftool refuses to write into a file that
# holds AtomicParsley's tag). tiff.m4a holds TIFF's artist and copyright, as
# -XMP:Artist and -XMP:Copyright write them, and takes the fields it does not
# hold.
cat >xmpprops.txt <<'EOF'
xmp|Title|Old|title|title
pdf|Title|Old|title|title
xmpDM|Artist|Old|artist|artist
tiff|Artist|Old|artist|artist
xmpDM|Album|Old|album|album
exif|DateTimeOriginal|2001:02:03 04:05:06|date|date
xmpDM|Genre|Old|genre|genre
prism|Genre|Old|genre|genre
xmpDM|TrackNumber|5|track|track number
dc|Rights|Old|copyright|copyright
tiff|Copyright|Old|copyright|copyright
xmpDM|Copyright|Old|copyright|copyright
pdf|Copyright|Old|copyright|copyright
pur|Copyright|Old|copyright|copyright
crs|Copyright|Old|copyright|copyright
crd|Copyright|Old|copyright|copyright
tiff|Software|Old|software|software
GDepth|Software|Old|software|software
dc|Description|Old|subject|subject
xmp|Description|Old|subject|subject
crs|Description|Old|subject|subject
crd|Description|Old|subject|subject
prism|Keyword|Old|keywords|keywords
pdf|Keywords|Old|keywords|keywords
xmp|Keywords|Old|keywords|keywords
acdsee|Keywords|Old|keywords|keywords
xmpDM|Composer|Old|TCOM|composer
prism|Subtitle|Old|TIT2|subtitle
EOF
cp base.m4a tiff.m4a
{
  printf '%s\n' -q -overwrite_original -XMP:Artist=OldArtist -XMP:Copyright=OldCopyright tiff.m4a
  while IFS='|' read -r group name value _; do
    cp base.m4a "x_${group}_$name.m4a"
    printf '%s\n' -execute -q -overwrite_original "-XMP-$group:$name=$value" "x_${group}_$name.m4a"
  done <xmpprops.txt
} >xmpargs.txt
exiftool -@ xmpargs.txt || fail "exiftool's XMP properties"
for f in x_xmpDM_Composer.m4a x_prism_Subtitle.m4a; do
  AtomicParsley "$f" --ID3Tag TCOM Id3Composer --ID3Tag TIT3 Id3Subtitle --overWrite >/dev/null ||
    fail "AtomicParsley's ID3v2 tag in $f"
done
cp fs.m4a grow.m4a
msg=$(run_build_tool mp4dump --rewrite --grow 4000 "$work/grow.m4a" 2>&1) || fail "mp4dump --rewrite --grow: $msg"
# An ID3v2 tag's 'meta' first in the user data (the item list's after it), and
# an item list only in the track's user data.
/usr/bin/python3 - <<'PY' || fail "hand-made fixtures"
import io, os, struct, sys
sys.path.insert(0, os.environ["VOG_SOURCE_DIR"] + "/tests/support")
import mp4walk
from mutagen.id3 import ID3, TIT2, TPE1


def box(kind, body):
    return struct.pack(">I4s", 8 + len(body), kind) + body


def hdlr(kind):
    return box(b"hdlr", bytes(8) + kind + bytes(13))


def movie(path):
    data = open(path, "rb").read()
    tree = mp4walk.tree(data, 0, len(data), {b"moov", b"udta", b"trak"})
    return tree, next(b for b in tree if b[0] == b"moov")


tag = ID3()
tag.add(TIT2(encoding=3, text="Id3Title"))
tag.add(TPE1(encoding=1, text="Id3Artist"))
raw = io.BytesIO()
tag.save(raw, v2_version=3, padding=lambda info: 64)
id3 = [b"meta", bytes(4) + hdlr(b"ID32") + box(b"ID32", bytes(4) + b"\x15\xc7" + raw.getvalue())]
tree, moov = movie("base.m4a")
next(b for b in moov[1] if b[0] == b"udta")[1].insert(0, id3)
open("id3first.m4a", "wb").write(mp4walk.write(tree))
# A title in a tag marked unsynchronised as a whole (its UTF-8 frame holds no
# 0xFF byte, so its bytes are the same): a layout the writer does not rewrite.
tag = ID3()
tag.add(TIT2(encoding=3, text="Id3Title"))
raw = io.BytesIO()
tag.save(raw, v2_version=3, padding=lambda info: 0)
unsync = bytearray(raw.getvalue())
unsync[5] |= 0x80
tree, moov = movie("base.m4a")
next(b for b in moov[1] if b[0] == b"udta")[1].insert(
    0, [b"meta", bytes(4) + hdlr(b"ID32") + box(b"ID32", bytes(4) + b"\x15\xc7" + bytes(unsync))])
open("id3unsync.m4a", "wb").write(mp4walk.write(tree))

items = box(b"\xa9nam", box(b"data", struct.pack(">II", 1, 0) + b"TrakTitle"))
items += box(b"\xa9ART", box(b"data", struct.pack(">II", 1, 0) + b"TrakArtist"))
tree, moov = movie("base.m4a")
moov[1] = [b for b in moov[1] if b[0] != b"udta"]
trak = next(b for b in moov[1] if b[0] == b"trak")
trak[1].append([b"udta", [[b"meta", bytes(4) + hdlr(b"mdir") + box(b"ilst", items)]]])
open("trakonly.m4a", "wb").write(mp4walk.write(tree))
PY

# --- Media data after 'moov', room between items (rows of their own below) ---
# ffmpeg's file (its 'moov' after 'mdat') written again with a second 'mdat'
# after 'moov' holding the end of the audio, with a chapter track's text
# samples there (as audiobook chapter tools append them), with an empty
# 'mdat' there, and with one no track points to; 'moov' first with a 'free'
# of 2,000 or 16 bytes between the items of its item list.
printf ';FFMETADATA1\n' >chapters.txt
printf '[CHAPTER]\nTIMEBASE=1/1000\nSTART=%s\nEND=%s\ntitle=%s\n' 0 150 One 150 300 Two >>chapters.txt
titled=(-metadata title=T -metadata artist=A)
ffmpeg -nostdin -v error -f lavfi -i sine=d=0.3 -i chapters.txt -map 0 -map_chapters -1 "${ff[@]}" "${titled[@]}" \
  after.m4a -map 0 -map_chapters 1 "${ff[@]}" "${titled[@]}" chapters.m4a -map 0 -map_chapters -1 "${ff[@]}" \
  -movflags +faststart "${titled[@]}" first.m4a -map 0 -map_chapters -1 "${ff[@]}" -movflags +faststart \
  -metadata "title=Short, and 21 bytes longer" -metadata "artist=An artist" long.m4a -map 0 -map_chapters -1 \
  "${ff[@]}" -f 3gp -movflags +faststart -metadata "title=A title of 3GPP, 15 bytes more" long.3gp ||
  fail "ffmpeg fixtures (media after moov)"
# mutagen's padding: a 'free' of 1 KB after the item list.
cp first.m4a padded.m4a
/usr/bin/python3 -c 'import mutagen.mp4, sys; mutagen.mp4.MP4(sys.argv[1]).save(padding=lambda info: 1024)' \
  padded.m4a || fail "mutagen's padding"
layout=$VOG_SOURCE_DIR/mp4/tests/media_layout.py
{ /usr/bin/python3 "$layout" split after.m4a split.m4a && /usr/bin/python3 "$layout" chapters chapters.m4a chap.m4a &&
  /usr/bin/python3 "$layout" empty after.m4a empty.m4a && /usr/bin/python3 "$layout" unreferenced after.m4a unref.m4a &&
  /usr/bin/python3 "$layout" ilstfree 2000 first.m4a ilst2000.m4a &&
  /usr/bin/python3 "$layout" ilstfree 16 first.m4a ilst16.m4a &&
  /usr/bin/python3 "$layout" first long.m4a noroom.m4a && /usr/bin/python3 "$layout" first long.3gp noroom.3gp &&
  /usr/bin/python3 "$layout" emptyfirst padded.m4a mdatbefore.m4a &&
  /usr/bin/python3 "$layout" emptymiddle padded.m4a mdatbetween.m4a; } || fail "media_layout.py fixtures"
# --- end of the media-after-moov fixtures ---

# The writes, each into a copy: name|source|status|road|words|arguments.
# road: "in place", "kept" (in place, and every media data box where it lay),
# "copy" (through a backup), "any", or "-" (refused, or nothing to write: the
# file byte for byte as it was).
cat >rows.txt <<'EOF'
pad_title.m4a|apfs.m4a|0|in place|wrote 1 field|--tag title=APTXY
pad_new.m4a|apfs.m4a|0|in place|wrote 1 field|--tag comment=A new comment
grow_title.m4a|grow.m4a|0|in place|wrote 2 fields|--tag title=A much longer title than before --tag track=5
id3_title.m4a|apid3.m4a|0|in place|wrote 1 field|--tag title=NEWT
id3_other.m4a|apid3.m4a|0|any|wrote 1 field|--tag comment=C
id3first_title.m4a|id3first.m4a|0|in place|wrote 1 field|--tag title=NEWT
id3first_new.m4a|id3first.m4a|0|any|wrote 1 field|--tag track=5
trak_title.m4a|trakonly.m4a|0|in place|wrote 1 field|--tag title=NEWTITLE
trak_rm.m4a|trakonly.m4a|0|any|removed artist|--tag artist=
ap3gp_track.3gp|ap.3gp|0|in place|wrote 1 field|--tag track=5
ap3gp_year.3gp|ap.3gp|0|in place|wrote 1 field|--tag date=2005
ap3gp_new.3gp|ap.3gp|0|any|wrote 1 field|--tag comment=C
plain3gp_track.3gp|base.3gp|0|any|wrote 1 field|--tag track=5
ap3gp_date.3gp|ap.3gp|2|-|cannot be written there|--tag date=2005-06-07
ap3gp_track300.3gp|ap.3gp|2|-|cannot be written there|--tag track=300
id3unsync_title.m4a|id3unsync.m4a|2|-|its title in an ID3v2 tag laid out otherwise than frame after frame|--tag title=NEW
ff3gp_title.3gp|ff.3gp|0|in place|wrote 1 field|--tag title=T4
ff3gp_track.3gp|ff.3gp|0|in place|wrote 1 field|--tag track=7
keys_new.m4a|keys.m4a|0|any|wrote 1 field|--tag track=5
keysfs_new.m4a|keysfs.m4a|0|any|wrote 1 field|--tag date=2024
keysfs_held.m4a|keysfs.m4a|0|in place|wrote 1 field|--tag title=KeyTitl2
mov_track.mov|t.mov|0|any|wrote 1 field|--tag track=5
mov_date.mov|t.mov|0|in place|wrote 1 field|--tag date=2024
mov_new_date.mov|plain.mov|0|any|wrote 1 field|--tag date=2024
mp4_new.mp4|c.mp4|0|any|wrote 2 fields|--tag track=5 --tag comment=C
mp4_title.mp4|c.mp4|0|in place|wrote 1 field|--tag title=Mp4Titl2
xmp_title.m4a|xmp.m4a|2|-|XMP packet also holds its title|--tag title=NEW
xmp_other.m4a|xmp.m4a|0|any|wrote 1 field|--tag comment=C
xmp_title.mov|xmp.mov|2|-|XMP packet also holds its title|--tag title=NEW
xmp_title_rm.m4a|xmp.m4a|2|-|XMP packet also holds its title (dc:title)|--tag title=
tiff_artist.m4a|tiff.m4a|2|-|XMP packet also holds its artist (tiff:Artist)|--tag artist=NEW
tiff_artist_rm.m4a|tiff.m4a|2|-|XMP packet also holds its artist (tiff:Artist)|--tag artist=
tiff_copyright.m4a|tiff.m4a|2|-|XMP packet also holds its copyright (tiff:Copyright)|--tag copyright=NEW
tiff_copyright_rm.m4a|tiff.m4a|2|-|XMP packet also holds its copyright (tiff:Copyright)|--tag copyright=
tiff_other.m4a|tiff.m4a|0|any|wrote 2 fields|--tag comment=C --tag title=NEW
EOF
# Each of exiftool's other properties: its field's write and its removal
# refused, the property named as the namespace's own table names it (the
# tag name exiftool gives it, its first letter small where the property's
# is).
while IFS='|' read -r group name _ key words; do
  prop=$group:$name
  case $prop in
    xmpDM:* | dc:* | pur:* | acdsee:* | prism:*) prop=$group:$(tr '[:upper:]' '[:lower:]' <<<"${name:0:1}")${name:1} ;;
  esac
  for value in 7 ""; do
    echo "x_${group}_${name}_${value:-rm}.m4a|x_${group}_$name.m4a|2|-|XMP packet also holds its $words ($prop)|--tag $key=$value"
  done
done <xmpprops.txt >>rows.txt
# Values other taggers leave, and where a new item goes: an artist item of an
# empty data box then "Second" (TagLib's ['', 'Second']); track numbers typed
# as integers (21 and 22, 6 and 8 bytes) of a total; an ID3v2 TRCK "5/12"
# (AtomicParsley's); XMP packets holding the source clips' title and artist
# nested in xmpMM:Pantry and xmpMM:History (exiftool's PantryTitle), one with a
# top-level dc:title besides; an item list only in moov/meta, where ffmpeg
# alone reads it.
cp base.m4a trck.m4a
AtomicParsley trck.m4a --ID3Tag TRCK 5/12 --ID3Tag TIT2 Id3Title --overWrite >/dev/null || fail "AtomicParsley TRCK"
/usr/bin/python3 - <<'PY' || fail "hand-made fixtures of values and places"
import os, struct, sys
sys.path.insert(0, os.environ["VOG_SOURCE_DIR"] + "/tests/support")
import mp4walk


def box(kind, body):
    return struct.pack(">I4s", 8 + len(body), kind) + body


def data(kind, payload):
    return box(b"data", struct.pack(">II", kind, 0) + payload)


def with_items(out, items, in_udta=True):
    source = open("base.m4a", "rb").read()
    tree = mp4walk.tree(source, 0, len(source), {b"moov", b"udta", b"trak"})
    moov = next(b for b in tree if b[0] == b"moov")
    moov[1] = [b for b in moov[1] if b[0] != b"udta"]
    meta = [b"meta", bytes(4) + box(b"hdlr", bytes(8) + b"mdir" + bytes(13)) + box(b"ilst", items)]
    moov[1].append([b"udta", [meta]] if in_udta else meta)
    open(out, "wb").write(mp4walk.write(tree))


title = box(b"\xa9nam", data(1, b"Title"))
with_items("emptyfirst.m4a", title + box(b"\xa9ART", data(1, b"") + data(1, b"Second")))
with_items("trkn21s.m4a", title + box(b"trkn", data(21, struct.pack(">3H", 0, 5, 12))))
with_items("trkn21.m4a", title + box(b"trkn", data(21, struct.pack(">4H", 0, 5, 12, 0))))
with_items("trkn22.m4a", title + box(b"trkn", data(22, struct.pack(">4H", 0, 5, 12, 0))))
with_items("moovmeta.m4a", title, in_udta=False)


# Meta boxes other writers leave in the movie's user data that ffmpeg reads
# no item list of: an empty one of QuickTime's layout (8 bytes, no version and
# flags), an empty one of the ISO layout (12 bytes), and one holding a list (a
# title) and no handler.
def with_meta(out, meta):
    source = open("base.m4a", "rb").read()
    tree = mp4walk.tree(source, 0, len(source), {b"moov", b"udta", b"trak"})
    moov = next(b for b in tree if b[0] == b"moov")
    moov[1] = [b for b in moov[1] if b[0] != b"udta"] + [[b"udta", [[b"meta", meta]]]]
    open(out, "wb").write(mp4walk.write(tree))


with_meta("meta8.m4a", b"")
with_meta("meta12.m4a", bytes(4))
with_meta("nohdlr.m4a", bytes(4) + box(b"ilst", box(b"\xa9nam", data(1, b"Old"))))

clip = ("<rdf:Description xmpMM:InstanceID='xmp.iid:1'><dc:title><rdf:Alt><rdf:li xml:lang='x-default'>ClipTitle"
        "</rdf:li></rdf:Alt></dc:title><xmpDM:artist>ClipArtist</xmpDM:artist></rdf:Description>")
pantry = ("<xmpMM:Pantry><rdf:Bag><rdf:li>%s</rdf:li></rdf:Bag></xmpMM:Pantry>\n<xmpMM:History><rdf:Seq>"
          "<rdf:li stEvt:action='saved' dc:title='HistoryTitle'/></rdf:Seq></xmpMM:History>\n" % clip)
top = "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>TopTitle</rdf:li></rdf:Alt></dc:title>\n"
# An album artist of the file, which exiftool shows as AlbumArtist and
# cannot write.
albumartist = "<xmpDM:albumArtist>OldAlbumArtist</xmpDM:albumArtist>\n"
for out, properties in (("pantry.m4a", pantry), ("pantrytop.m4a", pantry + top), ("xmpaa.m4a", albumartist)):
    packet = ("<?xpacket begin='\ufeff' id='W5M0MpCehiHzreSzNTczkc9d'?>\n<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
              "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
              "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'"
              " xmlns:xmpDM='http://ns.adobe.com/xmp/1.0/DynamicMedia/' xmlns:xmpMM='http://ns.adobe.com/xap/1.0/mm/'"
              " xmlns:stEvt='http://ns.adobe.com/xap/1.0/sType/ResourceEvent#'>\n" + properties +
              "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>")
    xmp = box(b"uuid", bytes.fromhex("BE7ACFCB97A942E89C71999491E3AFAC") + packet.encode("utf-8"))
    open(out, "wb").write(open("base.m4a", "rb").read() + xmp)
PY
cat >>rows.txt <<'EOF'
emptyfirst_rm.m4a|emptyfirst.m4a|0|any|removed artist|--tag artist=
emptyfirst_new.m4a|emptyfirst.m4a|0|any|wrote 1 field|--tag artist=New
trkn21s_track.m4a|trkn21s.m4a|0|any|wrote 1 field|--tag track=7
trkn21_track.m4a|trkn21.m4a|0|any|wrote 1 field|--tag track=7
trkn22_track.m4a|trkn22.m4a|0|any|wrote 1 field|--tag track=7
trck_track.m4a|trck.m4a|0|any|wrote 1 field|--tag track=7
pantry_title.m4a|pantry.m4a|0|any|wrote 1 field|--tag title=NEW
pantry_artist.m4a|pantry.m4a|0|any|wrote 1 field|--tag artist=NEW
pantrytop_title.m4a|pantrytop.m4a|2|-|XMP packet also holds its title|--tag title=NEW
xmpaa_w.m4a|xmpaa.m4a|2|-|XMP packet also holds its album artist (xmpDM:albumArtist)|--tag albumartist=NEW
moovmeta_new.m4a|moovmeta.m4a|0|any|wrote 1 field|--tag comment=NEW
moovmeta_title.m4a|moovmeta.m4a|0|any|wrote 1 field|--tag title=NEW
meta8_title.m4a|meta8.m4a|0|any|wrote 1 field|--tag title=Hello
meta12_title.m4a|meta12.m4a|0|any|wrote 1 field|--tag title=Hello
nohdlr_title.m4a|nohdlr.m4a|0|any|wrote 1 field|--tag title=Hello
same_title.m4a|fs.m4a|0|-|nothing to write: title already has that value in|--tag title=FS
same_two.m4a|fs.m4a|0|-|nothing to remove: comment is not in|--tag title=FS --tag comment=
same_one.m4a|fs.m4a|0|any|wrote artist into|--tag title=FS --tag artist=New
EOF
# A rewrite that changes nothing leaves each of those meta boxes byte for byte.
for f in meta8 meta12 nohdlr; do
  cp $f.m4a rw_$f.m4a
  msg=$(run_build_tool mp4dump --rewrite "$work/rw_$f.m4a" 2>&1) || fail "mp4dump --rewrite $f.m4a: $msg"
  cmp -s $f.m4a rw_$f.m4a || fail "mp4dump --rewrite changed $f.m4a: $(cmp $f.m4a rw_$f.m4a 2>&1)"
done
# --- Media data after 'moov', room between items: the writes ---
# A second 'mdat' after 'moov' moves with each change of 'moov' (half the
# audio: either road); a chapter track's, an empty or an unreferenced 'mdat'
# after it moves in place (the audio before 'moov' stays). Room between the
# items takes the change in place; 16 bytes there keep 9 (mutagen lists a
# bare 8-byte 'free' there as an item): a title 8 bytes longer goes through a
# copy, one 7 bytes longer in place.
cat >>rows.txt <<'EOF'
after_split.m4a|split.m4a|0|any|wrote 1 field|--tag title=A title longer than before
after_split_rm.m4a|split.m4a|0|any|removed artist|--tag artist=
after_chap.m4a|chap.m4a|0|in place|wrote 1 field|--tag title=A title longer than before
after_chap_rm.m4a|chap.m4a|0|in place|removed artist|--tag artist=
after_empty.m4a|empty.m4a|0|in place|wrote 1 field|--tag comment=A new comment
after_unref.m4a|unref.m4a|0|in place|wrote 1 field|--tag title=A title longer than before
ilst2000_title.m4a|ilst2000.m4a|0|in place|wrote 1 field|--tag title=T12345678
ilst16_7.m4a|ilst16.m4a|0|in place|wrote 1 field|--tag title=T1234567
ilst16_8.m4a|ilst16.m4a|0|copy|wrote 1 field|--tag title=T12345678
EOF
# An empty 'mdat' before 'moov', or between it and the media data, with
# mutagen's padding in 'moov': a title 20 bytes longer takes the padding, the
# media data where it lay. 'moov' first and no room anywhere: a value 21 or 8
# bytes shorter, or an item removed, leaves the bytes it frees as a 'free' box
# after the item list (a bare 8-byte one there too, which no reader lists),
# or right before 'mdat' in a file without one (a 3GPP title), the media data
# where it lay; 7 bytes shorter goes through a copy.
cat >>rows.txt <<'EOF'
mdatbefore_title.m4a|mdatbefore.m4a|0|kept|wrote 1 field|--tag title=T and twenty more: 21
mdatbetween_title.m4a|mdatbetween.m4a|0|kept|wrote 1 field|--tag title=T and twenty more: 21
noroom_21.m4a|noroom.m4a|0|kept|wrote 1 field|--tag title=Short
noroom_8.m4a|noroom.m4a|0|kept|wrote 1 field|--tag title=Short, and 21 byte
noroom_7.m4a|noroom.m4a|0|copy|wrote 1 field|--tag title=Short, and 21 bytes
noroom_rm.m4a|noroom.m4a|0|kept|removed artist|--tag artist=
noroom_title.3gp|noroom.3gp|0|kept|wrote 1 field|--tag title=A title of 3GPP
EOF
# --- end of the media-after-moov writes ---
# Header forms and meta boxes other writers leave (header_layout.py): every
# box's header of 64 bits ('ftyp', sample entries and items aside, which
# readers take only in 32), 'moov' last and first; an empty 'meta' of size 0
# ending the movie's user data (mutagen refuses the file); a 'meta' of
# QuickTime's layout holding a list (a title) alone, no handler. A write
# keeps the 64-bit forms, sizes the 'meta' of size 0, and gives the list the
# item list's handler and the ISO layout: every reader reads the fields
# written; a rewrite that changes nothing leaves each byte for byte.
{ /usr/bin/python3 "$VOG_SOURCE_DIR/mp4/tests/header_layout.py" wide base.m4a widelast.m4a &&
  /usr/bin/python3 "$VOG_SOURCE_DIR/mp4/tests/header_layout.py" wide fs.m4a widefirst.m4a &&
  /usr/bin/python3 "$VOG_SOURCE_DIR/mp4/tests/header_layout.py" zerometa base.m4a zerometa.m4a &&
  /usr/bin/python3 "$VOG_SOURCE_DIR/mp4/tests/header_layout.py" qtilst nohdlr.m4a qtilst.m4a; } ||
  fail "header_layout.py fixtures"
cat >>rows.txt <<'EOF'
widelast_title.m4a|widelast.m4a|0|any|wrote 1 field|--tag title=Hello
widefirst_title.m4a|widefirst.m4a|0|any|wrote 2 fields|--tag title=Hello --tag artist=Artist
zerometa_title.m4a|zerometa.m4a|0|any|wrote 1 field|--tag title=Hello
qtilst_two.m4a|qtilst.m4a|0|any|wrote 2 fields|--tag title=X --tag artist=Y
EOF
for f in widelast widefirst zerometa qtilst; do
  cp $f.m4a rw_$f.m4a
  msg=$(run_build_tool mp4dump --rewrite "$work/rw_$f.m4a" 2>&1) || fail "mp4dump --rewrite $f.m4a: $msg"
  cmp -s $f.m4a rw_$f.m4a || fail "mp4dump --rewrite changed $f.m4a: $(cmp $f.m4a rw_$f.m4a 2>&1)"
done
# --- Keys-style lists before the item list, and values some reader does not show ---
# A user data box whose first 'meta' is a keys-style list (of a make and a key
# that name no field), in QuickTime's layout (qkeys) or the ISO one (ikeys),
# the item list (an album) after it: new fields go into the item list, moved
# first, the keys-style 'meta' stays byte for byte. An item list of an untyped title
# "Hello" (which exiftool shows as binary data, AtomicParsley as a hex dump)
# and a UTF-8 artist: the title is written as text; the words name the fields
# written and those that held their values.
/usr/bin/python3 - <<'PY' || fail "hand-made fixtures of keys-style lists and untyped items"
import os, struct, sys
sys.path.insert(0, os.environ["VOG_SOURCE_DIR"] + "/tests/support")
import mp4walk

source = open("base.m4a", "rb").read()
box = lambda kind, body: mp4walk.write([[kind, body]])  # noqa: E731
data = lambda kind, payload: box(b"data", struct.pack(">II", kind, 0) + payload)  # noqa: E731
hdlr = lambda kind: box(b"hdlr", bytes(8) + kind + bytes(13))  # noqa: E731
keys = (hdlr(b"mdta") + box(b"keys", struct.pack(">II", 0, 2) + box(b"mdta", b"com.apple.quicktime.make") +
                                  box(b"mdta", b"com.example.key")) +
        box(b"ilst", box(b"\0\0\0\1", data(1, b"Maker")) + box(b"\0\0\0\2", data(1, b"kept"))))
album = box(b"\xa9alb", data(1, b"Alb"))
untyped = box(b"\xa9nam", data(0, b"Hello")) + box(b"\xa9ART", data(1, b"A")) + album
# A track number of 4 untyped bytes (track 3, no total) beside a title; a
# title "Hello" with a NUL after it beside an artist.
trkn4 = box(b"\xa9nam", data(1, b"Hello")) + box(b"trkn", data(0, struct.pack(">2H", 0, 3)))
nul = box(b"\xa9nam", data(1, b"Hello\0")) + box(b"\xa9ART", data(1, b"A"))
# Each file: base.m4a whose user data holds these 'meta' boxes alone, the
# last the item list of the items given.
for out, metas in (("qkeys.m4a", [keys, album]), ("ikeys.m4a", [bytes(4) + keys, album]),
                   ("untyped.m4a", [untyped]), ("trkn4.m4a", [trkn4]), ("nul.m4a", [nul])):
    metas[-1] = bytes(4) + hdlr(b"mdir") + box(b"ilst", metas[-1])
    tree = mp4walk.tree(source, 0, len(source), {b"moov", b"udta", b"trak"})
    moov = next(b for b in tree if b[0] == b"moov")
    moov[1] = [b for b in moov[1] if b[0] != b"udta"] + [[b"udta", [[b"meta", m] for m in metas]]]
    open(out, "wb").write(mp4walk.write(tree))
PY
cat >>rows.txt <<'EOF'
qkeys_new.m4a|qkeys.m4a|0|any|wrote 2 fields|--tag title=X --tag artist=Y
ikeys_new.m4a|ikeys.m4a|0|any|wrote 2 fields|--tag title=X --tag artist=Y
untyped_title.m4a|untyped.m4a|0|any|wrote 1 field|--tag title=Hello
untyped_two.m4a|untyped.m4a|0|any|wrote title into|--tag title=Hello --tag artist=A
untyped_mixed.m4a|untyped.m4a|0|any|wrote title, album into|--tag title=Hello --tag artist=A --tag album=New
untyped_held.m4a|untyped.m4a|0|-|nothing to write: artist, album already have those values in|--tag artist=A --tag album=Alb
trkn4_two.m4a|trkn4.m4a|0|any|wrote track into|--tag track=3 --tag title=Hello
nul_two.m4a|nul.m4a|0|any|wrote title into|--tag title=Hello --tag artist=A
ro_mixed.m4a|fs.m4a|4|-|a read-only file|--tag title=FS --tag artist=New
ro_new.m4a|base.m4a|4|-|a read-only file|--tag album=New
EOF
# --- Layouts where some reader missed the new items, UTF-16 text of a byte-order mark ---
# A keys-style 'meta' of QuickTime's layout (a title, a phone's make) standing
# directly in 'moov', as cameras and phones leave it, with no user data
# (qmoov) or a user data box after it holding an artist (qmoovudta): mutagen
# and AtomicParsley read nothing past such a 'meta', so the user data that
# takes the album stands before it. An item list ending in a 'free' box (an
# artist, then 64 bytes of room another tagger left), 'moov' last (ilstend) or
# first with no other room (ilstendfirst), and behind a keys-style 'meta' (the
# list moved first: keysilstend): AtomicParsley lists nothing after the
# 'free', so the album goes before it (which, 'moov' first, gives the room).
# The item list's 'meta' holding the list before its handler, in QuickTime's
# layout (qtlate: a title "Old") or the ISO one (isolate): ffmpeg reads a
# 'meta' from its handler on, so the handler goes first. Items of UTF-16 text
# (type 2) opening with a byte-order mark, in an item list (bom) and a
# keys-style list (bomkeys): "Hello" little-endian, "Hi" big-endian.
/usr/bin/python3 - <<'PY' || fail "hand-made fixtures of the layouts some reader missed"
import os, struct, sys
sys.path.insert(0, os.environ["VOG_SOURCE_DIR"] + "/tests/support")
import mp4walk

source = open("base.m4a", "rb").read()
box = lambda kind, body: mp4walk.write([[kind, body]])  # noqa: E731
data = lambda kind, payload: box(b"data", struct.pack(">II", kind, 0) + payload)  # noqa: E731
hdlr = lambda kind: box(b"hdlr", bytes(8) + kind + bytes(13))  # noqa: E731
# An item of a keys-style list: its type is the place of its key.
keyed = lambda n, kind, payload: box(struct.pack(">I", n), data(kind, payload))  # noqa: E731
keys = lambda names: box(b"keys", struct.pack(">II", 0, len(names)) +  # noqa: E731
                         b"".join(box(b"mdta", n) for n in names))
# A keys-style list of QuickTime's layout (no version and flags).
qtkeys = (hdlr(b"mdta") + keys([b"title", b"com.apple.quicktime.make"]) +
          box(b"ilst", keyed(1, 1, b"KeyTitle") + keyed(2, 1, b"Maker")))
artist = box(b"\xa9ART", data(1, b"Art"))
room = box(b"free", bytes(56))
mdir = lambda items: bytes(4) + hdlr(b"mdir") + box(b"ilst", items)  # noqa: E731
title = box(b"\xa9nam", data(1, b"Old"))
hello, hi = b"\xff\xfe" + "Hello".encode("utf-16-le"), b"\xfe\xff" + "Hi".encode("utf-16-be")
bom = box(b"\xa9nam", data(2, hello)) + box(b"\xa9ART", data(2, hi))
bomkeys = bytes(4) + hdlr(b"mdta") + keys([b"title", b"artist"]) + box(b"ilst", keyed(1, 2, hello) + keyed(2, 2, hi))
# Each file: base.m4a whose moov ends in these boxes, its own user data left out.
for out, tail in (("qmoov.m4a", [[b"meta", qtkeys]]),
                  ("qmoovudta.m4a", [[b"meta", qtkeys], [b"udta", [[b"meta", mdir(artist)]]]]),
                  ("ilstend.m4a", [[b"udta", [[b"meta", mdir(artist + room)]]]]),
                  ("keysilstend.m4a", [[b"udta", [[b"meta", qtkeys], [b"meta", mdir(artist + room)]]]]),
                  ("qtlate.m4a", [[b"udta", [[b"meta", box(b"ilst", title) + hdlr(b"mdir")]]]]),
                  ("isolate.m4a", [[b"udta", [[b"meta", bytes(4) + box(b"ilst", title) + hdlr(b"mdir")]]]]),
                  ("bom.m4a", [[b"udta", [[b"meta", mdir(bom)]]]]),
                  ("bomkeys.m4a", [[b"udta", [[b"meta", bomkeys]]]])):
    tree = mp4walk.tree(source, 0, len(source), {b"moov", b"udta", b"trak"})
    moov = next(b for b in tree if b[0] == b"moov")
    moov[1] = [b for b in moov[1] if b[0] != b"udta"] + tail
    open(out, "wb").write(mp4walk.write(tree))
PY
/usr/bin/python3 "$layout" first ilstend.m4a ilstendfirst.m4a || fail "media_layout.py first ilstend.m4a"
cat >>rows.txt <<'EOF'
qmoov_album.m4a|qmoov.m4a|0|any|wrote 1 field|--tag album=X
qmoovudta_album.m4a|qmoovudta.m4a|0|any|wrote 1 field|--tag album=X
ilstend_album.m4a|ilstend.m4a|0|any|wrote 1 field|--tag album=X
ilstendfirst_album.m4a|ilstendfirst.m4a|0|kept|wrote 1 field|--tag album=X
keysilstend_album.m4a|keysilstend.m4a|0|any|wrote 1 field|--tag album=X
qtlate_title.m4a|qtlate.m4a|0|any|wrote 1 field|--tag title=Hello
qtlate_same.m4a|qtlate.m4a|0|any|wrote 1 field|--tag title=New
qtlate_artist.m4a|qtlate.m4a|0|any|wrote 1 field|--tag artist=Y
isolate_title.m4a|isolate.m4a|0|any|wrote 1 field|--tag title=Hello
EOF
declare -A at=() inode=()
while IFS='|' read -r name src rc road words args; do
  cp "$src" "$name"
  # A row named ro_ writes into a read-only file.
  case $name in ro_*) chmod a-w "$name" ;; esac
  inode[$name]=$(stat -c %i "$name")
  # Each --tag with its KEY=VALUE (a value may hold spaces).
  tags=() rest=${args#--tag }
  while :; do
    one=${rest%% --tag *}
    tags+=(--tag "$one")
    [ "$one" = "$rest" ] && break
    rest=${rest#"$one --tag "}
  done
  host_q tag "$work/$name" "${tags[@]}"
  at[$name]=$host_n
done <rows.txt
scratch_snapshot "$work/scratch.before"
VOG_FILE_LOG=$(hostpath "$work/files.log") host_run "$work/host.list"
# Nothing the rows made is left in the temporary folder.
scratch_check "$work/scratch.before"
tr '\\' / <files.log >files.txt 2>/dev/null

# media_boxes FILE: where each top-level 'mdat' of FILE begins, and its size.
media_boxes() {
  /usr/bin/python3 -c 'import os, sys
sys.path.insert(0, os.environ["VOG_SOURCE_DIR"] + "/tests/support")
import mp4walk
data = open(sys.argv[1], "rb").read()
print(" ".join("%d+%d" % (at, stop - at) for kind, at, stop in mp4walk.boxes(data, 0, len(data)) if kind == b"mdat"))
' "$1"
}
judged=()
while IFS='|' read -r name src rc road words args; do
  n=${at[$name]} what="$name (tag $args)"
  said=${host_said[n]}
  [ "${host_rc[n]}" = "$rc" ] || fail "$what: status ${host_rc[n]}, expected $rc: $said"
  grep -qF -- "$words" <<<"$said" || fail "$what: no '$words' in: $said"
  # A refusal's first line names its cause, as the error handler's details
  # give it: never a bare code.
  [ "$rc" = 0 ] || head -n1 <<<"$said" | grep -qF -- "$words" || fail "$what: the first line does not say '$words': $said"
  made=$(grep -o "/$name\.vog-[a-z]*" files.txt | sed 's/.*\.vog-//' | sort -u | tr '\n' ' ')
  case $road in
    -) cmp -s "$src" "$name" || fail "$what: nothing written, yet the file changed"
       [ -z "$made" ] || fail "$what: nothing written, yet records were made ($made)" ;;
    "in place" | kept)
      [[ "$made" == *undo* && "$made" != *backup* ]] || fail "$what: not in place (made: $made)"
      [ "$road" = "in place" ] || [ "$(media_boxes "$name")" = "$(media_boxes "$src")" ] ||
        fail "$what: the media data moved: $(media_boxes "$src") became $(media_boxes "$name")" ;;
    copy) [[ "$made" == *backup* ]] || fail "$what: not through a copy (made: $made)" ;;
  esac
  [ "$(stat -c %i "$name")" = "${inode[$name]}" ] || fail "$what: the file's inode changed"
  [ "$rc" = 0 ] && judged+=("$name" "$src")
done <rows.txt

# A write of a value the file holds says so beside a removal of one it does
# not hold.
grep -qF "nothing to write: title already has that value in" <<<"${host_said[at[same_two.m4a]]}" ||
  fail "same_two.m4a: no 'nothing to write' in: ${host_said[at[same_two.m4a]]}"
# The words of a write that changes some fields asked and finds the others
# holding their values already: the fields written, then those held.
while IFS='|' read -r name words; do
  said=${host_said[at[$name]]}
  grep -qE "^$words\$" <<<"$said" || fail "$name: no line '$words' in: $said"
done <<'EOF'
same_one.m4a|wrote artist into .*same_one\.m4a; title already has that value
untyped_two.m4a|wrote title into .*untyped_two\.m4a; artist already has that value
untyped_mixed.m4a|wrote title, album into .*untyped_mixed\.m4a; artist already has that value
trkn4_two.m4a|wrote track into .*trkn4_two\.m4a; title already has that value
nul_two.m4a|wrote title into .*nul_two\.m4a; artist already has that value
EOF
# The keys-style 'meta' stays byte for byte, now after the item list.
for name in qkeys_new ikeys_new; do
  /usr/bin/python3 - "${name%_new}.m4a" "$name.m4a" <<'PY' || fail "$name.m4a: the keys-style meta box changed or is not last"
import os, sys
sys.path.insert(0, os.environ["VOG_SOURCE_DIR"] + "/tests/support")
import mp4walk


def metas(path):
    data = open(path, "rb").read()
    udta = mp4walk.find(data, 0, len(data), [b"moov", b"udta"])
    return [data[body - 8:stop] for kind, body, stop in mp4walk.boxes(data, *udta) if kind == b"meta"]


before, after = metas(sys.argv[1]), metas(sys.argv[2])
sys.exit(0 if len(after) == 2 and after[1] == before[0] and b"keys" in before[0] else 1)
PY
done

# The readers' views, row by row: what the written fields read as (every
# other item as before): out|reader|key|expected ("-": none).
cat >fields.txt <<'EOF'
pad_title.m4a|ff|title|APTXY
pad_title.m4a|mut|©nam|APTXY
pad_title.m4a|exif|ItemList:Title|APTXY
pad_new.m4a|ff|comment|A new comment
pad_new.m4a|mut|©cmt|A new comment
pad_new.m4a|exif|ItemList:Comment|A new comment
grow_title.m4a|ff|title|A much longer title than before
grow_title.m4a|ff|track|5
grow_title.m4a|mut|©nam|A much longer title than before
grow_title.m4a|mut|trkn|5/0
grow_title.m4a|exif|ItemList:Title|A much longer title than before
grow_title.m4a|exif|ItemList:TrackNumber|5
id3_title.m4a|host|title|NEWT
id3_other.m4a|ff|comment|C
id3_other.m4a|mut|©cmt|C
id3_other.m4a|exif|ItemList:Comment|C
id3_other.m4a|id3|-|id3_other.m4a=apid3.m4a
id3first_title.m4a|host|title|NEWT
id3first_title.m4a|id3|-|id3first_title.m4a=id3first.m4a TIT2
id3first_new.m4a|ff|track|5
id3first_new.m4a|mut|trkn|5/0
id3first_new.m4a|mut|©too|*
id3first_new.m4a|exif|ItemList:TrackNumber|5
id3first_new.m4a|id3|-|id3first_new.m4a=id3first.m4a
trak_title.m4a|ff|title|NEWTITLE
trak_title.m4a|exif|Track1:Title|NEWTITLE
trak_title.m4a|host|title|NEWTITLE
trak_rm.m4a|ff|artist|-
trak_rm.m4a|exif|Track1:Artist|-
trak_rm.m4a|host|artist|-
ap3gp_track.3gp|host|track|5
ap3gp_year.3gp|exif|UserData:Year|2005
ap3gp_year.3gp|host|date|2005
ap3gp_new.3gp|ff|comment|C
ap3gp_new.3gp|mut|©cmt|C
ap3gp_new.3gp|exif|ItemList:Comment|C
plain3gp_track.3gp|ff|track|5
plain3gp_track.3gp|mut|trkn|5/0
plain3gp_track.3gp|exif|ItemList:TrackNumber|5
ff3gp_title.3gp|exif|UserData:Title|T4
ff3gp_title.3gp|host|title|T4
ff3gp_track.3gp|host|track|7
keys_new.m4a|ff|track|5
keys_new.m4a|mut|trkn|5/0
keys_new.m4a|mut|\x00\x00\x00\x01|-
keys_new.m4a|mut|\x00\x00\x00\x02|-
keys_new.m4a|mut|\x00\x00\x00\x03|-
keys_new.m4a|exif|ItemList:TrackNumber|5
keysfs_new.m4a|ff|date|2024
keysfs_new.m4a|mut|©day|2024
keysfs_new.m4a|mut|\x00\x00\x00\x01|-
keysfs_new.m4a|mut|\x00\x00\x00\x02|-
keysfs_new.m4a|exif|ItemList:ContentCreateDate|2024
keysfs_held.m4a|ff|title|KeyTitl2
keysfs_held.m4a|exif|Keys:Title|KeyTitl2
keysfs_held.m4a|mut|\x00\x00\x00\x01|KeyTitl2
mov_track.mov|ff|track|5
mov_track.mov|mut|trkn|5/0
mov_track.mov|exif|ItemList:TrackNumber|5
mov_date.mov|ff|date|2024
mov_date.mov|exif|UserData:ContentCreateDate|2024
mov_new_date.mov|ff|date|2024
mov_new_date.mov|mut|©day|2024
mov_new_date.mov|exif|ItemList:ContentCreateDate|2024
mp4_new.mp4|ff|track|5
mp4_new.mp4|ff|comment|C
mp4_new.mp4|mut|trkn|5/0
mp4_new.mp4|mut|©cmt|C
mp4_new.mp4|exif|ItemList:TrackNumber|5
mp4_new.mp4|exif|ItemList:Comment|C
mp4_title.mp4|ff|title|Mp4Titl2
mp4_title.mp4|mut|©nam|Mp4Titl2
mp4_title.mp4|exif|ItemList:Title|Mp4Titl2
xmp_other.m4a|ff|comment|C
xmp_other.m4a|mut|©cmt|C
xmp_other.m4a|exif|ItemList:Comment|C
xmp_other.m4a|exif|XMP-dc:Title|XmpTitle
tiff_other.m4a|ff|comment|C
tiff_other.m4a|ff|title|NEW
tiff_other.m4a|mut|©cmt|C
tiff_other.m4a|mut|©nam|NEW
tiff_other.m4a|exif|ItemList:Comment|C
tiff_other.m4a|exif|ItemList:Title|NEW
tiff_other.m4a|exif|XMP-tiff:Artist|OldArtist
EOF
# The rows of values other taggers leave and of a list only in moov/meta:
# the item with an empty first value goes whole, or holds the new value
# alone; a typed track number keeps its type, its width and its total; the
# source clips' XMP stays as it was (exiftool's other tags); a new comment
# goes where all three read it, the title held in moov/meta stays there.
cat >>fields.txt <<'EOF'
emptyfirst_rm.m4a|ff|artist|-
emptyfirst_rm.m4a|mut|©ART|-
emptyfirst_rm.m4a|exif|ItemList:Artist|-
emptyfirst_rm.m4a|host|artist|-
emptyfirst_new.m4a|ff|artist|New
emptyfirst_new.m4a|mut|©ART|New
emptyfirst_new.m4a|exif|ItemList:Artist|New
trkn21s_track.m4a|ff|track|7/12
trkn21s_track.m4a|mut|trkn|7/12
trkn21s_track.m4a|exif|ItemList:TrackNumber|7 of 12
trkn21_track.m4a|ff|track|7/12
trkn21_track.m4a|mut|trkn|7/12
trkn21_track.m4a|exif|ItemList:TrackNumber|7 of 12
trkn22_track.m4a|ff|track|7/12
trkn22_track.m4a|mut|trkn|7/12
trkn22_track.m4a|exif|ItemList:TrackNumber|7 of 12
trck_track.m4a|host|track|7
trck_track.m4a|id3|-|trck_track.m4a=trck.m4a TRCK
pantry_title.m4a|ff|title|NEW
pantry_title.m4a|mut|©nam|NEW
pantry_title.m4a|exif|ItemList:Title|NEW
pantry_artist.m4a|ff|artist|NEW
pantry_artist.m4a|mut|©ART|NEW
pantry_artist.m4a|exif|ItemList:Artist|NEW
moovmeta_new.m4a|ff|comment|NEW
moovmeta_new.m4a|mut|©cmt|NEW
moovmeta_new.m4a|exif|ItemList:Comment|NEW
moovmeta_title.m4a|ff|title|NEW
moovmeta_title.m4a|mut|©nam|-
moovmeta_title.m4a|exif|ItemList:Title|-
moovmeta_title.m4a|host|title|NEW
EOF
printf '%s\n' "same_one.m4a|ff|artist|New" "same_one.m4a|mut|©ART|New" "same_one.m4a|exif|ItemList:Artist|New" \
  >>fields.txt
# Whatever meta box the list is in, every reader reads the title written.
for f in meta8 meta12 nohdlr; do
  printf '%s\n' "${f}_title.m4a|ff|title|Hello" "${f}_title.m4a|mut|©nam|Hello" \
    "${f}_title.m4a|exif|ItemList:Title|Hello" "${f}_title.m4a|ap|©nam|Hello"
done >>fields.txt
# Their host views, the sources' too: the value the readers show of an item
# with an empty first value, and a TRCK of a total as its track number.
for name in emptyfirst_rm.m4a trck_track.m4a moovmeta_title.m4a emptyfirst.m4a trck.m4a bom.m4a bomkeys.m4a; do
  host_q tags "$work/$name"
  at[tags_$name]=$host_n
done
# --- Media data after 'moov', room between items: the readers' views ---
cat >>fields.txt <<'EOF'
after_split.m4a|ff|title|A title longer than before
after_split.m4a|mut|©nam|A title longer than before
after_split.m4a|exif|ItemList:Title|A title longer than before
after_split_rm.m4a|ff|artist|-
after_split_rm.m4a|mut|©ART|-
after_split_rm.m4a|exif|ItemList:Artist|-
after_chap.m4a|ff|title|A title longer than before
after_chap.m4a|mut|©nam|A title longer than before
after_chap.m4a|exif|ItemList:Title|A title longer than before
after_chap_rm.m4a|ff|artist|-
after_chap_rm.m4a|mut|©ART|-
after_chap_rm.m4a|exif|ItemList:Artist|-
after_empty.m4a|ff|comment|A new comment
after_empty.m4a|mut|©cmt|A new comment
after_empty.m4a|exif|ItemList:Comment|A new comment
after_unref.m4a|ff|title|A title longer than before
after_unref.m4a|mut|©nam|A title longer than before
after_unref.m4a|exif|ItemList:Title|A title longer than before
ilst2000_title.m4a|ff|title|T12345678
ilst2000_title.m4a|mut|©nam|T12345678
ilst2000_title.m4a|exif|ItemList:Title|T12345678
ilst16_7.m4a|ff|title|T1234567
ilst16_7.m4a|mut|©nam|T1234567
ilst16_7.m4a|exif|ItemList:Title|T1234567
ilst16_8.m4a|ff|title|T12345678
ilst16_8.m4a|mut|©nam|T12345678
ilst16_8.m4a|exif|ItemList:Title|T12345678
mdatbefore_title.m4a|ff|title|T and twenty more: 21
mdatbefore_title.m4a|mut|©nam|T and twenty more: 21
mdatbefore_title.m4a|exif|ItemList:Title|T and twenty more: 21
mdatbefore_title.m4a|ap|©nam|T and twenty more: 21
mdatbetween_title.m4a|ff|title|T and twenty more: 21
mdatbetween_title.m4a|mut|©nam|T and twenty more: 21
mdatbetween_title.m4a|exif|ItemList:Title|T and twenty more: 21
mdatbetween_title.m4a|ap|©nam|T and twenty more: 21
noroom_21.m4a|ff|title|Short
noroom_21.m4a|mut|©nam|Short
noroom_21.m4a|exif|ItemList:Title|Short
noroom_21.m4a|ap|©nam|Short
noroom_8.m4a|ff|title|Short, and 21 byte
noroom_8.m4a|mut|©nam|Short, and 21 byte
noroom_8.m4a|exif|ItemList:Title|Short, and 21 byte
noroom_8.m4a|ap|©nam|Short, and 21 byte
noroom_7.m4a|ff|title|Short, and 21 bytes
noroom_7.m4a|mut|©nam|Short, and 21 bytes
noroom_7.m4a|exif|ItemList:Title|Short, and 21 bytes
noroom_7.m4a|ap|©nam|Short, and 21 bytes
noroom_rm.m4a|ff|artist|-
noroom_rm.m4a|mut|©ART|-
noroom_rm.m4a|exif|ItemList:Artist|-
noroom_rm.m4a|ap|©ART|-
noroom_title.3gp|exif|UserData:Title|A title of 3GPP
noroom_title.3gp|host|title|A title of 3GPP
EOF
# --- end of the media-after-moov views ---
# The header forms' and meta boxes' writes, and those into a file whose
# keys-style 'meta' comes first (the item list, moved before it, and its
# album): each field as ffmpeg, mutagen and exiftool read it, and
# AtomicParsley where it reads the file (no 64-bit 'moov'):
# OUT|FFMPEG KEY|MUTAGEN KEY|EXIFTOOL TAG|VALUE|ap.
while IFS='|' read -r out ff mut exif value ap; do
  printf '%s\n' "$out|ff|$ff|$value" "$out|mut|$mut|$value" "$out|exif|ItemList:$exif|$value"
  [ -z "$ap" ] || echo "$out|ap|$mut|$value"
done >>fields.txt <<'EOF'
widelast_title.m4a|title|©nam|Title|Hello|
widefirst_title.m4a|title|©nam|Title|Hello|
widefirst_title.m4a|artist|©ART|Artist|Artist|
zerometa_title.m4a|title|©nam|Title|Hello|ap
qtilst_two.m4a|title|©nam|Title|X|ap
qtilst_two.m4a|artist|©ART|Artist|Y|ap
qkeys_new.m4a|title|©nam|Title|X|ap
qkeys_new.m4a|artist|©ART|Artist|Y|ap
qkeys_new.m4a|album|©alb|Album|Alb|ap
ikeys_new.m4a|title|©nam|Title|X|ap
ikeys_new.m4a|artist|©ART|Artist|Y|ap
ikeys_new.m4a|album|©alb|Album|Alb|ap
EOF
# The files whose keys-style 'meta' came first (above: the new fields and the
# album, in the item list moved before it, read by every reader): mutagen no
# longer reads the keys-style list's items, which it read by their numbers
# where that list was first. The untyped title written as text, which every
# reader shows.
cat >>fields.txt <<'EOF'
ikeys_new.m4a|mut|\x00\x00\x00\x01|-
ikeys_new.m4a|mut|\x00\x00\x00\x02|-
untyped_title.m4a|ff|title|Hello
untyped_title.m4a|mut|©nam|Hello
untyped_title.m4a|exif|ItemList:Title|Hello
untyped_title.m4a|ap|©nam|Hello
untyped_two.m4a|exif|ItemList:Title|Hello
untyped_two.m4a|ap|©nam|Hello
untyped_two.m4a|ff|artist|A
untyped_mixed.m4a|exif|ItemList:Title|Hello
untyped_mixed.m4a|ap|©nam|Hello
untyped_mixed.m4a|ap|©alb|New
untyped_mixed.m4a|ff|album|New
untyped_mixed.m4a|mut|©alb|New
untyped_mixed.m4a|exif|ItemList:Album|New
trkn4_two.m4a|ff|track|3
trkn4_two.m4a|mut|trkn|3/0
trkn4_two.m4a|mut|©nam|Hello
trkn4_two.m4a|exif|ItemList:TrackNumber|3
nul_two.m4a|ff|title|Hello
nul_two.m4a|mut|©nam|Hello
nul_two.m4a|exif|ItemList:Title|Hello
nul_two.m4a|ap|©nam|Hello
EOF
# The layouts some reader missed: each new item and each old one of the item
# list as all four read it (the keys-style items as before, by ffmpeg and
# exiftool): OUT|FFMPEG KEY|MUTAGEN AND ATOMICPARSLEY KEY|EXIFTOOL TAG|VALUE.
while IFS='|' read -r out ff mut exif value; do
  printf '%s\n' "$out|ff|$ff|$value" "$out|mut|$mut|$value" "$out|exif|ItemList:$exif|$value" "$out|ap|$mut|$value"
done >>fields.txt <<'EOF'
qmoov_album.m4a|album|©alb|Album|X
qmoovudta_album.m4a|album|©alb|Album|X
qmoovudta_album.m4a|artist|©ART|Artist|Art
ilstend_album.m4a|album|©alb|Album|X
ilstend_album.m4a|artist|©ART|Artist|Art
ilstendfirst_album.m4a|album|©alb|Album|X
ilstendfirst_album.m4a|artist|©ART|Artist|Art
keysilstend_album.m4a|album|©alb|Album|X
keysilstend_album.m4a|artist|©ART|Artist|Art
qtlate_title.m4a|title|©nam|Title|Hello
qtlate_same.m4a|title|©nam|Title|New
qtlate_artist.m4a|artist|©ART|Artist|Y
qtlate_artist.m4a|title|©nam|Title|Old
isolate_title.m4a|title|©nam|Title|Hello
EOF
# The host's view of the files whose written field only it reads: one Wine start.
for name in id3_title.m4a id3first_title.m4a trak_title.m4a trak_rm.m4a ap3gp_track.3gp ap3gp_year.3gp \
  ff3gp_title.3gp ff3gp_track.3gp noroom_title.3gp; do
  host_q tags "$work/$name"
  at[tags_$name]=$host_n
done
host_run "$work/tags.list"
for name in id3_title.m4a id3first_title.m4a trak_title.m4a trak_rm.m4a ap3gp_track.3gp ap3gp_year.3gp \
  ff3gp_title.3gp ff3gp_track.3gp noroom_title.3gp; do
  printf '%s\n' "${host_said[at[tags_$name]]}" >"$name.tags"
done
for name in emptyfirst_rm.m4a trck_track.m4a moovmeta_title.m4a emptyfirst.m4a trck.m4a bom.m4a bomkeys.m4a; do
  printf '%s\n' "${host_said[at[tags_$name]]}" >"$name.tags"
done
# UTF-16 text of a byte-order mark read by its mark, the mark dropped, as
# exiftool reads it: FILE|exiftool's group of its items.
while IFS='|' read -r name group; do
  want=$(exiftool -s3 -charset UTF8 "-$group:Title" "-$group:Artist" "$name") || fail "exiftool $name"
  [ "$want" = $'Hello\nHi' ] || fail "exiftool reads $name's $group title and artist as: $want"
  got=$(sed -n 's/^  \(title\|artist\): //p' "$name.tags")
  [ "$got" = "$want" ] || fail "host tags of $name: title and artist '$got' (exiftool: '$want'): $(cat "$name.tags")"
done <<'EOF'
bom.m4a|ItemList
bomkeys.m4a|Keys
EOF
grep -qx '  artist: Second' emptyfirst.m4a.tags ||
  fail "host tags of emptyfirst.m4a: no 'artist: Second' in: $(cat emptyfirst.m4a.tags)"
grep -qx '  track: 5' trck.m4a.tags || fail "host tags of trck.m4a: no 'track: 5' in: $(cat trck.m4a.tags)"
# The TRCK written keeps its total, as mutagen's ID3v2 reader reads the tag.
/usr/bin/python3 - trck_track.m4a <<'PY' || fail "trck_track.m4a: the ID3v2 tag's track and title"
import io, os, sys
sys.path.insert(0, os.environ["VOG_SOURCE_DIR"] + "/tests/support")
import mp4walk
from mutagen.id3 import ID3

data = open(sys.argv[1], "rb").read()
moov = mp4walk.find(data, 0, len(data), [b"moov"])
tags = [ID3(io.BytesIO(data[body + 6:stop])) for kind, body, stop in mp4walk.boxes(data, *moov) if kind == b"meta"
        for kind, body, stop in mp4walk.boxes(data, body + 4, stop) if kind == b"ID32"]
got = [(str(tag.get("TRCK")), str(tag.get("TIT2"))) for tag in tags]
print("trck_track.m4a: (TRCK, TIT2) of each ID3v2 tag:", got)
sys.exit(0 if got == [("7/12", "Id3Title")] else 1)
PY
# Writes killed (SIGKILL to their process group, as a crash or a closed
# terminal ends them) while paused by the file layer (VOG_FILE_PAUSE) at a
# step of a mixed write's scratch render (the naming of its render's own
# write's record) and at the naming of the record of the write into the file
# (its backup made): a later run
# leaves nothing of theirs in the temporary folder, and nothing beside the
# files. The steps are numbered by a whole run's log.
cp fs.m4a killed_full.m4a
VOG_FILE_LOG=$(hostpath "$work/killed_full.steps") run_tool host tag "$work/killed_full.m4a" --tag title=FS \
  --tag artist=New >/dev/null 2>&1 || fail "killed_full.m4a: the whole run failed"
scratch_step=$(grep -m1 -E '^[0-9]+ rename .*~vogfields.*\.vog-partial' killed_full.steps | cut -d' ' -f1)
file_step=$(grep -m1 -E '^[0-9]+ rename .*killed_full\.m4a\.vog-partial' killed_full.steps | cut -d' ' -f1)
[ -n "$scratch_step" ] && [ -n "$file_step" ] || fail "killed_full.m4a: no scratch render or no write in its steps: $(cat killed_full.steps)"
scratch_snapshot "$work/scratch.kills"
for kill in "scratch:$scratch_step" "file:$file_step"; do
  name=killed_${kill%%:*}.m4a steps=$work/killed_${kill%%:*}.steps
  cp fs.m4a "$name"
  rm -f "$steps" "$steps.go"
  winpath_v "$VOG_BIN_DIR/vogaac2.dll"
  dll=$winpath_said
  winpath_v "$work/$name"
  setsid env VOG_FILE_LOG="$(hostpath "$steps")" VOG_FILE_PAUSE="${kill#*:}" "$VOG_SOURCE_DIR/scripts/wine-run" \
    "$VOG_BIN_DIR/host.exe" --dll "$dll" tag "$winpath_said" --tag title=FS --tag artist=New >"$name.said" 2>&1 \
    </dev/null &
  pid=$!
  # Waits for the pause (the program's end fails the case).
  for ((tries = 0; tries < 1200; tries++)); do
    grep -q " pause " "$steps" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q " pause " "$steps" 2>/dev/null || fail "$name: the write never paused at step ${kill#*:}: $(cat "$name.said")"
  kill -KILL -- "-$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  host_q tag "$work/$name" --tag album=Later
done
# The later run: its writes sweep the temporary folder and mend the files.
host_run "$work/later.list"
for n in 1 2; do
  [ "${host_rc[n]}" = 0 ] || fail "the run after the kills: status ${host_rc[n]}: ${host_said[n]}"
done
scratch_check "$work/scratch.kills"
left=$(ls -d killed_*.vog-* 2>/dev/null)
[ -z "$left" ] || fail "beside the killed writes' files, after a later write: $left"
/usr/bin/python3 "$VOG_SOURCE_DIR/tools/host/tests/where_judge.py" fields.txt "${judged[@]}" >judge.log 2>&1 ||
  fail "the readers disagree with the writes: $(grep -v '^ok' judge.log)"
echo "$(grep -c '^ok' judge.log) reader checks hold over ${#judged[@]} files; $(wc -l <rows.txt) writes"
exit $status
