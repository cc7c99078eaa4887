#!/usr/bin/env bash
# The all-single-channel and all-pair channel modes (16-24) through aacenc,
# as MP4 files and ADTS streams, from WAVs with a tone of its own in every
# channel: the program config element spreads the elements over the front,
# side and back so that a decoder gives each channel a speaker of its own.
# ffmpeg decodes them without a word to that many channels with a layout of
# that count, and faad plays the ADTS streams to that many channels; in each
# decode every source tone leads exactly one output channel. ffmpeg 5.1
# keeps only four channels of four front, side and back pairs however they
# are placed, and of the twelve-channel modes 20 (twelve single channels)
# and 24 (six pairs) it keeps eight and four (faad keeps all), so modes 23,
# 20 and 24 are judged by faad alone. The twelve-channel sources come as
# ffmpeg writes them (16-bit, extensible format chunk) for mode 20 and as a
# plain 32-bit float WAV for mode 24.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe faad py:numpy
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

here="$VOG_SOURCE_DIR/tools/aacenc/tests"
# mode  channels  ffmpeg judges (1) or faad alone (0)  source: ffmpeg's 16-bit
# WAV (s16) or a plain float one (f32)
cases="
16 2 1 s16
17 4 1 s16
18 6 1 s16
19 8 1 s16
20 12 0 s16
21 4 1 s16
22 6 1 s16
23 8 0 s16
24 12 0 f32
"
# The sources, one a channel count and kind (sN.wav, fN.wav): tone k at
# 400 + 300 k Hz in input channel k.
made=" "
while read -r mode n withffmpeg source; do
  [ -z "$mode" ] && continue
  case "$made" in *" $source$n "*) continue ;; esac
  made+="$source$n "
  if [ "$source" = f32 ]; then
    PYTHONPATH="$here" /usr/bin/python3 - "$out/f$n.wav" "$n" <<'PY' ||
import sys
import numpy as np
from make_sources import write_wav
n = int(sys.argv[2])
t = np.arange(2 * 48000) / 48000.0
write_wav(sys.argv[1], np.stack([0.1 * np.sin(2 * np.pi * (400 + 300 * k) * t) for k in range(n)], axis=1), 48000)
PY
      fail "mode $mode: source"
  else
    inputs=()
    for ((k = 0; k < n; k++)); do
      inputs+=(-f lavfi -i "sine=frequency=$((400 + 300 * k)):duration=2:sample_rate=48000")
    done
    ffmpeg -nostdin -v error -y "${inputs[@]}" -filter_complex "amerge=inputs=$n" -c:a pcm_s16le "$out/s$n.wav" \
      2>"$out/err" || fail "mode $mode: source: $(head -c 200 "$out/err")"
  fi
done <<<"$cases"
# Every file in one process of aacenc (aacenc --each), and ffmpeg's decodes of
# those ffmpeg judges in one python (decode_each.py: NAME.f32, NAME.ffcode,
# NAME.fferr).
decodes=()
while read -r mode n withffmpeg source; do
  [ -z "$mode" ] && continue
  for ext in m4a aac; do
    each_run "mode$mode.$ext" "$out/${source:0:1}$n.wav" "$out/mode$mode.$ext" --mode "$mode" --bitrate $((n * 64000))
    [ "$withffmpeg" = 1 ] && decodes+=("strict:mode$mode.$ext:$out/mode$mode.$ext")
  done
done <<<"$cases"
encode_each "$out"
[ ${#decodes[@]} -eq 0 ] || /usr/bin/python3 "$here/decode_each.py" "$out" "${decodes[@]}" || fail "decode_each.py"
# What the python below judges: each output channel's strongest frequency is
# a distinct source tone (400 + 300 k Hz for input channel k); LABEL|PCM|N|KIND
# (f32: ffmpeg's decode; wav: faad's, which must have N channels).
judged=()
while read -r mode n withffmpeg source; do
  [ -z "$mode" ] && continue
  for ext in m4a aac; do
    name=mode$mode.$ext
    f="$out/$name"
    if [ "${each_status[$name]}" != 0 ]; then
      fail "mode $mode .$ext: aacenc: $(cat "$out/$name.log")"
      continue
    fi
    if [ "$withffmpeg" = 1 ]; then
      [ -s "$out/$name.fferr" ] && { fail "mode $mode .$ext: ffmpeg: $(head -c 300 "$out/$name.fferr")"; continue; }
      probe=$(ffprobe -v error -show_entries stream=channels,channel_layout -of csv=p=0 "$f")
      case "$probe" in
        "$n,stereo" | "$n,quad(side)" | "$n,$n channels "*) ;;
        *) fail "mode $mode .$ext: ffprobe says $probe"; continue ;;
      esac
      judged+=("mode $mode .$ext (ffmpeg, $probe)|$out/$name.f32|$n|f32")
    fi
    [ "$ext" = aac ] || continue
    faad -o "$out/faad$mode.wav" "$f" >"$out/flog" 2>&1
    flog=""
    IFS= read -r -d '' flog <"$out/flog"
    flog=${flog//$'\r'/$'\n'}
    shopt -s nocasematch
    if [[ $flog == *error* ]]; then
      shopt -u nocasematch
      last=""
      while IFS= read -r line; do [[ $line == *"% decoding"* ]] || last=$line; done <<<"$flog"
      fail "mode $mode: faad: $last"
      continue
    fi
    shopt -u nocasematch
    judged+=("mode $mode (faad)|$out/faad$mode.wav|$n|wav")
  done
done <<<"$cases"
/usr/bin/python3 - "${judged[@]}" <<'PY' || status=1
import sys
import numpy as np
import ffbatch
bad = 0
for item in sys.argv[1:]:
    label, pcm, n, kind = item.split("|")
    n = int(n)
    if kind == "wav":
        try:
            got, y = ffbatch.read_wav(pcm)[1:]
        except OSError:
            got = 0
        if got != n:
            print("FAIL: %s wrote %s channels" % (label.replace(" (faad)", ": faad"), got or "nothing"))
            bad = 1
            continue
    else:
        y = np.fromfile(pcm, "<f4").reshape(-1, n)
    rate = 48000
    seg = y[rate // 2:rate].astype(float)
    found = []
    for c in range(y.shape[1]):
        spec = np.abs(np.fft.rfft(seg[:, c] * np.hanning(len(seg))))
        f = np.argmax(spec) * rate / float(len(seg))
        k = int(round((f - 400.0) / 300.0))
        found.append(k if abs(f - (400.0 + 300.0 * k)) < 5.0 else -1)
    msg = "input channel of each output channel: %s" % found
    if sorted(found) != list(range(y.shape[1])):
        print("FAIL: %s: %s" % (label, msg))
        bad = 1
    print("%s: %s" % (label, msg))
sys.exit(bad)
PY
exit $status
