#!/usr/bin/python3
"""Measures the AAC-LC renders of aac_render_oracles.sh, in one process (numpy
costs a quarter of a CPU second to import).

    aac_render_judge.py TABLE

TABLE holds one render a line: NAME SOURCE_F32 DECODE_F32 RAW_F32
SOURCE_CHANNELS CHANNELS M4A RATE (DECODE_F32 is ffmpeg's default decode,
RAW_F32 its decode with the edit list ignored). Prints for each render, in
order, one line: NAME LAG SNR DECODED RAW_LAG MAX_RATE PEAK EDIT, where LAG and
RAW_LAG are the cross-correlation lags (GCC-PHAT) of the decodes against the
source as the converter chain gives it to the encoder, SNR the decode's
signal-to-noise ratio at LAG, DECODED its frames, MAX_RATE the 'esds' maximum
bit rate, PEAK the stream's peak bit rate over any second of units and EDIT
the edit list (entries/timescale/duration/start, or "none"). A render whose
measure raises gets the line NAME - - - - - - ERROR, and the run exits 1.
"""
import math
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import mp4walk  # noqa: E402


def measure(src_path, dec_path, raw_path, srcch, ch, m4a, rate):
    src = np.fromfile(src_path, dtype='<f4').reshape(-1, srcch).astype(np.float64)
    dec = np.fromfile(dec_path, dtype='<f4').reshape(-1, ch).astype(np.float64)
    raw = np.fromfile(raw_path, dtype='<f4').reshape(-1, ch).astype(np.float64)
    # What the converter chain gives the encoder: a mono source is copied to
    # both channels, a stereo source averaged for one.
    if src.shape[1] == 1 and ch == 2:
        ref = np.repeat(src, 2, axis=1)
    elif src.shape[1] == 2 and ch == 1:
        ref = src.mean(axis=1, keepdims=True)
    else:
        ref = src

    def lag_of(sig):
        a = ref[:, 0]
        b = sig[:, 0]
        n = 1 << int(np.ceil(np.log2(len(a) + len(b))))
        X = np.fft.rfft(b, n) * np.conj(np.fft.rfft(a, n))
        cc = np.fft.irfft(X / (np.abs(X) + 1e-12), n)
        return int(np.argmax(cc[:8192]))

    lag = lag_of(dec)
    seg = dec[lag:lag + len(ref)]
    snr = -99.0
    if len(seg) == len(ref):
        snr = 10 * np.log10(np.sum(ref ** 2) / max(np.sum((seg - ref) ** 2), 1e-30))
    # The 'esds' maximum bit rate against the peak of any second of units.
    data = open(m4a, 'rb').read()
    path = ['moov', 'trak', 'mdia', 'minf', 'stbl']
    stbl = mp4walk.find(data, 0, len(data), path)
    stsz = mp4walk.find(data, stbl[0], stbl[1], ['stsz'])
    count = struct.unpack('>I', data[stsz[0] + 8:stsz[0] + 12])[0]
    sizes = struct.unpack('>%dI' % count, data[stsz[0] + 12:stsz[0] + 12 + 4 * count])

    def descriptor_body(pos, tag):
        assert data[pos] == tag, (pos, tag)
        pos += 1
        while data[pos] & 0x80:
            pos += 1
        return pos + 1

    es = descriptor_body(data.find(b'esds') + 8, 3)     # after the box type and version
    config = descriptor_body(es + 3, 4)                   # after ES_ID and the flags byte
    maxrate = struct.unpack('>I', data[config + 5:config + 9])[0]  # after type, stream type, buffer size
    window = math.ceil(rate / 1024)
    peak = max(sum(sizes[i:i + window]) * 8 * rate / (window * 1024) for i in range(max(1, count - window + 1)))
    elst = mp4walk.find(data, 0, len(data), ['moov', 'trak', 'edts', 'elst'])
    mvhd = mp4walk.find(data, 0, len(data), ['moov', 'mvhd'])
    edit = 'none'
    if elst and mvhd:
        count, duration, start = struct.unpack('>III', data[elst[0] + 4:elst[0] + 16])
        timescale = struct.unpack('>I', data[mvhd[0] + 12:mvhd[0] + 16])[0]
        edit = '%d/%d/%d/%d' % (count, timescale, duration, start)
    return lag, round(float(snr), 2), len(dec), lag_of(raw), maxrate, int(peak), edit


def main(table):
    failed = False
    for line in open(table).read().splitlines():
        name, src, dec, raw, srcch, ch, m4a, rate = line.split()
        try:
            print(name, *measure(src, dec, raw, int(srcch), int(ch), m4a, int(rate)))
        except Exception as e:  # noqa: BLE001 (each render's fault is named, the others still measured)
            print(name, "- - - - - -", "%s:%s" % (type(e).__name__, str(e).replace(" ", "_")))
            print("aac_render_judge.py: %s: %s: %s" % (name, type(e).__name__, e), file=sys.stderr)
            failed = True
        sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
