#!/usr/bin/python3
"""Peak memory of a write that only passes over a box of room ('free' or
'skip'), whatever its size: for each place of the box (room_layout.py: after a
last 'moov', there before another program's box, before a last 'moov', between
'moov' and 'mdat', inside 'moov', its 'udta' and its item list) and each kind, the write runs on the file with a box of
4 KiB (the base), 50 MB and 400 MB, the large ones holes of sparse files.
It stays flat: each peak above the base is under an eighth of the box (the
write holds none of it; the issue's were two to four boxes), and so is the
larger peak above the smaller one.

The writes: in the Windows builds a tag write through the plug-in (the
stand-in host's `tag`, as scripts/host runs it), which makes 'moov' larger;
natively `mp4dump --rewrite`, plain and with `--grow 100` (room added in
'moov'). After each write the file is judged by others: ffmpeg decodes the
same samples as from the file before, mutagen reads the title written (but
past the largest box, which it would read whole inside an item list), and
the box of room gave its room (the file keeps its length) and stays a hole (the
file takes less disk than an eighth of its box). Peak memory is the
writer's maximum resident size, as /usr/bin/time's %M gives it (the largest of
its process and those it waited for: the Windows program under Wine), taken
by a small process between this script and the writer (MEASURE). Nothing is
timed.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import room_layout  # noqa: E402

SIZES = (4096, 50 * 1000 * 1000, 400 * 1000 * 1000)
CASES = [(place, kind) for place in room_layout.PLACES for kind in ("free", "skip")]
TITLE = "A title long enough to make the item list larger"

source_dir = os.environ.get("VOG_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
bin_dir = os.environ.get("VOG_BIN_DIR", "")
windows = os.environ.get("VOG_WIN32", "OFF") == "ON"
in_ci = bool(os.environ.get("CI"))


def missing(what):
    if in_ci:
        print(f"FAIL: {what} is missing")
        sys.exit(1)
    print(f"SKIP: {what} is missing")
    sys.exit(77)


if not shutil.which("ffmpeg"):
    missing("ffmpeg")
try:
    import mutagen.mp4
except ImportError:
    missing("mutagen for /usr/bin/python3")


def winpath(path):
    return "Z:" + path.replace("/", "\\")


def writers():
    """(name, argv for a file, checks the title) of the build's writers."""
    if windows:
        host = [os.path.join(source_dir, "scripts", "wine-run"), os.path.join(bin_dir, "host.exe"),
                "--dll", os.path.join(bin_dir, "vogaac2.dll")]
        return [("host tag", lambda f: host + ["tag", winpath(f), "--tag", "title=" + TITLE], True)]
    mp4dump = os.path.join(bin_dir, "mp4dump")
    return [("mp4dump --rewrite", lambda f: [mp4dump, "--rewrite", f], False),
            ("mp4dump --rewrite --grow 100", lambda f: [mp4dump, "--rewrite", "--grow", "100", f], False)]


def decoded(path):
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "s16le", "-"],
                         capture_output=True)
    if out.returncode != 0:
        return "ffmpeg failed: " + out.stderr.decode(errors="replace").strip()[:200]
    return hashlib.md5(out.stdout).hexdigest()


# Runs the program of its arguments (after the first, the file that takes
# its peak) in a child of its own, and exits with its status: a program
# started by this script directly would count this script's own peak, which a
# child takes with it until it starts its program (the judges above read whole
# files).
MEASURE = """
import os, sys
pid = os.fork()
if pid == 0:
    try:
        os.execv(sys.argv[2], sys.argv[2:])
    finally:
        os._exit(127)
_, status, usage = os.wait4(pid, 0)
with open(sys.argv[1], "w") as f:
    f.write(str(usage.ru_maxrss))
sys.exit(os.waitstatus_to_exitcode(status) & 255)
"""


def peak_kb(argv, work):
    """Runs argv: its status, its words, and its peak resident memory in KB
    (the largest of the process and of those it waited for: the Windows
    program under Wine), as /usr/bin/time's %M gives it."""
    said, peak = os.path.join(work, "said.txt"), os.path.join(work, "peak.txt")
    if os.path.exists(peak):
        os.remove(peak)
    with open(said, "w+b") as out:
        rc = subprocess.run([sys.executable, "-c", MEASURE, peak] + argv, stdin=subprocess.DEVNULL, stdout=out,
                            stderr=subprocess.STDOUT).returncode
        out.seek(0)
        words = out.read().decode(errors="replace").strip().replace("\r", "")
    with open(peak) as f:
        return rc, words, int(f.read())


def main():
    work = tempfile.mkdtemp(prefix="vog-room-memory.", dir=os.environ.get("TMPDIR", "/tmp"))
    failures = 0
    try:
        src = os.path.join(work, "src.m4a")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ac", "2",
                        "-c:a", "aac", "-b:a", "96k", "-metadata", "title=Src", src], check=True)
        expected = decoded(src)
        for writer, argv, titled in writers():
            for place, kind in CASES:
                case = f"{writer}, a '{kind}' box {place}"
                peaks, faults = {}, []
                for size in SIZES:
                    f = os.path.join(work, "case.m4a")
                    room_layout.make(place, kind, size, src, f)
                    before = os.path.getsize(f)
                    sparse = os.stat(f).st_blocks * 512 < size // 8
                    rc, words, peak = peak_kb(argv(f), work)
                    if rc != 0:
                        faults.append(f"{size:,}-byte box: the write failed ({rc}): {words[:300]}")
                        continue
                    peaks[size] = peak
                    after = os.path.getsize(f)
                    if after != before:
                        faults.append(f"{size:,}-byte box: {before:,} bytes became {after:,}: "
                                      f"the box did not give its room")
                    if sparse and size > 65536 and os.stat(f).st_blocks * 512 >= size // 8:
                        faults.append(f"{size:,}-byte box: the hole became {os.stat(f).st_blocks * 512:,} "
                                      f"bytes of disk")
                    got = decoded(f)
                    if got != expected:
                        faults.append(f"{size:,}-byte box: ffmpeg decodes other samples ({got}, "
                                      f"expected {expected})")
                    # (mutagen reads a whole item list, room and all: not the largest.)
                    if titled and size < SIZES[-1]:
                        try:
                            tags = mutagen.mp4.MP4(f).tags or {}
                            if tags.get("\xa9nam") != [TITLE]:
                                faults.append(f"{size:,}-byte box: mutagen reads the title {tags.get('©nam')!r}")
                        except Exception as e:  # a judge that raises fails the case
                            faults.append(f"{size:,}-byte box: mutagen: {e}")
                    os.remove(f)
                base = peaks.get(SIZES[0])
                if base is not None:
                    for size in SIZES[1:]:
                        if size in peaks and (peaks[size] - base) * 1024 >= size // 8:
                            faults.append(f"{size:,}-byte box: peak {peaks[size]:,} KB, "
                                          f"{peaks[size] - base:,} KB above the base's {base:,} KB")
                small, large = SIZES[1], SIZES[2]
                if small in peaks and large in peaks and (peaks[large] - peaks[small]) * 1024 >= (large - small) // 8:
                    faults.append(f"peak {peaks[small]:,} KB with {small:,} bytes, {peaks[large]:,} KB with "
                                  f"{large:,}: it grows with the box")
                print(("FAIL: " if faults else "ok: ") + case + ": peaks " +
                      ", ".join(f"{peaks[s]:,} KB" if s in peaks else "none" for s in SIZES) +
                      " (" + ", ".join(f"{s:,}" for s in SIZES) + "-byte boxes)")
                for fault in faults:
                    print("    " + fault)
                failures += bool(faults)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    cases = len(CASES) * len(writers())
    print(f"{cases - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
