#!/usr/bin/python3
"""Judges files after writes that reported success, against the files before
them, with programs independent of ours (ffmpeg, mutagen), a table of cases
in one process:

    write_judge.py TABLE

TABLE holds one case a line, its fields split by tabs:

    ID  BEFORE  AFTER  MEDIA  TAGS  [KEY=VALUE...]

MEDIA   "a": every audio track of AFTER decodes to the same samples as
        BEFORE's; "av": the video too; "a0": AFTER's audio (one track) is
        BEFORE's first audio track (a remux).
TAGS    "keep": ffmpeg's format tags and mutagen's items are those of BEFORE;
        "items": the KEY=VALUE fields (ffmpeg's names: title, artist, album,
        date) are read back by ffmpeg and by mutagen from the iTunes items
        (an empty VALUE: the field is gone), every other item as before;
        "none": no tags asked (a remux).

Every decode and every reading of the tags runs with -v error and must print
nothing there. The files are read once for each content (cases whose files
hold the same bytes share the answers), all of them by one ffmpeg process;
when that one says anything or fails, each file is read again by a process
of its own (ffmpeg for the samples, ffprobe for the tags), so that what was
said is put on the file that said it. The faults found are printed one a
line, "ID<tab>fault"; the status is 1 when there are any.
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile

ITUNES = {"title": "\xa9nam", "artist": "\xa9ART", "album": "\xa9alb", "date": "\xa9day"}
STREAMS = {"a": "a", "a0": "a:0", "v": "v"}


def run(args):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def ffmetadata(text):
    """The global tags of ffmpeg's metadata file: KEY=VALUE lines, '=', ';',
    '#', '\\' and line ends escaped by a backslash; sections end them."""
    tags, lines = {}, text.split("\n")[1:]
    pending = ""
    for line in lines:
        if not pending and (line.startswith("[") or line.startswith(";") or line.startswith("#")):
            if line.startswith("["):
                break
            continue
        pending += line
        # A line ending in an odd run of backslashes goes on past its end.
        tail = len(pending) - len(pending.rstrip("\\"))
        if tail % 2:
            pending = pending[:-1] + "\n"
            continue
        if pending:
            key, escaped, out = None, False, ""
            for c in pending:
                if escaped:
                    out += c
                    escaped = False
                elif c == "\\":
                    escaped = True
                elif c == "=" and key is None:
                    key, out = out, ""
                else:
                    out += c
            if key is not None:
                tags[key] = out
        pending = ""
    return tags


class Reader:
    """What ffmpeg reads of each content: decode md5s by stream, format tags."""

    def __init__(self, work):
        self.work = work
        self.path = {}      # content -> a file holding it
        self.asked = {}     # content -> set of streams ("a", "a:0", "v", "tags")
        self.said = {}      # (content, what) -> (answer, fault or None)

    def content(self, path):
        h = hashlib.md5(open(path, "rb").read()).hexdigest()
        self.path.setdefault(h, path)
        return h

    def ask(self, content, what):
        self.asked.setdefault(content, set()).add(what)

    def read_all(self):
        contents = sorted(self.asked)
        args = ["ffmpeg", "-nostdin", "-v", "error"]
        for c in contents:
            args += ["-i", self.path[c]]
        outs = []
        for i, c in enumerate(contents):
            for what in sorted(self.asked[c]):
                out = os.path.join(self.work, "%d.%s" % (i, what.replace(":", "")))
                if what == "tags":
                    args += ["-an", "-vn", "-sn", "-dn", "-map_chapters", "-1", "-map_metadata", str(i),
                             "-f", "ffmetadata", out]
                else:
                    args += ["-map", "%d:%s" % (i, what), "-f", "md5", out]
                outs.append((c, what, out))
        if not outs:
            return
        rc, _, err = run(args)
        if rc == 0 and not err.strip():
            for c, what, out in outs:
                text = open(out, encoding="utf-8", errors="replace").read()
                self.said[(c, what)] = (ffmetadata(text) if what == "tags" else text.strip(), None)
            return
        # Something was said: each file alone, to know which.
        for c, what, _ in outs:
            self.said[(c, what)] = self.read_one(self.path[c], what)

    def read_one(self, path, what):
        if what == "tags":
            rc, out, err = run(["ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", path])
            if rc != 0 or err.strip():
                return {}, "ffprobe reading {file}: status %d, said [%s]" % (rc, err.strip()[:300])
            tags = json.loads(out).get("format", {}).get("tags", {})
            return tags, None
        rc, out, err = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:" + what, "-f", "md5", "-"])
        if rc != 0 or err.strip() or not out.startswith("MD5="):
            return out.strip(), "ffmpeg decoding 0:%s of {file}: status %d, said [%s]" % (what, rc, err.strip()[:300])
        return out.strip(), None

    def get(self, content, what, faults, name):
        answer, fault = self.said[(content, what)]
        if fault:
            faults.append(fault.replace("{file}", name))
        if what == "tags":
            return {k.lower(): v for k, v in answer.items()}
        return answer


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


def streams(media):
    # (stream of BEFORE, stream of AFTER) pairs to compare.
    if media == "a0":
        return [("a:0", "a")]
    return [("a", "a")] + ([("v", "v")] if media == "av" else [])


def judge(case, reader, mutagen_items):
    cid, before, after, media, tags = case[:5]
    fields = dict(a.split("=", 1) for a in case[5:])
    b, a = reader.content(before), reader.content(after)
    faults = []
    for sb, sa in streams(media):
        old = reader.get(b, sb, faults, "the old file")
        new = reader.get(a, sa, faults, "the new file")
        if media == "a0":
            if old != new:
                faults.append("the audio differs from the first audio track before")
        elif old != new:
            faults.append("0:%s decodes to %s, before to %s" % (sa, new, old))
    if tags != "none":
        old, new = reader.get(b, "tags", faults, "the old file"), reader.get(a, "tags", faults, "the new file")
        for key, value in fields.items():
            if value and new.get(key) != value:
                faults.append("ffmpeg gives %s=[%s], written [%s]" % (key, new.get(key, "")[:60], value[:60]))
            if not value and key in new:
                faults.append("ffmpeg still gives %s=[%s], removed" % (key, new[key][:60]))
        for key, value in old.items():
            # The tool that wrote a file is not an item the user set.
            if key in fields or key in ("encoder", "major_brand", "minor_version", "compatible_brands"):
                continue
            if new.get(key) != value:
                faults.append("ffmpeg gave %s=[%s] before, now [%s]" % (key, value[:60], new.get(key, "")[:60]))
        old_faults, new_faults = [], []
        old, new = mutagen_items(b, before, old_faults), mutagen_items(a, after, new_faults)
        faults += [f.replace("{file}", "the old file") for f in old_faults]
        faults += [f.replace("{file}", "the new file") for f in new_faults]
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
    return cid, faults


def main():
    cases = [line.rstrip("\n").split("\t") for line in open(sys.argv[1], encoding="utf-8") if line.strip()]
    with tempfile.TemporaryDirectory() as work:
        reader = Reader(work)
        for case in cases:
            before, after, media, tags = case[1:5]
            b, a = reader.content(before), reader.content(after)
            for sb, sa in streams(media):
                reader.ask(b, sb)
                reader.ask(a, sa)
            if tags != "none":
                reader.ask(b, "tags")
                reader.ask(a, "tags")
        reader.read_all()
        read = {}

        def mutagen_items(content, path, faults):
            # mutagen's items of each content once, its faults with a blank
            # for the file's name.
            if content not in read:
                said = []
                read[content] = (items(path, said, "{file}"), said)
            faults += read[content][1]
            return read[content][0]

        bad = 0
        for case in cases:
            cid, faults = judge(case, reader, mutagen_items)
            for f in faults:
                print("%s\t%s" % (cid, f))
            bad += bool(faults)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
