#!/usr/bin/python3
"""Long-term prediction and the error-resilient syntax, judged on decodes.

ltp_er_check.py make WAV     writes a stereo 32 kHz source of two harmonic
                             tones (220 Hz and 330 Hz, twelve and ten
                             partials), the steady periodic sound that the
                             prediction is made for
ltp_er_check.py snr WAV DECODED.wav MIN_DB
                             each channel of the decode (at the source's
                             rate), aligned by cross-correlation, keeps at
                             least MIN_DB of SNR against the source and
                             the decode is not short; prints the figures
ltp_er_check.py predicted M4A
                             most long-window units of the type 19 file
                             carry prediction; prints the count
ltp_er_check.py table FILE   every judgement of FILE (snr or predicted), one
                             a line (its arguments, tab-separated), in one
                             process (judge_table.py): a line for each, "ok: "
                             or "FAIL: " and what it printed
"""
import os
import struct
import sys
import wave

import numpy as np

import judge_table

RATE = 32000


def read_wav(path):
    w = wave.open(path)
    n = w.getnchannels()
    width = w.getsampwidth()
    data = w.readframes(w.getnframes())
    if width == 2:
        x = np.frombuffer(data, "<i2").astype(float) / 32768.0
    else:
        x = np.frombuffer(data, "<i4").astype(float) / 2147483648.0
    return x.reshape(-1, n), w.getframerate()


def make(path):
    t = np.arange(4 * RATE) / RATE
    chans = []
    for f0, parts, decay in ((220.0, 12, 0.8), (330.0, 10, 0.75)):
        x = sum(np.sin(2 * np.pi * f0 * k * t + k) * decay ** k for k in range(1, parts + 1))
        chans.append(0.4 * x / np.max(np.abs(x)))
    pcm = (np.stack(chans, 1) * 32767).astype("<i2")
    w = wave.open(path, "wb")
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(RATE)
    w.writeframes(pcm.tobytes())
    w.close()


def samples(path):
    """The access units of the MP4 file's first track."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
    from mp4walk import find
    data = open(path, "rb").read()
    stbl = find(data, 0, len(data), ["moov", "trak", "mdia", "minf", "stbl"])
    sz = find(data, stbl[0], stbl[1], ["stsz"])
    fixed, count = struct.unpack(">II", data[sz[0] + 4:sz[0] + 12])
    sizes = [fixed] * count if fixed else list(struct.unpack(">%dI" % count, data[sz[0] + 12:sz[0] + 12 + 4 * count]))
    sc = find(data, stbl[0], stbl[1], ["stsc"])
    runs = [struct.unpack(">III", data[sc[0] + 8 + 12 * i:sc[0] + 20 + 12 * i])
            for i in range(struct.unpack(">I", data[sc[0] + 4:sc[0] + 8])[0])]
    co = find(data, stbl[0], stbl[1], ["stco"])
    offsets = struct.unpack(">%dI" % struct.unpack(">I", data[co[0] + 4:co[0] + 8])[0], data[co[0] + 8:co[1]])
    units, k = [], 0
    for c, offset in enumerate(offsets):
        per = [r[1] for r in runs if r[0] <= c + 1][-1]
        for _ in range(per):
            if k < count:
                units.append(data[offset:offset + sizes[k]])
                offset += sizes[k]
                k += 1
    return units


def predicted(path):
    """Units of an error-resilient channel pair element (no element id) whose
    predictor flag is set: with a common window it follows the element tag,
    the flag, the reserved bit, window sequence and shape and max_sfb; without
    one, the first channel's global gain comes first."""
    def bit(u, i):
        return (u[i >> 3] >> (7 - (i & 7))) & 1
    units = samples(path)
    longs = flagged = 0
    for u in units:
        if len(u) < 4:
            continue
        at = 5 if bit(u, 4) else 13
        if bit(u, at + 1) * 2 + bit(u, at + 2) == 2:
            continue
        longs += 1
        flagged += bit(u, at + 10)
    print("%d of %d long-window units predicted" % (flagged, longs))
    return 0 if longs and flagged >= 0.5 * longs else 1


def snr(src_path, dec_path, min_db):
    ref, rate = read_wav(src_path)
    dec, drate = read_wav(dec_path)
    if drate != rate or dec.shape[1] < ref.shape[1]:
        print("decode is %d Hz, %d channels" % (drate, dec.shape[1]))
        return 1
    # A decoder that stops at a frame it cannot read leaves a short decode.
    if len(dec) < 0.95 * len(ref):
        print("decode of %d samples for %d" % (len(dec), len(ref)))
        return 1
    bad = 0
    figures = []
    for c in range(ref.shape[1]):
        a, b = ref[:, c], dec[:, c]
        n = min(len(a), len(b))
        size = 1 << int(np.ceil(np.log2(2 * n)))
        xc = np.fft.irfft(np.fft.rfft(b[:n], size) * np.conj(np.fft.rfft(a[:n], size)), size)
        lag = int(np.argmax(xc[:8192]))
        m = min(len(a), len(b) - lag) - 2048
        r, d = a[2048:m], b[lag + 2048:lag + m]
        db = 10 * np.log10(np.sum(r * r) / max(np.sum((r - d) ** 2), 1e-20))
        figures.append("channel %d %.1f dB (lag %d)" % (c, db, lag))
        if db < min_db:
            bad = 1
    print(", ".join(figures))
    return bad


def judge(argv):
    if argv[1] == "predicted":
        return predicted(argv[2])
    return snr(argv[2], argv[3], float(argv[4]))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
        sys.exit(0)
    if sys.argv[1] == "table":
        judge_table.run(sys.argv[2], judge, sys.argv[0])
        sys.exit(0)
    sys.exit(judge(sys.argv))
