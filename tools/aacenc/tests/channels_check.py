#!/usr/bin/python3
"""Multichannel renders through aacenc: one distinct tone per channel.

channels_check.py make DIR          writes 48 kHz float WAVs with a tone of
                                    its own in every channel (a low-frequency
                                    channel's at 60 Hz): DIR/NAME.wav for each
                                    NAME of CASES, with the channel mask it
                                    names (plain format chunks for none)
channels_check.py judge WAV PCM N LAYOUT
                                    PCM is ffmpeg's f32le decode with N
                                    channels in the order of ffprobe's LAYOUT;
                                    every source tone (its speaker: the WAV's
                                    mask, else the usual layout of its count)
                                    must sit in the output channel of the same
                                    speaker, at least 30 dB above its leak
                                    into any other
channels_check.py kind WAV PCM N LAYOUT
                                    the same for a WAV whose speakers the
                                    stream has not all: every tone loudest in
                                    a channel of its kind (front, surround,
                                    LFE), not on the other side, at -6 dB or
                                    more of its source level
channels_check.py sides WAV PCM     PCM is a stereo decode: every tone of a
                                    left speaker at least 6 dB louder in the
                                    left channel than in the right (and the
                                    other way round), a centre's within 1 dB
                                    in both, each at -20 dB or more
"""
import struct
import sys

import numpy as np


RATE = 48000
TONES = [500.0, 700.0, 900.0, 60.0, 1300.0, 1700.0, 2100.0, 2500.0]
# The speakers of a WAV's mask bits, in bit order (ffmpeg's names).
BITS = ["FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC", "BC", "SL", "SR"]
# The speakers of a WAV without a mask, by its channel count.
DEFAULT_MASK = {3: 0x7, 4: 0x107, 5: 0x37, 6: 0x3F, 8: 0x63F}
# The WAVs made: name, channels, mask (0: a plain format chunk). Then
# speakers no coded configuration has all of: 6.0, hexagonal, 6.0(front),
# 4.1, octagonal, 7.1(wide), and two channels of FC+LFE and of BL+BR.
CASES = [("ch3", 3, 0), ("ch3m", 3, 0x7), ("ch4", 4, 0), ("quad", 4, 0x33), ("ch5", 5, 0), ("ch5m", 5, 0x37),
         ("ch5s", 5, 0x607), ("ch6", 6, 0), ("ch8", 8, 0),
         ("l60", 6, 0x707), ("hex", 6, 0x137), ("l60f", 6, 0x6C3), ("l41", 5, 0x10F), ("oct", 8, 0x737),
         ("l71w", 8, 0xFF), ("fclfe", 2, 0xC), ("back2", 2, 0x30)]
# The kind and side of each speaker.
KIND = {"FL": "front", "FR": "front", "FC": "front", "FLC": "front", "FRC": "front", "LFE": "LFE",
        "BL": "surround", "BR": "surround", "SL": "surround", "SR": "surround", "BC": "surround"}
LEFT, RIGHT = {"FL", "FLC", "BL", "SL"}, {"FR", "FRC", "BR", "SR"}
# ffmpeg's channel order of the layouts its AAC decoder reports.
LAYOUTS = {
    "3.0": ["FL", "FR", "FC"],
    "4.0": ["FL", "FR", "FC", "BC"],
    "5.0": ["FL", "FR", "FC", "BL", "BR"],
    "5.0(side)": ["FL", "FR", "FC", "SL", "SR"],
    "5.1": ["FL", "FR", "FC", "LFE", "BL", "BR"],
    "stereo": ["FL", "FR"],
    "5.1(side)": ["FL", "FR", "FC", "LFE", "SL", "SR"],
    "7.1": ["FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR"],
    "7.1(wide)": ["FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC"],
    "7.1(wide-side)": ["FL", "FR", "FC", "LFE", "FLC", "FRC", "SL", "SR"],
}
# Speakers that a layout of the same channel count names differently
# (surround pairs placed as side or back): the source's speaker, then the
# names accepted for it.
SAME = {"BL": {"BL", "SL"}, "BR": {"BR", "SR"}, "SL": {"SL", "BL"}, "SR": {"SR", "BR"}}


def speakers(mask, n):
    mask = mask or DEFAULT_MASK[n]
    return [BITS[b] for b in range(len(BITS)) if mask >> b & 1][:n]


def tone_of(c, speaker, n=0):
    """The tone of WAV channel c of n: the low one for the low-frequency
    channel wherever it is, and for no other."""
    if speaker == "LFE":
        return TONES[3]
    return (2900.0 if n == 8 else TONES[6]) if c == 3 else TONES[c]


def write_wav(path, x, rate, mask):
    """A float WAV of x (samples by channels); extensible with `mask` when it
    is not 0."""
    x = np.asarray(x, dtype="<f4")
    ch = x.shape[1]
    data = x.tobytes()
    fmt = struct.pack("<HHIIHH", 0xFFFE if mask else 3, ch, rate, rate * 4 * ch, 4 * ch, 32)
    if mask:
        # The float subformat GUID.
        fmt += struct.pack("<HHI", 22, 32, mask) + struct.pack("<IHH", 3, 0, 0x10) + bytes.fromhex("800000aa00389b71")
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_mask(path):
    with open(path, "rb") as f:
        head = f.read(64)
    assert head[12:16] == b"fmt "
    tag, n = struct.unpack("<HH", head[20:24])
    return (struct.unpack("<I", head[40:44])[0] if tag == 0xFFFE else 0), n


def level(x, f):
    n = len(x)
    t = np.arange(n) / RATE
    w = np.hanning(n)
    return abs(np.sum(x * w * np.exp(-2j * np.pi * f * t))) / n + 1e-12


if sys.argv[1] == "make":
    t = np.arange(2 * RATE) / RATE
    for name, n, mask in CASES:
        # The low-frequency channel carries the low tone wherever it is.
        tones = [tone_of(c, s, n) for c, s in enumerate(speakers(mask, n))]
        x = np.stack([0.2 * np.sin(2 * np.pi * f * t) for f in tones], axis=1)
        write_wav("%s/%s.wav" % (sys.argv[2], name), x, RATE, mask)
    sys.exit(0)

mode = sys.argv[1]
if mode == "sides":
    wav, pcm, n, layout = sys.argv[2], sys.argv[3], 2, "stereo"
else:
    wav, pcm, n, layout = sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
assert layout in LAYOUTS and len(LAYOUTS[layout]) == n, "layout %s for %d channels" % (layout, n)
names = LAYOUTS[layout]
y = np.fromfile(pcm, "<f4").reshape(-1, n)[RATE // 2:RATE // 2 + RATE].astype(float)
bad = []
mask, count = read_mask(wav)
for c, speaker in enumerate(speakers(mask, count)):
    tone = tone_of(c, speaker, count)
    levels = [level(y[:, k], tone) for k in range(n)]
    k = int(np.argmax(levels))
    # A sine of amplitude 0.2 under the window: 0.05.
    db = 20 * np.log10(levels[k] / 0.05)
    if mode == "sides":
        side = 20 * np.log10(levels[0] / levels[1])
        print("%s: %.1f dB, left %.1f dB over right" % (speaker, db, side))
        if speaker in LEFT and side < 6 or speaker in RIGHT and side > -6:
            bad.append("%s tone not on its side: left %.1f dB over right" % (speaker, side))
        if speaker not in LEFT | RIGHT | {"LFE"} and abs(side) > 1:
            bad.append("%s tone not in the middle: left %.1f dB over right" % (speaker, side))
        if speaker != "LFE" and db < -20:
            bad.append("%s tone at %.1f dB" % (speaker, db))
        continue
    if mode == "kind":
        print("%s -> %s at %.1f dB" % (speaker, names[k], db))
        if KIND[names[k]] != KIND[speaker] or (speaker in LEFT and names[k] in RIGHT) or \
                (speaker in RIGHT and names[k] in LEFT):
            bad.append("%s tone (%.0f Hz) in %s" % (speaker, tone, names[k]))
        if db < -6:
            bad.append("%s tone at %.1f dB" % (speaker, db))
        continue
    want = SAME.get(speaker, {speaker})
    if names[k] not in want:
        bad.append("%s tone (%.0f Hz) in %s" % (speaker, tone, names[k]))
    others = max(levels[j] for j in range(n) if j != k)
    margin = 20 * np.log10(levels[k] / others)
    if margin < 30:
        bad.append("%s tone leaks: %.1f dB" % (speaker, margin))
    print("%s -> %s (%.1f dB above the rest)" % (speaker, names[k], margin))
for b in bad:
    print("FAIL: " + b)
sys.exit(1 if bad else 0)
