#!/usr/bin/env bash
# One writer at a time, across the runtimes: the write lock a writer holds is
# seen by the native programs and by those under Wine, made deterministic by
# the file layer's pause (VOG_FILE_PAUSE: a writer waits before its Nth change,
# holding its lock, until the test lets it go).
# 1. A writer stopped in the middle of its write (the file half written, its
#    record beside): a program of the other runtime opening the file reads it
#    without mending (the file and the records untouched), a second writer is
#    refused with status 4 and the words "another program is writing PATH now;
#    try again when it is done"; let go, the stopped writer ends 0 and the file
#    is whole (it decodes through ffmpeg without an error to the original's
#    audio, the write's change present, no record left). Natively: native readers and writers; in the Windows
#    builds: the native mp4dump stopped, opened by the host (`tags`, `tag`)
#    and mp4dump under Wine, and a writer under Wine (the host's `tag`,
#    mp4dump --rewrite) stopped, opened by the native mp4dump.
# 2. Two writers started together, each paused at its first change: the one
#    that takes the lock first pauses holding it, the other is refused at the
#    lock (status 4 and the words, never having paused); then the first is let
#    go: exactly one wrote, the file is what that writer alone makes of it
#    (and decodes through ffmpeg without an error to the original's audio), no
#    record left. Natively two native writers; in the Windows builds also two
#    under Wine, the native one with one under Wine (both orders), and two
#    under Wine in two prefixes (two Wine servers).
# 3. A volume without locks (a library preloaded that makes every fcntl lock
#    fail with ENOLCK, as such a volume does): two writers started together
#    are both refused with status 4 and words (the system refusing the lock,
#    or the other writer), the file byte-identical, no record left.
#    Natively two native writers; in the Windows builds two under Wine in a
#    prefix whose Wine server runs with that library (Wine takes LockFileEx as
#    granted when the system refuses it: the programs see that no lock was
#    taken).
# The native mp4dump of the Windows builds is the native tree's, where it is
# built (in CI it is): where it is not, the parts across the runtimes are left
# out with a note and those parts run with programs under Wine alone.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
. "$VOG_SOURCE_DIR/mp4/tests/write_lib.sh"
require_tool ffmpeg ffprobe
# In memory where the system has it: the writes flush the disk at every step.
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
# The writers' pauses and ends, waited for on a fifo (watched).
watch_init "$work" || fail "no fifo in $work"
prefix2= prefix3=
cleanup() {
  touch "$work"/*.log.go 2>/dev/null
  write_test_end
  [ -n "$prefix2" ] && "$VOG_SOURCE_DIR/scripts/wine-session" stop "$prefix2"
  if [ -n "$prefix3" ]; then
    "$VOG_SOURCE_DIR/scripts/wine-session" stop "$prefix3"
    # That prefix's server takes no lock on its own lock file either (the
    # library makes every lock fail), so `wineserver -k` finds no server
    # there: its processes are ended by their ids.
    local e
    for e in $(grep -lxzF "WINEPREFIX=$prefix3" /proc/[0-9]*/environ 2>/dev/null); do
      e=${e#/proc/}
      kill "${e%/environ}" 2>/dev/null
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# What the host's runs leave in the Wine prefix's temporary folder is judged
# at the end (scratch_sweep_check).
scratch_snapshot "$work/scratch.before"
watchdog_start "$work/progress"
win=${VOG_WIN32:-OFF}
runs=10

native=$VOG_BIN_DIR/mp4dump
if [ "$win" = ON ]; then
  native=$VOG_SOURCE_DIR/build/native/bin/mp4dump
  [ -x "$native" ] || { echo "note: no native mp4dump built ($native): the parts across the runtimes are left out"; native=; }
fi

# The source holds a title: the host's tag replaces it, so that its first
# change is the write's own (a field the file does not hold yet is first tried
# in a scratch render, whose changes the switches would count before it).
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=1:sample_rate=44100" -c:a aac -b:a 64k -metadata title=orig \
  "$work/orig.m4a" || fail "ffmpeg source"
want=$(audio "$work/orig.m4a")
[[ "$want" == MD5=* && "$want" != *$'\n'* ]] || fail "ffmpeg does not decode the source cleanly: [$want]"
f=$work/f.m4a
long=$(head -c 6000 /dev/zero | tr '\0' x)

# act WHO WHAT FILE: runs a program on FILE, its output and errors on standard
# output, returning its status. WHO: native (mp4dump), wine (mp4dump under
# Wine), host (the stand-in host), host2 (the host in the second prefix).
# WHAT: read, or a write: a (mp4dump --rewrite --grow 300, in place; the host
# `tag` title=a) or b (mp4dump --rewrite --grow 4096 --copy, through a backup;
# the host `tag` a title of 6000 letters, past the room the file has).
# With LOG set, the program logs its changes there (VOG_FILE_LOG, the path as
# WHO's runtime names it), and pauses before change PAUSE when that is set.
LOG= PAUSE=
act() {
  local who=$1 what=$2 file=$3 args
  case $who-$what in
    native-read | wine-read) args=("$file") ;;
    native-a | wine-a) args=(--rewrite --grow 300 "$file") ;;
    native-b | wine-b) args=(--rewrite --grow 4096 --copy "$file") ;;
    host*-read) args=(tags "$file") ;;
    host*-a) args=(tag "$file" --tag "title=a") ;;
    host*-b) args=(tag "$file" --tag "title=$long") ;;
  esac
  (
    if [ -n "$LOG" ]; then
      if [ "$who" = native ]; then export VOG_FILE_LOG=$LOG; else export VOG_FILE_LOG=$(hostpath "$LOG"); fi
      [ -z "$PAUSE" ] || export VOG_FILE_PAUSE=$PAUSE
    fi
    [ "$who" = host2 ] && export WINEPREFIX=$prefix2
    case $who in
      native) ASAN_OPTIONS=$asan "$native" "${args[@]}" 2>&1 ;;
      wine) run_build_tool mp4dump "${args[@]}" 2>&1 ;;
      host*) run_tool host "${args[@]}" 2>&1 | tr -d '\r'; exit "${PIPESTATUS[0]}" ;;
    esac
  )
}

# The native build's sanitizers look for leaks at the end of every program,
# which costs more than the program: they do so in each write's first run
# (learn), not in the ten of each pair after it.
first_asan=${ASAN_OPTIONS:-}
repeat_asan=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

# What each write makes of the file alone ($made[WHO-WHAT], the file's sum),
# and the step where it is stopped in the middle ($mid[WHO-WHAT]): its third
# write or truncation of the file itself (fewer: its last), from a run with
# the log on.
declare -A made mid
learn() {
  local key=$1-$2 n
  progress "$key alone"
  asan=$first_asan
  cp "$work/orig.m4a" "$f"
  rm -f "$work/steps"
  LOG=$work/steps act "$1" "$2" "$f" > "$work/out" || fail "$key alone: $(cat "$work/out")"
  made[$key]=$(sum "$f")
  # A whole run that damages the media fails: it does not define the file.
  # Its decode is kept by the file's md5 for the runs that make these bytes.
  audio_known "$f"
  [ "$audio_said" = "$want" ] || fail "$key alone: the file does not keep the media: ffmpeg gives [$audio_said]"
  n=$(file_changes "$work/steps" "$f" | head -3 | tail -1)
  [ -n "$n" ] || fail "$key: no change of the file in its steps: $(cat "$work/steps")"
  mid[$key]=${n:-1}
  # The next runs repeat it: no leak search there.
  asan=$repeat_asan
}

# start WHO WHAT STEP: starts a write of $f in the background, paused before
# its change STEP, logging into $work/WHO-WHAT.log (a fifo: its lines land in
# $work/WHO-WHAT.log.lines, its pause and end are events of WHO-WHAT); $pid is
# its relay (watched), its output in $work/WHO-WHAT.out.
start() {
  LOG=$work/$1-$2.log PAUSE=$3 watched "$1-$2" "$work/$1-$2.log" act "$1" "$2" "$f" > "$work/$1-$2.out"
}

# refused WHO OUT RC WHAT: a write refused at the lock, with status 4 and the
# words, naming the file as WHO was given it.
refused() {
  local name=$f
  [ "$1" = native ] || name=$(hostpath "$f")
  [ "$3" -eq 4 ] && grep -qF "another program is writing $name now; try again when it is done" "$2" ||
    { fail "$4: not refused with status 4 and the words: $3 $(cat "$2")"; return 1; }
}

# whole WHO-WHAT WHAT: the file decodes through ffmpeg without an error to the
# original's audio, and is what that write alone makes (byte for byte, its
# audio checked by learn too), no record beside.
whole() {
  audio_known "$f"
  [ "$audio_said" = "$want" ] || fail "$2: the file does not keep the media: ffmpeg gives [$audio_said] for [$want]"
  [ "$(sum "$f")" = "${made[$1]}" ] || fail "$2: the file is not what $1 alone makes of it"
  [ -z "$(records "$f")" ] || fail "$2: records left: $(records "$f")"
}

# pick CHOICES RUN: of "x|y|...", the one for run RUN (in turn).
pick() {
  local choices
  IFS='|' read -r -a choices <<< "$1"
  echo "${choices[$(($2 % ${#choices[@]}))]}"
}

# 1. A writer stopped mid-write: stopped WRITER OPENERS..., each a WHO-WHAT or
# choices taken in turn ("host-read|wine-read").
stopped() {
  local writers=$1 writer run opener before beside rc tally=0 took=$SECONDS
  shift
  for ((run = 1; run <= runs; run++)); do
    writer=$(pick "$writers" $run)
    progress "$writer stopped mid-write, run $run, opened by $*"
    cp "$work/orig.m4a" "$f"
    start "${writer%-*}" "${writer#*-}" "${mid[$writer]}"
    local w=$pid
    if ! watched_pause "$writer"; then
      fail "$writer run $run: did not pause: $(cat "$work/$writer.log.lines" "$work/$writer.out" 2>/dev/null)"
      touch "$work/$writer.log.go"
      watched_end "$writer" "$w" "$([ "$ev_what" = end ] && echo taken)"
      continue
    fi
    before=$(sum "$f")
    beside=$(records "$f")
    [ -n "$beside" ] || fail "$writer run $run: no record beside the file stopped mid-write"
    # The openers at once: none can take the lock.
    local pids=() openers=()
    for opener in "$@"; do
      opener=$(pick "$opener" $run)
      openers+=("$opener")
      act "${opener%-*}" "${opener#*-}" "$f" > "$work/$opener.said" &
      pids+=($!)
    done
    local i
    for i in "${!openers[@]}"; do
      opener=${openers[$i]}
      wait "${pids[$i]}"; rc=$?
      # A reader reads the file as it stands (a writer's open file is shared
      # with readers on every runtime); a writer is refused at the lock.
      if [ "${opener#*-}" = read ]; then
        [ $rc -eq 0 ] || { fail "$writer run $run: $opener did not read the file: $rc $(cat "$work/$opener.said")"; continue; }
      else
        refused "${opener%-*}" "$work/$opener.said" $rc "$writer run $run: $opener" || continue
      fi
      tally=$((tally + 1))
    done
    [ "$(sum "$f")" = "$before" ] && [ "$(records "$f")" = "$beside" ] ||
      fail "$writer run $run: the file or its records changed while the writer was stopped: $(cat "$work"/*.said)"
    grep -h "put back" "$work"/*.said && fail "$writer run $run: an opener mended the file"
    touch "$work/$writer.log.go"
    watched_end "$writer" "$w"; rc=$?
    [ $rc -eq 0 ] || fail "$writer run $run: the stopped writer, let go, ended $rc: $(cat "$work/$writer.out")"
    whole "$writer" "$writer run $run"
    rm -f "$work"/*.said
  done
  echo "$writers stopped mid-write, $runs runs: $* read with nothing mended or refused; $tally openings as expected; let go, whole ($((SECONDS - took)) s)"
}

# 2. Two writers started together: together A B [STEP] (each a WHO-WHAT or
# choices taken in turn), A started first; with STEP, B started STEP seconds
# later at each run after the first (a program under Wine takes longer to
# reach the lock than a native one: the runs sweep over that time).
together() {
  local run a b ra rb pa pb first second took=$SECONDS step=${3:-0}
  local -A wins=()
  for ((run = 1; run <= runs; run++)); do
    a=$(pick "$1" $run) b=$(pick "$2" $run)
    progress "$a with $b started together, run $run"
    cp "$work/orig.m4a" "$f"
    start "${a%-*}" "${a#*-}" 1; pa=$pid
    [ "$step" = 0 ] || sleep "$(awk -v s="$step" -v r=$run 'BEGIN { print s * (r - 1) }')"
    start "${b%-*}" "${b#*-}" 1; pb=$pid
    # Whichever ends first was refused; the other holds the lock, paused.
    # Both paused: both took the lock.
    local -A held=()
    first=
    while next_event; do
      [ "$ev_key" = "$a" ] || [ "$ev_key" = "$b" ] || continue
      if [ "$ev_what" = end ]; then first=$ev_key ra=$ev_rc; break; fi
      held[$ev_key]=1
      if [ ${#held[@]} -eq 2 ]; then
        fail "$a with $b run $run: both took the lock"
        wins[both]=$((${wins[both]:-0} + 1))
        touch "$work/$a.log.go" "$work/$b.log.go"
        wait "$pa" "$pb"; watch_drain
        continue 2
      fi
    done
    if [ -z "$first" ]; then
      fail "$a with $b run $run: neither ended nor both paused within 180 s"
      touch "$work/$a.log.go" "$work/$b.log.go"
      wait "$pa" "$pb"; watch_drain
      continue
    fi
    if [ "$first" = "$a" ]; then second=$b; wait "$pa"; else second=$a; wait "$pb"; fi
    refused "${first%-*}" "$work/$first.out" $ra "$a with $b run $run: $first (ended first)"
    grep -q " pause " "$work/$first.log.lines" 2>/dev/null && fail "$a with $b run $run: the refused $first had paused"
    local taken=
    if [ -z "${held[$second]:-}" ] && ! watched_pause "$second"; then
      fail "$a with $b run $run: $second did not pause: $(cat "$work/$second.out")"
      [ "$ev_what" = end ] && taken=taken
    fi
    touch "$work/$second.log.go"
    watched_end "$second" "$([ "$second" = "$a" ] && echo "$pa" || echo "$pb")" $taken
    rb=$?
    [ $rb -eq 0 ] || fail "$a with $b run $run: $second, let go, ended $rb: $(cat "$work/$second.out")"
    whole "$second" "$a with $b run $run"
    wins[$second]=$((${wins[$second]:-0} + 1))
  done
  local said=() w
  for w in "${!wins[@]}"; do said+=("$w ${wins[$w]}"); done
  echo "$1 with $2 started together, $runs runs: one wrote, the other refused, whole (wrote: ${said[*]}; ${step}s apart at each run) ($((SECONDS - took)) s)"
}

# 3. A volume without locks: the library that makes every fcntl lock fail.
nolocks=$work/nolocks.so
cat > "$work/nolocks.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
static int refused(int cmd, void* arg) {
  const struct flock* l = arg;
  return (cmd == F_SETLK || cmd == F_SETLKW || cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW) && l &&
         l->l_type != F_UNLCK;
}
#define WRAP(name)                                                   \
  int name(int fd, int cmd, ...) {                                   \
    static int (*real)(int, int, ...);                               \
    va_list ap;                                                      \
    va_start(ap, cmd);                                               \
    void* arg = va_arg(ap, void*);                                   \
    va_end(ap);                                                      \
    if (refused(cmd, arg)) {                                         \
      errno = ENOLCK;                                                \
      return -1;                                                     \
    }                                                                \
    if (!real) real = (int (*)(int, int, ...))dlsym(RTLD_NEXT, #name); \
    return real(fd, cmd, arg);                                       \
  }
WRAP(fcntl)
WRAP(fcntl64)
C
cc=$(command -v cc || command -v clang || command -v gcc)
[ -n "$cc" ] && "$cc" -shared -fPIC -O1 -o "$nolocks" "$work/nolocks.c" -ldl || fail "the library without locks did not build"

# without_locks WHO...: two writers of $f (a and b) started together with the
# library preloaded; both refused with status 4 and words, the file and its
# folder as they were.
without_locks() {
  local who=$1 ra rb before said
  progress "$who writers on a volume without locks"
  cp "$work/orig.m4a" "$f"
  before=$(sum "$f")
  (
    export LD_PRELOAD=$nolocks ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0:detect_leaks=0
    [ "$who" = native ] || export WINEPREFIX=$prefix3
    act "$who" a "$f" > "$work/nolocks-a.out" 2>&1 & pa=$!
    act "$who" b "$f" > "$work/nolocks-b.out" 2>&1 & pb=$!
    wait $pa; echo $? > "$work/nolocks-a.rc"
    wait $pb; echo $? > "$work/nolocks-b.rc"
  )
  for w in a b; do
    said=$(cat "$work/nolocks-$w.out")
    [ "$(cat "$work/nolocks-$w.rc")" = 4 ] && [[ "$said" == *"the system refuses to lock it for writing"* ||
      "$said" == *"another program is writing"* ]] ||
      fail "$who $w on a volume without locks: not refused with status 4 and words: $(cat "$work/nolocks-$w.rc") $said"
  done
  [ "$(sum "$f")" = "$before" ] && [ -z "$(records "$f")" ] ||
    fail "$who writers on a volume without locks: the file changed or records were left: $(records "$f")"
  echo "$who: two writers on a volume without locks, both refused with status 4 and words, the file as it was"
}

if [ "$win" != ON ]; then
  learn native a
  learn native b
  stopped native-a native-read native-b
  together native-a native-b
  without_locks native
  exit $status
fi

# The Windows builds. A second prefix: its own Wine server and registry; drive
# C, Wine's own files, which these programs only read, is the build prefix's.
prefix1=${WINEPREFIX:-$VOG_SOURCE_DIR/build/${VOG_WINE_ARCH:-win64}/wineprefix}
prefix2=$work/prefix2
mkdir "$prefix2"
for p in "$prefix1"/* "$prefix1"/.update-timestamp; do
  case $(basename "$p") in drive_c) ln -s "$p" "$prefix2/drive_c" ;; *) cp -a "$p" "$prefix2/" ;; esac
done
"$VOG_SOURCE_DIR/scripts/wine-session" start "${VOG_WINE_ARCH:-win64}" "$prefix2"
# A program kept running in each prefix for the whole test (keep_wine).
keep_wine "$prefix1"
keep_wine "$prefix2"

learn host a
learn host b
learn wine a
learn wine b
made[host2-b]=${made[host-b]}
if [ -n "$native" ]; then
  learn native a
  learn native b
  stopped native-a "host-read|wine-read" "wine-b|host-b"
  stopped "host-a|wine-a" native-read native-b
  together native-a "host-b|wine-b"
  together "host-a|wine-a" native-b 0.05
else
  stopped "host-a|wine-a" "host-read|wine-read" "wine-b|host-b"
fi
together "host-a|wine-a|host-a" "wine-b|host-b|host-b" 0.05
together host-a host2-b 0.05

# A third prefix whose Wine server makes every lock fail, as on a volume
# without locks.
prefix3=$work/prefix3
mkdir "$prefix3"
for p in "$prefix1"/* "$prefix1"/.update-timestamp; do
  case $(basename "$p") in drive_c) ln -s "$p" "$prefix3/drive_c" ;; *) cp -a "$p" "$prefix3/" ;; esac
done
LD_PRELOAD=$nolocks "$VOG_SOURCE_DIR/scripts/wine-session" start "${VOG_WINE_ARCH:-win64}" "$prefix3"
without_locks wine
scratch_sweep_check "$work/scratch.before" "$work"
exit $status
