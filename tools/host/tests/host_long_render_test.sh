#!/usr/bin/env bash
# "host render" of an hour: the WAV is read as the renderer asks for its
# samples, so the host's memory stays flat whatever the WAV's length.
# A 60-minute WAV (16-bit mono at 32 kHz: template 8, 32 kHz mono AAC-LC,
# the cheapest to render, codes it without a rate conversion) renders from a file and through "-" (made
# as it is read, by a generator writing blocks of a tone) into files that
# ffprobe reads as 3,600 s; the host says it rendered every frame. The peak
# memory of each render (the Wine process's, /usr/bin/time) is printed beside
# a 10-minute WAV's render, and stays within 32 MiB of it: a host holding
# the WAV in memory needs 192 MB more for this hour (and 600 MB more for an
# hour of 44.1 kHz stereo, past what a 32-bit host can take).
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffprobe /usr/bin/time
run="$VOG_SOURCE_DIR/scripts/wine-run"
host="$VOG_BIN_DIR/host.exe"
dll="$VOG_BIN_DIR/vogaac2.dll"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rate=32000

# wav SECONDS: a WAV of a 440 Hz tone at half scale on standard output.
wav() {
  /usr/bin/python3 - "$1" "$rate" <<'PY'
import math, struct, sys
seconds, rate = int(sys.argv[1]), int(sys.argv[2])
out = sys.stdout.buffer
data = seconds * rate * 2
out.write(b"RIFF" + struct.pack("<I", 36 + data) + b"WAVEfmt " +
          struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", data))
# One second of the tone (a whole number of its periods), written over and over.
second = b"".join(struct.pack("<h", int(16000 * math.sin(2 * math.pi * 440 * i / rate))) for i in range(rate))
for _ in range(seconds):
    out.write(second)
PY
}

# render_peak IN OUT: the host's render with template 8 (IN -: the hour
# through standard input), its report in $msg, its peak memory (KiB) in $peak.
render_peak() {
  local in=$1 out=$2 rc
  if [ "$in" = - ]; then
    wav 3600 | /usr/bin/time -f "%M" -o "$work/peak" "$run" "$host" --dll "$dll" render - "$(hostpath "$out")" \
      --preset 8 >"$work/said" 2>&1
    rc=${PIPESTATUS[1]}
  else
    /usr/bin/time -f "%M" -o "$work/peak" "$run" "$host" --dll "$dll" render "$(hostpath "$in")" \
      "$(hostpath "$out")" --preset 8 >"$work/said" 2>&1
    rc=$?
  fi
  msg=$(tr -d '\r' <"$work/said")
  peak=$(tail -1 "$work/peak")
  return "$rc"
}
seconds() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" 2>/dev/null; }

wav 600 >"$work/ten.wav" && wav 3600 >"$work/hour.wav" || fail "the WAVs"
render_peak "$work/ten.wav" "$work/ten.m4a" || fail "render of 10 minutes: $msg"
peak10=$peak
for in in "$work/hour.wav" -; do
  what="render of the hour from ${in/#$work\//}"
  render_peak "$in" "$work/hour.m4a" || { fail "$what: $msg"; continue; }
  [[ "$msg" == "rendered $((3600 * rate)) frames"* ]] || fail "$what: $msg"
  got=$(seconds "$work/hour.m4a")
  [ "$got" = 3600.000000 ] || fail "$what: ffprobe reads ${got:-nothing} s, not 3600.000000"
  echo "$what: $got s, peak memory $((peak / 1024)) MiB (10 minutes: $((peak10 / 1024)) MiB)"
  [ "$peak" -le $((peak10 + 32768)) ] ||
    fail "$what peaks at $((peak / 1024)) MiB, 10 minutes' at $((peak10 / 1024)) MiB"
  rm -f "$work/hour.m4a"
done

[ $status -eq 0 ] && echo "host long render: ok"
exit $status
