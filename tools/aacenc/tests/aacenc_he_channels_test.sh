#!/usr/bin/env bash
# HE-AAC over several channel elements through aacenc: modes 3, 4, 5, 6
# (5.1), 7 (7.1), 18 (six single-channel elements) and 22 (three pairs), from
# 48 kHz sources with a steady tone of its own in every channel over light
# white noise (the 5.1 and 7.1 sources in the WAV order, an 80 Hz tone alone
# in the low-frequency channel). Each stream carries one SBR encoder per
# single-channel or pair element and none for the low-frequency one. ffmpeg
# and faad decode each (MP4 files; faad reads the modes with a program config
# element as ADTS) at 48 kHz, twice the core's rate, to the mode's channel
# count; in every decode each tone leads its own channel by 30 dB, the
# low-frequency channel carries its tone alone, and every other channel's
# third-octave levels over the SBR range stay within 2 dB of the source
# (he_channels_check.py). aacenc hands the encoder the order of the 5.1 and
# 7.1 WAVs (it reaches the SBR elements and the core): ffmpeg gives both back
# in the WAV's order, faad 5.1 too, and 7.1 in the stream's element order
# (centre, front, side, back pairs, low-frequency channel). The MP4 file's bitrate is within 5 % of the one asked for.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
. "$VOG_SOURCE_DIR/tools/aacenc/tests/ff_all.sh"
require_tool ffmpeg ffprobe faad py:numpy
here="$VOG_SOURCE_DIR/tools/aacenc/tests"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
PYTHONPATH="$here" /usr/bin/python3 - "$out" <<'PY' || { echo "FAIL: sources"; exit 1; }
import sys
import numpy as np
from make_sources import write_wav
rate = 48000
t = np.arange(4 * rate) / rate
rng = np.random.default_rng(5)
for n, lfe in ((3, 0), (4, 0), (5, 0), (6, 1), (8, 1), (6, 0)):
    tones = [500 + 300 * k for k in range(n)]
    chans = []
    for k, f in enumerate(tones):
        if lfe and k == 3:
            chans.append(0.1 * np.sin(2 * np.pi * 80 * t))
        else:
            chans.append(0.1 * np.sin(2 * np.pi * f * t) + 0.01 * rng.standard_normal(len(t)))
    write_wav("%s/src%d%s.wav" % (sys.argv[1], n, "lfe" if lfe else ""), np.stack(chans, axis=1), rate)
PY
# mode  channels  source  bitrate  low-frequency tone (Hz)  faad reads (m4a or aac)
cases="
3 3 src3 60000 0 m4a
4 4 src4 80000 0 m4a
5 5 src5 100000 0 m4a
6 6 src6lfe 120000 80 m4a
7 8 src8lfe 168000 80 m4a
18 6 src6 108000 0 aac
22 6 src6 96000 0 aac
"
# Every file in one process of aacenc (aacenc --each).
while read -r mode n src bitrate lfe faadext; do
  [ -z "$mode" ] && continue
  for ext in m4a aac; do
    each_run "m$mode.$ext" "$out/$src.wav" "$out/m$mode.$ext" --aot 5 --mode "$mode" --bitrate "$bitrate"
  done
done <<<"$cases"
encode_each "$out"
# What aacenc and ffprobe say, and faad's decodes; the files to decode below
# in $decodes and $faads.
declare -A sbr=() got_rate=() faad_ok=()
decodes=() faads=()
while read -r mode n src bitrate lfe faadext; do
  [ -z "$mode" ] && continue
  name="mode $mode"
  for ext in m4a aac; do
    if [ "${each_status[m$mode.$ext]}" != 0 ]; then
      fail "$name .$ext: aacenc: $(cat "$out/m$mode.$ext.log")"
      continue 2
    fi
  done
  read -r xover stop <<<"$(sed -n 's/.*sbr \([0-9]*\)-\([0-9]*\) Hz.*/\1 \2/p' "$out/m$mode.m4a.log")"
  [ -n "${stop:-}" ] || { fail "$name: no SBR range in: $(cat "$out/m$mode.m4a.log")"; continue; }
  sbr[$mode]="$xover $stop"
  f="$out/m$mode.m4a"
  probe=$(ffprobe -v error -select_streams a:0 -show_entries stream=profile,sample_rate,channels,bit_rate \
    -of default=nw=1:nk=1 "$f" | paste -sd/)
  IFS=/ read -r profile rate channels got <<<"$probe"
  got_rate[$mode]=$got
  [ "$profile/$rate/$channels" = "HE-AAC/48000/$n" ] || fail "$name: ffprobe $probe"
  awk -v g="$got" -v b="$bitrate" 'BEGIN { exit !(g >= 0.95 * b && g <= 1.05 * b) }' ||
    fail "$name: $got bit/s, asked $bitrate"
  decodes+=("$out/ff$mode.f32|$f")
  faad -o "$out/faad$mode.wav" "$out/m$mode.$faadext" >"$out/flog" 2>&1
  probe=$(ffprobe -v error -show_entries stream=sample_rate,channels -of csv=p=0 "$out/faad$mode.wav" 2>/dev/null)
  # faad's MP4 reader says "parse error" of the optional boxes it looks for.
  if [ "$probe" != "48000,$n" ] || tr '\r' '\n' <"$out/flog" | grep -v "atom" | grep -qi "error"; then
    fail "$name: faad wrote ${probe:-nothing}: $(tr '\r' '\n' <"$out/flog" | grep -v '% decoding' | tail -1)"
    continue
  fi
  faads+=("$out/faad$mode.f32|$out/faad$mode.wav")
  faad_ok[$mode]=1
done <<<"$cases"
# ffmpeg's decodes of the MP4 files (strict), and faad's WAVs as floats: two
# ffmpeg processes.
ff_all -xerror "-err_detect explode" "-f f32le" "${decodes[@]}"
ff_all "" "" "-f f32le" "${faads[@]}"
# Every decode judged in one python (he_channels_check.py table).
checks=() check_what=()
while read -r mode n src bitrate lfe faadext; do
  [ -n "$mode" ] && [ -n "${sbr[$mode]:-}" ] || continue
  name="mode $mode"
  read -r xover stop <<<"${sbr[$mode]}"
  ordered=- faadorder=-
  [ "$lfe" != 0 ] && ordered=$(seq -s, 0 $((n - 1))) faadorder=$ordered
  [ "$mode" = 7 ] && faadorder=2,0,1,6,7,4,5,3
  if [ -s "$out/ff$mode.f32.fferr" ]; then
    fail "$name: ffmpeg: $(head -c 300 "$out/ff$mode.f32.fferr")"
  else
    checks+=("$out/$src.wav	$out/ff$mode.f32	$n	48000	$xover	$stop	$lfe	$ordered")
    check_what+=("$name (ffmpeg, $bitrate of ${got_rate[$mode]} bit/s)")
  fi
  if [ -n "${faad_ok[$mode]:-}" ]; then
    checks+=("$out/$src.wav	$out/faad$mode.f32	$n	48000	$xover	$stop	$lfe	$faadorder")
    check_what+=("$name (faad .$faadext)")
  fi
done <<<"$cases"
if [ ${#checks[@]} -gt 0 ]; then
  printf '%s\n' "${checks[@]}" >"$out/checks"
  judge_lines ${#checks[@]} "he_channels_check.py table" \
    /usr/bin/python3 "$here/he_channels_check.py" table "$out/checks"
  for i in "${!checks[@]}"; do
    case ${judged[i]:-} in
      ok:*) echo "${check_what[i]}: ${judged[i]#ok: }" ;;
      *) fail "${check_what[i]}: ${judged[i]:-no judgement}" ;;
    esac
  done
fi
exit $status
