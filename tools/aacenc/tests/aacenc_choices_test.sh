#!/usr/bin/env bash
# aacenc's choices and messages, judged by ffprobe, mediainfo, ffmpeg and
# faad: without --channels or --mode the source's channel count chooses the
# mode (1-6 and 8 code as themselves, a 7-channel source is refused with a
# message), the preset's bitrate grows for more channels than its own; a
# mono WAV encodes at every preset: one channel at the rate and bit rate
# nearest to the preset's that one channel has (the table's rate at presets
# 6 and 7, the most one channel takes at presets 1, 2, 9 and 10, stderr
# saying so), parametric stereo of its one channel at presets 12 and 13;
# --channels still mixes (5.1 to stereo: fronts apart, centre in both, no
# LFE); settings the encoder refuses name the rule; --rate overrides the
# preset: a 44.1 kHz WAV at presets 6, 7 and 8 with --rate 44100 is coded at
# 44.1 kHz (at the nearest bit rate that codes it, stderr saying so) and at
# preset 4 with --rate 48000 or 32000 at that rate, through the encoder's
# converter, decoding to the source's tones at their pitch (and, as every case,
# lasting as long as the source); a --bitrate that does not code the rate is
# refused, naming --rate and the bit rates that do; --mode and --channels that
# disagree are refused in either order, naming both, and a pair that agrees is
# taken; a WAV at a rate preset 4's bit rate does not code (11,025, 12,000,
# 64,000 and 88,200 Hz) is converted to the standard rate of its range in the
# simplest ratio to the WAV's (44.1, 48, 32 and 44.1 kHz), a line on stderr
# naming the rate written, which a WAV coded at its own rate does not get,
# and the summary line names the rate; a WAV whose data chunk runs past the
# end of the file is encoded as far as it goes, with "the WAV ends early" and
# status 3 (a cut input).
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe mediainfo faad py:numpy
here="$VOG_SOURCE_DIR/tools/aacenc/tests"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# ch6.wav and ch8.wav (48 kHz, WAV order, one tone per speaker), and from
# their tones sources of 1, 2, 3, 4, 5 and 7 channels.
/usr/bin/python3 "$here/channels_check.py" make "$out" || { echo "FAIL: sources"; exit 1; }
PYTHONPATH="$here" /usr/bin/python3 - "$out" <<'PY' || { echo "FAIL: sources"; exit 1; }
import sys
import numpy as np
from make_sources import write_wav
RATE = 48000
TONES = [500.0, 700.0, 900.0, 60.0, 1300.0, 1700.0, 2100.0]  # channels_check.py's, one per channel
t = np.arange(2 * RATE) / RATE
for n in (1, 2, 3, 4, 5, 7):
    write_wav("%s/ch%d.wav" % (sys.argv[1], n), np.stack([0.2 * np.sin(2 * np.pi * TONES[c] * t) for c in range(n)], 1), RATE)
PY
# m44.wav: 2 seconds of mono music at 44.1 kHz, the rate of the preset table.
PYTHONPATH="$here:$PYTHONPATH" /usr/bin/python3 - "$out" <<'PY' || { echo "FAIL: sources"; exit 1; }
import glob
import sys
import numpy as np
import ffbatch
import make_sources
write = make_sources.write_wav
write(sys.argv[1] + "/m44.wav", make_sources.music(np.random.default_rng(7), 2 * 44100)[:, :1])
# s44.wav: 2 seconds of stereo tones at 44.1 kHz, 1000 Hz left and 1500 Hz right.
for rate, name in ((44100, "s44"), (11025, "s11"), (12000, "s12"), (64000, "s64"), (88200, "s88")):
    t = np.arange(2 * rate) / rate
    write("%s/%s.wav" % (sys.argv[1], name), np.stack([0.3 * np.sin(2 * np.pi * f * t) for f in (1000.0, 1500.0)], 1),
          rate)
# Each source's length (NAME.dur, seconds), once.
for path in glob.glob(sys.argv[1] + "/*.wav"):
    rate, _, pcm = ffbatch.read_wav(path)
    open(path[:-4] + ".dur", "w").write("%.6f\n" % (len(pcm) / rate))
PY

# name | source | options | output | status | channels | profile | rate (Hz) |
# kbit/s | stderr holds
# The channels are ffprobe's, and mediainfo's (the stream's own count) where
# marked "mi:": ffmpeg and faad play mono HE-AAC as stereo. Profile, rate and
# kbit/s (the stream's, within 5%) are ffprobe's; "-" checks nothing, a text
# "!..." must not be on stderr.
cases="
mono          |ch1|                         |m4a|0|1       |LC      |48000|-  |-
stereo        |ch2|                         |m4a|0|2       |LC      |48000|-  |!is converted
three         |ch3|                         |m4a|0|3       |-       |-    |-  |-
four          |ch4|                         |m4a|0|4       |-       |-    |-  |-
five          |ch5|                         |m4a|0|5       |-       |-    |-  |-
surround51    |ch6|                         |m4a|0|6       |-       |-    |-  |-
surround71    |ch8|                         |aac|0|8       |-       |-    |-  |-
seven         |ch7|                         |m4a|2|-       |-       |-    |-  |ch7.wav: the WAV's 7 channels (no channel mask) would be coded in as many channels (its mask does not name them all), and no channel mode codes 7
seven_mixed   |ch7|--channels 2             |m4a|0|2       |-       |-    |-  |-
mono_to_2     |ch1|--channels 2             |m4a|0|2       |-       |-    |-  |-
surround_to_2 |ch6|--channels 2             |m4a|0|2       |-       |-    |-  |-
ps_stereo     |ch2|--preset 12              |m4a|0|2       |HE-AACv2|48000|48 |-
ps_mono       |ch1|--preset 12              |m4a|0|2       |HE-AACv2|48000|48 |its one channel coded as the core of parametric stereo
ps_surround   |ch6|--preset 12              |m4a|2|-       |-       |-    |-  |object type 29 codes two channels as parametric stereo
ps_surround_2|ch6|--preset 12 --channels 2 |m4a|0|2       |HE-AACv2|48000|48 |are mixed into 2 channels (FL FR); FC into FL FR at -3 dB, BL into FL at -3 dB, BR into FR at -3 dB; LFE left out
low_bitrate   |ch6|--bitrate 128000         |m4a|2|-       |-       |-    |-  |6 channels need at least 160000 bit/s; asked 128000
high_bitrate  |ch1|--bitrate 200000         |m4a|2|-       |-       |-    |-  |1 channel takes at most 160000 bit/s; asked 200000
er_adts       |ch2|--aot 17 --bitrate 64000 |aac|2|-       |-       |-    |-  |object type 17 streams carry no ADTS or ADIF header
mono_p0       |m44|--preset 0               |m4a|0|1       |LC      |44100|128|!a mono source
mono_p1       |m44|--preset 1               |m4a|0|1       |LC      |44100|160|one channel at 44100 Hz and 160000 bit/s, the nearest one channel has to the preset's 44100 Hz and 256000 bit/s
mono_p2       |m44|--preset 2               |m4a|0|1       |LC      |44100|160|one channel at 44100 Hz and 160000 bit/s, the nearest one channel has to the preset's 44100 Hz and 192000 bit/s
mono_p3       |m44|--preset 3               |m4a|0|1       |LC      |44100|160|!a mono source
mono_p4       |m44|--preset 4               |m4a|0|1       |LC      |44100|128|!a mono source
mono_p5       |m44|--preset 5               |m4a|0|1       |LC      |44100|96 |!a mono source
mono_p6       |m44|--preset 6               |m4a|0|1       |LC      |32000|64 |one channel at the preset's 32000 Hz (64000 bit/s alone would code it at 44100 Hz)
mono_p7       |m44|--preset 7               |m4a|0|1       |LC      |22050|32 |one channel at 22050 Hz and 31999 bit/s, the nearest one channel has to the preset's 22050 Hz and 32000 bit/s
mono_p8       |m44|--preset 8               |m4a|0|1       |LC      |32000|32 |!a mono source
mono_p9       |m44|--preset 9               |m4a|0|2+mi:1  |HE-AAC  |44100|56 |one channel at 44100 Hz and 56000 bit/s, the nearest one channel has to the preset's 44100 Hz and 96000 bit/s
mono_p10      |m44|--preset 10              |m4a|0|2+mi:1  |HE-AAC  |44100|56 |one channel at 44100 Hz and 56000 bit/s, the nearest one channel has to the preset's 44100 Hz and 64000 bit/s
mono_p11      |m44|--preset 11              |m4a|0|2+mi:1  |HE-AAC  |44100|48 |!a mono source at preset 11: one channel
mono_p12      |m44|--preset 12              |m4a|0|2       |HE-AACv2|44100|48 |a mono source at preset 12: HE-AAC v2
mono_p13      |m44|--preset 13              |m4a|0|2       |HE-AACv2|44100|32 |a mono source at preset 13: HE-AAC v2
mono_p14      |m44|--preset 14              |m4a|0|2+mi:1  |HE-AAC  |44100|32 |!a mono source
mono48_p7     |ch1|--preset 7               |m4a|0|1       |LC      |24000|32 |one channel at 24000 Hz and 31999 bit/s
stereo48_p7   |ch2|--preset 7               |m4a|0|2       |LC      |24000|32 |-
rate_p6       |s44|--preset 6 --rate 44100  |m4a|0|2       |LC      |44100|-  |--rate 44100 at preset 6: 80000 bit/s, the nearest to 64000 that codes 44100 Hz (80000 to 320000 bit/s do; 64000 bit/s codes 32000 Hz only)
rate_p7       |s44|--preset 7 --rate 44100  |m4a|0|2       |LC      |44100|-  |--rate 44100 at preset 7: 80000 bit/s
rate_p8       |m44|--preset 8 --rate 44100  |m4a|0|1       |LC      |44100|56 |--rate 44100 at preset 8: 56000 bit/s
rate_p8_s     |s44|--preset 8 --rate 44100  |m4a|0|2       |LC      |44100|-  |--rate 44100 at preset 8: 80000 bit/s
rate_mono_p6  |m44|--preset 6 --rate 44100  |m4a|0|1       |LC      |44100|64 |!a mono source
rate_mono_p7  |m44|--preset 7 --rate 44100  |m4a|0|1       |LC      |44100|56 |one channel at 44100 Hz and 56000 bit/s, the nearest one channel has to --rate's 44100 Hz and 32000 bit/s
rate_p4_48k   |s44|--preset 4 --rate 48000  |m4a|0|2       |LC      |48000|128|!--rate
rate_p4_32k   |s44|--preset 4 --rate 32000  |m4a|0|2       |LC      |32000|128|!--rate
rate_he_32k   |s44|--preset 9 --rate 32000  |m4a|0|2       |HE-AAC  |32000|96 |!--rate
rate_adts_48k |s44|--rate 48000             |aac|0|2       |LC      |48000|-  |the WAV's 44100 Hz is converted to 48000 Hz, the rate asked for
rate_11025    |s11|--preset 4               |m4a|0|2       |LC      |44100|128|the WAV's 11025 Hz is converted to 44100 Hz: 128000 bit/s codes 32000 to 48000 Hz
rate_12000    |s12|--preset 4               |m4a|0|2       |LC      |48000|128|the WAV's 12000 Hz is converted to 48000 Hz: 128000 bit/s codes 32000 to 48000 Hz
rate_64000    |s64|--preset 4               |m4a|0|2       |LC      |32000|128|the WAV's 64000 Hz is converted to 32000 Hz: 128000 bit/s codes 32000 to 48000 Hz
rate_88200    |s88|--preset 4               |m4a|0|2       |LC      |44100|128|the WAV's 88200 Hz is converted to 44100 Hz: 128000 bit/s codes 32000 to 48000 Hz
rate_bitrate  |s44|--rate 44100 --bitrate 64000|m4a|2|-    |-       |-    |-  |(--bitrate 64000 and --rate 44100; object type 2 and channel mode 2 from preset 4): --rate 44100 is coded at 80000 to 320000 bit/s (2 channels of object type 2); 64000 bit/s codes 32000 Hz only
rate_none     |s44|--preset 9 --rate 22050  |m4a|2|-       |-       |-    |-  |--rate 22050: no bit rate codes 2 channels of object type 5 at that rate; 96000 bit/s codes 32000 to 48000 Hz
rate_odd      |s44|--rate 44000             |m4a|2|-       |-       |-    |-  |44000 Hz is not a standard rate
mode_over_ch  |s44|--channels 2 --mode 1    |m4a|1|-       |-       |-    |-  |--channels 2 and --mode 1 disagree: mode 1 codes 1 channel
ch_over_mode  |s44|--mode 1 --channels 2    |m4a|1|-       |-       |-    |-  |--channels 2 and --mode 1 disagree: mode 1 codes 1 channel
mode_unknown  |s44|--channels 2 --mode 9    |m4a|1|-       |-       |-    |-  |--channels 2 and --mode 9 disagree: mode 9 is no channel mode
mode_agrees   |s44|--mode 16 --channels 2   |m4a|0|2       |LC      |44100|-  |-
mode_agrees_1 |m44|--channels 1 --mode 1    |m4a|0|1       |LC      |44100|-  |-
"
# trim_v VAR TEXT: TEXT without its leading and trailing blanks, into VAR.
trim_v() {
  local t=$2
  t=${t#"${t%%[! ]*}"}
  printf -v "$1" '%s' "${t%"${t##*[! ]}"}"
}
# usec_v VAR SECONDS: a duration ("2.021333") in microseconds, -1 for none.
usec_v() {
  local frac
  [[ $2 =~ ^([0-9]+)(\.([0-9]*))?$ ]] || { printf -v "$1" '%s' -1; return; }
  frac=${BASH_REMATCH[3]}000000
  printf -v "$1" '%d' $((10#${BASH_REMATCH[1]} * 1000000 + 10#${frac:0:6}))
}
# Every case's run of aacenc, in one process (aacenc --each): the status and
# the words each run has alone.
while IFS='|' read -r name src opts ext rest; do
  trim_v name "$name"
  [ -z "$name" ] && continue
  trim_v opts "$opts"
  # shellcheck disable=SC2086
  each_run "$name" "$out/$src.wav" "$out/$name.$ext" $opts
done <<<"$cases"
encode_each "$out"
decodes=()
while IFS='|' read -r name src opts ext want_status want_channels want_profile want_rate want_kbit want_text; do
  trim_v name "$name"
  [ -z "$name" ] && continue
  trim_v opts "$opts"
  trim_v want_channels "$want_channels"
  trim_v want_profile "$want_profile"
  trim_v want_rate "$want_rate"
  trim_v want_kbit "$want_kbit"
  f="$out/$name.$ext"
  got=${each_status[$name]}
  log=""
  IFS= read -r -d '' log <"$out/$name.log"
  log=${log%$'\n'}
  if [ "$got" != "$want_status" ]; then
    fail "$name ($src.wav $opts): status $got, expected $want_status: $log"
    continue
  fi
  case "$want_text" in
    -) ;;
    '!'*) [[ $log == *"${want_text#!}"* ]] && fail "$name: stderr holds \"${want_text#!}\": $log" ;;
    *) [[ $log == *"$want_text"* ]] || fail "$name: stderr lacks \"$want_text\": $log" ;;
  esac
  if [ "$want_status" != 0 ]; then
    [ -e "$f" ] && fail "$name: a refused encode left $f"
    continue
  fi
  # One ffprobe run a file: every figure judged here and below ($out/NAME.probe).
  ffprobe -v error -select_streams a:0 -show_entries \
    stream=channels,channel_layout,profile,sample_rate,bit_rate:format=duration -of default=nw=1 "$f" \
    >"$out/$name.probe"
  declare -A pv=()
  while IFS='=' read -r key value; do pv[$key]=$value; done <"$out/$name.probe"
  channels=""
  for want in ${want_channels//+/ }; do
    if [ "${want#mi:}" != "$want" ]; then
      seen=mi:$(mediainfo --Inform="Audio;%Channel(s)%" "$f")
    else
      seen=${pv[channels]}
    fi
    [ "$seen" = "$want" ] || fail "$name: $seen channels, expected $want"
    channels="$channels${channels:++}$seen"
  done
  profile=${pv[profile]} rate=${pv[sample_rate]} kbit=${pv[bit_rate]}
  [ "$want_profile" = - ] || [ "$profile" = "$want_profile" ] || fail "$name: profile $profile, expected $want_profile"
  [ "$want_rate" = - ] || [ "$rate" = "$want_rate" ] || fail "$name: $rate Hz, expected $want_rate"
  if [ "$want_kbit" != - ]; then
    b=${kbit:-0}
    [[ $b =~ ^[0-9]+$ ]] || b=0
    ((b > 950 * want_kbit && b < 1050 * want_kbit)) || fail "$name: ${kbit:-no} bit/s, expected about $want_kbit kbit/s"
  fi
  # The file lasts as long as its source (the edit list's length; ffprobe
  # estimates a bare stream's length from its bit rate: not judged).
  dur=-
  if [ "$ext" = m4a ]; then
    dur=${pv[duration]}
    read -r src_dur <"$out/$src.dur"
    usec_v d "${dur:-0}"
    usec_v s "$src_dur"
    ((d > s - 20000 && d < s + 20000)) || fail "$name: the file lasts ${dur:-nothing} s, its source $src_dur s"
  fi
  # faad decodes it whole: at least the source's samples at the coded rate
  # (counted below).
  frames=0
  if [ "$want_rate" != - ]; then
    if faad_run "$f" "$out/$name.faad.wav"; then frames=$((2 * want_rate)); else fail "$name: faad: $faad_said"; fi
  fi
  decodes+=("$name|$f|$frames")
  printf -v msg '%s' "ok: $name: status $got, $channels channels, $profile, $rate Hz, $kbit bit/s, $dur s; $log"
  echo "${msg:0:600}"
done <<<"$cases"
# ffmpeg decodes each file coded without a message (-err_detect explode
# -xerror; one ffmpeg for them all, each input as it would be alone: ffbatch)
# into NAME.f32; faad's decodes above hold the frames asked.
/usr/bin/python3 - "$out" "${decodes[@]}" <<'PY' || fail "ffmpeg's and faad's decodes (see above)"
import sys
import ffbatch
out = sys.argv[1]
items = [a.split("|") for a in sys.argv[2:]]
bad = []
decoded = ffbatch.decode_many([(f, ["-err_detect", "explode"]) for _, f, _ in items], out, ["-xerror"])
for (name, f, frames), d in zip(items, decoded):
    if d.err or d.code:
        bad.append("%s: ffmpeg: %s" % (name, (d.err or "status %d" % d.code)[:300]))
    d.pcm.tofile("%s/%s.f32" % (out, name))
    if int(frames):
        got = len(ffbatch.read_wav("%s/%s.faad.wav" % (out, name))[2])
        if got < int(frames):
            bad.append("%s: faad: %d frames decoded for %s" % (name, got, frames))
for b in bad: print("FAIL: " + b)
sys.exit(1 if bad else 0)
PY

# The files coded at a rate the WAV is not at decode to its tones, 1000 Hz
# left and 1500 Hz right, at their pitch: the converter took the source to
# the rate the file says (ffmpeg decodes at the file's rate).
/usr/bin/python3 - "$out" <<'PY' || fail "the rates asked for (see above)"
import sys
import numpy as np
out = sys.argv[1]
bad = []
for name, ext in (("rate_p6", "m4a"), ("rate_p4_48k", "m4a"), ("rate_p4_32k", "m4a"), ("rate_he_32k", "m4a"),
                  ("rate_adts_48k", "aac"), ("rate_11025", "m4a"), ("rate_12000", "m4a"), ("rate_64000", "m4a"),
                  ("rate_88200", "m4a")):
    # ffprobe's rate of the file, as the table's loop read it.
    probe = dict(line.split("=", 1) for line in open("%s/%s.probe" % (out, name)).read().split("\n") if "=" in line)
    rate = int(probe.get("sample_rate") or 0)
    y = np.fromfile("%s/%s.f32" % (out, name), "<f4").reshape(-1, 2)[rate // 2:rate + rate // 2].astype(float)
    peaks = []
    for c in range(2):
        spectrum = np.abs(np.fft.rfft(y[:, c] * np.hanning(len(y))))
        peaks.append(np.argmax(spectrum) * rate / len(y))
    print("%s: %d Hz, tones at %.1f and %.1f Hz" % (name, rate, peaks[0], peaks[1]))
    if rate == 0 or abs(peaks[0] - 1000) > 3 or abs(peaks[1] - 1500) > 3:
        bad.append("%s: the tones are at %.1f and %.1f Hz, not 1000 and 1500" % (name, peaks[0], peaks[1]))
for b in bad: print("FAIL: " + b)
sys.exit(1 if bad else 0)
PY

# The summary line names the rate written: the WAV's, or the one converted to.
for name_rate in stereo:48000 rate_11025:44100 rate_88200:44100; do
  log=""
  IFS= read -r -d '' log <"$out/${name_rate%:*}.log"
  [[ $log == *"units, ${name_rate#*:} Hz, delay"* ]] ||
    fail "${name_rate%:*}: the summary line does not name ${name_rate#*:} Hz: $(cat "$out/${name_rate%:*}.log")"
done

# The tones of 5.1 and 7.1 come out of their own speakers (both judged in
# one python: channels_check.py table).
: >"$out/tones"
for n in 6 8; do
  case $n in 6) name=surround51 ;; *) name=surround71 ;; esac
  layout=""
  while IFS='=' read -r key value; do [ "$key" = channel_layout ] && layout=$value; done <"$out/$name.probe"
  printf 'judge\t%s\t%s\t%s\t%s\n' "$out/ch$n.wav" "$out/$name.f32" "$n" "$layout" >>"$out/tones"
done
judge_lines 2 "channels_check.py table" /usr/bin/python3 "$here/channels_check.py" table "$out/tones"
for i in 0 1; do
  case $i in 0) name=surround51 ;; *) name=surround71 ;; esac
  case ${judged[i]:-} in ok:*) ;; *) fail "$name: the tones are not in their channels: ${judged[i]:-no judgement}" ;; esac
done
# A 5.1 source at preset 4 (128 kbit/s for two channels) takes the preset's
# bitrate per coded channel: 320 kbit/s of payload, not 128.
bits=$(ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 "$out/surround51.m4a" |
  awk '{ s += $1 } END { print s * 8 / 2 }')
awk -v b="$bits" 'BEGIN { exit !(b > 256000 && b < 400000) }' ||
  fail "surround51: $bits bit/s of payload, expected about 320000 (the preset's 64000 per coded channel)"
# The mixes: a mono source feeds both channels alike; 5.1 to stereo keeps
# the fronts apart, puts the centre in both and leaves the LFE out.
/usr/bin/python3 - "$out" <<'PY' || fail "the mixes (see above)"
import sys
import numpy as np
out = sys.argv[1]
RATE = 48000
def level(x, f):
    t = np.arange(len(x)) / RATE
    return abs(np.sum(x * np.hanning(len(x)) * np.exp(-2j * np.pi * f * t))) / len(x) + 1e-12
db = lambda a, b: 20 * np.log10(a / b)
bad = []
m = np.fromfile(out + "/mono_to_2.f32", "<f4").reshape(-1, 2)[RATE // 2:RATE + RATE // 2].astype(float)
d = db(np.sqrt(np.mean(m[:, 0] ** 2)), np.sqrt(np.mean((m[:, 0] - m[:, 1]) ** 2)) + 1e-12)
print("mono to 2: channels %.1f dB over their difference" % d)
if d < 40: bad.append("mono to 2: the channels differ")
y = np.fromfile(out + "/surround_to_2.f32", "<f4").reshape(-1, 2)[RATE // 2:RATE + RATE // 2].astype(float)
fl = db(level(y[:, 0], 500), level(y[:, 1], 500))
fr = db(level(y[:, 1], 700), level(y[:, 0], 700))
c = db(level(y[:, 0], 900), level(y[:, 1], 900))
lfe = db(level(y[:, 0], 900), level(y[:, 0], 60))
print("5.1 to 2: FL %.1f dB left, FR %.1f dB right, centre L/R %.1f dB, LFE %.1f dB under the centre" % (fl, fr, c, lfe))
if fl < 20 or fr < 20: bad.append("5.1 to 2: the fronts are not apart")
if abs(c) > 1: bad.append("5.1 to 2: the centre is not in both channels alike")
if lfe < 30: bad.append("5.1 to 2: the LFE is in the mix")
for b in bad: print("FAIL: " + b)
sys.exit(1 if bad else 0)
PY
# A mono source at the parametric-stereo presets comes out of both channels
# alike, as the source.
/usr/bin/python3 - "$out" <<'PY' || fail "mono at the parametric-stereo presets (see above)"
import sys
import numpy as np
out = sys.argv[1]
bad = []
for name in ("ps_mono", "mono_p12", "mono_p13"):
    y = np.fromfile("%s/%s.f32" % (out, name), "<f4").reshape(-1, 2).astype(float)
    d = 20 * np.log10(np.sqrt(np.mean(y[:, 0] ** 2)) / (np.sqrt(np.mean((y[:, 0] - y[:, 1]) ** 2)) + 1e-12))
    print("%s: channels %.1f dB over their difference" % (name, d))
    if d < 40: bad.append(name + ": the channels differ")
for b in bad: print("FAIL: " + b)
sys.exit(1 if bad else 0)
PY

# A data chunk that runs past the end of the file: the second half of a
# 2-second stereo WAV cut off. The first second is encoded and decodes to
# about a second; stderr says so; the status is 3, a cut input's (--bench too).
head -c $((44 + 48000 * 8)) "$out/ch2.wav" >"$out/cut.wav"
run_build_tool aacenc "$out/cut.wav" "$out/cut.m4a" >"$out/cut.log" 2>&1
got=$?
[ "$got" = 3 ] || fail "cut WAV: status $got, expected 3: $(cat "$out/cut.log")"
grep -q "the WAV ends early" "$out/cut.log" || fail "cut WAV: stderr lacks \"the WAV ends early\": $(cat "$out/cut.log")"
dur=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out/cut.m4a" 2>/dev/null)
awk -v d="${dur:-0}" 'BEGIN { exit !(d > 0.95 && d < 1.1) }' || fail "cut WAV: the file lasts ${dur:-nothing} s, expected 1"
run_build_tool aacenc --bench "$out/cut.wav" >"$out/cut.log" 2>&1
got=$?
[ "$got" = 3 ] && grep -q "the WAV ends early" "$out/cut.log" ||
  fail "cut WAV, --bench: status $got, expected 3 with the message: $(cat "$out/cut.log")"
exit $status
