#!/usr/bin/python3
"""The fixtures and the judge of host_tag_keeps_test.sh: tag writes into items
that other programs made keep every other item as each reader reads it.

    tag_keeps_judge.py make DIR
    tag_keeps_judge.py judge ROWS

make: in DIR, from base.m4a (ffmpeg's title, artist, encoder and copyright
items, 'moov' after the media) and plain.m4a (no tags), writes mutagen's file
(mg.m4a: title, artist, album, track, disc, tempo, compilation, a free-form
item, a cover that is not the last item, lyrics, copyright) and the files of
hand-made items, each base.m4a with the items of HAND_MADE added (a name in
DROPS takes the base's item of that type out first): UTF-16 text, untyped
text, a title with an empty data box and an artist with none, integers of 1,
2 and 8 bytes, a 6-byte track number, items of two data boxes (one in another
language), two gapless comments.

judge: ROWS holds one row a line, OUT|SRC|EXPECT: OUT is SRC after a write.
EXPECT "same": OUT holds the bytes of SRC. Else a list of checks, separated
by ';', of the written field, each READER:KEY=VALUE ("-": the reader finds
none), READER one of
  ff    ffmpeg's format tag KEY (ffprobe's demuxer, through fftags.py)
  exif  every copy exiftool reads of the tag KEY, in any group
  mut   mutagen's item KEY, its values joined by '|' (a track "5/9")
  raw   the bytes KEY stand VALUE times in OUT
and every other tag each of ffmpeg, exiftool and mutagen reads in SRC is read
in OUT with the same value, and ffmpeg decodes the same samples with no error.
Prints one line per fault; exits 1 when there is one (or a reader fails).
"""
import json
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "support"))
import kept_items  # noqa: E402
import mp4walk  # noqa: E402
import vogtools  # noqa: E402

vogtools.require(modules=("mutagen",), programs=("ffmpeg", "exiftool"))
import mutagen.mp4  # noqa: E402

FFTAGS = os.path.join(HERE, "..", "..", "..", "tests", "support", "fftags.py")
faults = []


def check(ok, what):
    if not ok:
        faults.append(what)


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def data(kind, payload, locale=0):
    return box(b"data", struct.pack(">II", kind, locale) + payload)


def item(kind, *datas):
    return box(kind, b"".join(datas))


def freeform(name, text):
    return box(b"----", box(b"mean", b"\0\0\0\0com.apple.iTunes") + box(b"name", b"\0\0\0\0" + name) +
               data(1, text))


def u16(text):
    return text.encode("utf-16-be")


GAPLESS_A = b" 00000000 00000840 00000000 00000000000003E8 00000000 00000000 00000000 00000000 00000000"
GAPLESS_B = b" 00000000 00082800 00000007 0000000000000005 00000000 00000000 00000000 00000000 00000000"

# name: the items added to base.m4a's list.
HAND_MADE = {
    "utf16.m4a": [item(b"\xa9nam", data(2, u16("Titre \u00e9t\u00e9"))), item(b"\xa9alb", data(2, u16("Album \u00e9")))],
    "untyped.m4a": [item(b"\xa9nam", data(0, "Untyped \u00e9".encode())), item(b"\xa9cmt", data(0, b"Plain comment"))],
    "empty.m4a": [item(b"\xa9nam", data(1, b"")), item(b"\xa9ART")],
    "ints.m4a": [item(b"tmpo", data(21, bytes([120]))), item(b"rtng", data(21, struct.pack(">H", 2))),
                 item(b"tvsn", data(21, struct.pack(">Q", 7))), item(b"\xa9day", data(21, struct.pack(">H", 2024))),
                 item(b"gnre", data(21, struct.pack(">H", 18)))],
    "trkn6.m4a": [item(b"trkn", data(0, bytes.fromhex("000000040009")))],
    "twodata.m4a": [item(b"trkn", data(0, bytes.fromhex("0000000200070000")), data(0, bytes.fromhex("0000000900090000"))),
                    item(b"\xa9alb", data(1, b"First album"), data(1, b"Album fran\xc3\xa7ais", 0x00001A41))],
    "gapless2.m4a": [freeform(b"iTunSMPB", GAPLESS_A), freeform(b"iTunSMPB", GAPLESS_B)],
}
DROPS = {"utf16.m4a": (b"\xa9nam",), "untyped.m4a": (b"\xa9nam",), "empty.m4a": (b"\xa9nam", b"\xa9ART")}


def add_items(src, dst, items, drop=()):
    """dst: src with `items` at the end of its moov/udta/meta/ilst (its 'moov'
    after the media, so that no chunk offset moves)."""
    raw = open(src, "rb").read()
    tree = mp4walk.tree(raw, 0, len(raw), {b"moov", b"udta"})
    moov = next(b for b in tree if b[0] == b"moov")
    udta = next(b for b in moov[1] if b[0] == b"udta")
    meta = next(b for b in udta[1] if b[0] == b"meta")
    body = meta[1]
    head, children = body[:4], b""
    for kind, start, stop in mp4walk.boxes(body, 4, len(body)):
        if kind == b"ilst":
            kept = b"".join(body[s - 8:e] for k, s, e in mp4walk.boxes(body, start, stop) if k not in drop)
            children += box(b"ilst", kept + b"".join(items))
        else:
            children += body[start - 8:stop]
    meta[1] = head + children
    open(dst, "wb").write(mp4walk.write(tree))


def make(folder):
    mg = os.path.join(folder, "mg.m4a")
    with open(os.path.join(folder, "plain.m4a"), "rb") as f, open(mg, "wb") as g:
        g.write(f.read())
    f = mutagen.mp4.MP4(mg)
    if f.tags is None:
        f.add_tags()
    f["\xa9nam"] = ["MG Title"]
    f["\xa9ART"] = ["MG Artist"]
    f["\xa9alb"] = ["MG Album"]
    f["trkn"] = [(3, 12)]
    f["disk"] = [(1, 2)]
    f["tmpo"] = [120]
    f["cpil"] = True
    f["----:com.apple.iTunes:MOOD"] = [mutagen.mp4.MP4FreeForm(b"calm")]
    f["covr"] = [mutagen.mp4.MP4Cover(b"\xff\xd8\xff\xe0 cover", mutagen.mp4.MP4Cover.FORMAT_JPEG)]
    f["\xa9lyr"] = ["La la"]
    f["cprt"] = ["MG copyright"]
    f.save()
    for name, items in HAND_MADE.items():
        add_items(os.path.join(folder, "base.m4a"), os.path.join(folder, name), items, DROPS.get(name, ()))
    return 0


# exiftool's groups that say nothing of the tags: the file system, the file's
# kind, the tool itself, values it works out from others.
EXIF_OTHER_GROUPS = {"ExifTool", "System", "File", "Composite"}
# Where a write may move the media: the tags the move changes.
EXIF_MOVED = {"MediaDataOffset"}


def exif_tags(entry):
    """exiftool's tags of a file, {GROUP:[COPY:]NAME: VALUE}, those of its
    tags and its structure."""
    return {k: v for k, v in entry.items()
            if ":" in k and k.split(":")[0] not in EXIF_OTHER_GROUPS and k.split(":")[-1] not in EXIF_MOVED}


def mutagen_tags(path):
    """mutagen's items, {KEY: 'v1|v2'}: tuples as "a/b", covers as their size."""
    tags = mutagen.mp4.MP4(path).tags or {}
    out = {}
    for key, values in tags.items():
        shown = []
        for v in values if isinstance(values, list) else [values]:
            if isinstance(v, tuple):
                shown.append("%d/%d" % v)
            elif isinstance(v, mutagen.mp4.MP4Cover):
                shown.append("cover %d %d bytes" % (v.imageformat, len(v)))
            elif isinstance(v, bytes):
                shown.append(v.decode("utf-8", "replace"))
            else:
                shown.append(str(v))
        out[key] = "|".join(shown)
    return out


def judge(rows_path):
    rows = [line.rstrip("\n").split("|", 2) for line in open(rows_path, encoding="utf-8") if line.strip()]
    files = sorted({r[0] for r in rows} | {r[1] for r in rows})
    run = subprocess.run([sys.executable, FFTAGS] + files, stdout=subprocess.PIPE, check=False)
    ff = kept_items.parse_fftags(run.stdout.decode("utf-8", "replace").splitlines())
    check(run.returncode == 0 or all(ff.get(f) for f in files), "ffmpeg read every file")
    listing = subprocess.run(["exiftool", "-j", "-a", "-G1:4", "-charset", "UTF8"] + files, stdout=subprocess.PIPE,
                             check=True)
    exif = {e["SourceFile"]: exif_tags(e) for e in json.loads(listing.stdout.decode("utf-8"))}
    mut = {}
    for f in files:
        try:
            mut[f] = mutagen_tags(f)
        except Exception as e:  # a file mutagen refuses: its words are its view
            mut[f] = {"mutagen refuses it": str(e)}
    for out, src, expect in rows:
        name = os.path.basename(out)
        if expect == "same":
            check(open(out, "rb").read() == open(src, "rb").read(), "%s: changed (%s)" % (name, src))
            continue
        checks = [c.split(":", 1) for c in expect.split(";") if c]
        written = {reader: {} for reader in ("ff", "exif", "mut", "raw")}
        for reader, rest in checks:
            key, _, value = rest.partition("=")
            written[reader][key] = value
        # The written field, as each reader reads it.
        for key, want in written["ff"].items():
            got = ff.get(out, {"tags": {}})["tags"].get(key, "-")
            check(got == want, "%s: ffmpeg %s is %r (expected %r)" % (name, key, got, want))
        for key, want in written["exif"].items():
            copies = [v for k, v in exif.get(out, {}).items() if k.split(":")[-1] == key]
            ok = not copies if want == "-" else copies and all(str(v) == want for v in copies)
            check(bool(ok), "%s: exiftool %s is %r (expected %r)" % (name, key, copies, want))
        for key, want in written["mut"].items():
            got = mut.get(out, {}).get(key, "-")
            check(got == want, "%s: mutagen %s is %r (expected %r)" % (name, key, got, want))
        for key, want in written["raw"].items():
            got = open(out, "rb").read().count(key.encode())
            check(str(got) == want, "%s: %s stands %d times (expected %s)" % (name, key, got, want))
        # Every other item, as each reader reads it.
        a, b = ff.get(src, {"tags": {}}), ff.get(out, {"tags": {}})
        for key in set(a["tags"]) | set(b["tags"]):
            if key not in written["ff"]:
                check(a["tags"].get(key) == b["tags"].get(key), "%s: ffmpeg %s was %r, is %r" % (
                    name, key, a["tags"].get(key), b["tags"].get(key)))
        check(a.get("pcm") not in (None, "failed") and a.get("pcm") == b.get("pcm") and not b.get("errors"),
                       "%s: ffmpeg decodes other samples than from %s (%s, %s; errors %s)" % (
                           name, os.path.basename(src), a.get("pcm"), b.get("pcm"), b.get("errors")))
        x, y = exif.get(src, {}), exif.get(out, {})
        for key in set(x) | set(y):
            if key.split(":")[-1] not in written["exif"]:
                check(x.get(key) == y.get(key), "%s: exiftool %s was %r, is %r" % (
                    name, key, x.get(key), y.get(key)))
        x, y = mut.get(src, {}), mut.get(out, {})
        for key in set(x) | set(y):
            if key not in written["mut"]:
                check(x.get(key) == y.get(key), "%s: mutagen %s was %r, is %r" % (
                    name, key, x.get(key), y.get(key)))
    for line in faults:
        print(line)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(make(sys.argv[2]) if sys.argv[1] == "make" else judge(sys.argv[2]))
