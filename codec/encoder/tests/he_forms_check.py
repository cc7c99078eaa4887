"""Judges the HE-AAC streams of codec_encoder_he_forms_tests.

For every case of enc_he_cases.txt (name, channels, core rate, output rate)
the access units go into an MP4 file around their AudioSpecificConfig
(asc_mp4.write_mp4). ffmpeg must decode it without a message and faad without
an error, each to the case's channel count at the output rate, twice the
core's: the decoders apply SBR whichever way the configuration signals it.
SBR shows in the decode as energy between 8 and 16 kHz (above every case's
crossover, where the core codes nothing) no more than 30 dB under the whole
signal's.
"""
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from asc_mp4 import write_mp4  # noqa: E402


def read_units(path):
    data = open(path, "rb").read()
    units, pos = [], 0
    while pos < len(data):
        (n,) = struct.unpack_from("<I", data, pos)
        units.append(data[pos + 4:pos + 4 + n])
        pos += 4 + n
    return units


def read_wav(path):
    d = open(path, "rb").read()
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(d):
        kind, size = d[pos:pos + 4], struct.unpack_from("<I", d, pos + 4)[0]
        if kind == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", d, pos + 8)
        elif kind == b"data":
            data = d[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    _, ch, rate, _, _, bits = fmt
    x = np.frombuffer(data, "<i2" if bits == 16 else "<f4").astype(np.float64)
    return x.reshape(-1, ch) / (32768.0 if bits == 16 else 1.0), rate


def sbr_share(x, rate):
    spec = np.abs(np.fft.rfft(x[:, 0])) ** 2
    f = np.fft.rfftfreq(len(x), 1.0 / rate)
    band = np.sum(spec[(f > 8000) & (f < 16000)])
    return 10 * np.log10(band / np.sum(spec) + 1e-30)


def main():
    folder = sys.argv[1]
    ok = True
    cases = [line.split() for line in open(os.path.join(folder, "enc_he_cases.txt")) if line.strip()]
    with tempfile.TemporaryDirectory() as tmp:
        for name, channels, core_rate, rate in cases:
            channels, core_rate, rate = int(channels), int(core_rate), int(rate)
            asc = open(os.path.join(folder, "enc_he_%s.asc" % name), "rb").read()
            units = read_units(os.path.join(folder, "enc_he_%s.units" % name))
            path = os.path.join(tmp, name + ".m4a")
            write_mp4(path, asc, units, channels, core_rate, rate)
            r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-err_detect", "explode", "-xerror", "-i", path,
                                "-f", "wav", "-acodec", "pcm_f32le", "-y", os.path.join(tmp, "ff.wav")],
                               capture_output=True)
            msgs = []
            if r.returncode or r.stderr:
                msgs.append("ffmpeg: %s" % r.stderr.decode(errors="replace")[:300])
            else:
                x, got = read_wav(os.path.join(tmp, "ff.wav"))
                share = sbr_share(x, got)
                line = "ffmpeg %d Hz %d channels, %.1f dB in 8-16 kHz" % (got, x.shape[1], share)
                if got != rate or x.shape[1] != channels or share < -30:
                    msgs.append(line)
                else:
                    print("%s: %s" % (name, line))
            r = subprocess.run(["faad", "-o", os.path.join(tmp, "faad.wav"), path], capture_output=True)
            log = (r.stdout + r.stderr).decode(errors="replace").replace("\r", "\n")
            errors = [l for l in log.split("\n") if "error" in l.lower() and "atom" not in l]
            if r.returncode or errors:
                msgs.append("faad: %s" % (errors[:1] or log[-300:]))
            else:
                x, got = read_wav(os.path.join(tmp, "faad.wav"))
                share = sbr_share(x, got)
                line = "faad %d Hz %d channels, %.1f dB in 8-16 kHz" % (got, x.shape[1], share)
                if got != rate or x.shape[1] != channels or share < -30:
                    msgs.append(line)
                else:
                    print("%s: %s" % (name, line))
            for m in msgs:
                print("FAIL %s: %s" % (name, m))
                ok = False
    sys.exit(0 if ok else 1)


main()
