#!/usr/bin/env bash
# A build's program whose lists of runs end badly, for the test of the list
# judging (testlib.sh's VOG_TOOL_WRAP): runs the command line it is given
# (the program, or wine-run and the program) as it is, and where that is a
# list of runs (--each, --runs, --commands), says after the list's last run
# what AddressSanitizer's leak check says when the process exits with a
# leak, and ends with the status it gives then (23), whatever the runs gave.
"$@"
code=$?
for arg in "$@"; do
  case $arg in
    --each | --runs | --commands)
      printf '%s\n' "=================================================================" \
        "==4242==ERROR: LeakSanitizer: detected memory leaks" "" \
        "Direct leak of 64 byte(s) in 1 object(s) allocated from:" \
        "SUMMARY: AddressSanitizer: 64 byte(s) leaked in 1 allocation(s)." >&2
      exit 23 ;;
  esac
done
exit $code
