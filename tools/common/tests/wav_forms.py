#!/usr/bin/python3
"""WAVs as other programs write them, for the WAV road of aacenc and the host.

wav_forms.py make DIR    writes into DIR:
  zero.wav       2 s of 16-bit stereo at 44.1 kHz whose RIFF and data sizes
                 say 0 (a writer that streamed it and never went back)
  nonfinite.wav  2 s of a 0.1 float sine at 44.1 kHz in stereo with runs of
                 NaN, +inf and -inf in both channels (300 samples in all)
  silenced.wav   the same with silence in their place
  nan1.wav       silenced.wav with one NaN
  cut.wav        a 16-bit WAV whose data chunk claims 2 s and holds 1 s
  ffff.wav       2 s whose RIFF and data sizes say 0xFFFFFFFF (no length)
  data0.wav      1 s whose data size says 0 under a right RIFF size
  empty.wav      a data chunk of 0 followed by a LIST chunk: no samples
  emptypad.wav   a data chunk of 0 followed by a LIST chunk of an odd size
                 with its pad byte and an odd 'id3 ' chunk without one: no
                 samples
  chunky.wav     1 s whose data size says 0, its first two frames the bytes
                 of a chunk header ("abcd", 16): samples, as chunks do not
                 end at the end of the file
  ext16.wav      2 s in a 16-byte format chunk carrying the extensible tag
  far.wav        an RF64 file whose 2 s lie past 4 GiB (a sparse JUNK chunk
                 before them)
wav_forms.py peak PCM... the largest magnitude of each f32le stream, one a line
"""
import struct
import sys

import numpy as np

RATE = 44100


def write(path, tag, rate, x, riff=None, data_size=None, after=b""):
    ch = x.shape[1]
    bits = 32 if tag in (3, 0xFFFE) and x.dtype.kind == "f" else 16
    data = x.tobytes()
    fmt = struct.pack("<HHIIHH", tag, ch, rate, rate * ch * bits // 8, ch * bits // 8, bits)
    riff = 4 + 8 + len(fmt) + 8 + len(data) + len(after) if riff is None else riff
    data_size = len(data) if data_size is None else data_size
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", riff) + b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", data_size) + data + after)


def write_far(path, rate, x):
    """RF64: ds64, a JUNK chunk of nearly 4 GiB left as a hole, fmt, data."""
    data = x.tobytes()
    ch = x.shape[1]
    fmt = struct.pack("<HHIIHH", 1, ch, rate, rate * ch * 2, ch * 2, 16)
    junk = 0xFFFFFF00
    riff = 4 + (8 + 28) + (8 + junk) + (8 + len(fmt)) + 8 + len(data)
    ds64 = struct.pack("<QQQI", riff, len(data), len(data) // (2 * ch), 0)
    with open(path, "wb") as f:
        f.write(b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + b"ds64" + struct.pack("<I", len(ds64)) + ds64)
        f.write(b"JUNK" + struct.pack("<I", junk))
        f.seek(junk, 1)
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", 0xFFFFFFFF) + data)


if sys.argv[1] == "make":
    d = sys.argv[2]
    t = np.arange(2 * RATE) / RATE
    tone = np.stack([np.sin(2 * np.pi * 440 * t), np.sin(2 * np.pi * 660 * t)], axis=1)
    write(d + "/zero.wav", 1, RATE, (tone * 12000).astype("<i2"), riff=0, data_size=0)
    x = (0.1 * tone).astype("<f4")
    x[20000:20050] = np.nan
    x[50000:50050] = np.inf
    x[70000:70050] = -np.inf
    write(d + "/nonfinite.wav", 3, RATE, x)
    x[~np.isfinite(x)] = 0
    write(d + "/silenced.wav", 3, RATE, x)
    x[30000, 1] = np.nan
    write(d + "/nan1.wav", 3, RATE, x)
    half = (tone[:RATE] * 12000).astype("<i2")
    write(d + "/cut.wav", 1, RATE, half, riff=36 + 4 * 2 * RATE, data_size=4 * 2 * RATE)
    pcm = (tone * 12000).astype("<i2")
    write(d + "/ffff.wav", 1, RATE, pcm, riff=0xFFFFFFFF, data_size=0xFFFFFFFF)
    write(d + "/data0.wav", 1, RATE, half, data_size=0)
    write(d + "/empty.wav", 1, RATE, pcm[:0], after=b"LIST" + struct.pack("<I", 12) + b"INFOISFT" + struct.pack("<I", 0))
    write(d + "/emptypad.wav", 1, RATE, pcm[:0],
          after=b"LIST" + struct.pack("<I", 13) + b"INFOISFT\x01\0\0\0x\0" + b"id3 " + struct.pack("<I", 9) + bytes(9))
    head = half.copy()
    head[0] = np.frombuffer(b"abcd", "<i2")
    head[1] = np.frombuffer(struct.pack("<I", 16), "<i2")
    write(d + "/chunky.wav", 1, RATE, head, data_size=0)
    write(d + "/ext16.wav", 0xFFFE, RATE, pcm)
    write_far(d + "/far.wav", RATE, pcm)
elif sys.argv[1] == "peak":
    for path in sys.argv[2:]:
        y = np.fromfile(path, "<f4")
        print("%.4f" % (np.abs(y).max() if y.size else 0.0))
