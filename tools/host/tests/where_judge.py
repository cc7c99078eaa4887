#!/usr/bin/python3
"""Judges tag writes by what the readers show before and after: ffmpeg
(ffprobe's demuxer, through fftags.py: one ffmpeg for every file), exiftool
(one process, every copy of every tag with its group, duplicates kept) and
mutagen (in this process), AtomicParsley where a check names it, and the
host's own listing where only it reads a field.

    where_judge.py FIELDS OUT SRC [OUT SRC]...

Each OUT is the file a write made of SRC. Every reader's view of OUT is its
view of SRC, but for the fields FIELDS names for OUT, which must read as
written; ffmpeg decodes the same samples from both, with no error, reads the
same packets of every stream (`-map 0 -c copy -f framemd5`: a chunk offset
that does not follow its media data shows there) and the same chapters (those
of a chapter track read from its text samples, which ffmpeg takes for the
chapters and gives no packets of). FIELDS
holds one line a check, OUT|READER|KEY|WANT ("-": none; "*": any value, for
an item the reader did not read before that the write leaves as it was):
  ff|KEY|WANT     the format tag KEY as ffmpeg reads it
  exif|GROUP:TAG|WANT  every copy exiftool reads of TAG in GROUP
  mut|KEY|WANT    mutagen's item KEY ('©nam', '\\x00\\x00\\x00\\x01'; 'trkn' as "5/12")
  ap|KEY|WANT     the atom KEY ('©nam') as AtomicParsley lists the items
                  (`-t`); with such a check, every other item it lists of OUT
                  is as it lists it of SRC
  host|KEY|WANT   the field as `host tags` listed it (OUT.tags)
  id3|-|OUT=SRC [FRAME...]  the ID3v2 tags ('ID32' boxes) of OUT and SRC are
                  the same bytes but for the frames named (whose bytes are
                  left out of the comparison), frame by frame
Structure that a write may change without changing an item is left out of
the comparison: the file's own entries, where the media data lies, the room
boxes, the handler of a meta box made for the item list, and exiftool's dump
of an ID3v2 box (the id3 check looks into it).
Prints one line per check; exits 1 when one fails (or a reader fails).
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import kept_items  # noqa: E402
import mp4walk  # noqa: E402
import vogtools  # noqa: E402

vogtools.require(modules=("mutagen",), programs=("ffmpeg", "exiftool", "AtomicParsley"))
import mutagen.mp4  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FFTAGS = os.path.join(HERE, "..", "..", "..", "tests", "support", "fftags.py")

# exiftool's entries that tell the file's layout, not its items.
LAYOUT_GROUPS = {"ExifTool", "System", "File", "Composite"}
LAYOUT_TAGS = {"MediaDataOffset", "Free", "Unknown_ID32"}
# Those of a meta box's handler: a write may make one for the item list.
HANDLER_TAGS = {"QuickTime:HandlerType", "QuickTime:HandlerVendorID"}


def read_ffmpeg(files):
    run = subprocess.run([sys.executable, FFTAGS] + files, stdout=subprocess.PIPE, check=False)
    return kept_items.parse_fftags(run.stdout.decode("utf-8", "replace").splitlines())


def read_streams(files):
    """{FILE: (PACKETS, CHAPTERS)}: the frame checksums of every stream's
    packets, and the chapters (their times and titles), from one ffmpeg; None
    for a file ffmpeg gave neither of."""
    with tempfile.TemporaryDirectory() as work:
        args = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
        for f in files:
            args += ["-i", f]
        for i in range(len(files)):
            args += ["-map", str(i), "-c", "copy", "-f", "framemd5", os.path.join(work, "%d.md5" % i)]
            args += ["-map_chapters", str(i), "-f", "ffmetadata", os.path.join(work, "%d.meta" % i)]
        subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        views = {}
        for i, f in enumerate(files):
            try:
                packets = [line for line in open(os.path.join(work, "%d.md5" % i), encoding="utf-8", errors="replace")
                           if not line.startswith("#software")]
                meta = open(os.path.join(work, "%d.meta" % i), encoding="utf-8", errors="replace").read()
            except OSError:
                views[f] = None
                continue
            chapters = [c.strip() for c in meta.split("[CHAPTER]")[1:]]
            views[f] = ("".join(packets), chapters)
        return views


def read_exiftool(files):
    """{FILE: [(GROUP:TAG, VALUE)...]}, every copy of every tag."""
    run = subprocess.run(["exiftool", "-a", "-G1", "-s", "-charset", "UTF8"] + files, stdout=subprocess.PIPE,
                         check=True)
    views = {}
    # One file alone is listed without its name.
    current = views.setdefault(files[0], []) if len(files) == 1 else None
    for line in run.stdout.decode("utf-8", "replace").splitlines():
        if line.startswith("======== "):
            current = views.setdefault(line[9:], [])
            continue
        m = re.match(r"\[([^\]]+)\]\s+(\S+)\s*: (.*)$", line)
        if m and current is not None:
            current.append(("%s:%s" % (m.group(1), m.group(2)), m.group(3)))
    return views


def exif_items(view, left_out):
    items = []
    for key, value in view:
        group, tag = key.split(":", 1)
        if group in LAYOUT_GROUPS or tag in LAYOUT_TAGS or key in HANDLER_TAGS or key in left_out:
            continue
        items.append((key, value))
    return sorted(items)


def mutagen_view(path, source=False):
    """{KEY: [VALUE...]}: the items mutagen reads. A source it refuses (a
    box of size 0 below the top level) reads as None; a file written must be
    read."""
    try:
        tags = mutagen.mp4.MP4(path).tags
    except mutagen.MutagenError:
        if not source:
            raise
        return None
    if tags is None:
        return {}
    return {key: [("%d/%d" % v) if isinstance(v, tuple) else (bytes(v) if isinstance(v, bytes) else str(v))
                  for v in values] for key, values in tags.items()}


def atomicparsley_view(path, source=False):
    """[(ATOM, VALUE)...]: the items AtomicParsley lists, in its order. A
    source it cannot read (it stops at an empty 'meta' box) lists none; a
    file written must be read."""
    run = subprocess.run(["AtomicParsley", path, "-t"], stdout=subprocess.PIPE, check=not source)
    if run.returncode != 0:
        return []
    items = []
    for line in run.stdout.decode("utf-8", "replace").splitlines():
        m = re.match(r'\ufeff?Atom "(.+?)" contains: (.*)$', line)
        if m:
            items.append((m.group(1), m.group(2)))
    return items


def mutagen_key(key):
    """A key as FIELDS gives it, its \\xNN escapes as the characters (a keys-style
    list's items, which mutagen names by their types, '\\x00\\x00\\x00\\x01')."""
    return re.sub(r"\\x([0-9a-fA-F]{2})", lambda m: chr(int(m.group(1), 16)), key)


def host_view(path):
    fields = {}
    try:
        for line in open(path + ".tags", encoding="utf-8"):
            m = re.match(r"  (\w+): (.*)$", line.rstrip("\n"))
            if m:
                fields[m.group(1)] = m.group(2)
    except OSError:
        pass
    return fields


def id3_frames(path):
    """The frames of every 'ID32' box of the file, in order: [(ID, bytes)]."""
    data = open(path, "rb").read()
    frames = []

    def walk(start, end):
        for kind, body, stop in mp4walk.boxes(data, start, end):
            if kind == b"ID32":
                tag = data[body + 6:stop]
                if len(tag) < 10 or tag[:3] != b"ID3":
                    frames.append((b"?", tag))
                    continue
                size = 0
                for b in tag[6:10]:
                    size = size << 7 | (b & 0x7F)
                at, end_tag = 10, min(len(tag), 10 + size)
                while end_tag - at >= 10 and re.match(rb"[A-Z0-9]{4}$", tag[at:at + 4]):
                    raw = struct.unpack(">I", tag[at + 4:at + 8])[0]
                    if tag[3] == 4:
                        raw = ((raw >> 24 & 0x7F) << 21) | ((raw >> 16 & 0x7F) << 14) | ((raw >> 8 & 0x7F) << 7) | (
                            raw & 0x7F)
                    frames.append((tag[at:at + 4], tag[at:at + 10 + min(raw, end_tag - at - 10)]))
                    at += 10 + raw
            elif kind in (b"moov", b"udta", b"trak", b"meta"):
                # A meta box of QuickTime's layout opens with its handler's header.
                skip = 4 if kind == b"meta" and data[body + 4:body + 8] != b"hdlr" else 0
                walk(body + skip, stop)

    walk(0, len(data))
    return frames


def main(fields_path, pairs):
    checks = [line.rstrip("\n").split("|", 3) for line in open(fields_path, encoding="utf-8") if line.strip()]
    pairs = list(zip(pairs[0::2], pairs[1::2]))
    files = sorted({f for pair in pairs for f in pair})
    ff = read_ffmpeg(files)
    streams = read_streams(files)
    exif = read_exiftool(files)
    for out, src in pairs:
        mine = [c for c in checks if c[0] == out]
        written = {(c[1], c[2]) for c in mine}
        # ffmpeg: the other tags, the samples.
        a, b = ff.get(out, {}), ff.get(src, {})
        others = lambda view: {k: v for k, v in view.get("tags", {}).items() if ("ff", k) not in written}
        vogtools.check(others(a) == others(b), "%s: ffmpeg reads the other tags of %s (%s; before %s)" %
                       (out, src, others(a), others(b)))
        same = a.get("pcm") not in (None, "failed") and a.get("pcm") == b.get("pcm") and not a.get("errors")
        vogtools.check(same, "%s: ffmpeg decodes the samples of %s (%s; %s)" % (out, src, a.get("pcm"),
                                                                                a.get("errors")))
        # ffmpeg: every stream's packets and the chapters.
        p, q = streams.get(out), streams.get(src)
        vogtools.check(p is not None and q is not None and p[0] == q[0],
                       "%s: ffmpeg reads the packets of every stream of %s" % (out, src))
        vogtools.check(p is not None and q is not None and p[1] == q[1],
                       "%s: ffmpeg reads the chapters of %s (%s; before %s)" % (out, src, p and p[1], q and q[1]))
        # exiftool: every copy of every other tag.
        left_out = {c[2] for c in mine if c[1] == "exif"}
        x, y = exif_items(exif.get(out, []), left_out), exif_items(exif.get(src, []), left_out)
        vogtools.check(x == y, "%s: exiftool reads the other tags of %s (only after: %s; only before: %s)" %
                       (out, src, sorted(set(x) - set(y)), sorted(set(y) - set(x))))
        # mutagen: the other items (of a source it reads).
        m, n = mutagen_view(out), mutagen_view(src, True)
        for key in [mutagen_key(c[2]) for c in mine if c[1] == "mut"]:
            m.pop(key, None)
            if n is not None:
                n.pop(key, None)
        vogtools.check(n is None or m == n,
                       "%s: mutagen reads the other items of %s (%s; before %s)" % (out, src, m, n))
        # AtomicParsley: the other items, where a check names it.
        ap_keys = {c[2] for c in mine if c[1] == "ap"}
        if ap_keys:
            p, q = ([i for i in atomicparsley_view(f, f == src) if i[0] not in ap_keys] for f in (out, src))
            vogtools.check(p == q, "%s: AtomicParsley lists the other items of %s (%s; before %s)" % (out, src, p, q))
        # The written fields.
        for _, reader, key, want in mine:
            if reader == "ff":
                got = a.get("tags", {}).get(key, "-")
            elif reader == "exif":
                copies = [v for k, v in exif.get(out, []) if k == key]
                got = "-" if not copies else (copies[0] if len(set(copies)) == 1 else repr(copies))
            elif reader == "mut":
                got = ",".join(str(v) for v in mutagen_view(out).get(mutagen_key(key), ["-"]))
            elif reader == "ap":
                got = ",".join(v for k, v in atomicparsley_view(out) if k == key) or "-"
            elif reader == "host":
                got = host_view(out).get(key, "-")
            elif reader == "id3":
                pair, _, names = want.partition(" ")
                left, right = pair.split("=")
                skip = {n.encode() for n in names.split()}
                kept = lambda path: [f for f in id3_frames(path) if f[0] not in skip]
                vogtools.check(bool(id3_frames(right)) and kept(left) == kept(right),
                               "%s: the ID3v2 tag's frames %sare those of %s, byte for byte" %
                               (out, "other than %s " % names if names else "", right))
                continue
            else:
                vogtools.check(False, "%s: unknown reader %r" % (out, reader))
                continue
            vogtools.check(got == want or (want == "*" and got != "-"),
                           "%s: %s %s is %r (expected %r)" % (out, reader, key, got, want))
    return 1 if vogtools.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
