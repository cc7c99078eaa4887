#!/usr/bin/env bash
# damaged_files with its judge unable to run: the test must fail, and for that
# reason alone. The support module the judge of what the roads left imports
# (ffbatch) is shadowed by one that raises at import (made here, first on
# PYTHONPATH); damaged_files must end with status 1, its only FAIL line the
# judge's status, and the import's error in its words.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/broken"
echo 'raise ImportError("ffbatch made to fail at import")' >"$work/broken/ffbatch.py"
PYTHONPATH="$work/broken:${PYTHONPATH:-}" bash "$VOG_SOURCE_DIR/tools/common/tests/damaged_files_test.sh" \
  >"$work/log" 2>&1
rc=$?
mapfile -t fails < <(grep '^FAIL: ' "$work/log")
want="FAIL: what the roads left and wrote: the judge ended with status 1 (its words above)"
[ "$rc" = 1 ] || fail "damaged_files with its judge broken: status $rc, not 1"
[ ${#fails[@]} = 1 ] && [ "${fails[0]}" = "$want" ] ||
  fail "damaged_files with its judge broken: ${#fails[@]} FAIL lines, not the judge's one: ${fails[*]:0:3}"
grep -q "ImportError: ffbatch made to fail at import" "$work/log" ||
  fail "damaged_files with its judge broken: the import's error is not in its words"
[ $status = 0 ] || { echo "its words:"; tail -n 40 "$work/log"; }
echo "damaged_files with its judge broken: status $rc, \"${fails[0]:-}\""
exit $status
