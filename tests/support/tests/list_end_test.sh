#!/usr/bin/env bash
# A list of runs that ends badly fails the test that ran it, though each of
# its runs did what the test asks: tool_files (the host's command lists in the
# Windows builds, aacdec --each in every build) runs with the build's programs
# wrapped by list_ends_badly.sh, whose lists say a leak report after their
# last run and end with status 23. The script must fail, and only for that:
# each list that said the report and each whose status is not its runs' named
# in a FAIL line, and no other FAIL line.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
here="$VOG_SOURCE_DIR/tests/support/tests"
said=$(VOG_TOOL_WRAP="$here/list_ends_badly.sh" bash "$VOG_SOURCE_DIR/tools/common/tests/tool_files_test.sh" 2>&1)
code=$?
# A FAIL line that gives the list's words goes on with them on the lines after.
fails=$(grep '^FAIL: ' <<<"$said")
words=$(grep -c '^FAIL: .*: the list said outside its runs: ' <<<"$fails")
reports=$(grep -c '^==4242==ERROR: LeakSanitizer: detected memory leaks$' <<<"$said")
statuses=$(grep -c '^FAIL: .*: the list ended with status 23; its runs give [0-9]*$' <<<"$fails")
others=$(grep -v -e ': the list said outside its runs: ' -e ': the list ended with status 23; its runs give [0-9]*$' <<<"$fails")
[ "$code" != 77 ] || { echo "SKIP: tool_files skipped: $(grep '^SKIP' <<<"$said")"; exit 77; }
[ "$code" != 0 ] || fail "tool_files passed with lists that end badly"
[ "$words" -gt 0 ] || fail "no list's leak report after its last run was named"
[ "$reports" = "$words" ] || fail "$words lists named for their words, $reports leak reports given with them"
[ "$statuses" -gt 0 ] || fail "no list's status 23, not its runs', was named"
[ "$words" = "$statuses" ] || fail "$words lists named for their words, $statuses for their status"
[ -z "$others" ] || fail "tool_files failed for other reasons as well: $others"
[ $status = 0 ] || printf '%s\n' "tool_files said:" "$said" | tail -n 40
echo "tool_files with lists that end badly: $words lists failed it, for their words and their status"
exit $status
