#!/usr/bin/env bash
# HE-AAC v2 (parametric stereo) through aacenc: presets 12 and 13 from the
# stereo sources of the HE-AAC test and from the stereo-image sources of
# ps_checks.py. Each file: ffprobe sees aac, HE-AACv2, 44100 Hz, 2 channels;
# mediainfo reports SBR and PS; ffmpeg decodes it without one message; faad
# decodes it as stereo; our decoder agrees with ffmpeg's at 55 dB or better
# (or, near silence, differs by less than -140 dBFS: see below).
# he_checks.py holds ffmpeg's decode against the source (lag, length,
# bitrate, click timing, the high tone, silence), and ps_checks.py the stereo
# image (panned bands, coherence, mono, 1/3-octave levels, clipping, the
# low bands' balance, panned tone pairs).
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe mediainfo faad py:numpy
here="$VOG_SOURCE_DIR/tools/aacenc/tests"
. "$here/he_render.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/python3 "$here/make_sources.py" "$out" 3 || { echo "FAIL: sources"; exit 1; }
/usr/bin/python3 "$here/ps_checks.py" make "$out" || { echo "FAIL: stereo sources"; exit 1; }
for preset in 12 13; do
  for src in music speech clicks tone silence pan independent same mono loud pink tones; do
    name="p${preset}_$src"
    he_render "$name" "$src" "$preset" HE-AACv2 || continue
    mediainfo "$f" | grep -q "PS" || fail "$name: mediainfo reports no PS"
    if faad -q -o "$out/faad.wav" "$f" >"$out/faadlog" 2>&1; then
      ch=$(od -An -tu2 -j22 -N2 "$out/faad.wav" | tr -d ' ')
      [ "$ch" = 2 ] || fail "$name: faad decodes $ch channels"
    else
      fail "$name: faad: $(head -c 300 "$out/faadlog")"
    fi
    ours=()
    if run_build_tool aacdec "$f" "$out/ours.wav" >/dev/null 2>&1; then ours=("$out/ours.wav"); else fail "$name: our decoder"; fi
    # Silence decodes to the high band's noise floor, about -165 dBFS. There
    # the two decoders' first frames differ: ffmpeg's stereo mixing of the
    # first envelope fades in from a zero matrix, ours starts at the
    # envelope's own (no earlier frame defines one). he_checks.py accepts a
    # difference under -140 dBFS when the ratio is lower than 55 dB.
    case "$src" in
      pan | independent | same | mono | loud | pink | tones)
        /usr/bin/python3 "$here/ps_checks.py" "$src" "$out/$src.wav" "$f" >"$out/check" 2>&1 ||
          fail "$name: $(grep FAIL "$out/check" | head -5 | tr '\n' ';')"
        sed "s/^/$name: /" "$out/check" | grep -v "^$name: FAIL"
        kind=robust ;;
      music | speech) kind=lag ;;
      *) kind=$src ;;
    esac
    # The stereo parameters come once a frame and the decoder spreads them
    # over it: a click's high band shows up to 9 dB under the click before
    # it (10 dB in the plain HE-AAC presets); the average bound stays.
    CLICK_PRE_ECHO_DB=-8 /usr/bin/python3 "$here/he_checks.py" "$kind" "$out/$src.wav" "$f" "$delay" "$xover" "$stop" "$rate" \
      "${ours[@]}" >"$out/check" 2>&1 || fail "$name: $(grep FAIL "$out/check" | head -5 | tr '\n' ';')"
    sed "s/^/$name: /" "$out/check" | grep -v "^$name: FAIL"
  done
done
exit $status
