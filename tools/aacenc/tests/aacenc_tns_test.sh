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
trains=4
# Every file in one process of aacenc (aacenc --each) and every decode by
# ffmpeg in one python (decode_each.py: NAME.f32, NAME.fferr, NAME.ffrate).
decodes=()
# queue SOURCE BITRATE AOT: the run of aacenc that codes SOURCE.wav into
# SOURCE_BITRATE_AOT.aac, and ffmpeg's decode of it.
queue() {
  local name="$1_$2_$3"
  each_run "$name" "$out/$1.wav" "$out/$name.aac" --channels 2 --bitrate "$2" --aot "$3"
  decodes+=("strict:$name:$out/$name.aac")
}
for br in 64000:32000 128000:44100; do
  for ((t = 0; t < trains; t++)); do
    queue "castanets_${t}_${br#*:}" "${br%:*}" 2
    queue "castanets_${t}_${br#*:}" "${br%:*}" 129
  done
done
queue steady 128000 2
queue steady 128000 129
each_run c "$out/castanets_0_44100.wav" "$out/c.m4a" --channels 2 --bitrate 128000
decodes+=("plain:c:$out/c.m4a")
encode_each "$out"
/usr/bin/python3 "$here/decode_each.py" "$out" "${decodes[@]}" || fail "decode_each.py"
# encode SOURCE BITRATE AOT: $out/SOURCE_BITRATE_AOT.f32 is ffmpeg's decode of
# a file aacenc wrote, without a word from ffmpeg; its rate in $rate.
encode() {
  local name="$1_$2_$3"
  if [ "${each_status[$name]}" != 0 ]; then
    fail "$1 at $2 bit/s, type $3: aacenc: $(cat "$out/$name.log")"
    return 1
  fi
  [ -s "$out/$name.fferr" ] && { fail "$1 at $2 bit/s, type $3: ffmpeg: $(head -c 300 "$out/$name.fferr")"; return 1; }
  read -r rate <"$out/$name.ffrate"
}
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
cp "$out/c.log" "$out/log"
if [ "${each_status[c]}" = 0 ] && run_build_tool aacdec "$out/c.m4a" "$out/ours.wav" >"$out/log" 2>&1; then
  /usr/bin/python3 "$here/tns_check.py" same "$out/ours.wav" "$out/c.f32" || fail "our decoder and ffmpeg differ"
else
  fail "MP4 round: $(cat "$out/log")"
fi
exit $status
