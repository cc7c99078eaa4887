#!/usr/bin/env bash
# The HE-AAC and HE-AAC v2 renders that aac_render_test leaves (run after
# vogaac2_tests): ffmpeg decodes each without a single message; ffprobe sees
# aac, the listed profile (HE-AAC or HE-AACv2), 44100 Hz, 2 channels;
# mediainfo reports SBR (and PS for v2); faad decodes all of it without a
# parse error or warning; the configuration is the backward-compatible explicit
# form the presets ask for; and ffmpeg's default decode, whose edit list hides
# the encoder's delay, starts on the source's first sample (lag 0, GCC-PHAT
# below 4 kHz), holds all of it and ends within one 2048-frame unit after it,
# and keeps the 440 Hz tone's level within 1 dB and the noise above the
# crossover within 2 dB per 1/3-octave band over the file.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe mediainfo faad py:numpy
dir="$VOG_FIXTURE_DIR/aacrender"
list="$dir/he_renders.txt"
[ -s "$list" ] || { echo "FAIL: $list missing"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# ffmpeg's strict decodes of every render in one process (ff_q, ff_run), and
# the numpy checks of every render in one python (he_render_judge.py): each
# render's other checks run in the loop.
count=0
while read -r base srcch frames rate ch bitrate profile delay; do
  count=$((count + 1))
  ff_q "$tmp/dec_$count.f32" "$base.m4a" -err_detect explode -- -f f32le
done <"$list"
ff_run "$tmp" -xerror
n=0
: >"$tmp/judged.txt"
while read -r base srcch frames rate ch bitrate profile delay; do
  delay=${delay%$'\r'}
  name=$(basename "$base")
  f="$base.m4a"
  n=$((n + 1))
  [ -s "$tmp/$n.err" ] && { fail "$name: ffmpeg: $(head -c 300 "$tmp/$n.err")"; continue; }
  probe=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,profile,sample_rate,channels \
    -of default=nw=1:nk=1 "$f" | paste -sd/)
  [ "$probe" = "aac/$profile/$rate/$ch" ] || fail "$name: ffprobe $probe"
  info=$(mediainfo "$f")
  grep -q SBR <<<"$info" || fail "$name: mediainfo reports no SBR"
  if [ "$profile" = HE-AACv2 ]; then grep -q PS <<<"$info" || fail "$name: mediainfo reports no PS"; fi
  faad_decode "$f" "$tmp/faad.wav" "$frames" || fail "$name: faad: $faad_said"
  echo "$name $f $profile $base.f32 $srcch $tmp/dec_$n.f32 $ch $delay" >>"$tmp/judged.txt"
done <"$list"
judge "he_render_judge.py" /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/he_render_judge.py" "$tmp/judged.txt"
[ "$count" -eq 12 ] || fail "$count renders listed, 12 expected"
echo "$count renders checked"
exit $status
