#!/usr/bin/env bash
# The stand-in host under Wine on inputs that used to lose or misreport data:
# 1. "tag" writes fields into a finished file through the render file's
#    metadata writer: a file ffmpeg made with a cover, a composer and a
#    description keeps them (exiftool, ffprobe), and fragmented files of both
#    of ffmpeg's kinds are refused and stay byte for byte as they were.
# 2. "read" of a damaged time table (a first entry claiming 0xFFFFFFFF
#    samples) announces what the file holds and reads it all (cut files: 11.);
#    an 88.2 kHz file and a mono file whose entry says 2 channels report the
#    rate and channels ffprobe reports.
# 3. "render" of a WAV whose header says 1 Hz is refused at once with the
#    range of rates taken (on the first line, with the code), and nothing is
#    left behind; float samples holding
#    NaN and infinities come out no louder than full scale (ffmpeg's decode).
# 4. A render onto a read-only file fails and keeps it.
# 5. "tag" into files whose tag area is damaged, and into read-only files, is
#    refused with the file unchanged and no backup left.
# 6. "tag" into a .mp4 file holds a comment and keywords as a .m4a file does
#    (in the movie's item list); a field no file holds (a summary id no item
#    stands for) is refused, named, before anything is written.
# 7. "read" of configurations at rates the decoder has no tables for fails.
# 8. "tag" into files with a cover and a gapless comment but no edit list
#    (our renders, the edit list renamed away): every item keeps its place
#    (the comment before 'covr', or a cover made first before it), so ffmpeg
#    decodes as many samples after the write as before.
# 9. "tag" into a .mp4 file with iTunes items: the items of the written fields
#    take the new values in their places (ffprobe, exiftool); a field it does
#    not hold (keywords, a date) is added to its item list.
# 10. "tag" into cut files (media data cut, cut in or after 'moov', a 'moov'
#    running past the end, chunk offsets past the end, cut in the first box,
#    in the header of 'moov' or 'mdat' or 1 byte after 'moov') and damaged ones
#    (fragmented or not) is refused byte for byte unchanged, with the code and
#    the words of the fault: the box, its first byte, what is wrong.
# 11. "read" of a render cut in its media data, in 'moov' and after it, and of
#    the 88.2 kHz file cut in its third unit: the time table's length is
#    announced, the read stops where the data ends with status 3 and a message
#    naming the file, the time and the cut (0x8004E008), and the WAV holds the
#    whole file's frames before it, its header saying so; a file without its
#    track is named cut, not a file without AAC; files cut in their first box,
#    in the header of 'moov' or 'mdat', and 1 byte after 'moov' are named cut
#    as they open (tag writes into them: 10.).
# 12. "tag" into files that are no MP4 file (text, WAV, MP3, ADTS, 0 and 8
#    bytes): 0x8004E016 and the words, never "out of memory".
# 13. "tag" into whole files with a trailer: written, the trailer kept. A
#    render whose media data follows bytes that begin no box (an empty 'free'
#    box, then 40 zero bytes, before 'mdat'), read whole by ffmpeg and the
#    host, keeps its audio through "tag" and mp4dump's rewrite with 'moov'
#    grown, in place and through a copy.
# 14. "read" of a damaged media time scale: the coded rate.
# 15. A track number the field cannot hold (no number, below 0, past 65535,
#    "3/12"; an empty value removes it) is refused by "tag" before anything is written, the file
#    byte for byte as it was, and by "render" before anything is rendered;
#    one it holds is written and read back as written ("007" as 7, ffprobe).
# 16. "read", "tags" and "tag" give one wording and one code for each fault
#    (a missing file, a folder, no MP4 file, no 'moov' to be found).
# 17. "render" refuses, before it renders, the fields no file holds; a .mp4
#    render holds a comment and keywords as a .m4a render does.
# 18. "tag" and mp4dump's rewrite of files whose tags are a QuickTime 'keys'
#    list (ffmpeg's +use_metadata_tags), moov last and first: every item ffmpeg
#    and exiftool read before is read after, the written one too, and the
#    audio decodes the same; refusals of each cause (a field the format cannot
#    hold, a summary id no item stands for, a read-only file) leave ffmpeg's
#    files of both layouts byte for byte as they were.
# 19. "tag" into ffmpeg's .mov files, whose 'wide' before 'mdat' is room as a
#    'free' box is: with 'moov' last the write goes in place, and with 'moov'
#    first (+faststart) so does one that leaves 'moov' its size (the 8-byte
#    'wide' takes no growth: the write that adds the item goes through a
#    copy). In place: no backup made (the file layer's log), an undo record
#    made instead, the file's inode kept; after every write ffmpeg decodes the
#    same samples with no error, and exiftool reads the tag.
set -uo pipefail
run="$VOG_SOURCE_DIR/scripts/wine-run"
host="$VOG_BIN_DIR/host.exe"
dll="$VOG_BIN_DIR/vogaac2.dll"
fix="$VOG_FIXTURE_DIR/readroad"
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe exiftool py:numpy
h() { "$run" "$host" --dll "$dll" "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
field() { sed -n "s/^$1 //p" <<<"$2"; }
ff() { ffmpeg -nostdin -v error -y "$@"; }
# A table's host commands run in one Wine start: testlib's host_q and
# host_run (hrun). ffmpeg reads a section's files in one process (ff_many.sh).
hrun() { host_run "$work/commands.txt"; }
. "$VOG_SOURCE_DIR/tools/host/tests/ff_many.sh"

# 1. Tags into finished files.
ff -f lavfi -i testsrc=size=32x32 -frames:v 1 "$work/cover.png" || fail "ffmpeg cover"
ff -f lavfi -i sine=d=1 -i "$work/cover.png" -map 0 -map 1 -c:a aac -c:v copy -disposition:v attached_pic \
  -metadata title=Old -metadata composer=Composer -metadata description="A description" "$work/t.m4a" ||
  fail "ffmpeg tagged file"
cp "$work/t.m4a" "$work/t_before.m4a"
declare -A at
host_q tag "$work/t.m4a" --tag "title=New title" --tag "artist=An Artist"
at[t]=$host_n
# The fragmented files' writes and 2.'s reads in the same run.
frags="frag_base frag_keyframe+empty_moov
frag_moof frag_keyframe+empty_moov+default_base_moof"
while read -r name flags; do
  f="$work/$name.m4a"
  ff -f lavfi -i sine=d=6 -ac 2 -c:a aac -movflags "$flags" -frag_duration 1000000 "$f" || fail "ffmpeg $name"
  cp "$f" "$work/$name.orig"
  host_q tag "$f" --tag "title=T"
  at[$name]=$host_n
done <<<"$frags"
read -r _ _ ts44 <"$fix/lc_2ch_44100.txt"
units44=$(( (ts44 + 1023) / 1024 * 1024 ))
read -r _ _ ts1ch <"$fix/lc_1ch_44100.txt"
reads="damaged_stts.m4a $units44
mono_entry_2ch.m4a $ts1ch
lc_2ch_88200.m4a $(ffprobe -v error -ignore_editlist 1 -select_streams a:0 -show_entries stream=duration_ts -of default=nw=1:nk=1 "$fix/lc_2ch_88200.m4a")"
while read -r name samples; do host_q read "$fix/$name" "$work/r_$name.wav"; at[$name]=$host_n; done <<<"$reads"
hrun
msg=${host_said[at[t]]}
[ "${host_rc[at[t]]}" = 0 ] || fail "tag into the tagged file: $msg"
declare -A tags=()
while IFS='=' read -r key value; do tags[${key#TAG:}]=$value; done < <(ffprobe -v error \
  -show_entries format_tags=title,artist,composer,description -of default=nw=1 "$work/t.m4a")
while IFS='|' read -r key want; do
  got=${tags[$key]:-}
  [ "$got" = "$want" ] || fail "tagged file, $key after the plug-in's write: got '$got', expected '$want'"
done <<EOF
title|New title
artist|An Artist
composer|Composer
description|A description
EOF
exiftool -b -CoverArt "$work/t.m4a" > "$work/cover.out"
cmp -s "$work/cover.out" "$work/cover.png" || fail "the cover did not survive the plug-in's tag write"
md5_many "$work/t_before.m4a" "$work/t.m4a"
[ "${md5_of[$work/t.m4a]}" = "${md5_of[$work/t_before.m4a]}" ] || fail "the plug-in's tag write changed the audio"
echo "tag: title and artist written through the plug-in, cover, composer and description kept"

# ffmpeg's errors of both files from one decode when it reports none, else
# counted for each file alone.
args=() outs=() i=0
while read -r name flags; do args+=(-i "$work/$name.m4a") outs+=(-map "$i:a" -f null -) i=$((i + 1)); done <<<"$frags"
ffmpeg -nostdin -v error "${args[@]}" "${outs[@]}" >"$work/frags.said" 2>&1
frags_clean=$([ $? = 0 ] && [ ! -s "$work/frags.said" ] && echo 1)
while read -r name flags; do
  f="$work/$name.m4a"
  msg=${host_said[at[$name]]}
  [ "${host_rc[at[$name]]}" != 0 ] || fail "$name: the plug-in's tag write into a fragmented file reported success: $msg"
  cmp -s "$f" "$work/$name.orig" || fail "$name: the refused tag write changed the file"
  n=0
  [ -n "$frags_clean" ] || n=$(ffmpeg -nostdin -v error -i "$f" -f null - 2>&1 | wc -l)
  [ "$n" -eq 0 ] || fail "$name: ffmpeg reports $n errors after the refused write"
  echo "tag: fragmented file ($flags) refused, unchanged"
done <<<"$frags"

# 2. Reads: name, expected samples (ffprobe's duration in units for "full",
#    else frames), channels, rate.
#    (Read in 1.'s run.)
while read -r name samples; do
  out=${host_said[at[$name]]}
  rc=${host_rc[at[$name]]}
  [ $rc = 0 ] || { fail "$name: read exit $rc: $out"; continue; }
  { read -r want_rate; read -r want_ch; } < <(ffprobe -v error -select_streams a:0 \
    -show_entries stream=sample_rate,channels -of default=nw=1:nk=1 "$fix/$name")
  grep -q "^source tag=0x[0-9A-F]* channels=$want_ch rate=$want_rate " <<<"$out" ||
    fail "$name: source format is not ffprobe's $want_ch channels at $want_rate Hz: $(grep '^source' <<<"$out")"
  grep -q "^format pcm channels=$want_ch rate=$want_rate " <<<"$out" ||
    fail "$name: PCM format is not ffprobe's $want_ch channels at $want_rate Hz: $(grep '^format' <<<"$out")"
  [ "$(field samples "$out")" = "$samples" ] || fail "$name: announced $(field samples "$out") samples, expected $samples"
  [ "$(field read "$out")" = "$(field samples "$out")" ] || fail "$name: read $(field read "$out") of $(field samples "$out")"
  echo "read $name: $want_ch channels at $want_rate Hz, $samples samples announced and read"
done <<<"$reads"

# 3. Renders of absurd input.
/usr/bin/python3 - "$work" <<'PY' || fail "the absurd inputs: the python that makes them failed (above)"
import struct, sys
import numpy as np
work = sys.argv[1]
def wav(path, tag, rate, samples):
    data = samples.tobytes()
    bits = 32 if tag == 3 else 16
    fmt = struct.pack("<HHIIHH", tag, 1, rate, rate * bits // 8, bits // 8, bits)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)
# 1 MB of 16-bit samples with a header that says 1 Hz.
wav(work + "/one_hz.wav", 1, 1, (np.sin(np.arange(524288) * 0.05) * 8000).astype("<i2"))
# A 48 kHz float tone with runs of NaN, +inf and -inf.
x = (0.5 * np.sin(2 * np.pi * 440 * np.arange(96000) / 48000)).astype("<f4")
x[20000:20100] = np.nan
x[40000:40100] = np.inf
x[60000:60100] = -np.inf
wav(work + "/nonfinite.wav", 3, 48000, x)
PY
start=$(date +%s)
msg=$(timeout 120 "$run" "$host" --dll "$dll" render "$(hostpath "$work/one_hz.wav")" "$(hostpath "$work/one_hz.m4a")" \
  --preset 8 2>&1 | tr -d '\r')
rc=${PIPESTATUS[0]}
[ $rc -eq 2 ] || fail "1 Hz render: exit $rc, not 2, an input refused (124: still rendering after 120 s): $msg"
[[ "$msg" == *"8000 to 192000 Hz"* ]] || fail "1 Hz render: the message does not give the rates taken: $msg"
[[ "$msg" == *"0x8004E000"* ]] || fail "1 Hz render: not the unsupported-media result: $msg"
# The first line names the cause the details give, then the code.
[[ "$(head -n1 <<<"$msg")" == "host: render: "*"one_hz.wav: the source's sample rate of 1 Hz"*"(0x8004E000)" ]] ||
  fail "1 Hz render: the first line does not name the cause: $msg"
[ -e "$work/one_hz.m4a" ] && fail "1 Hz render left a file"
ls "$work" | grep -q '^~vog' && fail "1 Hz render left a temporary file"
echo "render of a 1 Hz WAV refused in $(( $(date +%s) - start )) s: $(head -1 <<<"$msg")"

host_q render "$work/nonfinite.wav" "$work/nonfinite.m4a" --preset 4
at[nonfinite]=$host_n
# 4.'s render in the same run.
ff -f lavfi -i sine=d=0.5 -ac 2 -c:a pcm_s16le "$work/in.wav" || fail "ffmpeg source"
cp "$fix/lc_2ch_44100.m4a" "$work/ro.m4a"
chmod a-w "$work/ro.m4a"
host_q render "$work/in.wav" "$work/ro.m4a" --preset 4
at[ro]=$host_n
hrun
msg=${host_said[at[nonfinite]]}
[ "${host_rc[at[nonfinite]]}" = 0 ] || fail "render of NaN and infinities failed: $msg"
peak=$(ffmpeg -nostdin -v error -i "$work/nonfinite.m4a" -f f32le - | /usr/bin/python3 -c \
  "import sys, numpy as np; print('%.3f' % np.abs(np.frombuffer(sys.stdin.buffer.read(), '<f4')).max())")
/usr/bin/python3 -c "import sys; sys.exit(0 if float('$peak') <= 1.25 else 1)" ||
  fail "NaN and infinities came out at $peak of full scale"
echo "render of NaN and infinities: peak $peak of full scale"

# 4. A read-only render target (tags of what is no MP4 file: 16.).

#    (Rendered in 3.'s run.)
msg=${host_said[at[ro]]}
[ "${host_rc[at[ro]]}" != 0 ] || fail "render onto a read-only file succeeded: $msg"
cmp -s "$work/ro.m4a" "$fix/lc_2ch_44100.m4a" || fail "render onto a read-only file replaced it"
[ "$(stat -c %a "$work/ro.m4a")" = 444 ] || fail "the read-only file lost its read-only mode"
ls "$work" | grep -q '^~vog' && fail "the refused render left a temporary file"
echo "render onto a read-only file: refused ($(head -1 <<<"$msg")), file kept"

# 5. Tag writes through the plug-in into damaged and read-only files: a box
#    of the tag area with a size of 0 or past its parent is refused with the
#    file byte for byte as it was (or, written, keeps the composer and the
#    cover); a read-only file is refused in place and through a copy (its
#    'moov' first, a long title), unchanged, with no backup left behind.
ff -f lavfi -i sine=d=1 -i "$work/cover.png" -map 0 -map 1 -c:a aac -c:v copy -disposition:v attached_pic \
  -metadata title=Old -metadata composer=Composer "$work/c.m4a" || fail "ffmpeg covered file"
# Whether a backup (a name with .bak or .vog-) is left in $work.
backup_left() { local b; b=("$work"/*.bak* "$work"/*.vog-*); [ ${#b[@]} -gt 0 ]; }
shopt -s nullglob
damaged="moov/udta/meta moov/udta/meta/ilst moov/udta/meta/ilst/covr"
for path in $damaged; do
  for how in zero past; do
    f="$work/damaged_${path//\//_}_$how.m4a"
    /usr/bin/python3 "$VOG_SOURCE_DIR/tests/support/damage_box.py" "$work/c.m4a" "$f" "$path" "$how" ||
      fail "damage_box.py $path $how"
    cp "$f" "${f%.m4a}.orig"
    host_q tag "$f" --tag "title=New"
    at[$path/$how]=$host_n
  done
done
long=$(head -c 3000 /dev/zero | tr '\0' x)
ff -i "$work/c.m4a" -map 0 -c copy -movflags +faststart "$work/c_faststart.m4a" || fail "ffmpeg faststart"
for kind in c c_faststart; do
  cp "$work/$kind.m4a" "$work/ro_$kind.m4a"
  chmod a-w "$work/ro_$kind.m4a"
  host_q tag "$work/ro_$kind.m4a" --tag "title=$long"
  at[ro_$kind]=$host_n
done
hrun
for path in $damaged; do
  for how in zero past; do
    f="$work/damaged_${path//\//_}_$how.m4a"
    msg=${host_said[at[$path/$how]]}
    if [ "${host_rc[at[$path/$how]]}" != 0 ]; then
      [[ "$msg" == *"0x8004E00B"* ]] || fail "$path $how: not refused as a damaged file: $msg"
      cmp -s "$f" "${f%.m4a}.orig" || fail "$path $how: the refused tag write changed the file"
    else
      [ "$(ffprobe -v error -show_entries format_tags=composer -of csv=p=0 "$f")" = Composer ] ||
        fail "$path $how: the tag write succeeded and lost the composer"
      exiftool -b -CoverArt "$f" > "$work/cover.out"
      cmp -s "$work/cover.out" "$work/cover.png" || fail "$path $how: the tag write succeeded and lost the cover"
    fi
    backup_left && fail "$path $how: a backup was left behind"
  done
done
echo "tag: files whose meta, ilst or covr box has a size of 0 or past its parent refused, unchanged"

for kind in c c_faststart; do
  msg=${host_said[at[ro_$kind]]}
  [ "${host_rc[at[ro_$kind]]}" != 0 ] || fail "tag into a read-only file ($kind) succeeded: $msg"
  [[ "$msg" == *"0x80070005"* ]] || fail "tag into a read-only file ($kind): not access denied: $msg"
  cmp -s "$work/ro_$kind.m4a" "$work/$kind.m4a" || fail "tag into a read-only file ($kind) changed it"
  [ "$(stat -c %a "$work/ro_$kind.m4a")" = 444 ] || fail "the read-only file ($kind) lost its read-only mode"
  backup_left && fail "tag into a read-only file ($kind) left a backup"
  chmod u+w "$work/ro_$kind.m4a"
  host_q tag "$work/ro_$kind.m4a" --tag "title=$long"
  at[rw_$kind]=$host_n
done
echo "tag: read-only files refused in place and through a copy, unchanged, no backup left"

# 6. A .mp4 file holds a comment and keywords as a .m4a file does; a summary id
#    no item stands for is refused in both, named.
for f in fields.mp4 fields.m4a; do
  cp "$fix/lc_2ch_44100.m4a" "$work/$f"
  cp "$fix/lc_2ch_44100.m4a" "$work/zzzz_$f"
  host_q tag "$work/$f" --tag title=T --tag comment=C --tag keywords=K
  at[$f]=$host_n
  host_q tag "$work/zzzz_$f" --tag title=T --tag ZZZZ=1
  at[zzzz_$f]=$host_n
done
rates="44100 12211746 1216"
for rate in $rates; do
  printf -v asc '%010x' $(( (2 << 35) | (15 << 31) | (rate << 7) | (2 << 3) ))
  /usr/bin/python3 "$VOG_SOURCE_DIR/mp4/tests/patch_mp4.py" asc "$asc" "$fix/lc_2ch_44100.m4a" "$work/rate_$rate.m4a" ||
    fail "patch_mp4.py asc $asc"
  host_q read "$work/rate_$rate.m4a" "$work/rate.wav"
  at[rate_$rate]=$host_n
done
hrun
for kind in c c_faststart; do
  [ "${host_rc[at[rw_$kind]]}" = 0 ] || fail "tag into the writable $kind file: ${host_said[at[rw_$kind]]}"
done
# What no file holds is refused before anything is written (status 2, the
# file as it was), named.
for f in fields.mp4 fields.m4a zzzz_fields.mp4 zzzz_fields.m4a; do
  msg=${host_said[at[$f]]}
  want_rc=0 want=""
  [ "${f#zzzz_}" != "$f" ] && want_rc=2 want="ZZZZ"
  [ "${host_rc[at[$f]]}" = $want_rc ] || fail "tag into $f: status ${host_rc[at[$f]]}, expected $want_rc: $msg"
  unheld=$(sed -n 's/.*the file.s format cannot hold: \(.*\): nothing was written$/\1/p' <<<"$msg")
  [ "$unheld" = "$want" ] || fail "tag into $f: fields named as not held: '$unheld', expected '$want'"
done
for f in zzzz_fields.mp4 zzzz_fields.m4a; do
  cmp -s "$fix/lc_2ch_44100.m4a" "$work/$f" || fail "the refused tag write changed $f"
done
for key in comment keywords; do
  got=$(exiftool -s3 "-$([ $key = comment ] && echo Comment || echo Keyword)" "$work/fields.mp4")
  [ "$got" = "$([ $key = comment ] && echo C || echo K)" ] || fail "fields.mp4: exiftool reads $key '$got'"
done
echo "tag: a .mp4 file holds a comment and keywords; a summary id no item stands for is refused, the file as it was"

# 7. Configurations whose explicit rate the decoder has no tables for (AAC LC,
#    2 channels, the rate in the 24-bit escape) are refused when the stream is
#    opened, before a format is announced; the same
#    escape with the file's own 44100 Hz reads.
for rate in $rates; do
  msg=${host_said[at[rate_$rate]]}
  rc=${host_rc[at[rate_$rate]]}
  if [ "$rate" = 44100 ]; then
    [ $rc -eq 0 ] && grep -q "^format pcm channels=2 rate=44100 " <<<"$msg" ||
      fail "read of the explicit 44100 Hz configuration: $msg"
  else
    [ $rc -ne 0 ] || fail "read of a configuration at $rate Hz succeeded: $(grep '^source' <<<"$msg")"
    [[ "$msg" == *"rate=$rate"* ]] && fail "read of a configuration at $rate Hz announced that rate: $msg"
  fi
done
echo "read: configurations at 12211746 Hz and 1216 Hz refused"

# Changes to our renders, in place and by a few bytes: ilst_order prints the
# item list's types; noedit renames 'edts' to 'free' (ffmpeg then reads the
# gapless comment); covrfirst makes the artist item a PNG cover, first in the
# list (before the gapless comment).
mp4fix() {
  /usr/bin/python3 - "$@" <<'PY'
import sys
import mp4walk
what, path = sys.argv[1], sys.argv[2]
d = bytearray(open(path, "rb").read())
meta = mp4walk.find(d, 0, len(d), ["moov", "udta", "meta"])
ilst = mp4walk.find(d, meta[0] + 4, meta[1], ["ilst"]) if meta else None
if what == "ilst_order":
    print(" ".join(k.decode("latin-1") for k, _, _ in mp4walk.boxes(d, *ilst)))
    sys.exit(0)
if what == "noedit":
    edts = mp4walk.find(d, 0, len(d), ["moov", "trak", "edts"])
    d[edts[0] - 4:edts[0]] = b"free"
elif what == "covrfirst":
    items = [(k, bytes(d[b - 8:e])) for k, b, e in mp4walk.boxes(d, *ilst)]
    art = next(i for i, (k, _) in enumerate(items) if k == b"\xa9ART")
    cover = bytearray(items.pop(art)[1])
    cover[4:8] = b"covr"
    cover[16:20] = (14).to_bytes(4, "big")
    d[ilst[0]:ilst[1]] = bytes(cover) + b"".join(item for _, item in items)
open(path, "wb").write(d)
PY
}

# 8. The reference: the render without its edit list and without a cover
#    (ffmpeg skips the priming the comment names). The covers: one added by
#    the item-list writer (after the comment), one made first in the list from
#    the artist item (before it: ffmpeg then gives the comment to the cover's
#    stream, and the write keeps that, as it keeps the order of every item).
ff -f lavfi -i sine=d=1 -ac 2 -c:a pcm_s16le "$work/tone.wav" || fail "ffmpeg tone"
host_q render "$work/tone.wav" "$work/g.m4a" --preset 4 --tag title=Old --tag artist=Artist
at[g]=$host_n
# 9.'s render in the same run.
host_q render "$work/tone.wav" "$work/i.m4a" --preset 4 --tag title=Old --tag artist="Old artist" --tag comment="Old comment"
at[i]=$host_n
hrun
[ "${host_rc[at[g]]}" = 0 ] || fail "render for the gapless checks: ${host_said[at[g]]}"
[ "${host_rc[at[i]]}" = 0 ] || fail "render for the .mp4 checks: ${host_said[at[i]]}"
cp "$work/g.m4a" "$work/g_ref.m4a"
mp4fix noedit "$work/g_ref.m4a"
cp "$work/g.m4a" "$work/g_added.m4a"
printf 'picture 3 image/png %s\n' "$(hostpath "$work/cover.png")" > "$work/cover.txt"
run_build_tool metatag write "$work/cover.txt" "$work/g_added.m4a" >/dev/null || fail "metatag cover"
cp "$work/g.m4a" "$work/g_first.m4a"
mp4fix covrfirst "$work/g_first.m4a"
declare -A before order_before
for name in g_added g_first; do mp4fix noedit "$work/$name.m4a"; done
# The samples ffmpeg decodes (16-bit stereo frames) of the reference and of
# both files before the writes.
count_many "$work/g_ref.m4a" "$work/g_added.m4a" "$work/g_first.m4a"
ref=${frames_of[$work/g_ref.m4a]}
for name in g_added g_first; do
  f="$work/$name.m4a"
  before[$name]=${frames_of[$f]}
  order_before[$name]=$(mp4fix ilst_order "$f")
  host_q tag "$f" --tag "title=New title"
  at[$name]=$host_n
done
# 9.'s first write in the same run.
cp "$work/i.m4a" "$work/i.mp4"
items_before=$(mp4fix ilst_order "$work/i.mp4")
host_q tag "$work/i.mp4" --tag title=New --tag "artist=New artist" --tag "comment=New comment"
at[i_mp4]=$host_n
hrun
count_many "$work/g_added.m4a" "$work/g_first.m4a"
tags_many title "$work/g_added.m4a" "$work/g_first.m4a"
for name in g_added g_first; do
  f="$work/$name.m4a"
  before=${before[$name]}
  msg=${host_said[at[$name]]}
  [ "${host_rc[at[$name]]}" = 0 ] || { fail "$name: tag write: $msg"; continue; }
  after=${frames_of[$f]}
  order=$(mp4fix ilst_order "$f")
  [ "$order" = "${order_before[$name]}" ] || fail "$name: the items' order was ${order_before[$name]}, now $order"
  [ "$name" = g_first ] || [ "$after" = "$ref" ] ||
    fail "$name: ffmpeg decodes $after samples after the write, $ref without a cover (items: $order)"
  [ "$name" = g_added ] || [[ "$order" == covr* ]] || fail "$name: the cover made first is no longer first: $order"
  [ "${tag_of[$f|title]}" = "New title" ] || fail "$name: the title was not written"
  [ "$before" = "$after" ] || fail "$name: $before samples before the write, $after after"
  echo "tag: $name: $before samples before the write, $after after ($ref without a cover); items: $order"
done

# 9. A .mp4 file (our .m4a render under that name) with iTunes items.
#    (Rendered and written in 8.'s runs.)
msg=${host_said[at[i_mp4]]}
[ "${host_rc[at[i_mp4]]}" = 0 ] || fail "tag into the .mp4 file with iTunes items: $msg"
grep -q "^wrote 3 fields" <<<"$msg" || fail ".mp4 with iTunes items: the host does not say it wrote the 3 fields: $msg"
# The three tags from one ffprobe.
declare -A probed=()
while IFS='=' read -r key value; do probed[${key#TAG:}]=$value; done < <(ffprobe -v error \
  -show_entries format_tags=title,artist,comment -of default=nw=1 "$work/i.mp4")
while IFS='|' read -r what got want; do
  [ "$got" = "$want" ] || fail ".mp4 with iTunes items, $what: got '$got', expected '$want'"
done <<EOF
ffprobe title|${probed[title]:-}|New
ffprobe artist|${probed[artist]:-}|New artist
ffprobe comment|${probed[comment]:-}|New comment
exiftool Title|$(exiftool -s3 -Title "$work/i.mp4")|New
items|$(mp4fix ilst_order "$work/i.mp4")|$items_before
EOF
# Fields the file does not hold go into its item list, after its items, as a
# .m4a file's do: the date whole.
cp "$work/i.mp4" "$work/i_date.mp4"
host_q tag "$work/i.mp4" --tag keywords=K --tag title=Newer
host_q tag "$work/i_date.mp4" --tag date=2024-05-01 --tag title=Newer
hrun
for n in 1 2; do
  msg=${host_said[n]}
  [ "${host_rc[n]}" = 0 ] && grep -q "^wrote 2 fields" <<<"$msg" || fail ".mp4 write $n: status ${host_rc[n]}: $msg"
done
while IFS='|' read -r what got want; do
  [ "$got" = "$want" ] || fail ".mp4 with iTunes items, $what: got '$got', expected '$want'"
done <<EOF
exiftool Keyword|$(exiftool -s3 -Keyword "$work/i.mp4")|K
items|$(mp4fix ilst_order "$work/i.mp4")|$items_before keyw
ffprobe date|$(ffprobe -v error -show_entries format_tags=date -of csv=p=0 "$work/i_date.mp4")|2024-05-01
items|$(mp4fix ilst_order "$work/i_date.mp4")|$items_before ©day
EOF
echo "tag: a .mp4 file's iTunes items take the written values ($items_before); new fields added to its list"

# 10. Refusals. Each case: name, code, the words expected after the file's
#    name in the error handler's details (offsets from the shared walker).
/usr/bin/python3 - "$work" "$work/g.m4a" >"$work/refusals.txt" <<'PY' ||
import struct, sys
import mp4walk
work, src = sys.argv[1], sys.argv[2]
d = open(src, "rb").read()
mdat = next(b - 8 for k, b, _ in mp4walk.boxes(d, 0, len(d)) if k == b"mdat")
stco = mp4walk.find(d, 0, len(d), ["moov", "trak", "mdia", "minf", "stbl", "stco"])
meta = mp4walk.find(d, 0, len(d), ["moov", "udta", "meta"])
ilst = mp4walk.find(d, meta[0] + 4, meta[1], ["ilst"])
iods = mp4walk.find(d, 0, len(d), ["moov", "iods"])
n = lambda v: format(v, ",")
def out(name, data, code, words):
    open("%s/%s.m4a" % (work, name), "wb").write(data)
    print("%s|0x%08X|%s" % (name, code, words))
cut, damaged = 0x8004E008, 0x8004E00B
# Cut where its media data starts (the media's samples fill the mdat box to
# its end), and 100 bytes into it: named as the read names them, by the unit
# the data ends before.
out("cut_media", d[:mdat], cut, "the file is cut: its data ends before unit 1 of ")
out("cut_in_mdat", d[:mdat + 100], cut, "the file is cut: its data ends before unit ")
# Cut inside 'moov', a 'moov' whose size runs past the end of the file, and
# cut inside the padding box between 'moov' and the media data.
moov, moov_end = next((b - 8, e) for k, b, e in mp4walk.boxes(d, 0, len(d)) if k == b"moov")
out("cut_in_moov", d[:moov + 1000], cut,
    "'moov' at byte %s runs %s bytes past the end of the file: the file is cut" % (n(moov), n(moov_end - moov - 1000)))
longer = bytearray(d)
struct.pack_into(">I", longer, moov, len(d) - moov + 64)
out("moov_past", bytes(longer), cut, "'moov' at byte %s runs 64 bytes past the end of the file: the file is cut" % n(moov))
pad = next(b - 8 for k, b, _ in mp4walk.boxes(d, 0, len(d)) if k == b"free")
out("cut_after_moov", d[:pad + 100], cut, "the file is cut: its data ends before unit 1 of ")
# The whole file, its last chunk offset moved past its end: its last chunk's
# units are missing, as for a read.
moved = bytearray(d)
struct.pack_into(">I", moved, stco[1] - 4, len(d) + 1000)
out("stco_past", bytes(moved), cut, "the file is cut: its data ends before unit ")
# No 'moov' to be found: the file's 'ftyp' alone, an 'ftyp' whose size says
# 8 (its brands then begin no box), a box of size 4 between 'ftyp' and 'moov'.
ftyp_end = next(e for k, b, e in mp4walk.boxes(d, 0, len(d)) if k == b"ftyp")
no_moov = "the file has no 'moov' box, which holds its tracks (its boxes: 'ftyp' of "
out("ftyp_only", d[:ftyp_end], damaged, no_moov + "%s bytes)" % n(ftyp_end))
ftyp8 = bytearray(d)
struct.pack_into(">I", ftyp8, 0, 8)
out("ftyp_size_8", bytes(ftyp8), damaged,
    no_moov + "8 bytes; the bytes after the last box, at byte 8, are not a box)")
out("box_size_4", d[:ftyp_end] + struct.pack(">I", 4) + b"free" + d[ftyp_end:], damaged,
    no_moov + "%s bytes; 'free' at byte %s has size 4, less than its own header: the boxes after it cannot be "
    "found)" % (n(ftyp_end), n(ftyp_end)))
zero = bytearray(d)
struct.pack_into(">I", zero, ilst[0] - 8, 0)
out("ilst_zero", bytes(zero), damaged, "'ilst' at byte %s has size 0" % n(ilst[0] - 8))
# The same, and fragmented: its 'iods' renamed 'mvex'.
frag = bytearray(zero)
frag[iods[0] - 4:iods[0]] = b"mvex"
out("fragmented_damaged", bytes(frag), damaged, "'ilst' at byte %s has size 0" % n(ilst[0] - 8))
PY
  fail "the refusals' files: the python that makes them failed (above)"
[ -s "$work/refusals.txt" ] || fail "the refusal fixtures were not made"
# Cut in the first box, in the header of 'moov' or of 'mdat' (an ffmpeg file,
# 'mdat' first) and 1 byte after 'moov': the shared table's tag words.
ff -f lavfi -i sine=d=1 -ac 2 -c:a aac "$work/mdat_first.m4a" || fail "ffmpeg file with mdat first"
/usr/bin/python3 "$VOG_SOURCE_DIR/tests/support/cut_files.py" "$work/g.m4a" "$work/mdat_first.m4a" "$work" \
  >"$work/cuts.txt" || fail "the cut files were not made"
while IFS='|' read -r name _ tag; do echo "$name|0x8004E008|$tag"; done <"$work/cuts.txt" >>"$work/refusals.txt"
while IFS='|' read -r name code words; do
  f="$work/$name.m4a"
  cp "$f" "$work/$name.orig"
  host_q tag "$f" --tag "title=A much longer title than the render had"
  at[$name]=$host_n
done < "$work/refusals.txt"
hrun
while IFS='|' read -r name code words; do
  f="$work/$name.m4a"
  errors=$(ffmpeg -nostdin -v error -i "$f" -f null - 2>&1 | wc -l)
  msg=${host_said[at[$name]]}
  [ "${host_rc[at[$name]]}" != 0 ] || { fail "$name: the tag write succeeded: $msg"; continue; }
  cmp -s "$f" "$work/$name.orig" || fail "$name: the refused tag write changed the file"
  backup_left && fail "$name: a backup was left behind"
  case $code in
    0x8004E008) cause="a cut file" ;;
    *) cause="a damaged file" ;;
  esac
  grep -q "failed: $cause.*($code" <<<"$msg" || fail "$name: not refused as $cause with $code: $msg"
  hostpath_v "$f"
  [[ "$msg" == *"error handler: Tags are not written into \"$hostpath_said\": $words"* ]] ||
    fail "$name: the details do not say '$words': $msg"
  [[ "$msg" == *"failed: a fragmented"* ]] && fail "$name: called fragmented: $msg"
  echo "tag: $name refused unchanged ($code, ffmpeg $errors error lines): $(sed -n 's/.*error handler: //p' <<<"$msg")"
done < "$work/refusals.txt"

# 11. Reads of cut files: name, the whole file it was cut from, the frames its
#    data holds (-: none, the file is refused as it opens), the words. The
#    frames of the render cut halfway through its media data are counted from
#    its tables by the shared walker: 1024 for each unit wholly in the file.
host_q read "$work/g.m4a" "$work/g_whole.wav"
at[g_whole]=$host_n
host_q read "$fix/lc_2ch_88200.m4a" "$work/c88_whole.wav"
at[c88_whole]=$host_n
held_half=$(/usr/bin/python3 - "$work/g.m4a" "$work/cut_half.m4a" <<'PY'
import struct, sys
import mp4walk
d = open(sys.argv[1], "rb").read()
mdat = next(b for k, b, _ in mp4walk.boxes(d, 0, len(d)) if k == b"mdat")
cut = mdat + (len(d) - mdat) // 2
open(sys.argv[2], "wb").write(d[:cut])
stbl = ["moov", "trak", "mdia", "minf", "stbl"]
b, _ = mp4walk.find(d, 0, len(d), stbl + ["stsz"])
fixed, count = struct.unpack(">II", d[b + 4:b + 12])
sizes = [fixed] * count if fixed else list(struct.unpack(">%dI" % count, d[b + 12:b + 12 + 4 * count]))
b, _ = mp4walk.find(d, 0, len(d), stbl + ["stsc"])
runs = [struct.unpack(">III", d[b + 8 + 12 * i:b + 20 + 12 * i]) for i in range(struct.unpack(">I", d[b + 4:b + 8])[0])]
b, _ = mp4walk.find(d, 0, len(d), stbl + ["stco"])
offsets = struct.unpack(">%dI" % struct.unpack(">I", d[b + 4:b + 8])[0], d[b + 8:b + 8 + 4 * struct.unpack(">I", d[b + 4:b + 8])[0]])
held, s = 0, 0
for c, off in enumerate(offsets, 1):
    per = [r[1] for r in runs if r[0] <= c][-1]
    for k in range(per):
        if s >= len(sizes) or off + sizes[s] > cut:
            print(held * 1024)
            sys.exit(0)
        off += sizes[s]
        s += 1
        held += 1
print(held * 1024)
PY
)
[ "${held_half:-0}" -gt 0 ] || fail "the render cut in its media data was not made ($held_half frames)"
{
  cat <<EOF
cut_half|g_whole|$held_half|the file is cut: its data ends before unit $((held_half / 1024 + 1)) of
damaged_88200_cut|c88_whole|2048|the file is cut: its data ends before unit 3 of
cut_in_moov|-|-|'moov' at byte
moov_past|-|-|runs 64 bytes past the end of the file: the file is cut
cut_after_moov|-|-|the file is cut: its data ends before unit 1 of
EOF
  while IFS='|' read -r name read _; do echo "$name|-|-|$read"; done <"$work/cuts.txt"
} >"$work/reads.txt"
while IFS='|' read -r name whole held words; do
  f="$work/$name.m4a"
  [ -e "$f" ] || f="$fix/$name.m4a"
  host_q read "$f" "$work/cut_$name.wav"
  at[read_$name]=$host_n
done <"$work/reads.txt"
hrun
[ "${host_rc[at[g_whole]]}" = 0 ] || fail "read of the whole render: ${host_said[at[g_whole]]}"
[ "${host_rc[at[c88_whole]]}" = 0 ] || fail "read of the whole 88.2 kHz file: ${host_said[at[c88_whole]]}"
while IFS='|' read -r name whole held words; do
  f="$work/$name.m4a"
  [ -e "$f" ] || f="$fix/$name.m4a"
  msg=${host_said[at[read_$name]]}
  rc=${host_rc[at[read_$name]]}
  [ $rc = 3 ] || fail "$name: read exit $rc, expected 3 (a cut file): $msg"
  [[ "$msg" == *"0x8004E008"* ]] || fail "$name: not the short-read code 0x8004E008: $msg"
  [[ "$msg" == *"$words"* ]] || fail "$name: the message does not say '$words': $msg"
  [[ "$msg" == *"no AAC track"* ]] && fail "$name: called a file without AAC: $msg"
  if [ "$held" = - ]; then
    echo "read $name: refused as cut: $(grep '^host: read' <<<"$msg")"
    continue
  fi
  whole_samples=$(field samples "${host_said[at[$whole]]}")
  [ "$(field samples "$msg")" = "$whole_samples" ] ||
    fail "$name: announced $(field samples "$msg") samples, not the whole file's $whole_samples"
  [ "$(field read "$msg")" = "$held" ] || fail "$name: read $(field read "$msg") frames, expected $held"
  rate=$(sed -n 's/^format pcm channels=[0-9]* rate=\([0-9]*\) .*/\1/p' <<<"$msg")
  at=$(awk -v h="$held" -v r="$rate" 'BEGIN { printf "%.3f", h / r }')
  [[ "$msg" == *"${f##*/}: the reader cannot deliver the audio at $at s (frame $held): the file is cut"* ]] ||
    fail "$name: the message does not name the time ($at s) and frame ($held) of the cut: $msg"
  /usr/bin/python3 - "$work/cut_$name.wav" "$work/$whole.wav" "$held" <<'PY' ||
import struct, sys
cut, whole, held = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read(), int(sys.argv[3])
size, align, riff = struct.unpack("<I", cut[40:44])[0], struct.unpack("<H", cut[32:34])[0], struct.unpack("<I", cut[4:8])[0]
ok = size == len(cut) - 44 == held * align and riff == len(cut) - 8 and cut[44:] == whole[44:44 + size]
if not ok:
    print("data %d bytes, file %d, riff %d, held %d x %d" % (size, len(cut), riff, held, align), file=sys.stderr)
sys.exit(0 if ok else 1)
PY
    fail "$name: the WAV is not the whole file's frames before the cut with a header that says so"
  echo "read $name: stopped at the cut after $held frames: $(grep 'cannot deliver' <<<"$msg" | sed 's/.*frame [0-9]*): //')"
done <"$work/reads.txt"

# 12. "tag" into files that are no MP4 file: refused with 0x8004E016 (a file
#    of a format the plug-in does not take, as its reader refuses it), never
#    "out of memory", the words saying what the file is, the file unchanged.
printf 'The free software foundation\n' >"$work/nomp4_text.m4a"
ff -f lavfi -i sine=d=0.5 -ac 2 -c:a pcm_s16le -f wav "$work/nomp4_wav.m4a" || fail "ffmpeg WAV"
ff -f lavfi -i sine=d=0.5 -ac 2 -c:a libmp3lame -f mp3 "$work/nomp4_mp3.m4a" || fail "ffmpeg MP3"
ff -f lavfi -i sine=d=0.5 -ac 2 -c:a aac -f adts "$work/nomp4_adts.m4a" || fail "ffmpeg ADTS"
: >"$work/nomp4_empty.m4a"
printf '\1\2\3\4\5\6\7\10' >"$work/nomp4_8bytes.m4a"
for name in text wav mp3 adts empty 8bytes; do
  f="$work/nomp4_$name.m4a"
  cp "$f" "$f.orig"
  host_q tag "$f" --tag "title=T"
  at[nomp4_$name]=$host_n
done
hrun
for name in text wav mp3 adts empty 8bytes; do
  f="$work/nomp4_$name.m4a"
  msg=${host_said[at[nomp4_$name]]}
  [ "${host_rc[at[nomp4_$name]]}" != 0 ] || { fail "tag into the $name file succeeded: $msg"; continue; }
  [[ "$msg" == *"0x8007000E"* ]] && fail "tag into the $name file: out of memory: $msg"
  grep -q "failed: .*not an MP4 file.*(.*0x8004E016" <<<"$msg" ||
    fail "tag into the $name file: not refused as no MP4 file with 0x8004E016: $msg"
  cmp -s "$f" "$f.orig" || fail "tag into the $name file changed it"
  echo "tag into the $name file: $(grep 'failed' <<<"$msg" | sed 's/.*failed: //')"
done

# 13. "tag" into whole files with a trailer after the last box (8 zero bytes,
#    an ID3v1 tag, a line of text): written, not called cut; the trailer
#    stays at the end after the boxes, and ffprobe and AtomicParsley read the
#    new title, ffmpeg the same audio.
/usr/bin/python3 - "$work/g_ref.m4a" "$work" <<'PY' || fail "the files with trailers: the python that makes them failed (above)"
import sys
src, work = sys.argv[1], sys.argv[2]
d = open(src, "rb").read()
id3v1 = b"TAG" + b"Old song".ljust(30, b"\0") + b"Artist".ljust(30, b"\0") + bytes(128 - 63)
for name, trailer in (("zeros", bytes(8)), ("id3v1", id3v1), ("text", b"Encoded by someone\n")):
    open("%s/trail_%s.m4a" % (work, name), "wb").write(d + trailer)
    open("%s/trail_%s.tail" % (work, name), "wb").write(trailer)
PY
declare -A pcm
md5_many "$work"/trail_{zeros,id3v1,text}.m4a
for name in zeros id3v1 text; do
  f="$work/trail_$name.m4a"
  pcm[$name]=${md5_of[$f]}
  host_q tag "$f" --tag "title=Trailer kept"
  at[trail_$name]=$host_n
done
# The media after bytes that begin no box (below): the read before the
# writes and the host's tag write in the same run.
/usr/bin/python3 "$VOG_SOURCE_DIR/mp4/tests/patch_mp4.py" gap 40 "$work/g.m4a" "$work/gap.m4a" ||
  fail "the render with 40 zero bytes before its media data was not made"
host_q read "$work/gap.m4a" "$work/gap.wav"
at[gap_whole]=$host_n
roads="tag|host|wrote 1 field into|--tag title=Trailer_media
rewrite_grow|mp4dump|in place|--rewrite --grow 300
rewrite_grow_copy|mp4dump|copy|--rewrite --grow 300 --copy"
while IFS='|' read -r road tool says args; do
  f="$work/gap_$road.m4a"
  cp "$work/gap.m4a" "$f"
  [ "$tool" = host ] || continue
  host_q tag "$f" $args
  at[gap_$road]=$host_n
done <<<"$roads"
hrun
# The audio and the title after the writes, and (below) the media after bytes
# that begin no box before them.
md5_many "$work"/trail_{zeros,id3v1,text}.m4a "$work/gap.m4a" "$work/g.m4a"
tags_many title "$work"/trail_{zeros,id3v1,text}.m4a
for name in zeros id3v1 text; do
  f="$work/trail_$name.m4a"
  msg=${host_said[at[trail_$name]]}
  [ "${host_rc[at[trail_$name]]}" = 0 ] || { fail "tag into the file with a trailer ($name): $msg"; continue; }
  /usr/bin/python3 - "$f" "$work/trail_$name.tail" <<'PY' || fail "trailer $name: not kept after the last box"
import sys
import mp4walk
d, tail = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
end = 0
for _, _, stop in mp4walk.boxes(d, 0, len(d) - len(tail)):
    end = stop
sys.exit(0 if d.endswith(tail) and end == len(d) - len(tail) else 1)
PY
  got=${tag_of[$f|title]}
  [ "$got" = "Trailer kept" ] || fail "trailer $name: ffprobe reads the title '$got'"
  AtomicParsley "$f" -t 2>/dev/null | grep -q 'nam" contains: Trailer kept' ||
    fail "trailer $name: AtomicParsley does not read the title: $(AtomicParsley "$f" -t 2>&1 | head -5)"
  [ "${md5_of[$f]}" = "${pcm[$name]}" ] || fail "trailer $name: the audio changed"
  echo "tag into a file with a trailer ($name): written, trailer kept"
done

# The media data after bytes that begin no box is in the trailer that a write
# moves after the grown 'moov': its chunk offsets move with it.
gap_pcm=${md5_all[$work/gap.m4a]}
whole=${host_said[at[gap_whole]]}
[ "${host_rc[at[gap_whole]]}" = 0 ] ||
  fail "media after bytes that begin no box: the host does not read the file before the writes: $whole"
[ "$gap_pcm" = "${md5_all[$work/g.m4a]}" ] ||
  fail "media after bytes that begin no box: ffmpeg does not read the file whole before the writes: $gap_pcm"
# 14.'s files, read in the same run as the files the writes below leave.
ff -f lavfi -i sine=d=1:sample_rate=48000 -ac 2 -c:a aac "$work/r48.m4a" || fail "ffmpeg 48 kHz file"
/usr/bin/python3 "$VOG_SOURCE_DIR/mp4/tests/patch_mp4.py" timescale 134265728 "$work/r48.m4a" "$work/ts_damaged.m4a" ||
  fail "the damaged time scale was not made"
declare -A wrote wrote_rc
while IFS='|' read -r road tool says args; do
  f="$work/gap_$road.m4a"
  if [ "$tool" = host ]; then
    wrote[$road]=${host_said[at[gap_$road]]}
    wrote_rc[$road]=${host_rc[at[gap_$road]]}
  else
    wrote[$road]=$(run_build_tool "$tool" $args "$f" 2>&1)
    wrote_rc[$road]=$?
  fi
  host_q read "$f" "$work/gap_$road.wav"
  at[gap_read_$road]=$host_n
done <<<"$roads"
host_q read "$work/r48.m4a" "$work/r48.wav"
at[r48]=$host_n
host_q read "$work/ts_damaged.m4a" "$work/ts.wav"
at[ts_damaged]=$host_n
hrun
gaps=()
while IFS='|' read -r road _; do gaps+=("$work/gap_$road.m4a"); done <<<"$roads"
md5_many "${gaps[@]}"
while IFS='|' read -r road tool says args; do
  f="$work/gap_$road.m4a"
  msg=${wrote[$road]}
  [ "${wrote_rc[$road]}" = 0 ] || { fail "media after bytes that begin no box, $road: $msg"; continue; }
  grep -q "^$says" <<<"$msg" || fail "media after bytes that begin no box, $road: not written as '$says': $msg"
  cmp -s "$f" "$work/gap.m4a" && fail "media after bytes that begin no box, $road: the file did not change: $msg"
  [ "${md5_all[$f]}" = "$gap_pcm" ] ||
    fail "media after bytes that begin no box, $road: ffmpeg decodes other audio ($msg)"
  got=${host_said[at[gap_read_$road]]}
  [ "${host_rc[at[gap_read_$road]]}" = 0 ] && [ "$(field read "$got")" = "$(field read "$whole")" ] ||
    fail "media after bytes that begin no box, $road: the host reads $(field read "$got") of $(field read "$whole") frames: $got"
  echo "media after bytes that begin no box, $road: ${msg%%$'\n'*}; the audio kept (ffmpeg, host read)"
done <<<"$roads"

# 14. "read" of a file whose media time scale is damaged (48000 become
#    134,265,728): the PCM is at the rate the audio is coded at, ffprobe's of
#    the whole file and aacdec's; the time scale only times the track, and
#    every frame of the whole file is read.
#    (Made and read in 13.'s last run.)
whole=${host_said[at[r48]]}
[ "${host_rc[at[r48]]}" = 0 ] || fail "read of the 48 kHz file: $whole"
msg=${host_said[at[ts_damaged]]}
[ "${host_rc[at[ts_damaged]]}" = 0 ] || fail "read of the damaged time scale: $msg"
"$run" "$VOG_BIN_DIR/aacdec.exe" "$(hostpath "$work/ts_damaged.m4a")" "$(hostpath "$work/ts_aacdec.wav")" \
  >/dev/null 2>&1 || fail "aacdec of the damaged time scale"
wav_rate() { od -An -tu4 -j 24 -N4 "$1" | tr -d ' '; }
for r in "$(sed -n 's/^format pcm channels=[0-9]* rate=\([0-9]*\) .*/\1/p' <<<"$msg")" "$(wav_rate "$work/ts.wav")" \
  "$(wav_rate "$work/ts_aacdec.wav")"; do
  [ "$r" = 48000 ] || fail "damaged time scale: a rate of $r, not the coded 48000: $(grep '^format' <<<"$msg")"
done
[ "$(field read "$msg")" = "$(field read "$whole")" ] ||
  fail "damaged time scale: read $(field read "$msg") frames, the whole file $(field read "$whole")"
echo "read of a damaged time scale: 48000 Hz as coded (aacdec too), $(field read "$msg") frames"

# 15. Track numbers the field cannot hold: each refused write into its own
#    copy, run with 16.'s commands.
ff -f lavfi -i sine=d=1 -c:a aac "$work/track.m4a" || fail "ffmpeg file for the track tags"
ff -f lavfi -i sine=d=1 -c:a pcm_s16le "$work/track.wav" || fail "ffmpeg WAV for the track tags"
# (An empty value removes the field: tool_names checks it.)
track_values="abc -1 65536 3/12"
i=0
for value in $track_values; do
  i=$((i + 1))
  cp "$work/track.m4a" "$work/track_$i.m4a"
  host_q tag "$work/track_$i.m4a" --tag "track=$value"
  at[track_$i]=$host_n
done
host_q render "$work/track.wav" "$work/track_render.m4a" --tag title=T --tag track=abc
at[track_render]=$host_n
cp "$work/track.m4a" "$work/track_007.m4a"
host_q tag "$work/track_007.m4a" --tag track=007
at[track_007]=$host_n

# 16. One wording and one code for each fault, whichever verb meets it: a
#    missing file, a folder, an empty, a text and a random file, and the three
#    files without a 'moov' to be found (10.: the tag write names the same
#    boxes). "read" and "tags" give the same cause after the file's name;
#    "tag" the same words (a file it cannot read) or the same code.
mkdir "$work/folder"
: >"$work/empty.m4a"
printf 'The free software foundation\n' >"$work/text.m4a"
head -c 4096 /dev/urandom >"$work/random.m4a"
faults="missing.m4a|-|does not exist
folder|-|is a folder
empty.m4a|0x8004E016|an empty file, not an MP4 file
text.m4a|0x8004E016|not an MP4 file
random.m4a|0x8004E016|not an MP4 file
$(grep -E '^(ftyp_only|ftyp_size_8|box_size_4)\|' "$work/refusals.txt" | sed 's/^\([a-z0-9_]*\)|/\1.m4a|/')"
while IFS='|' read -r name code words; do
  host_q read "$work/$name" "$work/same.wav"
  at[read_$name]=$host_n
  host_q tags "$work/$name"
  at[tags_$name]=$host_n
  host_q tag "$work/$name" --tag title=T
  at[tag_$name]=$host_n
done <<<"$faults"
# 17.'s renders in the same run.
ff -f lavfi -i sine=d=1 -ac 2 -c:a pcm_s16le "$work/fields.wav" || fail "ffmpeg WAV for the render fields"
renders="fields.mp4|0|
fields.m4a|0|
fields_zzzz.mp4|2|ZZZZ"
while IFS='|' read -r out rc_want unheld; do
  rm -f "$work/$out"
  extra=()
  [ -n "$unheld" ] && extra=(--tag "$unheld=1")
  host_q render "$work/fields.wav" "$work/$out" --preset 4 --tag title=T --tag comment=C --tag keywords=K "${extra[@]}"
  at[render_$out]=$host_n
done <<<"$renders"
hrun
# 15.'s refusals and write (run with 16.'s commands).
i=0
for value in $track_values; do
  i=$((i + 1))
  msg=${host_said[at[track_$i]]}
  rc=${host_rc[at[track_$i]]}
  [ $rc -eq 1 ] && [[ "$msg" == *"--tag track=$value: the track field holds a whole number from 0 to 65535; nothing was written"* ]] ||
    fail "tag track=$value: not refused up front (exit $rc): $msg"
  cmp -s "$work/track_$i.m4a" "$work/track.m4a" || fail "tag track=$value: the file changed"
done
msg=${host_said[at[track_render]]}
rc=${host_rc[at[track_render]]}
[ $rc -eq 1 ] && [[ "$msg" == *"--tag track=abc: the track field holds a whole number"* ]] ||
  fail "render --tag track=abc: not refused up front (exit $rc): $msg"
[ -e "$work/track_render.m4a" ] && fail "render --tag track=abc: a file was rendered"
msg=${host_said[at[track_007]]}
[ "${host_rc[at[track_007]]}" = 0 ] || fail "tag track=007: $msg"
grep -q "^wrote 1 field into" <<<"$msg" && ! [[ "$msg" == *"not written"* ]] || fail "tag track=007: $msg"
got=$(ffprobe -v error -show_entries format_tags=track -of default=nw=1:nk=1 "$work/track_007.m4a")
[ "$got" = 7 ] || fail "tag track=007: ffprobe reads track '$got', not 7"
echo "tag, render: track numbers the field cannot hold refused up front, the file unchanged; 007 written as 7"

rendered=()
while IFS='|' read -r out rc_want unheld; do [ -n "$unheld" ] || rendered+=("$work/$out"); done <<<"$renders"
tags_many title,comment "${rendered[@]}"
while IFS='|' read -r name code words; do
  f="$work/$name"
  # The status by the table of statuses: a file the verbs cannot use is an
  # input refused (2), a damaged one (0x8004E00B) an input damaged (3).
  want=2
  [ "$code" = 0x8004E00B ] && want=3
  hostpath_v "$f"
  path=$hostpath_said
  causes=()
  for verb in read tags; do
    msg=${host_said[at[${verb}_$name]]}
    rc=${host_rc[at[${verb}_$name]]}
    [ $rc = $want ] || fail "$verb $name: exit $rc, not $want: $msg"
    # The lines naming the file, each after the file's name.
    cause=
    while IFS= read -r l; do
      [[ "$l" == *"host: $verb: $path: "* ]] || continue
      [[ "$l" == "host: $verb: "*"$name: "* ]] && l=${l##*"$name: "}
      cause+=${cause:+$'\n'}$l
    done <<<"$msg"
    causes+=("$cause")
  done
  [ -n "${causes[0]}" ] && [ "${causes[0]}" = "${causes[1]}" ] ||
    fail "$name: read says '${causes[0]}', tags says '${causes[1]}'"
  [[ "${causes[0]}" == *"$words"* ]] || fail "$name: the cause '${causes[0]}' does not say '$words'"
  [ "$code" = - ] || [[ "${causes[0]}" == *"($code)"* ]] || fail "$name: the cause '${causes[0]}' has not the code $code"
  [[ "${causes[0]}" == *"no AAC track"* ]] && fail "$name: called a file without AAC: ${causes[0]}"
  msg=${host_said[at[tag_$name]]}
  rc=${host_rc[at[tag_$name]]}
  [ $rc = $want ] || fail "tag $name: exit $rc, not refused with status $want: $msg"
  if [ "$code" = - ]; then
    [[ "$msg" == *"host: tag: $path: ${causes[0]}"* ]] || fail "tag $name: not the words of read: $msg"
  else
    [[ "$msg" == *"($code)"* ]] || fail "tag $name: not the code $code of read: $msg"
  fi
  echo "read, tags, tag of $name: ${causes[0]}"
done <<<"$faults"

# 17. A render refuses, before it renders, the fields no file holds (the
#    words "tag" names them with); a .m4a and a .mp4 file hold a title, a
#    comment and keywords, and ffprobe reads them back.
#    (Rendered in 16.'s run.)
while IFS='|' read -r out rc_want unheld; do
  msg=${host_said[at[render_$out]]}
  rc=${host_rc[at[render_$out]]}
  [ $rc = "$rc_want" ] || fail "render into $out: exit $rc, not $rc_want: $msg"
  if [ -n "$unheld" ]; then
    grep -qF "host: render: $(hostpath "$work/$out"): the file's format cannot hold: $unheld: nothing was rendered" \
      <<<"$msg" || fail "render into $out: the fields it cannot hold not named ($unheld): $msg"
    [ -e "$work/$out" ] && fail "render into $out: a file was rendered"
  else
    for key in title comment; do
      got=${tag_of[$work/$out|$key]}
      [ "$got" = "$(tr a-z A-Z <<<"${key:0:1}")" ] || fail "render into $out: ffprobe reads $key '$got'"
    done
  fi
  tmp=("$work"/~vog*)
  [ ${#tmp[@]} -gt 0 ] && fail "render into $out: a temporary file was left"
  echo "render with a comment and keywords into $out: exit $rc${unheld:+, refused: $unheld}"
done <<<"$renders"

# 18. Tags of the 'keys' style kept; refusals that write nothing.
tag_artist() { h tag "$(hostpath "$1")" --tag artist=Someone; }
keys_style_kept tag_artist -c:a aac "$work/plain_last.m4a" -c:a aac -movflags +faststart "$work/plain_first.m4a"
# Each cause into its own copy, all in one run; the copies' sums in one md5sum.
refusal_causes() {
  printf '%s\n' "a field the format cannot hold|$([ $1 = last ] && echo length=5 || echo TLEN=5)|2" \
    "a summary id no item stands for|ZZZZ=1|2" "read-only|title=T|4"
}
for layout in last first; do
  i=0
  while IFS='|' read -r cause tag want; do
    r="$work/refused_${layout}_$((++i)).m4a"
    cp "$work/plain_$layout.m4a" "$r"
    [ "$cause" = read-only ] && chmod 444 "$r"
    host_q tag "$r" --tag "$tag"
    at[$r]=$host_n
  done < <(refusal_causes $layout)
done
hrun
declare -A sums
while read -r sum name; do sums[$name]=$sum; done < <(md5sum "$work"/plain_last.m4a "$work"/plain_first.m4a "$work"/refused_*.m4a)
for layout in last first; do
  f="$work/plain_$layout.m4a"
  sum=${sums[$f]}
  i=0
  while IFS='|' read -r cause tag want; do
    r="$work/refused_${layout}_$((++i)).m4a"
    msg=${host_said[at[$r]]}
    rc=${host_rc[at[$r]]}
    [ $rc = "$want" ] || fail "tag $tag into ffmpeg's file (moov $layout, $cause): exit $rc, not $want: $msg"
    [ "${sums[$r]}" = "$sum" ] || fail "tag $tag into ffmpeg's file (moov $layout, $cause): the file changed"
    [ "$cause" != read-only ] || [ "$(stat -c %a "$r")" = 444 ] || fail "read-only file (moov $layout): mode changed"
    chmod u+w "$r"
  done < <(refusal_causes $layout)
  echo "refused tag writes into ffmpeg's file, moov $layout: the file byte for byte as it was"
done

# 19. .mov files: file|tag|the road expected, one run of the host per round
# (a later round writes into what an earlier one left).
ff -f lavfi -i sine=d=1 -c:a aac "$work/mov_last.mov" -c:a aac -movflags +faststart "$work/mov_first.mov" ||
  fail "ffmpeg .mov files"
mov_rounds=("mov_last|artist=Someone|in place
mov_first|artist=Someone|copy" "mov_first|artist=Anyone1|in place")
declare -A mov_inode mov_pcm
md5_many "$work/mov_last.mov" "$work/mov_first.mov"
for f in mov_last mov_first; do
  mov_inode[$f]=$(stat -c %i "$work/$f.mov")
  mov_pcm[$f]=${md5_all[$work/$f.mov]}
done
for round in "${mov_rounds[@]}"; do
  while IFS='|' read -r f tag road; do
    host_q tag "$work/$f.mov" --tag "$tag"
    at[mov_$f]=$host_n
  done <<<"$round"
  rm -f "$work/mov.log"
  VOG_FILE_LOG=$(hostpath "$work/mov.log") hrun
  movs=()
  while IFS='|' read -r f _; do movs+=("$work/$f.mov"); done <<<"$round"
  md5_many "${movs[@]}"
  while IFS='|' read -r f tag road; do
    what="tag $tag into ffmpeg's $f.mov" before=$failures
    msg=${host_said[at[mov_$f]]}
    [ "${host_rc[at[mov_$f]]}" = 0 ] || { fail "$what: exit ${host_rc[at[mov_$f]]}: $msg"; continue; }
    made=$(tr '\\' / <"$work/mov.log" 2>/dev/null | grep -o "/$f\.mov\.vog-[a-z]*" | sed 's/.*\.vog-//' | sort -u | tr '\n' ' ')
    case $road in
      "in place") [[ "$made" == *undo* && "$made" != *backup* ]] || fail "$what: not in place (made: $made)" ;;
      copy) [[ "$made" == *backup* ]] || fail "$what: not through a copy (made: $made)" ;;
    esac
    [ "$(stat -c %i "$work/$f.mov")" = "${mov_inode[$f]}" ] || fail "$what: the file's inode changed"
    [ "${md5_all[$work/$f.mov]}" = "${mov_pcm[$f]}" ] || fail "$what: ffmpeg decodes other samples, or says something"
    # exiftool reads the artist wherever the writer keeps it in a .mov (its
    # user data, the 3GPP performer).
    got=$(exiftool -s3 -Artist -Performer "$work/$f.mov" 2>&1)
    grep -qx "${tag#*=}" <<<"$got" || fail "$what: exiftool reads the artist as '$got'"
    [ "$failures" = "$before" ] && echo "$what: $road (made: $made), inode kept, same samples, exiftool reads the tag"
  done <<<"$round"
done

exit $status
