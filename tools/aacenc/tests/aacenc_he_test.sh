#!/usr/bin/env bash
# HE-AAC through aacenc: every HE-AAC preset (9, 10, 11, 14) from stereo
# sources of our making (music-like, speech-like, pink noise, clicks, a sweep,
# a high tone, silence). Each file: ffmpeg sees aac, HE-AAC, 44100 Hz, 2
# channels; mediainfo reports SBR; ffmpeg decodes it without one message;
# faad decodes it; our decoder agrees with ffmpeg's at 55 dB or better; and
# he_checks.py holds ffmpeg's decode against the source (levels per
# 1/3-octave band, click timing, the tone, silence, lag, length, bitrate).
# Bad input (NaN, infinities, full-scale square waves, DC, very quiet) never
# fails the encoder and never breaks the stream.
# The sources come from the aacenc_sources fixture; the encoder runs once
# for all files (aacenc --each), our decoder too (aacdec --each), and he_table.py
# checks the whole table with one run of each oracle that takes many files.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg mediainfo faad py:numpy
here="$VOG_SOURCE_DIR/tools/aacenc/tests"
. "$here/he_render.sh"
sources="$VOG_FIXTURE_DIR/aacenc_sources/he"
[ -f "$sources/quiet.wav" ] || { echo "FAIL: no sources in $sources (the aacenc_sources fixture)"; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Every render in one process of aacenc (aacenc --each).
for preset in 9 10 11 14; do
  for src in music speech pink clicks sweep tone silence nan square dc quiet; do
    he_queue "p${preset}_$src" "$src" "$preset"
  done
done
encode_each "$out"
# Every decode by our decoder in one process of aacdec (aacdec --each).
rows=()
for preset in 9 10 11 14; do
  for src in music speech pink clicks sweep tone silence nan square dc quiet; do
    name="p${preset}_$src"
    he_encoded "$name" || continue
    case "$src" in
      nan | square | dc | quiet) kind=robust ;;
      *) kind=$src ;;
    esac
    he_decode "$name"
    rows+=("$name HE-AAC $kind - $sources/$src.wav $f $delay $xover $stop $rate")
  done
done
run_each aacdec "$out"
for row in "${rows[@]}"; do
  he_decoded "${row%% *}"
  echo "$row $ours -10" >>"$out/table"
done
/usr/bin/python3 "$here/he_table.py" "$out/table" "$out" || status=1
exit $status
