#!/usr/bin/python3
"""Judges tag writes by what independent readers show: every item ffmpeg and
exiftool read in the file before the write is read after it with the same
value, the written items too, and ffmpeg decodes the same samples with no
error.

    kept_items.py FFTAGS EXIF SRC OUT [KEY=VALUE...] [-- SRC OUT [KEY=VALUE...]]...

FFTAGS is what tests/support/fftags.py printed for the files, EXIF exiftool's
JSON (-j) for them. Each group names a file before (SRC) and after (OUT) a
write, then the items written: ffmpeg's key (exiftool's name after a colon when
it differs, "artist=Someone:Artist"). Prints a line for each pair; exits 1 when
one loses an item.
"""
import json
import sys


def read_fftags(path):
    return parse_fftags(open(path, encoding="utf-8"))


def parse_fftags(lines):
    """fftags.py's lines as {FILE: {"tags": {KEY: VALUE}, "errors": [...], "pcm": MD5}}."""
    files, seen = {}, None
    for line in lines:
        line = line.rstrip("\n")
        if line.startswith("== "):
            seen = files.setdefault(line[3:], {"tags": {}, "errors": [], "pcm": "failed"})
        elif line.startswith("pcm "):
            seen["pcm"] = line[4:]
        elif line.startswith("tag "):
            key, _, value = line[4:].partition("=")
            seen["tags"].setdefault(key, value)
        elif line.startswith("error "):
            seen["errors"].append(line[6:])
    return files


def main(args):
    ff = read_fftags(args[0])
    exif = {e["SourceFile"]: {k: v for k, v in e.items() if k not in ("SourceFile", "ExifToolVersion")}
            for e in json.load(open(args[1], encoding="utf-8"))}
    groups, group = [], []
    for a in args[2:]:
        if a == "--":
            groups.append(group)
            group = []
        else:
            group.append(a)
    groups.append(group)
    bad = 0
    for src, out, *written in groups:
        want_ff, want_exif = dict(ff[src]["tags"]), dict(exif[src])
        for item in written:
            key, _, rest = item.partition("=")
            value, _, exif_name = rest.partition(":")
            want_ff[key] = value
            want_exif[exif_name or key] = value
        got_ff, got_exif = ff[out]["tags"], exif[out]
        lost_ff = {k: v for k, v in want_ff.items() if got_ff.get(k) != v}
        lost_exif = {k: v for k, v in want_exif.items() if str(got_exif.get(k)) != str(v)}
        same = ff[out]["pcm"] == ff[src]["pcm"] and ff[out]["pcm"] != "failed" and not ff[out]["errors"]
        if lost_ff or lost_exif or not same:
            bad += 1
            print("FAIL: %s (from %s): ffmpeg lost %s (reads %s); exiftool lost %s (reads %s); samples %s (%s), "
                  "errors %s" % (out, src, lost_ff, got_ff, lost_exif, got_exif, ff[out]["pcm"], ff[src]["pcm"],
                                 ff[out]["errors"]))
        else:
            print("%s: ffmpeg reads %s; exiftool %s; the same samples" % (
                out, ", ".join("%s=%s" % kv for kv in got_ff.items()),
                ", ".join("%s=%s" % kv for kv in sorted(got_exif.items()))))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
