"""Compares reads of parts of a file with the same frames of one read of the
whole file (16-bit WAVs the stand-in host wrote), block by block: the SNR of
each 2048-frame block of a part (the whole read's frames over the difference;
a block of silence counts its power as at least one LSB) and the largest
difference of a sample. Prints one line per part and a summary; exit 1 when a
part has frames the whole read does not, a block is below the SNR floor or a
sample differs by more than the tolerance.

    compare_reads.py WHOLE.wav [--snr DB] [--lsb N] [--label TEXT] [--count N] PART.wav:FIRST[,FIRST...] ...

    compare_reads.py --table TABLE

A PART.wav of several first frames holds the ranges one after the other,
--count frames each (fewer where the file ends), as "host read --first
F1,F2,... --count N" writes them.

The table form makes every comparison of TABLE in one process (numpy's import
costs more than a comparison): one a line, a name and the arguments above,
separated by tabs. After each comparison's lines it prints "NAME ok" or
"NAME FAIL" (a comparison that raises: its exception, then FAIL); exit 1 when
one failed.
"""
import math
import sys
import wave

import numpy as np

BLOCK = 2048


def read_wav(path):
    with wave.open(path) as w:
        if w.getsampwidth() != 2:
            raise ValueError(f"{path}: {w.getsampwidth() * 8} bits")
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.int64)
        return data.reshape(-1, w.getnchannels())


def compare(args):
    snr_floor, tolerance, label, count = 30.0, 1, "", None
    whole_path, parts = None, []
    i = 0
    while i < len(args):
        a = args[i]
        if a in ("--snr", "--lsb", "--label", "--count"):
            v = args[i + 1]
            if a == "--snr":
                snr_floor = float(v)
            elif a == "--lsb":
                tolerance = int(v)
            elif a == "--count":
                count = int(v)
            else:
                label = v + ": "
            i += 2
            continue
        if whole_path is None:
            whole_path = a
        else:
            path, firsts = a.rsplit(":", 1)
            parts.append((path, [int(f) for f in firsts.split(",")]))
        i += 1
    whole = read_wav(whole_path)
    ranges = []
    for path, firsts in parts:
        data = read_wav(path)
        if len(firsts) == 1:
            ranges.append((path, firsts[0], data))
            continue
        at = 0
        for first in firsts:
            n = min(count, max(len(whole) - first, 0))
            ranges.append((path, first, data[at:at + n]))
            at += n
        if at != len(data):
            print(f"{label}{path}: {len(data)} frames, the ranges asked for {at}")
            return 1
    bad, exact, worst_snr, worst_lsb = 0, 0, math.inf, 0
    for path, first, part in ranges:
        frames = len(part)
        want = whole[first:first + frames]
        if part.shape[1] != whole.shape[1] or len(want) != frames or frames == 0:
            print(f"{label}{path} at {first}: {frames} frames of {part.shape[1]} channels; the whole read holds "
                  f"{len(want)} of {whole.shape[1]} there")
            bad += 1
            continue
        diff = part - want
        snrs = []
        for b in range(0, frames, BLOCK):
            d = diff[b:b + BLOCK].astype(np.float64)
            s = want[b:b + BLOCK].astype(np.float64)
            noise = float(np.sum(d * d))
            power = max(float(np.sum(s * s)), float(s.size))
            snrs.append(math.inf if noise == 0 else 10.0 * math.log10(power / noise))
        largest = int(np.abs(diff).max())
        low = min(snrs)
        exact += largest == 0
        worst_snr, worst_lsb = min(worst_snr, low), max(worst_lsb, largest)
        fault = low < snr_floor or largest > tolerance
        bad += fault
        print(f"{label}first {first} frames {frames}: worst block {low:.1f} dB (block {snrs.index(low)}), "
              f"largest difference {largest}{'  <-- FAULT' if fault else ''}")
    print(f"{label}{len(ranges)} reads, {exact} exact, worst block {worst_snr:.1f} dB, largest difference {worst_lsb}")
    return 1 if bad else 0


def main():
    if sys.argv[1] != "--table":
        return compare(sys.argv[1:])
    failed = 0
    for line in open(sys.argv[2], encoding="utf-8").read().splitlines():
        name, *args = line.split("\t")
        try:
            code = compare(args)
        except Exception as e:  # noqa: BLE001 (each comparison's fault is named, the others still made)
            print(f"{name}: {type(e).__name__}: {e}")
            code = 1
        print(f"{name} {'FAIL' if code else 'ok'}")
        failed |= code
    return failed


if __name__ == "__main__":
    sys.exit(main())
