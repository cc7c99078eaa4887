#!/usr/bin/python3
"""Runs a Wine program, carries its output, and ends with its exact status.

usage: wine-relay.py WINE ARG...

scripts/wine-run ends by becoming this script, which starts WINE ARG... as its
child, waits for it and exits with its status (a death by signal N as 128+N).
A signal that ends a command (SIGTERM, SIGINT, SIGHUP, SIGQUIT) is passed on
to the program.

The relay. A standard output or error that is a pipe (CTest's, a pipeline's)
reaches the program through a pipe of this script's instead (one pipe for
both when both go into the same one), whose content is passed on while the
program runs and up to the program's end. Why: the first program of a Wine
session starts the session's system processes (services, rpcss, plugplay, the
desktop's explorer...), and each program may start others (a surrogate); all
of them inherit the program's output. Given CTest's pipe, they would hold it
open until the whole session ends, and CTest waits for the pipe, not only for
the program: a test would last as long as the last Wine program of the
prefix, or for ever. Here they hold this script's pipe, which is emptied once
the program has ended and then left. The pipe exists before the program
starts, so nothing the program writes can come before its reader. Other
outputs (files, a terminal) are the program's own.

The account. When the program fails without a word (a status other than 0
and nothing written to any output this script can see), dies of a signal, or
when passing on its output failed, a line on standard error (after the
program's own output) gives the status, what was passed on of each stream
(bytes, whether its end was seen), and the prefix's Wine server when the
program started and when it ended (its process id), and how long the program
ran (a program that never got to its own code ends in a fraction of a second;
one ended by the server may have run for long). A Wine program that
never got to run its own code (the loader failed, or the server ended and
took its processes with it, which gives them status 1) says nothing itself:
the line is what tells such a failure from the program's. VOG_WINE_ACCOUNT=1
prints the line after every program.

VOG_WINE_STRIP_CR=1 drops the carriage returns of the program's standard
output (and of its standard error when both go into one place), as a `tr -d
'\r'` after it would, without a process of its own: the output is then
relayed whatever it goes into (a file, a terminal), so that it passes here.

Started for every Windows program of the tests, this script keeps its own
start short: no module beyond the interpreter's built-in ones (`_signal` is
`signal` without its enum, which would cost more than the rest).
"""
import _signal as signal
import errno
import fcntl
import os
import select
import stat
import struct
import sys
import time

FORWARDED_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT)
CHUNK = 65536


def server_pid() -> int:
    """The process id of the Wine server of WINEPREFIX (0: none runs).

    The server holds a write lock on the file "lock" of its folder,
    server-DEV-INODE (the prefix folder's device and inode, in hex) under
    /tmp/.wine-UID or, as Debian's Wine has it, under a /tmp/wine-XXXXXX; the
    lock's owner is the server."""
    try:
        info = os.stat(os.environ["WINEPREFIX"])
        tops = ["/tmp/.wine-%d" % os.getuid()] + ["/tmp/" + n for n in os.listdir("/tmp") if n.startswith("wine-")]
    except (KeyError, OSError):
        return 0
    name = "server-%x-%x" % (info.st_dev, info.st_ino)
    for top in tops:
        try:
            fd = os.open(os.path.join(top, name, "lock"), os.O_RDONLY | os.O_CLOEXEC)
        except OSError:
            continue
        try:
            # struct flock: l_type, l_whence, l_start, l_len, l_pid.
            query = struct.pack("hh4xqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
            kind, _, _, _, pid = struct.unpack("hh4xqqi4x", fcntl.fcntl(fd, fcntl.F_GETLK, query))
            if kind != fcntl.F_UNLCK:
                return pid
        except OSError:
            pass
        finally:
            os.close(fd)
    return 0


class Stream:
    """One of the program's outputs (fd 1 or 2 of this process): relayed
    through a pipe of ours, carried by the other stream's pipe, or the
    program's own (of which only a regular file's growth is seen)."""

    def __init__(self, fd: int, name: str, other=None, strip=False):
        self.fd, self.name = fd, name
        self.strip = strip        # carriage returns dropped on the way
        self.source = None        # our pipe's read end, when relayed
        self.child_end = None     # what the program gets as this output
        self.shared = False       # carried by the other stream's pipe
        self.passed = 0           # bytes passed on
        self.read = 0             # bytes the program wrote into our pipe
        self.dropped = 0          # bytes read but not passed on
        self.end_seen = False
        self.fault = ""           # why passing on stopped
        self.file_size = None     # a regular file's size at the start
        try:
            self.info = os.fstat(fd)
        except OSError:
            self.info = None
            return
        if other is not None and other.source is not None and \
                (self.info.st_dev, self.info.st_ino) == (other.info.st_dev, other.info.st_ino):
            # Both outputs go into one pipe (2>&1), or into one place while the
            # output is relayed to drop its carriage returns: one pipe of ours
            # carries both, in the order the program wrote them.
            self.child_end, self.shared = other.child_end, True
            other.name = "stdout and stderr (one pipe)"
        elif stat.S_ISFIFO(self.info.st_mode) or strip:
            self.source, self.child_end = os.pipe()
            os.set_blocking(self.source, False)
        elif stat.S_ISREG(self.info.st_mode):
            self.file_size = self.info.st_size

    def forward(self) -> bool:
        """Passes on what the pipe holds; False at its end or when it is empty."""
        try:
            data = os.read(self.source, CHUNK)
        except BlockingIOError:
            return False
        if not data:
            self.end_seen = True
            return False
        self.read += len(data)
        if self.strip:
            data = data.replace(b"\r", b"")
            if not data:
                return True
        if self.fault:
            # Nobody takes it any more (a pipeline's `head` has gone): the
            # pipe is still emptied so that the program never waits on it.
            self.dropped += len(data)
            return True
        view = memoryview(data)
        try:
            while view:
                try:
                    view = view[os.write(self.fd, view):]
                except BlockingIOError:
                    select.select([], [self.fd], [])
        except OSError as e:
            self.fault = "broken pipe" if e.errno == errno.EPIPE else os.strerror(e.errno)
            self.dropped += len(view)
        self.passed += len(data) - len(view)
        return True

    def said_something(self) -> bool:
        if self.source is not None:
            return self.read > 0
        if self.file_size is not None:
            try:
                return os.fstat(self.fd).st_size != self.file_size
            except OSError:
                return False
        return False

    def account(self) -> str:
        if self.source is None:
            if self.file_size is None:
                return "%s: the program's own (not seen here)" % self.name
            return "%s: the program's own file, %s" % (
                self.name, "written" if self.said_something() else "not written")
        text = "%s: %d bytes passed on, %s" % (
            self.name, self.passed, "end seen" if self.end_seen else "still open at the program's end")
        if self.fault:
            text += ", %d bytes dropped (%s)" % (self.dropped, self.fault)
        return text


def relay(program: int, streams) -> str:
    """Passes on the relayed streams until the program (a pidfd) has ended
    and the pipes are empty; returns what went wrong, if anything did."""
    relayed = {s.source: s for s in streams if s.source is not None}
    try:
        poller = select.poll()
        for fd in relayed:
            poller.register(fd, select.POLLIN)
        poller.register(program, select.POLLIN)
        ended = False
        while not ended:
            for fd, _ in poller.poll():
                if fd == program:
                    ended = True
                elif fd in relayed and not relayed[fd].forward() and relayed[fd].end_seen:
                    poller.unregister(fd)
        # The program has ended: what it wrote is in the pipes. Whatever else
        # still holds them (the session's processes) writes nothing that is
        # waited for.
        for s in relayed.values():
            while not s.end_seen and s.forward():
                pass
        return ""
    except Exception as e:  # the relay must never cost the program's status
        fault = "%s: %s" % (type(e).__name__, e)
    # Nothing more is passed on, but the pipes are still emptied until the
    # program ends, so that it never waits on them.
    while not select.select([program], [], [], 0)[0]:
        for fd in select.select(list(relayed) + [program], [], [])[0]:
            if fd in relayed:
                try:
                    data = os.read(fd, CHUNK)
                except OSError:
                    data = b""
                relayed[fd].read += len(data)
                relayed[fd].dropped += len(data)
                if not data:
                    del relayed[fd]
    return fault


def server_account(before: int, settle: bool) -> str:
    """The prefix's Wine server at the program's start and end and, with
    SETTLE, whether the one of the end was itself ending. A server that ends
    (wineserver -k, or its shutdown once no program of the prefix runs) ends
    the programs still connected to it with status 1, and takes some seconds
    to go itself: the account of a silent status 1 waits up to 5 s for it.
    (A test run keeps its shared prefixes' servers persistent for this
    reason: scripts/wine-session.)"""
    after = server_pid()
    text = "the prefix's Wine server: pid %s at the start, %s at the end" % (before or "none", after or "none")
    if after and settle:
        for tenth in range(50):
            try:
                os.kill(after, 0)
            except ProcessLookupError:
                return text + " (it ended %.1f s after the program)" % (tenth / 10)
            except OSError:
                break
            select.select([], [], [], 0.1)
        text += " (still running 5 s later)"
    return text


def describe(status: int) -> str:
    if status < 0:
        return "died of signal %d (%s), status %d" % (-status, signal.strsignal(-status), 128 - status)
    return "ended with status %d" % status


def main() -> int:
    if len(sys.argv) < 2:
        os.write(2, b"usage: wine-relay.py WINE ARG...\n")
        return 2
    command = sys.argv[1:]
    out = Stream(1, "stdout", strip=os.environ.get("VOG_WINE_STRIP_CR") == "1")
    streams = [out, Stream(2, "stderr", other=out)]
    server_before = server_pid()
    started = time.monotonic()

    # A signal that comes before the program exists is passed on once it does.
    pid = 0
    pending = []

    def pass_on(signum, _frame):
        if not pid:
            pending.append(signum)
            return
        try:
            os.kill(pid, signum)
        except OSError:
            pass
    for signum in FORWARDED_SIGNALS:
        signal.signal(signum, pass_on)
    actions = [(os.POSIX_SPAWN_DUP2, s.child_end, s.fd) for s in streams if s.child_end is not None]
    try:
        # The interpreter ignores SIGPIPE and SIGXFSZ; the program gets them
        # as it would from a shell.
        pid = os.posix_spawnp(command[0], command, os.environ, file_actions=actions,
                              setsigdef=(signal.SIGPIPE, signal.SIGXFSZ))
    except OSError as e:
        os.write(2, ("wine-run: %s: %s\n" % (command[0], e.strerror)).encode())
        return 126 if e.errno == errno.EACCES else 127
    for s in streams:
        if s.source is not None:
            os.close(s.child_end)
    for signum in pending:
        os.kill(pid, signum)

    fault = relay(os.pidfd_open(pid), streams)
    status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    lasted = time.monotonic() - started
    silent = not any(s.said_something() for s in streams)
    fault = fault or "; ".join("%s: %s" % (s.name, s.fault) for s in streams if s.fault not in ("", "broken pipe"))
    if (status != 0 and silent) or status < 0 or fault or os.environ.get("VOG_WINE_ACCOUNT") == "1":
        parts = ["wine-run: %s %s%s after %.2f s" % (os.path.basename(command[1] if len(command) > 1 else command[0]),
                                                    describe(status), " without a word" if silent else "", lasted)]
        parts += [s.account() for s in streams if not s.shared]
        parts.append(server_account(server_before, settle=status == 1 and silent))
        if fault:
            parts.append("passing on the output failed: " + fault)
        try:
            os.write(2, ("; ".join(parts) + "\n").encode())
        except OSError:
            pass
    return 128 - status if status < 0 else status


if __name__ == "__main__":
    sys.exit(main())
