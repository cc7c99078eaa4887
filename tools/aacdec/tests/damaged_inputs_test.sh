#!/usr/bin/env bash
# aacdec and mp4dump on damaged variants of an ffmpeg-made file (made by the
# container library's patcher), against ffprobe and ffmpeg:
#  - sizes and chunk tables that claim 0xFFFFFFFF samples where the time table
#    lists N (ffprobe's count): N units, at once;
#  - a file cut halfway through unit K + 1: K units decoded, as ffmpeg decodes
#    the cut file, and stderr names unit K + 1, its time in the track and the
#    missing units (status 3); mp4dump --remux refuses it, naming the cut, and
#    writes nothing (its edit list would present more than the units held);
#  - the configuration 12 12 (dependsOnCoreCoder, the delay missing): decoded
#    as ffmpeg decodes it;
#  - files cut in their first box, in the header of 'moov' or 'mdat', and 1
#    byte after 'moov' (tests/support/cut_files.py): aacdec, mp4dump --remux
#    and mp4dump FILE name the cut in the words the plug-in's reader gives
#    and exit with the cut file's status, 3; the remux writes nothing, aacdec
#    a WAV of no audio, its header saying so; mp4dump FILE of a file cut in its media
#    data lists what it holds and names the cut (status 3);
#  - text files beginning with box names: no MP4 file on all three, never cut;
#  - a last unit whose time table duration is 0: decoded, and remuxed with
#    every unit (ffmpeg's packets of the remux are the source's).
set -euo pipefail
dec="$VOG_BIN_DIR/aacdec"
dump="$VOG_BIN_DIR/mp4dump"
run=()
wp() { echo "$1"; }
if [ "$VOG_WIN32" = "ON" ]; then
  dec="$dec.exe"
  dump="$dump.exe"
  run=("$VOG_SOURCE_DIR/scripts/wine-run")
  wp() { echo "Z:${1//\//\\}"; }  # the programs see Windows paths
fi
patch="$VOG_SOURCE_DIR/mp4/tests/patch_mp4.py"
src="$VOG_FIXTURE_DIR/aacdec/st44k.m4a"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

units=$(ffprobe -v error -select_streams a:0 -show_entries stream=nb_frames -of csv=p=0 "$src")
cut=40
/usr/bin/python3 "$patch" huge "$src" "$out/huge.m4a"
/usr/bin/python3 "$patch" cut $cut "$src" "$out/cut.m4a"
/usr/bin/python3 "$patch" asc 1212 "$src" "$out/asc.m4a"
ffmpeg -v error -y -ignore_editlist 1 -i "$src" -f f32le "$out/whole.f32"
ffmpeg -v error -y -ignore_editlist 1 -i "$out/asc.m4a" -f f32le "$out/asc.f32"
ffmpeg -v error -y -ignore_editlist 1 -i "$out/cut.m4a" -f f32le "$out/cut.f32" 2>/dev/null || true
[ "$(ffprobe -v error -select_streams a:0 -show_entries stream=nb_frames -of csv=p=0 "$out/huge.m4a")" = "$units" ] ||
  fail "ffprobe's count of the huge tables"

# decode NAME: aacdec's status and stderr into $out/NAME.status and .err.
decode() {
  local status=0
  timeout 120 "${run[@]}" "$dec" "$(wp "$out/$1.m4a")" "$(wp "$out/$1.wav")" 2>"$out/$1.err" || status=$?
  echo $status >"$out/$1.status"
  [ $status -ne 124 ] || fail "$1: aacdec still running after 120 s"
}
# compare NAME REFERENCE FRAMES: the WAV holds FRAMES stereo frames that match
# REFERENCE's first FRAMES to 100 dB.
compare() {
  /usr/bin/python3 - "$out/$1.wav" "$2" "$3" <<'PY'
import sys
import numpy as np
d = open(sys.argv[1], "rb").read()
i = d.find(b"data")
ours = np.frombuffer(d[i + 8:], dtype="<f4").reshape(-1, 2).astype(float)
ref = np.fromfile(sys.argv[2], dtype="<f4").reshape(-1, 2).astype(float)
frames = int(sys.argv[3])
assert len(ours) == frames, (sys.argv[1], len(ours), frames)
ref = ref[:frames]
snr = 10 * np.log10((ref ** 2).sum() / max(((ref - ours) ** 2).sum(), 1e-30))
print("%s: %d frames, SNR %.1f dB against ffmpeg" % (sys.argv[1], len(ours), snr))
assert snr >= 100, snr
PY
}

decode huge
[ "$(cat "$out/huge.status")" = 0 ] || fail "huge: status $(cat "$out/huge.status"): $(cat "$out/huge.err")"
compare huge "$out/whole.f32" $((units * 1024))

decode cut
[ "$(cat "$out/cut.status")" = 3 ] || fail "cut: status $(cat "$out/cut.status"), expected 3"
grep -q "$((units - cut)) units missing" "$out/cut.err" || fail "cut: stderr: $(cat "$out/cut.err")"
rate=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 "$src")
at=$(awk -v n=$((cut * 1024)) -v r="$rate" 'BEGIN { printf "%.3f", n / r }')
grep -qF "the file is cut: its data ends before unit $((cut + 1)) of $units, at $at s of the track" "$out/cut.err" ||
  fail "cut: stderr does not name unit $((cut + 1)) at $at s: $(cat "$out/cut.err")"
ffmpeg_frames=$(($(stat -c %s "$out/cut.f32") / 8))
[ "$ffmpeg_frames" = $((cut * 1024)) ] || fail "cut: ffmpeg decodes $ffmpeg_frames frames"
compare cut "$out/whole.f32" $((cut * 1024))

decode asc
[ "$(cat "$out/asc.status")" = 0 ] || fail "asc 12 12: status $(cat "$out/asc.status"): $(cat "$out/asc.err")"
compare asc "$out/asc.f32" $((units * 1024))

# mp4dump lists the same units, at once, and reports the cut file's missing ones.
timeout 120 "${run[@]}" "$dump" --samples "$(wp "$out/huge.m4a")" >"$out/huge.dump" || fail "mp4dump huge: status $?"
grep -qx "samples $units" <(tr -d '\r' <"$out/huge.dump") || fail "mp4dump huge: $(grep samples "$out/huge.dump")"
status=0
timeout 120 "${run[@]}" "$dump" --samples "$(wp "$out/cut.m4a")" >"$out/cut.dump" 2>"$out/cut.dumperr" || status=$?
[ "$status" = 3 ] || fail "mp4dump cut: status $status, expected 3 (a cut file)"
grep -qx "samples $cut" <(tr -d '\r' <"$out/cut.dump") || fail "mp4dump cut: $(grep samples "$out/cut.dump")"
grep -q "$((units - cut)) samples the tables list are not in the file" "$out/cut.dumperr" ||
  fail "mp4dump cut: stderr: $(cat "$out/cut.dumperr")"
grep -qF "the file is cut: its data ends before unit $((cut + 1)) of $units" "$out/cut.dumperr" ||
  fail "mp4dump cut: stderr does not name the cut: $(cat "$out/cut.dumperr")"
status=0
timeout 120 "${run[@]}" "$dump" --remux "$(wp "$out/cut.m4a")" "$(wp "$out/remux.m4a")" >"$out/remux.txt" \
  2>"$out/remux.err" || status=$?
[ "$status" -ne 0 ] || fail "mp4dump --remux of the cut file: status 0: $(cat "$out/remux.txt")"
[ -e "$out/remux.m4a" ] && fail "mp4dump --remux of the cut file left $(ffprobe -v error -show_entries \
  format=duration -of csv=p=0 "$out/remux.m4a") s of output"
grep -qF "its data ends before unit $((cut + 1)) of $units" "$out/remux.err" ||
  fail "mp4dump --remux of the cut file does not name the cut: $(cat "$out/remux.err")"

# roads NAME: aacdec, mp4dump --remux and mp4dump FILE on $out/NAME.m4a; their
# statuses and messages in $out/NAME.{dec,remux,dump}.{status,err}.
roads() {
  local f status
  f=$(wp "$out/$1.m4a")
  rm -f "$out/$1.out.wav" "$out/$1.out.m4a"
  status=0
  timeout 120 "${run[@]}" "$dec" "$f" "$(wp "$out/$1.out.wav")" 2>"$out/$1.dec.err" || status=$?
  echo $status >"$out/$1.dec.status"
  status=0
  timeout 120 "${run[@]}" "$dump" --remux "$f" "$(wp "$out/$1.out.m4a")" >/dev/null 2>"$out/$1.remux.err" || status=$?
  echo $status >"$out/$1.remux.status"
  status=0
  timeout 120 "${run[@]}" "$dump" "$f" >/dev/null 2>"$out/$1.dump.err" || status=$?
  echo $status >"$out/$1.dump.status"
}
# expect NAME ROAD:STATUS...: each road's status.
expect() {
  local name=$1 road r
  shift
  for road in "$@"; do
    r=${road%:*}
    [ "$(cat "$out/$name.$r.status")" = "${road#*:}" ] ||
      fail "$name: $r status $(cat "$out/$name.$r.status"), expected ${road#*:}: $(cat "$out/$name.$r.err")"
  done
}

# Cut files: every road says the words of the shared table and fails with
# the cut file's status, 3; the remux writes nothing, aacdec a WAV of no
# audio whose header says so (ffmpeg decodes nothing of it, without a word).
ffmpeg -v error -y -i "$src" -c copy -movflags +faststart "$out/moov_first.m4a"
/usr/bin/python3 "$VOG_SOURCE_DIR/tests/support/cut_files.py" "$out/moov_first.m4a" "$src" "$out" >"$out/cuts.txt"
[ "$(wc -l <"$out/cuts.txt")" = 4 ] || fail "the cut files were not made: $(cat "$out/cuts.txt")"
while IFS='|' read -r name words _; do
  roads "$name"
  expect "$name" dec:3 remux:3 dump:3
  for r in dec remux dump; do
    grep -qF "$words" "$out/$name.$r.err" || fail "$name: $r does not say '$words': $(cat "$out/$name.$r.err")"
  done
  /usr/bin/python3 -c '
import struct, sys
d = open(sys.argv[1], "rb").read()
at = d.find(b"data")
sys.exit(not (d[:4] == b"RIFF" and struct.unpack("<I", d[4:8])[0] == len(d) - 8 and at + 8 == len(d)
              and struct.unpack("<I", d[at + 4:at + 8])[0] == 0))' "$out/$name.out.wav" ||
    fail "$name: aacdec's WAV is not one of no audio saying so"
  [ "$(ffmpeg -nostdin -v error -i "$out/$name.out.wav" -f f32le - 2>&1 | wc -c)" = 0 ] ||
    fail "$name: ffmpeg decodes something, or says something, of aacdec's WAV of a file cut before its first unit"
  [ -e "$out/$name.out.m4a" ] && fail "$name: the remux left its output"
  echo "cut $name: named cut by aacdec, the remux and the dump: $words"
done <"$out/cuts.txt"

# Text files beginning with box names: no MP4 file on every road, not cut.
while read -r name text; do
  printf '%s\n' "$text" >"$out/$name.m4a"
  roads "$name"
  expect "$name" dec:2 remux:2 dump:2
  for r in dec remux dump; do
    grep -q "not an MP4 file" "$out/$name.$r.err" || fail "$name: $r does not say 'not an MP4 file': $(cat "$out/$name.$r.err")"
    grep -q "cut" "$out/$name.$r.err" && fail "$name: $r calls the text file cut: $(cat "$out/$name.$r.err")"
  done
  echo "text '$text': not an MP4 file on every road"
done <<TEXTS
text_free The free software foundation
text_meta See meta data for the details
text_skip Use skip lists
TEXTS

# The last unit lasting 0 (its own time table entry): aacdec decodes every
# unit, the remux carries every unit, and ffmpeg's packets of the remux are
# those of the file.
/usr/bin/python3 "$patch" lastzero "$src" "$out/lastzero.m4a"
roads lastzero
expect lastzero dec:0 remux:0 dump:0
mv "$out/lastzero.out.wav" "$out/lastzero.wav"
compare lastzero "$out/whole.f32" $((units * 1024))
packets() { ffmpeg -v error -i "$1" -map 0:a -c copy -f md5 - 2>/dev/null; }
remuxed=$(ffprobe -v error -select_streams a:0 -show_entries stream=nb_frames -of csv=p=0 "$out/lastzero.out.m4a")
[ "$remuxed" = "$units" ] || fail "lastzero: the remux holds $remuxed units, not $units"
[ "$(packets "$out/lastzero.out.m4a")" = "$(packets "$out/lastzero.m4a")" ] ||
  fail "lastzero: the remux's packets are not the file's"
echo "lastzero: $units units decoded and remuxed"
echo "damaged inputs: ok"
