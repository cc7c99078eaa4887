#!/usr/bin/python3
"""Judges a multichannel HE-AAC decode against its source.

he_channels_check.py SOURCE.wav DECODED.f32 CHANNELS RATE XOVER STOP LFE_TONE [ORDER]

SOURCE holds one steady tone per channel over light white noise; DECODED is a
decoder's float output (CHANNELS interleaved, at RATE, the source's rate).
For every output channel the source tone it carries is found; each source
tone must lead exactly one output channel, by at least 30 dB over every other
source tone there. The channel that carries LFE_TONE (Hz; 0: none) is the
low-frequency one: every other source tone, and everything above 300 Hz, must
stay 30 dB under its tone. Every other channel's third-octave levels between
XOVER and STOP (Hz, the SBR range) must lie within 2 dB of its source
channel's. ORDER (comma-separated) names the source channel each output
channel must carry, where the decoder's order is known. Prints one line per channel; exit 1
on a failure.

he_channels_check.py table FILE

Every judgement of FILE, one a line (its arguments, tab-separated), in one
process (judge_table.py): a line for each, "ok: " or "FAIL: " and what it
printed.
"""
import struct
import sys

import numpy as np

import judge_table


def read_wav(path):
    d = open(path, "rb").read()
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(d):
        kind, size = d[pos:pos + 4], struct.unpack_from("<I", d, pos + 4)[0]
        body = d[pos + 8:pos + 8 + size]
        if kind == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
        elif kind == b"data":
            data = body
        pos += 8 + size + (size & 1)
    tag, ch, rate, _, _, bits = fmt
    x = np.frombuffer(data, "<f4" if bits == 32 else "<i2").astype(np.float64)
    if bits == 16:
        x = x / 32768.0
    return x.reshape(-1, ch), rate


def spectrum(x, rate):
    seg = x[rate // 2:rate // 2 + 2 * rate]  # two seconds past the start
    w = np.hanning(len(seg))
    return np.abs(np.fft.rfft(seg * w[:, None] if seg.ndim > 1 else seg * w, axis=0)) ** 2, len(seg)


def tone_level(spec, n, rate, f):
    k = int(round(f * n / rate))
    return 10 * np.log10(np.sum(spec[k - 3:k + 4]) + 1e-30)


def main(argv):
    src, rate = read_wav(argv[1])
    n_ch, out_rate = int(argv[3]), int(argv[4])
    xover, stop, lfe_tone = float(argv[5]), float(argv[6]), float(argv[7])
    dec = np.fromfile(argv[2], "<f4").astype(np.float64).reshape(-1, n_ch)
    assert out_rate == rate, "decoded at %d Hz, source at %d Hz" % (out_rate, rate)
    src = src[:, :n_ch]
    ss, n = spectrum(src, rate)
    ds, nd = spectrum(dec, rate)
    assert n == nd, "decode too short"
    # The source tone of each input channel: its strongest line.
    tones = [np.argmax(ss[:, c]) * rate / n for c in range(n_ch)]
    ok = True
    owners = []
    for c in range(n_ch):
        levels = [tone_level(ds[:, c], n, rate, f) for f in tones]
        k = int(np.argmax(levels))
        lead = levels[k] - max(levels[j] for j in range(n_ch) if j != k)
        owners.append(k)
        msg = "out %d: tone %.0f Hz (input %d), %.1f dB over the others" % (c, tones[k], k, lead)
        if lead < 30:
            ok = False
            msg = "FAIL " + msg
        if lfe_tone and abs(tones[k] - lfe_tone) < 5:
            f = np.arange(ds.shape[0]) * rate / n
            above = 10 * np.log10(np.sum(ds[f > 300, c]) + 1e-30)
            msg += "; low-frequency channel, %.1f dB over all above 300 Hz" % (levels[k] - above)
            if levels[k] - above < 30:
                ok = False
                msg = "FAIL " + msg
        else:
            worst, worst_f = 0.0, 0.0
            f0 = xover * 2 ** (1 / 6.0)
            while f0 * 2 ** (1 / 6.0) <= stop:
                lo, hi = f0 * 2 ** (-1 / 6.0), f0 * 2 ** (1 / 6.0)
                a, b = int(np.ceil(lo * n / rate)), int(np.floor(hi * n / rate))
                d = 10 * np.log10(np.sum(ds[a:b, c]) / np.sum(ss[a:b, k]))
                if abs(d) > abs(worst):
                    worst, worst_f = d, f0
                f0 *= 2 ** (1 / 3.0)
            msg += "; third octaves %.0f-%.0f Hz within %.2f dB (at %.0f Hz)" % (xover, stop, worst, worst_f)
            if abs(worst) > 2.0:
                ok = False
                msg = "FAIL " + msg
        print(msg)
    order = [int(v) for v in argv[8].split(",")] if len(argv) > 8 and argv[8] != "-" else None
    if sorted(owners) != list(range(n_ch)) or (order and owners != order):
        print("FAIL input channel of each output channel: %s" % owners)
        ok = False
    return 0 if ok else 1


if sys.argv[1] == "table":
    judge_table.run(sys.argv[2], main, sys.argv[0])
else:
    sys.exit(main(sys.argv))
