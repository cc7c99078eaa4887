#!/usr/bin/env bash
# Random access through the stand-in host's read verb: a read that starts
# anywhere in a file (at a unit boundary or inside a unit, several units long)
# gives the same frames as one read of the whole file. Our renders of a
# music-like source at presets 9 (HE-AAC), 12 and 13 (HE-AAC v2) within 1 LSB,
# an AAC-LC render exactly, the shared HE-AAC vector of another encoder
# within 1 LSB as well (and so every 2048-frame block at 30 dB SNR or more,
# which compare_reads.py also checks), and AAC-LC files of ffmpeg's encoder
# with its default noise substitution within 1 LSB at 14 positions, two whole
# reads of them the same. Each range is read after a seek from
# where the range before it ended, forwards and backwards. A read of an
# HE-AAC v2 render cut in its media data, whose last block the host re-reads
# in halves (which seeks), holds the whole file's samples up to the cut. In
# an HE-AAC render with an empty unit, reads that start 1 to 40 units after it
# give the same frames.
set -uo pipefail
run="$VOG_SOURCE_DIR/scripts/wine-run"
host="$VOG_BIN_DIR/host.exe"
dll="$VOG_BIN_DIR/vogaac2.dll"
py=/usr/bin/python3
cmp_py="$(dirname "$0")/compare_reads.py"
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg py:numpy
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hostread() { "$run" "$host" --dll "$dll" read "$@" 2>&1 | tr -d '\r'; }

# Three seconds of plucked chord tones with harmonics up to 9 kHz (their
# onsets give the SBR grid transients), vibrato, the two channels apart in
# level and pitch, and a little noise.
pluck='exp(-5*mod(t\,0.5))'
left="0.25*$pluck*(sin(2*PI*(220+2*sin(2*PI*5*t))*t)+0.5*sin(4*PI*220*t)+0.25*sin(8*PI*220*t)+0.1*sin(40*PI*220*t))"
right="0.2*exp(-7*mod(t+0.25\,0.5))*(sin(2*PI*330*t)+0.4*sin(6*PI*330*t)+0.1*sin(26*PI*330*t))+0.1*$pluck*sin(2*PI*220*t)"
ffmpeg -nostdin -v error -f lavfi -i "aevalsrc=$left|$right:s=44100:d=3" \
  -f lavfi -i "anoisesrc=d=3:r=44100:a=0.01:c=pink" \
  -filter_complex "[1:a]pan=stereo|c0=c0|c1=-0.5*c0[n];[0:a][n]amix=inputs=2:normalize=0[a]" -map "[a]" \
  -c:a pcm_s16le "$work/src.wav" || fail "ffmpeg source"

# Reads FILE whole, then COUNT frames at each of the first frames FIRSTS in
# one read of several ranges (each starts with a seek, some backwards), and
# compares them (extra arguments go to compare_reads.py).
check_reads() {
  local name=$1 file=$2 count=$3 firsts=$4
  shift 4
  local out
  out=$(hostread "$(hostpath "$file")" "$(hostpath "$work/$name.whole.wav")") ||
    { fail "$name: whole read: $out"; return; }
  out=$(hostread "$(hostpath "$file")" "$(hostpath "$work/$name.parts.wav")" --first "$firsts" --count "$count") ||
    { fail "$name: reads at $firsts: $out"; return; }
  "$py" "$cmp_py" "$work/$name.whole.wav" --label "$name" --count "$count" "$@" "$work/$name.parts.wav:$firsts" ||
    fail "$name: reads differ from the whole read"
}

# Output units are 2048 frames (1024 for AAC-LC): positions at unit
# boundaries and inside units, early, middle and late in the file.
he_firsts=61441,2048,92160,11000,120000,33333,6144,106000,20480,77777,45056
for preset in 9 12 13; do
  out=$("$run" "$host" --dll "$dll" render "$(hostpath "$work/src.wav")" "$(hostpath "$work/p$preset.m4a")" \
    --preset "$preset" 2>&1 | tr -d '\r') || { fail "render preset $preset: $out"; continue; }
  check_reads "preset$preset" "$work/p$preset.m4a" 9000 "$he_firsts" --lsb 1
done
out=$("$run" "$host" --dll "$dll" render "$(hostpath "$work/src.wav")" "$(hostpath "$work/p4.m4a")" \
  --preset 4 2>&1 | tr -d '\r') || fail "render preset 4: $out"
check_reads "lc" "$work/p4.m4a" 5000 50176,1024,99999,3000 --lsb 0

# AAC-LC files of ffmpeg's encoder, which substitutes noise for noise-like
# bands by default: tones in pink and white noise (the decoder's tests count
# the noise bands of files of this recipe). A unit's noise depends on the unit
# alone, so every read gives the whole read's samples within 1 LSB, and two
# whole reads are the same file.
mix="sine=f=440:r=44100:d=4[a];sine=f=3100:r=44100:d=4[b];anoisesrc=c=pink:a=0.3:r=44100:d=4:seed=41[c]"
mix+=";anoisesrc=c=white:a=0.08:r=44100:d=4:seed=42[e];[a][b][c][e]amerge=inputs=4"
mix+=",pan=stereo|c0=0.3*c0+0.1*c1+0.6*c2+0.5*c3|c1=0.2*c0+0.2*c1+0.5*c2-0.6*c3"
pns_firsts=61440,2048,99999,1024,150000,33333,6144,106000,20480,77777,45056,131072,500,167000
for form in 64k:44100 128k:44100 256k:44100 96k:48000; do
  name="ffpns${form%%:*}_${form##*:}"
  ffmpeg -nostdin -v error -filter_complex "$mix" -c:a aac -b:a "${form%%:*}" -ar "${form##*:}" "$work/$name.m4a" ||
    { fail "ffmpeg $name"; continue; }
  check_reads "$name" "$work/$name.m4a" 8192 "$pns_firsts" --lsb 1
  out=$(hostread "$(hostpath "$work/$name.m4a")" "$(hostpath "$work/$name.again.wav")") ||
    { fail "$name: second whole read: $out"; continue; }
  cmp -s "$work/$name.whole.wav" "$work/$name.again.wav" || fail "$name: two whole reads differ"
done

vec="$VOG_SHARED_DIR/vectors/mp4/heaac.mp4"
if [ -f "$vec" ]; then
  check_reads "heaac.mp4" "$vec" 9000 99999,2048,61440,7000,122880,15000,4096,45678,30720,80000 --lsb 1
else
  echo "skip: no shared vectors"
fi

# An empty unit in HE-AAC (the 17th given size 0 in the sizes table; each
# unit is its own chunk, so the others keep their bytes): the read from the
# start stops there as damaged, and reads that start 1, 2, 3 and 40 units after it
# (priming the band extension through it, or not) give the same frames as
# one read from the unit after it: the units after the empty one keep their
# index (their noise and band extension follow it).
"$py" - "$work/p9.m4a" "$work/empty.m4a" <<'EOF' || fail "emptying a unit of the render"
import struct, sys
import mp4walk
d = bytearray(open(sys.argv[1], "rb").read())
stbl = mp4walk.find(d, 0, len(d), ["moov", "trak", "mdia", "minf", "stbl"])
stsz, _ = mp4walk.find(d, stbl[0], stbl[1], ["stsz"])
stsc, _ = mp4walk.find(d, stbl[0], stbl[1], ["stsc"])
assert struct.unpack(">III", d[stsc + 4:stsc + 16])[1:] == (1, 1), "not one unit a chunk"
struct.pack_into(">I", d, stsz + 12 + 4 * 16, 0)
open(sys.argv[2], "wb").write(d)
EOF
out=$(hostread "$(hostpath "$work/empty.m4a")" "$(hostpath "$work/empty.start.wav")")
[ $? -eq 3 ] && [ "$(sed -n 's/^read //p' <<<"$out")" = $((16 * 2048)) ] ||
  fail "empty unit: the read from the start did not stop at the empty unit as damaged: $out"
out=$(hostread "$(hostpath "$work/empty.m4a")" "$(hostpath "$work/empty.after.wav")" --first $((17 * 2048))) ||
  fail "empty unit: the read from the unit after it: $out"
# The reference holds the frames of both reads where they lie in the file.
"$py" - "$work/empty.start.wav" "$work/empty.after.wav" "$work/empty.whole.wav" <<'EOF' || fail "empty unit: joining"
import sys, wave
with wave.open(sys.argv[1]) as a, wave.open(sys.argv[2]) as b, wave.open(sys.argv[3], "wb") as w:
    w.setparams(a.getparams())
    w.writeframes(a.readframes(a.getnframes()) + bytes(2048 * a.getsampwidth() * a.getnchannels()) +
                  b.readframes(b.getnframes()))
EOF
firsts=$((17 * 2048 + 700)),$((18 * 2048)),$((19 * 2048)),$((56 * 2048)),$((18 * 2048 + 1500))
out=$(hostread "$(hostpath "$work/empty.m4a")" "$(hostpath "$work/empty.parts.wav")" --first "$firsts" --count 6000) ||
  fail "empty unit: reads at $firsts: $out"
"$py" "$cmp_py" "$work/empty.whole.wav" --label "empty unit" --count 6000 --lsb 1 "$work/empty.parts.wav:$firsts" ||
  fail "empty unit: reads after it differ from the read from the unit after it"

# Cut inside unit 36, the fourth of the ninth block of 8192 frames: that
# block's read fails, the host re-reads it in halves from its start (a seek
# to unit 33) and the read ends after unit 35 with the whole file's frames.
"$py" - "$work/p12.m4a" "$work/cut.m4a" <<'EOF' || fail "cutting the render"
import struct, sys
import mp4walk
d = open(sys.argv[1], "rb").read()
stbl = mp4walk.find(d, 0, len(d), ["moov", "trak", "mdia", "minf", "stbl"])
stsz, _ = mp4walk.find(d, stbl[0], stbl[1], ["stsz"])
stco, _ = mp4walk.find(d, stbl[0], stbl[1], ["stco"])
count = struct.unpack(">I", d[stsz + 8:stsz + 12])[0]
sizes = struct.unpack(">%dI" % count, d[stsz + 12:stsz + 12 + 4 * count])
# The render writes its units one after another from the first chunk on.
start = struct.unpack(">I", d[stco + 8:stco + 12])[0]
open(sys.argv[2], "wb").write(d[:start + sum(sizes[:35]) + sizes[35] // 2])
EOF
out=$(hostread "$(hostpath "$work/cut.m4a")" "$(hostpath "$work/cut.wav")" --block 8192)
[ $? -eq 3 ] || fail "cut file: the read did not fail at the cut with a cut file's status: $out"
[ "$(sed -n 's/^read //p' <<<"$out")" = $((35 * 2048)) ] || fail "cut file: not read up to unit 36: $out"
"$py" "$cmp_py" "$work/preset12.whole.wav" --label cut --lsb 1 "$work/cut.wav:0" ||
  fail "cut file: the frames read before the cut differ from the whole file's"

[ $status -eq 0 ] && echo "host seek: ok"
exit $status
