#!/usr/bin/python3
"""Layouts of an MP4 file other programs write, made from a file whose 'moov'
comes before its media, for the write tests:

    mp4_layouts.py co64 IN OUT    every track's 'stco' written as 'co64' (the
                                  64-bit chunk offsets), the offsets moved by
                                  the growth of 'moov'
    mp4_layouts.py split IN OUT   the media data in two 'mdat' boxes: the
                                  first ends where the middle chunk of the
                                  file begins, the second (an 8-byte header
                                  more) holds the rest, the offsets past it
                                  moved by 8; a track of one chunk is first
                                  cut into chunks of 10 units (its 'stsc'
                                  and 'stco' written again)
    mp4_layouts.py noroom IN OUT  the room boxes ('free', 'skip') between
                                  'moov' and the media data taken out, the
                                  offsets moved back by their size: no room
                                  anywhere, as other tools leave ffmpeg's
                                  +faststart files

Every other box is kept byte for byte.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import mp4walk  # noqa: E402

# The boxes between 'moov' and a track's chunk offsets.
CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl"}


def read_boxes(data, start, end):
    # Containers become nested lists, so that a box can be replaced and the
    # file written again.
    return mp4walk.tree(data, start, end, CONTAINERS)


def write_boxes(boxes):
    return mp4walk.write(boxes)


def offset_tables(boxes):
    # Every 'stco' and 'co64' box of the tree, as [kind, body] lists.
    for box in boxes:
        if isinstance(box[1], list):
            yield from offset_tables(box[1])
        elif box[0] in (b"stco", b"co64"):
            yield box


def offsets(box):
    kind, body = box
    n = struct.unpack(">I", body[4:8])[0]
    form = ">%d%s" % (n, "I" if kind == b"stco" else "Q")
    return list(struct.unpack(form, body[8:8 + n * (4 if kind == b"stco" else 8)]))


def set_offsets(box, values, kind):
    box[0] = kind
    form = ">%d%s" % (len(values), "I" if kind == b"stco" else "Q")
    box[1] = box[1][:4] + struct.pack(">I", len(values)) + struct.pack(form, *values)


def stbls(boxes):
    # The sample tables of the tree, as lists of [kind, body].
    for kind, body in boxes:
        if kind == b"stbl":
            yield body
        elif isinstance(body, list):
            yield from stbls(body)


def child(stbl, kind):
    return [b for b in stbl if b[0] == kind][0]


def rechunk(stbl, per_chunk):
    # A track of one chunk cut into chunks of per_chunk units, in place.
    table = [b for b in stbl if b[0] in (b"stco", b"co64")][0]
    first = offsets(table)
    if len(first) != 1:
        return
    stsz = child(stbl, b"stsz")[1]
    size, count = struct.unpack(">II", stsz[4:12])
    sizes = [size] * count if size else list(struct.unpack(">%dI" % count, stsz[12:12 + 4 * count]))
    stsc = child(stbl, b"stsc")[1]
    index = struct.unpack(">I", stsc[16:20])[0]
    at, starts = first[0], []
    for i, n in enumerate(sizes):
        if i % per_chunk == 0:
            starts.append(at)
        at += n
    entries = [(1, per_chunk, index)]
    if count % per_chunk:
        entries.append((len(starts), count % per_chunk, index))
    body = stsc[:4] + struct.pack(">I", len(entries)) + b"".join(struct.pack(">III", *e) for e in entries)
    child(stbl, b"stsc")[1] = body
    set_offsets(table, starts, table[0])


def top_level(data):
    # (kind, body, stop) of the top-level boxes; a 64-bit header (a large
    # 'mdat') is refused: these layouts are made of small files.
    top = list(mp4walk.boxes(data, 0, len(data)))
    for kind, body, stop in top:
        if struct.unpack(">I", data[body - 8:body - 4])[0] != stop - body + 8:
            raise SystemExit("a 32-bit header expected for '%s'" % kind.decode("latin-1"))
    return top


def main():
    what, src, dst = sys.argv[1:4]
    data = open(src, "rb").read()
    top = top_level(data)
    kinds = [k for k, _, _ in top]
    if b"moov" not in kinds or b"mdat" not in kinds or kinds.index(b"moov") > kinds.index(b"mdat"):
        raise SystemExit("%s: 'moov' must come before 'mdat'" % src)
    out = b""
    if what == "co64":
        for kind, body, stop in top:
            if kind != b"moov":
                continue
            old = stop - body + 8
            tree = read_boxes(data, body, stop)
            tables = list(offset_tables(tree))
            for t in tables:
                set_offsets(t, offsets(t), b"co64")
            grow = 8 + len(write_boxes(tree)) - old
            for t in tables:
                set_offsets(t, [v + grow for v in offsets(t)], b"co64")
            moov = write_boxes([[b"moov", tree]])
            break
        for kind, body, stop in top:
            out += moov if kind == b"moov" else data[body - 8:stop]
    elif what == "split":
        moov_body, moov_stop = [(b, s) for k, b, s in top if k == b"moov"][0]
        mdat = [(b, s) for k, b, s in top if k == b"mdat"][0]
        tree = read_boxes(data, moov_body, moov_stop)
        for stbl in stbls(tree):
            rechunk(stbl, 10)
        tables = list(offset_tables(tree))
        grow = len(write_boxes([[b"moov", tree]])) - (moov_stop - moov_body + 8)
        for t in tables:
            set_offsets(t, [v + grow for v in offsets(t)], t[0])
        mdat = (mdat[0] + grow, mdat[1] + grow)
        data = data[:moov_body - 8] + write_boxes([[b"moov", tree]]) + data[moov_stop:]
        top = top_level(data)
        chunks = sorted(v for t in tables for v in offsets(t) if mdat[0] < v < mdat[1])
        if len(chunks) < 2:
            raise SystemExit("%s: too few chunks to split its media" % src)
        cut = chunks[len(chunks) // 2]
        for t in tables:
            set_offsets(t, [v + 8 if v >= cut else v for v in offsets(t)], t[0])
        moov = write_boxes([[b"moov", tree]])
        for kind, body, stop in top:
            if kind == b"moov":
                out += moov
            elif kind == b"mdat" and body == mdat[0]:
                out += struct.pack(">I4s", cut - body + 8, b"mdat") + data[body:cut]
                out += struct.pack(">I4s", stop - cut + 8, b"mdat") + data[cut:stop]
            else:
                out += data[body - 8:stop]
    elif what == "noroom":
        moov_stop = [s for k, b, s in top if k == b"moov"][0]
        mdat_body = [b for k, b, s in top if k == b"mdat"][0]
        room = [(b, s) for k, b, s in top if k in (b"free", b"skip") and moov_stop <= b < mdat_body]
        gone = sum(s - b + 8 for b, s in room)
        for kind, body, stop in top:
            if kind == b"moov":
                tree = read_boxes(data, body, stop)
                for t in offset_tables(tree):
                    set_offsets(t, [v - gone for v in offsets(t)], t[0])
                out += write_boxes([[b"moov", tree]])
            elif (body, stop) not in room:
                out += data[body - 8:stop]
    else:
        raise SystemExit("usage: mp4_layouts.py co64|split|noroom IN OUT")
    open(dst, "wb").write(out)


if __name__ == "__main__":
    main()
