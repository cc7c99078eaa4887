#!/usr/bin/env bash
# Runs one Windows UI test program the way library/base/tests/run_ui_test.sh
# does (a virtual display, the prefix's Wine server ended afterwards), in a
# Wine prefix whose screen has DPI pixels per inch: the prefix is made when it
# does not exist yet, and the user's setting (HKCU\Control Panel\Desktop,
# LogPixels) written when it holds another value. The program finds the
# setting in VOG_UI_DPI, so that it can check that the screen has it.
#
# usage: ui_at_dpi.sh DPI WINE_RUN PREFIX PROGRAM [ARGS...]
# A new prefix takes the Wine architecture in VOG_WINE_ARCH (CTest sets it),
# else the program's own. Tests that share a prefix run one at a time.
set -uo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
[ $# -ge 4 ] || { echo "usage: ui_at_dpi.sh DPI WINE_RUN PREFIX PROGRAM [ARGS...]" >&2; exit 2; }
dpi="$1"; wine_run="$2"; prefix="$3"; shift 3
program="$1"
[[ "$dpi" =~ ^[0-9]+$ ]] || { echo "ui_at_dpi.sh: DPI must be a number, not '$dpi'" >&2; exit 2; }

pe_arch() {
  local pe machine
  pe=$(od -An -tu4 -j 60 -N4 "$1" 2>/dev/null | tr -d ' ')
  machine=$(od -An -tx2 -j $((pe + 4)) -N2 "$1" 2>/dev/null | tr -d ' ')
  case "$machine" in 014c) echo win32 ;; *) echo win64 ;; esac
}
arch="${VOG_WINE_ARCH:-$(pe_arch "$program")}"

# The value the prefix's user registry holds, as Wine writes it (dword:hex).
current_setting() {
  awk '/^\[/ { desktop = ($0 ~ /^\[Control Panel\\\\Desktop\]/) }
       desktop && /^"LogPixels"=dword:/ { sub(/^"LogPixels"=dword:/, ""); print; exit }' "$prefix/user.reg" 2>/dev/null
}

want=$(printf '%08x' "$dpi")
bash "$here/scripts/wine-session" make "$arch" "$prefix"
if [ "$(current_setting)" != "$want" ]; then
  WINEPREFIX="$prefix" VOG_WINE_ARCH="$arch" "$wine_run" reg add 'HKCU\Control Panel\Desktop' \
    /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  # The server that command started writes the registry when it ends; the
  # program's session must not meet it ending.
  WINEPREFIX="$prefix" timeout 60 wineserver -w 2>/dev/null
  if [ "$(current_setting)" != "$want" ]; then
    echo "ui_at_dpi.sh: could not set $dpi pixels per inch in $prefix" >&2
    exit 1
  fi
fi
export VOG_UI_DPI="$dpi" VOG_WINE_ARCH="$arch"
exec bash "$here/library/base/tests/run_ui_test.sh" "$wine_run" "$prefix" "$@"
