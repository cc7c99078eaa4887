"""The crafted-field table: header fields of MP4 and QuickTime files set to
edge values, alone and in the pairs that feed one computation, for
crafted_fields_test.sh.

    crafted_fields.py make DIR BASE...   writes DIR/<base>.<row>.m4a for each
                                         BASE file and each row that applies
                                         to it, and lists them in DIR/rows.tsv:
                                         file, base, row, kind (plain; moov: a
                                         box size damaged inside 'moov'; media:
                                         the file cut in its media)
    crafted_fields.py judge DIR          reads DIR/rows.tsv, DIR/runs.tsv (file,
                                         road, status, log) and the WAVs, and
                                         fails on a crash, a file left behind,
                                         two statuses for one file or two frame
                                         counts (host read and aacdec)

Fields are found by walking the boxes (mp4walk, independent of our library)
and patched in place, so the media stays where the tables say it is; only the
QuickTime version-2 entry is made by growing the version-1 one (its 'moov'
comes after the media, so no offset moves).
"""
import math
import os
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tests", "support"))
import mp4walk  # noqa: E402

STBL = ["moov", "trak", "mdia", "minf", "stbl"]
EDGES = [0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF]


def find(d, path):
    got = mp4walk.find(d, 0, len(d), path)
    if not got:
        raise SystemExit("no %s" % "/".join(path))
    return got


def put32(d, at, v):
    d[at:at + 4] = struct.pack(">I", v & 0xFFFFFFFF)


def entry(d):
    """Offset of the first sample entry (its size field)."""
    body, _ = find(d, STBL + ["stsd"])
    return body + 8


def entry_version(d):
    return struct.unpack(">H", d[entry(d) + 16:entry(d) + 18])[0]


def asc_at(d):
    """Offset and length of the decoder configuration in the entry's 'esds'."""
    e = entry(d)
    size = struct.unpack(">I", d[e:e + 4])[0]
    at = d.find(b"esds", e, e + size)
    if at < 0:
        raise SystemExit("no esds")
    p = at + 8

    def length(p):
        n = 0
        for _ in range(4):
            b = d[p]
            p += 1
            n = n << 7 | (b & 0x7F)
            if not b & 0x80:
                break
        return n, p

    assert d[p] == 3
    _, p = length(p + 1)
    flags = d[p + 2]
    p += 3
    if flags & 0x80:
        p += 2
    if flags & 0x40:
        p += 1 + d[p]
    if flags & 0x20:
        p += 2
    assert d[p] == 4
    _, p = length(p + 1)
    p += 13
    assert d[p] == 5
    n, p = length(p + 1)
    return p, n


def asc_bits(d, first, count, value):
    at, n = asc_at(d)
    bits = int.from_bytes(d[at:at + n], "big")
    total = 8 * n
    shift = total - first - count
    bits = bits & ~(((1 << count) - 1) << shift) | (value << shift)
    d[at:at + n] = bits.to_bytes(n, "big")


def asc_ga(d):
    """Bit position of the general-audio fields (after the object types)."""
    at, _ = asc_at(d)
    aot = d[at] >> 3
    return 13 + (9 if aot in (5, 29) else 0)


def set_timescale(d, v):
    body, _ = find(d, ["moov", "trak", "mdia", "mdhd"])
    put32(d, body + (20 if d[body] == 1 else 12), v)


def set_rate1616(d, v):
    put32(d, entry(d) + 32, v)


def set_float_rate(d, v):
    d[entry(d) + 40:entry(d) + 48] = struct.pack(">d", v)


def stts(d):
    body, _ = find(d, STBL + ["stts"])
    return body


def set_size_past(d, path):
    """The box's size one byte past its end (inside its parent)."""
    body, stop = find(d, path)
    put32(d, body - 8, stop - body + 8 + 1)


def to_version2(d):
    """A QuickTime version-1 sound description made version 2 (its own 16
    bytes replaced by version 2's 36), every enclosing size grown."""
    e = entry(d)
    if struct.unpack(">H", d[e + 16:e + 18])[0] != 1:
        raise SystemExit("not a version-1 entry")
    channels = struct.unpack(">H", d[e + 24:e + 26])[0]
    rate = struct.unpack(">I", d[e + 32:e + 36])[0] >> 16
    common = bytearray(d[e + 8:e + 36])
    common[8:10] = struct.pack(">H", 2)
    common[16:28] = struct.pack(">HHHHI", 3, 16, 0xFFFE, 0, 0x10000)
    v2 = struct.pack(">Id", 72, float(rate)) + struct.pack(">IIIIII", channels, 0x7F000000, 0, 0, 0, 1024)
    grow = len(v2) - 16
    around = [find(d, path) for path in (["moov"], ["moov", "trak"], ["moov", "trak", "mdia"],
                                         ["moov", "trak", "mdia", "minf"], STBL, STBL + ["stsd"])]
    for body, stop in around:
        put32(d, body - 8, stop - body + 8 + grow)
    size = struct.unpack(">I", d[e:e + 4])[0]
    d[e:e + size] = struct.pack(">I", size + grow) + d[e + 4:e + 8] + common + v2 + d[e + 52:e + size]


def first_unit_ticks(d, ticks):
    """The time table's first unit alone in an entry of its own lasting
    `ticks`, the others as they were: 8 bytes more in 'stts', taken from the
    'free' box after 'moov' where the media follows (aacenc's layout), so that
    no chunk offset moves."""
    body, stop = find(d, STBL + ["stts"])
    count, delta = struct.unpack(">II", d[body + 8:body + 16])
    tops = list(mp4walk.boxes(bytes(d), 0, len(d)))
    kinds = [k for k, _, _ in tops]
    at = kinds.index(b"moov")
    after = tops[at + 1] if at + 1 < len(tops) else None
    if after and after[0] != b"free":
        raise SystemExit("no room after 'moov'")
    around = [find(d, path) for path in (["moov"], ["moov", "trak"], ["moov", "trak", "mdia"],
                                         ["moov", "trak", "mdia", "minf"], STBL, STBL + ["stts"])]
    for b, e in around:
        put32(d, b - 8, e - b + 8 + 8)
    put32(d, body + 4, struct.unpack(">I", d[body + 4:body + 8])[0] + 1)
    entries = struct.pack(">IIII", 1, ticks, count - 1, delta)
    if after:
        fb, fe = after[1], after[2]
        put32(d, fb - 8, fe - fb + 8 - 8)
        d[fb - 8:fe] = d[fb - 8:fb] + d[fb:fe - 8]
    d[body + 8:body + 16] = entries


def rows(version2):
    """(row, kind, patch) for a base whose entry is version 2 or not."""
    out = []
    for v in EDGES:
        out.append(("ts%x" % v, "plain", lambda d, v=v: set_timescale(d, v)))
    if version2:
        floats = [("nan", float("nan")), ("inf", float("inf")), ("half", 0.5), ("neg", -48000.0), ("zero", 0.0)]
        for name, f in floats:
            out.append(("rate_%s" % name, "plain", lambda d, f=f: set_float_rate(d, f)))
            # A time scale of 0 and a float rate that times nothing: one computation.
            out.append(("ts0_rate_%s" % name, "plain",
                        lambda d, f=f: (set_timescale(d, 0), set_float_rate(d, f))))
    else:
        for v in (0, 0xFFFF, 0x10000, 0xFFFFFFFF):
            out.append(("rate%x" % v, "plain", lambda d, v=v: set_rate1616(d, v)))
        for v in (0, 0xFFFF, 0x10000):
            out.append(("ts0_rate%x" % v, "plain", lambda d, v=v: (set_timescale(d, 0), set_rate1616(d, v))))
        out.append(("tsffffffff_rate0", "plain", lambda d: (set_timescale(d, 0xFFFFFFFF), set_rate1616(d, 0))))
    for v in EDGES:
        out.append(("delta%x" % v, "plain", lambda d, v=v: put32(d, stts(d) + 12, v)))
    for v in (0, 1, 0xFFFFFFFF):
        out.append(("count%x" % v, "plain", lambda d, v=v: put32(d, stts(d) + 8, v)))
    # The first entry of one unit, with the units' frames: its delta of 1 tick,
    # or the longest.
    for v in (1, 0xFFFFFFFF):
        out.append(("count1_delta%x" % v, "plain",
                    lambda d, v=v: (put32(d, stts(d) + 8, 1), put32(d, stts(d) + 12, v))))
    # The first unit alone lasting 1 tick (or 0xFFFFFFFF), the others as they were.
    for v in (1, 0xFFFFFFFF):
        out.append(("first_unit%x" % v, "plain", lambda d, v=v: first_unit_ticks(d, v)))
    # The configuration's rate (48 kHz) against the time scale.
    out.append(("cfg48k", "plain", lambda d: asc_bits(d, 5, 4, 3)))
    for v in (0, 1, 48000):
        out.append(("cfg48k_ts%x" % v, "plain", lambda d, v=v: (asc_bits(d, 5, 4, 3), set_timescale(d, v))))
    out.append(("frame960", "plain", lambda d: asc_bits(d, asc_ga(d), 1, 1)))
    out.append(("extflag", "plain", lambda d: asc_bits(d, asc_ga(d) + 2, 1, 1)))
    out.append(("stsz_last_ffffffff", "media", lambda d: put32(
        d, find(d, STBL + ["stsz"])[0] + 12 + 4 * (struct.unpack(">I", d[find(d, STBL + ["stsz"])[0] + 8:][:4])[0] - 1),
        0xFFFFFFFF)))
    out.append(("stco_ffffffff", "media", lambda d: put32(d, find(d, STBL + ["stco"])[0] + 8, 0xFFFFFFFF)))
    for box in ("stts", "stsz"):
        out.append(("%s_size_past" % box, "moov", lambda d, box=box: set_size_past(d, STBL + [box])))
    out.append(("mdhd_size_past", "moov", lambda d: set_size_past(d, ["moov", "trak", "mdia", "mdhd"])))
    return out


def make(folder, bases):
    listed = []
    for base in bases:
        data = open(base, "rb").read()
        name = os.path.basename(base).rsplit(".", 1)[0]
        if name.endswith("_v2"):
            d = bytearray(data)
            to_version2(d)
            data = bytes(d)
            open(base, "wb").write(data)
        version2 = entry_version(bytearray(data)) == 2
        for row, kind, patch in rows(version2):
            d = bytearray(data)
            patch(d)
            out = "%s.%s.m4a" % (name, row)
            open(os.path.join(folder, out), "wb").write(d)
            listed.append("\t".join((out, name, row, kind)))
    with open(os.path.join(folder, "rows.tsv"), "w") as f:
        f.write("\n".join(listed) + "\n")
    print("%d crafted files from %d bases" % (len(listed), len(bases)))


def wav_frames(path, bytes_per_sample):
    try:
        b = open(path, "rb").read()
    except OSError:
        return None
    if len(b) < 44 or b[:4] != b"RIFF":
        return None
    channels = struct.unpack("<H", b[22:24])[0]
    at = b.find(b"data", 12)
    if at < 0 or not channels:
        return None
    size = struct.unpack("<I", b[at + 4:at + 8])[0]
    return min(size, len(b) - at - 8) // (channels * bytes_per_sample)


CRASH = re.compile(r"Unhandled|runtime error:|Sanitizer|AddressSanitizer|LeakSanitizer|Segmentation|core dumped")
READS = ("host_read", "host_tags", "aacdec")
WRITES = ("rewrite", "remux")


def judge(folder):
    rows_ = {}
    for line in open(os.path.join(folder, "rows.tsv")):
        f, base, row, kind = line.rstrip("\n").split("\t")
        rows_[f] = (base, row, kind)
    runs = {}
    for line in open(os.path.join(folder, "runs.tsv")):
        f, road, status, log = line.rstrip("\n").split("\t")
        runs.setdefault(f, {})[road] = (status, log)
    faults = []
    expected = set(open(os.path.join(folder, "expected.txt")).read().split())
    for left in sorted(set(os.listdir(folder)) - expected):
        faults.append("left behind: %s" % left)
    counted = 0
    for f, (base, row, kind) in sorted(rows_.items()):
        got = runs.get(f, {})
        if not got:
            faults.append("%s: no road ran" % f)
            continue
        statuses = {}
        for road, (status, log) in sorted(got.items()):
            words = open(log, errors="replace").read() if os.path.exists(log) else ""
            if not status.isdigit() or int(status) > 5 or CRASH.search(words):
                faults.append("%s: %s crashed or gave no status (%s): %s" % (f, road, status,
                                                                           words.strip()[-300:]))
            statuses[road] = status
        # mp4dump's list walks the boxes and judges no track: it answers for
        # the box tree alone (0, or 3 for a cut or damaged tree).
        if statuses.get("list") not in (None, "0", "3"):
            faults.append("%s: mp4dump lists it with status %s" % (f, statuses["list"]))
        groups = [READS, WRITES] if kind == "moov" else [READS + WRITES]
        for group in groups:
            # A file cut in its media: what host tags answers is not this
            # table's (the tags are read without the media).
            roads = [r for r in group if r in statuses and not (kind == "media" and r == "host_tags")]
            seen = sorted(set(statuses[r] for r in roads))
            if len(seen) > 1:
                faults.append("%s: %s" % (f, ", ".join("%s %s" % (r, statuses[r]) for r in roads)))
        host = wav_frames(os.path.join(folder, f + ".host.wav"), 2) if "host_read" in statuses else None
        dec = wav_frames(os.path.join(folder, f + ".aacdec.wav"), 4)
        if host is not None and dec is not None and statuses.get("host_read") == statuses.get("aacdec"):
            # The host delivers what aacdec decodes, but for the last unit's
            # frames the time table cuts (the encoder's padding): less than a
            # unit (2,048 frames at most).
            counted += 1
            if not (0 <= dec - host < 2048 and (dec - host == 0 or statuses["aacdec"] == "0")):
                faults.append("%s: host read %d frames, aacdec %d" % (f, host, dec))
    for fault in faults:
        print("FAIL: crafted %s" % fault)
    print("%d crafted files, %d roads each at most, %d frame counts compared, %d faults" %
          (len(rows_), max(len(r) for r in runs.values()) if runs else 0, counted, len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3:])
    elif len(sys.argv) == 3 and sys.argv[1] == "judge":
        sys.exit(judge(sys.argv[2]))
    else:
        raise SystemExit(__doc__)
