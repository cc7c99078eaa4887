#!/usr/bin/python3
"""An MP4 file written again with its media data where other taggers and
chapter tools leave it, for the tests of the writers.

    media_layout.py split [K] IN OUT    the first track's units, one a chunk: its
                                        last K (half of them without K) in an
                                        'mdat' after 'moov', the others in one
                                        before it
    media_layout.py chapters IN OUT     the first track's units before 'moov',
                                        every other track's (a chapter track's
                                        text samples) in an 'mdat' after it, as
                                        audiobook chapter tools append them
    media_layout.py empty IN OUT        every unit before 'moov', an empty 'mdat'
                                        (8 bytes) after it
    media_layout.py unreferenced IN OUT every unit before 'moov', after it an
                                        'mdat' of bytes no track points to
    media_layout.py ilstfree N IN OUT   'moov' first, a 'free' box of N bytes
                                        (header included) between the first and
                                        the second item of its item list
                                        (moov/udta/meta/ilst)
    media_layout.py first IN OUT        'moov' first, every unit after it, no
                                        room box (ffmpeg's +faststart without
                                        its 'free', as other tools leave it)
    media_layout.py emptyfirst IN OUT   an empty 'mdat' (8 bytes) before 'moov',
                                        every unit after it
    media_layout.py emptymiddle IN OUT  'moov' first, then an empty 'mdat', then
                                        every unit's

Every track's units are written one a chunk ('stsc' of one entry), each into
the media data box the layout gives it, in the order they had; 'ftyp' and
'moov' are kept (but for the chunk tables, and the room inserted), every
other top-level box is left out.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
import mp4walk  # noqa: E402

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"udta"}
# The layouts whose every unit lies after 'moov', and the empty 'mdat' boxes
# each puts before 'moov' and between 'moov' and the units.
AFTER = {"ilstfree": (0, 0), "first": (0, 0), "emptyfirst": (1, 0), "emptymiddle": (0, 1)}


def box(kind, body):
    return struct.pack(">I4s", 8 + len(body), kind) + body


def child(tree, kind):
    return next((b for b in tree if b[0] == kind), None)


def stbl_of(trak):
    return child(child(child(trak[1], b"mdia")[1], b"minf")[1], b"stbl")


def units(data, trak):
    """[(offset, size)] of the track's units, from its chunk tables."""
    stbl = stbl_of(trak)[1]
    stsz = child(stbl, b"stsz")[1]
    fixed, count = struct.unpack(">II", stsz[4:12])
    sizes = [fixed] * count if fixed else list(struct.unpack(">%dI" % count, stsz[12:12 + 4 * count]))
    stsc = child(stbl, b"stsc")[1]
    runs = [struct.unpack(">III", stsc[8 + 12 * i:20 + 12 * i]) for i in range(struct.unpack(">I", stsc[4:8])[0])]
    co = child(stbl, b"stco") or child(stbl, b"co64")
    n = struct.unpack(">I", co[1][4:8])[0]
    wide = co[0] == b"co64"
    offsets = struct.unpack(">%d%s" % (n, "Q" if wide else "I"), co[1][8:8 + (8 if wide else 4) * n])
    out, sample = [], 0
    for c in range(1, n + 1):
        per = [r[1] for r in runs if r[0] <= c][-1]
        at = offsets[c - 1]
        for _ in range(per):
            if sample >= len(sizes):
                break
            out.append((at, sizes[sample]))
            at += sizes[sample]
            sample += 1
    return out


def set_chunks(trak, offsets):
    """One unit a chunk, at `offsets` (a 'stco', or a 'co64' where one is past 32 bits)."""
    stbl = stbl_of(trak)[1]
    stsc = child(stbl, b"stsc")
    description = struct.unpack(">I", stsc[1][16:20])[0] if len(stsc[1]) >= 20 else 1
    stsc[1] = bytes(4) + struct.pack(">IIII", 1, 1, 1, description)
    wide = any(o > 0xFFFFFFFF for o in offsets)
    for i, b in enumerate(stbl):
        if b[0] in (b"stco", b"co64"):
            stbl[i] = [b"co64" if wide else b"stco",
                       bytes(4) + struct.pack(">I%d%s" % (len(offsets), "Q" if wide else "I"), len(offsets), *offsets)]


def insert_room(moov, size):
    udta = child(moov[1], b"udta")
    meta = child(udta[1], b"meta")
    head, body = meta[1][:4], meta[1][4:]
    tree = mp4walk.tree(body, 0, len(body), set())
    ilst = child(tree, b"ilst")
    items = mp4walk.tree(ilst[1], 0, len(ilst[1]), set())
    if len(items) < 2:
        sys.exit("media_layout.py: the item list holds fewer than two items")
    items.insert(1, [b"free", bytes(size - 8)])
    ilst[1] = mp4walk.write(items)
    meta[1] = head + mp4walk.write(tree)


def main(args):
    mode = args[0]
    room = int(args[1]) if mode == "ilstfree" else 0
    last = int(args[1]) if mode == "split" and len(args) == 4 else None
    src, dst = args[-2], args[-1]
    data = open(src, "rb").read()
    top = mp4walk.tree(data, 0, len(data), CONTAINERS)
    ftyp, moov = child(top, b"ftyp"), child(top, b"moov")
    traks = [b for b in moov[1] if b[0] == b"trak"]
    # Each unit's bytes and the box it goes into (0 before 'moov', 1 after it).
    plan = []
    for t, trak in enumerate(traks):
        mine = units(data, trak)
        for i, (at, size) in enumerate(mine):
            if mode == "split":
                where = 1 if t == 0 and i >= len(mine) - (len(mine) // 2 if last is None else last) else 0
            elif mode == "chapters":
                where = 1 if t > 0 else 0
            elif mode in AFTER:
                where = 1
            else:
                where = 0
            plan.append((at, t, i, where, data[at:at + size]))
    if mode == "ilstfree":
        insert_room(moov, room)
    # The sizes first (the chunk tables' with any offsets), then the offsets.
    for rounds in range(2):
        placed = {}
        before = mp4walk.write([ftyp])
        if mode not in AFTER:
            before_media = b"".join(p[4] for p in sorted(plan) if p[3] == 0)
            at = len(before) + 8
            for p in sorted(plan):
                if p[3] == 0:
                    placed[(p[1], p[2])] = at
                    at += len(p[4])
        empty_before, empty_after = AFTER.get(mode, (0, 0))
        moov_at = len(before) + (8 * empty_before if mode in AFTER else 8 + len(before_media))
        moov_size = len(mp4walk.write([moov]))
        at = moov_at + moov_size + 8 * empty_after + 8
        for p in sorted(plan):
            if p[3] == 1:
                placed[(p[1], p[2])] = at
                at += len(p[4])
        for t, trak in enumerate(traks):
            n = sum(1 for p in plan if p[1] == t)
            set_chunks(trak, [placed.get((t, i), 0) for i in range(n)])
    after_media = b"".join(p[4] for p in sorted(plan) if p[3] == 1)
    out = mp4walk.write([ftyp])
    if mode not in AFTER:
        out += box(b"mdat", before_media)
    out += box(b"mdat", b"") * AFTER.get(mode, (0, 0))[0]
    out += mp4walk.write([moov])
    out += box(b"mdat", b"") * AFTER.get(mode, (0, 0))[1]
    if mode == "empty":
        out += box(b"mdat", b"")
    elif mode == "unreferenced":
        out += box(b"mdat", b"bytes that no track points to" * 4)
    else:
        out += box(b"mdat", after_media)
    open(dst, "wb").write(out)


if __name__ == "__main__":
    main(sys.argv[1:])
