#!/usr/bin/python3
"""Two files of the same units for the chunk-table benchmark
(chunk_tables_vs_ffmpeg.sh), made from one AAC file:

    chunk_tables.py SOURCE UNITS PER_CHUNK ONE_ENTRY

SOURCE is an ffmpeg AAC file ('mdat' first or last); its third unit (a unit
of silence where SOURCE is silent) is repeated UNITS times, one unit a
chunk. PER_CHUNK gives every chunk an 'stsc' entry of its own, as some
writers do that never merge equal runs; ONE_ENTRY says the same with one
entry. Everything else is alike: 'ftyp', 'mdat', then 'moov' with SOURCE's
sample entry, one 'stts' entry and no edit list.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
import mp4walk  # noqa: E402

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl"}
STBL = [b"moov", b"trak", b"mdia", b"minf", b"stbl"]


def full(kind, payload):
    """A full box of version 0 as a [kind, body] pair."""
    return [kind, b"\0\0\0\0" + payload]


def child(boxes, kind):
    return next(body for k, body in boxes if k == kind)


def main(source, units, per_chunk, one_entry):
    data = open(source, "rb").read()
    top = mp4walk.tree(data, 0, len(data), CONTAINERS)
    moov = child(top, b"moov")
    stbl = child(child(child(child(moov, b"trak"), b"mdia"), b"minf"), b"stbl")
    # The third unit: in its chunk after the units before it.
    stsc = child(stbl, b"stsc")
    stsz = child(stbl, b"stsz")
    first_chunk_units = struct.unpack(">I", stsc[12:16])[0]
    assert first_chunk_units >= 3, "the source's first chunk holds fewer than 3 units"
    sizes = struct.unpack(">3I", stsz[12:24])
    offset = struct.unpack(">I", child(stbl, b"stco")[8:12])[0] + sizes[0] + sizes[1]
    unit = data[offset:offset + sizes[2]]
    mdhd = bytearray(child(child(child(moov, b"trak"), b"mdia"), b"mdhd"))
    assert mdhd[0] == 0, "a version-0 'mdhd' is wanted"
    scale = struct.unpack(">I", mdhd[12:16])[0]
    duration = 1024 * units * scale // 44100 if scale != 44100 else 1024 * units

    ftyp = mp4walk.write([[b"ftyp", child(top, b"ftyp")]])
    mdat_at = len(ftyp) + 8
    offsets = b"".join(struct.pack(">I", mdat_at + k * len(unit)) for k in range(units))
    tables = [
        full(b"stts", struct.pack(">III", 1, units, duration // units)),
        None,
        full(b"stsz", struct.pack(">II", 0, units) + struct.pack(">I", len(unit)) * units),
        full(b"stco", struct.pack(">I", units) + offsets),
    ]
    struct.pack_into(">I", mdhd, 16, duration)
    # The movie's and the track's headers (version 0) give its length at the
    # movie's time scale.
    mvhd = bytearray(child(moov, b"mvhd"))
    tkhd = bytearray(child(child(moov, b"trak"), b"tkhd"))
    assert mvhd[0] == 0 and tkhd[0] == 0, "version-0 'mvhd' and 'tkhd' are wanted"
    movie = 1024 * units * struct.unpack(">I", mvhd[12:16])[0] // 44100
    struct.pack_into(">I", mvhd, 16, movie)
    struct.pack_into(">I", tkhd, 20, movie)
    for path, entries in ((per_chunk, units), (one_entry, 1)):
        runs = b"".join(struct.pack(">III", k + 1, 1, 1) for k in range(entries))
        tables[1] = full(b"stsc", struct.pack(">I", entries) + runs)
        new_stbl = [[kind, body] for kind, body in stbl if kind == b"stsd"] + tables
        minf = [[k, new_stbl if k == b"stbl" else b] for k, b in child(child(child(moov, b"trak"), b"mdia"), b"minf")]
        mdia = [[k, minf if k == b"minf" else (bytes(mdhd) if k == b"mdhd" else b)]
                for k, b in child(child(moov, b"trak"), b"mdia")]
        trak = [[k, mdia if k == b"mdia" else (bytes(tkhd) if k == b"tkhd" else b)]
                for k, b in child(moov, b"trak") if k != b"edts"]
        new_moov = [[k, trak if k == b"trak" else bytes(mvhd)] for k, b in moov if k in (b"mvhd", b"trak")]
        with open(path, "wb") as out:
            out.write(ftyp)
            out.write(struct.pack(">I4s", 8 + len(unit) * units, b"mdat"))
            out.write(unit * units)
            out.write(mp4walk.write([[b"moov", new_moov]]))


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4])
