#!/usr/bin/python3
"""Judges the HE-AAC renders of he_render_oracles.sh, in one process (numpy
costs a quarter of a CPU second to import).

    he_render_judge.py TABLE

TABLE holds one render a line: NAME M4A PROFILE SOURCE_F32 SOURCE_CHANNELS
DECODE_F32 CHANNELS DELAY (DECODE_F32 is ffmpeg's default decode). For each
render it checks:
  signalling  the configuration in the esds box is the backward-compatible
              explicit form the presets ask for (their codecParam3 is 1): AAC-LC
              at the core rate, then the SBR (and PS) sync extensions;
  levels      ffmpeg's decode, whose edit list hides the encoder's delay,
              starts on the source's first sample (lag 0, GCC-PHAT below
              4 kHz), holds all of it and ends within one 2048-frame unit after
              it, keeps the 440 Hz tone's level within 1 dB and the noise above
              the crossover within 2 dB per 1/3-octave band.
Prints one line "NAME: CHECK: REASON" per check that fails (a check that
raises fails with its exception) and nothing else on standard output; what it
measured goes to standard error. Exits 1 when a line was printed.
"""
import sys

import numpy as np


def signalling(path, profile):
    d = open(path, "rb").read()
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
    assert tag == 5, ("no DecoderSpecificInfo", tag)
    asc = d[body:body + n]
    bits = "".join("{:08b}".format(b) for b in asc)
    want = "00010" + "0111" + ("0001" if profile == "HE-AACv2" else "0010") + "000" + "01010110111" + "00101" + "1" + \
        "0100"
    if profile == "HE-AACv2":
        want += "10101001000" + "1"
    print("configuration", asc.hex(), file=sys.stderr)
    assert bits.startswith(want) and len(bits) - len(want) < 8, ("configuration %s" % asc.hex(), "want bits " + want)


def bands(x, lo, hi):
    X = np.abs(np.fft.rfft(x * np.hanning(len(x)))) ** 2
    f = np.fft.rfftfreq(len(x), 1 / 44100)
    r = []
    for c in 1000 * 2 ** (np.arange(-10, 14) / 3):
        a, b = c * 2 ** (-1 / 6), c * 2 ** (1 / 6)
        if a >= lo and b <= hi:
            r.append((c, 10 * np.log10(X[(f >= a) & (f < b)].sum())))
    return r


def levels(src_path, srcch, dec_path, ch, delay):
    src = np.fromfile(src_path, dtype="<f4").reshape(-1, srcch).astype(float)[:, 0]
    dec = np.fromfile(dec_path, dtype="<f4").reshape(-1, ch).astype(float)[:, 0]
    ref, sig = src, dec
    n = 1 << int(np.ceil(np.log2(len(ref) + len(sig))))
    G = np.fft.rfft(sig, n) * np.conj(np.fft.rfft(ref, n))
    G[np.fft.rfftfreq(n, 1 / 44100) > 4000] = 0
    cc = np.fft.irfft(G / (np.abs(G) + 1e-12), n)
    lags = np.concatenate([np.arange(-2048, 0), np.arange(0, delay + 2048)])
    lag = int(lags[np.argmax(cc[lags])])
    print("lag %d (delay %d hidden), %d frames decoded for %d" % (lag, delay, len(dec), len(src)), file=sys.stderr)
    assert lag == 0, ("ffmpeg's decode lags the source", lag)
    assert 0 <= len(dec) - len(src) < 2048, ("the decode does not end within a unit after the source", len(dec))
    seg = dec[:len(src)]
    bad = []
    for (c, a), (_, b) in zip(bands(src, 8900, 14300), bands(seg, 8900, 14300)):
        print("%.0f Hz %+.2f dB" % (c, b - a), file=sys.stderr)
        if abs(b - a) > 2:
            bad.append("%.0f Hz %+.2f dB" % (c, b - a))
    (c, a), (_, b) = bands(src, 350, 450)[0], bands(seg, 350, 450)[0]
    print("440 Hz %+.2f dB" % (b - a), file=sys.stderr)
    if abs(b - a) > 1:
        bad.append("440 Hz %+.2f dB" % (b - a))
    assert not bad, ("bands off by more than 2 dB (the tone 1 dB)", bad)


def main(table):
    failed = False
    for line in open(table).read().splitlines():
        name, m4a, profile, src, srcch, dec, ch, delay = line.split()
        print("%s:" % name, file=sys.stderr)
        for check, run in (("signalling", lambda: signalling(m4a, profile)),
                           ("levels", lambda: levels(src, int(srcch), dec, int(ch), int(delay)))):
            try:
                run()
            except Exception as e:  # noqa: BLE001 (each check's fault is named, the others still run)
                print("%s: %s: %s: %s" % (name, check, type(e).__name__, e))
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
