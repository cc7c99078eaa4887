#!/usr/bin/python3
"""An MP4 file written again with the box headers and meta boxes other
writers leave, for the tests of the rewrite and the tag writers.

    header_layout.py wide IN OUT      every box's header in the 64-bit form
                                      (size field 1, then the size after the
                                      type), the boxes inside containers too,
                                      but for 'ftyp' (whose brand readers look
                                      for at byte 8), the entries of 'stsd' and
                                      'dref' (which ffmpeg reads only with a
                                      32-bit size) and the item list's items
                                      and their 'data' boxes (mutagen reads no
                                      item of 64 bits; ffmpeg and exiftool no
                                      such 'data')
    header_layout.py zerometa IN OUT  an empty 'meta' of size 0 ("to the end of
                                      its parent") added last in the movie's
                                      user data (made when there is none)
    header_layout.py meta8 IN OUT     an empty 'meta' of 8 bytes (its header
                                      alone: no version and flags) added last
                                      in 'moov'
    header_layout.py qtilst IN OUT    the user data's 'meta' in QuickTime's
                                      layout holding its item list alone: no
                                      version and flags, no handler

The chunk offsets move with the media data ('stco' and 'co64' of every
track); every other byte is kept.
"""
import struct
import sys

# Boxes that hold boxes, and the bytes of their own fields before them.
CONTAINERS = {b"moov": 0, b"trak": 0, b"mdia": 0, b"minf": 0, b"stbl": 0, b"dinf": 0, b"edts": 0, b"udta": 0,
              b"ilst": 0, b"meta": 4, b"stsd": 8, b"dref": 8, b"mp4a": 28}


class Box:
    def __init__(self, kind, at, body_at, fields=b"", children=None, payload=b""):
        self.kind, self.at, self.body_at = kind, at, body_at
        self.fields, self.children, self.payload = fields, children, payload
        self.wide = self.zero = False


def parse(data, start, end, parent=None):
    out, pos = [], start
    while pos + 8 <= end:
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        header = 8
        if size == 1:
            size, header = struct.unpack(">Q", data[pos + 8:pos + 16])[0], 16
        elif size == 0:
            size = end - pos
        if size < header or pos + size > end:
            raise SystemExit("a damaged box at %d" % pos)
        body, stop = pos + header, pos + size
        fields = CONTAINERS.get(kind)
        if parent == b"ilst":
            fields = 0  # an item: its data boxes
        if fields is not None and kind == b"meta" and data[body:body + 4] != bytes(4):
            fields = 0  # QuickTime's layout
        if fields is not None:
            box = Box(kind, pos, body, data[body:body + fields], parse(data, body + fields, stop, kind))
        else:
            box = Box(kind, pos, body, payload=data[body:stop])
        out.append(box)
        pos = stop
    return out


def write(boxes, at=0, placed=None):
    """The bytes of the boxes written from `at`; `placed` maps each box to
    where its body lands."""
    out = b""
    for box in boxes:
        header = 16 if box.wide else 8
        if placed is not None:
            placed[id(box)] = at + len(out) + header
        inner = write(box.children, at + len(out) + header + len(box.fields), placed) \
            if box.children is not None else b""
        body = box.fields + inner + box.payload
        if box.zero:
            out += struct.pack(">I4s", 0, box.kind) + body
        elif box.wide:
            out += struct.pack(">I4sQ", 1, box.kind, 16 + len(body)) + body
        else:
            out += struct.pack(">I4s", 8 + len(body), box.kind) + body
    return out


def walk(boxes):
    for box in boxes:
        yield box
        if box.children is not None:
            yield from walk(box.children)


def child(boxes, kind):
    return next((b for b in boxes if b.kind == kind), None)


def main(args):
    if len(args) != 3 or args[0] not in ("wide", "zerometa", "meta8", "qtilst"):
        raise SystemExit(__doc__)
    layout, src, dst = args
    data = open(src, "rb").read()
    top = parse(data, 0, len(data))
    moov = child(top, b"moov")
    udta = child(moov.children, b"udta")
    if layout == "wide":
        entries = {id(e) for b in walk(top) if b.kind in (b"stsd", b"dref", b"ilst") for e in b.children}
        for box in walk(top):
            box.wide = id(box) not in entries and box.kind not in (b"ftyp", b"data")
    elif layout == "zerometa":
        if udta is None:
            udta = Box(b"udta", 0, 0, b"", [])
            moov.children.append(udta)
        meta = Box(b"meta", 0, 0, b"", [])
        meta.zero = True
        udta.children.append(meta)
    elif layout == "meta8":
        moov.children.append(Box(b"meta", 0, 0, b"", []))
    else:
        meta = child(udta.children, b"meta")
        meta.fields = b""
        meta.children = [b for b in meta.children if b.kind == b"ilst"]
    placed = {}
    out = bytearray(write(top, 0, placed))
    # Each chunk offset moves with the media data box it points into.
    media = [b for b in top if b.kind == b"mdat"]
    for box in walk(top):
        if box.kind not in (b"stco", b"co64"):
            continue
        wide = box.kind == b"co64"
        count = struct.unpack(">I", box.payload[4:8])[0]
        for i in range(count):
            at = placed[id(box)] + 8 + i * (8 if wide else 4)
            old = struct.unpack(">Q" if wide else ">I", out[at:at + (8 if wide else 4)])[0]
            into = next(m for m in media if m.body_at <= old < m.body_at + len(m.payload))
            struct.pack_into(">Q" if wide else ">I", out, at, old + placed[id(into)] - into.body_at)
    open(dst, "wb").write(bytes(out))


if __name__ == "__main__":
    main(sys.argv[1:])
