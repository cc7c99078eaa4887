#!/usr/bin/python3
"""Stereo-image checks of an HE-AAC v2 render, as ffmpeg decodes it.

ps_checks.py make DIR          writes the stereo sources below into DIR
ps_checks.py KIND SOURCE.wav RENDER.m4a   checks one render (whose edit list
                                           hides the encoder's delay: ffmpeg's
                                           decode starts with the source)

KIND (and the source of the same name):
  pan          band-limited noises, each panned to its own level difference
               between -12 and +12 dB: each band's decoded level difference
               within 2 dB of the source's
  independent  independent noises in the two channels: the decoded
               channels' correlation below 0.4 in every parameter band above
               1 kHz (of the 10-band layout, within the coded range)
  same         the same noise in both channels, the right 3 dB down:
               correlation above 0.9 in the same bands
  pink         independent pink noises in the two channels: the decoded
               channels' levels within 2 dB of each other in every 1/3-octave
               band from 63 Hz to 1 kHz (the source's are within 0.5 dB)
  tones        pairs of tones in turn (200/300, 440/660, 440/520, 1000/1300
               and 3000/3600 Hz), the lower to the left and the higher to
               the right, hard-panned and then 6 dB apart (all but
               440/520): each tone louder
               on its own side, and where the source's level difference is
               at most 12 dB, the decoded one within 3 dB of it
  mono         left = right: the decoded L - R at least 50 dB under L
  loud         partly correlated pink noise peaking at -2 dBFS: the overall
               level (both channels) of every 1/3-octave band from 100 Hz to
               14 kHz within 2 dB, and no decoded sample at or past full
               scale (the rebuilt stereo image moves waveform peaks by about
               a decibel either way: 2 dB of headroom is what a source needs)
"""
import struct
import subprocess
import sys

import numpy as np

RATE = 44100
SECONDS = 4
# Parameter bands of the 10-band layout above 1 kHz, in QMF bands of 344.5 Hz
# (the highest stops at 14 kHz, inside every preset's coded range).
PAR_BANDS = [(3, 5), (5, 7), (7, 9), (9, 14), (14, 23), (23, 40)]
QMF_HZ = RATE / 128
# Noise bands of the pan source (Hz) and their level differences (dB, left
# over right): each sits inside one parameter band with a gap to the next.
PANS = [(300, 700, -9), (1150, 1600, 12), (1850, 2300, -6), (3300, 4600, 6), (5100, 7600, -12), (9000, 13000, 3)]
# The tone pairs (Hz) and the level difference of each tone between its side
# and the other (dB; None: hard-panned), one pair a second in this order. The
# 440/520 pair straddles the border of two parameter bands (517 Hz), where
# each band holds part of both tones: it is checked hard-panned only.
TONE_PAIRS = [(200, 300), (440, 660), (440, 520), (1000, 1300), (3000, 3600)]
TONE_PANS = [None, 6]
PARTLY_PANNED = [(200, 300), (440, 660), (1000, 1300), (3000, 3600)]


def write_wav(path, x):
    x = np.asarray(x, dtype="<f4")
    fmt = struct.pack("<HHIIHH", 3, 2, RATE, RATE * 8, 8, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + 8 + x.nbytes) + b"WAVEfmt " + struct.pack("<I", 16) + fmt)
        f.write(b"data" + struct.pack("<I", x.nbytes) + x.tobytes())


def read_wav(path):
    d = open(path, "rb").read()
    i = d.find(b"data")
    return np.frombuffer(d[i + 8:], dtype="<f4").reshape(-1, 2).astype(float)


def band(x, lo, hi):
    X = np.fft.rfft(x, axis=0)
    f = np.fft.rfftfreq(len(x), 1 / RATE)
    X[(f < lo) | (f >= hi)] = 0
    return np.fft.irfft(X, len(x), axis=0)


def make(out):
    rng = np.random.default_rng(18)
    n = RATE * SECONDS
    noise = lambda: rng.standard_normal(n)
    pan = np.zeros((n, 2))
    for lo, hi, db in PANS:
        b = band(noise(), lo, hi)
        g = 10 ** (db / 40)
        pan[:, 0] += b * g
        pan[:, 1] += b / g
    write_wav(out + "/pan.wav", 0.3 * pan / np.abs(pan).max())
    a, b = noise(), noise()
    write_wav(out + "/independent.wav", 0.1 * np.stack([a, b], axis=1))
    write_wav(out + "/same.wav", 0.1 * np.stack([a, a * 10 ** (-3 / 20)], axis=1))
    spec = np.fft.rfft(np.stack([noise(), noise()], axis=1), axis=0)
    spec /= np.sqrt(np.maximum(np.arange(spec.shape[0]), 1))[:, None]
    p = np.fft.irfft(spec, n, axis=0)
    write_wav(out + "/pink.wav", 0.3 * p / np.abs(p).max())
    write_wav(out + "/tones.wav", tone_pairs())
    # Mono: music-like tones and noise, the same in both channels.
    t = np.arange(n) / RATE
    m = 0.2 * np.sin(2 * np.pi * 440 * t) * (1 + np.sin(2 * np.pi * 0.5 * t)) + 0.05 * band(noise(), 100, 15000)
    write_wav(out + "/mono.wav", np.stack([m, m], axis=1))
    spec = np.fft.rfft(rng.standard_normal((n, 2)), axis=0)
    f = np.maximum(np.arange(spec.shape[0]), 1)[:, None]
    p = np.fft.irfft(spec / np.sqrt(f), n, axis=0)
    p = p @ np.array([[1.0, 0.5], [0.3, 1.0]])  # partly correlated
    write_wav(out + "/loud.wav", 10 ** (-2 / 20) * p / np.abs(p).max())


def tone_pairs():
    t = np.arange(RATE) / RATE
    ramp = np.minimum(1, np.minimum(t, t[::-1]) / 0.02)
    parts = []
    for db in TONE_PANS:
        other = 0 if db is None else 10 ** (-db / 20)
        for lo, hi in TONE_PAIRS if db is None else PARTLY_PANNED:
            a, b = 0.2 * ramp * np.sin(2 * np.pi * lo * t), 0.2 * ramp * np.sin(2 * np.pi * hi * t)
            parts.append(np.stack([a + other * b, b + other * a], axis=1))
    return np.vstack(parts)


def tone_level(x, f):
    """dB of the tone at f in each channel of x (a Hann window's peak bin)."""
    X = np.abs(np.fft.rfft(x * np.hanning(len(x))[:, None], axis=0)) ** 2
    k = int(round(f * len(x) / RATE))
    return 10 * np.log10(X[k - 2:k + 3].sum(axis=0) + 1e-30)


def ffmpeg_decode(path):
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "f32le", "-ac", "2", "-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(out, dtype="<f4").reshape(-1, 2).astype(float)


def third_octaves(x):
    X = (np.abs(np.fft.rfft(x * np.hanning(len(x))[:, None], axis=0)) ** 2).sum(axis=1)
    f = np.fft.rfftfreq(len(x), 1 / RATE)
    out = []
    for c in 1000 * 2 ** (np.arange(-10, 12) / 3):
        a, b = c * 2 ** (-1 / 6), c * 2 ** (1 / 6)
        if a >= 100 and b <= 14000:
            out.append((c, 10 * np.log10(X[(f >= a) & (f < b)].sum() + 1e-30)))
    return out


def check(kind, src_path, dec, say=print):
    """The checks of one render whose decode by ffmpeg is dec (frames by 2
    channels): prints what it measures through say, returns what failed."""
    src = read_wav(src_path)
    n = len(src)
    seg = dec[:n]
    bad = []
    if kind == "tones":
        res = []
        i = 0
        for db in TONE_PANS:
            for lo, hi in TONE_PAIRS if db is None else PARTLY_PANNED:
                # The middle of each second: clear of the parameters' glide.
                s = slice(i * RATE + RATE // 4, (i + 1) * RATE - RATE // 4)
                i += 1
                for f, side in ((lo, 0), (hi, 1)):
                    got = tone_level(seg[s], f)
                    want = tone_level(src[s], f)
                    d, w = got[side] - got[1 - side], want[side] - want[1 - side]
                    res.append("%d%s %+.1f/%+.1f" % (f, "LR"[side], d, w))
                    if d <= 0:
                        bad.append("%d Hz (pair %d/%d, %s): on the wrong side, %+.1f dB" %
                                   (f, lo, hi, "hard" if db is None else "%d dB" % db, d))
                    elif w <= 12 and abs(d - w) > 3:
                        bad.append("%d Hz (pair %d/%d): level difference %+.1f dB, source %+.1f dB" % (f, lo, hi, d, w))
        say("tones (own side over the other, decoded/source):", ", ".join(res))
    # The first and last half second: the encoder's start and the flush.
    cut = slice(RATE // 2, n - RATE // 2)
    seg, src = seg[cut], src[cut]
    if kind == "pink":
        res = []
        for c in 1000 * 2 ** (np.arange(-12, 1) / 3):
            lo, hi = c * 2 ** (-1 / 6), c * 2 ** (1 / 6)
            b, s = band(seg, lo, hi), band(src, lo, hi)
            got = 10 * np.log10((b[:, 0] ** 2).sum() / (b[:, 1] ** 2).sum())
            want = 10 * np.log10((s[:, 0] ** 2).sum() / (s[:, 1] ** 2).sum())
            rho = (b[:, 0] * b[:, 1]).sum() / np.sqrt((b[:, 0] ** 2).sum() * (b[:, 1] ** 2).sum())
            res.append("%.0f Hz %+.1f (%.2f)" % (c, got, rho))
            if abs(got - want) > 2:
                bad.append("independent pink noises: the %.0f Hz band %+.1f dB left over right, source %+.1f dB" %
                           (c, got, want))
        say("pink: left over right (coherence):", ", ".join(res))
    if kind == "pan":
        res = []
        for lo, hi, db in PANS:
            b = band(seg, lo + 50, hi - 50)
            got = 10 * np.log10((b[:, 0] ** 2).sum() / (b[:, 1] ** 2).sum())
            res.append("%d-%d Hz %+.1f/%+.1f" % (lo, hi, got, db))
            if abs(got - db) > 2:
                bad.append("band %d-%d Hz: level difference %+.2f dB, source %+.0f dB" % (lo, hi, got, db))
        say("pan:", ", ".join(res))
    if kind in ("independent", "same"):
        res = []
        for k0, k1 in PAR_BANDS:
            b = band(seg, k0 * QMF_HZ, k1 * QMF_HZ)
            rho = (b[:, 0] * b[:, 1]).sum() / np.sqrt((b[:, 0] ** 2).sum() * (b[:, 1] ** 2).sum())
            res.append("%.0f Hz %.2f" % (k0 * QMF_HZ, rho))
            if kind == "independent" and rho >= 0.4:
                bad.append("independent noises correlate at %.2f from %.0f Hz" % (rho, k0 * QMF_HZ))
            if kind == "same" and rho <= 0.9:
                bad.append("the same noise correlates at only %.2f from %.0f Hz" % (rho, k0 * QMF_HZ))
        say(kind + ":", ", ".join(res))
    if kind == "mono":
        side = 10 * np.log10(((seg[:, 0] - seg[:, 1]) ** 2).sum() / (seg[:, 0] ** 2).sum() + 1e-30)
        say("mono: L - R %.1f dB under L" % -side)
        if side > -50:
            bad.append("the mono source decodes with L - R only %.1f dB under L" % -side)
    if kind == "loud":
        hs, hd = third_octaves(src), dict(third_octaves(seg))
        say("loud: 1/3 octaves", " ".join("%.0f:%+.1f" % (f, hd[f] - lv) for f, lv in hs))
        for f, lv in hs:
            if abs(hd[f] - lv) > 2:
                bad.append("the %.0f Hz band moved by %+.2f dB" % (f, hd[f] - lv))
        peak = np.abs(dec).max()
        say("loud: source peak %.3f, decoded peak %.3f" % (np.abs(src).max(), peak))
        if peak >= 1.0:
            bad.append("the decode clips (peak %.3f) where the source did not" % peak)
    return bad


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
        sys.exit(0)
    failed = check(sys.argv[1], sys.argv[2], ffmpeg_decode(sys.argv[3]))
    for b in failed:
        print("FAIL:", b)
    sys.exit(1 if failed else 0)
