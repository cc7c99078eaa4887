/* Runs a Wine program, carries its output, and ends with its exact status.

   usage: wine-relay WINE ARG...
          wine-relay --server-pid   (the prefix's Wine server, 0 when none)

   scripts/wine-run builds this program (once, with the system's C compiler)
   and ends by becoming it. It starts WINE ARG... as its child, waits for it
   and exits with its status (a death by signal N as 128+N). A signal that
   ends a command (SIGTERM, SIGINT, SIGHUP, SIGQUIT) is passed on to the
   program.

   The relay. A standard output or error that is a pipe (CTest's, a
   pipeline's) reaches the program through a pipe of this program's instead
   (one pipe for both when both go into the same one), whose content is
   passed on while the program runs and up to the program's end. Why: the
   first program of a Wine session starts the session's system processes
   (services, rpcss, plugplay, the desktop's explorer...), and each program
   may start others (a surrogate); all of them inherit the program's output.
   Given CTest's pipe, they would hold it open until the whole session ends,
   and CTest waits for the pipe, not only for the program: a test would last
   as long as the last Wine program of the prefix, or for ever. Here they
   hold this program's pipe, which is emptied once the program has ended and
   then left. The pipe exists before the program starts, so nothing the
   program writes can come before its reader. Other outputs (files, a
   terminal) are the program's own.

   The account. When the program fails without a word (a status other than
   0 and nothing written to any output this program can see), dies of a
   signal, or when passing on its output failed, a line on standard error
   (after the program's own output) gives the status, what was passed on of
   each stream (bytes, whether its end was seen), the prefix's Wine server
   when the program started and when it ended (its process id), and how long
   the program ran (a program that never got to its own code ends in a
   fraction of a second; one ended by the server may have run for long). A
   Wine program that never got to run its own code (the loader failed, or
   the server ended and took its processes with it, which gives them status
   1) says nothing itself: the line is what tells such a failure from the
   program's. VOG_WINE_ACCOUNT=1 prints the line after every program.

   VOG_WINE_STRIP_CR=1 drops the carriage returns of the program's standard
   output (and of its standard error when both go into one place), as a
   `tr -d '\r'` after it would, without a process of its own: the output is
   then relayed whatever it goes into (a file, a terminal), so that it passes
   here.

   It is started for every Windows program of the tests: a compiled program
   starts in a fraction of the time an interpreter takes. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kChunk = 65536 };

/* Text built up piece by piece, cut at its capacity. */
typedef struct {
  char text[4096];
  size_t used;
} Line;

static void Add(Line* line, const char* format, ...) {
  va_list ap;
  if (line->used >= sizeof line->text - 1) return;
  va_start(ap, format);
  int n = vsnprintf(line->text + line->used, sizeof line->text - line->used, format, ap);
  va_end(ap);
  if (n > 0) line->used += (size_t)n < sizeof line->text - line->used ? (size_t)n : sizeof line->text - 1 - line->used;
}

/* The process id of the Wine server of WINEPREFIX (0: none runs).

   The server holds a write lock on the file "lock" of its folder,
   server-DEV-INODE (the prefix folder's device and inode, in hex) under
   /tmp/.wine-UID or, as Debian's Wine has it, under a wine-XXXXXX of the
   temporary folder (TMPDIR, else /tmp); the lock's owner is the server. */
static long LockOwner(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct flock query = {0};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  long pid = 0;
  if (fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK) pid = query.l_pid;
  close(fd);
  return pid;
}

static long ServerIn(const char* top, const char* name) {
  DIR* folder = opendir(top);
  if (!folder) return 0;
  char path[PATH_MAX];
  long pid = 0;
  struct dirent* entry;
  while (!pid && (entry = readdir(folder)) != NULL) {
    if (strncmp(entry->d_name, "wine-", 5) != 0) continue;
    snprintf(path, sizeof path, "%s/%s/%s/lock", top, entry->d_name, name);
    pid = LockOwner(path);
  }
  closedir(folder);
  return pid;
}

static long ServerPid(void) {
  const char* prefix = getenv("WINEPREFIX");
  struct stat info;
  if (!prefix || stat(prefix, &info) != 0) return 0;
  char name[64], path[PATH_MAX];
  snprintf(name, sizeof name, "server-%llx-%llx", (unsigned long long)info.st_dev,
           (unsigned long long)info.st_ino);
  snprintf(path, sizeof path, "/tmp/.wine-%u/%s/lock", (unsigned)getuid(), name);
  long pid = LockOwner(path);
  const char* tmp = getenv("TMPDIR");
  if (!pid && tmp && *tmp && strcmp(tmp, "/tmp") != 0) pid = ServerIn(tmp, name);
  if (!pid) pid = ServerIn("/tmp", name);
  return pid;
}

/* One of the program's outputs (fd 1 or 2 of this process): relayed through
   a pipe of ours, carried by the other stream's pipe, or the program's own
   (of which only a regular file's growth is seen). */
typedef struct {
  int fd;
  char name[40];
  int strip;          /* carriage returns dropped on the way */
  int source;         /* our pipe's read end, when relayed; else -1 */
  int child_end;      /* what the program gets as this output; else -1 */
  int shared;         /* carried by the other stream's pipe */
  long long passed;   /* bytes passed on */
  long long read;     /* bytes the program wrote into our pipe */
  long long dropped;  /* bytes read but not passed on */
  int end_seen;
  char fault[128];    /* why passing on stopped */
  int has_info;
  struct stat info;
  long long file_size; /* a regular file's size at the start; -1: not a file */
} Stream;

static int SetUp(Stream* s, int fd, const char* name, const Stream* other, int strip) {
  memset(s, 0, sizeof *s);
  s->fd = fd;
  snprintf(s->name, sizeof s->name, "%s", name);
  s->strip = strip;
  s->source = s->child_end = -1;
  s->file_size = -1;
  if (fstat(fd, &s->info) != 0) return 0;
  s->has_info = 1;
  if (other && other->source >= 0 && s->info.st_dev == other->info.st_dev && s->info.st_ino == other->info.st_ino) {
    /* Both outputs go into one pipe (2>&1), or into one place while the
       output is relayed to drop its carriage returns: one pipe of ours
       carries both, in the order the program wrote them. */
    s->child_end = other->child_end;
    s->shared = 1;
    return 1;
  }
  if (S_ISFIFO(s->info.st_mode) || strip) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    s->source = ends[0];
    s->child_end = ends[1];
    fcntl(s->source, F_SETFL, fcntl(s->source, F_GETFL) | O_NONBLOCK);
  } else if (S_ISREG(s->info.st_mode)) {
    s->file_size = s->info.st_size;
  }
  return 0;
}

/* Writes all of DATA to FD, waiting while FD (a non-blocking output) is
   full; an error ends with the stream's fault set. */
static size_t WriteAll(Stream* s, const char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(s->fd, data + done, length - done);
    if (n > 0) {
      done += (size_t)n;
    } else if (n < 0 && errno == EAGAIN) {
      struct pollfd out = {s->fd, POLLOUT, 0};
      poll(&out, 1, -1);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      snprintf(s->fault, sizeof s->fault, "%s", n < 0 && errno == EPIPE ? "broken pipe" : strerror(n < 0 ? errno : EIO));
      break;
    }
  }
  return done;
}

/* Passes on what the pipe holds; 0 at its end or when it is empty. */
static int Forward(Stream* s) {
  static char data[kChunk];
  ssize_t n = read(s->source, data, sizeof data);
  if (n < 0) return 0; /* empty for now (or gone) */
  if (n == 0) {
    s->end_seen = 1;
    return 0;
  }
  s->read += n;
  size_t length = (size_t)n;
  if (s->strip) {
    size_t kept = 0;
    for (size_t i = 0; i < length; ++i)
      if (data[i] != '\r') data[kept++] = data[i];
    length = kept;
    if (!length) return 1;
  }
  if (s->fault[0]) {
    /* Nobody takes it any more (a pipeline's `head` has gone): the pipe is
       still emptied so that the program never waits on it. */
    s->dropped += (long long)length;
    return 1;
  }
  size_t written = WriteAll(s, data, length);
  s->passed += (long long)written;
  s->dropped += (long long)(length - written);
  return 1;
}

static int SaidSomething(const Stream* s) {
  if (s->source >= 0) return s->read > 0;
  if (s->file_size >= 0) {
    struct stat now;
    return fstat(s->fd, &now) == 0 && now.st_size != s->file_size;
  }
  return 0;
}

static void Account(const Stream* s, Line* line) {
  if (s->source < 0) {
    if (s->file_size < 0)
      Add(line, "; %s: the program's own (not seen here)", s->name);
    else
      Add(line, "; %s: the program's own file, %s", s->name, SaidSomething(s) ? "written" : "not written");
    return;
  }
  Add(line, "; %s: %lld bytes passed on, %s", s->name, s->passed,
      s->end_seen ? "end seen" : "still open at the program's end");
  if (s->fault[0]) Add(line, ", %lld bytes dropped (%s)", s->dropped, s->fault);
}

/* Passes on the relayed streams until the program (a pidfd) has ended and
   the pipes are empty, passing the signals that arrive on SIGNALS (a
   signalfd) on to PID; what went wrong, if anything did, goes into FAULT. */
static void Relay(int program, int signals, pid_t pid, Stream* streams, int count, Line* fault) {
  struct pollfd polls[4];
  Stream* owner[4];
  int n = 0, ended = 0;
  polls[n] = (struct pollfd){program, POLLIN, 0};
  owner[n++] = NULL;
  if (signals >= 0) {
    polls[n] = (struct pollfd){signals, POLLIN, 0};
    owner[n++] = NULL;
  }
  for (int i = 0; i < count; ++i)
    if (streams[i].source >= 0) {
      polls[n] = (struct pollfd){streams[i].source, POLLIN, 0};
      owner[n++] = &streams[i];
    }
  while (!ended) {
    int ready = poll(polls, (nfds_t)n, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      /* The relay must never cost the program's status: nothing more is
         passed on, but the pipes are still emptied until the program ends,
         so that it never waits on them. */
      if (!fault->used) Add(fault, "poll: %s", strerror(errno));
      for (int i = 0; i < count; ++i)
        if (!streams[i].fault[0]) snprintf(streams[i].fault, sizeof streams[i].fault, "%s", "relay stopped");
      struct timespec pause = {0, 10000000};
      nanosleep(&pause, NULL);
      continue;
    }
    for (int i = 0; i < n; ++i) {
      if (!polls[i].revents) continue;
      if (polls[i].fd == program) {
        ended = 1;
      } else if (polls[i].fd == signals) {
        struct signalfd_siginfo got;
        if (read(signals, &got, sizeof got) == (ssize_t)sizeof got) kill(pid, (int)got.ssi_signo);
      } else if (owner[i]) {
        while (Forward(owner[i])) {
        }
        if (owner[i]->end_seen) polls[i].fd = -1; /* poll skips it */
      }
    }
  }
  /* The program has ended: what it wrote is in the pipes. Whatever else
     still holds them (the session's processes) writes nothing that is
     waited for. */
  for (int i = 0; i < count; ++i)
    if (streams[i].source >= 0)
      while (!streams[i].end_seen && Forward(&streams[i])) {
      }
}

/* The prefix's Wine server at the program's start and end and, with SETTLE,
   whether the one of the end was itself ending. A server that ends
   (wineserver -k, or its shutdown once no program of the prefix runs) ends
   the programs still connected to it with status 1, and takes some seconds
   to go itself: the account of a silent status 1 waits up to 5 s for it. (A
   test run keeps its shared prefixes' servers persistent for this reason:
   scripts/wine-session.) */
static void ServerAccount(long before, int settle, Line* line) {
  long after = ServerPid();
  char was[24] = "none", now[24] = "none";
  if (before) snprintf(was, sizeof was, "%ld", before);
  if (after) snprintf(now, sizeof now, "%ld", after);
  Add(line, "; the prefix's Wine server: pid %s at the start, %s at the end", was, now);
  if (!after || !settle) return;
  for (int tenth = 0; tenth < 50; ++tenth) {
    if (kill((pid_t)after, 0) != 0) {
      if (errno == ESRCH) {
        Add(line, " (it ended %.1f s after the program)", tenth / 10.0);
        return;
      }
      return;
    }
    struct timespec wait = {0, 100000000};
    nanosleep(&wait, NULL);
  }
  Add(line, " (still running 5 s later)");
}

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--server-pid") == 0) {
    printf("%ld\n", ServerPid());
    return 0;
  }
  if (argc < 2) {
    static const char usage[] = "usage: wine-relay WINE ARG...\n";
    if (write(2, usage, sizeof usage - 1) < 0) return 2;
    return 2;
  }
  char** command = argv + 1;
  const char* strip = getenv("VOG_WINE_STRIP_CR");
  Stream streams[2];
  SetUp(&streams[0], 1, "stdout", NULL, strip && strcmp(strip, "1") == 0);
  if (SetUp(&streams[1], 2, "stderr", &streams[0], 0) == 1)
    snprintf(streams[0].name, sizeof streams[0].name, "%s", "stdout and stderr (one pipe)");
  const long server_before = ServerPid();
  const double started = Now();
  /* Writes into a pipe nobody reads fail with EPIPE here instead of ending
     the relay. */
  signal(SIGPIPE, SIG_IGN);

  /* The signals that end a command wait until the program exists, then are
     passed on to it: blocked here, read from a signalfd. */
  sigset_t forwarded, old;
  sigemptyset(&forwarded);
  sigaddset(&forwarded, SIGTERM);
  sigaddset(&forwarded, SIGINT);
  sigaddset(&forwarded, SIGHUP);
  sigaddset(&forwarded, SIGQUIT);
  sigprocmask(SIG_BLOCK, &forwarded, &old);
  const int signals = signalfd(-1, &forwarded, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0) sigprocmask(SIG_SETMASK, &old, NULL); /* then they end the relay, as a shell's would */

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int i = 0; i < 2; ++i)
    if (streams[i].child_end >= 0) posix_spawn_file_actions_adddup2(&actions, streams[i].child_end, streams[i].fd);
  /* The program gets the signal mask and the SIGPIPE a shell would give it. */
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &old);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  const int spawned = posix_spawnp(&pid, command[0], &actions, &attributes, command, environ);
  if (spawned != 0) {
    dprintf(2, "wine-run: %s: %s\n", command[0], strerror(spawned));
    return spawned == EACCES ? 126 : 127;
  }
  for (int i = 0; i < 2; ++i)
    if (streams[i].source >= 0) close(streams[i].child_end);

  Line fault = {{0}, 0};
  const int program = (int)syscall(SYS_pidfd_open, pid, 0);
  if (program >= 0)
    Relay(program, signals, pid, streams, 2, &fault);
  else
    Add(&fault, "pidfd_open: %s", strerror(errno));
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  const int status = WIFSIGNALED(raw) ? -WTERMSIG(raw) : WEXITSTATUS(raw);
  const double lasted = Now() - started;
  const int silent = !SaidSomething(&streams[0]) && !SaidSomething(&streams[1]);
  if (!fault.used)
    for (int i = 0; i < 2; ++i)
      if (streams[i].fault[0] && strcmp(streams[i].fault, "broken pipe") != 0)
        Add(&fault, "%s%s: %s", fault.used ? "; " : "", streams[i].name, streams[i].fault);
  const char* always = getenv("VOG_WINE_ACCOUNT");
  if ((status != 0 && silent) || status < 0 || fault.used || (always && strcmp(always, "1") == 0)) {
    const char* program_path = argc > 2 ? command[1] : command[0];
    const char* slash = strrchr(program_path, '/');
    Line line = {{0}, 0};
    Add(&line, "wine-run: %s ", slash ? slash + 1 : program_path);
    if (status < 0)
      Add(&line, "died of signal %d (%s), status %d", -status, strsignal(-status), 128 - status);
    else
      Add(&line, "ended with status %d", status);
    Add(&line, "%s after %.2f s", silent ? " without a word" : "", lasted);
    for (int i = 0; i < 2; ++i)
      if (!streams[i].shared) Account(&streams[i], &line);
    ServerAccount(server_before, status == 1 && silent, &line);
    if (fault.used) Add(&line, "; passing on the output failed: %s", fault.text);
    Add(&line, "\n");
    if (write(2, line.text, line.used) < 0) {
      /* nowhere left to say it */
    }
  }
  return status < 0 ? 128 - status : status;
}
