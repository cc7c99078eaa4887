#!/usr/bin/env bash
# The crafted-field table: header fields set to edge values (the media time
# scale, the sample entry's 16.16 rate and a QuickTime version-2 entry's float
# rate, the time table's first entry, the decoder configuration's rate and
# frame-length and extension flags, the last unit's size and the first chunk's
# offset at 0xFFFFFFFF, sizes one byte past their box, an edit list's segment
# of 2^32 and 2^64 - 1 ticks, a program config element announcing more
# channels than the units hold), alone and in the pairs that feed one
# computation (a time scale of 0 with a rate that times nothing, the first
# entry's count with its duration, the configuration's rate with the time
# scale), units the decoder refuses (a size of 0 or one byte too many, a
# chunk into 'moov' or into the previous unit, a channel configuration the
# units do not hold), and layouts other readers read whole or refuse (an 'mvex'
# in a file that holds no fragment, a table, sample description or decoder
# configuration given twice, alike or not, zeros after one size for every
# unit, a sample-to-chunk entry past the last chunk, a unit over the units
# after it; each made from the bases it needs), in ffmpeg's and aacenc's
# files (AAC-LC mono and stereo, HE-AAC, HE-AAC v2; .m4a, .mov with a
# version-1 and a version-2 entry).
# Every file goes through every road: host read and tags (Windows builds),
# aacdec, mp4dump's list, --rewrite and --remux, and every row says the
# status it expects of each (crafted_fields.py, by the row's kind). The judge
# gives each row a verdict, and fails on a crash (a signal, Wine's
# "Unhandled", a sanitizer's report), a file left behind (a temporary beside
# an output), a status other than the row's, host read and aacdec giving
# other frame counts (the host cuts only the last unit to its time table),
# aacdec's WAV whose header does not give its data, and on what the writing
# roads wrote: aacdec (--bench: decoding to nothing) reads the rewrite's
# output as it reads the source and the remux's whole with the source's
# frames (the host's read too, in the Windows builds: the frames its read
# announces), the remux's output times its units as one table and its
# headers last what its edit list lasts,
# ffmpeg decodes the remux's output without a word and reads from the
# rewrite's the packets it reads from the source. The samples aacdec decodes
# under a program config element are ffmpeg's decode of the base.
# Costs: one Wine start for the host, one aacdec --each, one mp4dump --runs,
# a few ffmpeg processes for all the outputs.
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

# Every road on every file, and the outputs read again: mp4dump's (list,
# rewrite of a copy, remux) in one list first; then the host's (read and tags
# of each file, read of each remux's output) in one Wine start, aacdec's (each
# file and each output) in one list.
mkdir logs
while IFS=$'\t' read -r f base row kind expect ffmpeg samples; do
  p="$work/files/$f"
  cp "$p" "$p.rw"
  each_run "$f.list" "$p"
  each_run "$f.rewrite" --rewrite "$p.rw"
  each_run "$f.remux" --remux "$p" "$p.rx.m4a"
done <files/rows.tsv
run_each mp4dump "$work/logs" --runs
runs=()
outputs=()
while IFS=$'\t' read -r f base row kind expect ffmpeg samples; do
  p="$work/files/$f"
  if [ $hosted = 1 ]; then
    host_q read "$p" "$p.host.wav"
    runs[$host_n]="$f	host_read"
    host_q tags "$p"
    runs[$host_n]="$f	host_tags"
  fi
  each_run "$f.aacdec" "$p" "$p.aacdec.wav"
  # The outputs are decoded whole, to nothing: --bench says the frames.
  if [ "${each_status[$f.rewrite]}" = 0 ]; then
    each_run "$f.rw.aacdec" --bench "$p.rw"
    outputs+=("$f.rw")
  fi
  if [ "${each_status[$f.remux]}" = 0 ]; then
    each_run "$f.rx.m4a.aacdec" --bench "$p.rx.m4a"
    outputs+=("$f.rx.m4a")
    # The host's read of one frame says the frames the read announces,
    # which are the frames it delivers.
    if [ $hosted = 1 ]; then
      host_q read "$p.rx.m4a" "$p.rx.m4a.host.wav" --count 1
      runs[$host_n]="$f.rx.m4a	host_read"
    fi
  fi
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
run_each aacdec "$work/logs"
while IFS=$'\t' read -r f base row kind expect ffmpeg samples; do
  for road in aacdec list rewrite remux; do
    printf '%s\t%s\t%s\t%s\n' "$f" "$road" "${each_status[$f.$road]:--}" "$work/logs/$f.$road.log" >>runs.tsv
  done
done <files/rows.tsv
for o in "${outputs[@]}"; do
  printf '%s\t%s\t%s\t%s\n' "$o" aacdec "${each_status[$o.aacdec]:--}" "$work/logs/$o.aacdec.log" >>runs.tsv
done
# What the roads may leave in the folder: the files, their copies and the
# outputs of the runs that wrote them.
{
  echo rows.tsv
  echo expected.txt
  while IFS=$'\t' read -r f base row kind expect ffmpeg samples; do
    printf '%s\n' "$f" "$f.rw" "$f.rx.m4a" "$f.host.wav" "$f.aacdec.wav" "$f.rx.m4a.host.wav"
  done <files/rows.tsv
} >files/expected.txt
cp runs.tsv files/runs.tsv
echo runs.tsv >>files/expected.txt
/usr/bin/python3 "$gen" judge files bases verdicts.tsv || fail "the crafted-field table (above)"
# A verdict for every row: none left out by the judge.
[ "$(wc -l <verdicts.tsv)" = "$(wc -l <files/rows.tsv)" ] ||
  fail "the judge gave $(wc -l <verdicts.tsv) verdicts for $(wc -l <files/rows.tsv) rows"
exit $status
