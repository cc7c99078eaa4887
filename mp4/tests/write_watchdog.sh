#!/usr/bin/env bash
# The write tests' own machinery (write_lib.sh), on a test made to stop:
# 1. The watchdog: a test whose lane never ends (a sleep), with a bound of 3 s
#    (VOG_TEST_STALL), is ended by it: it fails, says that it made no
#    progress, names the lane's command and the process left (the sleep), and
#    that process is ended; the test goes no further than the stuck lane.
# 2. In the Windows builds, the Wine keepers (keep_wine) of that test are not
#    children of its shell, and are gone once the test has ended; those of a
#    test killed outright (SIGKILL: no EXIT trap runs) end on their own.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
win=${VOG_WIN32:-OFF}

# The made test: ARG 1 its folder, ARG 2 "stuck" (the watchdog's case) or
# "killed" (keepers only, then it waits to be killed).
cat > "$work/made.sh" <<'TEST'
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
. "$VOG_SOURCE_DIR/mp4/tests/write_lib.sh"
dir=$1
trap write_test_end EXIT
if [ "${VOG_WIN32:-OFF}" = ON ]; then
  keep_wine ""
  for k in "${wine_keepers[@]}"; do
    echo "$k $(awk '$1 == "PPid:" { print $2 }' "/proc/$k/status")" >> "$dir/keepers"
  done
fi
echo "$$" > "$dir/shell"
if [ "$2" = killed ]; then
  touch "$dir/ready"
  exec sleep 100000
fi
watchdog_start "$dir/progress"
short() { :; }
stuck() { sleep 100000; }
lanes=2
progress "the made lanes"
in_lane short one
in_lane stuck forever
in_lane short two
in_lane short three
lanes_wait
echo "past the stuck lane"
TEST

# gone PID...: true once none of the processes runs (polled, 60 s at most).
gone() {
  local p tries
  for p; do
    for ((tries = 0; tries < 600; tries++)); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$p" 2>/dev/null && return 1
  done
  return 0
}

# 1. (and 2. for the stuck test's keepers)
mkdir "$work/stuck"
# (The shell's word on its end by a signal kept out of the output.)
{ VOG_TEST_STALL=3 timeout 120 bash "$work/made.sh" "$work/stuck" stuck > "$work/stuck.out" 2>&1; rc=$?; } 2> /dev/null
said=$(cat "$work/stuck.out")
[ $rc -ne 0 ] && [ $rc -ne 124 ] || fail "the stuck test did not end through its watchdog: status $rc: $said"
[[ "$said" == *"no progress for 3 s"* ]] || fail "the stuck test does not say it made no progress: $said"
[[ "$said" == *"lane: stuck forever"* ]] || fail "the stuck lane is not named: $said"
[[ "$said" != *"past the stuck lane"* ]] || fail "the stuck test went on past its lane: $said"
left=$(awk '$4 == "sleep" && $5 == "100000" { print $1 }' <<< "$said")
[ -n "$left" ] || fail "the sleep left is not among the processes named: $said"
[ -z "$left" ] || gone $left || fail "the sleep left under the stuck test still runs: $left"
echo "a lane that never ends: the test ends failing, names the lane and its process, which is ended"

if [ "$win" = ON ]; then
  shell=$(cat "$work/stuck/shell")
  keepers=()
  while read -r k parent; do
    keepers+=("$k")
    [ -n "$parent" ] && [ "$parent" != "$shell" ] || fail "keeper $k is a child of the test's shell ($shell)"
  done < "$work/stuck/keepers"
  [ ${#keepers[@]} -eq 2 ] || fail "not two keeper processes (the fifo's loop, the program): ${keepers[*]}"
  gone "${keepers[@]}" || fail "a keeper still runs after the test's end: ${keepers[*]}"
  # 2. A test killed outright: its keepers end on their own.
  mkdir "$work/killed"
  bash "$work/made.sh" "$work/killed" killed > "$work/killed.out" 2>&1 &
  made=$!
  for ((tries = 0; tries < 600; tries++)); do [ -e "$work/killed/ready" ] && break; sleep 0.1; done
  [ -e "$work/killed/ready" ] || fail "the test to kill did not start its keepers: $(cat "$work/killed.out")"
  keepers=()
  while read -r k _; do keepers+=("$k"); done < "$work/killed/keepers"
  # (The shell became the sleep: exec.)
  kill -KILL "$made"
  wait "$made" 2> /dev/null
  gone "${keepers[@]}" || fail "a keeper of the killed test still runs: ${keepers[*]}"
  echo "Wine keepers: not children of the test's shell; gone when the test ended, or was killed"
fi
exit $status
