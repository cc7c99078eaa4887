#!/usr/bin/env bash
# Fixture step: the sources the HE-AAC and HE-AAC v2 tests of aacenc share,
# made once a run into DIR/aacenc_sources (DIR/aacenc is the encoder tests' own):
#   he/  make_sources.py's stereo sources (3 s) and bad input: NaN and
#        infinities among the music, full-scale square waves, DC, and the
#        music 100 dB down (nan, square, dc, quiet);
#   ps/  the same music, speech, clicks, tone and silence, and ps_checks.py's
#        stereo-image sources (its own pink among them).
set -euo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool py:numpy
here="$VOG_SOURCE_DIR/tools/aacenc/tests"
dir="$1/aacenc_sources"
rm -rf "$dir"
mkdir -p "$dir/he.new" "$dir/ps.new"
/usr/bin/python3 "$here/make_sources.py" "$dir/he.new" 3
/usr/bin/python3 - "$dir/he.new" <<'PY'
import sys, struct
import numpy as np
out = sys.argv[1]
def write(name, x):
    x = np.asarray(x, dtype="<f4")
    fmt = struct.pack("<HHIIHH", 3, 2, 44100, 44100 * 8, 8, 32)
    with open(out + "/" + name, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + 8 + x.nbytes) + b"WAVEfmt " + struct.pack("<I", 16) + fmt)
        f.write(b"data" + struct.pack("<I", x.nbytes) + x.tobytes())
d = open(out + "/music.wav", "rb").read()
m = np.frombuffer(d[d.find(b"data") + 8:], dtype="<f4").reshape(-1, 2).copy()
bad = m.copy()
bad[1000:1100] = np.nan
bad[30000:30010, 0] = np.inf
bad[50000:50010, 1] = -np.inf
write("nan.wav", bad)
t = np.arange(len(m)) / 44100
sq = np.sign(np.sin(2 * np.pi * 1000 * t))
write("square.wav", np.stack([sq, np.sign(np.sin(2 * np.pi * 3100 * t))], axis=1))
write("dc.wav", np.full((len(m), 2), 0.9))
write("quiet.wav", m * 1e-5)
PY
for s in music speech clicks tone silence; do ln "$dir/he.new/$s.wav" "$dir/ps.new/$s.wav"; done
/usr/bin/python3 "$here/ps_checks.py" make "$dir/ps.new"
mv "$dir/he.new" "$dir/he"
mv "$dir/ps.new" "$dir/ps"
