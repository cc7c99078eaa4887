#!/usr/bin/env bash
# Creates Wine prefixes of tests before they run (the UI setters' own), so
# that parallel tests never boot one prefix twice at once. The prefixes that
# tests share are made by scripts/wine-session before the run.
set -euo pipefail
build="$(dirname "$1")"; shift  # $1: the build tree's fixture folder
here="$(cd "$(dirname "$0")/../../.." && pwd)"
for name in "$@"; do
  "$here/scripts/wine-session" make "$VOG_WINE_ARCH" "$build/wineprefix-$name"
done
