#!/usr/bin/python3
"""Multichannel renders through aacenc: one distinct tone per channel.

channels_check.py make DIR          writes 48 kHz float WAVs with a tone of
                                    its own in every channel (a low-frequency
                                    channel's at 60 Hz): DIR/NAME.wav for each
                                    NAME of CASES, with the channel mask it
                                    names (plain format chunks for none), and
                                    of PARTIAL, a tone in every channel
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
channels_check.py kind ... DB       (a sixth argument) the mix's level that
                                    aacenc gave, in dB: the -6 dB counts from
                                    there
channels_check.py peaks PCM N LAYOUT SPEAKER=PEAK...
                                    the decode stays within full scale (peak
                                    1.0), and each speaker named peaks within
                                    1 dB of PEAK (0: silent, below -40 dB)
channels_check.py order WAV PCM N [any]
                                    (PCM: f32le at the WAV's rate, or a
                                    decoder's WAV at any rate) the WAV's
                                    channels (any writer's, 16-bit or float)
                                    each carry a tone: every tone must sit in
                                    the output channel of the same number
                                    ("any": in one of its own, for a decoder
                                    that orders the channels by its layout),
                                    at least 30 dB above its leak into any
                                    other
channels_check.py table FILE        every judgement of FILE, one a line
                                    (its arguments, tab-separated), in one
                                    process (judge_table.py): a line for
                                    each, "ok: " or "FAIL: " and what it
                                    printed
"""
import struct
import sys

import numpy as np

import judge_table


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
# WAVs whose mask names fewer speakers than they have channels: a tone of its
# own in every channel.
PARTIAL = [("part6", 6, 0x7)]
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


def level(x, f, rate=RATE):
    n = len(x)
    t = np.arange(n) / rate
    w = np.hanning(n)
    return abs(np.sum(x * w * np.exp(-2j * np.pi * f * t))) / n + 1e-12


def make(out):
    t = np.arange(2 * RATE) / RATE
    for name, n, mask in CASES:
        # The low-frequency channel carries the low tone wherever it is.
        tones = [tone_of(c, s, n) for c, s in enumerate(speakers(mask, n))]
        x = np.stack([0.2 * np.sin(2 * np.pi * f * t) for f in tones], axis=1)
        write_wav("%s/%s.wav" % (out, name), x, RATE, mask)
    for name, n, mask in PARTIAL:
        x = np.stack([0.2 * np.sin(2 * np.pi * (500.0 + 400.0 * c) * t) for c in range(n)], axis=1)
        write_wav("%s/%s.wav" % (out, name), x, RATE, mask)


def read_wav(path):
    """The samples (frames by channels, full scale 1.0) and the sample rate
    of a 16-bit PCM or 32-bit float WAV, by its chunks."""
    with open(path, "rb") as f:
        b = f.read()
    pos, fmt = 12, None
    while pos + 8 <= len(b):
        cid, size = b[pos:pos + 4], struct.unpack("<I", b[pos + 4:pos + 8])[0]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", b[pos + 8:pos + 24])
        elif cid == b"data":
            data = b[pos + 8:pos + 8 + size]
            n, bits = fmt[1], fmt[5]
            x = np.frombuffer(data, "<i2" if bits == 16 else "<f4").astype(float)
            x = x[:len(x) // n * n].reshape(-1, n)
            return (x / 32768.0 if bits == 16 else x), fmt[2]
        pos += 8 + size + (size & 1)
    raise ValueError("no data chunk in " + path)


def judge(argv):
    """One judgement (argv as the command line's): its status."""
    if argv[1] == "peaks":
        pcm, n, layout = argv[2], int(argv[3]), argv[4]
        y = np.fromfile(pcm, "<f4").reshape(-1, n)
        bad = []
        top = float(np.abs(y).max())
        print("peak %.4f" % top)
        if top > 1.0:
            bad.append("the decode peaks at %.4f, past full scale" % top)
        for item in argv[5:]:
            speaker, want = item.split("=")
            names = LAYOUTS[layout]
            got = float(np.abs(y[:, names.index(speaker)]).max())
            want = float(want)
            print("%s peaks at %.4f (%.4f wanted)" % (speaker, got, want))
            if want == 0 and got > 0.01:
                bad.append("%s is not silent: peak %.4f" % (speaker, got))
            if want > 0 and abs(20 * np.log10(got / want)) > 1:
                bad.append("%s peaks at %.4f, not %.4f" % (speaker, got, want))
        for b in bad:
            print("FAIL: " + b)
        return 1 if bad else 0

    if argv[1] == "order":
        # Each at its own rate (a decode at a rate other than the WAV's, coded
        # at a rate asked for); raw f32le at the WAV's.
        x, x_rate = read_wav(argv[2])
        n = int(argv[4])
        y, y_rate = read_wav(argv[3]) if argv[3].endswith(".wav") else \
            (np.fromfile(argv[3], "<f4").reshape(-1, n), x_rate)
        y = y[y_rate // 4:y_rate // 4 + y_rate // 2].astype(float)
        anywhere = len(argv) > 5 and argv[5] == "any"
        bad = []
        if x.shape[1] != n:
            bad.append("%d channels decoded of the WAV's %d" % (n, x.shape[1]))
        taken = set()
        for c in range(min(n, x.shape[1])):
            spectrum = np.abs(np.fft.rfft(x[:, c]))
            tone = np.argmax(spectrum) * x_rate / len(x)
            levels = [level(y[:, k], tone, y_rate) for k in range(n)]
            k = int(np.argmax(levels))
            margin = 20 * np.log10(levels[k] / max(levels[j] for j in range(n) if j != k))
            print("channel %d (%.0f Hz) -> %d (%.1f dB above the rest)" % (c + 1, tone, k + 1, margin))
            if (k in taken if anywhere else k != c) or margin < 30:
                bad.append("channel %d's tone (%.0f Hz) in channel %d, %.1f dB above the rest" % (c + 1, tone, k + 1,
                                                                                              margin))
            taken.add(k)
        for b in bad:
            print("FAIL: " + b)
        return 1 if bad else 0

    mode = argv[1]
    if mode == "sides":
        wav, pcm, n, layout = argv[2], argv[3], 2, "stereo"
    else:
        wav, pcm, n, layout = argv[2], argv[3], int(argv[4]), argv[5]
    # The mix's level as aacenc gave it: the tones' levels count from there.
    mix_db = float(argv[6]) if mode == "kind" and len(argv) > 6 else 0.0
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
            if db < -6 + mix_db:
                bad.append("%s tone at %.1f dB (the mix at %.1f dB)" % (speaker, db, mix_db))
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
    return 1 if bad else 0


if sys.argv[1] == "make":
    make(sys.argv[2])
elif sys.argv[1] == "table":
    judge_table.run(sys.argv[2], judge, sys.argv[0])
else:
    sys.exit(judge(sys.argv))
