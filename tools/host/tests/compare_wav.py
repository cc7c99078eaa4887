"""Compares a 16-bit WAV written by the stand-in host (plain, or extensible
past two channels) with ffmpeg's float decode, converted as the plug-in
converts (16-bit scale, clip, truncate toward zero), starting at a frame
offset. Prints the largest difference; exit 1 when a sample differs by more
than the tolerance or the lengths disagree.

    compare_wav.py OUT.wav REF.f32 CHANNELS FIRST FRAMES [TOLERANCE]
    compare_wav.py --table TABLE

The table form makes every comparison of TABLE (one a line: NAME and the
arguments above) in one process (numpy's import costs more than a
comparison): one line per case, in order, "NAME ok " or "NAME FAIL " and the
words of the case alone (a case that raises: its exception); exit 1 when a
case fails.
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


def compare(args):
    """(status, words) of one comparison: args as the command line's."""
    wav, ref, channels, first, frames = args[0], args[1], int(args[2]), int(args[3]), int(args[4])
    tolerance = int(args[5]) if len(args) > 5 else 1
    have, bits, got = read_pcm16(wav)
    if bits != 16 or have != channels:
        return 1, f"format: {bits} bits, {have} channels"
    r = np.fromfile(ref, dtype="<f4").astype(np.float64) * 32768.0
    r = np.nan_to_num(r)
    r = np.trunc(np.clip(r, -32768.0, 32767.0)).astype(np.int64)
    want = r[first * channels:(first + frames) * channels]
    if len(got) != frames * channels or len(want) != len(got):
        return 1, f"length: got {len(got) // channels} frames, want {frames} (reference holds {len(want) // channels})"
    diff = np.abs(got - want)
    worst = int(diff.max()) if len(diff) else 0
    return (0 if worst <= tolerance else 1), f"frames {frames} largest difference {worst}"


def main():
    if sys.argv[1] != "--table":
        code, words = compare(sys.argv[1:])
        print(words)
        return code
    failed = 0
    for line in open(sys.argv[2]).read().splitlines():
        name, *args = line.split()
        try:
            code, words = compare(args)
        except Exception as e:  # noqa: BLE001 (each case's fault is named, the others still compared)
            code, words = 1, f"{type(e).__name__}: {e}"
        print(f"{name} {'FAIL' if code else 'ok'} {words}")
        failed |= code
    return failed


if __name__ == "__main__":
    sys.exit(main())
