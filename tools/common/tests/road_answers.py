#!/usr/bin/python3
"""Files whose answer the roads used to split on, each made from a whole file
by patching bytes:

    road_answers.py LC HE

LC is ffmpeg's stereo AAC file ('mdat' first, 'moov' last, its 'stbl' ending
with 'sgpd' and 'sbgp', then 'udta'), HE our encoder's HE file (with its
gapless comment). Writes NAME.m4a in the current folder for each case and
prints one line per file, NAME|READ|LIST|REMUX|WRITE|TAGS|CAUSE|SOURCE|RATE:
the status the reading roads that decode give it (the host's read, aacdec),
the one of mp4dump's listing and of --remux, the one the writing roads give
it (the host's tag, mp4dump --rewrite), the one of the host's tags, words
every refusal holds, the file whose audio a read gives (ffmpeg judges the
samples against it; empty where none is read) and the rate it is read at.

The decoder configuration given with an explicit rate (index 15, then 24
bits): LC at its own rate; HE at its own core and output rates, with the
extension named first and after the core's fields (read as the indexed file
is); LC at 44,000 Hz, a rate of no index (read at that rate, with the tables
of the nearest); LC at 200,000 Hz and HE doubling a core of 50,000 Hz, past
the 96,000 Hz the decoder decodes (refused alike by every road, 2, the rates
named).

Damaged boxes inside 'moov': 'sbgp' of size 7, 'sgpd' running 1 byte past
its 'stbl', 'udta' running past 'moov' (given a size 8 bytes short: its last
8 bytes are then bytes after the last box), which the track's reading does
not need: the readers and the host's tags read them (the tags open the file
as the read does, and show the items they read whole), the writers, which
would copy the damaged box, refuse them naming it. 'stbl' and 'trak' running
1 byte past their parents: the track cannot be read, every road refuses them
(3).

Cut in its media: the last unit's size set to 0xFFFFFFFF (cut before the last
unit): the readers and writers refuse it as cut, the host's tags, which open
it as the read does and read only the tag boxes, give them (0); the last
chunk's offset set to 0xFFFFFFFF (the only chunk: cut before the first unit,
no unit to read): every road refuses it (3).

A program config element that names no channel (channel configuration 0,
the element listing nothing, or only a coupling channel): the decoder opens
it and decodes the units' own elements, as it decodes LC, so every road
reads it (0). A sizes table giving every unit the first unit's size and
keeping its table of other sizes, a second 'stsc' (of one unit a chunk) and a
second 'stco' (each offset a byte further) in the track: which of the two
holds the track is not known, every road refuses them as damaged (3), named.
What other readers read whole every road reads (0), its samples judged: an
'mvex' in a file that holds no fragment (LC with a 'trex', HE with an 'mehd'
and a 'trex', LC with an empty one); a second 'stts' or 'stsd' of the same
bytes, a 'co64' of the 'stco''s offsets; one size for every unit followed by
a zero for each (HE, one unit a chunk, its media grown by zeros so that the
last unit lies in it); a
sample-to-chunk entry of 0 units a chunk past the last chunk; HE's middle
unit running over the units after it to the end of the file (each unit read
at its own offset). A second 'stsd' (before the first) and a second 'esds'
of mono at 22,050 Hz: a damaged table on every road (3), named. HE's gapless comment with its
'data' running 40 bytes past its '----': a damaged tag box the track does not
need, which the remux, copying the comment, refuses as the writers do (3,
named), the other readers read (0). Unit 20's size one byte larger: unit 21
then begins a byte late and the decoder refuses it; only the roads that
decode find it (the read and aacdec stop there with 3, the remux, which
copies units to be decoded, refuses it), the listing, the tags and the
writers read the tables alone (0).
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.environ["VOG_SOURCE_DIR"], "tests", "support"))
sys.path.insert(0, os.path.join(os.environ["VOG_SOURCE_DIR"], "mp4", "tests"))
sys.path.insert(0, os.path.join(os.environ["VOG_SOURCE_DIR"], "tools", "common", "tests"))
import crafted_fields  # noqa: E402
import mp4walk  # noqa: E402
import patch_mp4  # noqa: E402

lc_path, he_path = sys.argv[1], sys.argv[2]
lc = open(lc_path, "rb").read()
TRACK = ["moov", "trak", "mdia", "minf", "stbl"]
rows = []


def n(value):
    return "{:,}".format(value)


def box(data, path):
    """(first byte, end) of the box the path reaches."""
    body, stop = mp4walk.find(data, 0, len(data), path)
    return body - 8, stop


def write(name, blob):
    open(name + ".m4a", "wb").write(blob)


def row(name, read, write, tags, cause, source, rate, listing=None, remux=None):
    """A row; the listing gives the readers' status but for a file they do
    not take (it lists any MP4 file's boxes), the remux the readers'."""
    return (name, read, (0 if read == 2 else read) if listing is None else listing, read if remux is None else remux,
            write, tags, cause, source, rate)


def bits_config(fields):
    """A decoder configuration from (value, width) pairs, zero-padded to bytes."""
    value, width = 0, 0
    for v, w in fields:
        value, width = value << w | v, width + w
    pad = -width % 8
    return (value << pad).to_bytes((width + pad) // 8, "big").hex()


def config_fields(data):
    """(object type, rate index, channels) of a file's decoder configuration."""
    stsd = box(data, TRACK + ["stsd"])
    at = data.index(b"esds", stsd[0]) + 8
    at = data.index(b"\x05", data.index(b"\x04", at)) + 1
    while data[at] & 0x80:
        at += 1
    head = int.from_bytes(data[at + 1:at + 3], "big")
    return head >> 11, head >> 7 & 0xF, head >> 3 & 0xF


RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350]
aot, index, lc_channels = config_fields(lc)
assert aot == 2 and index < 13, (aot, index)


def lc_config(rate):
    # Object type, index 15 and the rate, channels; frame length, core and
    # extension flags 0.
    return [(2, 5), (15, 4), (rate, 24), (lc_channels, 4), (0, 3)]


he = open(he_path, "rb").read()
aot, index, he_channels = config_fields(he)
assert aot == 2 and index < 13, (aot, index)
he_core = RATES[index]


def he_config(core, out, tail=False):
    # Band extension named first: its core rate, channels, its output rate,
    # then the core's object type and flags; or (tail) the core's
    # configuration followed by the extension's sync word 0x2B7, its object
    # type, the flag saying it is present and its output rate.
    if tail:
        return [(2, 5), (15, 4), (core, 24), (he_channels, 4), (0, 3), (0x2B7, 11), (5, 5), (1, 1), (15, 4),
                (out, 24)]
    return [(5, 5), (15, 4), (core, 24), (he_channels, 4), (15, 4), (out, 24), (2, 5), (0, 3)]


def patched(name, source, config):
    patch_mp4.main(["patch_mp4.py", "asc", bits_config(config), source, name + ".m4a"])


lc_rate = RATES[config_fields(lc)[1]]
patched("lc_explicit", lc_path, lc_config(lc_rate))
patched("he_explicit", he_path, he_config(he_core, 2 * he_core))
patched("he_explicit_tail", he_path, he_config(he_core, 2 * he_core, True))
patched("lc_explicit_44000", lc_path, lc_config(44000))
patched("he_explicit_50000", he_path, he_config(50000, 100000))
patched("lc_explicit_200000", lc_path, lc_config(200000))
rows += [
    row("lc_explicit", 0, 0, 0, "", lc_path, lc_rate),
    row("he_explicit", 0, 0, 0, "", he_path, 2 * he_core),
    row("he_explicit_tail", 0, 0, 0, "", he_path, 2 * he_core),
    row("lc_explicit_44000", 0, 0, 0, "", lc_path, 44000),
    row("he_explicit_50000", 2, 2, 2, "the decoder does not open the AAC track's decoder configuration (object type "
        "5, its sampling rate given as 50,000 Hz, its extension sampling rate given as 100,000 Hz)", "", 0),
    row("lc_explicit_200000", 2, 2, 2, "the decoder does not open the AAC track's decoder configuration (object type "
        "2, its sampling rate given as 200,000 Hz)", "", 0),
]

# A program config element naming no channel: its tag, profile (LC) and rate
# index, no front, side or back elements, no LFE, no data element, no
# coupling channel or one, no mixdowns, the coupling channel's element
# (independently switched, its tag), the byte alignment and no comment.
lc_index = config_fields(lc)[1]


def pce_config(coupling):
    fields = [(2, 5), (lc_index, 4), (0, 4), (0, 3), (0, 4), (1, 2), (lc_index, 4), (0, 4), (0, 4), (0, 4), (0, 2),
              (0, 3), (1 if coupling else 0, 4), (0, 3)] + ([(1, 1), (0, 4)] if coupling else [])
    width = sum(w for _, w in fields)
    return fields + [(0, -width % 8), (0, 8)]


patched("pce_empty", lc_path, pce_config(False))
patched("pce_coupling", lc_path, pce_config(True))
rows += [row("pce_empty", 0, 0, 0, "", lc_path, lc_rate), row("pce_coupling", 0, 0, 0, "", lc_path, lc_rate)]

# Damaged boxes inside 'moov'.
stbl, moov, trak = box(lc, TRACK), box(lc, ["moov"]), box(lc, ["moov", "trak"])
sgpd, sbgp = box(lc, TRACK + ["sgpd"]), box(lc, TRACK + ["sbgp"])
assert sbgp[1] == stbl[1] and stbl[1] == trak[1] and moov[1] == len(lc), "the fixtures want ffmpeg's layout"
udta = box(lc, ["moov", "udta"])


def sized(at, size):
    blob = bytearray(lc)
    struct.pack_into(">I", blob, at, size)
    return blob


write("sbgp_size7", sized(sbgp[0], 7))
write("sgpd_past", sized(sgpd[0], stbl[1] - sgpd[0] + 1))
write("stbl_past", sized(stbl[0], stbl[1] - stbl[0] + 1))
write("trak_past", sized(trak[0], moov[1] - trak[0] + 1))
write("moov_short", sized(moov[0], moov[1] - moov[0] - 8))
rows += [
    row("sbgp_size7", 0, 3, 0, "'sbgp' at byte %s has size 7" % n(sbgp[0]), lc_path, lc_rate),
    row("sgpd_past", 0, 3, 0, "'sgpd' at byte %s runs 1 byte past the end of 'stbl'" % n(sgpd[0]), lc_path, lc_rate),
    row("moov_short", 0, 3, 0, "'udta' at byte %s runs 8 bytes past the end of 'moov'" % n(udta[0]), lc_path,
        lc_rate),
    row("stbl_past", 3, 3, 3, "'stbl' at byte %s runs 1 byte past the end of 'minf'" % n(stbl[0]), "", 0),
    row("trak_past", 3, 3, 3, "'trak' at byte %s runs 1 byte past the end of 'moov'" % n(trak[0]), "", 0),
]

# A gapless comment whose 'data' runs 40 bytes past its '----'.
comment = he.index(b"iTunSMPB")
data = he.index(b"data", comment) - 4
blob = bytearray(he)
struct.pack_into(">I", blob, data, struct.unpack(">I", he[data:data + 4])[0] + 40)
write("gapless_data_past", blob)
rows.append(row("gapless_data_past", 0, 3, 0, "'data' at byte %s runs 40 bytes past the end of '----'" % n(data),
                he_path, 2 * he_core, remux=3))

# Cut in its media.
stsz, stco = box(lc, TRACK + ["stsz"]), box(lc, TRACK + ["stco"])
count, = struct.unpack(">I", lc[stsz[0] + 16:stsz[0] + 20])
write("stsz_last_ff", sized(stsz[0] + 20 + 4 * (count - 1), 0xFFFFFFFF))
chunks, = struct.unpack(">I", lc[stco[0] + 12:stco[0] + 16])
write("stco_last_ff", sized(stco[0] + 16 + 4 * (chunks - 1), 0xFFFFFFFF))
rows += [
    row("stsz_last_ff", 3, 3, 0, "the file is cut: its data ends before unit %s of %s" % (n(count), n(count)), "", 0),
    row("stco_last_ff", 3, 3, 3, "the file is cut: its data ends before unit 1 of %s" % n(count), "", 0),
]

# Tables that contradict themselves: every unit given the first unit's size
# while the table of other sizes stays; a second 'stsc' (one unit a chunk)
# after the first, a second 'stco' (the same offsets) after the first. The
# boxes around a table inserted grow with it; 'moov' is last, so no offset
# moves.
sizes = struct.unpack(">%dI" % count, lc[stsz[0] + 20:stsz[0] + 20 + 4 * count])
blob = sized(stsz[0] + 12, sizes[0])
other = next(k for k in range(count) if sizes[k] != sizes[0])
write("stsz_one_size_and_table", blob)


def inserted(at, box_bytes):
    blob = bytearray(lc)
    for depth in range(1, len(TRACK) + 1):
        start = box(lc, TRACK[:depth])[0]
        struct.pack_into(">I", blob, start, struct.unpack(">I", lc[start:start + 4])[0] + len(box_bytes))
    return blob[:at] + box_bytes + blob[at:]


stsc = box(lc, TRACK + ["stsc"])
write("stsc_second", inserted(stsc[1], struct.pack(">I4sIIIII", 28, b"stsc", 0, 1, 1, 1, 1)))
other_offsets = bytearray(lc[stco[0]:stco[1]])
for k in range(chunks):
    struct.pack_into(">I", other_offsets, 16 + 4 * k, struct.unpack(">I", lc[stco[0] + 16 + 4 * k:][:4])[0] + 1)
write("stco_second", inserted(stco[1], bytes(other_offsets)))


def second(kind, first):
    return ("the AAC track is damaged: it has a second '%s', at byte %s (its first at byte %s)" %
            (kind, n(first[1]), n(first[0])))


rows += [
    row("stsz_one_size_and_table", 3, 3, 3, "'stsz' at byte %s gives every unit a size of %s bytes and lists other "
        "sizes as well (unit %s: %s bytes)" % (n(stsz[0]), n(sizes[0]), n(other + 1), n(sizes[other])), "", 0),
    row("stsc_second", 3, 3, 3, second("stsc", stsc), "", 0),
    row("stco_second", 3, 3, 3, second("stco", stco), "", 0),
]

# What other readers read whole is read whole: fragments announced ('mvex'
# with a 'trex', with an 'mehd' and a 'trex', empty) in a file that holds
# none; a time table given twice with the same bytes, a 'co64' beside the
# 'stco' holding its offsets, a second 'stsd' the same as the first; one size
# for every unit followed by a zero for each unit (the crafted-field table has
# the other tables twice, 4 bytes of zeros after one size and a second 'esds'
# the same as the first);
# a sample-to-chunk entry of 0 units a chunk past the last chunk; a unit
# whose size runs over the units after it to the end of the file (HE: one
# unit a chunk, each read at its own offset). A second 'stsd' (before the
# first) and a second 'esds' describing mono at 22,050 Hz are damaged tables
# on every road (3), named.
he_rate = 2 * he_core


def crafted(name, source, patch):
    blob = bytearray(open(source, "rb").read())
    patch(blob)
    write(name, blob)


for name, source, content in (("lc_mvex_trex", lc_path, "trex"), ("he_mvex_mehd_trex", he_path, "mehd_trex"),
                              ("lc_mvex_empty", lc_path, "empty")):
    crafted(name, source, lambda d, content=content: crafted_fields.add_mvex(d, crafted_fields.MVEX[content]))
    rows.append(row(name, 0, 0, 0, "", source, lc_rate if source == lc_path else he_rate))
crafted("stts_twice", lc_path, lambda d: crafted_fields.table_twice(d, "stts"))
crafted("co64_beside_stco", lc_path, crafted_fields.co64_beside_stco)
crafted("stsd_twice", lc_path, lambda d: crafted_fields.stsd_second(d, False, True))
crafted("stsd_second", lc_path, lambda d: crafted_fields.stsd_second(d, True))
crafted("esds_second", lc_path, crafted_fields.esds_second)
crafted("he_stsz_one_size_zeros", he_path, lambda d: crafted_fields.stsz_one_size(d, lambda n: bytes(4 * n)))
crafted("stsc_past_zero", lc_path, crafted_fields.stsc_past_zero)
crafted("he_unit_overlapping", he_path, crafted_fields.unit_overlapping)
stsd = box(lc, TRACK + ["stsd"])
esds = stsd[0] + lc[stsd[0]:stsd[1]].index(b"esds") - 4
esds_end = esds + struct.unpack(">I", lc[esds:esds + 4])[0]
rows += [
    row("stts_twice", 0, 0, 0, "", lc_path, lc_rate),
    row("co64_beside_stco", 0, 0, 0, "", lc_path, lc_rate),
    row("stsd_twice", 0, 0, 0, "", lc_path, lc_rate),
    row("stsd_second", 3, 3, 3, "the AAC track is damaged: it has a second 'stsd', at byte %s (its first at byte %s)" %
        (n(stsd[0] + stsd[1] - stsd[0]), n(stsd[0])), "", 0),
    row("esds_second", 3, 3, 3, "the AAC track is damaged: it has a second 'esds', at byte %s (its first at byte %s)" %
        (n(esds_end), n(esds)), "", 0),
    row("he_stsz_one_size_zeros", 0, 0, 0, "", he_path, he_rate),
    row("stsc_past_zero", 0, 0, 0, "", lc_path, lc_rate),
    row("he_unit_overlapping", 0, 0, 0, "", he_path, he_rate),
]

# Unit 20 one byte larger: unit 21 begins a byte late, and the decoder
# refuses it, at (21 - 1) x 1,024 frames.
write("unit_refused", sized(stsz[0] + 20 + 4 * 19, sizes[19] + 1))
rows.append(row("unit_refused", 3, 0, 0, "at %.3f s" % (20 * 1024 / lc_rate), "", 0, listing=0, remux=3))
for line in rows:
    print("%s|%d|%d|%d|%d|%d|%s|%s|%d" % line)
