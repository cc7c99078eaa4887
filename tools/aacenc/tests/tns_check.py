#!/usr/bin/python3
"""Temporal noise shaping, judged on ffmpeg's decodes of aacenc's streams.

tns_check.py make DIR        writes DIR/castanets_T_R.wav for each train T
                             (0 to TRAINS - 1: sharp high clicks every ~0.3 s
                             over two quiet tones, each train with its own
                             noise and its own first click) at R = 32000 and
                             44100 Hz, the rates aacenc codes at 64 and 128
                             kbit/s stereo, and DIR/steady.wav (a steady
                             tone, 44.1 kHz); stereo float
tns_check.py preecho DB WAV:ON:OFF...
                             for each train, ON and OFF are ffmpeg's f32le
                             stereo decodes of WAV coded with and without
                             TNS; the pre-echo, the coding error in the 5 ms
                             before each click above the error on the tones
                             alone (30 to 25 ms before it), summed over the
                             clicks, must be lower with TNS than without by
                             DB dB on the mean of the trains (in dB), and
                             lower in each train
tns_check.py steady WAV ON OFF RATE
                             no frame of 1024 samples has a larger coding
                             error with TNS than without (0.5 dB allowed)
tns_check.py same OURS.wav FFMPEG.f32
                             our decoder's WAV (priming kept) and ffmpeg's
                             decode (priming dropped) of one stream agree
                             within 1e-4 once aligned
The click trains are made at the rate the encoder codes them at, so the
decode is measured against what the encoder saw: a 44.1 kHz source taken to
32 kHz by resample_poly stood 0.37 of a sample off the encoder's own
resampling, an error of 11% of the source's energy that reached into the 5 ms
ahead of the clicks, the same with TNS and without. The decodes are aligned
to the source by cross-correlation first.
"""
import sys

import numpy as np
from scipy.signal import butter, lfilter, resample_poly

from make_sources import write_wav

RATE = 44100
SECONDS = 4
PERIOD = 0.295  # seconds between clicks (not a multiple of the frame)
# (noise seed, first click in seconds) of each train: the clicks of each
# fall at other places of the frames and of the short windows.
TRAINS = [(7, 0.204), (11, 0.2154), (23, 0.2313), (41, 0.2494)]


def clicks(train, rate):
    first = TRAINS[train][1]
    return [int(round((first + k * PERIOD) * rate)) for k in range(int((SECONDS - 0.1 - first) / PERIOD))]


def castanets(train, rate):
    rng = np.random.default_rng(TRAINS[train][0])
    n = SECONDS * rate
    t = np.arange(n) / rate
    base = 0.005 * np.sin(2 * np.pi * 440 * t) + 0.004 * np.sin(2 * np.pi * 660 * t + 1.0)
    x = np.stack([base, base], axis=1)
    b, a = butter(4, [1500, 7000], btype="band", fs=rate)
    # The band-pass alone leaves the burst's spectrum ringing out above 11.5
    # kHz, the bandwidth coded at 64 kbit/s: the coder drops that part, and
    # the onset of what it drops (a band-limited click rings before its
    # start) measured as 0.00044 of pre-echo energy in the 5 ms ahead of the
    # clicks, 93% of what the 64 kbit/s stream showed, whatever the coder
    # did with the bits it codes. A causal low-pass at 9 kHz keeps the burst
    # within the coded band and adds no ringing ahead of it. It runs twice:
    # once, it leaves the burst only 17 dB down at 11.5 kHz (34 dB twice).
    b2, a2 = butter(8, 9000, fs=rate)
    m = int(0.009 * rate)
    for c in clicks(train, rate):
        # A castanet: a burst of noise in 1.5-7 kHz (within what the coder
        # keeps at 32 kHz), sharp onset, 3 ms decay.
        burst = rng.standard_normal((m, 2))
        burst[:, 1] = 0.7 * burst[:, 0] + 0.3 * burst[:, 1]
        burst *= np.exp(-np.arange(m) / (0.003 * rate))[:, None]
        x[c:c + m] += 0.6 * lfilter(b2, a2, lfilter(b2, a2, lfilter(b, a, burst, axis=0), axis=0), axis=0)
    return x


def make(folder):
    for train in range(len(TRAINS)):
        for rate in (32000, RATE):
            write_wav("%s/castanets_%d_%d.wav" % (folder, train, rate), castanets(train, rate), rate)
    n = SECONDS * RATE
    t = np.arange(n) / RATE
    # A marker click for the alignment, then the tone from 0.3 s on.
    tone = (0.25 * np.sin(2 * np.pi * 1000 * t) + 0.05 * np.sin(2 * np.pi * 3300 * t)) * (t >= 0.3)
    tone[int(0.1 * RATE)] = 0.5
    write_wav(folder + "/steady.wav", np.stack([tone, 0.8 * tone], axis=1), RATE)


def read_wav(path):
    """The samples of a stereo float WAV and its rate."""
    d = open(path, "rb").read()
    pos, rate = 12, RATE
    while pos + 8 <= len(d):
        size = int.from_bytes(d[pos + 4:pos + 8], "little")
        if d[pos:pos + 4] == b"fmt ":
            rate = int.from_bytes(d[pos + 12:pos + 16], "little")
        if d[pos:pos + 4] == b"data":
            return np.frombuffer(d[pos + 8:pos + 8 + size], "<f4").reshape(-1, 2).astype(float), rate
        pos += 8 + size + (size & 1)
    raise SystemExit("no data chunk in " + path)


def aligned(src, path, rate, span=0.5):
    y = np.fromfile(path, "<f4").reshape(-1, 2).astype(float)
    # The first half second holds the first click of every train; the steady
    # tone's marker click lies in its first 0.3 s, before the tone, whose
    # periods would otherwise match at many lags.
    a, b = src[:rate, 0], y[:rate + 8192, 0]
    corr = np.correlate(b, a[:int(span * rate)], mode="valid")
    lag = int(np.argmax(corr))
    y = y[lag:lag + len(src)]
    assert len(y) == len(src), "decode of %s is short" % path
    return y


def preecho_energies(src, rate, starts, y):
    """The pre-echo of each click: the error in the 5 ms before it above the
    codec's floor on the quiet tones, measured 30 to 25 ms before it."""
    w, f = int(0.005 * rate), int(0.030 * rate)
    return [max(0.0, np.sum((y[c - w:c] - src[c - w:c]) ** 2) - np.sum((y[c - f:c - f + w] - src[c - f:c - f + w]) ** 2))
            for c in starts]


def preecho(db, runs):
    gains = []
    for run in runs:
        wav, on_path, off_path = run.split(":")
        src, rate = read_wav(wav)
        train = int(wav.rsplit("_", 2)[1])
        starts = clicks(train, rate)
        on, off = aligned(src, on_path, rate), aligned(src, off_path, rate)
        e_on, e_off = sum(preecho_energies(src, rate, starts, on)), sum(preecho_energies(src, rate, starts, off))
        gains.append(10 * np.log10(e_off / max(e_on, 1e-20)))
        print("train %d at %d Hz: pre-echo energy %.3g with TNS, %.3g without: %.1f dB lower" % (train, rate, e_on, e_off, gains[-1]))
    mean = float(np.mean(gains))
    print("mean %.1f dB lower (at least %.1f asked), least %.1f dB" % (mean, db, min(gains)))
    return 0 if mean >= db and min(gains) > 0.0 else 1


def main():
    if sys.argv[1] == "make":
        make(sys.argv[2])
        return 0
    if sys.argv[1] == "same":
        ours, _ = read_wav(sys.argv[2])
        theirs = np.fromfile(sys.argv[3], "<f4").reshape(-1, 2).astype(float)
        corr = np.correlate(ours[:RATE + 8192, 0], theirs[:RATE // 4, 0], mode="valid")
        lag = int(np.argmax(corr))
        n = min(len(theirs), len(ours) - lag)
        diff = np.max(np.abs(ours[lag:lag + n] - theirs[:n]))
        print("our decoder against ffmpeg: largest difference %.3g (priming %d)" % (diff, lag))
        return 0 if diff < 1e-4 else 1
    if sys.argv[1] == "preecho":
        return preecho(float(sys.argv[2]), sys.argv[3:])
    rate = int(sys.argv[5])
    src, _ = read_wav(sys.argv[2])
    if rate != RATE:
        src = resample_poly(src, rate, RATE, axis=0)
    on, off = aligned(src, sys.argv[3], rate, 0.3), aligned(src, sys.argv[4], rate, 0.3)
    worst = -1e9
    for f in range(rate * 6 // 10 // 1024, len(src) // 1024 - 2):
        s = slice(f * 1024, (f + 1) * 1024)
        a = np.sum((on[s] - src[s]) ** 2) + 1e-12
        b = np.sum((off[s] - src[s]) ** 2) + 1e-12
        worst = max(worst, 10 * np.log10(a / b))
    print("steady tone: worst frame with TNS %.2f dB against without" % worst)
    return 0 if worst <= 0.5 else 1


if __name__ == "__main__":
    sys.exit(main())
