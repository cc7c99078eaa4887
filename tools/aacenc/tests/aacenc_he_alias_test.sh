#!/usr/bin/env bash
# HE-AAC without parametric stereo (presets 9, 10, 11, 14): the 2:1 converter
# in front of the core lets alias through only above the SBR crossover. A
# sine sweep from 5 kHz to 22 kHz goes through aacenc and our decoder; while
# the tone stands above the crossover, nothing in the core band (below the
# crossover) may come within 60 dB of it. The decoder lag equals the delay
# aacenc reports (6324 samples), to the sample.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool py:numpy
here="$VOG_SOURCE_DIR/tools/aacenc/tests"
. "$here/he_render.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/python3 - "$out/sweep.wav" <<'PY' || { echo "FAIL: source"; exit 1; }
import sys
import struct
import numpy as np
RATE, sec, lo, hi = 44100, 4.0, 5000.0, 22000.0
t = np.arange(int(sec * RATE)) / RATE
k = np.log(hi / lo) / sec
x = 0.5 * np.sin(2 * np.pi * lo * (np.exp(k * t) - 1) / k)
y = np.stack([x, 0.7 * x], axis=1).astype("<f4")
fmt = struct.pack("<HHIIHH", 3, 2, RATE, RATE * 8, 8, 32)
with open(sys.argv[1], "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + 8 + y.nbytes) + b"WAVEfmt " + struct.pack("<I", 16) + fmt)
    f.write(b"data" + struct.pack("<I", y.nbytes) + y.tobytes())
PY
# The renders in one process of aacenc, their decodes in one of aacdec
# (aacenc --each, aacdec --each: he_render.sh).
for preset in 9 10 11 14; do
  he_queue "p$preset" sweep "$preset"
done
encode_each "$out"
declare -A delays=() xovers=()
for preset in 9 10 11 14; do
  name="p$preset"
  he_encoded "$name" || continue
  [ "$delay" = 6324 ] || fail "$name: delay $delay, not 6324"
  delays[$name]=$delay xovers[$name]=$xover
  he_decode "$name"
done
run_each aacdec "$out"
for preset in 9 10 11 14; do
  name="p$preset"
  [ -n "${delays[$name]+x}" ] && he_decoded "$name" || continue
  delay=${delays[$name]} xover=${xovers[$name]}
  msg=$(/usr/bin/python3 - "$here" "$out/sweep.wav" "$ours" "$delay" "$xover" <<'PY'
import sys
import numpy as np
sys.path.insert(0, sys.argv[1])
from he_checks import lag_by_correlation, read_wav
src, dec = read_wav(sys.argv[2]), read_wav(sys.argv[3])
delay, xover = int(sys.argv[4]), float(sys.argv[5])
# The lag, from the core band of a sweep through it: the first second.
lag = lag_by_correlation(src[:44100, 0], dec[:44100 + 2 * delay, 0], lowpass_hz=xover - 500)
seg = dec[delay:delay + len(src)]
N, hop = 4096, 2048
w = np.hanning(N)
f = np.fft.rfftfreq(N, 1 / 44100)
core = f < xover - 200
worst, at = -999.0, (0.0, 0.0)
for c in range(2):
    for s in range(N, len(src) - 2 * N, hop):
        S = np.abs(np.fft.rfft(src[s:s + N, c] * w)) ** 2
        D = np.abs(np.fft.rfft(seg[s:s + N, c] * w)) ** 2
        tone = f[np.argmax(S)]
        if tone < xover + 500:
            continue
        r = 10 * np.log10(D[core].max() / S.max() + 1e-30)
        if r > worst:
            worst, at = r, (tone, f[core][np.argmax(D[core])])
print("lag %d, worst image in the core band %.1f dB (tone %.0f Hz, image %.0f Hz)" % (lag, worst, at[0], at[1]))
sys.exit(0 if worst < -60 and lag == delay else 1)
PY
  ) || fail "$name: $msg"
  echo "$name: crossover $xover Hz: $msg"
done
exit $status
