#!/usr/bin/python3
"""Layouts of an ffmpeg-made one-track AAC file with a box of room ('free' or
'skip') placed beside or inside 'moov', its content a hole of the file (a
sparse file: a room box of gigabytes costs no disk).

    room_layout.py PLACE KIND SIZE IN OUT

PLACE is where the box goes:
    after-moov     ftyp, mdat, moov, room (the last box of the file)
    after-moov-uuid  ftyp, mdat, moov, room, then a 'uuid' box of another
                   program's (a 16-byte id and 100 bytes)
    before-moov    ftyp, mdat, room, moov
    between        ftyp, moov, room, mdat
    in-moov        ftyp, moov (room its last child), mdat
    in-udta        ftyp, moov (room the last child of its 'udta'), mdat
    in-ilst        ftyp, moov (room after the items of its item list), mdat
KIND is 'free' or 'skip'; SIZE the box's bytes, its header included (a
size past 32 bits takes the 64-bit header). The chunk offsets follow the
media data wherever it lands; the other boxes are kept as IN has them.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
import mp4walk  # noqa: E402

PLACES = ("after-moov", "after-moov-uuid", "before-moov", "between", "in-moov", "in-udta", "in-ilst")


class Hole:
    """A run of bytes left as a hole of the file."""

    def __init__(self, size):
        self.size = size


def length(parts):
    return sum(p.size if isinstance(p, Hole) else len(p) for p in parts)


def room(kind, size):
    if size > 0xFFFFFFFF:
        return [struct.pack(">I4sQ", 1, kind, size), Hole(size - 16)]
    return [struct.pack(">I4s", size, kind), Hole(size - 8)]


def box(kind, parts, extra=b""):
    return [struct.pack(">I4s", 8 + len(extra) + length(parts), kind) + extra] + parts


def moov_parts(data, body, stop, place, kind, size):
    """The 'moov' box as parts, the room inside it where PLACE says."""
    parts = []
    for k, b, s in mp4walk.boxes(data, body, stop):
        if k == b"udta" and place in ("in-udta", "in-ilst"):
            inner = []
            for k2, b2, s2 in mp4walk.boxes(data, b, s):
                if k2 == b"meta" and place == "in-ilst":
                    meta = []
                    for k3, b3, s3 in mp4walk.boxes(data, b2 + 4, s2):
                        if k3 == b"ilst":
                            meta += box(b"ilst", [data[b3:s3]] + room(kind, size))
                        else:
                            meta.append(data[b3 - 8:s3])
                    inner += box(b"meta", meta, data[b2:b2 + 4])
                else:
                    inner.append(data[b2 - 8:s2])
            if place == "in-udta":
                inner += room(kind, size)
            parts += box(b"udta", inner)
        else:
            parts.append(data[b - 8:s])
    if place == "in-moov":
        parts += room(kind, size)
    return box(b"moov", parts)


def patch_offsets(parts, shift):
    """Moves every 'stco' entry of the 'moov' parts by shift (in place)."""
    for i, p in enumerate(parts):
        if isinstance(p, Hole):
            continue
        at = p.find(b"stco")
        while at >= 4:
            count = struct.unpack(">I", p[at + 8:at + 12])[0]
            b = bytearray(p)
            for n in range(count):
                o = at + 12 + 4 * n
                b[o:o + 4] = struct.pack(">I", struct.unpack(">I", p[o:o + 4])[0] + shift)
            parts[i] = p = bytes(b)
            at = p.find(b"stco", at + 12 + 4 * count)


def make(place, kind, size, src, out):
    data = open(src, "rb").read()
    top = {k: (b, s) for k, b, s in mp4walk.boxes(data, 0, len(data))}
    ftyp = data[top[b"ftyp"][0] - 8:top[b"ftyp"][1]]
    mdat_body, mdat_stop = top[b"mdat"]
    mdat = data[mdat_body - 8:mdat_stop]
    moov = moov_parts(data, *top[b"moov"], place, kind.encode(), size)
    order = {
        "after-moov": [[ftyp], [mdat], moov, room(kind.encode(), size)],
        "after-moov-uuid": [[ftyp], [mdat], moov, room(kind.encode(), size),
                            box(b"uuid", [bytes(range(16)) + b"\x55" * 100])],
        "before-moov": [[ftyp], [mdat], room(kind.encode(), size), moov],
        "between": [[ftyp], moov, room(kind.encode(), size), [mdat]],
    }.get(place, [[ftyp], moov, [mdat]])
    at = 0
    for group in order:
        if group[0] is mdat:
            break
        at += length(group)
    patch_offsets(moov, at + 8 - mdat_body)
    with open(out, "wb") as f:
        f.truncate(0)
        for group in order:
            for p in group:
                if isinstance(p, Hole):
                    f.seek(p.size, 1)
                else:
                    f.write(p)
        f.truncate(f.tell())


if __name__ == "__main__":
    if len(sys.argv) != 6 or sys.argv[1] not in PLACES or sys.argv[2] not in ("free", "skip"):
        sys.exit(__doc__)
    make(sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5])
