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
count=0
while read -r base srcch frames rate ch bitrate profile delay; do
  delay=${delay%$'\r'}
  name=$(basename "$base")
  f="$base.m4a"
  count=$((count + 1))
  ffmpeg -nostdin -v error -err_detect explode -xerror -i "$f" -f f32le "$tmp/dec.f32" -y 2>"$tmp/err"
  [ -s "$tmp/err" ] && { fail "$name: ffmpeg: $(head -c 300 "$tmp/err")"; continue; }
  probe=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,profile,sample_rate,channels \
    -of default=nw=1:nk=1 "$f" | paste -sd/)
  [ "$probe" = "aac/$profile/$rate/$ch" ] || fail "$name: ffprobe $probe"
  mediainfo "$f" | grep -q SBR || fail "$name: mediainfo reports no SBR"
  if [ "$profile" = HE-AACv2 ]; then mediainfo "$f" | grep -q PS || fail "$name: mediainfo reports no PS"; fi
  faad_decode "$f" "$tmp/faad.wav" "$frames" || fail "$name: faad: $faad_said"
  # The presets ask for backward-compatible explicit signalling (their
  # codecParam3 is 1): the configuration in the esds box starts as AAC-LC at
  # the core rate, and the SBR (and PS) sync extensions follow the core's.
  /usr/bin/python3 - "$f" "$profile" <<'PY' || fail "$name: signalling"
import sys
d = open(sys.argv[1], "rb").read()
pos = d.find(b"esds") + 8  # past the version and flags
def descriptor(pos):  # tag, body start, body length
    tag, n, pos = d[pos], 0, pos + 1
    while True:
        n, pos = (n << 7) | (d[pos] & 0x7F), pos + 1
        if not d[pos - 1] & 0x80:
            return tag, pos, n
tag, body, _ = descriptor(pos)  # ES_Descriptor: id, flags (no optional parts)
tag, body, _ = descriptor(body + 3)  # DecoderConfigDescriptor: 13 bytes of fields
tag, body, n = descriptor(body + 13)  # DecoderSpecificInfo
assert tag == 5
asc = d[body:body + n]
bits = "".join("{:08b}".format(b) for b in asc)
want = "00010" + "0111" + ("0001" if sys.argv[2] == "HE-AACv2" else "0010") + "000" + "01010110111" + "00101" + "1" + "0100"
if sys.argv[2] == "HE-AACv2":
    want += "10101001000" + "1"
print("configuration", asc.hex())
sys.exit(0 if bits.startswith(want) and len(bits) - len(want) < 8 else 1)
PY
  /usr/bin/python3 - "$base.f32" "$tmp/dec.f32" "$srcch" "$ch" "$delay" <<'PY' || fail "$name: levels"
import sys
import numpy as np
src = np.fromfile(sys.argv[1], dtype="<f4").reshape(-1, int(sys.argv[3])).astype(float)[:, 0]
dec = np.fromfile(sys.argv[2], dtype="<f4").reshape(-1, int(sys.argv[4])).astype(float)[:, 0]
delay = int(sys.argv[5])
ref, sig = src, dec
n = 1 << int(np.ceil(np.log2(len(ref) + len(sig))))
G = np.fft.rfft(sig, n) * np.conj(np.fft.rfft(ref, n))
G[np.fft.rfftfreq(n, 1 / 44100) > 4000] = 0
cc = np.fft.irfft(G / (np.abs(G) + 1e-12), n)
lags = np.concatenate([np.arange(-2048, 0), np.arange(0, delay + 2048)])
lag = int(lags[np.argmax(cc[lags])])
print("lag %d (delay %d hidden), %d frames decoded for %d" % (lag, delay, len(dec), len(src)))
assert lag == 0, ("ffmpeg's decode lags the source", lag)
assert 0 <= len(dec) - len(src) < 2048, ("the decode does not end within a unit after the source", len(dec))
seg = dec[:len(src)]
def bands(x, lo, hi):
    X = np.abs(np.fft.rfft(x * np.hanning(len(x)))) ** 2
    f = np.fft.rfftfreq(len(x), 1 / 44100)
    r = []
    for c in 1000 * 2 ** (np.arange(-10, 14) / 3):
        a, b = c * 2 ** (-1 / 6), c * 2 ** (1 / 6)
        if a >= lo and b <= hi:
            r.append((c, 10 * np.log10(X[(f >= a) & (f < b)].sum())))
    return r
bad = 0
for (c, a), (_, b) in zip(bands(src, 8900, 14300), bands(seg, 8900, 14300)):
    print("%.0f Hz %+.2f dB" % (c, b - a))
    bad += abs(b - a) > 2
(c, a), (_, b) = bands(src, 350, 450)[0], bands(seg, 350, 450)[0]
print("440 Hz %+.2f dB" % (b - a))
bad += abs(b - a) > 1
sys.exit(1 if bad else 0)
PY
done <"$list"
[ "$count" -eq 12 ] || fail "$count renders listed, 12 expected"
echo "$count renders checked"
exit $status
