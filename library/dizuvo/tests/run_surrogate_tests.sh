#!/usr/bin/env bash
# Runs the surrogate test program in a Wine prefix of its own, each case that
# connects to a surrogate (the Surrogate fixture's) in a Wine session of its
# own: the prefix's server is ended before the run, between those cases and
# after the run, and each session's server is persistent while it lasts.
#
# Why: Wine's COM names a process's objects after its process id (the
# apartment's OXID is the id and a constant, the first object's OID is 2 in
# every process), and its rpcss keeps the class registrations of a process
# that was killed, which never revoked them. The cases kill surrogates, and a
# surrogate registers under a class id made from its process id. Once Wine
# gives a later surrogate the id of a killed one, the host is handed the dead
# one's registration: its unmarshal leaves a proxy for that OXID and OID
# behind, the next unmarshal of the new surrogate's class object reuses it and
# returns S_FALSE without an object, and combase's rpc_get_local_class_object
# calls through the null pointer ("Unhandled page fault on read access to
# 0000000000000000"). A session ends with all of that forgotten; within one
# case the tests hold the handles of the surrogates they end, so that no id is
# given out again while the case runs.
#
# Arguments: the wine-run script, the prefix folder, the program, the
# program's arguments. The program's folder holds the proxy DLL, registered in
# the prefix before the cases run. Exit status 0 when every run passed.
set -uo pipefail
wine_run="$1"; prefix="$2"; program="$3"; shift 3
export WINEPREFIX="$prefix"
bin="$(dirname "$program")"
work=$(mktemp -d "${TMPDIR:-/tmp}/vog-surrogate.XXXXXX")
trap 'wineserver -k 2>/dev/null; rm -rf "$work"' EXIT

# Ends the prefix's Wine session and starts the next one's server, persistent:
# the runs below follow one another, and a server Wine starts itself shuts down
# as each program ends, ending a program that connects meanwhile with status 1
# (scripts/wine-session says more).
end_session() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  wineserver -p 2>/dev/null
}

"$(dirname "$wine_run")/wine-session" make "${VOG_WINE_ARCH:-}" "$prefix"
end_session
cd "$bin" || exit 1
if ! "$wine_run" regsvr32 /s kvfioproxy.dll >"$work/regsvr32.log" 2>&1; then
  cat "$work/regsvr32.log"
  echo "run_surrogate_tests: registering kvfioproxy.dll in $prefix failed"
  exit 1
fi
"$wine_run" "$program" --gtest_list_tests >"$work/list" 2>"$work/list.err"
# "Suite." lines, then "  Case" lines (Windows line ends).
mapfile -t cases < <(tr -d '\r' <"$work/list" | awk '/^[^ ]/ { suite = $1 } /^  [^ ]/ { print suite $1 }' |
  grep '^Surrogate\.')
if [ "${#cases[@]}" -eq 0 ]; then
  cat "$work/list" "$work/list.err"
  echo "run_surrogate_tests: the program listed no Surrogate cases"
  exit 1
fi

failed=()
runs=0
# run FILTER ARGS...: one run of the program, its output shown; a run passes when it
# ends with status 0 after its summary and no failure.
run() {
  local filter=$1 log="$work/run.log" status
  shift
  runs=$((runs + 1))
  "$wine_run" "$program" "$@" --gtest_filter="$filter" >"$log" 2>&1
  status=$?
  cat "$log"
  if [ $status -ne 0 ] || ! grep -Eq '\[  PASSED  \] [0-9]+ tests?\.' "$log" || grep -q '\[  FAILED  \]' "$log"; then
    failed+=("$filter (status $status)")
  fi
}

# The cases that start no surrogate, together; then every surrogate case in a
# new session.
run '-Surrogate.*' "$@"
for c in "${cases[@]}"; do
  end_session
  run "$c" "$@"
done

if [ "${#failed[@]}" -ne 0 ]; then
  for f in "${failed[@]}"; do echo "run_surrogate_tests: [  FAILED  ] $f"; done
  exit 1
fi
echo "run_surrogate_tests: all $runs runs passed (${#cases[@]} surrogate cases, each in a Wine session of its own)"
