"""The Wine sessions of a test run: every prefix that tests share has a
Wine server while the tests run, and that server is persistent (started with
-p, which overrides the -p0 Debian's wrapper puts first), so that it never
shuts down under a program that is starting (scripts/wine-session says why).
It runs as one of the tests, so CTest's pre-test step has run.

usage: session_kept.py PREFIX...
"""
import os
import subprocess
import sys


def relay_program(source_dir: str) -> str:
    """The Wine output relay, built as scripts/wine-run builds it; it finds a
    prefix's server the way its accounts do."""
    return subprocess.run(["bash", "-c", '. "$1/scripts/vog-env.sh" && vog_wine_relay && echo "$vog_relay"', "_",
                           source_dir], check=True, capture_output=True, text=True).stdout.strip()


def server_pid(relay: str, prefix: str) -> int:
    said = subprocess.run([relay, "--server-pid"], check=True, capture_output=True, text=True,
                          env=dict(os.environ, WINEPREFIX=prefix)).stdout
    return int(said)


def persistent(arguments: list) -> bool:
    """Whether a server's arguments keep it up until it is ended: its last -p
    option is -p alone (-pN keeps it N seconds after its last program)."""
    last = [a for a in arguments if a.startswith("-p")]
    return bool(last) and last[-1] == "-p"


def main() -> int:
    relay = relay_program(os.environ["VOG_SOURCE_DIR"])
    problems = []
    for prefix in sys.argv[1:]:
        pid = server_pid(relay, prefix)
        if not pid:
            problems.append("%s: no Wine server runs" % prefix)
            continue
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                arguments = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
        except OSError as e:
            problems.append("%s: server %d: %s" % (prefix, pid, e))
            continue
        if not persistent(arguments):
            problems.append("%s: server %d is not persistent: %s" % (prefix, pid, " ".join(arguments)))
        else:
            print("%s: server %d: %s" % (prefix, pid, " ".join(arguments)))
    # The rule itself, on the command lines Debian's wrapper gives.
    for arguments, want in ((["wineserver64", "-p0"], False), (["wineserver64", "-p0", "-p"], True),
                            (["wineserver64", "-p0", "-p30"], False), (["wineserver64"], False),
                            (["wineserver64", "-p", "-p0"], False)):
        if persistent(arguments) != want:
            problems.append("persistent(%s) is not %s" % (arguments, want))
    for p in problems:
        print("FAIL: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
