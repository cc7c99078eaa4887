#!/usr/bin/python3
"""The stand-in host's scratch folders ("~vogfields" and eight hexadecimal
digits, each beside its marker, the same name with ".owner" added) in a Wine
prefix's temporary folder (its user's TEMP, as the prefix's registry gives it).

    scratch_left.py snapshot PREFIX FILE   writes the names of such entries
                                           there now into FILE, one a line
    scratch_left.py check PREFIX FILE      prints one line for each entry
                                           left that FILE does not name

An entry is left when no live program owns it: a marker whose write lock
(the byte at 2^62, which the host holds while its folder lives, as an
exclusive POSIX lock under Wine) this process can take, a folder whose marker
is gone or can be so taken, and what such a folder holds (a scratch render,
its write's records). A folder whose marker's lock is held belongs to a host
still running (another test's) and is passed over.
"""
import fcntl
import os
import re
import sys

NAME = re.compile(r"~vogfields[0-9a-fA-F]{8}(\.owner)?$")
LOCK_BYTE = 1 << 62


def temp_folder(prefix):
    """The prefix's temporary folder as a Unix path, from its user registry's
    TEMP ("C:\\\\users\\\\root\\\\Temp")."""
    for line in open(os.path.join(prefix, "user.reg"), encoding="utf-8", errors="replace"):
        m = re.match(r'"TEMP"="([A-Za-z]):\\\\(.*)"$', line.strip())
        if m:
            parts = [p for p in m.group(2).split("\\\\") if p]
            return os.path.join(prefix, "drive_%s" % m.group(1).lower(), *parts)
    raise SystemExit("scratch_left.py: no TEMP in %s/user.reg" % prefix)


def entries(folder):
    try:
        return sorted(n for n in os.listdir(folder) if NAME.match(n))
    except FileNotFoundError:
        return []


def owned(marker):
    """True when a live program holds the marker's lock."""
    try:
        with open(marker, "r+b") as f:
            try:
                fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, LOCK_BYTE)
            except OSError:
                return True
            fcntl.lockf(f, fcntl.LOCK_UN, 1, LOCK_BYTE)
            return False
    except FileNotFoundError:
        return False


def main(verb, prefix, listing):
    folder = temp_folder(prefix)
    if verb == "snapshot":
        with open(listing, "w", encoding="utf-8") as out:
            for name in entries(folder):
                out.write(name + "\n")
        return 0
    before = {line.strip() for line in open(listing, encoding="utf-8")}
    for name in entries(folder):
        if name in before:
            continue
        base = name[:-len(".owner")] if name.endswith(".owner") else name
        if owned(os.path.join(folder, base + ".owner")):
            continue
        path = os.path.join(folder, name)
        inside = sorted(os.listdir(path)) if os.path.isdir(path) else []
        print("left in the temporary folder %s: %s%s" % (folder, name, " (holding %s)" % ", ".join(inside)
                                                         if inside else ""))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in ("snapshot", "check"):
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))
