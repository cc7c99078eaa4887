"""The outside programs that judge aacenc's files, each run over a whole list
of files where it takes one (ffmpeg, mediainfo), so that a test starts a
handful of processes instead of a few per file. Imported by the tests'
check scripts.

ffmpeg_many(jobs)     decodes every job's input in one ffmpeg process; each
                      job is (INPUT, OUTPUT, OUTPUT_OPTIONS, EXPLODE). An
                      EXPLODE job's input is read with -err_detect explode,
                      and every run of a list that holds one stops at the
                      first error (-xerror), as each file's own run would. Returns each
                      job's (status, messages at ffmpeg's error level): when
                      the run as a whole says anything or fails, every job
                      is run again alone, so each status and message is its
                      own file's and the other files' outputs are whole.
ffmpeg_streams(paths) ffmpeg's view of each file's audio stream (codec,
                      profile, rate, channels) and the sizes of its packets,
                      from one run for all: what ffprobe shows, but ffprobe
                      reads one file a run.
ffprobe(path, entries)  ffprobe's JSON of one file.
mediainfo_text(paths) mediainfo's report of each file (one run for all).
mediainfo_json(paths) mediainfo's JSON of each file (one run for all).
faad(path, wav)       faad's run into wav: (status, what it said).
wav_info(path)        channels, rate and whole sample frames of a WAV, as its
                      header and data chunk give them.
"""
import json
import re
import struct
import subprocess
import tempfile

import ffbatch

# Inputs of one ffmpeg run: a run holds every input open at once.
FFMPEG_BATCH = 24


def ffmpeg_many(jobs):
    """ffbatch.run_many over (INPUT, OUTPUT, OUTPUT_OPTIONS, EXPLODE) jobs."""
    explode = any(j[3] for j in jobs)
    return ffbatch.run_many([(src, ["-err_detect", "explode"] if strict else [], dst, list(opts))
                             for src, dst, opts, strict in jobs],
                            ["-xerror"] if explode else [], FFMPEG_BATCH)


# ffmpeg's names of channel layouts (as it describes a stream), by count.
LAYOUTS = {
    1: "mono", 2: "stereo downmix", 3: "2.1 3.0 3.0(back)", 4: "4.0 quad quad(side) 3.1",
    5: "5.0 5.0(side) 4.1", 6: "5.1 5.1(side) 6.0 6.0(front) hexagonal", 7: "6.1 6.1(back) 6.1(front) 7.0 7.0(front)",
    8: "7.1 7.1(wide) 7.1(wide-side) 7.1(top) octagonal cube", 16: "hexadecagonal", 24: "22.2",
}
LAYOUT_CHANNELS = {name: n for n, names in LAYOUTS.items() for name in names.split()}
STREAM = re.compile(r"^ *Stream #(\d+):\d+.*?: Audio: (\w+)((?: \([^)]*\))*), (\d+) Hz, ([^,]+)")


def layout_channels(layout):
    """The channel count of ffmpeg's description of a layout: a name, "N
    channels", or speakers joined by "+"."""
    m = re.match(r"(\d+) channels", layout)
    if m:
        return int(m.group(1))
    if layout in LAYOUT_CHANNELS:
        return LAYOUT_CHANNELS[layout]
    if "+" in layout:
        return layout.count("+") + 1
    return None


def ffmpeg_streams(paths):
    """ffmpeg's view of each file's first audio stream and its packets, from
    one run that reads them all (as ffprobe would show them, one run a file):
    {path: {"codec_name", "profile", "sample_rate", "channels", "layout",
    "sizes"}}, "sizes" the sizes of the stream's packets, every one of them
    (copied out unchanged as ffmpeg's demuxer hands them over)."""
    info = {}
    with tempfile.TemporaryDirectory() as tmp:
        for first in range(0, len(paths), FFMPEG_BATCH):
            part = paths[first:first + FFMPEG_BATCH]
            cmd = ["ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-v", "info", "-y"]
            for path in part:
                cmd += ["-i", path]
            for i in range(len(part)):
                cmd += ["-map", "%d:a:0" % i, "-c", "copy", "-f", "framecrc", "%s/%d.crc" % (tmp, i)]
            text = subprocess.run(cmd, capture_output=True, text=True, errors="replace").stderr
            seen = {}
            inputs = True
            for line in text.splitlines():
                if line.startswith("Output #") or line.startswith("Stream mapping"):
                    inputs = False
                m = STREAM.match(line) if inputs else None
                if m and int(m.group(1)) not in seen:
                    notes = re.findall(r" \(([^)]*)\)", m.group(3))
                    profile = next((n for n in notes if " / 0x" not in n), "")
                    seen[int(m.group(1))] = {"codec_name": m.group(2), "profile": profile,
                                             "sample_rate": int(m.group(4)), "layout": m.group(5).strip(),
                                             "channels": layout_channels(m.group(5).strip())}
            for i, path in enumerate(part):
                item = seen.get(i, {})
                sizes = []
                try:
                    for line in open("%s/%d.crc" % (tmp, i)):
                        if not line.startswith("#"):
                            sizes.append(int(line.split(",")[4]))
                except (OSError, IndexError, ValueError):
                    pass
                item["sizes"] = sizes
                info[path] = item
    return info


def ffprobe(path, entries, stream="a:0"):
    cmd = ["ffprobe", "-v", "error"]
    if stream:
        cmd += ["-select_streams", stream]
    p = subprocess.run(cmd + ["-show_entries", entries, "-of", "json", path], capture_output=True, text=True)
    try:
        return json.loads(p.stdout)
    except ValueError:
        return {}


def mediainfo_text(paths):
    """mediainfo's text report of each path, {path: text}: the sections of
    its one run, each file's from its "General" line on, found by the
    "Complete name" line that names it."""
    if not paths:
        return {}
    out = subprocess.run(["mediainfo"] + list(paths), capture_output=True, text=True).stdout.splitlines()
    starts = [i for i, line in enumerate(out) if line.strip() == "General"] + [len(out)]
    report = {}
    for a, b in zip(starts, starts[1:]):
        section = out[a:b]
        for line in section:
            if line.startswith("Complete name"):
                report[line.split(":", 1)[1].strip()] = "\n".join(section)
                break
    return report


def mediainfo_json(paths):
    """mediainfo's tracks of each path, {path: [track, ...]}."""
    if not paths:
        return {}
    out = subprocess.run(["mediainfo", "--Output=JSON"] + list(paths), capture_output=True, text=True).stdout
    try:
        data = json.loads(out)
    except ValueError:
        return {}
    if isinstance(data, dict):
        data = [data]
    report = {}
    for path, item in zip(paths, data):
        media = item.get("media") or {}
        report[path] = media.get("track", [])
    return report


def faad(path, wav, quiet=False):
    p = subprocess.run(["faad"] + (["-q"] if quiet else []) + ["-o", wav, path], capture_output=True)
    return p.returncode, (p.stdout + p.stderr).decode("utf-8", "replace")


def wav_info(path):
    """(channels, rate, frames) of a WAV; frames from the data chunk's size,
    cut to the bytes the file holds. None when it is no WAV."""
    try:
        with open(path, "rb") as f:
            b = f.read()
    except OSError:
        return None
    if b[:4] != b"RIFF" or b[8:12] != b"WAVE":
        return None
    pos, ch, rate, block = 12, 0, 0, 0
    while pos + 8 <= len(b):
        name, size = b[pos:pos + 4], struct.unpack("<I", b[pos + 4:pos + 8])[0]
        if name == b"fmt ":
            ch, rate = struct.unpack("<HI", b[pos + 10:pos + 16])
            block = struct.unpack("<H", b[pos + 20:pos + 22])[0]
        if name == b"data":
            return ch, rate, (min(size, len(b) - pos - 8) // block if block else 0)
        pos += 8 + size + (size & 1)
    return None
