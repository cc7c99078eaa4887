#!/usr/bin/env bash
# Large units: ffmpeg's encoder at high rates writes mono units whose spectral
# data passes 6,144 bits (units of 800 bytes and more). Three such files
# (22.05 kHz at 128k, 44.1 and 48 kHz at 256k) are read whole by aacdec at
# 60 dB or more against ffmpeg's float decode; in the Windows builds the
# stand-in host reads them whole as well, within 1 LSB of aacdec's float
# decode converted as the plug-in converts, and at 60 dB or more against
# ffmpeg's.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg py:numpy
py=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Noise at 100 bursts a second: the encoder spends far more than its average
# on some units.
for form in 22050:128k:2.5 44100:256k:2 48000:256k:2; do
  IFS=: read -r rate bitrate seconds <<<"$form"
  name="mono${rate}_$bitrate"
  m4a="$work/$name.m4a"
  ffmpeg -nostdin -v error -f lavfi -i "aevalsrc=0.5*random(0)*sin(2*PI*50*t):s=$rate:d=$seconds" \
    -c:a aac -aac_pns 0 -b:a "$bitrate" -ar "$rate" -ac 1 "$m4a" || { fail "ffmpeg $name"; continue; }
  ffmpeg -nostdin -v error -ignore_editlist 1 -flags2 skip_manual -i "$m4a" -f f32le "$work/$name.f32" ||
    { fail "ffmpeg's decode of $name"; continue; }
  out=$(run_build_tool aacdec "$m4a" "$work/$name.aacdec.wav" 2>&1) || { fail "aacdec $name: $out"; continue; }
  hostwav=-
  if [ "${VOG_WIN32:-OFF}" = ON ]; then
    hostwav="$work/$name.host.wav"
    out=$(run_tool host read "$m4a" "$hostwav" 2>&1 | tr -d '\r'); rc=${PIPESTATUS[0]}
    [ "$rc" -eq 0 ] || { fail "host read $name: exit $rc: $out"; continue; }
  fi
  "$py" - "$m4a" "$work/$name.f32" "$work/$name.aacdec.wav" "$hostwav" <<'EOF' || fail "$name"
import struct, sys, wave
import numpy as np
import mp4walk
m4a, ref, ours, host = sys.argv[1:]
# The file holds units past 768 bytes, or the test tests nothing.
d = open(m4a, "rb").read()
stbl = mp4walk.find(d, 0, len(d), ["moov", "trak", "mdia", "minf", "stbl"])
stsz, _ = mp4walk.find(d, stbl[0], stbl[1], ["stsz"])
count = struct.unpack(">I", d[stsz + 8:stsz + 12])[0]
largest = max(struct.unpack(">%dI" % count, d[stsz + 12:stsz + 12 + 4 * count]))
assert largest > 800, "largest unit %d bytes: no large unit to read" % largest
ref = np.fromfile(ref, dtype="<f4").astype(np.float64)
w = open(ours, "rb").read()
i = w.find(b"data")
flt = np.frombuffer(w[i + 8:], dtype="<f4").astype(np.float64)
def snr(x):
    r = ref[:len(x)]
    return 10 * np.log10((r ** 2).sum() / max(((r - x) ** 2).sum(), 1e-30))
assert len(flt) == len(ref), "aacdec %d frames, ffmpeg %d" % (len(flt), len(ref))
s = snr(flt)
print("%s: largest unit %d bytes, %d frames; aacdec %.1f dB against ffmpeg" % (m4a, largest, len(flt), s), end="")
assert s >= 60, s
if host != "-":
    with wave.open(host) as h:
        got = np.frombuffer(h.readframes(h.getnframes()), dtype="<i2").astype(np.int64)
    # The host reads as long as the time table says (the last unit's part of
    # it); aacdec writes every unit whole.
    want = np.trunc(np.clip(flt * 32768.0, -32768.0, 32767.0)).astype(np.int64)
    assert len(want) - 1024 < len(got) <= len(want), "host %d frames, aacdec %d" % (len(got), len(want))
    want = want[:len(got)]
    lsb = int(np.abs(got - want).max())
    s = snr(got / 32768.0)
    print("; host within %d LSB of aacdec, %.1f dB against ffmpeg" % (lsb, s), end="")
    assert lsb <= 1 and s >= 60, (lsb, s)
print()
EOF
done
[ $status -eq 0 ] && echo "high-rate units: ok"
exit $status
