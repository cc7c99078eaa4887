#!/usr/bin/env bash
# Tag writes keep what they do not write, and read what the other readers read.
# A table of writes, each on a fresh copy of a small file that mutagen,
# exiftool (a title and an artist in other languages), AtomicParsley, ffmpeg
# (its copyright item, 'cprt') or a hand (UTF-16 and untyped text, integers of
# 1, 2 and 8 bytes, a 6-byte track number, items of two data boxes, an empty
# data box, an item with none, two gapless comments) tagged. Each write:
# - says what it did: "nothing to remove" leaves the file byte for byte, a
#   refusal too, and "removed F" means that ffmpeg, exiftool and mutagen find
#   no F;
# - gives the written field its value for ffmpeg, exiftool and mutagen, and
#   leaves every other tag each of them reads as it was, and the samples
#   ffmpeg decodes (tag_keeps_judge.py).
# And "host tags" reads those items as ffmpeg and exiftool read them.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg exiftool AtomicParsley py:mutagen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
judge_py=$VOG_SOURCE_DIR/tools/host/tests/tag_keeps_judge.py

# The fixtures: one ffmpeg, one exiftool, one AtomicParsley, one python (mutagen's
# file and the hand-made items).
ffmpeg -nostdin -v error -f lavfi -i sine=d=0.5 -c:a aac -b:a 48k -metadata title=BaseTitle \
  -metadata artist=BaseArtist -metadata "copyright=FF copyright" base.m4a \
  -c:a aac -b:a 48k -map_metadata -1 plain.m4a || fail "ffmpeg fixtures"
cp base.m4a exl.m4a
cp plain.m4a ap.m4a
exiftool -q -overwrite_original "-ItemList:Title-fra=Titre français" "-ItemList:Artist-deu=Künstler" exl.m4a ||
  fail "exiftool languages"
cp exl.m4a exl.mp4
AtomicParsley ap.m4a --title "AP Title" --artist "AP Artist" --tracknum 3/12 --disk 1/2 --bpm 120 \
  --copyright "AP copyright" --compilation true --lyrics "La la" --comment "AP comment" --overWrite >/dev/null ||
  fail "AtomicParsley"
/usr/bin/python3 "$judge_py" make "$work" || fail "mutagen's file and the hand-made items"

# The writes: name|source|verb arguments after the file|status|a line the words hold|the written field
# as each reader reads it after the write (tag_keeps_judge.py's checks; "same": byte for byte).
cases=$(cat <<'EOF'
utf16_album_rm.m4a|utf16.m4a|--tag album=|0|removed album from|ff:album=-;exif:Album=-;mut:©alb=-
untyped_cmt_rm.m4a|untyped.m4a|--tag comment=|0|removed comment from|ff:comment=-;exif:Comment=-;mut:©cmt=-
empty_title_rm.m4a|empty.m4a|--tag title=|0|nothing to remove: title is not in|same
empty_artist_rm.m4a|empty.m4a|--tag artist=|0|nothing to remove: artist is not in|same
mg_keyw_rm.m4a|mg.m4a|--tag keywords=|0|nothing to remove: keywords is not in|same
empty_title.m4a|empty.m4a|--tag title=NEW|0|wrote 1 field into|ff:title=NEW;exif:Title=NEW;mut:©nam=NEW
empty_artist.m4a|empty.m4a|--tag artist=NEW|0|wrote 1 field into|ff:artist=NEW;exif:Artist=NEW;mut:©ART=NEW
mg_title.m4a|mg.m4a|--tag title=NEW|0|wrote 1 field into|ff:title=NEW;exif:Title=NEW;mut:©nam=NEW
exl_comment.m4a|exl.m4a|--tag comment=NEW|0|wrote 1 field into|ff:comment=NEW;exif:Comment=NEW;mut:©cmt=NEW
exl_track.m4a|exl.m4a|--tag track=5|0|wrote 1 field into|ff:track=5;exif:TrackNumber=5;mut:trkn=5/0
exl_title.m4a|exl.m4a|--tag title=NEW|0|wrote 1 field into|ff:title=NEW;exif:Title=NEW;mut:©nam=NEW|Titre français
exl_title.mp4|exl.mp4|--tag title=NEW|0|wrote 1 field into|ff:title=NEW;exif:Title=NEW;mut:©nam=NEW|Titre français
exl_zzzz.m4a|exl.m4a|--tag ZZZZ=1 --tag title=NEW|2|the file's format cannot hold: ZZZZ: nothing was written|same
trkn6_track.m4a|trkn6.m4a|--tag track=5|0|wrote 1 field into|ff:track=5/9;exif:TrackNumber=5 of 9;mut:trkn=5/9
cprt_set.m4a|base.m4a|--tag copyright=NEWC|0|wrote 1 field into|ff:copyright=NEWC;exif:Copyright=NEWC;mut:cprt=NEWC;mut:©cpy=-
cprt_rm.m4a|base.m4a|--tag copyright=|0|removed copyright from|ff:copyright=-;exif:Copyright=-;mut:cprt=-
utf16_title.m4a|utf16.m4a|--tag title=NEW|0|wrote 1 field into|ff:title=NEW;exif:Title=NEW;mut:©nam=NEW
untyped_title.m4a|untyped.m4a|--tag title=NEW|0|wrote 1 field into|ff:title=NEW;exif:Title=NEW;mut:©nam=NEW
twodata_track.m4a|twodata.m4a|--tag track=5|0|wrote 1 field into|ff:track=5/7;exif:TrackNumber=5 of 7;mut:trkn=5/7
twodata_album.m4a|twodata.m4a|--tag album=NEW|0|wrote 1 field into|ff:album=NEW;exif:Album=NEW;mut:©alb=NEW|Album français
ints_title.m4a|ints.m4a|--tag title=NEW|0|wrote 1 field into|ff:title=NEW;exif:Title=NEW;mut:©nam=NEW
gapless2_title.m4a|gapless2.m4a|--tag title=NEW|0|wrote 1 field into|ff:title=NEW;exif:Title=NEW;mut:©nam=NEW;raw:iTunSMPB=2
ap_album.m4a|ap.m4a|--tag album=NEW|0|wrote 1 field into|ff:album=NEW;exif:Album=NEW;mut:©alb=NEW
EOF
)
declare -A at=()
while IFS='|' read -r name src args _; do
  cp "$src" "$name"
  # shellcheck disable=SC2086
  host_q tag "$work/$name" $args
  at[$name]=$host_n
done <<<"$cases"
# What "host tags" reads of the items as the other programs made them.
reads=$(cat <<'EOF'
base.m4a|  copyright: FF copyright
utf16.m4a|  title: Titre été
utf16.m4a|  album: Album é
untyped.m4a|  title: Untyped é
untyped.m4a|  comment: Plain comment
twodata.m4a|  track: 2
twodata.m4a|  album: First album
ints.m4a|  date: 2024
ints.m4a|  genre: Rock
trkn6.m4a|  track: 4
exl.m4a|  title: BaseTitle
ap.m4a|  copyright: AP copyright
mg.m4a|  copyright: MG copyright
EOF
)
for f in base.m4a utf16.m4a untyped.m4a twodata.m4a ints.m4a trkn6.m4a exl.m4a ap.m4a mg.m4a; do
  host_q tags "$work/$f"
  at[tags_$f]=$host_n
done
host_run "$work/host.list"
# A rewrite of the file of languages keeps every data box.
cp exl.m4a exl_rewrite.m4a
msg=$(run_build_tool mp4dump --rewrite "$work/exl_rewrite.m4a" 2>&1) || fail "mp4dump --rewrite: $msg"

rows=()
while IFS='|' read -r name src _ rc line expect; do
  n=${at[$name]}
  [ "${host_rc[n]}" = "$rc" ] || fail "$name: status ${host_rc[n]}, expected $rc: ${host_said[n]}"
  grep -qF -- "$line" <<<"${host_said[n]}" || fail "$name: no '$line' in: ${host_said[n]}"
  rows+=("$work/$name|$work/$src|$expect")
done <<<"$cases"
while IFS='|' read -r f line; do
  grep -qxF -- "$line" <<<"${host_said[at[tags_$f]]}" || fail "host tags $f: no '$line' in: ${host_said[at[tags_$f]]}"
done <<<"$reads"
rows+=("$work/exl_rewrite.m4a|$work/exl.m4a|")
printf '%s\n' "${rows[@]}" >rows.txt
judge "the readers' view of the written files" /usr/bin/python3 "$judge_py" judge rows.txt
exit $status
