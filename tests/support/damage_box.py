#!/usr/bin/python3
"""Damages one box of an MP4 file by its size field, for the checks of writers
that must not lose what they cannot read.

    damage_box.py IN OUT PATH zero|past

PATH is the box's path of types, slash-separated (moov/udta/meta/ilst; a type
of four characters, '\\xa9' written as '@': moov/udta/meta/ilst/@nam). 'zero'
sets the box's 32-bit size to 0; 'past' makes it run 16 bytes past the end of
its parent. The other bytes stay as they are. The box is found with the
shared walker, where a 'meta' box's payload starts after its 4-byte version
and flags.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mp4walk  # noqa: E402

FULL_BOXES = {b"meta"}


def locate(data, path):
    """(start of the box, end of its parent) for the box the path reaches."""
    start, end = 0, len(data)
    box = None
    for name in path:
        want = name.replace("@", "\xa9").encode("latin-1")
        for kind, body, stop in mp4walk.boxes(data, start, end):
            if kind == want:
                box = (body - 8, end)
                start, end = body + (4 if kind in FULL_BOXES else 0), stop
                break
        else:
            sys.exit("damage_box.py: no box %s" % "/".join(path))
    return box


def main():
    if len(sys.argv) != 5 or sys.argv[4] not in ("zero", "past"):
        sys.exit(__doc__)
    data = bytearray(open(sys.argv[1], "rb").read())
    at, parent_end = locate(data, sys.argv[3].split("/"))
    size = 0 if sys.argv[4] == "zero" else parent_end - at + 16
    struct.pack_into(">I", data, at, size)
    open(sys.argv[2], "wb").write(data)


main()
