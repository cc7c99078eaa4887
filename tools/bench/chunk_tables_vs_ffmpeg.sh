#!/usr/bin/env bash
# Benchmark, not a test: what a sample-to-chunk table of one entry per chunk
# costs the readers, against the same units under one entry, and ffmpeg on
# both. UNITS units of silence, one a chunk (chunk_tables.py): some writers
# never merge equal runs, and a reader that walks the runs from the first
# for every unit spends units x entries steps on such a file. Whole
# processes, CPU seconds (user + system):
#  - `aacdec --bench` (reading and decoding every unit);
#  - `mp4dump --remux` (every unit read and copied into a new file) and
#    `mp4dump --rewrite` of a copy (the tables walked to place the chunks);
#  - with BENCH_HOST set to a command taking `read IN OUT` (scripts/host, the
#    stand-in host under Wine), the host's read of each (its WAV on standard
#    output, thrown away);
#  - `ffmpeg -threads 1 -f null -` decoding the same file.
# Each is run RUNS times, the two files in turn; printed are the medians, and
# for each program the ratio of one entry per chunk to one entry (the goal:
# within 2).
#
# usage: chunk_tables_vs_ffmpeg.sh AACDEC MP4DUMP [WORKDIR [RUNS [UNITS]]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
aacdec=$1
mp4dump=$2
work=${3:-$(dirname "$aacdec")/../bench}
runs=${4:-5}
units=${5:-400000}
mkdir -p "$work"

per_chunk="$work/chunks_${units}_per_chunk.m4a"
one_entry="$work/chunks_${units}_one_entry.m4a"
if [ ! -s "$per_chunk" ] || [ ! -s "$one_entry" ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i "anullsrc=r=44100:cl=stereo" -t 1 -c:a aac "$work/silence.m4a"
  /usr/bin/python3 "$here/chunk_tables.py" "$work/silence.m4a" "$units" "$per_chunk" "$one_entry"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cpu() {  # user + system seconds of one run of the command, which must succeed
  if ! /usr/bin/time -o "$scratch/time" -f "%U %S" "$@" >/dev/null 2>"$scratch/out"; then
    echo "chunk_tables_vs_ffmpeg: failed: $* : $(tail -n 3 "$scratch/out")" >&2
    exit 1
  fi
  awk '{ printf "%.3f\n", $1 + $2 }' "$scratch/time"
}
median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
rewrite() {  # the rewrite of a fresh copy (the copy made before the timed run)
  cp "$1" "$scratch/rewrite.m4a"
  cpu "$mp4dump" --rewrite "$scratch/rewrite.m4a"
}

programs=(aacdec remux rewrite ffmpeg)
[ -n "${BENCH_HOST:-}" ] && programs+=(host)
run() {  # PROGRAM FILE: one timed run
  case $1 in
    aacdec) cpu "$aacdec" --bench "$2" ;;
    remux) cpu "$mp4dump" --remux "$2" "$scratch/remux.m4a" ;;
    rewrite) rewrite "$2" ;;
    ffmpeg) cpu ffmpeg -nostdin -v error -threads 1 -i "$2" -f null - ;;
    host) cpu $BENCH_HOST read "$2" - ;;
  esac
}

declare -A times
for _ in $(seq "$runs"); do
  for p in "${programs[@]}"; do
    for kind in per_chunk one_entry; do
      file=$per_chunk
      [ $kind = one_entry ] && file=$one_entry
      times[$p.$kind]+="$(run "$p" "$file") "
    done
  done
done

echo "processor: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) CPUs; $units units, one a chunk;" \
  "runs: $runs, in turn"
printf "%-8s %18s %14s %7s\n" program "entry per chunk s" "one entry s" ratio
for p in "${programs[@]}"; do
  a=$(tr ' ' '\n' <<<"${times[$p.per_chunk]}" | grep . | median)
  b=$(tr ' ' '\n' <<<"${times[$p.one_entry]}" | grep . | median)
  awk -v p="$p" -v a="$a" -v b="$b" 'BEGIN { printf "%-8s %18.3f %14.3f %7.2f\n", p, a, b, (b > 0 ? a / b : 0) }'
done
