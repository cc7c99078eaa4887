#!/usr/bin/python3
"""Judges tag writes by three readers at once: ffmpeg (ffprobe's demuxer,
through fftags.py: one ffmpeg for every file), exiftool (one process, every
copy of a tag with its group) and mutagen (in this process).

    tag_places_judge.py CHECKS

CHECKS holds one check a line, FILE|READER|KEY|WANT:
  ff|KEY|WANT     the format tag KEY as ffmpeg reads it ("-": none)
  exif|TAG|WANT   every copy exiftool reads of TAG (in any group) is WANT,
                  and there is one ("-": none)
  mut|KEY|WANT    mutagen's item KEY ('\\xa9nam', 'trkn' as "5/12"; "-": none)
  ap|ATOM|WANT    every copy of the item ATOM AtomicParsley lists is WANT ("-": none)
  ilst|-|N        the file's moov holds N item lists ('ilst'), in any meta
  pcm|-|ORIGINAL  ffmpeg decodes the same samples as from ORIGINAL, with no error
Prints one line per check; exits 1 when one fails (or a reader fails).
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import kept_items  # noqa: E402
import mp4walk  # noqa: E402
import vogtools  # noqa: E402

vogtools.require(modules=("mutagen",), programs=("ffmpeg", "exiftool", "AtomicParsley"))
import mutagen  # noqa: E402
import mutagen.mp4  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FFTAGS = os.path.join(HERE, "..", "..", "..", "tests", "support", "fftags.py")


def read_ffmpeg(files):
    run = subprocess.run([sys.executable, FFTAGS] + files, stdout=subprocess.PIPE, check=False)
    return kept_items.parse_fftags(run.stdout.decode("utf-8", "replace").splitlines()), run.returncode


def read_exiftool(files):
    run = subprocess.run(["exiftool", "-j", "-a", "-G1", "-charset", "UTF8"] + files, stdout=subprocess.PIPE,
                         check=True)
    return {entry["SourceFile"]: entry for entry in json.loads(run.stdout.decode("utf-8"))}


def mutagen_value(path, key):
    tags = mutagen.mp4.MP4(path).tags
    if tags is None or key not in tags:
        return "-"
    value = tags[key][0]
    if isinstance(value, tuple):
        return "%d/%d" % value
    return str(value)


def atomicparsley_values(path, atom):
    """Every copy of the item AtomicParsley lists; one it shows as hex (an
    item list outside the movie's user data) as the text its bytes hold."""
    run = subprocess.run(["AtomicParsley", path, "-t"], stdout=subprocess.PIPE, check=True)
    prefix = 'Atom "%s" contains: ' % atom
    values = []
    for line in run.stdout.decode("utf-8", "replace").lstrip("\ufeff").splitlines():
        if line.startswith(prefix):
            value = line[len(prefix):]
            if value.startswith("hex 0x"):
                value = bytes.fromhex(value[6:].replace(" ", "")).decode("utf-8", "replace")
            values.append(value)
    return values


def item_lists(data, start, end):
    """The 'ilst' boxes in moov, its user data and their meta boxes (of
    either layout: a QuickTime meta opens with its handler's header)."""
    n = 0
    for kind, body, stop in mp4walk.boxes(data, start, end):
        if kind == b"ilst":
            n += 1
        elif kind in (b"moov", b"udta"):
            n += item_lists(data, body, stop)
        elif kind == b"meta":
            n += item_lists(data, body if data[body + 4:body + 8] == b"hdlr" else body + 4, stop)
    return n


def main(checks_path):
    checks = [line.rstrip("\n").split("|", 3) for line in open(checks_path, encoding="utf-8") if line.strip()]
    files = sorted({c[0] for c in checks} | {c[3] for c in checks if c[1] == "pcm"})
    ff, ff_status = read_ffmpeg(files)
    vogtools.check(ff_status == 0 or all(ff.get(f) for f in files), "ffmpeg read every file")
    exif = read_exiftool(files)
    for path, reader, key, want in checks:
        name = os.path.basename(path)
        if reader == "ff":
            got = ff.get(path, {"tags": {}})["tags"].get(key, "-")
            vogtools.check(got == want, "%s: ffmpeg %s is %r (expected %r)" % (name, key, got, want))
        elif reader == "exif":
            copies = [(k, str(v)) for k, v in exif.get(path, {}).items() if k.split(":")[-1] == key]
            ok = (not copies) if want == "-" else (copies and all(v == want for _, v in copies))
            vogtools.check(bool(ok), "%s: exiftool %s is %r (expected %r)" % (name, key, copies, want))
        elif reader == "mut":
            got = mutagen_value(path, key)
            vogtools.check(got == want, "%s: mutagen %s is %r (expected %r)" % (name, key, got, want))
        elif reader == "ap":
            got = atomicparsley_values(path, key)
            ok = (not got) if want == "-" else (got and all(v == want for v in got))
            vogtools.check(bool(ok), "%s: AtomicParsley %s is %r (expected %r)" % (name, key, got, want))
        elif reader == "ilst":
            data = open(path, "rb").read()
            got = str(item_lists(data, 0, len(data)))
            vogtools.check(got == want, "%s: %s item lists (expected %s)" % (name, got, want))
        elif reader == "pcm":
            a, b = ff.get(path, {}), ff.get(want, {})
            ok = a.get("pcm") not in (None, "failed") and a.get("pcm") == b.get("pcm") and not a.get("errors")
            vogtools.check(ok, "%s: ffmpeg decodes the samples of %s (%s, %s; errors %s)" %
                           (name, os.path.basename(want), a.get("pcm"), b.get("pcm"), a.get("errors")))
        else:
            vogtools.check(False, "unknown reader %r" % reader)
    return 1 if vogtools.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
