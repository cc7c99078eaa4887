#!/usr/bin/env bash
# A file renamed over the target while a write into it is under way (a sync
# client's or an editor's save): the write owns the file it locked, through
# the one handle it opened as it began, and never reopens the name. A writer
# is stopped by the file layer's pause (VOG_FILE_PAUSE) before its first
# change of the file itself, its record already made beside it; another file
# is renamed over the name; let go, the writer either writes the file it
# locked and ends 0, or fails cleanly (a status below 128, not the pause's
# 86): the renamed-in file keeps every byte and its inode, and no record is
# left beside the name (a record there would describe another file). Roads:
# mp4dump --rewrite in place (--grow 300) and through a copy (--grow 4096
# --copy), natively, and in the Windows builds under Wine and with the
# native tree's mp4dump where it is built.
# The same for the mending of such a write stopped by a kill: the program
# that mends it owns the file it checked as a write does, and a file renamed
# over the name meanwhile is neither written nor given the records, which stay
# beside the name, named (mended, below).
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
. "$VOG_SOURCE_DIR/mp4/tests/write_lib.sh"
require_tool ffmpeg
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'touch "$work"/*.log.go 2>/dev/null; wait; rm -rf "$work"' EXIT
# The writer's pause and end, waited for on a fifo (watched, write_lib.sh).
watch_init "$work" || fail "no fifo in $work"
win=${VOG_WIN32:-OFF}

native=$VOG_BIN_DIR/mp4dump
if [ "$win" = ON ]; then
  native=$VOG_SOURCE_DIR/build/native/bin/mp4dump
  [ -x "$native" ] || { echo "note: no native mp4dump built ($native): the native runs are left out"; native=; }
fi

ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=1:sample_rate=44100" -c:a aac -b:a 64k \
  "$work/orig.m4a" || fail "ffmpeg source"
# The file renamed in: other bytes than the target's (a second encoding).
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=660:duration=1:sample_rate=44100" -c:a aac -b:a 64k \
  "$work/other.m4a" || fail "ffmpeg other"
f=$work/f.m4a
other_sum=$(sum "$work/other.m4a")

# act WHO ROAD LOG [PAUSE]: mp4dump (native or under Wine) rewriting $f,
# logging its changes into LOG, paused before change PAUSE when given.
act() {
  local who=$1 road=$2 log=$3 pause=${4:-} args
  case $road in
    inplace) args=(--rewrite --grow 300 "$f") ;;
    copy) args=(--rewrite --grow 4096 --copy "$f") ;;
    list) args=("$f") ;;
  esac
  (
    if [ "$who" = native ]; then export VOG_FILE_LOG=$log; else export VOG_FILE_LOG=$(hostpath "$log"); fi
    [ -z "$pause" ] || export VOG_FILE_PAUSE=$pause
    case $who in
      native) "$native" "${args[@]}" 2>&1 ;;
      wine) run_build_tool mp4dump "${args[@]}" 2>&1 ;;
    esac
  )
}

# renamed WHO ROAD
renamed() {
  local who=$1 road=$2 key=$1-$2 n rc inode before=$failures
  # The step of the first change of the file itself, from a run alone.
  cp "$work/orig.m4a" "$f"
  rm -f "$work/steps"
  act "$who" "$road" "$work/steps" > "$work/out" || { fail "$key alone: $(cat "$work/out")"; return; }
  n=$(sed -E 's#[^ ]*[/\\]##g' "$work/steps" | awk '($2 == "write" || $2 == "truncate") && $3 == "f.m4a" { print $1; exit }')
  [ -n "$n" ] || { fail "$key: no change of the file in its steps: $(cat "$work/steps")"; return; }
  grep -qE "^[0-9]+ (create|rename) .*f\.m4a\.vog-(undo|check)" <(head -n "$n" "$work/steps") ||
    { fail "$key: no record made before change $n: $(cat "$work/steps")"; return; }
  cp "$work/orig.m4a" "$f"
  local log=$work/$key.log
  # Its log a fifo (watched): the pause is told as it comes.
  watched "$key" "$log" act "$who" "$road" "$log" "$n" > "$work/$key.out"
  if ! watched_pause "$key"; then
    fail "$key: did not pause: $(cat "$log.lines" "$work/$key.out" 2>/dev/null)"
    touch "$log.go"; watched_end "$key" "$pid" "$([ "$ev_what" = end ] && echo taken)"; return
  fi
  cp "$work/other.m4a" "$work/incoming.m4a"
  inode=$(stat -c %i "$work/incoming.m4a")
  mv -f "$work/incoming.m4a" "$f"
  touch "$log.go"
  watched_end "$key" "$pid"; rc=$?
  [ "$(stat -c %i "$f")" = "$inode" ] || fail "$key: the name no longer leads to the file renamed in"
  [ "$(sum "$f")" = "$other_sum" ] || fail "$key: the file renamed over the target was written into (ended $rc: $(cat "$work/$key.out"))"
  [ $rc -lt 128 ] && [ $rc -ne 86 ] || fail "$key: the writer did not end cleanly ($rc): $(cat "$work/$key.out")"
  local left
  left=$(ls "$f".vog-* 2>/dev/null)
  [ -z "$left" ] || fail "$key: records left beside the name: $left"
  [ "$failures" = "$before" ] &&
    echo "$key: paused before change $n, renamed over, ended $rc; the renamed-in file untouched, no record left"
  rm -f "$f".vog-*
  mended "$who" "$road" "$n" renamed
  # A descriptor limit is lowered under a native program only.
  [ "$who" = native ] && mended "$who" "$road" "$n" nofiles
}

# mended WHO ROAD N HOW: the same write stopped (VOG_FILE_FAULT) after its
# first change of the file N, its records beside it; WHO's listing (mp4dump)
# mends it, paused before its own first change (putting the earlier content
# back into the file it checked). Then, by HOW:
# - renamed: another file is renamed over the name, the first kept under a
#   second name; let go, the renamed-in file keeps every byte, the records
#   stay beside the name, named as left for a file replaced by another;
# - nofiles: the program may open no more files (its descriptor limit
#   lowered under it, natively), so the name cannot be opened again to tell
#   which file it leads to; let go, the records stay beside the name, named
#   as left for that failure, with the system's words, never as a file
#   replaced.
# Either way the file the records were made for is whole (as the write left
# it, or put back).
mended() {
  local who=$1 road=$2 n=$3 how=$4 key=$1-$2-mended-$4 rc inode before=$failures stopped records_sum p said
  cp "$work/orig.m4a" "$f"
  ( export VOG_FILE_FAULT=$((n + 1)); act "$who" "$road" "$work/fault.log" ) > "$work/out" 2>&1
  records_sum=$(cat "$f".vog-* 2>/dev/null | md5sum)
  [ -n "$(ls "$f".vog-* 2>/dev/null)" ] || { fail "$key: the stopped write left no record: $(cat "$work/out")"; return; }
  stopped=$(sum "$f")
  local log=$work/$key.log
  watched "$key" "$log" act "$who" list "$log" 1 > "$work/$key.out"
  if ! watched_pause "$key"; then
    fail "$key: the mending did not pause: $(cat "$log.lines" "$work/$key.out" 2>/dev/null)"
    touch "$log.go"; watched_end "$key" "$pid" "$([ "$ev_what" = end ] && echo taken)"; return
  fi
  grep -qE "^1 pause (write|truncate|flush) .*f\.m4a$" "$log.lines" || fail "$key: the mending's first change: $(cat "$log.lines")"
  ln "$f" "$work/kept.m4a"
  case $how in
    renamed)
      cp "$work/other.m4a" "$work/incoming.m4a"
      inode=$(stat -c %i "$work/incoming.m4a")
      mv -f "$work/incoming.m4a" "$f"
      said="was replaced by another file while an interrupted write into it was mended; .*f\.m4a\.vog-\(undo\|check\)" ;;
    nofiles)
      inode=$(stat -c %i "$f")
      p=$(holder "$pid")
      [ -n "$p" ] && prlimit --pid "$p" --nofile=3: || fail "$key: the mending's descriptor limit not lowered (${p:-no process holds $f})"
      said="f\.m4a could not be opened again to check that the name still leads to the file mended (Too many open files); .*f\.m4a\.vog-\(undo\|check\)" ;;
  esac
  touch "$log.go"
  watched_end "$key" "$pid"; rc=$?
  [ "$(stat -c %i "$f")" = "$inode" ] || fail "$key: the name no longer leads to the file it led to"
  [ "$how" != renamed ] || [ "$(sum "$f")" = "$other_sum" ] ||
    fail "$key: the file renamed over the name was changed (ended $rc: $(cat "$work/$key.out"))"
  [ "$(cat "$f".vog-* 2>/dev/null | md5sum)" = "$records_sum" ] ||
    fail "$key: the records were not left as they were: $(ls "$f".vog-* 2>/dev/null)"
  grep -q "$said" "$work/$key.out" || fail "$key: the records left were not named so: $(cat "$work/$key.out")"
  [ "$how" = renamed ] || ! grep -q "replaced" "$work/$key.out" || fail "$key: named a file replaced: $(cat "$work/$key.out")"
  [ "$(sum "$work/kept.m4a")" = "$stopped" ] || [ "$(sum "$work/kept.m4a")" = "$(sum "$work/orig.m4a")" ] ||
    fail "$key: the file the records were made for is neither as the write left it nor put back"
  [ $rc -lt 128 ] && [ $rc -ne 86 ] || fail "$key: the mending did not end cleanly ($rc): $(cat "$work/$key.out")"
  [ "$failures" = "$before" ] &&
    echo "$key: mending paused, $how, ended $rc; the records left and named: $(grep -o "$said" "$work/$key.out" | cut -c1-90)..."
  rm -f "$f".vog-* "$work/kept.m4a"
}

# holder PID: the process among PID's descendants that holds $f open.
holder() {
  local p d
  for p in $(ps -o pid= --ppid "$1"); do
    for d in /proc/"$p"/fd/*; do
      [ "$(readlink "$d" 2>/dev/null)" = "$f" ] && { echo "$p"; return; }
    done
    holder "$p" && return
  done
  return 1
}

for road in inplace copy; do
  [ -n "$native" ] && renamed native "$road"
  [ "$win" = ON ] && renamed wine "$road"
done
exit $status
