#!/usr/bin/env bash
# A hand-built three-unit stream whose first unit is a fill element followed by
# a channel element in a LONG_START window (fill_long_start.py), decoded by
# aacdec and compared with the output worked out from the decoding rules:
# - with fill bytes in the fill element, aacdec and ffmpeg both give the
#   worked-out output (ffmpeg checks the worked-out output);
# - with SBR data in the fill element, before any channel element of its
#   unit, the data extends nothing: aacdec gives the same mono 44.1 kHz output
#   (it used to switch the stream to SBR at twice the rate).
set -uo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg py:numpy
gen="$(dirname "$0")/fill_long_start.py"
[ -f "$VOG_SHARED_DIR/aac-tables/aac_huffman.json" ] || tool_missing "the shared AAC tables ($VOG_SHARED_DIR/aac-tables)"

# Prints "rate channels snr-per-unit..." of a float WAV against the reference.
compare() {  # WAV REFERENCE
  /usr/bin/python3 - "$1" "$2" <<'PY'
import struct, sys
import numpy as np
b = open(sys.argv[1], "rb").read()
channels, rate = struct.unpack("<HI", b[22:28])
at = b.find(b"data")
got = np.frombuffer(b[at + 8:], "<f4")
ref = np.fromfile(sys.argv[2], "<f4")
out = [str(rate), str(channels)]
for k in range(3):
    r, g = ref[k * 1024:(k + 1) * 1024], got[k * 1024:(k + 1) * 1024]
    if len(g) < len(r):
        out.append("short")
        continue
    e = float(np.sum((r - g) ** 2))
    out.append("%.1f" % (10 * np.log10(float(np.sum(r * r)) / e)) if e > 0 else "exact")
print(" ".join(out))
PY
}
ok_units() { for s in "$@"; do case $s in exact) ;; short) return 1 ;; *) awk "BEGIN{exit !($s >= 100)}" || return 1 ;; esac; done; }

for kind in fill sbr; do
  /usr/bin/python3 "$gen" "$kind" "$work/$kind.aac" "$work/$kind.ref" || { fail "$kind: generator"; continue; }
  ffmpeg -nostdin -v error -y -f aac -i "$work/$kind.aac" -c copy "$work/$kind.m4a" || { fail "$kind: remux"; continue; }
  run_build_tool aacdec "$work/$kind.m4a" "$work/$kind.wav" >/dev/null || { fail "$kind: aacdec failed"; continue; }
  read -r rate ch u1 u2 u3 <<< "$(compare "$work/$kind.wav" "$work/$kind.ref")"
  [ "$rate $ch" = "44100 1" ] || fail "$kind: aacdec gives $ch channels at $rate Hz, the stream is mono 44.1 kHz"
  ok_units "$u1" "$u2" "$u3" || fail "$kind: aacdec against the worked-out output, units 1-3: $u1 $u2 $u3 dB"
  echo "$kind: aacdec $ch ch $rate Hz, units 1-3 against the worked-out output: $u1 $u2 $u3 dB"
done

# ffmpeg on the fill-bytes stream: the worked-out output is what an
# independent decoder gives.
ffmpeg -nostdin -v error -y -f aac -i "$work/fill.aac" -c:a pcm_f32le "$work/ff.wav" || fail "ffmpeg decode"
read -r rate ch u1 u2 u3 <<< "$(compare "$work/ff.wav" "$work/fill.ref")"
ok_units "$u1" "$u2" "$u3" || fail "ffmpeg against the worked-out output, units 1-3: $u1 $u2 $u3 dB"
echo "fill: ffmpeg against the worked-out output, units 1-3: $u1 $u2 $u3 dB"
exit $status
