#!/usr/bin/python3
"""How ffmpeg's default decode of a rendered file lines up with its source,
and how long the file says it is.

gapless_check.py SOURCE.wav RENDER UNIT [DELAY]
gapless_check.py table FILE

Decodes both with ffmpeg (RENDER with its edit list applied, as players
do), finds the lag of the decode against the source by GCC-PHAT over the
band below 4 kHz of the right channel (a mono source: its one channel), from
-UNIT to 4 UNIT frames, and prints the lag and the frames the decode holds
past the source's end. Then the timing the file states: ffprobe's duration
(the movie's) and the stream's duration in its own time base, against the
source's length; with DELAY, the start of the track's edit list read in the
media's time scale (mdhd), as the file format defines it, and turned into
output samples (ffprobe's sample rate), against DELAY (the encoder's delay
at the output rate); and the gapless comment (iTunSMPB), where there is one,
counted in the same ticks: its priming is the edit's start, its three
counts add up to the media's duration, its length is the source's (rounded
up to a whole tick).

The table form judges every line of FILE (SOURCE.wav, RENDER, UNIT and DELAY,
tab-separated) in one process, each as the first form would, with one ffmpeg
run decoding every file (each source once; tests/support/ffbatch.py) and one
ffprobe run a file: a python start with numpy and two ffmpeg starts cost more
than a judgement. It prints a line for each, "ok: " or "FAIL: " and what the
first form prints (or why the decode failed), and exits 0.

Both forms end what they print with the comment ffprobe reads ("iTunSMPB
..." or "no iTunSMPB"), for a caller that wants one or none.

Exit status 0 when the decode starts on the source's first sample (lag 0)
and ends within one UNIT after its last, ffprobe's duration is the source's
within 1 ms and the stream's exactly, and the edit list (and comment) start
after DELAY output samples.
"""
import json
import os
import subprocess
import sys
import tempfile
from fractions import Fraction

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ffbatch  # noqa: E402
from mp4walk import find  # noqa: E402


def decode(path):
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "f32le", "-ac", "2", "-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype="<f4").reshape(-1, 2).astype(float)


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "format=duration:format_tags=iTunSMPB:stream=sample_rate,duration_ts,time_base", "-of",
                          "json", path],
                         capture_output=True, check=True).stdout
    info = json.loads(out)
    return info["format"], info["streams"][0]


def edit_start(path):
    """The first edit's start, the media's time scale and duration, or None without an edit list."""
    data = open(path, "rb").read()
    elst = find(data, 0, len(data), ["moov", "trak", "edts", "elst"])
    mdhd = find(data, 0, len(data), ["moov", "trak", "mdia", "mdhd"])
    if not elst or not mdhd:
        return None
    wide = data[elst[0]] == 1
    at = elst[0] + 8 + (8 if wide else 4)
    start = int.from_bytes(data[at:at + (8 if wide else 4)], "big", signed=True)
    wide = data[mdhd[0]] == 1
    at = mdhd[0] + (20 if wide else 12)
    duration = int.from_bytes(data[at + 4:at + (12 if wide else 8)], "big")
    return start, int.from_bytes(data[at:at + 4], "big"), duration


def judge(src, dec, rate, render, unit, delay):
    """(ok, what it found) of the decode dec of render against the source's
    decode src at rate."""
    ref, sig = src[:, 1], dec[:, 1]
    n = 1 << int(np.ceil(np.log2(len(ref) + len(sig))))
    G = np.fft.rfft(sig, n) * np.conj(np.fft.rfft(ref, n))
    G[np.fft.rfftfreq(n, 1 / rate) > 4000] = 0
    cc = np.fft.irfft(G / (np.abs(G) + 1e-12), n)
    lags = np.concatenate([np.arange(-unit, 0), np.arange(0, 4 * unit)])
    lag = int(lags[np.argmax(cc[lags])])
    tail = len(dec) - lag - len(src)
    ok = lag == 0 and 0 <= tail < unit
    said = ["lag %d, %d frames decoded for %d, tail %d" % (lag, len(dec), len(src), tail)]

    fmt, stream = probe(render)
    length = Fraction(len(src), rate)
    shown = float(fmt["duration"])
    stream_length = int(stream["duration_ts"]) * Fraction(stream["time_base"])
    ok = ok and abs(shown - length) <= Fraction(1, 1000) and stream_length == length
    said.append("ffprobe %.6f s (stream %s x %s) for %.6f s" % (shown, stream["duration_ts"], stream["time_base"],
                                                                 float(length)))
    if delay is not None:
        edit = edit_start(render)
        output_rate = int(stream["sample_rate"])
        if edit is None:
            ok = False
            said.append("no edit list")
        else:
            start, timescale, media = edit
            ok = ok and start * output_rate == delay * timescale
            said.append("edit start %d at %d Hz = %s of %d Hz for a delay of %d" %
                        (start, timescale, Fraction(start * output_rate, timescale), output_rate, delay))
            comment = fmt.get("tags", {}).get("iTunSMPB")
            if comment:
                priming, padding, count = (int(v, 16) for v in comment.split()[1:4])
                ticks = length * timescale
                ok = ok and priming == start and priming + padding + count == media and 0 <= count - ticks < 1
                said.append("comment %d + %d + %d of %d ticks" % (priming, padding, count, media))
    comment = fmt.get("tags", {}).get("iTunSMPB")
    said.append("iTunSMPB %s" % comment if comment else "no iTunSMPB")
    return ok, said


def table(path):
    with open(path) as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    with tempfile.TemporaryDirectory() as tmp:
        files = list(dict.fromkeys(name for row in rows for name in row[:2]))
        outs = [os.path.join(tmp, "%d.f32" % k) for k in range(len(files))]
        said = ffbatch.run_many([(name, [], out, ["-f", "f32le", "-ac", "2"]) for name, out in zip(files, outs)])
        decodes = {}
        for name, out, (code, words) in zip(files, outs, said):
            if code == 0:
                decodes[name] = np.fromfile(out, "<f4").reshape(-1, 2).astype(float)
            else:
                decodes[name] = "ffmpeg's decode of %s ended with status %d: %s" % (name, code, words.strip())
        rates = {}
        for src, render, unit, *delay in rows:
            failed = [decodes[name] for name in (src, render) if isinstance(decodes[name], str)]
            if failed:
                print("FAIL: " + "; ".join(failed))
                continue
            try:
                if src not in rates:
                    rates[src] = int(probe(src)[1]["sample_rate"])
                ok, found = judge(decodes[src], decodes[render], rates[src], render, int(unit),
                                  int(delay[0]) if delay else None)
            except Exception as e:  # a judgement that raises fails its case
                ok, found = False, ["%s: %s" % (type(e).__name__, e)]
            print("%s: %s" % ("ok" if ok else "FAIL", "; ".join(found)))


def main():
    if sys.argv[1] == "table":
        table(sys.argv[2])
        return 0
    src, dec, unit = decode(sys.argv[1]), decode(sys.argv[2]), int(sys.argv[3])
    delay = int(sys.argv[4]) if len(sys.argv) > 4 else None
    rate = int(probe(sys.argv[1])[1]["sample_rate"])
    ok, said = judge(src, dec, rate, sys.argv[2], unit, delay)
    print("; ".join(said))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
