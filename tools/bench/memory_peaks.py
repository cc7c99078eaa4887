#!/usr/bin/python3
"""Benchmark, not a test: the peak memory of the tools and of the stand-in
host's verbs at 1, 4 and 16 times a base size of what a file holds, to show
which of them grow with what they only copy, skip or need once.

Kinds of file (made by tests/support/bigfixtures.py, the big parts as holes
of sparse files, so that a gigabyte costs no disk) and their base sizes:
  box      a 'free' box of 64 MB after a last 'moov', between 'moov' and
           'mdat', inside 'moov', inside 'udta' and inside the item list;
  cover    a cover of 8 MB;
  text     a comment of 8 MB (written: text is no hole);
  length   5 minutes of audio: a WAV of noise for the encoders (written:
           silence would be coded in a few bytes a unit), an .m4a of
           silence for the readers;
  samples  250,000 AAC units, one a chunk (a 'moov' of 8 bytes a unit);
  items    10,000 items in the item list.
Commands, each run alone in a fresh process, its peak resident memory read
by /usr/bin/time (%M): `scripts/host tags`, `tag --tag title=X` (on a sparse
copy), `read` (to a pipe; on many units, of the first second alone) and
`render` (length), `aacdec` (to a pipe; on many units `--bench`, as their
WAV would pass 4 GiB), `aacenc` to an .m4a, to an .aac and `--bench`, the
Windows `aacenc.exe` under Wine (length), `mp4dump` (the listing) and
`mp4dump --rewrite` (on a sparse copy). The base column is each command's
peak on a small file of the same kind without the big part (3 seconds of
audio, two items).

Prints a Markdown table: a row per kind and command, the peak in MB at each
scale and the growth from the first scale to the last; a value of a run that
failed is marked and its status and last words listed below the table.

usage: memory_peaks.py [--kinds box,cover,text,length,samples,items]
                       [--scales 1,4,16] [--tools DIR] [--windows DIR]
                       [--work DIR] [--only REGEX] [--limit SECONDS]
  --tools    the native aacenc, aacdec and mp4dump (default: the native-bench
             tree's, built first: optimised, no sanitizers, whose memory
             would count);
  --windows  the bin folder of the Windows tree (build/win32/bin or
             build/win64/bin) whose host and aacenc.exe run (default: the
             one scripts/host takes: win32 where 32-bit code runs, else win64);
  --work     where the files are made (default: a new folder in TMPDIR),
             each removed after its runs;
  --only     runs only the rows whose "kind: command" the expression finds;
  --limit    ends a run that lasts longer (default 600 s), marked
             "stopped" in the table.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import bigfixtures  # noqa: E402

MB = 1 << 20


def windows_preset():
    r = subprocess.run(["bash", "-c", "source scripts/vog-env.sh && vog_windows_preset"], cwd=ROOT,
                       capture_output=True, text=True)
    return r.stdout.strip() or "win32"


def build_tools():
    """The native-bench tree's aacenc, aacdec and mp4dump, built if needed."""
    tree = os.path.join(ROOT, "build", "native-bench")
    if not os.path.exists(os.path.join(tree, "CMakeCache.txt")):
        subprocess.run(["cmake", "--preset", "native-bench"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", tree, "-j4", "--target", "aacenc", "aacdec", "mp4dump"], cwd=ROOT,
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(tree, "bin")


class Bench:
    def __init__(self, args):
        self.tools = args.tools
        self.windows = args.windows
        self.work = args.work
        self.host = [os.path.join(ROOT, "scripts", "host")]
        # The host of the same tree as aacenc.exe.
        preset = os.path.basename(os.path.dirname(os.path.abspath(self.windows)))
        if preset in ("win32", "win64"):
            os.environ["VOG_HOST_PRESET"] = preset
        self.wine_run = os.path.join(ROOT, "scripts", "wine-run")
        self.limit = args.limit
        self.failures = []

    def scratch(self, name):
        return os.path.join(self.work, name)

    def copy(self, path):
        """A sparse copy of path to write into."""
        out = self.scratch("copy" + os.path.splitext(path)[1])
        subprocess.run(["cp", "--sparse=always", path, out], check=True)
        return out

    def command(self, name, inputs):
        """The argument list of a command on the inputs (a dict of 'm4a' and
        'wav' paths)."""
        m4a, wav = inputs.get("m4a"), inputs.get("wav")
        tool = lambda t: os.path.join(self.tools, t)  # noqa: E731
        out_m4a = self.scratch("out.m4a")
        return {
            "host tags": lambda: self.host + ["tags", m4a],
            "host tag": lambda: self.host + ["tag", self.copy(m4a), "--tag", "title=X"],
            "host read": lambda: self.host + ["read", m4a, "-"],
            "host read 1 s": lambda: self.host + ["read", m4a, "-", "--count", "44100"],
            "host render": lambda: self.host + ["render", wav, out_m4a],
            "aacdec": lambda: [tool("aacdec"), m4a, "-"],
            "aacdec --bench": lambda: [tool("aacdec"), "--bench", m4a],
            "aacenc": lambda: [tool("aacenc"), wav, out_m4a],
            "aacenc .aac": lambda: [tool("aacenc"), wav, self.scratch("out.aac")],
            "aacenc --bench": lambda: [tool("aacenc"), "--bench", wav, "--preset", "4"],
            "aacenc.exe": lambda: [self.wine_run, os.path.join(self.windows, "aacenc.exe"), wav, out_m4a],
            "mp4dump": lambda: [tool("mp4dump"), m4a],
            "mp4dump --rewrite": lambda: [tool("mp4dump"), "--rewrite", self.copy(m4a)],
        }[name]()

    def peak(self, label, name, inputs):
        """The command's peak resident memory in MB, and whether it ended well."""
        argv = self.command(name, inputs)
        times, words = self.scratch("time"), self.scratch("words")
        # Standard output goes through a pipe: a Windows program under Wine
        # writes to a character device such as /dev/null many times slower
        # (4 MB of text: 73 s against half a second). timeout ends a run (and
        # the processes of its group) past the limit.
        script = 'set -o pipefail; /usr/bin/time -o "$0" -f %M timeout -s KILL "$1" "${@:2}" | cat >/dev/null'
        with open(words, "wb") as err:
            r = subprocess.run(["bash", "-c", script, times, str(self.limit), *argv], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=err)
        said = [line for line in open(times, errors="replace").read().split("\n") if line.strip()]
        kb = int(said[-1]) if said and said[-1].strip().isdigit() else 0
        ok = r.returncode == 0
        if r.returncode in (124, 137):
            # Killed with its group: the peak of a process whose parent died
            # first is not counted, so none is given.
            kb, ok = -1024, False
        if not ok:
            said = [line for line in open(words, errors="replace").read().splitlines() if line.strip()]
            why = "stopped at the limit of %d s" % self.limit if r.returncode in (124, 137) else \
                "status %d: %s" % (r.returncode, said[-1] if said else "")
            self.failures.append("%s: `%s`: %s" % (label, name, why))
        for leftover in ("copy.m4a", "out.m4a", "out.aac"):
            if os.path.exists(self.scratch(leftover)):
                os.remove(self.scratch(leftover))
        return kb / 1024, ok


# Each case: its label, the base size in its unit and that unit's words, the
# maker of its inputs at a size, and its commands.
HOST_READS = ["host tags", "host tag", "host read", "aacdec", "mp4dump", "mp4dump --rewrite"]


def box_case(where):
    return ("box free %s" % {"after": "after a last moov", "between": "between moov and mdat", "moov": "in moov",
                              "udta": "in udta", "ilst": "in ilst"}[where],
            64 * MB, lambda n: "%d MB" % (n // MB),
            lambda work, n: {"m4a": made(work, "m4a", lambda p: bigfixtures.make_box(p, where, "free", n))},
            HOST_READS)


def made(work, ext, maker):
    path = os.path.join(work, "input." + ext)
    maker(path)
    return path


CASES = {
    "box": [box_case(w) for w in bigfixtures.WHERES],
    "cover": [("cover", 8 * MB, lambda n: "%d MB" % (n // MB),
               lambda work, n: {"m4a": made(work, "m4a", lambda p: bigfixtures.make_cover(p, n))}, HOST_READS)],
    "text": [("text", 8 * MB, lambda n: "%d MB" % (n // MB),
              lambda work, n: {"m4a": made(work, "m4a", lambda p: bigfixtures.make_text(p, n))}, HOST_READS)],
    "length": [("length", 300, lambda n: "%d min" % (n // 60),
                lambda work, n: {"m4a": made(work, "m4a", lambda p: bigfixtures.make_length(p, n)),
                                 "wav": made(work, "wav", lambda p: bigfixtures.make_wav(p, n, noise=True))},
                ["aacenc", "aacenc .aac", "aacenc --bench", "aacenc.exe", "host render", "host read", "aacdec",
                 "host tags", "host tag", "mp4dump --rewrite"])],
    "samples": [("samples", 250000, lambda n: "%dK units" % (n // 1000),
                 lambda work, n: {"m4a": made(work, "m4a", lambda p: bigfixtures.make_samples(p, n))},
                 ["host tags", "host tag", "host read 1 s", "aacdec --bench", "mp4dump", "mp4dump --rewrite"])],
    "items": [("items", 10000, lambda n: "%dK items" % (n // 1000),
               lambda work, n: {"m4a": made(work, "m4a", lambda p: bigfixtures.make_items(p, n))},
               HOST_READS)],
}


def base_inputs(work, kind):
    """The small file of a kind, without its big part."""
    if kind == "length":
        return {"m4a": made(work, "m4a", lambda p: bigfixtures.make_length(p, 3)),
                "wav": made(work, "wav", lambda p: bigfixtures.make_wav(p, 3, noise=True))}
    return {"m4a": made(work, "m4a", lambda p: bigfixtures.make_items(p, 0))}


def clear(work):
    for name in os.listdir(work):
        path = os.path.join(work, name)
        if os.path.isfile(path):
            os.remove(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kinds", default=",".join(CASES))
    parser.add_argument("--scales", default="1,4,16")
    parser.add_argument("--tools")
    parser.add_argument("--windows")
    parser.add_argument("--work")
    parser.add_argument("--only", default="")
    parser.add_argument("--limit", type=int, default=600)
    args = parser.parse_args()
    kinds = args.kinds.split(",")
    scales = [int(s) for s in args.scales.split(",")]
    for k in kinds:
        if k not in CASES:
            parser.error("no kind %r (kinds: %s)" % (k, ", ".join(CASES)))
    args.tools = args.tools or build_tools()
    args.windows = args.windows or os.path.join(ROOT, "build", windows_preset(), "bin")
    own_work = not args.work
    args.work = args.work or tempfile.mkdtemp(prefix="memory_peaks.")
    os.makedirs(args.work, exist_ok=True)
    bench = Bench(args)
    only = re.compile(args.only)
    rows = []
    start = time.time()
    try:
        for kind in kinds:
            bases = {}
            for label, size, words, maker, commands in CASES[kind]:
                commands = [c for c in commands if only.search("%s: %s" % (label, c))]
                if not commands:
                    continue
                inputs = base_inputs(args.work, kind)
                for c in commands:
                    if c not in bases:
                        bases[c] = bench.peak("%s base" % kind, c, inputs)
                        sys.stderr.write("[%4.0f s] %s base: %s: %.1f MB\n" % (time.time() - start, kind, c,
                                                                              bases[c][0]))
                clear(args.work)
                cells = {c: [] for c in commands}
                for scale in scales:
                    inputs = maker(args.work, size * scale)
                    for c in commands:
                        cells[c].append(bench.peak("%s %s" % (label, words(size * scale)), c, inputs))
                        sys.stderr.write("[%4.0f s] %s x%d (%s): %s: %.1f MB\n" % (
                            time.time() - start, label, scale, words(size * scale), c, cells[c][-1][0]))
                    clear(args.work)
                for c in commands:
                    rows.append((label, words(size), c, bases[c], cells[c]))
    finally:
        clear(args.work)
        if own_work:
            shutil.rmtree(args.work, ignore_errors=True)

    def cell(value):
        mb, ok = value
        return "%.1f" % mb if ok else "stopped*" if mb < 0 else "%.1f*" % mb

    print("Peak resident memory, MB (`/usr/bin/time -f %%M`); Windows programs: %s; native tools: %s."
          % (os.path.relpath(args.windows, ROOT), os.path.relpath(args.tools, ROOT)))
    print()
    head = ["kind (x1)", "command", "base"] + ["x%d" % s for s in scales] + ["x%d - x%d" % (scales[-1], scales[0])]
    print("| " + " | ".join(head) + " |")
    print("|" + "|".join(["---", "---"] + ["---:"] * (len(head) - 2)) + "|")
    for label, base_words, c, base, values in rows:
        growth = "%+.1f" % (values[-1][0] - values[0][0]) if min(values)[0] >= 0 else ""
        print("| %s (%s) | `%s` | %s | %s | %s |" % (label, base_words, c, cell(base),
                                                       " | ".join(cell(v) for v in values), growth))
    if bench.failures:
        print()
        print("\\* the run failed, or was stopped:")
        for f in bench.failures:
            print("- " + f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
