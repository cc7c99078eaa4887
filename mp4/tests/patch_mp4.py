#!/usr/bin/python3
"""Damaged variants of an ffmpeg-made one-track AAC file, for the checks of the
reading side (track reader, aacdec, mp4dump, the plug-in's read road).

    patch_mp4.py asc HEX IN OUT   the decoder configuration replaced by HEX
    patch_mp4.py huge IN OUT      every unit padded with zero bytes to the
                                  largest one's size; the sizes table gives that
                                  one size for 0xFFFFFFFF samples, and two chunks
                                  of 0x7FFFFFFF samples each (the second at the
                                  end of the file); the time table is kept
    patch_mp4.py cut K IN OUT     the file ends halfway through unit K + 1
    patch_mp4.py stts IN OUT      the time table's first entry claims 0xFFFFFFFF
                                  samples (the other tables are kept)
    patch_mp4.py channels N IN OUT  the 'mp4a' entry's channel count set to N
    patch_mp4.py lastzero IN OUT  the time table gives the last unit a duration
                                  of 0 (an entry of its own)
    patch_mp4.py timescale N IN OUT  the media header's time scale set to N (the
                                  durations and the other tables are kept)
    patch_mp4.py pad N[,N...] IN OUT  'free' boxes of N bytes (header included;
                                  "skip:N" a 'skip' box) between 'moov' and
                                  'mdat', as taggers leave padding
    patch_mp4.py gap N IN OUT     an empty 'free' box and N zero bytes, which
                                  begin no box, between 'moov' and 'mdat' (as
                                  where a 'free' box's size was damaged), the
                                  chunk offsets pointing at the units
    patch_mp4.py sound N IN OUT   IN's QuickTime sound description of version 1
                                  (ffmpeg's -f mov) written as version N: 2
                                  with its own fields (the rate as a double,
                                  the channels), the child boxes ('wave', 'chan')
                                  kept; any other N only set in the version field

The file is written again as 'ftyp', 'moov', 'mdat' with the units in order
in one chunk (the 'huge' form aside); every other box of the track is kept.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
import mp4walk  # noqa: E402

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"dinf", b"edts", b"udta"}


def read_boxes(data, start, end):
    # Containers become nested lists, so that a box can be replaced and the
    # file written again.
    return mp4walk.tree(data, start, end, CONTAINERS)


def write_boxes(boxes):
    return mp4walk.write(boxes)


def find(boxes, path):
    for kind, body in boxes:
        if kind == path[0]:
            return body if len(path) == 1 else find(body, path[1:])
    raise SystemExit("no %s box" % path[0].decode())


def set_box(boxes, kind, body):
    for box in boxes:
        if box[0] == kind:
            box[1] = body
            return
    raise SystemExit("no %s box" % kind.decode())


def descriptor(tag, body):
    # The four-byte length form ffmpeg writes.
    n = len(body)
    return bytes([tag, 0x80 | (n >> 21) & 0x7F, 0x80 | (n >> 14) & 0x7F, 0x80 | (n >> 7) & 0x7F, n & 0x7F]) + body


def read_descriptor(data, at):
    tag = data[at]
    at += 1
    n = 0
    for _ in range(4):
        b = data[at]
        at += 1
        n = (n << 7) | (b & 0x7F)
        if not b & 0x80:
            break
    return tag, data[at:at + n], at + n


def with_asc(stsd, asc):
    # stsd: version/flags, count, one 'mp4a' entry: 28 bytes of fields, then boxes.
    entry = stsd[8:]
    size, kind = struct.unpack(">I4s", entry[:8])
    assert kind == b"mp4a", kind
    fields, children = entry[8:36], read_boxes(entry, 36, size)
    esds = find(children, [b"esds"])
    tag, es, _ = read_descriptor(esds, 4)
    assert tag == 3
    es_head, inner = es[:3], es[3:]
    tag, config, after = read_descriptor(inner, 0)
    assert tag == 4
    config_fields = config[:13]
    rest = inner[after:]  # the SL config descriptor
    new_esds = esds[:4] + descriptor(3, es_head + descriptor(4, config_fields + descriptor(5, asc)) + rest)
    set_box(children, b"esds", new_esds)
    entry = write_boxes([[b"mp4a", fields + write_boxes(children)]])
    return stsd[:8] + entry


def units(data, stbl):
    stsz = find(stbl, [b"stsz"])
    fixed, count = struct.unpack(">II", stsz[4:12])
    sizes = [fixed] * count if fixed else list(struct.unpack(">%dI" % count, stsz[12:12 + 4 * count]))
    stsc = find(stbl, [b"stsc"])
    runs = [struct.unpack(">III", stsc[8 + 12 * i:20 + 12 * i]) for i in range(struct.unpack(">I", stsc[4:8])[0])]
    stco = find(stbl, [b"stco"])
    offsets = list(struct.unpack(">%dI" % struct.unpack(">I", stco[4:8])[0], stco[8:]))
    out = []
    for i, (first, per, _) in enumerate(runs):
        last = runs[i + 1][0] - 1 if i + 1 < len(runs) else len(offsets)
        for chunk in range(first, last + 1):
            at = offsets[chunk - 1]
            for _ in range(per):
                if len(out) == len(sizes):
                    break
                out.append(data[at:at + sizes[len(out)]])
                at += len(out[-1])
    assert len(out) == len(sizes)
    return out


def main(argv):
    mode = argv[1]
    args = argv[2:]
    src, dst = args[-2], args[-1]
    data = open(src, "rb").read()
    top = read_boxes(data, 0, len(data))
    ftyp = [b for b in top if b[0] == b"ftyp"]
    moov = [b for b in top if b[0] == b"moov"][0]
    stbl = find(moov[1], [b"trak", b"mdia", b"minf", b"stbl"])
    samples = units(data, stbl)
    if mode == "asc":
        set_box(stbl, b"stsd", with_asc(find(stbl, [b"stsd"]), bytes.fromhex(args[0])))
    if mode == "stts":
        stts = bytearray(find(stbl, [b"stts"]))
        assert struct.unpack(">I", stts[4:8])[0] >= 1
        stts[8:12] = struct.pack(">I", 0xFFFFFFFF)
        set_box(stbl, b"stts", bytes(stts))
    if mode == "channels":
        stsd = bytearray(find(stbl, [b"stsd"]))
        # version/flags, count, entry size and type, 6 reserved, data reference
        # index, 8 reserved: the channel count follows at byte 32.
        assert stsd[12:16] == b"mp4a"
        stsd[32:34] = struct.pack(">H", int(args[0]))
        set_box(stbl, b"stsd", bytes(stsd))
    if mode == "sound":
        stsd = bytearray(find(stbl, [b"stsd"]))
        # version/flags, count, entry size and type, 6 reserved, data reference
        # index; then the version, revision, vendor, channels, sample size,
        # compression id, packet size and 16.16 rate; version 1's 16 bytes.
        assert stsd[12:16] == b"mp4a" and struct.unpack(">H", stsd[24:26])[0] == 1
        version = int(args[0])
        if version == 2:
            channels, = struct.unpack(">H", stsd[32:34])
            rate = struct.unpack(">I", stsd[40:44])[0] >> 16
            entry = (stsd[16:24] + struct.pack(">HHIHHhHI", 2, 0, 0, 3, 16, -2, 0, 0x10000) +
                     struct.pack(">IdIIIIII", 72, float(rate), channels, 0x7F000000, 0, 0, 0, 1024) + stsd[60:])
            stsd = stsd[:8] + struct.pack(">I4s", 8 + len(entry), b"mp4a") + entry
        else:
            stsd[24:26] = struct.pack(">H", version)
        set_box(stbl, b"stsd", bytes(stsd))
    if mode == "lastzero":
        stts = find(stbl, [b"stts"])
        count = struct.unpack(">I", stts[4:8])[0]
        entries = [list(struct.unpack(">II", stts[8 + 8 * i:16 + 8 * i])) for i in range(count)]
        entries[-1][0] -= 1
        entries = [e for e in entries if e[0]] + [[1, 0]]
        set_box(stbl, b"stts", stts[:4] + struct.pack(">I", len(entries)) +
                b"".join(struct.pack(">II", *e) for e in entries))
    if mode == "timescale":
        mdia = find(moov[1], [b"trak", b"mdia"])
        mdhd = bytearray(find(mdia, [b"mdhd"]))
        at = 20 if mdhd[0] == 1 else 12  # after version/flags and the two times
        mdhd[at:at + 4] = struct.pack(">I", int(args[0]))
        set_box(mdia, b"mdhd", bytes(mdhd))
    if mode == "huge":
        size = max(len(u) for u in samples)
        samples = [u + bytes(size - len(u)) for u in samples]
        set_box(stbl, b"stsz", struct.pack(">III", 0, size, 0xFFFFFFFF))
        set_box(stbl, b"stsc", struct.pack(">IIIIIIII", 0, 2, 1, 0x7FFFFFFF, 1, 2, 0x7FFFFFFF, 1))
    else:
        set_box(stbl, b"stsz", struct.pack(">III", 0, 0, len(samples)) + b"".join(struct.pack(">I", len(u)) for u in samples))
        set_box(stbl, b"stsc", struct.pack(">IIIII", 0, 1, 1, len(samples), 1))
    payload = b"".join(samples)
    chunks = 2 if mode == "huge" else 1
    set_box(stbl, b"stco", struct.pack(">II", 0, chunks) + bytes(4 * chunks))
    gap = write_boxes([[b"free", b""]]) + bytes(int(args[0])) if mode == "gap" else b""
    if mode == "pad":
        pads = [n.split(":") if ":" in n else ["free", n] for n in args[0].split(",")]
        gap = b"".join(write_boxes([[kind.encode(), bytes(int(n) - 8)]]) for kind, n in pads)
    head = write_boxes(ftyp) + write_boxes([moov]) + gap
    start = len(head) + 8
    offsets = [start, start + len(payload)][:chunks]
    set_box(stbl, b"stco", struct.pack(">II", 0, chunks) + b"".join(struct.pack(">I", o) for o in offsets))
    out = write_boxes(ftyp) + write_boxes([moov]) + gap + write_boxes([[b"mdat", payload]])
    if mode == "cut":
        keep = int(args[0])
        out = out[:start + sum(len(u) for u in samples[:keep]) + len(samples[keep]) // 2]
    open(dst, "wb").write(out)


if __name__ == "__main__":
    main(sys.argv)
