#!/usr/bin/python3
"""How ffmpeg's default decode of a rendered file lines up with its source,
and how long the file says it is.

gapless_check.py SOURCE.wav RENDER UNIT [DELAY]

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

Exit status 0 when the decode starts on the source's first sample (lag 0)
and ends within one UNIT after its last, ffprobe's duration is the source's
within 1 ms and the stream's exactly, and the edit list (and comment) start
after DELAY output samples.
"""
import json
import os
import subprocess
import sys
from fractions import Fraction

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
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


def main():
    src, dec, unit = decode(sys.argv[1]), decode(sys.argv[2]), int(sys.argv[3])
    delay = int(sys.argv[4]) if len(sys.argv) > 4 else None
    rate = int(probe(sys.argv[1])[1]["sample_rate"])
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

    fmt, stream = probe(sys.argv[2])
    length = Fraction(len(src), rate)
    shown = float(fmt["duration"])
    stream_length = int(stream["duration_ts"]) * Fraction(stream["time_base"])
    ok = ok and abs(shown - length) <= Fraction(1, 1000) and stream_length == length
    said.append("ffprobe %.6f s (stream %s x %s) for %.6f s" % (shown, stream["duration_ts"], stream["time_base"],
                                                                 float(length)))
    if delay is not None:
        edit = edit_start(sys.argv[2])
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
    print("; ".join(said))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
