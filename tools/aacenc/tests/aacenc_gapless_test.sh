#!/usr/bin/env bash
# Gapless files from aacenc at every kind of preset (AAC-LC, HE-AAC, HE-AAC
# v2), as .m4a and as .mp4: ffmpeg's default decode starts on the source's
# first sample (lag 0, GCC-PHAT over the band below 4 kHz) and ends within one
# unit after its last (1024 frames for AAC-LC, 2048 for the SBR presets);
# ffprobe's duration is the source's, and so are mediainfo's and exiftool's
# (an SBR track's media counting at the core rate, as iTunes-family encoders
# write it); the edit list's start, read in the
# media's time scale, is the encoder's whole delay at the output rate (2624
# for AAC-LC, 6324 HE-AAC, 6788 HE-AAC v2; presets 9 and 12 from a 5-second
# source; tests/support/gapless_check.py); the .m4a files carry the gapless
# comment (iTunSMPB), consistent with the edit list, and the .mp4 files none;
# faad reads each file without a parse error or warning (a file without tags
# still has the user-data item list that faad looks for) and decodes all of
# it.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe faad mediainfo exiftool py:numpy
here="$VOG_SOURCE_DIR/tools/aacenc/tests"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Two and five seconds of noise, different in the two channels, with a tone in
# the left.
for s in 2 5; do
  ffmpeg -nostdin -v error -f lavfi -i "anoisesrc=d=$s:c=pink:a=0.2:seed=7" -f lavfi -i "anoisesrc=d=$s:c=pink:a=0.2:seed=8" \
    -f lavfi -i "sine=f=440:d=$s" -filter_complex "[0:a][2:a]amix=inputs=2:normalize=0[l];[l][1:a]amerge=inputs=2[a]" \
    -map "[a]" -ar 44100 -c:a pcm_s16le "$out/src$s.wav" || { echo "FAIL: source"; exit 1; }
done
# source_v PRESET: the source of PRESET's files, and its frames.
source_v() {
  case "$1" in 9 | 12) src=$out/src5.wav frames=220500 ;; *) src=$out/src2.wav frames=88200 ;; esac
}
# Every file in one process of aacenc (aacenc --each).
for preset in 4 0 9 10 11 14 12 13; do
  source_v "$preset"
  for ext in m4a mp4; do
    each_run "p$preset.$ext" "$src" "$out/p$preset.$ext" --preset "$preset"
  done
done
encode_each "$out"
# exiftool's durations of every file, in one run (FILE<TAB>DURATION lines).
files=()
for preset in 4 0 9 10 11 14 12 13; do
  for ext in m4a mp4; do [ -e "$out/p$preset.$ext" ] && files+=("$out/p$preset.$ext"); done
done
declare -A exif=()
if [ ${#files[@]} -gt 0 ]; then
  while IFS=$'\t' read -r file value; do exif[$file]=$value; done \
    < <(exiftool -q -m -n -p '$Directory/$FileName	$Duration' "${files[@]}" 2>/dev/null)
fi
faads=() faad_frames=() faad_names=() durations=() gapless=() gapless_names=()
for preset in 4 0 9 10 11 14 12 13; do
  case "$preset" in
    9 | 10 | 11 | 14) unit=2048 delay=6324 ;;
    12 | 13) unit=2048 delay=6788 ;;
    *) unit=1024 delay=2624 ;;
  esac
  source_v "$preset"
  for ext in m4a mp4; do
    name="p$preset.$ext"
    f="$out/$name"
    if [ "${each_status[$name]}" != 0 ]; then
      fail "$name: aacenc: $(cat "$out/$name.log")"
      continue
    fi
    # The decode and the timing, judged below.
    gapless+=("$src	$f	$unit	$delay") gapless_names+=("$name")
    mi=$(mediainfo --Inform="General;%Duration%" "$f")
    ex=${exif[$f]:-}
    durations+=("$name|${mi:-0}|${ex:-0}|$frames")
    # faad's decode holds at least the source's frames (counted below).
    if faad_run "$f" "$out/$name.faad.wav"; then
      faads+=("$out/$name.faad.wav") faad_frames+=("$frames") faad_names+=("$name")
    else
      fail "$name: faad: $faad_said"
    fi
  done
done
# Every file's decode and timing in one python (gapless_check.py table: one
# ffmpeg decodes them all), and the gapless comment ffprobe reads there: in
# the .m4a files, not in the .mp4 ones.
if [ ${#gapless[@]} -gt 0 ]; then
  printf '%s\n' "${gapless[@]}" >"$out/gapless"
  gapless_table "$out/gapless"
  for i in "${!gapless[@]}"; do
    name=${gapless_names[i]} msg=${judged[i]:-}
    case $msg in *"; no iTunSMPB") smpb= ;; *"; iTunSMPB "*) smpb=${msg##*; iTunSMPB } ;; *) continue ;; esac
    if [ "${name##*.}" = m4a ]; then
      [ -n "$smpb" ] || fail "$name: no gapless comment"
    else
      [ -z "$smpb" ] || fail "$name: a gapless comment in an .mp4 file: $smpb"
    fi
  done
fi
# mediainfo's (ms) and exiftool's (s) durations are the source's, within 0.02 s.
/usr/bin/python3 - "${durations[@]}" <<'PY' || status=1
import sys
bad = 0
for item in sys.argv[1:]:
    name, mi, ex, frames = item.split("|")
    s = int(frames) / 44100
    try:
        m, e = float(mi or 0), float(ex or 0)
    except ValueError:
        m = e = 0.0
    if not (s - 0.02 < m / 1000 < s + 0.02 and s - 0.02 < e < s + 0.02):
        print("FAIL: %s: mediainfo says %s ms, exiftool %s s, for a source of %s frames" % (name, mi or "nothing",
                                                                                           ex or "nothing", frames))
        bad = 1
sys.exit(bad)
PY
if [ ${#faads[@]} -gt 0 ]; then
  # One line a WAV: its frames, or "none: WHY" for a WAV faad did not write
  # (that file fails by its name, the others are judged as they are).
  judge_lines ${#faads[@]} "the frames of faad's decodes" /usr/bin/python3 "$here/rates_check.py" frames "${faads[@]}"
  for i in "${!faads[@]}"; do
    frames=${judged[i]:-}
    [[ $frames =~ ^[0-9]+$ ]] && [ "$frames" -ge "${faad_frames[i]}" ] ||
      fail "${faad_names[i]}: faad: ${frames:-no} frames decoded for ${faad_frames[i]}"
  done
fi
exit $status
