#!/usr/bin/env bash
# High bands that slope across the SBR range keep their slope: pink noise
# rising 14 dB from 8 to 12.5 kHz, tilted +12 dB per octave above 5 kHz, and
# (for contrast) falling 12 dB per octave, at about -23 and -60 dBFS RMS,
# encoded by aacenc at every HE-AAC and HE-AAC v2 preset (9-14). As ffmpeg
# decodes each file, each channel's lowest and highest third of an octave of
# the SBR range (as aacenc reports it) lie within 3 dB of the source's
# (sbr_slope_check.py, one run over the whole table). The quiet sources need
# the core to code the bands the decoder copies into the high band.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg py:numpy
here="$VOG_SOURCE_DIR/tools/aacenc/tests"
. "$here/he_render.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/python3 "$here/sbr_slope_check.py" make "$out" || { echo "FAIL: sources"; exit 1; }
for slope in rise14 tilt12 fall12 rise14_quiet tilt12_quiet fall12_quiet; do
  for preset in 9 10 11 12 13 14; do
    name="p${preset}_$slope"
    he_encode "$name" "$slope" "$preset" || continue
    echo "$name $out/$slope.wav $out/$name.m4a $xover $stop" >>"$out/table"
  done
done
/usr/bin/python3 "$here/sbr_slope_check.py" table "$out/table" "$out" || status=1
exit $status
