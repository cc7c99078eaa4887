#!/usr/bin/python3
"""Judges a file after a write that reported success, against the file before
it, with programs independent of ours (ffmpeg, ffprobe, mutagen):

    write_judge.py BEFORE AFTER MEDIA TAGS [KEY=VALUE...]

MEDIA   "a": every audio track of AFTER decodes to the same samples as
        BEFORE's; "av": the video too; "a0": AFTER's audio (one track) is
        BEFORE's first audio track (a remux).
TAGS    "keep": ffprobe's tags and mutagen's items are those of BEFORE;
        "items": the KEY=VALUE fields (ffprobe's names: title, artist, album,
        date) are read back by ffprobe and by mutagen from the iTunes items
        (an empty VALUE: the field is gone), every other item as before;
        "none": no tags asked (a remux).

Every decode and probe runs with -v error and must print nothing there. The
faults found are printed one a line; the status is 1 when there are any.
"""
import json
import subprocess
import sys

ITUNES = {"title": "\xa9nam", "artist": "\xa9ART", "album": "\xa9alb", "date": "\xa9day"}


def run(args):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def md5(path, stream, faults, name):
    rc, out, err = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", stream, "-f", "md5", "-"])
    if rc != 0 or err.strip() or not out.startswith("MD5="):
        faults.append("ffmpeg decoding %s of %s: status %d, said [%s]" % (stream, name, rc, err.strip()[:300]))
    return out.strip()


def probe_tags(path, faults, name):
    rc, out, err = run(["ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", path])
    if rc != 0 or err.strip():
        faults.append("ffprobe reading %s: status %d, said [%s]" % (name, rc, err.strip()[:300]))
        return {}
    tags = json.loads(out).get("format", {}).get("tags", {})
    return {k.lower(): v for k, v in tags.items()}


def items(path, faults, name):
    try:
        import mutagen
        f = mutagen.File(path)
    except Exception as e:  # mutagen refuses what it cannot read
        faults.append("mutagen reading %s: %s" % (name, e))
        return {}
    if f is None:
        faults.append("mutagen reading %s: not a file it knows" % name)
        return {}
    return {k: repr(v) for k, v in (f.tags or {}).items()}


def main():
    before, after, media, tags = sys.argv[1:5]
    fields = dict(a.split("=", 1) for a in sys.argv[5:])
    faults = []
    if media == "a0":
        if md5(after, "0:a", faults, "the new file") != md5(before, "0:a:0", faults, "the old file"):
            faults.append("the audio differs from the first audio track before")
    else:
        for stream in ["0:a"] + (["0:v"] if media == "av" else []):
            old, new = md5(before, stream, faults, "the old file"), md5(after, stream, faults, "the new file")
            if old != new:
                faults.append("%s decodes to %s, before to %s" % (stream, new, old))
    if tags != "none":
        old, new = probe_tags(before, faults, "the old file"), probe_tags(after, faults, "the new file")
        for key, value in fields.items():
            if value and new.get(key) != value:
                faults.append("ffprobe gives %s=[%s], written [%s]" % (key, new.get(key, "")[:60], value[:60]))
            if not value and key in new:
                faults.append("ffprobe still gives %s=[%s], removed" % (key, new[key][:60]))
        for key, value in old.items():
            # The tool that wrote a file is not an item the user set.
            if key in fields or key in ("encoder", "major_brand", "minor_version", "compatible_brands"):
                continue
            if new.get(key) != value:
                faults.append("ffprobe gave %s=[%s] before, now [%s]" % (key, value[:60], new.get(key, "")[:60]))
        old, new = items(before, faults, "the old file"), items(after, faults, "the new file")
        changed = {ITUNES[k] for k in fields}
        if tags == "items":
            for key, value in fields.items():
                got = new.get(ITUNES[key])
                if value and got != repr([value]):
                    faults.append("mutagen gives %s=%s, written [%s]" % (ITUNES[key], (got or "")[:60], value[:60]))
                if not value and got is not None:
                    faults.append("mutagen still gives %s=%s, removed" % (ITUNES[key], got[:60]))
        for key, value in old.items():
            if key not in changed and key != "\xa9too" and new.get(key) != value:
                faults.append("mutagen gave %s=%s before, now %s" % (key, value[:60], (new.get(key) or "nothing")[:60]))
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
