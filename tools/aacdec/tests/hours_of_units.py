#!/usr/bin/python3
"""A file whose tables announce hours of units that a few seconds of media
repeat, for the tests of what a track's length announces (a WAV past 4 GiB)
without writing gigabytes:

    hours_of_units.py IN OUT SECONDS

IN is a one-track AAC file with one unit a chunk (aacenc's layout). OUT holds
IN's units, each padded with zero bytes to the largest one's size (the
decoder reads a unit up to its end element, the padding after it unread),
once, in its 'mdat'; its tables list as many units as last SECONDS at the
track's rate (a whole number of rounds of IN's units), one size for all, and
chunks of IN's units that all point at those bytes. Its 'moov' is IN's, its
edit list and tags left out; its time table gives every unit IN's first
unit's duration. Prints the units listed and the frames they decode to at
the output rate (twice the ticks where the media counts at half of it, as
aacenc's band-extended files do).
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import mp4walk  # noqa: E402

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl"}
STBL = [b"moov", b"trak", b"mdia", b"minf", b"stbl"]


def box(tree, path):
    for entry in tree:
        if entry[0] == path[0]:
            return entry if len(path) == 1 else box(entry[1], path[1:])
    raise SystemExit("no %s" % path[0].decode())


def main(src, dst, seconds):
    data = open(src, "rb").read()
    tree = mp4walk.tree(data, 0, len(data), CONTAINERS)
    stbl = box(tree, STBL)[1]
    sizes_body = box(stbl, [b"stsz"])[1]
    count = struct.unpack(">I", sizes_body[8:12])[0]
    sizes = struct.unpack(">%dI" % count, sizes_body[12:12 + 4 * count])
    chunks_body = box(stbl, [b"stco"])[1]
    offsets = struct.unpack(">%dI" % count, chunks_body[8:8 + 4 * count])
    if struct.unpack(">I", chunks_body[4:8])[0] != count:
        raise SystemExit("not one unit a chunk")
    delta = struct.unpack(">I", box(stbl, [b"stts"])[1][12:16])[0]
    mdhd = box(tree, [b"moov", b"trak", b"mdia", b"mdhd"])
    wide = mdhd[1][0] == 1
    scale = struct.unpack(">I", mdhd[1][20:24] if wide else mdhd[1][12:16])[0]
    # The rate the units decode at: the sample entry's (its 16.16 field).
    stsd = box(stbl, [b"stsd"])[1]
    rate = struct.unpack(">I", stsd[8 + 32:8 + 36])[0] >> 16
    largest = max(sizes)
    units = b"".join(data[o:o + n] + bytes(largest - n) for o, n in zip(offsets, sizes))
    rounds = -(-int(seconds) * scale // (delta * count))
    listed = rounds * count
    box(stbl, [b"stsz"])[1] = struct.pack(">III", 0, largest, listed)
    box(stbl, [b"stsc"])[1] = struct.pack(">IIIII", 0, 1, 1, count, 1)
    box(stbl, [b"stts"])[1] = struct.pack(">IIII", 0, 1, listed, delta)
    if wide:
        mdhd[1] = mdhd[1][:24] + struct.pack(">Q", listed * delta) + mdhd[1][32:]
    else:
        mdhd[1] = mdhd[1][:16] + struct.pack(">I", listed * delta) + mdhd[1][20:]
    trak = box(tree, [b"moov", b"trak"])
    trak[1] = [b for b in trak[1] if b[0] != b"edts"]
    moov = box(tree, [b"moov"])
    moov[1] = [b for b in moov[1] if b[0] != b"udta"]
    box(stbl, [b"stco"])[1] = struct.pack(">II", 0, rounds) + bytes(4 * rounds)
    head = mp4walk.write([b for b in tree if b[0] == b"ftyp"]) + mp4walk.write([moov])
    start = len(head) + 8
    box(stbl, [b"stco"])[1] = struct.pack(">II", 0, rounds) + struct.pack(">I", start) * rounds
    out = mp4walk.write([b for b in tree if b[0] == b"ftyp"]) + mp4walk.write([moov]) + mp4walk.write(
        [[b"mdat", units]])
    open(dst, "wb").write(out)
    print(listed, listed * delta * rate // scale)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    main(sys.argv[1], sys.argv[2], sys.argv[3])
