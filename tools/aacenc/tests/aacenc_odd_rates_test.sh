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
probe() {  # FILE: "RATE DURATION" of ffprobe (one run)
  local r d
  read -r r d < <(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate:format=duration \
    -of default=nw=1 "$1" | sed -n 's/^sample_rate=//p; s/^duration=//p' | paste -sd' ')
  echo "$r $d"
}
# Encodes rRATE.wav at PRESET [options] into NAME.m4a: $rc, $said.
encode() {  # NAME RATE PRESET [options]
  local name=$1 rate=$2 preset=$3
  shift 3
  said=$(run_build_tool aacenc "$out/r$rate.wav" "$out/$name.m4a" --preset "$preset" "$@" 2>&1)
  rc=$?
}

for rate in 32001 44101; do
  for preset in $(seq 0 14); do
    what="$rate Hz at preset $preset"
    encode "p${preset}_$rate" "$rate" "$preset"
    f="$out/p${preset}_$rate.m4a"
    if [ "$rc" = 2 ] && [ -n "$said" ] && [ ! -e "$f" ]; then continue; fi
    [ "$rc" = 0 ] || { fail "$what: status $rc: $said"; continue; }
    read -r coded seconds <<<"$(probe "$f")"
    case "$coded" in 8000 | 11025 | 12000 | 16000 | 22050 | 24000 | 32000 | 44100 | 48000) ;;
      *) fail "$what: coded at $coded Hz" ;; esac
    [ "$seconds" = 1.000000 ] || fail "$what: ffprobe's duration $seconds"
    grep -q "is converted to $coded Hz" <<<"$said" || fail "$what: the rate written is not named: $said"
    # Every frame the track's time table holds is delivered: at least the
    # source's length at the coded rate.
    least=$coded
    readers="aacdec"
    [ "$host" = yes ] && readers="aacdec host"
    for reader in $readers; do
      if [ "$reader" = aacdec ]; then
        said=$(run_build_tool aacdec "$f" "$out/dec.wav" 2>&1)
      else
        said=$(run_tool host read "$f" "$out/dec.wav" 2>&1 | tr -d '\r'; exit "${PIPESTATUS[0]}")
      fi
      got=$?
      frames=$(/usr/bin/python3 "$here/rates_check.py" frames "$out/dec.wav" 2>/dev/null)
      [ "$got" = 0 ] && [ "${frames:-0}" -ge "$least" ] ||
        fail "$what: $reader: status $got, ${frames:-no} frames for $least: $said"
    done
  done
done

# name | source rate | preset and options | coded rate | judged: the tones'
# start, level and channel (all), their level and channel (level), nothing
# more (-) | words on stderr. Parametric stereo codes two tones as one mix
# with level differences: not judged; an HE-AAC stream at 32 kHz starts half
# a sample late whatever its source: its start not judged.
while IFS='|' read -r name rate opts want start words; do
  name=$(echo $name)
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  encode "$name" $rate $opts
  f="$out/$name.m4a"
  [ "$rc" = 0 ] || { fail "$name: status $rc: $said"; continue; }
  words=$(echo $words)
  grep -qF -- "$words" <<<"$said" || fail "$name: stderr does not say '$words': $said"
  read -r coded seconds <<<"$(probe "$f")"
  secs=2.000000
  case $rate in 32001 | 44101) secs=1.000000 ;; esac
  [ "$coded" = "$(echo $want)" ] && [ "$seconds" = "$secs" ] || fail "$name: ffprobe: $coded Hz, $seconds s"
  ffmpeg -nostdin -v error -i "$f" -f f32le -ac 2 "$out/dec.f32" -y 2>"$out/err" || fail "$name: ffmpeg"
  # The tones' level and channel everywhere; the start where the converter
  # alone moves it (at AAC-LC, whose delay is whole samples).
  late=$(/usr/bin/python3 "$here/rates_check.py" judge "$out/dec.f32" "$coded")
  judged=$?
  case $(echo $start) in
    all) [ "$judged" = 0 ] || fail "$name: $late" ;;
    level) grep -q "FAIL: .* dB" <<<"$late" && fail "$name: $late" ;;
  esac
  echo "$name: $coded Hz, $(tr '\n' ' ' <<<"$late")"
done <<'CASES'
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
exit $status
