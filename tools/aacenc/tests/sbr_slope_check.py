#!/usr/bin/python3
"""High bands whose level slopes across the SBR range, and their check.

sbr_slope_check.py make DIR
    writes into DIR one stereo source per slope, 2 s at 44100 Hz, 32-bit
    float: pink noise (independent in the two channels, about -23 dBFS RMS)
    whose spectrum is shaped above 5 kHz:
      rise14  +14 dB from 8 to 12.5 kHz (linear in log frequency), flat on
              either side
      tilt12  +12 dB per octave from 5 kHz up (about +20 dB at 16 kHz)
      fall12  -12 dB per octave from 5 kHz up
    and the same 36 dB quieter (about -60 dBFS RMS; the thirds of an octave
    at the ends of the SBR ranges at -90 to -63 dBFS) as SLOPE_quiet.
    The seed is fixed, so the files are the same every time.

sbr_slope_check.py check SOURCE.wav RENDER.m4a XOVER_HZ STOP_HZ
    decodes RENDER with ffmpeg and holds each channel's level in the lowest
    and the highest third of an octave of the SBR range ([XOVER, XOVER *
    2^(1/3)) and [STOP / 2^(1/3), STOP)) within 3 dB of the source's, over
    the file less its first and last quarter second. Prints the source's
    levels and the differences; exits 1 when a band is off.

sbr_slope_check.py table LIST DIR
    the same check of every line of LIST, "NAME SOURCE RENDER XOVER STOP",
    with one ffmpeg run decoding every render (into DIR); each line's
    output after its name, "FAIL: NAME: ..." for a band off.
"""
import os
import subprocess
import sys

import numpy as np

RATE = 44100
SECONDS = 2
TOLERANCE_DB = 3.0
SLOPES = ("rise14", "tilt12", "fall12")
QUIET_DB = -36.0


def write_wav(path, x):
    x = np.asarray(x, dtype="<f4")
    ch = x.shape[1]
    data = x.tobytes()
    fmt = np.array([3, ch], "<u2").tobytes() + np.array([RATE, RATE * 4 * ch], "<u4").tobytes() + \
        np.array([4 * ch, 32], "<u2").tobytes()
    with open(path, "wb") as f:
        f.write(b"RIFF" + np.uint32(4 + 8 + len(fmt) + 8 + len(data)).tobytes() + b"WAVE")
        f.write(b"fmt " + np.uint32(len(fmt)).tobytes() + fmt)
        f.write(b"data" + np.uint32(len(data)).tobytes() + data)


def read_wav(path):
    d = open(path, "rb").read()
    ch = int.from_bytes(d[22:24], "little")
    i = d.find(b"data")
    return np.frombuffer(d[i + 8:], dtype="<f4").reshape(-1, ch).astype(float)


def slope_db(name, f):
    """The shaping gain in dB at frequencies f."""
    octaves = np.log2(np.maximum(f, 1.0))
    if name == "rise14":
        return 14.0 * np.clip((octaves - np.log2(8000)) / np.log2(12500 / 8000), 0.0, 1.0)
    above = np.maximum(0.0, octaves - np.log2(5000))
    return {"tilt12": 12.0, "fall12": -12.0}[name] * above


def make(out):
    n = SECONDS * RATE
    f = np.fft.rfftfreq(n, 1 / RATE)
    for k, name in enumerate(SLOPES):
        rng = np.random.default_rng(38 + k)
        spec = np.fft.rfft(rng.standard_normal((n, 2)), axis=0)
        spec *= (10 ** (slope_db(name, f) / 20) / np.sqrt(np.maximum(f, 20.0)))[:, None]
        x = np.fft.irfft(spec, n, axis=0)
        x = 0.3 * x / np.max(np.abs(x))
        write_wav("%s/%s.wav" % (out, name), x)
        write_wav("%s/%s_quiet.wav" % (out, name), x * 10 ** (QUIET_DB / 20))


def band_levels(x, edges):
    """Per channel, the level in dBFS of each band (lo, hi) of edges: Welch's
    mean of Hann-windowed power spectra, 4096 samples, half overlapping."""
    size = 4096
    win = np.hanning(size)
    starts = range(0, len(x) - size + 1, size // 2)
    power = np.mean([np.abs(np.fft.rfft(x[s:s + size] * win[:, None], axis=0)) ** 2 for s in starts], axis=0)
    f = np.fft.rfftfreq(size, 1 / RATE)
    # dB against a full-scale sine, whose lobe holds 3 size^2 / 32.
    full_scale = 10 * np.log10(3 * size * size / 32)
    return np.array([[10 * np.log10(power[(f >= lo) & (f < hi), c].sum() + 1e-30) - full_scale
                      for c in range(x.shape[1])] for lo, hi in edges])


def check(src_path, dec, xover, stop, say=print):
    """The check of one render whose decode by ffmpeg is dec (frames by 2
    channels): prints the levels through say, returns what failed."""
    src = read_wav(src_path)
    n = len(src)
    if len(dec) < n:
        return ["the decode holds %d frames, the source %d" % (len(dec), n)]
    # The decode starts with the source (the file's edit list hides the
    # encoder's delay); the ends, where the encoder starts up and the
    # last frame is padded, are left out.
    skip = RATE // 4
    edges = [("bottom", xover, xover * 2 ** (1 / 3)), ("top", stop * 2 ** (-1 / 3), stop)]
    want = band_levels(src[skip:n - skip], [(lo, hi) for _, lo, hi in edges])
    got = band_levels(dec[skip:n - skip], [(lo, hi) for _, lo, hi in edges])
    bad = []
    for i, (name, lo, hi) in enumerate(edges):
        diff = got[i] - want[i]
        say("%s %.0f-%.0f Hz: source %.1f/%.1f dBFS, decoded %+.1f/%+.1f dB (left/right)" %
              (name, lo, hi, want[i][0], want[i][1], diff[0], diff[1]))
        for c, d in enumerate(diff):
            if abs(d) > TOLERANCE_DB:
                bad.append("%s third %.0f-%.0f Hz, %s: %+.1f dB" % (name, lo, hi, ("left", "right")[c], d))
    return bad


def ffmpeg_decode(m4a):
    dec = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", m4a, "-f", "f32le", "-ac", "2", "-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(dec, dtype="<f4").reshape(-1, 2).astype(float)


def table(path, work):
    """Every line of path, "NAME SOURCE RENDER XOVER STOP": check, with one
    ffmpeg run decoding every render (oracles.py)."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import oracles
    rows = [line.split() for line in open(path) if line.strip()]
    decoded = [os.path.join(work, row[0] + ".ff.f32") for row in rows]
    said = oracles.ffmpeg_many([(row[2], out, ["-f", "f32le", "-ac", "2"], False) for row, out in zip(rows, decoded)])
    failed = 0
    for (name, src, m4a, xover, stop), out, (rc, msg) in zip(rows, decoded, said):
        if rc:
            print("FAIL: %s: ffmpeg: exit %d: %s" % (name, rc, msg[:300]))
            failed += 1
            continue
        lines = []
        bad = check(src, np.fromfile(out, "<f4").reshape(-1, 2).astype(float), float(xover), float(stop),
                    lambda *w: lines.append(" ".join(w)))
        for line in lines:
            print("%s: %s" % (name, line))
        for b in bad:
            print("FAIL: %s: %s" % (name, b))
        failed += bool(bad)
    print("%d renders, %d with a failed check" % (len(rows), failed))
    return 1 if failed else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
        return 0
    if len(sys.argv) == 6 and sys.argv[1] == "check":
        bad = check(sys.argv[2], ffmpeg_decode(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]))
        for b in bad:
            print("FAIL: " + b)
        return 1 if bad else 0
    if len(sys.argv) == 4 and sys.argv[1] == "table":
        return table(sys.argv[2], sys.argv[3])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
