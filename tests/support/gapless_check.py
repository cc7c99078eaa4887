#!/usr/bin/python3
"""How ffmpeg's default decode of a rendered file lines up with its source.

gapless_check.py SOURCE.wav RENDER UNIT

Decodes both with ffmpeg (RENDER with its edit list applied, as players
do), finds the lag of the decode against the source by GCC-PHAT over the
band below 4 kHz of the right channel (a mono source: its one channel), from
-UNIT to 4 UNIT frames, and prints the lag and the frames the decode holds
past the source's end. Exit status 0 when the decode starts on the source's
first sample (lag 0) and ends within one UNIT after its last.
"""
import subprocess
import sys

import numpy as np


def decode(path):
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "f32le", "-ac", "2", "-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype="<f4").reshape(-1, 2).astype(float)


def main():
    src, dec, unit = decode(sys.argv[1]), decode(sys.argv[2]), int(sys.argv[3])
    ref, sig = src[:, 1], dec[:, 1]
    n = 1 << int(np.ceil(np.log2(len(ref) + len(sig))))
    G = np.fft.rfft(sig, n) * np.conj(np.fft.rfft(ref, n))
    G[np.fft.rfftfreq(n, 1 / 44100) > 4000] = 0
    cc = np.fft.irfft(G / (np.abs(G) + 1e-12), n)
    lags = np.concatenate([np.arange(-unit, 0), np.arange(0, 4 * unit)])
    lag = int(lags[np.argmax(cc[lags])])
    tail = len(dec) - lag - len(src)
    print("lag %d, %d frames decoded for %d, tail %d" % (lag, len(dec), len(src), tail))
    return 0 if lag == 0 and 0 <= tail < unit else 1


if __name__ == "__main__":
    sys.exit(main())
