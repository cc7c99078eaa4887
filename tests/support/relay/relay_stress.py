"""The Wine output relay under load: many short Windows programs in parallel
lanes, each run through scripts/wine-run with its standard output and error
going into pipes (so through the relay), each writing a known pattern of a
length from a table (nothing, a few bytes, around the pipe's 64 KiB, more
than 1 MiB) to each stream and exiting with a status from a table. Every
byte of both streams and every status must come back exactly; a program
that fails without a word must be followed by wine-run's account of it
(the status, 0 bytes passed on) and by nothing else.

usage: relay_stress.py WINE_RUN RELAYWRITER_EXE PROGRAMS LANES
"""
import os
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import vogtools

vogtools.require(modules=["numpy"])
import numpy as np  # noqa: E402

SIZES = (0, 1, 3, 4096, 65535, 65536, 65537, 300000)
LARGE = 1048576 + 3  # every LARGE_EVERY-th program writes this much to one stream
LARGE_EVERY = 16
STATUSES = (0, 1, 2, 3, 42, 127, 128, 200, 255, 0, 5)


def pattern(key: int, length: int) -> bytes:
    """relaywriter's bytes: the little-endian words of its Mix(key, index)."""
    index = np.arange((length + 3) // 4, dtype=np.uint32)
    x = np.uint32(key * 0x9E3779B1 & 0xFFFFFFFF) ^ (index * np.uint32(0x85EBCA77))
    x ^= x >> np.uint32(16)
    x *= np.uint32(0x7FEB352D)
    x ^= x >> np.uint32(15)
    x *= np.uint32(0x846CA68B)
    x ^= x >> np.uint32(16)
    return x.astype("<u4").tobytes()[:length]


def case(i: int):
    """Program i's (seed, output bytes, error bytes, status)."""
    out = SIZES[i % len(SIZES)]
    err = SIZES[(i // len(SIZES)) % len(SIZES)]
    if i % LARGE_EVERY == 5:
        out = LARGE
    elif i % LARGE_EVERY == 13:
        err = LARGE
    return i, out, err, STATUSES[i % len(STATUSES)]


def first_difference(got: bytes, want: bytes) -> str:
    n = min(len(got), len(want))
    at = next((k for k in range(n) if got[k] != want[k]), n)
    return "%d bytes for %d, first difference at byte %d (got %r, want %r)" % (
        len(got), len(want), at, got[at:at + 8], want[at:at + 8])


def main() -> int:
    wine_run, writer, programs, lanes = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    failures = []
    lock = threading.Lock()
    counts = {"bytes": 0, "accounts": 0}

    def run(i: int):
        seed, out, err, status = case(i)
        args = [wine_run, writer, str(seed), str(out), str(err), str(status)]
        done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        problems = []
        if done.returncode != status:
            problems.append("status %d, want %d" % (done.returncode, status))
        want_out = pattern(seed * 2, out)
        if done.stdout != want_out:
            problems.append("stdout: " + first_difference(done.stdout, want_out))
        want_err = pattern(seed * 2 + 1, err)
        accounted = False
        if status != 0 and out == 0 and err == 0:
            # A failure without a word: wine-run's account, and nothing else.
            line = done.stderr.decode(errors="replace")
            head = "wine-run: %s ended with status %d without a word after " % (os.path.basename(writer), status)
            accounted = (line.startswith(head) and "; stdout: 0 bytes passed on" in line
                         and "stderr: 0 bytes passed on" in line and line.count("\n") == 1)
            if not accounted:
                problems.append("stderr: not the account of a failure without a word: %r" % line[:300])
        elif done.stderr != want_err:
            problems.append("stderr: " + first_difference(done.stderr, want_err))
        # A failure shows wine-run's own account of the run, where it gave one.
        said = [l for l in done.stderr.decode(errors="replace").splitlines() if l.startswith("wine-run:")]
        if problems and said and not accounted:
            problems.append("the account: " + " | ".join(said))
        with lock:
            counts["bytes"] += len(done.stdout) + len(done.stderr)
            counts["accounts"] += accounted
            if problems:
                failures.append("program %d (%s): %s" % (i, " ".join(args[2:]), "; ".join(problems)))

    start = time.monotonic()
    with ThreadPoolExecutor(max_workers=lanes) as pool:
        list(pool.map(run, range(programs)))
    seconds = time.monotonic() - start
    for f in failures[:20]:
        print("FAIL: " + f)
    print("%d programs in %d lanes, %d failed; %.1f MiB passed on; %d accounts of silent failures; %.1f s "
          "(%.0f ms a program per lane)" % (programs, lanes, len(failures), counts["bytes"] / 1048576.0,
                                             counts["accounts"], seconds, 1000.0 * seconds * lanes / programs))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
