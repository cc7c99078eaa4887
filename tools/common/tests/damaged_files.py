#!/usr/bin/python3
"""Damaged copies of one MP4 file ('ftyp', 'moov', 'mdat', in that order), one
per fault the readers and writers must name alike:

    damaged_files.py IN FRAGMENTED MOOVLAST

prints "NAME|STATUS|CAUSE[|ROAD]" for each (the status every road gives it,
words its refusal holds, and a road that takes it all the same: the host's
tags of a file cut in its media, whose tags are whole), and writes, in the current folder: minf_zero.m4a ('minf' of size 0), stbl_past.m4a ('stbl'
running 16 bytes past 'minf'), ftyp_only.m4a (the 'ftyp' box alone),
no_moov.m4a ('moov' taken out), rate13.m4a (the decoder configuration's rate
index set to the reserved 13), stts_zero.m4a (every unit of the time table
lasting 0), stts_huge.m4a (every unit lasting 0x7FFFFFFF, 13.5 hours at
44.1 kHz), stts_short.m4a (the time table's second entry: one unit of 704),
frag_cut.m4a (FRAGMENTED cut in its last box), cut_moov.m4a (cut halfway
through 'moov'), cut_media.m4a (cut 4 bytes into the first unit),
cut_units.m4a (cut halfway through 'mdat'), padded.m4a (IN with the payload
of its first 'free' box made of letters, for a rewrite that must keep them),
and from MOOVLAST (a file whose last box is 'moov', as ffmpeg writes it):
moov_zero.m4a (its 'moov' given size 0, "to the end of the file") and
free_zero.m4a (a 'free' box of size 0 with a payload of letters added last).
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.environ["VOG_SOURCE_DIR"], "tests", "support"))
import mp4walk  # noqa: E402

src, fragmented, moov_last = sys.argv[1], sys.argv[2], sys.argv[3]
data = open(src, "rb").read()
top = {k.decode("latin-1"): (body - 8, stop) for k, body, stop in mp4walk.boxes(data, 0, len(data))}
ftyp, moov, mdat = top["ftyp"], top["moov"], top["mdat"]
assert moov[0] < mdat[0], "the fixtures want 'moov' before 'mdat'"
TRACK = ["moov", "trak", "mdia", "minf"]


def n(value):
    return "{:,}".format(value)


def write(name, blob):
    open(name + ".m4a", "wb").write(blob)


def box_at(path):
    body, stop = mp4walk.find(data, 0, len(data), path)
    return body - 8, stop


def set_size(blob, path, size):
    at = box_at(path)[0]
    struct.pack_into(">I", blob, at, size)


blob = bytearray(data)
set_size(blob, TRACK, 0)
write("minf_zero", blob)
blob = bytearray(data)
stbl, minf = box_at(TRACK + ["stbl"]), box_at(TRACK)
set_size(blob, TRACK + ["stbl"], minf[1] - stbl[0] + 16)
write("stbl_past", blob)
write("ftyp_only", data[ftyp[0]:ftyp[1]])
# Without 'moov' the chunk offsets are gone with it: nothing points anywhere.
write("no_moov", data[:moov[0]] + data[moov[1]:])
cut = moov[0] + (moov[1] - moov[0]) // 2
write("cut_moov", data[:cut])
rows = [
    ("minf_zero", 3, "'minf' at byte %s has size 0" % n(box_at(TRACK)[0])),
    ("stbl_past", 3, "'stbl' at byte %s runs 16 bytes past the end of 'minf'" % n(box_at(TRACK + ["stbl"])[0])),
    ("ftyp_only", 3, "the file has no 'moov' box"),
    ("no_moov", 3, "the file has no 'moov' box"),
    ("cut_moov", 3, "'moov' at byte %s runs %s bytes past the end of the file: the file is cut" %
     (n(moov[0]), n(moov[1] - cut))),
    ("rate13", 3, "sampling rate index is 13, a reserved value"),
    ("stts_zero", 3, "gives unit 1 of"),
    ("frag_cut", 2, "a fragmented MP4 file"),
]

# Cut in its media data: 4 bytes into the first unit (every unit missing),
# and halfway through 'mdat'. Every road names the unit the data ends before.
stsz_body = box_at(TRACK + ["stbl", "stsz"])[0] + 8
listed, = struct.unpack(">I", data[stsz_body + 8:stsz_body + 12])
stco_body = box_at(TRACK + ["stbl", "stco"])[0] + 8
first_chunk, = struct.unpack(">I", data[stco_body + 8:stco_body + 12])
write("cut_media", data[:first_chunk + 4])
write("cut_units", data[:(mdat[0] + mdat[1]) // 2])
rows += [
    ("cut_media", 3, "the file is cut: its data ends before unit 1 of %s, at 0.000 s of the track" % n(listed)),
    ("cut_units", 3, "the file is cut: its data ends before unit |host tags"),
]

# The decoder configuration: the first two bytes after the descriptor tag 5
# and its length, inside 'esds' (object type 5 bits, rate index 4 bits).
esds = mp4walk.find(data, 0, len(data), TRACK + ["stbl", "stsd"])
at = data.index(b"esds", esds[0]) + 8
at = data.index(b"\x05", data.index(b"\x04", at))
length_at = at + 1
while data[length_at] & 0x80:
    length_at += 1
dsi = length_at + 1
blob = bytearray(data)
bits = blob[dsi] << 8 | blob[dsi + 1]
bits = (bits & ~(0xF << 7)) | (13 << 7)
blob[dsi:dsi + 2] = struct.pack(">H", bits)
write("rate13", blob)

# The time table, its entries rewritten in place: every delta 0, and a table
# of the same size whose second entry is one unit of 704 (the first covering
# one unit, the last the rest).
body, stop = mp4walk.find(data, 0, len(data), TRACK + ["stbl", "stts"])
count, = struct.unpack(">I", data[body + 4:body + 8])
entries = [struct.unpack(">II", data[body + 8 + 8 * i:body + 16 + 8 * i]) for i in range(count)]
units = sum(n for n, _ in entries)
blob = bytearray(data)
for i in range(count):
    struct.pack_into(">I", blob, body + 12 + 8 * i, 0)
write("stts_zero", blob)
for i in range(count):
    struct.pack_into(">I", blob, body + 12 + 8 * i, 0x7FFFFFFF)
write("stts_huge", blob)
rows.append(("stts_huge", 3, "'stts' at byte %s gives unit 1 of %s a duration of 2,147,483,647 (" %
             (n(body - 8), n(units))))
assert units > 3
# Three entries need 24 bytes: taken from the end of a table of at least
# three, else the table grows and every box around it with it.
new = struct.pack(">II", 0, 3) + struct.pack(">II", 1, 1024) + struct.pack(">II", 1, 704) + \
    struct.pack(">II", units - 2, 1024)
old_size = stop - (body - 8)
grow = 8 + len(new) - old_size
blob = bytearray(data[:body - 8] + struct.pack(">I4s", 8 + len(new), b"stts") + new + data[stop:])
for path in [["moov"], ["moov", "trak"], ["moov", "trak", "mdia"], TRACK, TRACK + ["stbl"]]:
    at = box_at(path)[0]
    struct.pack_into(">I", blob, at, struct.unpack(">I", data[at:at + 4])[0] + grow)
# The chunk offsets follow 'mdat', which moved by the growth.
cbody, cstop = mp4walk.find(bytes(blob), 0, len(blob), TRACK + ["stbl", "stco"])
n, = struct.unpack(">I", blob[cbody + 4:cbody + 8])
for i in range(n):
    p = cbody + 8 + 4 * i
    struct.pack_into(">I", blob, p, struct.unpack(">I", blob[p:p + 4])[0] + grow)
write("stts_short", blob)

# The fragmented file cut halfway through its last box.
frag = open(fragmented, "rb").read()
last = list(mp4walk.boxes(frag, 0, len(frag)))[-1]
write("frag_cut", frag[:(last[1] - 8 + last[2]) // 2])

# The first 'free' box (top level or in 'moov'), its payload made letters.
found = None
for k, body, stop in mp4walk.boxes(data, 0, len(data)):
    if k == b"free" and stop > body:
        found = (body, stop)
    if k == b"moov" and not found:
        for k2, body2, stop2 in mp4walk.boxes(data, body, stop):
            if k2 == b"free" and stop2 > body2:
                found = (body2, stop2)
                break
    if found:
        break
assert found, "the fixture wants a 'free' box with a payload"
blob = bytearray(data)
blob[found[0]:found[1]] = bytes(b"padding!"[i % 8] for i in range(found[1] - found[0]))
write("padded", blob)

# A last box of size 0 runs to the end of the file: 'moov' written last, and a
# 'free' box added after it. Every road takes both.
last = open(moov_last, "rb").read()
last_top = [(k, body - 8, stop) for k, body, stop in mp4walk.boxes(last, 0, len(last))]
assert last_top[-1][0] == b"moov" and last_top[-1][2] == len(last), "MOOVLAST wants 'moov' last"
blob = bytearray(last)
struct.pack_into(">I", blob, last_top[-1][1], 0)
write("moov_zero", blob)
write("free_zero", last + struct.pack(">I4s", 0, b"free") + b"the end of the file. " * 3)
rows += [("moov_zero", 0, ""), ("free_zero", 0, "")]
for row in rows:
    print("%s|%d|%s" % row)
