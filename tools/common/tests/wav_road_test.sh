#!/usr/bin/env bash
# The WAV road of aacenc and (Windows builds) the host's render, with ffmpeg
# and ffprobe as the independent readers of what comes out:
# - WAVs as other programs write them: both sizes left 0, a data size of 0
#   under a right RIFF size, sizes of 0xFFFFFFFF and sox's 0x7FFFF000 (as it
#   writes into a pipe) are read to the end of the file,
#   and said; a data chunk of 0 followed by whole chunks (a LIST chunk; an
#   odd one with its pad byte and one without) is empty, and one followed by
#   samples whose first bytes look like a chunk header is read to the end; RF64 as
#   ffmpeg writes it, and one whose samples lie past 4 GiB (a sparse file),
#   and a 16-byte format chunk carrying the extensible tag, read as the
#   16-bit PCM it says, decode to the tone at its level; a data chunk running
#   past the end (status 3, the file named), float NaN and infinities (said with
#   their count, taken as silence: the file decodes as the source with
#   silence in their place does, and at AAC-LC nothing above the source's
#   peak);
# - sources below 44.1 kHz last their length at the coded rate: 2 s at 8000,
#   11025, 22050 and 32000 Hz are 2.000000 s in ffprobe;
# - renders of a few frames (100, 441) decode in ffmpeg and faad to at least
#   their frames and last their length in ffprobe.
# The host's render also reads the WAVs whose length only their end tells,
# the empty ones and the cut one, through standard input ("pipe"): the same
# status and words as from the file, and ffmpeg decodes the same samples.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe faad sox py:numpy
here="$VOG_SOURCE_DIR/tools/common/tests"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 "$here/wav_forms.py" make "$work" || { echo "FAIL: sources"; exit 1; }
# The tones, from one ffmpeg process: NAME RATE SECONDS|FRAMES [ffmpeg output
# options] each.
sines=(
  "rf64.wav 44100 88200 -rf64 always"
  "r8000.wav 8000 16000" "r11025.wav 11025 22050" "r22050.wav 22050 44100" "r32000.wav 32000 64000"
  "f100.wav 44100 100" "f441.wav 44100 441"
)
rates=() inputs=() outputs=()
for k in "${sines[@]}"; do
  # shellcheck disable=SC2086
  set -- $k
  name=$1 rate=$2 len=$3
  shift 3
  case " ${rates[*]} " in *" $rate "*) ;; *)
    rates+=("$rate")
    inputs+=(-f lavfi -i "sine=frequency=440:sample_rate=$rate:duration=10") ;;
  esac
  for i in "${!rates[@]}"; do [ "${rates[$i]}" = "$rate" ] && break; done
  outputs+=(-map "$i" -af "atrim=end_sample=$len,volume=0.5" -ac 2 -c:a pcm_s16le "$@" "$work/$name")
done
ffmpeg -nostdin -v error -y "${inputs[@]}" "${outputs[@]}" || fail "ffmpeg tones"
[ "$(head -c 4 "$work/rf64.wav")" = RF64 ] || fail "ffmpeg wrote no RF64 file"
# sox into a pipe: RIFF and data sizes 0x7FFFF000.
sox -n -r 44100 -c 2 -b 16 -t wav - synth 2 sine 440 vol 0.5 | cat >"$work/sox16.wav"
/usr/bin/python3 - "$work/sox16.wav" <<'PY' || fail "sox wrote no unknown data size into sox16.wav"
import sys
b = open(sys.argv[1], "rb").read()
i = b.index(b"data")
sys.exit(0 if b[i + 4:i + 8] == bytes.fromhex("00f0ff7f") else 1)
PY
# Through standard input: the WAVs whose end gives their length, and the cut one.
piped=" zero.wav sox16.wav data0.wav chunky.wav empty.wav emptypad.wav cut.wav "

roads="aacenc"
case " $build_tools " in *" host "*) roads="aacenc host" ;; esac

# Encodes WAV through the host's render from standard input into OUT at
# PRESET: OUT.rc and OUT.said (both streams).
encode_piped() {  # WAV OUT PRESET
  local said rc
  said=$(run_tool host render - "$work/$2" --preset "$3" 2>&1 <"$work/$1")
  rc=$?
  said=${said//$'\r'/}
  printf '%s' "$said" >"$work/$2.said"
  echo "$rc" >"$work/$2.rc"
}
duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" 2>/dev/null; }

# wav, preset, status, words the road says, then the check: "seconds S"
# (ffprobe's duration, to six places), "frames N" (ffmpeg and faad decode at
# least N, ffprobe's duration N / 44100), "peak P" (the decoded peak above 0.05 and at most P),
# "like WAV" (ffmpeg decodes the same samples as from WAV on the same road).
# Each row on each of its roads is a case: ROAD WAV PRESET STATUS WORDS CHECK
# VALUE.
cases=()
while read -r wav preset want words check value; do
  case_roads=$roads
  [[ "$roads" == *host* && "$piped" == *" $wav "* ]] && case_roads="$roads pipe"
  for road in $case_roads; do cases+=("$road $wav $preset $want $words $check $value"); done
done <<'CASES'
zero.wav 4 0 sizes_say_0 seconds 2.000000
ffff.wav 4 0 data_size_says_0xFFFFFFFF seconds 2.000000
sox16.wav 4 0 data_size_says_0x7FFFF000 seconds 2.000000
data0.wav 4 0 data_size_says_0_though_samples_follow_it seconds 1.000000
empty.wav 4 0 - seconds 0.000000
emptypad.wav 4 0 - seconds 0.000000
chunky.wav 4 0 data_size_says_0_though_samples_follow_it seconds 1.000000
ext16.wav 4 0 - peak 0.4
far.wav 4 0 - peak 0.4
rf64.wav 4 0 - seconds 2.000000
cut.wav 4 3 the_WAV_ends_early seconds 1.000000
nonfinite.wav 4 0 300_samples_of_the_WAV_are_not_numbers peak 0.112
nonfinite.wav 4 0 300_samples_of_the_WAV_are_not_numbers like silenced.wav
nonfinite.wav 9 0 300_samples_of_the_WAV_are_not_numbers like silenced.wav
nan1.wav 4 0 1_sample_of_the_WAV_is_not_a_number seconds 2.000000
r8000.wav 4 0 - seconds 2.000000
r11025.wav 4 0 - seconds 2.000000
r22050.wav 4 0 - seconds 2.000000
r32000.wav 4 0 - seconds 2.000000
r8000.wav 9 0 - seconds 2.000000
r22050.wav 12 0 - seconds 2.000000
f100.wav 4 0 - frames 100
f441.wav 4 0 - frames 441
f100.wav 9 0 - frames 100
f441.wav 12 0 - frames 441
CASES
# The encodes: aacenc's in one list, the host's renders of files in one
# start (testlib's rows_q, rows_run), those through standard input each alone;
# a "like" case's WAV encoded on the same road once.
encodes=()
for k in "${cases[@]}"; do
  # shellcheck disable=SC2086
  set -- $k
  encodes+=("$1 $2 ${2%.wav}_${1}_$3.m4a $3")
  [ "$6" = like ] && encodes+=("$1 $7 ${7%.wav}_${1}_$3.m4a $3")
done
mapfile -t encodes < <(printf '%s\n' "${encodes[@]}" | sort -u)
mkdir "$work/lists"
for e in "${encodes[@]}"; do
  read -r road wav out preset <<<"$e"
  case $road in
    aacenc) rows_q "$out" aacenc "$work/$wav" "$work/$out" --preset "$preset" ;;
    host) rows_q "$out" host render "$work/$wav" "$work/$out" --preset "$preset" ;;
    pipe) encode_piped "$wav" "$out" "$preset" ;;
  esac
done
rows_run "$work/lists"
for out in "${!row_rc[@]}"; do
  # The words without their last line ends, as a lone run's were kept.
  said=${row_said[$out]}
  while [[ $said == *$'\n' ]]; do said=${said%$'\n'}; done
  printf '%s' "$said" >"$work/$out.said"
  echo "${row_rc[$out]}" >"$work/$out.rc"
done

# What ffmpeg decodes of the files the checks read, to 32-bit floats, all in
# one process (FILE.f32, and FILE.ac2.f32 in two channels); when that one
# fails, each file alone. What ffmpeg says of a file is not judged here.
decodes=()
for k in "${cases[@]}"; do
  # shellcheck disable=SC2086
  set -- $k
  out=${2%.wav}_${1}_$3.m4a
  case "$1 $6" in
    "pipe "*) decodes+=("$out f32" "${2%.wav}_host_$3.m4a f32") ;;
  esac
  case $6 in
    frames) decodes+=("$out ac2.f32") ;;
    peak) decodes+=("$out f32") ;;
    like) decodes+=("$out f32" "${7%.wav}_${1}_$3.m4a f32") ;;
  esac
done
mapfile -t decodes < <(printf '%s\n' "${decodes[@]}" | sort -u)
inputs=() outputs=() i=0
for d in "${decodes[@]}"; do
  set -- $d
  inputs+=(-i "$work/$1")
  [ "$2" = ac2.f32 ] && outputs+=(-map "$i:a" -ac 2 -f f32le "$work/$1.$2") || outputs+=(-map "$i:a" -f f32le "$work/$1.$2")
  i=$((i + 1))
done
if [ $i -gt 0 ] && ! ffmpeg -nostdin -v error -y "${inputs[@]}" "${outputs[@]}" 2>/dev/null; then
  for d in "${decodes[@]}"; do
    set -- $d
    if [ "$2" = ac2.f32 ]; then
      ffmpeg -nostdin -v error -i "$work/$1" -f f32le -ac 2 "$work/$1.$2" -y 2>/dev/null
    else
      ffmpeg -nostdin -v error -i "$work/$1" -f f32le "$work/$1.$2" -y 2>/dev/null
    fi
  done
fi
# The decoded peaks, by one python process: FILE.f32.peak.
peaks=()
for k in "${cases[@]}"; do
  # shellcheck disable=SC2086
  set -- $k
  [ "$6" = peak ] && peaks+=("$work/${2%.wav}_${1}_$3.m4a.f32")
done
[ ${#peaks[@]} -eq 0 ] || /usr/bin/python3 "$here/wav_forms.py" peak "${peaks[@]}" | paste - <(printf '%s\n' "${peaks[@]}") |
  while read -r p f; do echo "$p" >"$f.peak"; done || fail "wav_forms.py peak: status $? (its words above)"

# The checks, case by case.
for k in "${cases[@]}"; do
  read -r road wav preset want words check value <<<"$k"
  what="$road $wav --preset $preset"
  out="${wav%.wav}_${road}_$preset.m4a"
  read -r rc < "$work/$out.rc"
  IFS= read -r -d '' said < "$work/$out.said"
  [ "$rc" -eq "$want" ] || { fail "$what: exit $rc, not $want: $said"; continue; }
  words=${words//_/ }
  [ "$road" = pipe ] && shown="-: " || shown="$wav: "
  [ "$words" = - ] || [[ "$said" == *"$shown"*"$words"* ]] || fail "$what: no '$shown ... $words' in: $said"
  if [ "$road" = pipe ]; then
    # Through standard input as from the file: the same words, the same samples.
    host_out=${wav%.wav}_host_$preset.m4a
    IFS= read -r -d '' host_said < "$work/$host_out.said"
    hostpath_v "$work/$wav"
    host_said=${host_said//"$hostpath_said: "/}
    [ "${said//"-: "/}" = "${host_said//"${wav%.wav}_host_"/"${wav%.wav}_pipe_"}" ] ||
      fail "$what: says '$said', from the file '$host_said'"
    cmp -s "$work/$out.f32" "$work/$host_out.f32" || fail "$what: decodes otherwise than from the file"
  fi
  case "$check" in
    seconds)
      got=$(duration "$work/$out")
      [ "$got" = "$value" ] || fail "$what: lasts ${got:-nothing} s in ffprobe, not $value" ;;
    frames)
      got=$(($(stat -c %s "$work/$out.ac2.f32" 2>/dev/null || echo 0) / 8))
      [ "$got" -ge "$value" ] || fail "$what: ffmpeg decodes $got frames, fewer than $value"
      faad_decode "$work/$out" "$work/faad.wav" "$value" || fail "$what: faad: $faad_said"
      dur=$(duration "$work/$out")
      micros=$(( (value * 1000000 + 22050) / 44100 ))
      printf -v len '%d.%06d' $((micros / 1000000)) $((micros % 1000000))
      [ "$dur" = "$len" ] || fail "$what: lasts ${dur:-nothing} s in ffprobe, not $len" ;;
    peak)
      got=; { read -r got < "$work/$out.f32.peak"; } 2>/dev/null
      awk -v p="$got" -v m="$value" 'BEGIN { exit !(p > 0.05 && p <= m) }' ||
        fail "$what: decoded peak $got, not within 0.05 to $value" ;;
    like)
      like=${value%.wav}_${road}_$preset.m4a
      [ -s "$work/$out.f32" ] && cmp -s "$work/$out.f32" "$work/$like.f32" ||
        fail "$what: decodes otherwise than $value (exit $rc)" ;;
  esac
  echo "$what: exit $rc${got:+, $check $got}"
  got=
done
exit $status
