#!/usr/bin/env bash
# Benchmark, not a test: the CPU time of whole encoding processes, ours
# against ffmpeg's native AAC encoder, on one machine in one sitting.
#  - ours: `aacenc SOURCE.wav OUT.m4a --preset N` (WAV reading and MP4
#    writing included);
#  - ffmpeg: `ffmpeg -threads 1 -i SOURCE.wav -threads 1 -c:a aac -b:a B
#    OUT.m4a` (its start-up, about half a second, included: the sources are
#    long enough for it not to decide the ratio).
# For each source and AAC-LC preset the two run in turn RUNS times; printed
# are the medians in CPU seconds (user + system) per audio hour and the
# ratio of the medians, then every run.
#
# usage: encode_vs_ffmpeg.sh AACENC [WORKDIR [RUNS [SECONDS [PRESETS]]]]
#   The sources (music- and speech-like stereo, 44.1 kHz, SECONDS long,
#   default 150) are made once in WORKDIR by lc_sources.py; PRESETS is a
#   comma-separated list of LC presets at 44.1 kHz stereo (default 4,1,5:
#   128, 256 and 96 kbit/s).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
aacenc=$1
work=${2:-$(dirname "$aacenc")/../bench/encode}
runs=${3:-5}
secs=${4:-150}
presets=${5:-4,1,5}
mkdir -p "$work"
declare -A bitrate=([0]=128000 [1]=256000 [2]=192000 [3]=160000 [4]=128000 [5]=96000)

sources=(music speech)
for s in "${sources[@]}"; do
  [ -s "$work/src_$secs/$s.wav" ] ||
    /usr/bin/python3 "$here/lc_sources.py" "$work/src_$secs" --seconds "$secs" --only "$s" >/dev/null
done

timing=$(mktemp)
trap 'rm -f "$timing"' EXIT
cpu() {  # user + system seconds of one run of the command
  /usr/bin/time -o "$timing" -f "%U %S" "$@" >/dev/null 2>&1
  awk '{ printf "%.3f\n", $1 + $2 }' "$timing"
}
median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

echo "processor: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) CPUs; runs: $runs, in turn; $secs s sources"
printf "%-7s %-7s %8s %12s %12s %7s\n" source preset kbit/s "ours s/h" "ffmpeg s/h" ratio
for s in "${sources[@]}"; do
  src="$work/src_$secs/$s.wav"
  for p in ${presets//,/ }; do
    b=${bitrate[$p]:?"preset $p is not an AAC-LC preset at 44.1 kHz stereo"}
    ours=() ff=()
    for _ in $(seq "$runs"); do
      ours+=("$(cpu "$aacenc" "$src" "$work/ours.m4a" --preset "$p")")
      ff+=("$(cpu ffmpeg -nostdin -v error -y -threads 1 -i "$src" -threads 1 -c:a aac -b:a "$b" "$work/ffmpeg.m4a")")
    done
    mo=$(printf '%s\n' "${ours[@]}" | median)
    mf=$(printf '%s\n' "${ff[@]}" | median)
    awk -v n="$s" -v p="$p" -v b="$b" -v a="$secs" -v o="$mo" -v f="$mf" 'BEGIN {
      printf "%-7s %-7s %8d %12.2f %12.2f %7.2f\n", n, p, b / 1000, o * 3600 / a, f * 3600 / a, (f > 0) ? o / f : 0 }'
    echo "                ours: ${ours[*]}; ffmpeg: ${ff[*]}"
  done
done
