"""The crafted-field table: header fields of MP4 and QuickTime files set to
edge values, alone and in the pairs that feed one computation, for
crafted_fields_test.sh.

    crafted_fields.py make DIR BASE...   writes DIR/<base>.<row>.m4a for each
                                         BASE file and each row that applies
                                         to it, and lists them in DIR/rows.tsv:
                                         file, base, row, kind, the status it
                                         expects of each road and what ffmpeg
                                         makes of the file
    crafted_fields.py judge DIR BASES VERDICTS
                                         reads DIR/rows.tsv, DIR/runs.tsv (file,
                                         road, status, log) and the WAVs and
                                         outputs the roads wrote, and writes
                                         one verdict a row into VERDICTS (file,
                                         its faults): it fails on a
                                         crash, a file left behind, a road's
                                         status other than the row expects,
                                         host read and aacdec giving other
                                         frame counts, a WAV whose header does
                                         not give its data, and an output of
                                         --rewrite or --remux that ffmpeg or
                                         aacdec (or the host) read otherwise
                                         than the row says, and (rows whose
                                         units are the base's: a program
                                         config element, an LC base's
                                         tables said twice or announcing
                                         fragments) aacdec's samples
                                         other than ffmpeg decodes from the
                                         base in BASES

A row's kind says which roads answer for what:
    plain  every road gives the row's status (the listing, which answers for
           the box tree alone, 0 for a file the readers do not take: 2);
    moov   a box size damaged inside 'moov': the same;
    media  the file cut in its media: host tags, which reads only the tag
           boxes, gives 0;
    unit   a unit the decoder refuses: only the roads that decode find it
           (host read, aacdec, --remux: 3); host tags, the listing and
           --rewrite give 0.
What ffmpeg makes of a row's file: "decodes" (it decodes the source, with or
without complaints about its damaged fields: the remux's output, timed
anew, decodes without a word), "source" (it complains of what the remux keeps
of the source, its units or its presentation: the remux's output is left to
the other checks), "unopened" (it cannot open the source, whose fields it
refuses: neither output is given to it). From the rewrite's output of a
source it opens, ffmpeg reads the packets, with their times, it reads from
the source.

Fields are found by walking the boxes (mp4walk, independent of our library)
and patched in place, so the media stays where the tables say it is; where a
patch grows a box ('elst' of version 1, a decoder configuration with a
program config element) the boxes around it grow alike, and a 'free' box
after 'moov' gives the room (aacenc's layout); the QuickTime version-2 entry
is made by growing the version-1 one (its 'moov' comes after the media, so no
offset moves).
"""
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "mp4", "tests"))
import mp4walk  # noqa: E402
from patch_mp4 import descriptor, read_descriptor  # noqa: E402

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


class NotApplicable(Exception):
    """A row that does not apply to a base (its layout has no such field)."""


MOOV_TO_STBL = [["moov"], ["moov", "trak"], ["moov", "trak", "mdia"], ["moov", "trak", "mdia", "minf"], STBL]


def splice_in_moov(d, around, start, end, new):
    """d[start:end] replaced by `new`, inside the boxes `around` ((body, stop)
    of each box that holds the bytes, 'moov' first), whose sizes change
    alike. Where 'moov' is followed by a 'free' box (aacenc's layout), that
    box gives or takes the difference, so that no chunk offset moves."""
    grow = len(new) - (end - start)
    tops = list(mp4walk.boxes(bytes(d), 0, len(d)))
    at = [k for k, _, _ in tops].index(b"moov")
    after = tops[at + 1] if at + 1 < len(tops) else None
    if after and (after[0] != b"free" or after[2] - after[1] < grow):
        raise SystemExit("no room after 'moov'")
    for b, e in around:
        put32(d, b - 8, e - b + 8 + grow)
    if after:
        fb, fe = after[1], after[2]
        put32(d, fb - 8, fe - fb + 8 - grow)
        d[fe - max(grow, 0):fe] = bytes(max(-grow, 0))
    d[start:end] = new


def first_unit_ticks(d, ticks):
    """The time table's first unit alone in an entry of its own lasting
    `ticks`, the others as they were (8 bytes more in 'stts')."""
    body, stop = find(d, STBL + ["stts"])
    count, delta = struct.unpack(">II", d[body + 8:body + 16])
    put32(d, body + 4, struct.unpack(">I", d[body + 4:body + 8])[0] + 1)
    splice_in_moov(d, [find(d, p) for p in MOOV_TO_STBL + [STBL + ["stts"]]], body + 8, body + 16,
                   struct.pack(">IIII", 1, ticks, count - 1, delta))


def elst_version1(d, duration):
    """The track's edit list made version 1 (64-bit fields), its first
    segment lasting `duration` ticks of the movie."""
    path = ["moov", "trak", "edts", "elst"]
    body, stop = find(d, path)
    wide = d[body] == 1
    count = struct.unpack(">I", d[body + 4:body + 8])[0]
    entries = []
    for k in range(count):
        at = body + 8 + k * (20 if wide else 12)
        seg, time, rate = struct.unpack(">Qqi" if wide else ">Iii", d[at:at + (20 if wide else 12)])
        entries.append(struct.pack(">Qqi", duration if k == 0 else seg, time, rate))
    splice_in_moov(d, [find(d, path[:n]) for n in range(1, 5)], body, stop,
                   struct.pack(">II", 1 << 24, count) + b"".join(entries))


def set_asc(d, asc):
    """The decoder configuration replaced by the bytes `asc`, its descriptors
    and every box around it (the entry, a QuickTime 'wave' box) resized."""
    e = entry(d)
    size = struct.unpack(">I", d[e:e + 4])[0]
    at = d.find(b"esds", e, e + size)
    end = at - 4 + struct.unpack(">I", d[at - 4:at])[0]
    body = bytes(d[at + 4:end])
    tag, es, _ = read_descriptor(body, 4)
    flags = es[2]
    head = 3 + (2 if flags & 0x80 else 0) + (1 + es[3 + (2 if flags & 0x80 else 0)] if flags & 0x40 else 0) + \
        (2 if flags & 0x20 else 0)
    tag4, config, after = read_descriptor(es, head)
    tag5, _, after5 = read_descriptor(config, 13)
    if (tag, tag4, tag5) != (3, 4, 5):
        raise SystemExit("an 'esds' of other descriptors")
    es = es[:head] + descriptor(4, config[:13] + descriptor(5, asc) + config[after5:]) + es[after:]
    around = [find(d, p) for p in MOOV_TO_STBL + [STBL + ["stsd"]]] + [(e + 8, e + size)]
    wave = d.find(b"wave", e, at)
    if wave > 0:
        around.append((wave + 4, wave - 4 + struct.unpack(">I", d[wave - 4:wave])[0]))
    splice_in_moov(d, around + [(at + 4, end)], at + 4, end, body[:4] + descriptor(3, es))


def bits(fields):
    """(value, width) pairs as bytes, zero-padded to a whole byte."""
    value, width = 0, 0
    for v, w in fields:
        value, width = value << w | v, width + w
    pad = -width % 8
    return (value << pad).to_bytes((width + pad) // 8, "big")


def pce_config(d, front=(), lfe=()):
    """An AAC-LC configuration of the base's rate whose channels a program
    config element gives (channel configuration 0): its front elements
    (is a pair, tag) and LFE tags."""
    at, n = asc_at(d)
    # After the core's 16 bits, the extension's sync word 0x2B7, its object
    # type (5) and the flag that says band extension is present.
    if d[at] >> 3 != 2 or (n >= 5 and int.from_bytes(d[at + 2:at + 5], "big") >> 7 == 0x2B7 << 6 | 5 << 1 | 1):
        raise NotApplicable("not AAC-LC alone: band extension signalled after the core's fields")
    rate = (d[at] & 7) << 1 | d[at + 1] >> 7
    f = [(2, 5), (rate, 4), (0, 4), (0, 3)]
    f += [(0, 4), (1, 2), (rate, 4), (len(front), 4), (0, 4), (0, 4), (len(lfe), 2), (0, 3), (0, 4), (0, 3)]
    f += [(x, w) for pair, tag in front for x, w in ((pair, 1), (tag, 4))] + [(tag, 4) for tag in lfe]
    f += [(0, -sum(w for _, w in f) % 8), (0, 8)]
    return bits(f)


def one_unit_a_chunk(d):
    """(the chunk table's body, the units) of a base whose chunks hold one unit
    each; NotApplicable for another layout."""
    body, _ = find(d, STBL + ["stco"])
    chunks = struct.unpack(">I", d[body + 4:body + 8])[0]
    units = struct.unpack(">I", d[find(d, STBL + ["stsz"])[0] + 8:][:4])[0]
    if chunks != units:
        raise NotApplicable("chunks of several units")
    return body, units


def chunk_into_moov(d):
    """The middle unit's chunk offset pointing at 'moov' (the tables ahead of
    the media, one unit a chunk)."""
    body, units = one_unit_a_chunk(d)
    put32(d, body + 8 + 4 * (units // 2), find(d, ["moov"])[0] - 8)


def chunk_overlapping(d):
    """The middle unit's chunk starting one byte after the previous one."""
    body, units = one_unit_a_chunk(d)
    k = body + 8 + 4 * (units // 2)
    put32(d, k, struct.unpack(">I", d[k - 4:k])[0] + 1)


def unit_size(d, change, shared=False):
    """The middle unit's size, as `change` makes it of the size it had; with
    `shared`, only where the unit shares its chunk with the next (whose
    start then moves)."""
    body, _ = find(d, STBL + ["stsz"])
    units = struct.unpack(">I", d[body + 8:body + 12])[0]
    if struct.unpack(">I", d[body + 4:body + 8])[0]:
        raise NotApplicable("one size for every unit")
    if shared:
        try:
            one_unit_a_chunk(d)
        except NotApplicable:
            pass
        else:
            raise NotApplicable("one unit a chunk")
    at = body + 12 + 4 * (units // 2)
    put32(d, at, change(struct.unpack(">I", d[at:at + 4])[0]))


def other_channels(d):
    """The configuration's channel configuration set to the other of 1 and 2."""
    at, _ = asc_at(d)
    channels = (d[at + 1] >> 3) & 0xF
    asc_bits(d, 9, 4, 2 if channels == 1 else 1)


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def full_box(kind, payload):
    return box(kind, bytes(4) + payload)


TREX = full_box(b"trex", struct.pack(">IIIII", 1, 1, 1024, 0, 0))
MEHD = full_box(b"mehd", struct.pack(">I", 0))
MVEX = {"trex": TREX, "mehd_trex": MEHD + TREX, "empty": b""}


def add_mvex(d, content):
    """An 'mvex' box (of `content`) added last in 'moov': fragments announced,
    none written; every unit stays in the tables."""
    body, stop = find(d, ["moov"])
    splice_in_moov(d, [(body, stop)], stop, stop, box(b"mvex", content))


def insert_in_stbl(d, at, new, inner=()):
    """The bytes `new` inserted at `at` inside 'stbl' (and the boxes of the
    paths `inner` inside it)."""
    splice_in_moov(d, [find(d, p) for p in MOOV_TO_STBL + list(inner)], at, at, new)


def table_box(d, kind):
    """(first byte, end) of a table of the track's 'stbl'."""
    body, stop = find(d, STBL + [kind])
    return body - 8, stop


def table_twice(d, kind, other=None):
    """The table `kind` given a second time right after it: its bytes, or
    the box `other(d)` makes."""
    start, stop = table_box(d, kind)
    insert_in_stbl(d, stop, bytes(d[start:stop]) if other is None else other(d))


def co64_beside_stco(d):
    """A 'co64' holding the offsets of the 'stco', after it."""
    start, stop = table_box(d, "stco")
    count = struct.unpack(">I", d[start + 12:start + 16])[0]
    offsets = struct.unpack(">%dI" % count, d[start + 16:start + 16 + 4 * count])
    insert_in_stbl(d, stop, full_box(b"co64", struct.pack(">I%dQ" % count, count, *offsets)))


def mono_22050(d, start, stop):
    """The bytes of d[start:stop], a box holding the track's decoder
    configuration (an 'esds', or the 'stsd' with the entry), its
    configuration (and the entry, where it holds it) made mono at 22,050 Hz."""
    e, (at, _) = entry(d), asc_at(d)
    if d[at] >> 3 != 2:
        raise NotApplicable("not AAC-LC alone")
    copy = bytearray(d[start:stop])
    if start <= e < stop:
        put32(copy, e - start + 32, 22050 << 16)
        copy[e - start + 24:e - start + 26] = struct.pack(">H", 1)
    head = struct.unpack(">H", copy[at - start:at - start + 2])[0]
    copy[at - start:at - start + 2] = struct.pack(">H", head & ~(0xFF << 3) | 7 << 7 | 1 << 3)
    return bytes(copy)


def stsd_second(d, before, same=False):
    """A second 'stsd' beside the track's: the same bytes, or describing mono
    at 22,050 Hz, before it or after it."""
    start, stop = table_box(d, "stsd")
    second = bytes(d[start:stop]) if same else mono_22050(d, start, stop)
    insert_in_stbl(d, start if before else stop, second)


def esds_second(d, same=False):
    """A second 'esds' in the sample entry, after its own: the same bytes, or
    a configuration of mono at 22,050 Hz."""
    e = entry(d)
    size = struct.unpack(">I", d[e:e + 4])[0]
    if d[e + 4:e + 8] != b"mp4a" or entry_version(d) != 0:
        raise NotApplicable("a QuickTime entry")
    at = d.find(b"esds", e, e + size) - 4
    stop = at + struct.unpack(">I", d[at:at + 4])[0]
    second = bytes(d[at:stop]) if same else mono_22050(d, at, stop)
    splice_in_moov(d, [find(d, p) for p in MOOV_TO_STBL + [STBL + ["stsd"]]] + [(e + 8, e + size)], stop, stop,
                   second)


def stsz_one_size(d, tail):
    """A base of one unit a chunk, its media last, given one size for every
    unit (the largest), the bytes `tail(units)` after it, and as many zero
    bytes after the media as the last unit then reaches past it: each unit is
    read with the units (or zeros) after it, which the decoder passes over."""
    one_unit_a_chunk(d)
    body, stop = find(d, STBL + ["stsz"])
    units = struct.unpack(">I", d[body + 8:body + 12])[0]
    largest = max(struct.unpack(">%dI" % units, d[body + 12:body + 12 + 4 * units]))
    splice_in_moov(d, [find(d, p) for p in MOOV_TO_STBL + [STBL + ["stsz"]]], body, stop,
                   bytes(d[body:body + 4]) + struct.pack(">II", largest, units) + tail(units))
    mdat, end = find(d, ["mdat"])
    if end != len(d):
        raise NotApplicable("the media is not last")
    put32(d, mdat - 8, end - mdat + 8 + largest)
    d += bytes(largest)


def stsc_past_zero(d):
    """A sample-to-chunk entry of 0 units a chunk past the last chunk."""
    start, stop = table_box(d, "stsc")
    chunks = struct.unpack(">I", d[find(d, STBL + ["stco"])[0] + 4:][:4])[0]
    put32(d, start + 12, struct.unpack(">I", d[start + 12:start + 16])[0] + 1)
    insert_in_stbl(d, stop, struct.pack(">III", chunks + 1, 0, 1), [STBL + ["stsc"]])


def unit_overlapping(d):
    """One unit a chunk: the middle unit's size raised to reach the end of
    the file, over the units after it (whose chunks stay where they are)."""
    body, units = one_unit_a_chunk(d)
    k = units // 2
    offset = struct.unpack(">I", d[body + 8 + 4 * k:body + 12 + 4 * k])[0]
    put32(d, find(d, STBL + ["stsz"])[0] + 12 + 4 * k, len(d) - offset)


TIMESCALES = EDGES + [2, 50, 88200]
LC_SAMPLES = {"lc*": True, "*": False}


def rows(version2):
    """(row, kind, patch, status, ffmpeg, samples) for a base whose entry is
    version 2 or not: the status every road gives (by the row's kind), or a
    dictionary of it by base ("lc1"), by kind of base ("lc*": ffmpeg's AAC-LC
    files, "he*": aacenc's band-extended ones) and for the others ("*"), a
    base it gives none being one the row is not made from; what ffmpeg makes
    of the file (the module's notes); whether aacdec's WAV holds the samples
    ffmpeg decodes from the base (its units unchanged), or a dictionary of
    that by base (ffmpeg decodes the LC bases alone to the same frames)."""
    out = []

    def row(name, kind, patch, status, ffmpeg="decodes", samples=False):
        out.append((name, kind, patch, status, ffmpeg, samples))

    # A media time scale the readers cannot take for the rate's (0, or further
    # than 65,536 times from it) gives way to the entry's rate, and one that
    # times no unit (1 tick a second) to the units' own ratio: the track reads
    # whole, and the remux writes its units timed anew. A time scale of 1 is
    # within reach of the rate, and gives each unit a duration of minutes: 3.
    # At 2 ticks a second, ffmpeg's HE-AAC units of 2,048 ticks last 17
    # minutes, past the 10 the readers take (3).
    for v in TIMESCALES:
        row("ts%x" % v, "plain", lambda d, v=v: set_timescale(d, v),
            3 if v == 1 else {"hev2_mov": 3, "*": 0} if v == 2 else 0)
    if version2:
        floats = [("nan", float("nan")), ("inf", float("inf")), ("half", 0.5), ("neg", -48000.0), ("zero", 0.0)]
        for name, f in floats:
            # ffmpeg cannot open an entry whose rate is no number, infinite or
            # negative; we read the track at the decoded rate.
            ffmpeg = "unopened" if name in ("nan", "inf", "neg") else "decodes"
            row("rate_%s" % name, "plain", lambda d, f=f: set_float_rate(d, f), 0, ffmpeg)
            # A time scale of 0 and a float rate that times nothing: one computation.
            row("ts0_rate_%s" % name, "plain", lambda d, f=f: (set_timescale(d, 0), set_float_rate(d, f)), 0, ffmpeg)
    else:
        for v in (0, 0xFFFF, 0x10000, 0xFFFFFFFF):
            row("rate%x" % v, "plain", lambda d, v=v: set_rate1616(d, v), 0)
        # A time scale of 0 with an entry rate of 1 Hz (0x10000): the rate
        # times the track, and its units of 1,024 ticks last minutes: 3.
        for v in (0, 0xFFFF, 0x10000):
            row("ts0_rate%x" % v, "plain", lambda d, v=v: (set_timescale(d, 0), set_rate1616(d, v)),
                3 if v == 0x10000 else 0)
        row("tsffffffff_rate0", "plain", lambda d: (set_timescale(d, 0xFFFFFFFF), set_rate1616(d, 0)), 0)
    # The first entry's duration: 0 and past 10 minutes cannot time the track
    # (3); 1 tick is the units' own ratio.
    for v in EDGES:
        row("delta%x" % v, "plain", lambda d, v=v: put32(d, stts(d) + 12, v), 0 if v == 1 else 3)
    # The first entry's count: 0 leaves aacenc's one entry listing no unit (3)
    # and ffmpeg's two entries their last unit alone; 1 and 0xFFFFFFFF list
    # what the other tables list.
    row("count0", "plain", lambda d: put32(d, stts(d) + 8, 0), {"he": 3, "hev2": 3, "*": 0})
    for v in (1, 0xFFFFFFFF):
        row("count%x" % v, "plain", lambda d, v=v: put32(d, stts(d) + 8, v), 0)
    # The first entry of one unit, with the units' frames: its delta of 1 tick,
    # or the longest. aacenc's table of one entry then lists one unit, which
    # lasts the 2 frames its tick gives it: ffmpeg, which starts where the edit
    # list starts (past that unit), complains of the source and of the
    # remux's output alike.
    for v in (1, 0xFFFFFFFF):
        row("count1_delta%x" % v, "plain",
            lambda d, v=v: (put32(d, stts(d) + 8, 1), put32(d, stts(d) + 12, v)), 0 if v == 1 else 3,
            {"he": "source", "hev2": "source", "*": "decodes"} if v == 1 else "decodes")
    # The first unit alone lasting 1 tick (or 0xFFFFFFFF), the others as they were.
    for v in (1, 0xFFFFFFFF):
        row("first_unit%x" % v, "plain", lambda d, v=v: first_unit_ticks(d, v), 0 if v == 1 else 3)
    # The configuration's rate (48 kHz) against the time scale: an LC stream
    # decodes at it; a band-extended one (its core 48 kHz, its output 96 kHz)
    # is not opened (2). A time scale of 1 makes the units last minutes (3).
    row("cfg48k", "plain", lambda d: asc_bits(d, 5, 4, 3), {"he*": 2, "lc*": 0})
    for v in (0, 1, 48000):
        row("cfg48k_ts%x" % v, "plain", lambda d, v=v: (asc_bits(d, 5, 4, 3), set_timescale(d, v)),
            3 if v == 1 else {"he*": 2, "lc*": 0})
    row("frame960", "plain", lambda d: asc_bits(d, asc_ga(d), 1, 1), 0)
    # The extension flag asks for error resilience tools the decoder does not take.
    row("extflag", "plain", lambda d: asc_bits(d, asc_ga(d) + 2, 1, 1), 2)
    row("stsz_last_ffffffff", "media", lambda d: put32(
        d, find(d, STBL + ["stsz"])[0] + 12 + 4 * (struct.unpack(">I", d[find(d, STBL + ["stsz"])[0] + 8:][:4])[0] - 1),
        0xFFFFFFFF), 3)
    # The first chunk past the end: cut before its first unit, on every road.
    row("stco_ffffffff", "plain", lambda d: put32(d, find(d, STBL + ["stco"])[0] + 8, 0xFFFFFFFF), 3)
    for box in ("stts", "stsz"):
        row("%s_size_past" % box, "moov", lambda d, box=box: set_size_past(d, STBL + [box]), 3)
    row("mdhd_size_past", "moov", lambda d: set_size_past(d, ["moov", "trak", "mdia", "mdhd"]), 3)
    # An edit list of version 1 whose segment lasts 2^32 ticks, or 2^64 - 1
    # (which ffmpeg refuses): the readers deliver every unit, the remux keeps
    # the segment and its length in 64-bit headers.
    row("elst_2e32", "plain", lambda d: elst_version1(d, 1 << 32), 0)
    row("elst_max", "plain", lambda d: elst_version1(d, (1 << 64) - 1), 0, "unopened")
    # A program config element announcing more channels than the units hold
    # (two pairs, fifteen, a pair and an LFE), over a mono or stereo stream:
    # the units decode to their own channels, into a WAV whose header says so.
    # ffmpeg refuses the mono stream's units under it.
    for name, front, lfe in (("pce_2pairs", [(1, 0), (1, 1)], []), ("pce_15pairs", [(1, k) for k in range(15)], []),
                             ("pce_pair_lfe", [(1, 0)], [0])):
        row(name, "plain", lambda d, front=front, lfe=lfe: set_asc(d, pce_config(d, front, lfe)), 0,
            {"lc1": "source", "*": "decodes"}, samples=True)
    # Units the decoder refuses: an empty one, one a byte too long (the next
    # then starts a byte late), a chunk pointing into 'moov' or into the
    # previous unit, a channel configuration the units do not hold.
    row("stsz_zero", "unit", lambda d: unit_size(d, lambda n: 0), 3)
    row("stsz_plus1", "unit", lambda d: unit_size(d, lambda n: n + 1, shared=True), 3)
    row("chunk_into_moov", "unit", chunk_into_moov, 3)
    row("chunk_overlapping", "unit", chunk_overlapping, 3)
    row("other_channels", "unit", other_channels, 3)
    # Fragments announced ('mvex' in 'moov': a 'trex', an 'mehd' and a 'trex',
    # or nothing), none written: the units are the tables', read whole, and
    # the writers keep the 'mvex' as it stands.
    for name, content in sorted(MVEX.items()):
        row("mvex_" + name, "plain", lambda d, content=content: add_mvex(d, content), {"lc2": 0, "he": 0},
            samples=LC_SAMPLES)
    # A table given twice: the same bytes (or a 'co64' of the 'stco''s
    # offsets) is one table, read; another second table (one unit a chunk)
    # leaves which holds the track unknown (3).
    for kind in ("stts", "stsc", "stsz", "stco"):
        row("%s_twice" % kind, "plain", lambda d, kind=kind: table_twice(d, kind), {"lc2": 0}, samples=LC_SAMPLES)
    row("co64_beside_stco", "plain", co64_beside_stco, {"lc2": 0}, samples=LC_SAMPLES)
    row("stsc_twice_other", "plain", lambda d: table_twice(
        d, "stsc", lambda d: full_box(b"stsc", struct.pack(">IIII", 1, 1, 1, 1))), {"lc2": 3})
    # A second sample description (an 'stsd' before or after the track's, an
    # 'esds' after the entry's) of mono at 22,050 Hz: a damaged table on every
    # road (3), as ffmpeg refuses it; the same bytes again are one table.
    row("stsd_second_before", "plain", lambda d: stsd_second(d, True), {"lc2": 3}, "unopened")
    row("stsd_second_after", "plain", lambda d: stsd_second(d, False), {"lc2": 3}, "unopened")
    row("stsd_twice", "plain", lambda d: stsd_second(d, False, True), {"lc2": 0}, "unopened", LC_SAMPLES)
    # ffmpeg decodes the units by the second 'esds', and complains.
    row("esds_second", "plain", lambda d: esds_second(d), {"lc2": 3}, "source")
    row("esds_twice", "plain", lambda d: esds_second(d, True), {"lc2": 0}, samples=LC_SAMPLES)
    # One size for every unit followed by 4 bytes of zeros, or by a zero for
    # each unit: nothing follows one size, and the units are read (ffmpeg
    # decodes the units read with the bytes after them as more frames).
    row("stsz_one_size_pad4", "plain", lambda d: stsz_one_size(d, lambda n: bytes(4)), {"he": 0}, "source")
    row("stsz_one_size_zeros", "plain", lambda d: stsz_one_size(d, lambda n: bytes(4 * n)), {"he": 0}, "source")
    # A sample-to-chunk entry past the last chunk describes no chunk, 0 units
    # a chunk or not.
    row("stsc_past_zero", "plain", stsc_past_zero, {"lc2": 0, "he": 0}, samples=LC_SAMPLES)
    # A unit that overlaps the units after it, to the end of the file: each
    # is read at its own offset and decoded; nothing is cut.
    row("unit_overlapping", "plain", unit_overlapping, {"he": 0}, "source")
    return out


ROADS = ("host_read", "host_tags", "aacdec", "list", "rewrite", "remux")
DECODING = ("host_read", "aacdec", "remux")


def by_base(value, base):
    if not isinstance(value, dict):
        return value
    group = "he*" if base.startswith("he") else "lc*"
    return value.get(base, value.get(group, value.get("*")))


def road_statuses(kind, status):
    """The status each road gives a row's file."""
    got = {}
    for road in ROADS:
        s = status
        if road == "list" and s == 2:
            s = 0  # the listing takes any MP4 file
        if kind == "media" and road == "host_tags":
            s = 0  # the tags are whole, and the tags are all it reads
        if kind == "unit" and road not in DECODING:
            s = 0  # only the roads that decode find the unit
        got[road] = s
    return got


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
        for row, kind, patch, status, ffmpeg, samples in rows(version2):
            if by_base(status, name) is None:
                continue  # a row made for other bases
            d = bytearray(data)
            try:
                patch(d)
            except NotApplicable:
                continue
            out = "%s.%s.m4a" % (name, row)
            open(os.path.join(folder, out), "wb").write(d)
            expect = ",".join("%s=%d" % r for r in road_statuses(kind, by_base(status, name)).items())
            listed.append("\t".join((out, name, row, kind, expect, by_base(ffmpeg, name),
                                      "base" if by_base(samples, name) else "-")))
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


def bench_frames(run):
    """(status, frames) of an aacdec --bench run (its status and log), the
    frames it decoded (None where it says none)."""
    if not run:
        return "-", None
    status, log = run
    said = open(log, errors="replace").read() if os.path.exists(log) else ""
    frames = re.search(r"^audio [0-9.]+ s \((\d+) frames\)", said, re.M)
    return status, int(frames.group(1)) if frames else None


def wav_fault(path):
    """Why aacdec's WAV does not give its samples as its header says (its
    chunks walked: 'fmt ' of 32-bit float, 'data' last and holding exactly
    the bytes after its header, whole frames); empty when it does."""
    b = open(path, "rb").read()
    if len(b) < 12 or b[:4] != b"RIFF" or b[8:12] != b"WAVE":
        return "no RIFF WAVE header"
    if struct.unpack("<I", b[4:8])[0] != len(b) - 8:
        return "its RIFF size says %d, the file holds %d" % (struct.unpack("<I", b[4:8])[0], len(b) - 8)
    pos, channels = 12, 0
    while pos + 8 <= len(b):
        kind, size = b[pos:pos + 4], struct.unpack("<I", b[pos + 4:pos + 8])[0]
        if kind == b"fmt ":
            tag, channels = struct.unpack("<HH", b[pos + 8:pos + 12])
            bits_ = struct.unpack("<H", b[pos + 22:pos + 24])[0]
            if tag == 0xFFFE:
                tag = struct.unpack("<H", b[pos + 32:pos + 34])[0]
            if (tag, bits_) != (3, 32) or not channels:
                return "its format is %d of %d bits, %d channels" % (tag, bits_, channels)
        elif kind == b"data":
            if pos + 8 + size != len(b) or size % (4 * max(channels, 1)):
                return "its data chunk of %d bytes at byte %d, in a file of %d" % (size, pos + 8, len(b))
            return "" if channels else "no 'fmt ' before its data"
        pos += 8 + size + (size & 1)
    return "no data chunk"


def out_table_fault(path):
    """Why the remux's output does not time its units as one table of equal
    units (the last at most as long): empty when it does."""
    d = open(path, "rb").read()
    body, _ = find(d, STBL + ["stts"])
    entries = [struct.unpack(">II", d[body + 8 + 8 * k:body + 16 + 8 * k])
               for k in range(struct.unpack(">I", d[body + 4:body + 8])[0])]
    units = struct.unpack(">I", d[find(d, STBL + ["stsz"])[0] + 8:][:4])[0]
    if sum(n for n, _ in entries) != units:
        return "its time table lists %d units of %d: %s" % (sum(n for n, _ in entries), units, entries)
    if not entries or not entries[0][1] or len(entries) > 2 or (len(entries) == 2 and
                                                                 (entries[1][0] != 1 or entries[1][1] > entries[0][1])):
        return "its time table is %s" % entries
    return ""


def header_duration(d, path, at_v0, at_v1):
    """A full box's 32- or 64-bit duration, by its version."""
    body, _ = find(d, path)
    return struct.unpack(">Q", d[body + at_v1:body + at_v1 + 8])[0] if d[body] == 1 else \
        struct.unpack(">I", d[body + at_v0:body + at_v0 + 4])[0]


def out_length_fault(path):
    """Why the remux's output does not last, in its movie and track headers,
    what its edit list's segments add up to (held at 2^64 - 1): empty when it
    does or it has no edit list."""
    d = open(path, "rb").read()
    found = mp4walk.find(d, 0, len(d), ["moov", "trak", "edts", "elst"])
    if not found:
        return ""
    body, _ = found
    wide, count = d[body] == 1, struct.unpack(">I", d[body + 4:body + 8])[0]
    size = 20 if wide else 12
    shown = sum(struct.unpack(">Q" if wide else ">I", d[body + 8 + k * size:body + 16 + k * size - (0 if wide else 4)])[0]
                for k in range(count))
    shown = min(shown, (1 << 64) - 1)
    movie = header_duration(d, ["moov", "mvhd"], 16, 24)
    track = header_duration(d, ["moov", "trak", "tkhd"], 20, 28)
    if movie != shown or track != shown:
        return "its edit list lasts %d ticks, its movie header %d and its track header %d" % (shown, movie, track)
    return ""


CRASH = re.compile(r"Unhandled|runtime error:|Sanitizer|AddressSanitizer|LeakSanitizer|Segmentation|core dumped")
ADDRESS = re.compile(r" @ 0x[0-9a-f]+")


def ffmpeg_decodes(paths, folder):
    """ffmpeg's answer for each list of inputs `paths` (one ffmpeg each,
    every input decoded to nothing): its status and its words, each line
    stripped of addresses and of the names of the files in `folder`."""
    import ffbatch
    names = re.compile(re.escape(folder) + r"/[^\s':]+")
    said = []
    for group in paths:
        code, words = ffbatch.run_batch([(p, [], os.devnull, ["-f", "null"]) for p in group], ["-filter_threads", "1"])
        said.append((code, [names.sub("IN", ADDRESS.sub("", line)) for line in words.splitlines()]))
    return said


def ffmpeg_packets(paths, tmp):
    """The packets ffmpeg reads from each file, copied (framemd5: each
    packet's times, size and bytes), a few ffmpeg processes for all; None for
    a file it reads none from (a list that fails is read again file by
    file)."""
    import ffbatch
    outs = [os.path.join(tmp, "%d.md5" % k) for k in range(len(paths))]
    jobs = [(p, [], o, ["-c", "copy", "-f", "framemd5"]) for p, o in zip(paths, outs)]
    for group in chunks(jobs):
        if ffbatch.run_batch(group)[0]:
            for job in group:
                ffbatch.run_batch([job])
    got = []
    for o in outs:
        got.append(open(o).read().splitlines() if os.path.exists(o) else None)
    return got


def chunks(items, most=256):
    """The items in as few lists of at most `most` as can hold them, of even
    lengths: an ffmpeg start costs more than a few more inputs."""
    count = -(-len(items) // most)
    size = -(-len(items) // max(count, 1))
    return [items[k:k + size] for k in range(0, len(items), size)]


def judge_ffmpeg(folder, table, remuxed, rewritten, verdicts):
    """ffmpeg on the outputs, a few processes for all: the remux's outputs of
    rows whose source ffmpeg decodes give it no word (a list that does is
    judged again file by file); ffmpeg reads from the rewrite's outputs the
    packets, with their times, it reads from their sources (rows whose
    source it opens)."""
    import tempfile
    path = lambda f: os.path.join(folder, f)  # noqa: E731
    clean = [f for f in remuxed if table[f]["ffmpeg"] == "decodes"]
    for group in chunks(clean):
        (code, lines), = ffmpeg_decodes([[path(f + ".rx.m4a") for f in group]], folder)
        if code == 0 and not lines:
            continue
        for f in group:
            (code, lines), = ffmpeg_decodes([[path(f + ".rx.m4a")]], folder)
            if code or lines:
                verdicts[f].append("ffmpeg on the remux's output: status %d: %s" % (code, " | ".join(lines)[:300]))
    pairs = [f for f in rewritten if table[f]["ffmpeg"] != "unopened"]
    with tempfile.TemporaryDirectory() as tmp:
        got = ffmpeg_packets([path(f) for f in pairs] + [path(f + ".rw") for f in pairs], tmp)
    for f, source, output in zip(pairs, got, got[len(pairs):]):
        if source is None or source != output:
            verdicts[f].append("ffmpeg reads %s packets from the rewrite's output, %s from the source" %
                               (len(output) if output else "no", len(source) if source else "no"))


def judge_samples(folder, bases, table, verdicts):
    """aacdec's WAV of a row whose units are the base's (a configuration
    announcing other channels) against ffmpeg's decode of the base, every
    frame from the first (the WAV read by ffbatch, not by our code): the same
    channels and frames, within 50 dB."""
    import tempfile
    import ffbatch
    import numpy as np
    rows_ = [f for f, t in sorted(table.items())
             if t["samples"] == "base" and os.path.exists(os.path.join(folder, f + ".aacdec.wav"))]
    names = sorted({table[f]["base"] for f in rows_})
    with tempfile.TemporaryDirectory() as tmp:
        decoded = ffbatch.decode_many([(os.path.join(bases, b + ".m4a"), ["-ignore_editlist", "1"]) for b in names],
                                      tmp)
    ref = dict(zip(names, decoded))
    for f in rows_:
        want = ref[table[f]["base"]]
        if want.code or not want.pcm.size:
            verdicts[f].append("ffmpeg does not decode its base: %s" % want.err.strip()[:300])
            continue
        _, channels, got = ffbatch.read_wav(os.path.join(folder, f + ".aacdec.wav"))
        if got.shape != want.pcm.shape:
            verdicts[f].append("aacdec's WAV holds %d frames of %d channels, ffmpeg decodes %d of %d from the base" %
                               (got.shape[0], channels, want.pcm.shape[0], want.channels))
            continue
        a, b = got.astype(np.float64), want.pcm.astype(np.float64)
        snr = 10 * np.log10((b ** 2).sum() / max(((a - b) ** 2).sum(), 1e-30))
        if snr < 50:
            verdicts[f].append("aacdec's WAV is %.1f dB from ffmpeg's decode of the base" % snr)


def judge(folder, bases, verdict_path):
    table = {}
    for line in open(os.path.join(folder, "rows.tsv")):
        f, base, row, kind, expect, ffmpeg, samples = line.rstrip("\n").split("\t")
        table[f] = {"base": base, "row": row, "kind": kind, "ffmpeg": ffmpeg, "samples": samples,
                    "expect": {r: int(s) for r, s in (x.split("=") for x in expect.split(","))}}
    runs = {}
    for line in open(os.path.join(folder, "runs.tsv")):
        f, road, status, log = line.rstrip("\n").split("\t")
        runs.setdefault(f, {})[road] = (status, log)
    left = []
    expected = set(open(os.path.join(folder, "expected.txt")).read().split())
    for name in sorted(set(os.listdir(folder)) - expected):
        left.append("left behind: %s" % name)
    verdicts = {f: [] for f in table}
    counted = 0
    remuxed, rewritten = [], []
    path = lambda f: os.path.join(folder, f)  # noqa: E731
    for f, t in sorted(table.items()):
        faults = verdicts[f]
        got = runs.get(f, {})
        if not got:
            faults.append("no road ran")
            continue
        statuses = {}
        for road, (status, log) in sorted(got.items()):
            words = open(log, errors="replace").read() if os.path.exists(log) else ""
            if not status.isdigit() or int(status) > 5 or CRASH.search(words):
                faults.append("%s crashed or gave no status (%s): %s" % (road, status, words.strip()[-300:]))
            statuses[road] = status
            want = t["expect"].get(road)
            if want is not None and status != str(want):
                faults.append("%s gave %s where the row expects %d: %s" % (road, status, want, words.strip()[-300:]))
        host = wav_frames(path(f + ".host.wav"), 2) if "host_read" in statuses else None
        dec = wav_frames(path(f + ".aacdec.wav"), 4)
        if host is not None and dec is not None and statuses.get("host_read") == statuses.get("aacdec"):
            # The host delivers what aacdec decodes, but for the last unit's
            # frames the time table cuts (the encoder's padding): less than a
            # unit (2,048 frames at most).
            counted += 1
            if not (0 <= dec - host < 2048 and (dec - host == 0 or statuses["aacdec"] == "0")):
                faults.append("host read %d frames, aacdec %d" % (host, dec))
        if os.path.exists(path(f + ".aacdec.wav")):
            why = wav_fault(path(f + ".aacdec.wav"))
            if why:
                faults.append("aacdec's WAV: %s" % why)
        # What the writing roads wrote, read again: the rewrite's output as
        # its source (aacdec's status and frames), the remux's whole (status
        # 0, the source's frames, one time table of equal units, movie and
        # track headers lasting what its edit list lasts; the host's read,
        # of one frame, announcing the frames it read from the source).
        if statuses.get("rewrite") == "0":
            rewritten.append(f)
            rw, rw_frames = bench_frames(runs.get(f + ".rw", {}).get("aacdec"))
            if (rw, rw_frames) != (statuses.get("aacdec"), dec):
                faults.append("aacdec reads the rewrite's output with status %s, %s frames; the source with %s, %s" %
                              (rw, rw_frames, statuses.get("aacdec"), dec))
        if statuses.get("remux") not in (None, "0") and os.path.exists(path(f + ".rx.m4a")):
            faults.append("the remux refused it (%s) and left its output" % statuses["remux"])
        if t["kind"] == "unit" and statuses.get("remux") == statuses.get("aacdec") == "3":
            # The remux names the unit the readers stop at, in their words.
            said = open(got["aacdec"][1], errors="replace").read()
            stop = re.search(r"(unit \d+, at [0-9.]+ s of the track: .*?); decoding stopped there", said)
            if not stop or stop.group(1) not in open(got["remux"][1], errors="replace").read():
                faults.append("the remux does not refuse it in aacdec's words (%s)" % (stop.group(1) if stop else said))
        if statuses.get("remux") == "0":
            remuxed.append(f)
            rx = runs.get(f + ".rx.m4a", {})
            rx_status, rx_frames = bench_frames(rx.get("aacdec"))
            if rx_status != "0" or rx_frames != dec:
                faults.append("aacdec reads the remux's output with status %s, %s frames; the source with %s, %s" %
                              (rx_status, rx_frames, statuses.get("aacdec"), dec))
            for why in (out_table_fault(path(f + ".rx.m4a")), out_length_fault(path(f + ".rx.m4a"))):
                if why:
                    faults.append("the remux's output: %s" % why)
            if "host_read" in rx:
                said = open(rx["host_read"][1], errors="replace").read() if os.path.exists(rx["host_read"][1]) else ""
                announced = re.search(r"^samples (\d+)$", said, re.M)
                rx_host = int(announced.group(1)) if announced else None
                if rx["host_read"][0] != "0" or rx_host != host:
                    faults.append("host read of the remux's output: status %s, %s frames; of the source: %s" %
                                  (rx["host_read"][0], rx_host, host))
    judge_ffmpeg(folder, table, remuxed, rewritten, verdicts)
    judge_samples(folder, bases, table, verdicts)
    # One verdict a row, for the count the test makes.
    with open(verdict_path, "w") as out:
        for f in sorted(verdicts):
            said = "; ".join(verdicts[f]).replace("\n", " | ") if verdicts[f] else "as the row says"
            out.write("%s\t%s\n" % (f, said))
    faults = left + ["%s: %s" % (f, v) for f in sorted(verdicts) for v in verdicts[f]]
    for fault in faults:
        print("FAIL: crafted %s" % fault)
    print("%d crafted files, %d verdicts (%d with faults), %d roads each at most, %d frame counts compared, "
          "%d outputs of --rewrite and %d of --remux read again, %d faults" %
          (len(table), len(verdicts), sum(1 for v in verdicts.values() if v),
           max(len(r) for f, r in runs.items() if f in table) if runs else 0, counted, len(rewritten),
           len(remuxed), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3:])
    elif len(sys.argv) == 5 and sys.argv[1] == "judge":
        sys.exit(judge(sys.argv[2], sys.argv[3], sys.argv[4]))
    else:
        raise SystemExit(__doc__)
