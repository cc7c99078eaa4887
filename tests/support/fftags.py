#!/usr/bin/python3
"""What ffmpeg makes of several files in one process (an ffmpeg start costs
about a CPU second): the format-level tags it reads from each (its demuxer is
ffprobe's) and the md5 of the samples it decodes, with the error lines of the
decode.

    fftags.py FILE...

Prints, for each FILE in order, a line "== FILE", a line "pcm MD5" (or "pcm
failed"), one "tag KEY=VALUE" line per tag in ffmpeg's order (the brand tags
left out), and one "error TEXT" line per error ffmpeg printed for it. Exits 1
when ffmpeg fails as a whole.
"""
import os
import re
import subprocess
import sys
import tempfile

BRANDS = {"major_brand", "minor_version", "compatible_brands"}


def main(files):
    with tempfile.TemporaryDirectory() as work:
        args = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "level+info", "-y"]
        for f in files:
            args += ["-i", f]
        outs = []
        for i in range(len(files)):
            out = os.path.join(work, "%d.md5" % i)
            outs.append(out)
            args += ["-map", "%d:a:0" % i, "-f", "md5", out]
        run = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        text = run.stderr.decode("utf-8", "replace").splitlines()
        tags = [[] for _ in files]
        errors = [[] for _ in files]
        current = None
        in_meta = False
        for line in text:
            m = re.match(r"\[(\w+)\] (.*)$", line)
            level, body = (m.group(1), m.group(2)) if m else ("info", line)
            if level in ("error", "fatal", "panic"):
                errors[current if current is not None else 0].append(body.strip())
                continue
            start = re.match(r"Input #(\d+),", body)
            if start:
                current, in_meta = int(start.group(1)), False
                continue
            if re.match(r"(Output #|Stream mapping)", body):
                current, in_meta = None, False
                continue
            if current is None:
                continue
            if body.strip() == "Metadata:" and body.startswith("  ") and not body.startswith("    "):
                in_meta = True
                continue
            if in_meta:
                kv = re.match(r"    (\S.*?)\s*: (.*)$", body)
                if kv and not body.startswith("     "):
                    if kv.group(1) not in BRANDS:
                        tags[current].append("%s=%s" % (kv.group(1), kv.group(2)))
                    continue
                in_meta = False
        for i, f in enumerate(files):
            print("== %s" % f)
            try:
                md5 = open(outs[i]).read().strip().replace("MD5=", "")
            except OSError:
                md5 = "failed"
            print("pcm %s" % (md5 or "failed"))
            for t in tags[i]:
                print("tag %s" % t)
            for e in errors[i]:
                print("error %s" % e)
        return 0 if run.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
