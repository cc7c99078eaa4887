"""Writes an MP4 file of a long AAC track in a second, for the checks of
memory that must not grow with a track's length: a mono AAC-LC track at
48 kHz of N units, each the 4-byte unit of silence (one channel element whose
bands are all empty), with every table a long file has: one size per unit in
'stsz', one chunk per unit in 'stco' (or 'co64'), so the 'moov' holds about 8
bytes a unit (12 with 'co64'). 4,194,304 units last about 24 hours and make a
33 MB 'moov' (50 MB with 'co64'). ffprobe reads the file and ffmpeg decodes
it to silence. The tag list holds a title.

    long_track.py OUT UNITS [--moov-last] [--co64]

The 'moov' stands before 'mdat' (as ffmpeg's +faststart writes it, so a tag
write that grows it moves every chunk offset), or after it with --moov-last.
"""
import struct
import sys

RATE = 48000
UNIT = 1024
# One AAC-LC unit of silence for one channel: a single channel element
# (global gain 100, long window, no bands), then the end element: 32 bits.
SILENT_UNIT = bytes([0x00, 0xC8, 0x00, 0x07])
assert int.from_bytes(SILENT_UNIT, "big") == (0b000 << 29 | 0 << 25 | 100 << 17 | 0b111)


def box(kind, *payload):
    body = b"".join(payload)
    return struct.pack(">I", 8 + len(body)) + kind + body


def full(kind, version, flags, *payload):
    return box(kind, struct.pack(">I", version << 24 | flags), *payload)


def descriptor(tag, body):
    # Sizes in the four-byte form (three continuation bytes), as most writers give them.
    n = len(body)
    return bytes([tag, 0x80 | (n >> 21) & 0x7F, 0x80 | (n >> 14) & 0x7F, 0x80 | (n >> 7) & 0x7F, n & 0x7F]) + body


def esds():
    # AAC-LC (2), 48 kHz (index 3), one channel, 1024-sample frames.
    config = bytes([0x11, 0x88])
    bitrate = len(SILENT_UNIT) * 8 * RATE // UNIT
    decoder = descriptor(4, bytes([0x40, 0x15]) + struct.pack(">I", len(SILENT_UNIT))[1:] +
                         struct.pack(">II", bitrate, bitrate) + descriptor(5, config))
    es = descriptor(3, struct.pack(">HB", 1, 0) + decoder + descriptor(6, b"\x02"))
    return full(b"esds", 0, 0, es)


def moov(units, mdat_data_at, co64):
    duration = units * UNIT
    ms = duration * 1000 // RATE
    mvhd = full(b"mvhd", 1, 0, struct.pack(">QQIQ", 0, 0, 1000, ms), struct.pack(">IH", 0x00010000, 0x0100),
                b"\0" * 10, struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000), b"\0" * 24,
                struct.pack(">I", 2))
    tkhd = full(b"tkhd", 1, 7, struct.pack(">QQIIQ", 0, 0, 1, 0, ms), b"\0" * 8, struct.pack(">HHHH", 0, 0, 0x0100, 0),
                struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000), struct.pack(">II", 0, 0))
    mdhd = full(b"mdhd", 1, 0, struct.pack(">QQIQ", 0, 0, RATE, duration), struct.pack(">HH", 0x55C4, 0))
    hdlr = full(b"hdlr", 0, 0, b"\0" * 4, b"soun", b"\0" * 12, b"SoundHandler\0")
    mp4a = box(b"mp4a", b"\0" * 6, struct.pack(">H", 1), b"\0" * 8, struct.pack(">HHHHI", 1, 16, 0, 0, RATE << 16),
               esds())
    stsd = full(b"stsd", 0, 0, struct.pack(">I", 1), mp4a)
    stts = full(b"stts", 0, 0, struct.pack(">III", 1, units, UNIT))
    stsc = full(b"stsc", 0, 0, struct.pack(">IIII", 1, 1, 1, 1))
    stsz = full(b"stsz", 0, 0, struct.pack(">II", 0, units), struct.pack(">I", len(SILENT_UNIT)) * units)
    import numpy
    offsets = mdat_data_at + numpy.arange(units, dtype=numpy.uint64) * len(SILENT_UNIT)
    if co64:
        chunks = full(b"co64", 0, 0, struct.pack(">I", units), offsets.astype(">u8").tobytes())
    else:
        chunks = full(b"stco", 0, 0, struct.pack(">I", units), offsets.astype(">u4").tobytes())
    stbl = box(b"stbl", stsd, stts, stsc, stsz, chunks)
    minf = box(b"minf", full(b"smhd", 0, 0, b"\0" * 4), box(b"dinf", full(b"dref", 0, 0, struct.pack(">I", 1),
                                                                             full(b"url ", 0, 1))), stbl)
    trak = box(b"trak", tkhd, box(b"mdia", mdhd, hdlr, minf))
    title = box(b"\xa9nam", box(b"data", struct.pack(">II", 1, 0), b"Long"))
    meta = full(b"meta", 0, 0, full(b"hdlr", 0, 0, b"\0" * 4, b"mdirappl", b"\0" * 9), box(b"ilst", title))
    return box(b"moov", mvhd, trak, box(b"udta", meta))


def moov_size(units, co64=False):
    """The size of the 'moov' of a file of `units` units."""
    return len(moov(1, 0, co64)) + (units - 1) * (12 if co64 else 8)


def write(path, units, moov_last=False, co64=False):
    """Writes the file; answers its size."""
    ftyp = box(b"ftyp", b"M4A ", struct.pack(">I", 0), b"M4A isommp42")
    data = len(SILENT_UNIT) * units
    if moov_last:
        head = ftyp + struct.pack(">I", 8 + data) + b"mdat"
        tail = moov(units, len(head), co64)
    else:
        # The 'moov' holds the offsets of the data after it; its size does not depend on them.
        head = ftyp + moov(units, len(ftyp) + moov_size(units, co64) + 8, co64) + struct.pack(">I", 8 + data) + b"mdat"
        tail = b""
    with open(path, "wb") as out:
        out.write(head)
        out.write(SILENT_UNIT * units)
        out.write(tail)
    return len(head) + data + len(tail)


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    flags = [a for a in sys.argv[1:] if a.startswith("--")]
    if len(args) != 2 or any(f not in ("--moov-last", "--co64") for f in flags):
        sys.exit(__doc__)
    write(args[0], int(args[1]), "--moov-last" in flags, "--co64" in flags)
