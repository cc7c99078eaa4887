"""Peak memory that must not grow with what a run does not need: each case of
length_memory_cases.txt runs its program on a smaller and a larger input
(minutes of a WAV, units of an AAC track) and measures the peak of each run
with /usr/bin/time (%M, the resident high-water mark, in KiB: the Windows
program's own under Wine). The larger may take no more than the case's
allowance above the smaller. Each run is also judged for having done its
work, by ffprobe where it wrote a file, so that a run that stopped early
cannot pass as flat. Nothing is timed.

The inputs are made in a temporary folder and removed after each case: a
WAV of a second of noise repeated, and the MP4 files of
tests/support/long_track.py (real AAC, written in a second). Cases of the
stand-in host run in the Windows builds only.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import vogtools

vogtools.require(modules=["numpy"], programs=["ffprobe", "/usr/bin/time"])
import numpy  # noqa: E402

import long_track  # noqa: E402

BIN = os.environ["VOG_BIN_DIR"]
SOURCE = os.environ["VOG_SOURCE_DIR"]
WINDOWS = os.environ.get("VOG_WIN32") == "ON"
RATE = 44100
UNIT = 1024
SLACK_KIB = 1024


def cases():
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "length_memory_cases.txt")) as table:
        for line in table:
            if not line.strip() or line.startswith("#"):
                continue
            name, program, kind, small, large, rule, *rest = line.split()
            factor = "0" if rule == "flat" else rest.pop(0)
            freed, arguments = rest[0], rest[1:]
            yield name, program, kind, int(small), int(large), rule, float(factor), freed, arguments


def write_wav(path, minutes):
    # One second of noise at about a fifth of full scale, written over and over.
    second = (numpy.random.default_rng(127).standard_normal(RATE) * 6000).clip(-32768, 32767).astype("<i2").tobytes()
    data = len(second) * 60 * minutes
    with open(path, "wb") as out:
        out.write(b"RIFF" + (36 + data).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little") +
                  (1).to_bytes(2, "little") + (1).to_bytes(2, "little") + RATE.to_bytes(4, "little") +
                  (2 * RATE).to_bytes(4, "little") + (2).to_bytes(2, "little") + (16).to_bytes(2, "little") +
                  b"data" + data.to_bytes(4, "little"))
        for _ in range(60 * minutes):
            out.write(second)


def make_input(kind, n, path):
    if kind == "wav":
        write_wav(path, n)
    else:
        long_track.write(path, n, moov_last=kind == "track-last", co64=kind == "track-co64")


def units_of(kind, n):
    """The AAC units of an input: those the encoder codes from a WAV (its frames), or the track's."""
    return n * 60 * RATE // UNIT if kind == "wav" else n


def host_path(path):
    return "Z:" + path.replace("/", "\\") if WINDOWS else path


def command(program, arguments):
    if not WINDOWS:
        return [os.path.join(BIN, program)] + arguments
    run = [os.path.join(SOURCE, "scripts", "wine-run"), os.path.join(BIN, program + ".exe")]
    if program == "host":
        run += ["--dll", host_path(os.path.join(BIN, "vogaac2.dll"))]
    return run + arguments


def peak_run(program, arguments, folder, freed):
    """Runs the program; answers its status, its words and its peak memory in KiB."""
    peak = os.path.join(folder, "peak")
    env = dict(os.environ)
    if freed == "live":
        # The address sanitizer's quarantine off: the peak is what is held at once.
        env["ASAN_OPTIONS"] = ":".join(o for o in (env.get("ASAN_OPTIONS"), "quarantine_size_mb=0") if o)
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak] + command(program, arguments),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
    words = done.stdout.decode("utf-8", "replace").replace("\r", "")
    with open(peak) as f:
        kib = int(f.read().split()[-1])
    return done.returncode, words, kib


def probe(path, count=False):
    """ffprobe's stream fields (its units, its rate; with `count`, the units it
    reads) and the title of a file."""
    done = subprocess.run(["ffprobe", "-v", "error"] + (["-count_packets"] if count else []) +
                          ["-show_entries", "stream=nb_frames,nb_read_packets,sample_rate:format_tags=title",
                           "-of", "default=nw=1", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    fields = {}
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        key, _, value = line.partition("=")
        fields.setdefault(key.replace("TAG:", ""), value)
    return done.returncode, fields


def did_its_work(program, kind, n, arguments, words, files):
    """Why the run did not do what it was asked (empty when it did)."""
    if program == "aacenc" and "--bench" in arguments:
        return "" if "%d.000 audio seconds" % (60 * n) in words else "the benchmark does not say %d s" % (60 * n)
    if program == "aacenc":
        # The units ffprobe reads last the WAV's length (and the encoder's delay).
        code, fields = probe(files["out"], count=True)
        try:
            seconds = int(fields["nb_read_packets"]) * UNIT / int(fields["sample_rate"])
        except (KeyError, ValueError):
            seconds = 0
        return "" if code == 0 and abs(seconds - 60 * n) < 1 else "ffprobe reads %.3f s of %d" % (seconds, 60 * n)
    if program == "host" and arguments[0] == "tags":
        return "" if "title: Long" in words else "the title is not listed"
    code, fields = probe(files["copy"])
    if code != 0 or fields.get("nb_frames") != str(n):
        return "ffprobe reads %s units of %d" % (fields.get("nb_frames"), n)
    if program == "host":
        wanted = next(a for a in arguments if a.startswith("title=")).split("=", 1)[1]
        if fields.get("title") != wanted:
            return "ffprobe reads the title %r" % fields.get("title")
    return ""


def run_case(name, program, kind, small, large, rule, factor, freed, arguments):
    if program == "host" and not WINDOWS:
        print("skip %s: the stand-in host is in the Windows builds" % name, flush=True)
        return
    peaks = []
    for n in (small, large):
        folder = tempfile.mkdtemp(prefix="vog-length-memory-")
        try:
            files = {"in": os.path.join(folder, "in." + ("wav" if kind == "wav" else "m4a")),
                     "out": os.path.join(folder, "out")}
            make_input(kind, n, files["in"])
            if "{copy}" in arguments:
                files["copy"] = os.path.join(folder, "copy.m4a")
                shutil.copyfile(files["in"], files["copy"])
            given = [a.replace("{in}", host_path(files["in"])).replace("{out}", host_path(files["out"]))
                     .replace("{copy}", host_path(files.get("copy", ""))) for a in arguments]
            for a in arguments:
                if a.startswith("{out}"):
                    files["out"] += a[len("{out}"):]
            code, words, kib = peak_run(program, given, folder, freed)
            what = "%s at %d" % (name, n)
            why = "status %d: %s" % (code, words.strip()) if code else did_its_work(program, kind, n, given, words,
                                                                                   files)
            vogtools.check(not why, "%s: %s" % (what, why or "done, peak %d KiB" % kib))
            if why:
                return
            peaks.append(kib)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    grew = peaks[1] - peaks[0]
    if rule == "flat":
        allowed = SLACK_KIB
    elif rule == "units":
        allowed = SLACK_KIB + int(factor * (units_of(kind, large) - units_of(kind, small)) / 1024)
    else:
        co64 = kind == "track-co64"
        allowed = SLACK_KIB + int(factor * (long_track.moov_size(large, co64) - long_track.moov_size(small, co64)) / 1024)
    vogtools.check(grew <= allowed, "%s: %d KiB at %d, %d KiB at %d: grew %d KiB, %d allowed (%s %g)"
                   % (name, peaks[0], small, peaks[1], large, grew, allowed, rule, factor))


def main():
    only = sys.argv[1:]
    for case in cases():
        if not only or case[0] in only:
            run_case(*case)
    if vogtools.failures:
        print("FAIL: %d of the checks" % len(vogtools.failures))
        return 1
    print("length memory: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
