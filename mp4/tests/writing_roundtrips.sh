#!/usr/bin/env bash
# The writing side against independent programs: files read for a metadata
# rewrite and written back unchanged are byte-identical (in place and through
# the copy); after 'moov' grows, the file is rewritten in place when the 'free'
# box before 'mdat' absorbs it and through the copy otherwise, ffprobe stays
# silent and the decoded PCM is unchanged; the track writer's files give
# ffprobe's packet list and ffmpeg's ADTS bytes of the source, and keep its
# edit list and gapless comment (the same presented length, comment and decoded
# samples, also for our own AAC-LC and HE-AAC encodes), the time base of an
# 88.2 kHz source and the media's length of one without an edit list; failed writes
# leave the original (and a user's own ".bak") untouched.
set -uo pipefail
fixtures="$VOG_FIXTURE_DIR/mp4"
work="$(mktemp -d)"
mounted=""
cleanup() {
  [ -n "$mounted" ] && umount "$mounted" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe
[ -e "$fixtures/MISSING_TOOLS" ] && tool_missing "$(cat "$fixtures/MISSING_TOOLS")"
tool() { run_build_tool mp4dump "$@"; }

pcm() { ffmpeg -nostdin -v error -i "$1" -f s16le - | md5sum | cut -d' ' -f1; }
packets() { ffprobe -v error -ignore_editlist 1 -select_streams a:0 -show_entries packet=size,duration -of csv=p=0 "$1" | md5sum | cut -d' ' -f1; }
adts() { ffmpeg -nostdin -v error -i "$1" -c copy -f adts - | md5sum | cut -d' ' -f1; }

# 1. Unchanged round trips, in place and through the copy.
for f in "$fixtures"/*.m4a "$fixtures"/*.mp4 "$fixtures"/*.3gp; do
  [ -e "$f" ] || continue
  b=$(basename "$f")
  cp "$f" "$work/a_$b"; cp "$f" "$work/c_$b"
  r1=$(tool --rewrite "$work/a_$b"); r2=$(tool --rewrite --copy "$work/c_$b")
  # A fragmented file is refused by every rewrite, as the readers refuse it
  # (mp4_fragmented_rewrite), and stays as it was.
  if [[ "$b" == frag_* ]]; then
    [ "$r1" = failed ] && [ "$r2" = failed ] || fail "$b: a fragmented file rewritten: [$r1] [$r2]"
    cmp -s "$f" "$work/a_$b" && cmp -s "$f" "$work/c_$b" || fail "$b: the refused rewrite changed the file"
    echo "$b: fragmented, both rewrites refused, file unchanged"
    continue
  fi
  [ "${r1%% *}" = failed ] && fail "$b: rewrite failed"
  [ "${r2%% *}" = copy ] || fail "$b: copy rewrite took [$r2]"
  cmp -s "$f" "$work/a_$b" || fail "$b: rewrite ($r1) is not byte-identical"
  cmp -s "$f" "$work/c_$b" || fail "$b: copy rewrite ($r2) is not byte-identical"
  ls "$work" | grep -q '\.bak\|\.vog-' && fail "$b: backup left behind"
  # What the copy says it did names no file that is not there.
  [[ "$r2" == *".bak"* || "$r2" == *".vog-"* ]] && fail "$b: the copy rewrite names a backup that is gone: [$r2]"
  echo "$b: unchanged rewrite [$r1] and [${r2%% backup*}] byte-identical"
done

# 1b. The public vectors: a rewrite either succeeds with the decoded audio
# unchanged (an 'mdat' of size 0 gets its real size) or is refused with the
# file untouched, when the tree does not hold all of its bytes or the readers
# do not take the file (no AAC track, fragmented, damaged).
if [ -d "$VOG_SHARED_DIR/vectors/mp4" ]; then
  for f in "$VOG_SHARED_DIR"/vectors/mp4/*; do
    b=$(basename "$f"); v="$work/v_$b"
    cp "$f" "$v"; chmod u+w "$v"
    r=$(tool --rewrite "$v")
    if [ "$r" = failed ]; then
      cmp -s "$f" "$v" || fail "$b: refused rewrite changed the file"
      echo "$b: rewrite refused, file unchanged"
    elif cmp -s "$f" "$v"; then
      echo "$b: rewrite [$r] byte-identical"
    else
      a=$(ffmpeg -nostdin -v error -i "$f" -map 0:a:0? -f s16le - 2>/dev/null | md5sum)
      c=$(ffmpeg -nostdin -v error -i "$v" -map 0:a:0? -f s16le - 2>/dev/null | md5sum)
      [ "$a" = "$c" ] || fail "$b: rewrite [$r] changed the decoded audio"
      echo "$b: rewrite [${r%% backup*}] differs in bytes only where allowed; decoded audio unchanged"
    fi
  done
fi

# 2. 'moov' grown by an added box.
grow() {  # file bytes expected-path
  local b=$1 n=$2 want=$3 g="$work/g_$1"
  cp "$fixtures/$b" "$g"
  local r; r=$(tool --rewrite --grow "$n" "$g")
  case "$r" in "$want"*) ;; *) fail "$b +$n: took [$r], expected [$want]" ;; esac
  local w; w=$(ffprobe -v warning "$g" 2>&1)
  [ -z "$w" ] || fail "$b +$n: ffprobe says: $w"
  [ "$(pcm "$fixtures/$b")" = "$(pcm "$g")" ] || fail "$b +$n: decoded PCM changed"
  echo "$b: moov +$n bytes [$r], size $(stat -c%s "$fixtures/$b") -> $(stat -c%s "$g"), ffprobe silent, PCM unchanged"
}
grow lc_mono_44100.m4a 500 "in place"      # 'moov' after 'mdat'
grow ap_tagged.m4a 16 "in place"           # absorbed by the 48-byte 'free' before 'mdat'
grow ap_tagged.m4a 40 "in place"           # leaves the 'free' box its bare header
grow ap_tagged.m4a 41 "copy"               # one byte too many
grow fast_stereo_48000.m4a 16 "copy"       # 'free' of 8 bytes before 'mdat'
grow tagged.3gp 40 "in place"
grow av.mp4 64 "in place"

# 3. The track writer: a new one-track file from the source's access units,
# with the source's edit list and gapless comment: ffprobe reads the same
# presented length and the same comment, and ffmpeg decodes the same samples
# (the edit list applied). Our own encodes (AAC-LC, and HE-AAC whose media
# counts at the core rate) and ffmpeg's files.
duration() { ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$1"; }
smpb() { ffprobe -v error -show_entries format_tags=iTunSMPB -of default=nw=1:nk=1 "$1"; }
remux() {  # file what-it-says-of-the-header
  local b=$1 want=$2 r src out="$work/r_$(basename "$1")"
  src=$1
  [ -e "$src" ] || src="$fixtures/$1"
  r=$(tool --remux "$src" "$out")
  [[ "$r" == "wrote "*"; $want"* ]] || fail "$b: remux said [$r], expected [... $want ...]"
  [[ "$r" == *"(the source's edit list)"* ]] || fail "$b: the source's edit list not kept: [$r]"
  [ "$(packets "$src")" = "$(packets "$out")" ] || fail "$b: packet list (size, duration) differs"
  [ "$(adts "$src")" = "$(adts "$out")" ] || fail "$b: ADTS bytes differ"
  [ "$(duration "$src")" = "$(duration "$out")" ] ||
    fail "$b: ffprobe reads $(duration "$out") s presented, the source $(duration "$src") s"
  [ "$(smpb "$src")" = "$(smpb "$out")" ] || fail "$b: gapless comment [$(smpb "$out")], the source's [$(smpb "$src")]"
  [ "$(pcm "$src")" = "$(pcm "$out")" ] || fail "$b: ffmpeg decodes other samples"
  local w; w=$(ffprobe -v warning "$out" 2>&1)
  [ -z "$w" ] || fail "$b: ffprobe says: $w"
  echo "$b: [$r]; $(duration "$out") s as the source, comment [$(smpb "$out" | cut -c1-36)...], packets, ADTS bytes and samples equal"
}
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=3" -ac 2 -c:a pcm_s16le "$work/tone.wav" ||
  fail "ffmpeg source"
for preset in 4 10; do
  run_build_tool aacenc "$work/tone.wav" "$work/aacenc_$preset.m4a" --preset $preset >/dev/null 2>&1 ||
    fail "aacenc at preset $preset"
  [ -n "$(smpb "$work/aacenc_$preset.m4a")" ] || fail "aacenc at preset $preset wrote no gapless comment"
  remux "$work/aacenc_$preset.m4a" "the header fits"
done
remux lc_stereo_48000.m4a "the header fits"
# 88.2 kHz, a rate the sample entry's 16.16 field cannot hold: ffmpeg writes 0
# there (a remux that took the entry's rate wrote a media time scale of 0),
# other writers what fits of the rate, 22,664 (which it took as the rate).
# The media's time scale says the rate; the time base and the samples stay.
timebase() { ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,time_base -of csv=p=0 "$1"; }
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=3.7:sample_rate=88200" -ac 2 -c:a aac \
  "$work/ff_88200.m4a" || fail "ffmpeg 88.2 kHz"
/usr/bin/python3 - "$work/ff_88200.m4a" "$work/low16_88200.m4a" <<'PY' || fail "the 22,664 Hz sample entry"
import sys
d = bytearray(open(sys.argv[1], "rb").read())
rate = d.find(b"mp4a") + 4 + 6 + 2 + 8 + 8  # past the entry's header, reserved words, channels, size, pre-defined
assert d[rate:rate + 4] == bytes(4), "ffmpeg's 88.2 kHz entry says another rate"
d[rate:rate + 4] = ((88200 & 0xFFFF) << 16).to_bytes(4, "big")
open(sys.argv[2], "wb").write(d)
PY
for f in ff_88200.m4a low16_88200.m4a; do
  remux "$work/$f" "the header fits"
  [ "$(timebase "$work/$f")" = "88200,1/88200" ] && [ "$(timebase "$work/r_$f")" = "88200,1/88200" ] ||
    fail "$f: rate and time base [$(timebase "$work/r_$f")], the source's [$(timebase "$work/$f")]"
done
# Sources without an edit list (ffmpeg's -use_editlist 0): every sample is
# presented, and the movie lasts as long as the media (it was the media's
# length rounded down at 600 ticks a second: 3.7217 s of 3.7232 s); ffmpeg's
# own movie length is the media's rounded up to the millisecond.
for rate in 44100 88200; do
  f="$work/noedit_$rate.m4a" out="$work/r_noedit_$rate.m4a"
  ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=3.7:sample_rate=$rate" -ac 2 -c:a aac \
    -use_editlist 0 "$f" || fail "ffmpeg without an edit list at $rate Hz"
  r=$(tool --remux "$f" "$out")
  [[ "$r" == *"(every sample: the source has no edit list)"* ]] || fail "noedit_$rate: remux said [$r]"
  media=$(ffprobe -v error -select_streams a:0 -show_entries stream=duration -of default=nw=1:nk=1 "$f")
  [ "$(duration "$out")" = "$media" ] || fail "noedit_$rate: the movie lasts $(duration "$out") s, its media $media s"
  awk -v a="$(duration "$out")" -v b="$(duration "$f")" 'BEGIN { exit !(a <= b && b - a < 0.001) }' ||
    fail "noedit_$rate: the movie lasts $(duration "$out") s, the source's $(duration "$f") s"
  [ "$(timebase "$f")" = "$(timebase "$out")" ] || fail "noedit_$rate: time base [$(timebase "$out")]"
  [ "$(packets "$f")" = "$(packets "$out")" ] || fail "noedit_$rate: packet list (size, duration) differs"
  [ "$(pcm "$f")" = "$(pcm "$out")" ] || fail "noedit_$rate: ffmpeg decodes other samples"
  w=$(ffprobe -v warning "$out" 2>&1)
  [ -z "$w" ] || fail "noedit_$rate: ffprobe says: $w"
  echo "noedit_$rate.m4a: [$r]; the movie lasts its media's $media s; time base, packets and samples equal"
done
remux lc_51_32000.m4a "the header fits"
remux long_1min_44100.m4a "the header fits"
remux long_6min_44100.m4a "the header outgrew"

# 4. Failing writes: the original survives, a user's ".bak" is never touched.
if [ "${VOG_WIN32:-OFF}" != "ON" ]; then
  f="$work/fail.m4a"
  cp "$fixtures/long_1min_44100.m4a" "$f"; echo "the user's own backup" > "$f.bak"
  before=$(md5sum < "$f"); bak=$(md5sum < "$f.bak")
  r=$( (trap '' XFSZ; ulimit -f 300; tool --rewrite --grow 200000 "$f") )
  [ "${r%% *}" = "failed" ] || fail "copy past the file size limit reported [$r]"
  [ "$(md5sum < "$f")" = "$before" ] || fail "original changed after a failed copy"
  [ "$(md5sum < "$f.bak")" = "$bak" ] || fail "the user's .bak was touched"
  [ "$(ls "$work" | grep -c '^fail.m4a')" = 2 ] || fail "files left behind: $(ls "$work" | grep fail)"
  echo "copy past the size limit: [$r], original and user's .bak unchanged"
  g="$work/fail2.m4a"
  cp "$fixtures/lc_mono_44100.m4a" "$g"; before=$(md5sum < "$g")
  r=$( (trap '' XFSZ; ulimit -f 30; tool --rewrite --grow 50000 "$g") )
  [ "$r" = "failed" ] || fail "in-place write past the size limit reported [$r]"
  [ "$(md5sum < "$g")" = "$before" ] || fail "original changed after a failed in-place write"
  echo "in-place write past the size limit: [$r], original restored"
fi

# A full file system, where one can be mounted (both builds).
small="$work/small"; mkdir -p "$small"
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=700k tmpfs "$small" 2>/dev/null; then
  mounted="$small"
  cp "$fixtures/long_1min_44100.m4a" "$small/full.m4a"; before=$(md5sum < "$small/full.m4a")
  r=$(tool --rewrite --copy "$small/full.m4a" 2>"$work/full.err")
  [ "${r%% *}" = "failed" ] || fail "copy on a full file system reported [$r]"
  grep -q "not rewritten: the disk is full" "$work/full.err" || fail "copy on a full file system: $(cat "$work/full.err")"
  [ "$(md5sum < "$small/full.m4a")" = "$before" ] || fail "original changed on a full file system"
  [ "$(ls "$small")" = "full.m4a" ] || fail "files left on the full file system: $(ls "$small")"
  echo "copy on a full 700 KiB tmpfs: [$r], the disk is full named, original unchanged, nothing left behind"
  rm -f "$small/full.m4a"
  cp "$fixtures/lc_mono_44100.m4a" "$small/grow.m4a"; before=$(md5sum < "$small/grow.m4a")
  dd if=/dev/zero of="$small/filler" bs=1k count=2000 2>/dev/null  # fills what is left
  r=$(tool --rewrite --grow 60000 "$small/grow.m4a" 2>"$work/full.err")
  [ "$r" = "failed" ] || fail "in-place growth on a full file system reported [$r]"
  grep -q "not rewritten: the disk is full" "$work/full.err" ||
    fail "in-place growth on a full file system: $(cat "$work/full.err")"
  [ "$(md5sum < "$small/grow.m4a")" = "$before" ] || fail "original changed by a failed in-place write"
  echo "in-place growth on a full tmpfs: [$r], original restored"
else
  echo "no tmpfs could be mounted: full-disk cases skipped"
fi

echo "$failures failures"
[ $failures -eq 0 ]
