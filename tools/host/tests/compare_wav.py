"""Compares a 16-bit WAV written by the stand-in host (plain, or extensible
past two channels) with ffmpeg's float decode, converted as the plug-in
converts (16-bit scale, clip, truncate toward zero), starting at a frame
offset. Prints the largest difference; exit 1 when a sample differs by more
than the tolerance or the lengths disagree.

    compare_wav.py OUT.wav REF.f32 CHANNELS FIRST FRAMES [TOLERANCE]
"""
import struct
import sys

import numpy as np


def read_pcm16(path):
    """(channels, bits, samples) of a WAV of 16-bit PCM, plain or extensible
    (its sample format then PCM)."""
    d = open(path, "rb").read()
    if d[:4] != b"RIFF" or d[8:12] != b"WAVE":
        raise ValueError(f"{path}: no RIFF WAVE header")
    pos, fmt = 12, None
    while pos + 8 <= len(d):
        kind, size = d[pos:pos + 4], struct.unpack("<I", d[pos + 4:pos + 8])[0]
        if kind == b"fmt ":
            fmt = d[pos + 8:pos + 8 + size]
        elif kind == b"data" and fmt:
            tag, channels = struct.unpack("<HH", fmt[:4])
            bits = struct.unpack("<H", fmt[14:16])[0]
            if tag == 0xFFFE:
                tag = struct.unpack("<H", fmt[24:26])[0]
            if tag != 1:
                raise ValueError(f"{path}: sample format {tag}")
            body = d[pos + 8:pos + 8 + size]
            return channels, bits, np.frombuffer(body[:len(body) // 2 * 2], dtype="<i2").astype(np.int64)
        pos += 8 + size + (size & 1)
    raise ValueError(f"{path}: no data chunk after a format chunk")


def main():
    wav, ref, channels, first, frames = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    tolerance = int(sys.argv[6]) if len(sys.argv) > 6 else 1
    have, bits, got = read_pcm16(wav)
    if bits != 16 or have != channels:
        print(f"format: {bits} bits, {have} channels")
        return 1
    r = np.fromfile(ref, dtype="<f4").astype(np.float64) * 32768.0
    r = np.nan_to_num(r)
    r = np.trunc(np.clip(r, -32768.0, 32767.0)).astype(np.int64)
    want = r[first * channels:(first + frames) * channels]
    if len(got) != frames * channels or len(want) != len(got):
        print(f"length: got {len(got) // channels} frames, want {frames} (reference holds {len(want) // channels})")
        return 1
    diff = np.abs(got - want)
    worst = int(diff.max()) if len(diff) else 0
    print(f"frames {frames} largest difference {worst}")
    return 0 if worst <= tolerance else 1


if __name__ == "__main__":
    sys.exit(main())
