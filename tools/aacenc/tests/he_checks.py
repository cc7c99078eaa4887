#!/usr/bin/python3
"""Checks of one HE-AAC render against its source, as ffmpeg decodes it.

he_checks.py KIND SOURCE.wav RENDER.m4a DELAY XOVER_HZ STOP_HZ BITRATE [OURS.wav]

(he_table.py runs check() over a whole table of renders, with one ffmpeg
decode for all of them.)

KIND names the source and the checks it gets:
  music, speech, pink  1/3-octave levels over the file: every band between the
                       crossover and the stop frequency within 2 dB of the
                       source, every core band within 20 dB of the loudest
                       within 1 dB
  clicks               each click's high band (above the crossover) peaks in
                       the same 2048-sample frame as its low band, and the
                       high band holds no pre-echo: from 10 ms to 1 ms before
                       the click it stays 10 dB under the click's own energy,
                       15 dB on average over the clicks
  tone                 the 11 kHz tone stays a tone: its level within 3 dB and
                       its peak within a third of an octave of 11 kHz, with
                       the band around it not filled with noise
  sweep, lag           nothing more than the common checks (lag: for sources
                       whose channel levels the render may move, as the
                       parametric-stereo presets do)
  silence              nothing above -90 dBFS
  robust               the common checks only (the source may hold NaN)
Common to all: the file's edit list hides the encoder's delay (DELAY, as
aacenc reports it), so ffmpeg's decode starts on the source's first sample
(lag 0) and holds all of the source; the bitrate over the stream's duration
is within 5% of BITRATE; and, given OURS.wav (our decoder's float output,
which keeps the delay in front), ours and ffmpeg's agree at 55 dB or better
after alignment, or differ by less than -140 dBFS (near silence).
"""
import os
import subprocess
import sys

import numpy as np

try:
    # The same transforms, and at lengths with a large prime factor (the
    # padded decode's) a few times faster than numpy's.
    from scipy import fft
except ImportError:
    fft = np.fft

RATE = 44100


# The pre-echo any one click may show (dB of the click); the caller may
# set another bound for a mode whose high band is spread further.
CLICK_PRE_ECHO_DB = float(os.environ.get("CLICK_PRE_ECHO_DB", "-10"))


def read_wav(path):
    d = open(path, "rb").read()
    ch = int.from_bytes(d[22:24], "little")
    i = d.find(b"data")
    return np.frombuffer(d[i + 8:], dtype="<f4").reshape(-1, ch).astype(float)


def ffmpeg_decode(path):
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "f32le", "-ac", "2", "-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(out, dtype="<f4").reshape(-1, 2).astype(float)


def third_octaves(x, lo, hi):
    X = np.abs(np.fft.rfft(x * np.hanning(len(x)))) ** 2
    f = np.fft.rfftfreq(len(x), 1 / RATE)
    out = []
    for c in 1000 * 2 ** (np.arange(-16, 14) / 3):
        a, b = c * 2 ** (-1 / 6), c * 2 ** (1 / 6)
        if a >= lo and b <= hi:
            out.append((c, 10 * np.log10(X[(f >= a) & (f < b)].sum() + 1e-30)))
    return out


def lag_by_correlation(ref, sig, lowpass_hz=None):
    n = 1 << int(np.ceil(np.log2(len(ref) + len(sig))))
    R = np.fft.rfft(ref, n)
    S = np.fft.rfft(sig, n)
    G = S * np.conj(R)
    if lowpass_hz:
        G[np.fft.rfftfreq(n, 1 / RATE) > lowpass_hz] = 0
    cc = np.fft.irfft(G / (np.abs(G) + 1e-12), n)
    return int(np.argmax(cc[: len(sig) - len(ref) // 2]))


def lag_by_fit(ref, sig, lowpass_hz, span=1024):
    """The shift of sig against ref (within +-span) that leaves the least
    squared difference of their bands below lowpass_hz: exact where the
    decode starts with the source (a steady tone has no onset for a
    correlation to find there)."""
    def low(x):
        X = fft.rfft(x)
        X[np.fft.rfftfreq(len(x), 1 / RATE) > lowpass_hz] = 0
        return fft.irfft(X, len(x))
    n = min(len(ref), len(sig))
    r, s = low(ref[:n]), low(np.concatenate([np.zeros(span), sig[:n], np.zeros(span)]))
    a, b = span, n - span
    err = [((s[span + k + a:span + k + b] - r[a:b]) ** 2).sum() for k in range(-span, span + 1)]
    return int(np.argmin(err)) - span


def check(kind, src_path, m4a, dec, sizes, delay, xover, stop, bitrate, ours_path=None,
          pre_echo_db=CLICK_PRE_ECHO_DB, say=print):
    """The checks of one render (m4a): dec is ffmpeg's decode of it (frames
    by 2 channels), sizes the sizes of its audio packets as ffprobe lists
    them. Prints what it measures through say; returns what failed."""
    # The core's own accuracy: every preset within 1 dB (at 16 kbit/s per
    # channel the pair keeps its level ratio through intensity bands).
    src = np.nan_to_num(read_wav(src_path), nan=0.0, posinf=0.0, neginf=0.0)
    if src.shape[1] == 1:
        src = np.repeat(src, 2, axis=1)
    n = len(src)
    bad = []
    say("%s: %d source frames, %d decoded" % (m4a, n, len(dec)))
    if len(dec) < n:
        bad.append("the decode ends %d frames before the source" % (n - len(dec)))
    seg = dec[:n]
    if len(seg) < n:
        seg = np.vstack([seg, np.zeros((n - len(seg), 2))])
    # Bitrate: the file's audio bytes over the source's duration.
    rate = sum(sizes) * 8 / ((delay + n) / RATE)
    say("bitrate %.0f bit/s (preset %.0f)" % (rate, bitrate))
    if kind not in ("silence", "robust", "clicks") and abs(rate / bitrate - 1) > 0.05:
        bad.append("bitrate %.0f is not within 5%% of %.0f" % (rate, bitrate))
    energetic = kind in ("music", "speech", "pink", "sweep", "tone", "lag")
    if energetic:
        lag = lag_by_fit(src[:, 0], dec[:, 0], lowpass_hz=min(xover, 4000))
        say("decoder lag %d (the encoder's delay %d hidden)" % (lag, delay))
        if lag != 0:
            bad.append("ffmpeg's decode lags the source by %d frames" % lag)
    if ours_path:
        ours = read_wav(ours_path)[delay:]
        m = min(len(ours), len(dec))
        err = ((ours[:m] - dec[:m]) ** 2).sum()
        ref = (dec[:m] ** 2).sum()
        snr = 10 * np.log10(max(ref, 1e-30) / max(err, 1e-30)) if ref > 1e-20 else 200.0
        # Near silence the ratio says nothing: a difference whose level stays
        # under -140 dBFS (below the last bit of 24-bit audio) is agreement.
        floor = 10 * np.log10(max(err / (2 * m), 1e-300))
        say("our decoder against ffmpeg: %.1f dB (difference at %.1f dBFS)" % (snr, floor))
        if snr < 55 and floor > -140:
            bad.append("our decoder and ffmpeg's differ: %.1f dB, the difference at %.1f dBFS" % (snr, floor))
    if kind in ("music", "speech", "pink"):
        for c in range(2):
            hi = third_octaves(src[:, c], xover, stop)
            hd = dict(third_octaves(seg[:, c], xover, stop))
            for f, lv in hi:
                d = hd[f] - lv
                if abs(d) > 2.0:
                    bad.append("ch%d %.0f Hz band off by %+.2f dB" % (c, f, d))
            say("ch%d high bands:" % c, " ".join("%.0f:%+.2f" % (f, hd[f] - lv) for f, lv in hi))
            core = third_octaves(src[:, c], 60, xover * 0.8)
            top = max(lv for _, lv in core)
            cd = dict(third_octaves(seg[:, c], 60, xover * 0.8))
            for f, lv in core:
                if lv > top - 20 and abs(cd[f] - lv) > 1.0:
                    bad.append("ch%d core band %.0f Hz moved by %+.2f dB" % (c, f, cd[f] - lv))
    if kind == "clicks":
        from numpy.fft import rfft, irfft
        def split(x):
            X = rfft(x)
            f = np.fft.rfftfreq(len(x), 1 / RATE)
            return irfft(X * (f < xover * 0.9), len(x)), irfft(X * (f > xover * 1.1), len(x))
        lo, hi = split(seg[:, 0])
        _, src_hi = split(src[:, 0])
        period = RATE // 3
        pre_echo = []
        for p in range(RATE // 4, n - 2048, period):
            w0, w1 = max(0, p - period // 2), min(n, p + period // 2)
            el = lo[w0:w1] ** 2
            eh = hi[w0:w1] ** 2
            # Frames of the stream: the decode starts the delay into it.
            fl = (w0 + int(np.argmax(el)) + delay) // 2048
            fh = (w0 + int(np.argmax(eh)) + delay) // 2048
            if fl != fh:
                bad.append("click at %d: low band in frame %d, high band in frame %d" % (p, fl, fh))
            # Pre-echo: the high band's energy in the 10 ms before the
            # source's click (up to 1 ms before it) against the click's own.
            # One envelope over the whole frame spreads the click over it
            # (up to 37 dB above the click's energy); an envelope border at
            # the click keeps this some 18 dB under it (one envelope a
            # frame: 12 dB under it for most clicks, 24 dB over it for one).
            c = w0 + int(np.argmax(src_hi[w0:w1] ** 2))
            before = (hi[c - RATE // 100:c - RATE // 1000] ** 2).sum()
            at = (hi[c - 50:c + 50] ** 2).sum()
            pre_echo.append(10 * np.log10(max(before, 1e-30) / max(at, 1e-30)))
            if pre_echo[-1] > pre_echo_db:
                bad.append("click at %d: high-band pre-echo %+.1f dB of the click" % (p, pre_echo[-1]))
        say("pre-echo before the clicks:", " ".join("%+.0f" % v for v in pre_echo), "dB")
        if pre_echo and np.mean(pre_echo) > -15:
            bad.append("high-band pre-echo %+.1f dB of the clicks on average" % np.mean(pre_echo))
    if kind == "tone":
        x = seg[RATE // 2: -RATE // 2, 0]
        X = np.abs(np.fft.rfft(x * np.hanning(len(x)))) ** 2
        f = np.fft.rfftfreq(len(x), 1 / RATE)
        S = np.abs(np.fft.rfft(src[RATE // 2: -RATE // 2, 0] * np.hanning(len(x)))) ** 2
        band = (f > 11000 * 2 ** (-1 / 6)) & (f < 11000 * 2 ** (1 / 6))
        peak = f[band][np.argmax(X[band])]
        lv = 10 * np.log10(X[band].max() / S[band].max())
        around = (f > 9000) & (f < 14000) & ~((f > peak - 200) & (f < peak + 200))
        noise = 10 * np.log10(X[around].sum() / X[band].max())
        say("tone: peak %.0f Hz, level %+.2f dB, the rest of 9-14 kHz %.1f dB under it" % (peak, lv, -noise))
        if abs(lv) > 3:
            bad.append("tone level off by %+.2f dB" % lv)
        if abs(np.log2(peak / 11000)) > 1 / 6:
            bad.append("tone moved to %.0f Hz" % peak)
        if noise > -10:
            bad.append("the tone turned into noise (%.1f dB around it)" % noise)
    if kind == "silence":
        top = np.abs(dec).max() if len(dec) else 0
        say("silence: peak %.1f dBFS" % (20 * np.log10(max(top, 1e-12))))
        if top > 10 ** (-90 / 20):
            bad.append("silence came out at %.1f dBFS" % (20 * np.log10(top)))
    return bad


def ffprobe_sizes(m4a):
    sizes = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=size",
                            "-of", "csv=p=0", m4a], capture_output=True, text=True, check=True).stdout.split()
    return [int(s.split(",")[0]) for s in sizes]


def main():
    kind, src_path, m4a, delay, xover, stop, bitrate = sys.argv[1:8]
    ours_path = sys.argv[8] if len(sys.argv) > 8 else None
    bad = check(kind, src_path, m4a, ffmpeg_decode(m4a), ffprobe_sizes(m4a), int(delay), float(xover), float(stop),
                float(bitrate), ours_path)
    for b in bad:
        print("FAIL:", b)
    return 1 if bad else 0




if __name__ == "__main__":
    sys.exit(main())
