#!/usr/bin/env bash
# The speakers of the WAVs aacdec and (Windows builds) the host's read write,
# judged by ffprobe's channel layout and by one tone a source channel
# (wav_mask.py holds the cases and the judge):
# - aacenc's 3.0, 4.0, 5.0, 5.1 and 7.1 (AAC-LC; 5.1 and 7.1 in HE-AAC too)
#   come back with the mask they had, each speaker's tone in its place;
#   mono and stereo keep their plain headers;
# - aacenc's program-configuration modes 21, 18 and 19 name the speakers
#   their element lists give the WAV's channels;
# - ffmpeg's 5.1, 7.1 and quad (the last under a program config element):
#   the layout ffmpeg's own decode names, speaker by speaker the same tones;
# - aacenc's 4.0, 5.1 and 7.1 units under a program config element: a
#   single channel last at the back is BC, a surround pair at the side is
#   SL SR, 7.1's lists are 7.1, three pairs in front name no speakers (mask
#   0, the channels in the units' order);
# - the host's read within 1 LSB of aacdec, in the same order.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe py:numpy
py=/usr/bin/python3
here="$VOG_SOURCE_DIR/tools/aacdec/tests"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$py" "$here/wav_mask.py" make "$work" || { echo "FAIL: sources"; exit 1; }
mapfile -t plan <"$work/plan.tsv"
cases=() by_ffmpeg=()
for line in "${plan[@]}"; do
  IFS=$'\t' read -r name coder judged options <<<"$line"
  cases+=("$name")
  [ "$judged" = 1 ] && by_ffmpeg+=("$name")
  case $coder in
    aacenc)
      # shellcheck disable=SC2086
      each_run "$name" "$work/$name.wav" "$work/$name.m4a" $options ;;
    ffmpeg)
      ffmpeg -nostdin -v error -y -i "$work/$name.wav" -c:a aac -b:a 320k "$work/$name.m4a" ||
        fail "ffmpeg's encode of $name" ;;
  esac
done
encode_each "$work"
for name in "${!each_status[@]}"; do
  [ "${each_status[$name]}" = 0 ] || fail "aacenc $name: status ${each_status[$name]}: $(cat "$work/$name.log")"
done
"$py" "$here/wav_mask.py" relabel "$work" || fail "the program config elements"

roads=(aacdec)
[ "${VOG_WIN32:-OFF}" = ON ] && roads+=(host)
for name in "${cases[@]}"; do
  each_run "dec_$name" "$work/$name.m4a" "$work/$name.aacdec.wav"
  [ "${VOG_WIN32:-OFF}" = ON ] && host_q read "$work/$name.m4a" "$work/$name.host.wav"
done
for name in "${by_ffmpeg[@]}"; do
  ffmpeg -nostdin -v error -y -i "$work/$name.m4a" -c:a pcm_f32le "$work/$name.ffmpeg.wav" ||
    fail "ffmpeg's decode of $name"
done
run_each aacdec "$work"
host_run "$work/host.list"
for i in "${!cases[@]}"; do
  name=${cases[i]}
  [ "${each_status[dec_$name]}" = 0 ] || fail "aacdec $name: status ${each_status[dec_$name]}: $(cat "$work/dec_$name.log")"
  [ "${VOG_WIN32:-OFF}" = ON ] && { [ "${host_rc[i + 1]}" = 0 ] ||
    fail "host read $name: status ${host_rc[i + 1]}: ${host_said[i + 1]}"; }
done
judge "the speakers" "$py" "$here/wav_mask.py" judge "$work" "${roads[@]}"
[ $status -eq 0 ] && echo "WAV masks: ${#cases[@]} cases through ${roads[*]}: ok"
exit $status
