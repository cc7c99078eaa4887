#!/usr/bin/env bash
# HE-AAC v2 (parametric stereo) through aacenc: presets 12 and 13 from the
# stereo sources of the HE-AAC test and from the stereo-image sources of
# ps_checks.py. Each file: ffmpeg sees aac, HE-AACv2, 44100 Hz, 2 channels;
# mediainfo reports SBR and PS; ffmpeg decodes it without one message; faad
# decodes it as stereo; our decoder agrees with ffmpeg's at 55 dB or better
# (or, near silence, differs by less than -140 dBFS: see below).
# he_checks.py holds ffmpeg's decode against the source (lag, length,
# bitrate, click timing, the high tone, silence), and ps_checks.py the stereo
# image (panned bands, coherence, mono, 1/3-octave levels, clipping, the
# low bands' balance, panned tone pairs).
# The sources come from the aacenc_sources fixture; the encoder runs once
# for all files (aacenc --each), our decoder too (aacdec --each), and he_table.py checks the whole table with one
# run of each oracle that takes many files.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg mediainfo faad py:numpy
here="$VOG_SOURCE_DIR/tools/aacenc/tests"
. "$here/he_render.sh"
sources="$VOG_FIXTURE_DIR/aacenc_sources/ps"
[ -f "$sources/tones.wav" ] || { echo "FAIL: no sources in $sources (the aacenc_sources fixture)"; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Every render in one process of aacenc (aacenc --each).
for preset in 12 13; do
  for src in music speech clicks tone silence pan independent same mono loud pink tones; do
    he_queue "p${preset}_$src" "$src" "$preset"
  done
done
encode_each "$out"
# Every decode by our decoder in one process of aacdec (aacdec --each).
rows=()
for preset in 12 13; do
  for src in music speech clicks tone silence pan independent same mono loud pink tones; do
    name="p${preset}_$src"
    he_encoded "$name" || continue
    he_decode "$name"
    # Silence decodes to the high band's noise floor, about -165 dBFS. There
    # the two decoders' first frames differ: ffmpeg's stereo mixing of the
    # first envelope fades in from a zero matrix, ours starts at the
    # envelope's own (no earlier frame defines one). he_checks.py accepts a
    # difference under -140 dBFS when the ratio is lower than 55 dB.
    image=-
    case "$src" in
      pan | independent | same | mono | loud | pink | tones) image=$src kind=robust ;;
      music | speech) kind=lag ;;
      *) kind=$src ;;
    esac
    # The stereo parameters come once a frame and the decoder spreads them
    # over it: a click's high band shows up to 9 dB under the click before
    # it (10 dB in the plain HE-AAC presets); the average bound stays.
    rows+=("$name HE-AACv2 $kind $image $sources/$src.wav $f $delay $xover $stop $rate")
  done
done
run_each aacdec "$out"
for row in "${rows[@]}"; do
  he_decoded "${row%% *}"
  echo "$row $ours -8" >>"$out/table"
done
/usr/bin/python3 "$here/he_table.py" "$out/table" "$out" || status=1
exit $status
