#!/usr/bin/env bash
# The stand-in host's "render" verb under Wine: a 16-bit stereo WAV made by
# ffmpeg renders through an AAC-LC template into a file that ffmpeg decodes
# without an error and ffprobe sees as AAC LC of the WAV's rate, channels and
# length; a mono float WAV renders through the mono template; the HE-AAC
# templates give HE-AAC, and the HE-AAC v2 ones HE-AACv2, that ffprobe sees at
# 44.1 kHz in two channels; every render is gapless and states its length
# (tests/support/gapless_check.py): ffmpeg's default decode starts on the
# source's first sample and ends within one unit after its last, ffprobe's
# duration is the source's, the edit list's start read in the media's time
# scale is the encoder's whole delay (HE-AAC 6324 output samples, HE-AAC v2
# 6788, AAC-LC 2624; presets 9 and 12 from a 5-second source), and the .m4a
# renders carry the gapless comment, consistent with it; bad usage is refused;
# a WAV cut short renders as far as it goes with status 3 and aacenc's words.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe py:numpy
work=$(mktemp -d)
gapless=() gapless_names=()
trap 'rm -rf "$work"' EXIT

ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=2:sample_rate=44100" \
  -f lavfi -i "anoisesrc=duration=2:sample_rate=44100:amplitude=0.01" \
  -filter_complex "[0:a][1:a]amerge=inputs=2[a]" -map "[a]" -c:a pcm_s16le "$work/in.wav" || fail "ffmpeg source"
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=5:sample_rate=44100" \
  -f lavfi -i "anoisesrc=duration=5:sample_rate=44100:amplitude=0.01" \
  -filter_complex "[0:a][1:a]amerge=inputs=2[a]" -map "[a]" -c:a pcm_s16le "$work/in5.wav" || fail "ffmpeg source"
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=1:sample_rate=32000" \
  -c:a pcm_f32le "$work/mono.wav" || fail "ffmpeg mono source"

# name, template, expected rate/channels, source frames
IFS= read -r -d '' renders <<'LIST'
in.wav 4 44100 2 88200
in.wav 0 44100 2 88200
mono.wav 8 32000 1 32000
in5.wav 9 44100 2 220500
in.wav 10 44100 2 88200
in.wav 11 44100 2 88200
in.wav 14 44100 2 88200
in5.wav 12 44100 2 220500
in.wav 13 44100 2 88200
LIST
# Every render, the usage errors and the cut WAV's render below, in one start
# of the host (host --commands), each as it would run alone.
while read -r src preset rate ch frames; do
  [ -n "$src" ] || continue
  host_q render "$work/$src" "$work/out_$preset.m4a" --preset "$preset"
done <<<"$renders"
host_q render "$work/in.wav"
usage_n=$host_n
host_q render "$work/out_4.m4a" "$work/x.m4a"
nowav_n=$host_n
# A WAV cut short (its data chunk claims 2 s, the file holds the first): the
# render holds what is there and says so with status 3, in aacenc's words
# (one reading of the WAV for both).
size=$(stat -c %s "$work/in.wav")
head -c $((size - 44100 * 4)) "$work/in.wav" >"$work/cut.wav"
host_q render "$work/cut.wav" "$work/cut.m4a"
cut_n=$host_n
host_run "$work/commands"
# ffmpeg decodes every render without an error: all in one ffmpeg, each alone
# again for its own words when that one fails or says anything.
inputs=() outputs=() i=0
while read -r src preset rate ch frames; do
  [ -n "$src" ] || continue
  i=$((i + 1))
  [ "${host_rc[i]}" = 0 ] || continue
  outputs+=(-map "$((${#inputs[@]} / 4)):a:0" -f null -)
  inputs+=(-err_detect explode -i "$work/out_$preset.m4a")
done <<<"$renders"
decodes_ok=0
[ ${#inputs[@]} -gt 0 ] && err=$(ffmpeg -nostdin -v error -xerror "${inputs[@]}" "${outputs[@]}" 2>&1) &&
  [ -z "$err" ] && decodes_ok=1
i=0
while read -r src preset rate ch frames; do
  [ -n "$src" ] || continue
  i=$((i + 1))
  out="$work/out_$preset.m4a"
  msg=${host_said[i]} rc=${host_rc[i]}
  msg=${msg%$'\n'}
  [ "$rc" -eq 0 ] || { fail "render $src --preset $preset exited $rc: $msg"; continue; }
  case "$msg" in "rendered $frames frames"*) ;; *) fail "render printed: $msg" ;; esac
  if [ $decodes_ok = 0 ]; then
    err=$(ffmpeg -nostdin -v error -err_detect explode -xerror -i "$out" -f null - 2>&1)
    [ $? -eq 0 ] && [ -z "$err" ] || fail "ffmpeg decode of preset $preset: $err"
  fi
  got=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,profile,sample_rate,channels \
    -of default=nw=1:nk=1 "$out" | paste -sd/)
  case "$preset" in
    9 | 10 | 11 | 14) profile=HE-AAC delay=6324 unit=2048 ;;
    12 | 13) profile=HE-AACv2 delay=6788 unit=2048 ;;
    *) profile=LC delay=2624 unit=1024 ;;
  esac
  [ "$got" = "aac/$profile/$rate/$ch" ] || fail "ffprobe preset $preset: $got"
  gapless+=("$work/$src	$out	$unit	$delay") gapless_names+=("preset $preset")
done <<<"$renders"
# Every render's decode and timing in one python (gapless_check.py table: one
# ffmpeg decodes them all), and the gapless comment ffprobe reads there.
if [ ${#gapless[@]} -gt 0 ]; then
  printf '%s\n' "${gapless[@]}" >"$work/gapless"
  gapless_table "$work/gapless"
  for i in "${!gapless[@]}"; do
    name=${gapless_names[i]} msg=${judged[i]:-}
    case $msg in *"; no iTunSMPB") fail "$name: no gapless comment" ;; esac
  done
fi

# Bad usage and a file that is no WAV.
[ "${host_rc[usage_n]}" = 1 ] || fail "render with one path is not a usage error"
[ "${host_rc[nowav_n]}" = 2 ] || fail "render of a non-WAV file is not refused as an input"
[ ! -e "$work/x.m4a" ] || fail "render of a non-WAV file left a file"
# The cut WAV's render.
ends="the WAV ends early: its data chunk runs past the end of the file (1.000 s read)"
msg=${host_said[cut_n]} rc=${host_rc[cut_n]}
[ "$rc" -eq 3 ] && [[ "$msg" == *"cut.wav: $ends"* ]] || fail "render of a cut WAV: exit $rc, no '$ends' in: $msg"
dur=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/cut.m4a" 2>/dev/null)
awk -v d="${dur:-0}" 'BEGIN { exit !(d > 0.99 && d < 1.01) }' || fail "render of a cut WAV lasts ${dur:-nothing} s, not 1"
msg=$(run_build_tool aacenc "$work/cut.wav" "$work/cut_aacenc.m4a" 2>&1)
rc=$?
[ "$rc" -eq 3 ] && [[ "$msg" == *"$ends"* ]] || fail "aacenc of the cut WAV: exit $rc, no '$ends' in: $msg"
echo "a cut WAV: render and aacenc exit 3, saying \"$ends\""

[ "$status" -eq 0 ] && echo "host render: all checks passed"
exit "$status"
