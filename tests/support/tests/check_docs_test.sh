#!/usr/bin/env bash
# The docs check itself: a page whose links all lead somewhere passes; a link
# to a missing file (one written from the wrong folder, as docs/x.md from
# inside docs/), to a heading the page lacks, and an item past 400 words (of
# the README or of a page in docs/) each fail, named; a link in code is not
# followed. Items of 400 words pass, a list item's marker and a table row's
# bars not counted as words, nor the lines of an item counted apart.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../testlib.sh"
check="$here/../../../scripts/check_docs.py"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/docs"
printf '# Top\n\nSee [a](docs/a.md#the-a-page) and [tools](docs/a.md#aacenc-options).\n' >"$tree/README.md"
printf '# The `a` page\n\n## `aacenc` options\n\n[up](../README.md#top), [here](#the-a-page), `[not a link](nowhere.md)`\n\n    [code](nowhere.md)\n' >"$tree/docs/a.md"
words() { printf 'word %.0s' $(seq "$1"); }
# At the bound: a table row of the README and a list item of docs/a.md over
# two lines, 400 words each.
printf '\n| %s | %s |\n' "$(words 200)" "$(words 200)" >>"$tree/README.md"
printf '\n- %s\n  %s\n' "$(words 200)" "$(words 200)" >>"$tree/docs/a.md"
out=$(/usr/bin/python3 "$check" "$tree") || fail "a tree whose links all lead somewhere failed: $out"
[[ $out == *"4 relative links, 0 faults"* ]] || fail "the links counted: $out"

printf '\n- [b](docs/b.md) and [c](docs/a.md#options)\n' >>"$tree/README.md"
printf '\n[d](docs/a.md)\n' >>"$tree/docs/a.md"
printf '\n%s\n' "$(words 401)" >>"$tree/README.md"
printf '\n- %s\n  %s\n' "$(words 200)" "$(words 201)" >>"$tree/docs/a.md"
out=$(/usr/bin/python3 "$check" "$tree") && fail "faults passed: $out"
for fault in "README.md:7: the link docs/b.md leads to docs/b.md, which does not exist" \
  "README.md:7: the link docs/a.md#options: docs/a.md has no heading #options" \
  "docs/a.md:12: the link docs/a.md leads to docs/docs/a.md, which does not exist" \
  "README.md:9: an item of 401 words, past the 400" \
  "docs/a.md:14: an item of 401 words, past the 400"; do
  [[ $out == *"FAIL: $fault"* ]] || fail "not named: $fault: $out"
done
[[ $out == *"5 faults"* ]] || fail "the items of 400 words failed too: $out"
exit $status
