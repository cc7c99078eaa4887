#!/usr/bin/env bash
# The stand-in host under Wine: "info" prints the plug-in's info row; bad usage
# and a missing DLL fail cleanly, and so do a folder, a text file and another
# DLL in the plug-in's place, the first line naming the cause; the wrapper
# refuses a command line longer than Windows takes.
set -uo pipefail
run="$VOG_SOURCE_DIR/scripts/wine-run"
host="$VOG_BIN_DIR/host.exe"
dll="$VOG_BIN_DIR/vogaac2.dll"
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"

expected='items 1
item 0 {abd1218c-b335-4343-b578-00aa006ba2ba} "VOG AAC 2 File Format" access=0x00000030 type=0x00000001 level=0x00480048 v4=0x00000000 v5=0x00000000 v6=0x00000000 zero=0x00000000 last=0x00000000'

# By path, and from the host's own folder.
for args in "--dll $dll info" "info"; do
  out=$("$run" "$host" $args 2>&1 | tr -d '\r'); rc=$?
  [ "$rc" -eq 0 ] || fail "host $args exited $rc: $out"
  [ "$out" = "$expected" ] || fail "host $args printed:
$out
expected:
$expected"
done

# The project's wrapper (scripts/host) runs the same host on the same tree.
for preset in win32 win64; do
  if [ "$VOG_BIN_DIR" -ef "$VOG_SOURCE_DIR/build/$preset/bin" ]; then
    out=$(VOG_HOST_PRESET=$preset "$VOG_SOURCE_DIR/scripts/host" info 2>&1 | tr -d '\r')
    [ "$out" = "$expected" ] || fail "scripts/host info printed:
$out"
  fi
done

# A command line longer than Windows takes (32,767 characters: a long --tag
# value) is refused by the wrapper, naming the limit, before Wine would end
# the run without a word; one a little shorter reaches the host, which names
# the missing file.
for preset in win32 win64; do
  [ "$VOG_BIN_DIR" -ef "$VOG_SOURCE_DIR/build/$preset/bin" ] || continue
  for n in 40000 30000; do
    value=$(head -c "$n" /dev/zero | tr '\0' x)
    out=$(VOG_HOST_PRESET=$preset "$VOG_SOURCE_DIR/scripts/host" tag Z:/no/such/file.m4a --tag "title=$value" 2>&1 |
      tr -d '\r')
    rc=${PIPESTATUS[0]}
    if [ "$n" = 40000 ]; then
      [ "$rc" -eq 1 ] && grep -q "past the 32767 Windows takes" <<<"$out" ||
        fail "a command line of $n characters: exit $rc, the limit not named: $out"
    else
      [ "$rc" -eq 2 ] && grep -q "does not exist" <<<"$out" ||
        fail "a command line of $n characters did not reach the host (exit $rc): ${out:0:300}"
    fi
  done
done

# A DLL that does not exist: exit 5 (the plug-in failed) with a message naming it.
out=$("$run" "$host" --dll "$VOG_BIN_DIR/no-such-plugin.dll" info 2>&1 | tr -d '\r')
rc=${PIPESTATUS[0]}
[ "$rc" -eq 5 ] || fail "missing DLL: exit $rc"
grep -q 'cannot load .*no-such-plugin.dll' <<<"$out" || fail "missing DLL message: $out"
# What stands in the plug-in's place: exit 5, the first line naming the
# cause, never a bare code or error number alone. DLL|words.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "not a DLL" >"$work/text.dll"
while IFS='|' read -r what words; do
  out=$("$run" "$host" --dll "$what" info 2>&1 | tr -d '\r')
  rc=${PIPESTATUS[0]}
  [ "$rc" -eq 5 ] || fail "--dll $what: exit $rc: $out"
  [[ "$(head -n1 <<<"$out")" == *"$words"* ]] || fail "--dll $what: the first line does not say '$words': $out"
done <<EOF
$VOG_BIN_DIR/no-such-plugin.dll|no-such-plugin.dll: does not exist (error
$work|: is a folder
$work/text.dll|text.dll: not a DLL this host loads
$VOG_BIN_DIR/kvfioproxy.dll|host: info: creating the plug-in info object failed: the module has no such class: it is not the plug-in (0x80040111)
EOF

# No verb, or an unknown one: usage, exit 1.
"$run" "$host" >/dev/null 2>&1; rc=$?
[ "$rc" -eq 1 ] || fail "no verb: exit $rc"
"$run" "$host" frobnicate >/dev/null 2>&1; rc=$?
[ "$rc" -eq 1 ] || fail "unknown verb: exit $rc"

[ "$status" -eq 0 ] && echo "host info: ok"
exit $status
