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

# The renders run in one Wine start, then every read in another (host_q,
# host_run), and every comparison in one python (compare_reads.py --table).
declare -A at=() why=()
# reads_q NAME FILE COUNT FIRSTS ARG...: queues FILE's whole read, then COUNT
# frames at each of the first frames FIRSTS in one read of several ranges
# (each starts with a seek, some backwards), to be compared (ARG... go to
# compare_reads.py) by reads_judge.
reads=()
reads_q() {
  local name=$1 file=$2 count=$3 firsts=$4
  shift 4
  host_q read "$file" "$work/$name.whole.wav"
  at[$name.whole]=$host_n
  host_q read "$file" "$work/$name.parts.wav" --first "$firsts" --count "$count"
  at[$name.parts]=$host_n
  local IFS=$'\t'
  reads+=("$name	$firsts	$work/$name.whole.wav	--label	$name	--count	$count	$*	$work/$name.parts.wav:$firsts")
}
# compare_q NAME WHY ARG...: a comparison (compare_reads.py's arguments) into
# the table, WHY the failure it means.
: >"$work/compare.txt"
compare_q() {
  local name=$1 IFS=$'\t'
  why[$name]=$2
  shift 2
  printf '%s\n' "$name	$*" >>"$work/compare.txt"
}

# Output units are 2048 frames (1024 for AAC-LC): positions at unit
# boundaries and inside units, early, middle and late in the file.
he_firsts=61441,2048,92160,11000,120000,33333,6144,106000,20480,77777,45056
for preset in 9 12 13 4; do
  host_q render "$work/src.wav" "$work/p$preset.m4a" --preset "$preset"
  at[render$preset]=$host_n
done
# AAC-LC files of ffmpeg's encoder, which substitutes noise for noise-like
# bands by default: tones in pink and white noise (the decoder's tests count
# the noise bands of files of this recipe). A unit's noise depends on the unit
# alone, so every read gives the whole read's samples within 1 LSB, and two
# whole reads are the same file.
mix="sine=f=440:r=44100:d=4[a];sine=f=3100:r=44100:d=4[b];anoisesrc=c=pink:a=0.3:r=44100:d=4:seed=41[c]"
mix+=";anoisesrc=c=white:a=0.08:r=44100:d=4:seed=42[e];[a][b][c][e]amerge=inputs=4"
mix+=",pan=stereo|c0=0.3*c0+0.1*c1+0.6*c2+0.5*c3|c1=0.2*c0+0.2*c1+0.5*c2-0.6*c3"
pns_firsts=61440,2048,99999,1024,150000,33333,6144,106000,20480,77777,45056,131072,500,167000
forms=()
for form in 64k:44100 128k:44100 256k:44100 96k:48000; do
  name="ffpns${form%%:*}_${form##*:}"
  ffmpeg -nostdin -v error -filter_complex "$mix" -c:a aac -b:a "${form%%:*}" -ar "${form##*:}" "$work/$name.m4a" ||
    { fail "ffmpeg $name"; continue; }
  forms+=("$name")
done
host_run "$work/renders.list"

for preset in 9 12 13; do
  [ "${host_rc[at[render$preset]]}" = 0 ] || { fail "render preset $preset: ${host_said[at[render$preset]]}"; continue; }
  reads_q "preset$preset" "$work/p$preset.m4a" 9000 "$he_firsts" --lsb 1
done
[ "${host_rc[at[render4]]}" = 0 ] || fail "render preset 4: ${host_said[at[render4]]}"
reads_q "lc" "$work/p4.m4a" 5000 50176,1024,99999,3000 --lsb 0
for name in "${forms[@]}"; do
  reads_q "$name" "$work/$name.m4a" 8192 "$pns_firsts" --lsb 1
  host_q read "$work/$name.m4a" "$work/$name.again.wav"
  at[$name.again]=$host_n
done

vec="$VOG_SHARED_DIR/vectors/mp4/heaac.mp4"
if [ -f "$vec" ]; then
  reads_q "heaac.mp4" "$vec" 9000 99999,2048,61440,7000,122880,15000,4096,45678,30720,80000 --lsb 1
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
host_q read "$work/empty.m4a" "$work/empty.start.wav"
at[empty.start]=$host_n
host_q read "$work/empty.m4a" "$work/empty.after.wav" --first $((17 * 2048))
at[empty.after]=$host_n
firsts=$((17 * 2048 + 700)),$((18 * 2048)),$((19 * 2048)),$((56 * 2048)),$((18 * 2048 + 1500))
host_q read "$work/empty.m4a" "$work/empty.parts.wav" --first "$firsts" --count 6000
at[empty.parts]=$host_n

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
host_q read "$work/cut.m4a" "$work/cut.wav" --block 8192
at[cut]=$host_n
host_run "$work/reads.list"

# The reads of several ranges, judged against their whole reads.
for line in "${reads[@]}"; do
  IFS=$'\t' read -r -a args <<<"$line"
  name=${args[0]}
  [ "${host_rc[at[$name.whole]]}" = 0 ] || { fail "$name: whole read: ${host_said[at[$name.whole]]}"; continue; }
  [ "${host_rc[at[$name.parts]]}" = 0 ] ||
    { fail "$name: reads at ${args[1]}: ${host_said[at[$name.parts]]}"; continue; }
  compare_q "$name" "$name: reads differ from the whole read" "${args[@]:2}"
done
for name in "${forms[@]}"; do
  [ "${host_rc[at[$name.whole]]}" = 0 ] || continue
  [ "${host_rc[at[$name.again]]}" = 0 ] || { fail "$name: second whole read: ${host_said[at[$name.again]]}"; continue; }
  cmp -s "$work/$name.whole.wav" "$work/$name.again.wav" || fail "$name: two whole reads differ"
done

out=${host_said[at[empty.start]]}
[ "${host_rc[at[empty.start]]}" = 3 ] && [ "$(sed -n 's/^read //p' <<<"$out")" = $((16 * 2048)) ] ||
  fail "empty unit: the read from the start did not stop at the empty unit as damaged: $out"
[ "${host_rc[at[empty.after]]}" = 0 ] || fail "empty unit: the read from the unit after it: ${host_said[at[empty.after]]}"
# The reference holds the frames of both reads where they lie in the file.
"$py" - "$work/empty.start.wav" "$work/empty.after.wav" "$work/empty.whole.wav" <<'EOF' || fail "empty unit: joining"
import sys, wave
with wave.open(sys.argv[1]) as a, wave.open(sys.argv[2]) as b, wave.open(sys.argv[3], "wb") as w:
    w.setparams(a.getparams())
    w.writeframes(a.readframes(a.getnframes()) + bytes(2048 * a.getsampwidth() * a.getnchannels()) +
                  b.readframes(b.getnframes()))
EOF
[ "${host_rc[at[empty.parts]]}" = 0 ] || fail "empty unit: reads at $firsts: ${host_said[at[empty.parts]]}"
compare_q empty "empty unit: reads after it differ from the read from the unit after it" \
  "$work/empty.whole.wav" --label "empty unit" --count 6000 --lsb 1 "$work/empty.parts.wav:$firsts"

out=${host_said[at[cut]]}
[ "${host_rc[at[cut]]}" = 3 ] || fail "cut file: the read did not fail at the cut with a cut file's status: $out"
[ "$(sed -n 's/^read //p' <<<"$out")" = $((35 * 2048)) ] || fail "cut file: not read up to unit 36: $out"
compare_q cut "cut file: the frames read before the cut differ from the whole file's" \
  "$work/preset12.whole.wav" --label cut --lsb 1 "$work/cut.wav:0"

# The comparisons' lines, then a line "NAME ok" or "NAME FAIL" each.
"$py" "$cmp_py" --table "$work/compare.txt" >"$work/compare.said"
code=$?
cat "$work/compare.said"
n=0
while read -r name result; do
  case $result in
    ok) n=$((n + 1)) ;;
    FAIL) n=$((n + 1)) && fail "${why[$name]}" ;;
  esac
done < <(grep -E '^\S+ (ok|FAIL)$' "$work/compare.said")
[ "$n" = "$(wc -l <"$work/compare.txt")" ] || fail "compare_reads.py: $n results for $(wc -l <"$work/compare.txt") comparisons"
[ "$code" = 0 ] || [ "$failures" -gt 0 ] || fail "compare_reads.py ended with status $code (its words above)"

[ $status -eq 0 ] && echo "host seek: ok"
exit $status
