# Shared by the tests of writes into a user's file (write_records.sh,
# write_steps.sh, write_together.sh, write_others.sh), sourced after
# tests/support/testlib.sh:
#
# sum FILE              the md5 of FILE's bytes.
# audio FILE            ffmpeg's md5 of FILE's decoded audio, and ffmpeg's
#                       complaints, if any, after it.
# records FILE          the records beside FILE with their sums, one a line
#                       ("f.m4a.vog-undo SUM").
# file_changes STEPS FILE
#                       the numbers of the steps in the log STEPS (VOG_FILE_LOG:
#                       "N KIND PATH") that change FILE itself (its writes and
#                       truncations), one a line; FILE by its name, the folder
#                       taken off (a link's writes are logged under its
#                       target's name, which is matched too).
# keep_wine PREFIX      Wine ends a prefix's own service processes once its
#                       last program ends, and the next program starts them
#                       again (some 2 s): a program kept running in the prefix
#                       (cmd.exe reading from a fifo) spares that at every
#                       start. It is started outside the test's shell's
#                       children (see below) and reads its fifo from a loop
#                       that holds it open while the test's shell lives, so
#                       it ends on its own when the test ends, however the
#                       test ends. stop_wine_keepers ends the keepers at once
#                       (call it from the EXIT trap, or write_test_end).
#                       PREFIX empty: the build's own.
# scratch_sweep_check SNAPSHOT DIR
#                       in the Windows builds, after the test's kills: a later
#                       run of the host (a `tag` of a new field into a file it
#                       makes in DIR), which removes what the hosts killed
#                       left in the temporary folder of the Wine prefix (their
#                       scratch folders, their renders and records); then
#                       scratch_check SNAPSHOT (testlib.sh, SNAPSHOT made by
#                       scratch_snapshot when the test began): nothing of the
#                       test's runs is left there.
#
# No process that lives as long as the test may be a child of a shell that
# waits for its lanes: bash's `wait -n` checks its jobs for one running, lets
# the child signal in and then blocks in waitpid(-1). A lane that ends in
# between is reaped by the signal's handler, and the blocking wait then waits
# for whichever child ends next: the keeper, were it one, so the test would
# stop until CTest's timeout. Without such a child that wait ends at the next
# lane's end, or at once when none is left.

sum() { md5sum < "$1" | cut -d' ' -f1; }

# Without a command substitution (one process, md5sum, in place of three), for
# loops over many files; $sum_tmp names a scratch file prefix in the test's own
# folder (the file is NAME.PID, so that lanes do not share one: the PID taken
# in the caller's shell, not in the child a redirection is expanded in).
# sum_v FILE            sets $sum_said to FILE's md5 ("" when it cannot be read).
# sums FILE...          sets sum_of[FILE] to each FILE's md5 (one md5sum for
#                       the list; a file that cannot be read has none).
declare -A sum_of=()
sum_v() {
  sum_said=
  if [ -z "${sum_tmp:-}" ]; then sum_said=$(sum "$1"); return; fi
  local t=$sum_tmp.$BASHPID
  md5sum < "$1" > "$t" 2> /dev/null && read -r sum_said _ < "$t"
}
sums() {
  local s f t=$sum_tmp.$BASHPID
  sum_of=()
  [ $# -gt 0 ] || return 0
  md5sum -- "$@" > "$t" 2> /dev/null
  while read -r s f; do sum_of[$f]=$s; done < "$t"
}

audio() { ffmpeg -nostdin -v error -i "$1" -map 0:a -f md5 - 2>&1; }

records() {
  local r
  for r in "$1".vog-*; do [ -e "$r" ] && echo "$(basename "$r") $(sum "$r")"; done
}

file_changes() {
  sed -E 's#[^ ]*[/\\]##g' "$1" | awk -v t="$(basename "$(readlink -f "$2")")" -v u="$(basename "$2")" \
    '($2 == "write" || $2 == "truncate") && ($3 == t || $3 == u) { print $1 }'
}

wine_keepers=() wine_keeper_pipes=()
keep_wine() {
  local fifo shell=$$ pids started
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/vog-keep.XXXXXX")
  mkfifo "$fifo" || return 1
  wine_keeper_pipes+=("$fifo")
  # Started from a subshell that ends at once: the loop and the program are
  # not this shell's children. The loop's write end of the fifo closes when
  # this shell is gone (or the loop is ended): cmd.exe reads its end and ends.
  pids=$(
    [ -z "$1" ] || export WINEPREFIX=$1
    { while kill -0 "$shell"; do sleep 2; done; } > "$fifo" 2> /dev/null < /dev/null &
    echo $!
    "$VOG_SOURCE_DIR/scripts/wine-run" cmd.exe < "$fifo" > /dev/null 2>&1 &
    echo $!
  )
  mapfile -t started <<< "$pids"
  wine_keepers+=("${started[@]}")
}
stop_wine_keepers() {
  local k tries
  [ ${#wine_keepers[@]} -eq 0 ] || kill "${wine_keepers[@]}" 2>/dev/null
  # Not children: waited for by polling, 5 s at most.
  for k in "${wine_keepers[@]}"; do
    for ((tries = 0; tries < 100; tries++)); do kill -0 "$k" 2>/dev/null || break; sleep 0.05; done
  done
  rm -f "${wine_keeper_pipes[@]}"
  wine_keepers=() wine_keeper_pipes=()
}

# audio_known FILE      sets $audio_said to what `audio FILE` says, asking
#                       ffmpeg once for each content (by FILE's md5): bytes
#                       decoded before are not decoded again. What is known
#                       is kept in this shell and, when $audio_cache names a
#                       folder (its caller makes and removes it), in that
#                       folder too, where lanes (subshells) share it.
declare -A audio_by_sum=()
audio_cache=""
audio_known() {
  local s
  sum_v "$1"; s=$sum_said
  if [ -z "${audio_by_sum[$s]+set}" ]; then
    if [ -n "$audio_cache" ] && [ -f "$audio_cache/$s" ]; then
      audio_by_sum[$s]=$(< "$audio_cache/$s")
    else
      audio_by_sum[$s]=$(audio "$1")
      [ -z "$audio_cache" ] || printf '%s\n' "${audio_by_sum[$s]}" > "$audio_cache/$s"
    fi
  fi
  audio_said=${audio_by_sum[$s]}
}

# audio_batch FILE...   decodes, in one ffmpeg, every FILE whose content
#                       audio_known has not met, for audio_known to answer
#                       from: only when that ffmpeg ends 0 without a word, so
#                       that each FILE decoded cleanly and its md5 is the one
#                       `audio FILE` says (else nothing is learnt, and
#                       audio_known asks ffmpeg for each FILE alone).
#                       $sum_tmp names the scratch prefix.
audio_batch() {
  local f s i=0 ins=() outs=() keys=() t=$sum_tmp.$BASHPID.audio line
  declare -A met=()
  [ $# -gt 0 ] && [ -n "${sum_tmp:-}" ] || return 0
  sums "$@"
  for f; do
    s=${sum_of[$f]:-}
    [ -n "$s" ] && [ -z "${audio_by_sum[$s]+set}" ] && [ -z "${met[$s]:-}" ] || continue
    if [ -n "$audio_cache" ] && [ -f "$audio_cache/$s" ]; then continue; fi
    met[$s]=1
    ins+=(-i "$f") outs+=(-map "$i:a" -f md5 "$t.$i") keys+=("$s")
    i=$((i + 1))
  done
  [ $i -gt 1 ] || return 0
  ffmpeg -nostdin -v error "${ins[@]}" "${outs[@]}" > "$t.err" 2>&1 || return 0
  [ ! -s "$t.err" ] || return 0
  for ((i = 0; i < ${#keys[@]}; i++)); do
    line=
    read -r line < "$t.$i"
    [[ "$line" == MD5=* ]] || continue
    audio_by_sum[${keys[i]}]=$line
    [ -z "$audio_cache" ] || printf '%s\n' "$line" > "$audio_cache/${keys[i]}"
  done
}

# Programs paused by the file layer (VOG_FILE_PAUSE), waited for without
# polling: a program's log is a fifo that a relay reads, appending its lines
# to LOG.lines and telling each pause and the program's end on one fifo of
# events that the test reads.
# watch_init DIR        makes that fifo in DIR, held open on $watch_fd.
# watched KEY LOG CMD...
#                       runs CMD in the background (its output as the caller
#                       sends it), CMD logging into LOG (VOG_FILE_LOG, made a
#                       fifo here; its go file is LOG.go); $pid is the relay,
#                       which ends with CMD's status.
# next_event [SECONDS]  the next event in $ev_key $ev_what (pause or end) and
#                       $ev_rc (the status, at an end); false when none comes
#                       within SECONDS (180).
# watched_pause KEY     true once KEY has paused, false once it has ended
#                       (its end event taken) or when nothing comes; other
#                       programs' events are passed over.
# watch_drain           takes the events already told (after a failure, whose
#                       programs were waited for without their events).
# watched_end KEY PID [taken]
#                       waits for KEY's end and returns its status; its end
#                       event is taken from the fifo, unless "taken" says an
#                       earlier read took it.
watch_init() {
  watch_events=$1/events
  rm -f "$watch_events"
  mkfifo "$watch_events" && exec {watch_fd}<>"$watch_events"
}
watched() {
  local key=$1 log=$2
  shift 2
  rm -f "$log" "$log.go" "$log.lines"
  mkfifo "$log" || return 1
  (
    # Held open for writing too: the program opens and closes its log at
    # every line, which then never ends the relay's reading.
    exec 3<>"$log"
    ( "$@" 3<&-; echo "end $?" > "$log" ) &
    while IFS= read -r line <&3; do
      case $line in
        "end "*) echo "$key end ${line#end }" > "$watch_events"; exit "${line#end }" ;;
        *" pause "*) echo "$line" >> "$log.lines"; echo "$key pause" > "$watch_events" ;;
        *) echo "$line" >> "$log.lines" ;;
      esac
    done
  ) &
  pid=$!
}
next_event() {
  ev_key= ev_what= ev_rc=
  IFS=' ' read -r -t "${1:-180}" ev_key ev_what ev_rc <&"$watch_fd"
}
watched_pause() {
  while next_event; do
    [ "$ev_key" = "$1" ] || continue
    [ "$ev_what" = pause ] && return 0
    return 1
  done
  return 1
}
watch_drain() {
  while read -r -t 0 -u "$watch_fd"; do read -r -u "$watch_fd" || break; done
}
watched_end() {
  if [ "${3:-}" != taken ]; then
    while next_event; do [ "$ev_key" = "$1" ] && [ "$ev_what" = end ] && break; done
  fi
  wait "$2"
}

# in_lane COMMAND...    runs COMMAND in the background once fewer than $lanes
#                       (default 3) of its commands run; lanes_wait waits for
#                       them all. A command's outcome goes to files (a lane
#                       is a subshell: its fail calls are lost). Both wait for
#                       the lanes' own processes by their ids, never for any
#                       child; a lane says what it runs to the watchdog.
lane_pids=()
in_lane() {
  local done_pid i
  if [ ${#lane_pids[@]} -ge "${lanes:-3}" ]; then
    wait -n -p done_pid "${lane_pids[@]}"
    for i in "${!lane_pids[@]}"; do [ "${lane_pids[i]}" != "${done_pid:-}" ] || unset 'lane_pids[i]'; done
    lane_pids=("${lane_pids[@]}")
  fi
  lane_run "$@" &
  lane_pids+=($!)
}
lane_run() {
  local said="lane: $*"
  progress "${said:0:300}"
  "$@"
  # Its end, as progress: the folder of the notes changes.
  [ -z "$progress_dir" ] || rm -f "$progress_dir/$BASHPID"
}
lanes_wait() {
  [ ${#lane_pids[@]} -eq 0 ] || wait "${lane_pids[@]}"
  lane_pids=()
}

# The watchdog: a write test that stops making progress ends itself, saying
# where it stopped, well before CTest's timeout.
# watchdog_start DIR    makes DIR (in the test's work folder) for the notes of
#                       progress and starts the watchdog, outside the shell's
#                       children. When no note changes for $VOG_TEST_STALL
#                       seconds (600: a step under Wine on a loaded machine
#                       takes seconds, the longest of one program about a
#                       minute), it writes DIR/stalled (every note with its
#                       age, the processes left under the test's shell), ends
#                       those processes and then the shell (SIGTERM: its EXIT
#                       trap runs, and the test fails). It ends on its own when
#                       the shell is gone.
# progress WHAT         the note of the caller (the test's shell or a lane,
#                       one note each): what it is doing now.
# write_test_end        for the EXIT trap: says what the watchdog found, if it
#                       fired, ends it and the Wine keepers.
progress_dir="" watchdog=""
progress() { [ -z "$progress_dir" ] || printf '%s\n' "$*" > "$progress_dir/$BASHPID"; }
watchdog_start() {
  progress_dir=$1
  mkdir -p "$progress_dir" || return 1
  progress "started"
  watchdog=$(watchdog_run "$$" "$progress_dir" "${VOG_TEST_STALL:-600}" < /dev/null > /dev/null 2>&1 & echo $!)
}
watchdog_run() {
  local shell=$1 dir=$2 bound=$3 poll n f p kids
  poll=$((bound / 10)); [ $poll -ge 1 ] || poll=1; [ $poll -le 30 ] || poll=30
  while sleep "$poll"; kill -0 "$shell"; do
    [ -z "$(find "$dir" -newermt "@$((EPOCHSECONDS - bound))" -print -quit)" ] || continue
    # Stopped: the shell first, so that it starts nothing more, then what
    # runs under it (twice: a lane may have started a program meanwhile).
    kill -STOP "$shell"
    kids=$(watchdog_kids "$shell")
    # shellcheck disable=SC2086
    [ -z "$kids" ] || kill -STOP $kids 2>/dev/null
    kids=$(watchdog_kids "$shell")
    # shellcheck disable=SC2086
    [ -z "$kids" ] || kill -STOP $kids 2>/dev/null
    {
      echo "FAIL: no progress for $bound s (VOG_TEST_STALL); where the test stood:"
      for f in "$dir"/[0-9]*; do
        [ -f "$f" ] || continue
        n=${f##*/}
        [ "$n" = "$shell" ] && p="the test's shell" || p="lane $n"
        echo "  $p, for $((EPOCHSECONDS - $(stat -c %Y "$f"))) s: $(< "$f")"
      done
      echo "  the processes left under the test's shell ($shell):"
      # shellcheck disable=SC2086
      [ -z "$kids" ] || ps -o pid=,ppid=,etimes=,args= -p $kids | sed 's/^/    /'
    } > "$dir/stalled.part"
    mv "$dir/stalled.part" "$dir/stalled"
    # shellcheck disable=SC2086
    [ -z "$kids" ] || { kill $kids; kill -CONT $kids; } 2>/dev/null
    kill -TERM "$shell"; kill -CONT "$shell"
    sleep 5
    # shellcheck disable=SC2086
    [ -z "$kids" ] || kill -KILL $kids 2>/dev/null
    return
  done
}
# watchdog_kids PID: the processes under PID (its children, theirs...).
watchdog_kids() {
  ps -e -o pid=,ppid= | awk -v root="$1" '{ up[$1] = $2 }
    END { for (p in up) { q = p; while (q in up && q != root && q > 1) q = up[q]; if (q == root && p != root) print p } }'
}
write_test_end() {
  # Fired, it ends what is left under the shell itself.
  if [ -n "$progress_dir" ] && [ -f "$progress_dir/stalled" ]; then
    cat "$progress_dir/stalled"
  elif [ -n "$watchdog" ]; then
    kill "$watchdog" 2>/dev/null
  fi
  watchdog=""
  stop_wine_keepers
}

scratch_sweep_check() {
  [ "${VOG_WIN32:-OFF}" = ON ] || return 0
  local said
  ffmpeg -nostdin -v error -y -f lavfi -i sine=d=0.2 -c:a aac "$2/sweep.m4a" || fail "ffmpeg: the sweeping run's file"
  said=$(run_tool host tag "$2/sweep.m4a" --tag album=Swept 2>&1) || fail "the sweeping run (host tag): $said"
  scratch_check "$1"
}
