#!/usr/bin/python3
"""The large-file maker (bigfixtures.py) at small sizes: each kind of file it
makes is read by ffprobe (the AAC track and its units, the cover's stream)
and decoded whole by ffmpeg with no word, mutagen lists its items, the room
box stands where it was asked with its size, and what was to be a hole costs
no disk. A room box past 4 GiB (a 64-bit size, and chunk offsets past 32 bits
in a 'co64') is made too: it is a hole as well.

usage: bigfixtures_test.py (PYTHONPATH holding tests/support)
"""
import json
import os
import subprocess
import sys
import tempfile

import vogtools

vogtools.require(modules=("mutagen", "numpy"), programs=("ffmpeg", "ffprobe"))

import bigfixtures  # noqa: E402
import ffbatch  # noqa: E402
import mutagen.mp4  # noqa: E402

MB = 1 << 20
# name, maker, arguments, what mutagen lists besides the title and artist,
# where a room box stands (its parents' path) or None, the bytes that are to
# be a hole.
CASES = [
    ("box after moov", bigfixtures.make_box, ("after", "free", 2 * MB), {}, ["free"], 2 * MB),
    ("box between", bigfixtures.make_box, ("between", "skip", 2 * MB), {}, ["skip"], 2 * MB),
    ("box in moov", bigfixtures.make_box, ("moov", "free", 2 * MB), {}, ["moov", "free"], 2 * MB),
    ("box in udta", bigfixtures.make_box, ("udta", "skip", 2 * MB), {}, ["moov", "udta", "skip"], 2 * MB),
    ("box in ilst", bigfixtures.make_box, ("ilst", "free", 2 * MB), {},
     ["moov", "udta", "meta", "ilst", "free"], 2 * MB),
    ("box of 5 GiB between", bigfixtures.make_box, ("between", "free", 5 << 30), {}, ["free"], 5 << 30),
    ("cover jpeg", bigfixtures.make_cover, (2 * MB,), {"covr": 2 * MB}, None, 2 * MB),
    ("cover png", bigfixtures.make_cover, (2 * MB, "png"), {"covr": 2 * MB}, None, 2 * MB),
    ("text", bigfixtures.make_text, (100000,), {"\xa9cmt": 100000}, None, 0),
    ("items", bigfixtures.make_items, (2000,), {"count": 2000}, None, 0),
    ("length", bigfixtures.make_length, (30,), {"seconds": 30}, None, 0),
    ("samples", bigfixtures.make_samples, (3000,), {}, None, 0),
]


def ffprobe(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,nb_frames", "-of", "json",
                        path], capture_output=True, text=True)
    streams = json.loads(r.stdout).get("streams", []) if r.returncode == 0 else []
    return r.returncode, r.stderr.strip(), streams


def headers(f, start, stop):
    """(kind, start, size) of the boxes between start and stop, read from
    their headers alone (a room box's content is not read)."""
    out, pos = [], start
    while pos + 8 <= stop:
        f.seek(pos)
        head = f.read(16)
        size, kind = int.from_bytes(head[:4], "big"), head[4:8].decode("latin-1")
        header = 8
        if size == 1:
            size, header = int.from_bytes(head[8:16], "big"), 16
        if size < header:
            break
        out.append((kind, pos, size, header))
        pos += size
    return out


def room_box(path, where):
    """(kind, size) of the last box of the path where (the kinds of the
    boxes it stands in, then its own), or None; and the kinds seen in its
    parent."""
    with open(path, "rb") as f:
        start, stop = 0, os.path.getsize(path)
        for depth, kind in enumerate(where):
            boxes = headers(f, start, stop)
            found = [b for b in boxes if b[0] == kind]
            if not found:
                return None, [b[0] for b in boxes]
            _, pos, size, header = found[0]
            if depth == len(where) - 1:
                return (kind, size), [b[0] for b in boxes]
            # A 'meta' box has a version and flags before its boxes.
            start, stop = pos + header + (4 if kind == "meta" else 0), pos + size


def main():
    tmp = tempfile.mkdtemp()
    try:
        made = []
        for name, maker, args, items, where, hole in CASES:
            path = os.path.join(tmp, name.replace(" ", "_") + ".m4a")
            units = maker(path, *args)
            made.append((name, path, units, items, where, hole, args))
        wav = os.path.join(tmp, "length.wav")

        decodes = ffbatch.decode_many([p for _, p, *_ in made], tmp)
        for (name, path, units, items, where, hole, args), decode in zip(made, decodes):
            code, words, streams = ffprobe(path)
            aac = [s for s in streams if s.get("codec_name") == "aac"]
            vogtools.check(code == 0 and not words and len(aac) == 1 and int(aac[0].get("nb_frames", 0)) == units,
                           "%s: ffprobe reads one AAC track of %d units (status %d, words %r, streams %s)"
                           % (name, units, code, words, streams))
            if "covr" in items:
                vogtools.check(any(s.get("codec_name") in ("mjpeg", "png") for s in streams),
                               "%s: ffprobe lists the cover (streams %s)" % (name, streams))
            vogtools.check(decode.code == 0 and not decode.err and len(decode.pcm) == units * 1024,
                           "%s: ffmpeg decodes %d frames with no word (status %d, %d frames, words %r)"
                           % (name, units * 1024, decode.code, len(decode.pcm), decode.err))
            tags = mutagen.mp4.MP4(path)
            listed = {k: len(v[0]) for k, v in tags.tags.items() if k in ("covr", "\xa9cmt")}
            want = {k: v for k, v in items.items() if k in ("covr", "\xa9cmt")}
            ok = (tags.tags.get("\xa9nam") == ["bigfixtures"] and tags.tags.get("\xa9ART") == ["VOG tests"]
                  and listed == want)
            if "count" in items:
                ok = ok and len(tags.tags) == items["count"] + 2 and tags.tags.get("----:com.apple.iTunes:VOG000007")
            if "seconds" in items:
                ok = ok and items["seconds"] <= tags.info.length < items["seconds"] + 0.1
            vogtools.check(bool(ok), "%s: mutagen lists the title, the artist and %s (listed %d items, sizes %s, %.2f s)"
                           % (name, items or "nothing else", len(tags.tags), listed, tags.info.length))
            if where:
                found, seen = room_box(path, where)
                size = args[2]
                vogtools.check(found == (where[-1], size), "%s: a %s box of %d bytes in %s (found %s, seen %s)"
                               % (name, where[-1], size, "/".join(where[:-1]) or "the top level", found, seen))
            if hole:
                used = os.stat(path).st_blocks * 512
                vogtools.check(used < os.path.getsize(path) - hole + (1 << 20),
                               "%s: a hole of %d bytes costs no disk (%d of %d bytes allocated)"
                               % (name, hole, used, os.path.getsize(path)))
        noisy = os.path.join(tmp, "noise.wav")
        for name, path, seconds, noise in (("wav of 600 s", wav, 600, False), ("wav of noise", noisy, 5, True)):
            frames = bigfixtures.make_wav(path, seconds, noise=noise)
            code, words, streams = ffprobe(path)
            used = os.stat(path).st_blocks * 512
            r = subprocess.run(["ffmpeg", "-nostdin", "-i", path, "-af", "volumedetect", "-f", "null", "-"],
                               capture_output=True, text=True)
            loud = "mean_volume: -91" not in r.stderr and "mean_volume:" in r.stderr
            vogtools.check(code == 0 and not words and streams and streams[0].get("codec_name") == "pcm_s16le"
                           and frames == seconds * 44100 and os.path.getsize(path) == 44 + frames * 4
                           and (used >= frames * 4 if noise else used < 1 << 20) and loud == noise,
                           "%s: ffprobe reads it, %s (status %d, words %r, streams %s, %d bytes allocated, %s)"
                           % (name, "sound" if noise else "a hole of silence", code, words, streams, used,
                              "sound" if loud else "silence"))
    finally:
        subprocess.run(["rm", "-rf", tmp])
    return 1 if vogtools.failures else 0


if __name__ == "__main__":
    sys.exit(main())
