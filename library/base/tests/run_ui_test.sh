#!/usr/bin/env bash
# Runs one Windows test program on a virtual display (xvfb-run) in a Wine
# prefix of its own: a Wine session started without a display (by the headless
# tests) cannot show windows, so UI tests never share it. The prefix's server
# is stopped afterwards so that the next run starts on its own display.
# Arguments: wine-run script, prefix folder, program, program arguments.
set -uo pipefail
wine_run="$1"; prefix="$2"; shift 2
export WINEPREFIX="$prefix"
# The virtual display has no window manager. Wine's X11 driver, left to wait
# for one to map and place each window it shows, waits about a second for
# every window (a test of two dialogs took 6 s, 0.4 s without): windows are
# made unmanaged in the prefix, once, in the session that runs the test.
xvfb-run -a bash -c '
  grep -qs "^\"Managed\"=\"N\"" "$WINEPREFIX/user.reg" ||
    "$0" reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1
  exec "$0" "$@"' "$wine_run" "$@"
status=$?
wineserver -k 2>/dev/null || true
exit $status
