#!/usr/bin/python3
"""Files cut short where every road (the plug-in's reader, aacdec,
mp4dump, the tag write) must name them cut, made from two whole MP4 files of
one AAC track: one with 'moov' before its media data, one with 'mdat' first.

    cut_files.py MOOV_FIRST MDAT_FIRST OUTDIR

writes OUTDIR/NAME.m4a for each case and prints one line per file,
NAME|READ|TAG: the words a read gives (those of the track where its tables
are whole, else those of the box the file ends in) and those of the tag
write's refusal, which are the same: one fault, one wording. The cases:

    cut_in_ftyp          14 bytes: inside the first box
    cut_in_moov_header   3 bytes into the header of 'moov'
    cut_in_mdat_header   4 bytes into the header of 'mdat' (mdat first)
    cut_1_after_moov     1 byte into the header of the box after 'moov'

Offsets come from the shared walker, not from our MP4 library.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mp4walk  # noqa: E402


def n(v):
    return format(v, ",")


def top(data):
    """(type, first byte, end) of each top-level box."""
    out, start = [], 0
    for kind, _, stop in mp4walk.boxes(data, 0, len(data)):
        out.append((kind.decode("latin-1"), start, stop))
        start = stop
    return out


def header_cut(kept, at, before):
    return "the file ends %s into the header of the box at byte %s, after '%s': the file is cut" % (
        "1 byte" if kept == 1 else "%d bytes" % kept, n(at), before)


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    moov_first, mdat_first = open(argv[1], "rb").read(), open(argv[2], "rb").read()
    out = argv[3]
    boxes = top(moov_first)
    names = [b[0] for b in boxes]
    assert names.index("moov") < names.index("mdat"), names
    ftyp = boxes[0]
    assert ftyp[0] == "ftyp", names
    i = names.index("moov")
    moov = boxes[i]
    listed = top(mdat_first)
    j = [b[0] for b in listed].index("mdat")
    assert j > 0 and "moov" not in [b[0] for b in listed[:j]], listed
    mdat = listed[j]

    in_ftyp = "'ftyp' at byte 0 runs %s bytes past the end of the file: the file is cut" % n(ftyp[2] - 14)
    cases = [
        ("cut_in_ftyp", moov_first[:14], in_ftyp, in_ftyp),
        ("cut_in_moov_header", moov_first[:moov[1] + 3], header_cut(3, moov[1], boxes[i - 1][0]),
         header_cut(3, moov[1], boxes[i - 1][0])),
        ("cut_in_mdat_header", mdat_first[:mdat[1] + 4], header_cut(4, mdat[1], listed[j - 1][0]),
         header_cut(4, mdat[1], listed[j - 1][0])),
        # The track's tables are whole and hold no unit the file holds.
        ("cut_1_after_moov", moov_first[:moov[2] + 1], "the file is cut: its data ends before unit 1 of",
         "the file is cut: its data ends before unit 1 of"),
    ]
    for name, data, read, tag in cases:
        with open(os.path.join(out, name + ".m4a"), "wb") as f:
            f.write(data)
        print("%s|%s|%s" % (name, read, tag))


main(sys.argv)
