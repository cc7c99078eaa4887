#!/usr/bin/env bash
# Benchmark, run by hand (not in CI): the cost of a safe tag write into a
# large file against AtomicParsley's `--overWrite` on the same file, with `cp`
# for scale, on one machine in one sitting.
#  (a) through a copy: a file with 'moov' first and no room after it
#      (ffmpeg `+faststart`), where a tag that grows 'moov' moves the media:
#      ours `mp4dump --rewrite --grow 2000` (a backup beside the file and a
#      check record on the disk before the first byte changes, the new content
#      written back into the file itself); AtomicParsley `--lyrics` of 2000
#      characters (a temporary file renamed over the original), alone and
#      followed by `sync FILE` (its new content on the disk, as ours is before
#      it ends: ours flushes the backup and the file); `cp` of the file;
#  (b) in place: the same media with room after 'moov' (AtomicParsley's own
#      padding, 16 KiB): ours `--grow 2000` (an undo record of the bytes outside
#      the media), AtomicParsley the same lyrics.
# Each run writes into a fresh copy of its file, made and flushed (sync)
# before the run. The programs run in turn ROUNDS times; printed are the
# medians of wall time and of the whole process's CPU time (user + system,
# from wait4), the bytes the process read and wrote through the system
# (/proc/<pid>/io rchar and wchar: page cache included) and those that went
# to the disk (read_bytes, write_bytes), the load average before and after,
# and the ratios of the medians.
#
# AtomicParsley maps the file into memory: its reads do not count in rchar.
# With BASELINE=/path/to/mp4dump (an earlier build), its runs are taken in
# turn with the others, as base_copy and base_inplace.
#
# usage: tools/bench/safe_write_vs_atomicparsley.sh [WORKDIR [ROUNDS [MB]]]
#   WORKDIR holds the files (about 4 GB at most during the runs; the source
#   files, about 2 GB, are kept for the next run); MB the size of the file
#   (default 1000). Builds the native-bench preset's mp4dump first.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="${1:-$root/build/native-bench/bench/safewrite}"
rounds="${2:-5}"
megabytes="${3:-1000}"
mkdir -p "$work"
trap 'rm -f "$work"/t.m4a "$work"/t.m4a.* "$work"/cp.m4a "$work"/~vog*' EXIT

command -v AtomicParsley >/dev/null || { echo "AtomicParsley is not installed" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 1; }
cmake --preset native-bench -S "$root" >/dev/null
cmake --build "$root/build/native-bench" -j4 --target mp4dump >/dev/null
mp4dump="$root/build/native-bench/bin/mp4dump"

# The media: two minutes of AAC (ffmpeg's encoder at its highest rate),
# looped without re-encoding to about MB megabytes.
seg="$work/seg.m4a" nofree="$work/nofree_$megabytes.m4a" room="$work/room_$megabytes.m4a"
[ -s "$seg" ] || ffmpeg -nostdin -v error -y -f lavfi -i "anoisesrc=d=120:a=0.5:c=pink" -ac 2 -ar 48000 \
  -c:a aac -b:a 512k "$seg"
if [ ! -s "$nofree" ]; then
  loops=$(( megabytes * 1000000 / $(stat -c %s "$seg") ))
  ffmpeg -nostdin -v error -y -stream_loop "$loops" -i "$seg" -c copy -movflags +faststart "$nofree"
fi
# AtomicParsley's padding: 16 KiB when it writes a file, and that much kept
# (by default it keeps at most 5000 bytes, and rewrites the whole file to cut
# more).
export AP_PADDING="DEFAULT_PAD=16384:MIN_PAD=0:MAX_PAD=65536"
if [ ! -s "$room" ]; then
  AtomicParsley "$nofree" --title "bench" \
    --output "$room" >/dev/null
fi
comment=$(printf 'x%.0s' $(seq 2000))

# Runs one command and prints: wall cpu user sys rchar wchar read_bytes
# write_bytes (seconds, bytes), then its last line of output.
measure="$work/measure.py"
cat >"$measure" <<'PY'
import os, sys, time
def io():
    d = {}
    for line in open('/proc/self/io'):
        k, v = line.split(':')
        d[k] = int(v)
    return d
out = open(sys.argv[1], 'w')
before = io()
start = time.monotonic()
pid = os.fork()
if pid == 0:
    os.dup2(out.fileno(), 1)
    os.dup2(out.fileno(), 2)
    os.execvp(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
wall = time.monotonic() - start
after = io()  # a reaped child's counts are added to its parent's
out.close()
d = {k: after[k] - before[k] for k in after}
print('%.3f %.3f %.3f %.3f %d %d %d %d %d' % (wall, usage.ru_utime + usage.ru_stime, usage.ru_utime, usage.ru_stime,
      d['rchar'], d['wchar'], d['read_bytes'], d['write_bytes'], os.waitstatus_to_exitcode(status)))
PY

results="$work/results.txt"
: >"$results"
load() { cut -d' ' -f1-3 /proc/loadavg; }
run() {  # NAME SOURCE COMMAND...
  local name=$1 source=$2
  shift 2
  cp "$source" "$work/t.m4a"
  rm -f "$work/cp.m4a"
  sync
  sleep 1
  local figures
  figures=$(python3 "$measure" "$work/out.txt" "$@")
  echo "$name $figures $(load | tr ' ' ,) $(tail -c 200 "$work/out.txt" | tr -d '\r' | tr '\n' ' ' | tail -c 60 | tr ' ' _)" >>"$results"
}

echo "load average at the start: $(load)"
for round in $(seq "$rounds"); do
  run ours_copy "$nofree" "$mp4dump" --rewrite --grow 2000 "$work/t.m4a"
  [ -z "${BASELINE:-}" ] || run base_copy "$nofree" "$BASELINE" --rewrite --grow 2000 "$work/t.m4a"
  run ap_copy "$nofree" AtomicParsley "$work/t.m4a" --lyrics "$comment" --overWrite
  run ap_copy_sync "$nofree" sh -c 'AtomicParsley "$1" --lyrics "$2" --overWrite && sync "$1"' sh "$work/t.m4a" \
    "$comment"
  run cp "$nofree" cp "$work/t.m4a" "$work/cp.m4a"
  run ours_inplace "$room" "$mp4dump" --rewrite --grow 2000 "$work/t.m4a"
  [ -z "${BASELINE:-}" ] || run base_inplace "$room" "$BASELINE" --rewrite --grow 2000 "$work/t.m4a"
  run ap_inplace "$room" AtomicParsley "$work/t.m4a" --lyrics "$comment" --overWrite
done
echo "load average at the end: $(load)"

python3 - "$results" "$(stat -c %s "$nofree")" <<'PY'
import statistics as s, sys
rows = {}
for line in open(sys.argv[1]):
    f = line.split()
    rows.setdefault(f[0], []).append(f)
size = int(sys.argv[2])
med = {}
print('file: %.2f GB; medians of %d runs; bytes in GB (1e9); load = 1-minute load average (min..max)' %
      (size / 1e9, len(next(iter(rows.values())))))
print('%-13s %7s %7s %7s %7s %7s %7s %7s %7s %11s' % ('', 'wall', 'cpu', 'user', 'sys', 'rchar', 'wchar',
      'disk_rd', 'disk_wr', 'load'))
for name, v in rows.items():
    m = [s.median(float(x[i]) for x in v) for i in range(1, 9)]
    med[name] = m
    loads = [float(x[10].split(',')[0]) for x in v]
    print('%-13s %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %5.1f..%-5.1f' % (name, m[0], m[1], m[2], m[3],
          m[4] / 1e9, m[5] / 1e9, m[6] / 1e9, m[7] / 1e9, min(loads), max(loads)))
    bad = [x for x in v if x[9] != '0']
    if bad: print('   %d runs failed; last output: %s' % (len(bad), bad[-1][11] if len(bad[-1]) > 11 else ''))
    print('   last output: %s' % (v[-1][11].replace('_', ' ') if len(v[-1]) > 11 else ''))
def ratio(a, b):
    if a in med and b in med:
        print('%-12s / %-12s wall %5.2fx  cpu %5.2fx' % (a, b, med[a][0] / med[b][0], med[a][1] / max(med[b][1], 1e-3)))
ratio('ours_copy', 'ap_copy')
ratio('ours_copy', 'ap_copy_sync')
ratio('ours_copy', 'cp')
ratio('ap_copy', 'cp')
ratio('ours_inplace', 'ap_inplace')
ratio('base_copy', 'ap_copy')
ratio('ours_copy', 'base_copy')
ratio('ours_inplace', 'base_inplace')
PY
