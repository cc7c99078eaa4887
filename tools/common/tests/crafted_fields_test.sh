#!/usr/bin/env bash
# The crafted-field table: header fields set to edge values (the media time
# scale, the sample entry's 16.16 rate and a QuickTime version-2 entry's float
# rate, the time table's first entry, the decoder configuration's rate and
# frame-length and extension flags, the last unit's size and the first chunk's
# offset at 0xFFFFFFFF, sizes one byte past their box), alone and in the pairs
# that feed one computation (a time scale of 0 with a rate that times nothing,
# the first entry's count with its duration, the configuration's rate with
# the time scale), in ffmpeg's and aacenc's files (AAC-LC mono and stereo,
# HE-AAC, HE-AAC v2; .m4a, .mov with a version-1 and a version-2 entry).
# Every file goes through every road: host read and tags (Windows builds),
# aacdec, mp4dump's list, --rewrite and --remux. The judge (crafted_fields.py)
# fails on a crash (a signal, Wine's "Unhandled", a sanitizer's report), a
# file left behind (a temporary beside an output), two statuses for one file
# (a box size damaged inside 'moov': the reading roads among themselves, the
# writing roads among themselves), and host read and aacdec giving other frame
# counts (the host cuts only the last unit to its time table). The cases of
# the time scale, the announced length and the temporary files are rows of it.
# Costs: one Wine start for the host, one aacdec --each, one mp4dump --runs.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
gen="$VOG_SOURCE_DIR/tools/common/tests/crafted_fields.py"
hosted=0
[[ " $build_tools " == *" host "* ]] && hosted=1

# The bases: ffmpeg's AAC-LC (mono, stereo), aacenc's HE-AAC and HE-AAC v2,
# the HE-AAC v2 file and the stereo one as QuickTime files (version 1; the
# stereo one made version 2 by the generator).
mkdir bases files
ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=0.5 -ac 1 -c:a aac bases/lc1.m4a \
  -ac 2 -c:a aac bases/lc2.m4a -ac 2 -c:a pcm_s16le bases/src.wav || fail "ffmpeg bases"
run_build_tool aacenc --preset 11 "$(hostpath "$work/bases/src.wav")" "$(hostpath "$work/bases/he.m4a")" >/dev/null ||
  fail "aacenc HE-AAC base"
run_build_tool aacenc --preset 13 "$(hostpath "$work/bases/src.wav")" "$(hostpath "$work/bases/hev2.m4a")" >/dev/null ||
  fail "aacenc HE-AAC v2 base"
ffmpeg -nostdin -v error -i bases/hev2.m4a -c copy -f mov bases/hev2_mov.m4a &&
  ffmpeg -nostdin -v error -i bases/lc2.m4a -c copy -f mov bases/lc2_mov_v2.m4a || fail "ffmpeg QuickTime bases"
rm -f bases/src.wav
/usr/bin/python3 "$gen" make files bases/*.m4a || { fail "the generator"; exit 1; }

# Every road on every file: the host's in one Wine start, aacdec's in one
# list, mp4dump's (list, rewrite of a copy, remux) in one list.
runs=()
while IFS=$'\t' read -r f base row kind; do
  p="$work/files/$f"
  cp "$p" "$p.rw"
  if [ $hosted = 1 ]; then
    host_q read "$p" "$p.host.wav"
    runs[$host_n]="$f	host_read"
    host_q tags "$p"
    runs[$host_n]="$f	host_tags"
  fi
  each_run "$f.aacdec" "$p" "$p.aacdec.wav"
done <files/rows.tsv
: >runs.tsv
if [ $hosted = 1 ]; then
  host_run "$work/host.list"
  for n in "${!runs[@]}"; do
    log="$work/host.$n.log"
    printf '%s' "${host_said[n]:-}" >"$log"
    printf '%s\t%s\t%s\n' "${runs[n]}" "${host_rc[n]:--}" "$log" >>runs.tsv
  done
fi
mkdir logs
run_each aacdec "$work/logs"
while IFS=$'\t' read -r f base row kind; do
  p="$work/files/$f"
  each_run "$f.list" "$p"
  each_run "$f.rewrite" --rewrite "$p.rw"
  each_run "$f.remux" --remux "$p" "$p.rx.m4a"
done <files/rows.tsv
run_each mp4dump "$work/logs" --runs
while IFS=$'\t' read -r f base row kind; do
  for road in aacdec list rewrite remux; do
    printf '%s\t%s\t%s\t%s\n' "$f" "$road" "${each_status[$f.$road]:--}" "$work/logs/$f.$road.log" >>runs.tsv
  done
done <files/rows.tsv
# What the roads may leave in the folder: the files, their copies and the
# outputs of the runs that wrote them.
{
  echo rows.tsv
  echo expected.txt
  while IFS=$'\t' read -r f base row kind; do
    printf '%s\n' "$f" "$f.rw" "$f.rx.m4a" "$f.host.wav" "$f.aacdec.wav"
  done <files/rows.tsv
} >files/expected.txt
cp runs.tsv files/runs.tsv
echo runs.tsv >>files/expected.txt
/usr/bin/python3 "$gen" judge files || fail "the crafted-field table (above)"
exit $status
