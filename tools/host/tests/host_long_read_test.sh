#!/usr/bin/env bash
# "host read" of an hour: the WAV is written as the frames come, so the
# host's memory stays flat whatever the file's length.
# 1. A 60-minute AAC-LC file (22.05 kHz mono, a minute's units copied 60
#    times by ffmpeg, which is quicker than encoding an hour; a small rate
#    keeps the decoding short) is read whole into a file and through "-":
#    both give the same WAV, whose header gives every frame the stream
#    announces and whose length ffprobe reads as the hour (and the whole
#    frames of the short unit at each join). The peak memory of
#    each read (the Wine process's, /usr/bin/time) is printed beside a
#    10-minute file's read, and stays within 16 MiB of it: a host gathering
#    the samples in memory needs 130 MiB more for this hour (and 600 MiB more
#    for an hour of 44.1 kHz stereo, past what a 32-bit host can take).
# 2. Ranges that would give more than a WAV's header can give (4 GiB: thirty
#    reads of the hour) are refused before anything is written, naming the
#    limit.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe /usr/bin/time
run="$VOG_SOURCE_DIR/scripts/wine-run"
host="$VOG_BIN_DIR/host.exe"
dll="$VOG_BIN_DIR/vogaac2.dll"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -nostdin -v error -y "$@"; }

# A minute of a tone in AAC-LC, then its units copied into 10 and 60 minutes.
ff -f lavfi -i "sine=f=440:d=60:r=22050" -ac 1 -c:a aac -b:a 24k "$work/one.m4a" || fail "ffmpeg: the minute"
for minutes in 10 60; do
  for i in $(seq "$minutes"); do echo "file '$work/one.m4a'"; done >"$work/list$minutes.txt"
  ff -f concat -safe 0 -i "$work/list$minutes.txt" -c copy "$work/long$minutes.m4a" || fail "ffmpeg: $minutes minutes"
done
[ $status -eq 0 ] || exit 1

# read_peak IN OUT: the host's read (in blocks of 65536 frames: fewer calls
# through Wine), its report in $msg, its peak memory (KiB) in $peak.
read_peak() {
  local in=$1 out=$2 rc
  if [ "$out" = - ]; then
    msg=$(/usr/bin/time -f "%M" -o "$work/peak" "$run" "$host" --dll "$dll" read "$(hostpath "$in")" - \
      --block 65536 2>"$work/report" | sha256sum | cut -d' ' -f1)
    rc=${PIPESTATUS[0]}
    stdout_sum=$msg
    msg=$(tr -d '\r' <"$work/report")
  else
    msg=$(/usr/bin/time -f "%M" -o "$work/peak" "$run" "$host" --dll "$dll" read "$(hostpath "$in")" \
      "$(hostpath "$out")" --block 65536 2>&1 | tr -d '\r')
    rc=${PIPESTATUS[0]}
  fi
  peak=$(tail -1 "$work/peak")
  return "$rc"
}
field() { sed -n "s/^$1 //p" <<<"$2"; }

read_peak "$work/long10.m4a" "$work/long10.wav" || fail "read of 10 minutes: $msg"
peak10=$peak
rm -f "$work/long10.wav"
read_peak "$work/long60.m4a" "$work/long60.wav" || fail "read of 60 minutes into a file: $msg"
peak60=$peak
samples=$(field samples "$msg")
[ "$(field read "$msg")" = "$samples" ] || fail "60 minutes: read $(field read "$msg") of $samples frames"
read_peak "$work/long60.m4a" - || fail "read of 60 minutes through -: $msg"
peak60s=$peak
file_sum=$(sha256sum "$work/long60.wav" | cut -d' ' -f1)
[ "$stdout_sum" = "$file_sum" ] || fail "60 minutes: the WAV through - differs from the WAV file"
/usr/bin/python3 - "$work/long60.wav" "$samples" <<'PY' || fail "60 minutes: the WAV's header does not give its frames"
import os, struct, sys
path, frames = sys.argv[1], int(sys.argv[2])
with open(path, "rb") as f:
    h = f.read(44)
riff, align, data = struct.unpack("<I", h[4:8])[0], struct.unpack("<H", h[32:34])[0], struct.unpack("<I", h[40:44])[0]
size = os.path.getsize(path)
ok = data == frames * align == size - 44 and riff == size - 8
print("WAV: %d bytes of samples, %d frames of %d bytes" % (data, frames, align))
sys.exit(0 if ok else 1)
PY
seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/long60.wav")
# The hour and the units' whole frames at each of the 60 joins (each copy's
# short last unit, among units of 1,024, is delivered whole, as aacdec writes
# it): ffprobe reads the frames the header gives.
awk -v s="$seconds" -v f="$samples" 'BEGIN { d = s - f / 22050; exit !(s > 3599 && s < 3603 && d < 0.01 && d > -0.01) }' ||
  fail "60 minutes: ffprobe reads the WAV as $seconds s, its header gives $samples frames at 22,050 Hz"
echo "peak memory of host read: 10 min $((peak10 / 1024)) MiB, 60 min $((peak60 / 1024)) MiB into a file," \
  "$((peak60s / 1024)) MiB through -"
# Flat: the hour within 16 MiB of the ten minutes (its samples alone are 151 MiB).
for p in "$peak60" "$peak60s"; do
  [ "$p" -le $((peak10 + 16384)) ] || fail "the hour's read peaks at $((p / 1024)) MiB, 10 minutes' at $((peak10 / 1024)) MiB"
done
rm -f "$work/long60.wav"

# 2. Past what a WAV's header can give: refused before anything is written.
msg=$("$run" "$host" --dll "$dll" read "$(hostpath "$work/long60.m4a")" "$(hostpath "$work/thirty.wav")" \
  --first "$(printf '0,%.0s' $(seq 29))0" 2>&1 | tr -d '\r')
rc=${PIPESTATUS[0]}
[ "$rc" -eq 4 ] || fail "thirty hours into one WAV: exit $rc, not 4 (the output cannot be written): $msg"
grep -q "past the 4 GiB a WAV's header can give" <<<"$msg" || fail "thirty hours into one WAV: the limit not named: $msg"
[ -e "$work/thirty.wav" ] && fail "thirty hours into one WAV: a file was written"
echo "thirty hours into one WAV: $(grep '^host: read' <<<"$msg")"

[ $status -eq 0 ] && echo "host long read: ok"
exit $status
