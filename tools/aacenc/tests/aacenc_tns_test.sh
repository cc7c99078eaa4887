#!/usr/bin/env bash
# Temporal noise shaping through aacenc (--aot 2 codes with it, --aot 129
# without), judged on ffmpeg's decodes (tns_check.py): on four trains of
# castanet-like clicks over quiet tones (each its own noise and click
# places), the pre-echo in the 5 ms before the clicks is lower with TNS in
# every train and by at least 6 dB on the trains' mean, at 64 kbit/s
# (coded at 32 kHz; 7.5 dB measured, trains 6.2 to 10.7) and at 128 kbit/s
# (44.1 kHz; 12.6 dB, trains 11.1 to 14.7); on a steady tone no frame is
# worse; and our decoder and ffmpeg decode a TNS stream alike.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe py:numpy py:scipy
here="$VOG_SOURCE_DIR/tools/aacenc/tests"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/python3 "$here/tns_check.py" make "$out" || { echo "FAIL: sources"; exit 1; }
# encode SOURCE BITRATE AOT: writes $out/SOURCE_BITRATE_AOT.f32, ffmpeg's decode.
encode() {
  local f="$out/$1_$2_$3"
  if ! run_build_tool aacenc "$out/$1.wav" "$f.aac" --channels 2 --bitrate "$2" --aot "$3" >"$out/log" 2>&1; then
    fail "$1 at $2 bit/s, type $3: aacenc: $(cat "$out/log")"
    return 1
  fi
  ffmpeg -nostdin -v error -err_detect explode -xerror -i "$f.aac" -f f32le "$f.f32" -y 2>"$out/err"
  [ -s "$out/err" ] && { fail "$1 at $2 bit/s, type $3: ffmpeg: $(head -c 300 "$out/err")"; return 1; }
  rate=$(ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 "$f.aac")
}
trains=4
for br in 64000:32000 128000:44100; do
  bitrate=${br%:*} srate=${br#*:} runs=()
  for ((t = 0; t < trains; t++)); do
    src="castanets_${t}_$srate"
    encode "$src" "$bitrate" 2 && encode "$src" "$bitrate" 129 || continue 2
    [ "$rate" = "$srate" ] || { fail "$src at $bitrate bit/s coded at $rate Hz, not $srate"; continue 2; }
    runs+=("$out/$src.wav:$out/${src}_${bitrate}_2.f32:$out/${src}_${bitrate}_129.f32")
  done
  /usr/bin/python3 "$here/tns_check.py" preecho 6 "${runs[@]}" || fail "pre-echo at $bitrate bit/s"
done
if encode steady 128000 2 && encode steady 128000 129; then
  /usr/bin/python3 "$here/tns_check.py" steady "$out/steady.wav" "$out/steady_128000_2.f32" \
    "$out/steady_128000_129.f32" "$rate" || fail "steady tone"
fi
# Our decoder on the MP4 form of the TNS stream, against ffmpeg's decode of
# it (our decoder keeps the priming samples; ffmpeg drops them by the edit list).
if run_build_tool aacenc "$out/castanets_0_44100.wav" "$out/c.m4a" --channels 2 --bitrate 128000 >"$out/log" 2>&1 &&
   run_build_tool aacdec "$out/c.m4a" "$out/ours.wav" >"$out/log" 2>&1; then
  ffmpeg -nostdin -v error -i "$out/c.m4a" -f f32le "$out/c.f32" -y 2>"$out/err"
  /usr/bin/python3 "$here/tns_check.py" same "$out/ours.wav" "$out/c.f32" || fail "our decoder and ffmpeg differ"
else
  fail "MP4 round: $(cat "$out/log")"
fi
exit $status
