#!/usr/bin/env bash
# WAV rates aacenc cannot code as they are, judged by ffprobe, ffmpeg, aacdec
# and (Windows builds) the host's reader:
# - 32,001 and 44,101 Hz at every preset (1 s): a file that aacdec and "host
#   read" read whole (status 0, at least the source's length at the coded
#   rate), at a standard rate, lasting 1.000 s in ffprobe; or a refusal with
#   words;
# - 36,000, 44,000 and 47,999 Hz, within the bit rate's range but named by no
#   stream, at presets 0, 9 and 12: converted to the nearest standard rate
#   (32, 44.1 and 48 kHz, said on stderr), lasting 2.000 s, each tone in its
#   channel at its level and (but for parametric stereo, which codes no such
#   difference between the channels) starting within half a sample of the
#   source; --rate 44100 of a 44,101 Hz WAV is coded at 44.1 kHz, lasting
#   its 1.000 s;
# - the encoder's converter (7,350, 8,000 and 88,200 Hz at preset 4, 88,200
#   Hz at preset 9): ffmpeg's decode, its edit list applied, starts
#   within half a sample of the source (rates_check.py judge).
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe py:numpy
here="$VOG_SOURCE_DIR/tools/aacenc/tests"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/python3 "$here/rates_check.py" make "$out" 1 32001 44101 &&
  /usr/bin/python3 "$here/rates_check.py" make "$out" 2 36000 44000 47999 7350 8000 88200 ||
  { echo "FAIL: sources"; exit 1; }
host=no
case " $build_tools " in *" host "*) host=yes ;; esac
# probe NAME: "coded" and "seconds", ffprobe's rate and duration of NAME.m4a
# (one run).
probe() {
  local key value
  coded="" seconds=""
  ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate:format=duration \
    -of default=nw=1 "$out/$1.m4a" >"$out/$1.probe"
  while IFS='=' read -r key value; do
    case $key in sample_rate) coded=$value ;; duration) seconds=$value ;; esac
  done <"$out/$1.probe"
}
# said_v NAME: the words of NAME's run of aacenc into $said, its status $rc.
said_v() {
  said=""
  IFS= read -r -d '' said <"$out/$1.log"
  said=${said%$'\n'}
  rc=${each_status[$1]}
}
# trim_v VAR TEXT: TEXT without its leading and trailing blanks, into VAR.
trim_v() {
  local t=$2
  t=${t#"${t%%[! ]*}"}
  printf -v "$1" '%s' "${t%"${t##*[! ]}"}"
}
# name | source rate | preset and options | coded rate | judged: the tones'
# start, level and channel (all), their level and channel (level), nothing
# more (-) | words on stderr. Parametric stereo codes two tones as one mix
# with level differences: not judged; an HE-AAC stream at 32 kHz starts half
# a sample late whatever its source: its start not judged.
IFS= read -r -d '' cases <<'CASES'
std36_p0    |36000|0                |32000|all|the WAV's 36000 Hz is converted to 32000 Hz: a stream names standard rates only
std44_p0    |44000|0                |44100|all|the WAV's 44000 Hz is converted to 44100 Hz
std48_p0    |47999|0                |48000|all|the WAV's 47999 Hz is converted to 48000 Hz
std36_p9    |36000|9                |32000|level|the WAV's 36000 Hz is converted to 32000 Hz
std44_p9    |44000|9                |44100|all|the WAV's 44000 Hz is converted to 44100 Hz
std48_p9    |47999|9                |48000|all|the WAV's 47999 Hz is converted to 48000 Hz
std36_p12   |36000|12               |32000|-  |the WAV's 36000 Hz is converted to 32000 Hz
std44_p12   |44000|12               |44100|-  |the WAV's 44000 Hz is converted to 44100 Hz
std48_p12   |47999|12               |48000|-  |the WAV's 47999 Hz is converted to 48000 Hz
asked_44100 |44101|4 --rate 44100   |44100|all|the WAV's 44101 Hz is converted to 44100 Hz, the rate asked for
start_7350  |7350 |4                |44100|all|the WAV's 7350 Hz is converted to 44100 Hz
start_8000  |8000 |4                |32000|all|the WAV's 8000 Hz is converted to 32000 Hz
start_88200 |88200|4                |44100|all|the WAV's 88200 Hz is converted to 44100 Hz
start_he    |88200|9                |44100|all|the WAV's 88200 Hz is converted to 44100 Hz
CASES
# Every run of aacenc, in one process (aacenc --each): the status and the
# words each run has alone.
for rate in 32001 44101; do
  for preset in {0..14}; do
    each_run "p${preset}_$rate" "$out/r$rate.wav" "$out/p${preset}_$rate.m4a" --preset "$preset"
  done
done
while IFS='|' read -r name rate opts rest; do
  trim_v name "$name"
  [ -z "$name" ] && continue
  trim_v rate "$rate"
  # shellcheck disable=SC2086
  each_run "$name" "$out/r$rate.wav" "$out/$name.m4a" --preset $opts
done <<<"$cases"
encode_each "$out"

decoded=() asked=()
for rate in 32001 44101; do
  for preset in {0..14}; do
    what="$rate Hz at preset $preset"
    name=p${preset}_$rate
    said_v "$name"
    f="$out/$name.m4a"
    if [ "$rc" = 2 ] && [ -n "$said" ] && [ ! -e "$f" ]; then continue; fi
    [ "$rc" = 0 ] || { fail "$what: status $rc: $said"; continue; }
    probe "$name"
    case "$coded" in 8000 | 11025 | 12000 | 16000 | 22050 | 24000 | 32000 | 44100 | 48000) ;;
      *) fail "$what: coded at $coded Hz" ;; esac
    [ "$seconds" = 1.000000 ] || fail "$what: ffprobe's duration $seconds"
    [[ $said == *"is converted to $coded Hz"* ]] || fail "$what: the rate written is not named: $said"
    # Every frame the track's time table holds is delivered: at least the
    # source's length at the coded rate (counted below, one python for all).
    # aacdec's runs are queued for one process of aacdec (aacdec --each), the
    # host's for one process of the host (host --commands): their status and
    # words are filled in after them.
    each_run "$name.aacdec" "$f" "$out/$name.aacdec.wav"
    decoded+=("$out/$name.aacdec.wav") asked+=("$name.aacdec|$coded|$what: aacdec")
    if [ "$host" = yes ]; then
      host_q read "$f" "$out/$name.host.wav"
      decoded+=("$out/$name.host.wav") asked+=("$host_n|$coded|$what: host")
    fi
  done
done
if [ ${#decoded[@]} -gt 0 ]; then
  run_each aacdec "$out"
  [ "$host" = yes ] && host_run "$out/host.list"
  for i in "${!asked[@]}"; do
    IFS='|' read -r run rest <<<"${asked[i]}"
    said=""
    if [ -n "${each_status[$run]+x}" ]; then
      IFS= read -r -d '' said <"$out/$run.log"
      got=${each_status[$run]}
    else
      said=${host_said[run]:-} got=${host_rc[run]}
    fi
    said=${said%$'\n'}
    asked[i]="$got|$rest|$said"
  done
  # One line a WAV: its frames, or "none: WHY" for a WAV not written (that
  # row fails by its name, the others are judged as they are).
  judge_lines ${#decoded[@]} "the frames of the decodes" /usr/bin/python3 "$here/rates_check.py" frames "${decoded[@]}"
  for i in "${!asked[@]}"; do
    IFS='|' read -r got least what said <<<"${asked[i]}"
    frames=${judged[i]:-}
    [ "$got" = 0 ] && [[ $frames =~ ^[0-9]+$ ]] && [ "$frames" -ge "$least" ] ||
      fail "$what: status $got, ${frames:-no} frames for $least: $said"
  done
fi

# ffmpeg decodes each file (one ffmpeg for them all) and rates_check.py
# judges each decode (one python): NAME.late, NAME.judged.
judge_args=()
while IFS='|' read -r name rate opts want start words; do
  trim_v name "$name"
  [ -z "$name" ] && continue
  said_v "$name"
  [ "$rc" = 0 ] || { fail "$name: status $rc: $said"; continue; }
  trim_v words "$words"
  [[ $said == *"$words"* ]] || fail "$name: stderr does not say '$words': $said"
  probe "$name"
  secs=2.000000
  trim_v rate "$rate"
  trim_v want "$want"
  case $rate in 32001 | 44101) secs=1.000000 ;; esac
  [ "$coded" = "$want" ] && [ "$seconds" = "$secs" ] || fail "$name: ffprobe: $coded Hz, $seconds s"
  judge_args+=("$name" "${coded:-0}")
done <<<"$cases"
/usr/bin/python3 "$here/rates_check.py" judge_many "$out" "${judge_args[@]}" || fail "rates_check.py judge_many"
for ((i = 0; i < ${#judge_args[@]}; i += 2)); do
  name=${judge_args[i]} coded=${judge_args[i + 1]}
  late="" judged=""
  IFS= read -r -d '' late <"$out/$name.late"
  late=${late%$'\n'}
  read -r judged <"$out/$name.judged"
  [ "$judged" = 2 ] && { fail "$name: ffmpeg"; judged=1; }
  while IFS='|' read -r n rate opts want start words; do
    trim_v n "$n"
    [ "$n" = "$name" ] || continue
    trim_v start "$start"
    # The tones' level and channel everywhere; the start where the converter
    # alone moves it (at AAC-LC, whose delay is whole samples).
    case $start in
      all) [ "$judged" = 0 ] || fail "$name: $late" ;;
      level) [[ $late =~ FAIL:\ .*\ dB ]] && fail "$name: $late" ;;
    esac
  done <<<"$cases"
  echo "$name: $coded Hz, ${late//$'\n'/ } "
done
exit $status
