#!/usr/bin/python3
"""One byte changed by "another program" in a file a write was stopped in,
chosen from the file's three states: what it held before the write (OLD),
what the whole write makes of it (NEW) and what it holds now (FILE):

    other_change.py WHERE OLD NEW FILE [OUT]

WHERE   "stopped": a byte of the media in the 4 KiB block the write stopped
        in: the block of the first byte the write had still to change (FILE
        differs from NEW there), or, when it had changed them all, of the
        last byte it wrote; a byte of the media in that block if it has one.
        "written": a byte the write had already written (FILE holds its new
        value there, which differs from the old), the middle one.
        "own": a byte the write changes (its old and new values differ), the
        middle one, preferring the media.
The media: the payload of the 'mdat' boxes (an MP4 file) or of the 'data'
chunk (a WAV file), in either OLD's or NEW's layout.

The byte gets a value that is neither its old, its new nor its present one,
in FILE itself (in place, the length kept) or, with OUT, in a copy written to
OUT. Prints "POSITION PRESENT->CHANGED". Status 3 when the file has no such
byte (no byte written yet).
"""
import struct
import sys

import mp4walk

BLOCK = 4096


def media(data):
    """The media's ranges, [start, end), in data's own layout."""
    if data[:4] == b"RIFF" and data[8:12] == b"WAVE":
        pos = 12
        while pos + 8 <= len(data):
            kind, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
            if kind == b"data":
                return [(pos + 8, min(len(data), pos + 8 + size))]
            pos += 8 + size + (size & 1)
        return []
    return [(body, stop) for kind, body, stop in mp4walk.boxes(data, 0, len(data)) if kind == b"mdat"]


# A mask holds 1 where a condition holds, 0 elsewhere, one byte per byte of
# the file: made and combined with whole-number operations, searched by count.
DIFFER = bytes([0] + [1] * 255)


def differ(a, b):
    n = min(len(a), len(b))
    x = int.from_bytes(a[:n], "big") ^ int.from_bytes(b[:n], "big")
    return x.to_bytes(n, "big").translate(DIFFER)


def both(m1, m2):
    n = min(len(m1), len(m2))
    return (int.from_bytes(m1[:n], "big") & int.from_bytes(m2[:n], "big")).to_bytes(n, "big")


def nth(mask, k):
    """The position of the k-th (from 0) 1 of mask."""
    lo, hi = 0, len(mask) - 1
    while lo < hi:
        mid = (lo + hi) // 2
        if mask.count(1, 0, mid + 1) > k:
            hi = mid
        else:
            lo = mid + 1
    return lo


def middle(mask):
    count = mask.count(1)
    return nth(mask, count // 2) if count else None


def main():
    where, old_path, new_path, path = sys.argv[1:5]
    out = sys.argv[5] if len(sys.argv) > 5 else None
    old, new = open(old_path, "rb").read(), open(new_path, "rb").read()
    now = bytearray(open(path, "rb").read())
    common = min(len(old), len(new), len(now))
    in_media = bytearray(max(len(old), len(new), len(now)))
    for a, b in media(old) + media(new):
        in_media[a:b] = b"\x01" * (b - a)
    own = differ(old[:common], new[:common])
    # Written: holding its new value, which differs from the old.
    same = differ(bytes(now[:common]), new[:common]).translate(bytes([1, 0]) + bytes(254))
    written = both(own, same)
    if where == "written":
        p = middle(written)
    elif where == "own":
        inside = both(own, bytes(in_media[:common]))
        p = middle(inside) if inside.count(1) else middle(own)
    else:
        ahead = differ(bytes(now), new).find(1)
        at = ahead if ahead >= 0 else (written.rfind(1) if written.count(1) else -1)
        if at < 0:
            return 3
        first, stop = at // BLOCK * BLOCK, min(len(now), (at // BLOCK + 1) * BLOCK)
        block = bytes(in_media[first:stop])
        p = first + (nth(block, block.count(1) // 2) if block.count(1) else (stop - first) // 2)
    if p is None:
        return 3
    value = now[p] ^ 0x20
    while value in (now[p], old[p] if p < len(old) else -1, new[p] if p < len(new) else -1):
        value = (value + 0x35) & 0xFF
    print("%d %02x->%02x" % (p, now[p], value))
    now[p] = value
    if out:
        open(out, "wb").write(now)
    else:
        with open(path, "r+b") as f:
            f.seek(p)
            f.write(bytes([value]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
