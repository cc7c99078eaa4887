"""ffmpeg decodes of many files through few ffmpeg processes.

An ffmpeg start costs about a CPU second here (it loads some 200 shared
libraries), far more than decoding a test's short stream. decode_many hands a
list of files to one ffmpeg, each input with the options it would have had
alone and each decoded into a WAV file of its own (32-bit float), and judges
each file as a decode of it alone would be judged: ffmpeg's status and what it
printed at the "error" level. When the batch fails or prints anything, the
words cannot be told apart by file, so each file of it is decoded again alone
and gets exactly the status and the words of a lone decode.

decode_many(inputs, tmp, options=()) -> list of Decode, in the order of inputs;
each input is a path or a (path, [options before its -i]) pair; options are
ffmpeg's global ones (-xerror).

run_many(jobs, options=(), batch=BATCH) -> [(status, words)] is the same for
outputs of any kind: each job is (INPUT, INPUT_OPTIONS, OUTPUT,
OUTPUT_OPTIONS), its input's first audio stream written to OUTPUT.

run_batch(jobs, options=()) -> (status, words) runs the jobs in one ffmpeg
and gives its answer as a whole, for a judge that compares two lists of
files ffmpeg should read alike.
"""
import os
import struct
import subprocess

import numpy as np

# Inputs per ffmpeg process: enough that process starts no longer count, few
# enough that a command line stays short and a failed batch is quick to redo.
BATCH = 64


class Decode:
    def __init__(self, path, code, err, wav):
        self.path, self.code, self.err = path, code, err
        self.rate = self.channels = 0
        self.pcm = np.zeros((0, 1), np.float32)
        if code == 0 and os.path.exists(wav):
            self.rate, self.channels, self.pcm = read_wav(wav)
        if os.path.exists(wav):
            os.remove(wav)


def read_wav(path):
    """(rate, channels, samples as float32 [frames, channels]) of a float or 16-bit WAV."""
    d = open(path, "rb").read()
    pos, rate, channels, bits, tag, data = 12, 0, 0, 0, 0, b""
    while pos + 8 <= len(d):
        kind, size = d[pos:pos + 4], struct.unpack_from("<I", d, pos + 4)[0]
        body = d[pos + 8:pos + 8 + size]
        if kind == b"fmt ":
            tag, channels, rate = struct.unpack_from("<HHI", body, 0)
            bits = struct.unpack_from("<H", body, 14)[0]
            if tag == 0xFFFE:
                tag = struct.unpack_from("<H", body, 24)[0]
        elif kind == b"data":
            data = d[pos + 8:]
            break
        pos += 8 + size + (size & 1)
    if tag == 3 and bits == 32:
        x = np.frombuffer(data[:len(data) // 4 * 4], "<f4")
    else:
        x = np.frombuffer(data[:len(data) // 2 * 2], "<i2").astype(np.float32) / 32768.0
    frames = len(x) // max(channels, 1)
    return rate, channels, x[:frames * max(channels, 1)].reshape(frames, max(channels, 1))


def run_batch(jobs, options=()):
    """The jobs (as run_many's) in one ffmpeg: its status and its words."""
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y", *options]
    for path, opts, _, _ in jobs:
        cmd += [*opts, "-i", path]
    for i, (_, _, out, opts) in enumerate(jobs):
        cmd += ["-map", "%d:a:0" % i, *opts, out]
    r = subprocess.run(cmd, capture_output=True)
    return r.returncode, r.stderr.decode(errors="replace")


def run_many(jobs, options=(), batch=BATCH):
    said = []
    for start in range(0, len(jobs), batch):
        group = jobs[start:start + batch]
        code, err = run_batch(group, options)
        if code == 0 and not err:
            said += [(0, "")] * len(group)
        else:
            # The words cannot be told apart by file: each job again alone,
            # for a lone run's status and words (and whole outputs).
            said += [run_batch([job], options) for job in group]
    return said


def decode_many(inputs, tmp, options=()):
    items = [(i, []) if isinstance(i, str) else (i[0], list(i[1])) for i in inputs]
    wavs = [os.path.join(tmp, "ffbatch_%d.wav" % k) for k in range(len(items))]
    jobs = [(path, opts, wav, ["-c:a", "pcm_f32le", "-f", "wav"]) for (path, opts), wav in zip(items, wavs)]
    return [Decode(path, code, err, wav)
            for (path, _), wav, (code, err) in zip(items, wavs, run_many(jobs, options))]
