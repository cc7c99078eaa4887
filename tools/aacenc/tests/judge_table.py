"""Many judgements of one check script in one process: a python start with
numpy costs more than most judgements.

run(path, judge, prog) reads the file at path, one judgement a line (its
command-line arguments, tab-separated), calls judge([prog, ARG...]) for each
(it prints what it finds and returns its exit status) and prints a line for
each: "ok: " or "FAIL: ", then what the judgement printed (or the error it
raised), its lines joined by " | ". The caller fails each case by its line.
"""
import contextlib
import io


def run(path, judge, prog):
    with open(path) as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    for args in rows:
        said = io.StringIO()
        try:
            with contextlib.redirect_stdout(said):
                code = judge([prog] + args)
        except Exception as e:  # a judgement that raises fails its case
            said.write("%s: %s\n" % (type(e).__name__, e))
            code = 1
        print("%s: %s" % ("ok" if code == 0 else "FAIL", " | ".join(said.getvalue().splitlines())), flush=True)
