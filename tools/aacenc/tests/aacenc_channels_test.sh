#!/usr/bin/env bash
# 5.1 and 7.1 through aacenc, as ADTS streams and MP4 files, from WAVs with a
# distinct tone per channel: ffmpeg decodes them without a message, ffprobe
# reports the channel count and a layout of that count, and every tone comes
# out of its own speaker (channels_check.py). faad plays the ADTS streams.
# Then 3, 4 and 5 channels with and without a channel mask, the count
# choosing the channels coded: every tone at its speaker again (a quad WAV,
# fronts and backs, in five channels with the centre silent, as said).
# Speakers no configuration has all of (6.0, hexagonal, 6.0(front), 4.1,
# octagonal, 7.1(wide)) keep every tone at -6 dB or more (from the level of
# the mix, lowered so that no channel passes full scale) in a channel of its
# kind, where aacenc says they went; two channels of FC+LFE take 5.1 and of
# BL+BR five channels, as said. Channels without speakers (7 and 12 from sox
# without a mask, 6 whose mask names 3) and mixes that would pass full scale
# (6.0 and FC+BC from ffmpeg, in phase at 0.9): the status and the words,
# naming the file, and the decode within full scale, every channel where it
# goes. --channels 2 of 3.0, quad, 5.0 and 6.0 keeps each side's tones on
# their side, the centres in the middle.
# Twelve channels at the most the largest frame carries at 48, 44.1 and 32
# kHz (a preset asking more taken down to it, saying so), and a 32 kHz WAV
# coded at 48 kHz (--rate) at the most there and at a preset's bit rate
# past the most at 32 kHz: aacdec decodes each channel's tone in its own
# channel, ffprobe sees that bit rate, the coded rate and no unit past 4608
# bytes, faad decodes the ADTS streams' twelve; a bit rate above (of 12
# channels, of 8 single channels at 32 kHz, of HE-AAC, at a rate asked with
# --rate, lower or higher than the WAV's) is refused before anything is
# coded, naming the most at the rate coded at. Every bound a refusal names
# is one the same command codes: a 44.1 kHz WAV coded at 16 kHz takes at
# most 383999 bit/s (the range's 1920000 is none of them), which it then
# codes (and a preset asking more is taken down to), as MP4 and as ADTS; at
# 48 kHz it needs at least 672000, which it then codes; at 8, 64, 88.2 and
# 96 kHz no bit rate codes 12 channels, which is said whatever the bit rate.
# Then the transport options --crc and --adif.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe faad sox py:numpy
here="$VOG_SOURCE_DIR/tools/aacenc/tests"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/python3 "$here/channels_check.py" make "$out" || { echo "FAIL: sources"; exit 1; }
sox -n -r 48000 -c 7 -b 16 "$out/s7.wav" synth 1 sine 440 vol 0.9 2>/dev/null || fail "sox: 7 channels"
for rate in 48000 44100 32000; do
  name=s12
  [ $rate = 48000 ] || name=s12_${rate:0:2}
  sox -n -r $rate -c 12 -b 16 "$out/$name.wav" synth 1 sine 300 sine 500 sine 700 sine 900 sine 1100 sine 1300 \
    sine 1500 sine 1700 sine 1900 sine 2100 sine 2300 sine 2500 vol 0.5 2>/dev/null || fail "sox: 12 channels, $rate Hz"
done
sine="0.9*sin(2*PI*440*t)"
ffmpeg -nostdin -v error -f lavfi -i "aevalsrc=exprs=0|0|0|$sine|$sine|0:channel_layout=6.0:s=48000:d=1" \
  -c:a pcm_f32le -y "$out/f60.wav" || fail "ffmpeg: 6.0"
ffmpeg -nostdin -v error -f lavfi -i "aevalsrc=exprs=$sine|$sine:channel_layout=FC+BC:s=48000:d=1" \
  -c:a pcm_f32le -y "$out/fcbc.wav" || fail "ffmpeg: FC+BC"
# name, channels coded, the check (channels_check.py's judge or kind), words
# aacenc says; the WAV's mask is channels_check.py's.
IFS= read -r -d '' list1 <<'LIST'
ch3 3 judge
ch3m 3 judge
ch4 4 judge
quad 5 judge speakers FL FR BL BR are coded in 5 channels (FC FL FR BL BR), FC silent
ch5 5 judge
ch5m 5 judge
ch5s 5 judge
l60 5 kind speakers FL FR FC BC SL SR are coded in 5 channels (FC FL FR BL BR); BC into BL BR at -3 dB; the mix at -4.6 dB so that no channel passes full scale
hex 5 kind speakers FL FR FC BL BR BC are coded in 5 channels (FC FL FR BL BR); BC into BL BR at -3 dB; the mix at -4.6 dB so that no channel passes full scale
l60f 5 kind speakers FL FR FLC FRC SL SR are coded in 5 channels (FC FL FR BL BR); FLC into FL FC at -3 dB, FRC into FR FC at -3 dB; the mix at -4.6 dB so that no channel passes full scale
l41 6 kind speakers FL FR FC LFE BC are coded in 6 channels (FC FL FR BL BR LFE); BC into BL BR at -3 dB
oct 8 kind speakers FL FR FC BL BR BC SL SR are coded in 8 channels (FC FL FR SL SR BL BR LFE), LFE silent; BC into BL BR at -3 dB; the mix at -4.6 dB so that no channel passes full scale
l71w 6 kind speakers FL FR FC LFE BL BR FLC FRC are coded in 6 channels (FC FL FR BL BR LFE); FLC into FL FC at -3 dB, FRC into FR FC at -3 dB; the mix at -7.7 dB so that no channel passes full scale
fclfe 6 judge speakers FC LFE are coded in 6 channels (FC FL FR BL BR LFE), FL FR BL BR silent
back2 5 judge speakers BL BR are coded in 5 channels (FC FL FR BL BR), FC FL FR silent
LIST
# name | source | options | status | check | words (see below)
IFS= read -r -d '' list2 <<'LIST'
seven     |s7   |             |2|-                          |the WAV's 7 channels (no channel mask) would be coded in as many channels (its mask does not name them all), and no channel mode codes 7 (1-6, 8 and 12 channels have one)
seven_2   |s7   |--channels 2 |0|peaks FL=0.9 FR=0.9        |the WAV's 7 channels (no channel mask) are mixed into 2 channels (FL FR); channel 3 into all, channel 4 into all, channel 5 into all, channel 6 into all, channel 7 into all; the mix at -10.9 dB so that no channel passes full scale
twelve    |s12  |             |0|order12                    |the WAV's 12 channels (no channel mask) are coded in 12 single channels (channel mode 20), in the WAV's order
max12_48  |s12  |--bitrate 1728000|0|order12                |the WAV's 12 channels (no channel mask) are coded in 12 single channels (channel mode 20), in the WAV's order
over12_48 |s12  |--bitrate 1728001|2|-                        |12 channels take at most 1728000 bit/s at 48000 Hz; asked 1728001
top12_48  |s12  |--bitrate 1920000|2|-                        |12 channels take at most 1728000 bit/s at 48000 Hz; asked 1920000
past12_48 |s12  |--bitrate 1950000|2|-                        |12 channels take at most 1728000 bit/s at 48000 Hz; asked 1950000
rate12_32 |s12  |--bitrate 1728000 --rate 32000|2|-           |12 channels take at most 1152000 bit/s at 32000 Hz; asked 1728000
max12_44  |s12_44|--bitrate 1587600|0|order12               |the WAV's 12 channels (no channel mask) are coded in 12 single channels (channel mode 20), in the WAV's order
over12_44 |s12_44|--bitrate 1800000|2|-                      |12 channels take at most 1587600 bit/s at 44100 Hz; asked 1800000
max12_32  |s12_32|--bitrate 1152000|0|order12               |the WAV's 12 channels (no channel mask) are coded in 12 single channels (channel mode 20), in the WAV's order
over12_32 |s12_32|--bitrate 1152001|2|-                      |12 channels take at most 1152000 bit/s at 32000 Hz; asked 1152001
preset12_32|s12_32|--preset 1      |0|order12               |preset 1 for 12 channels: 1152000 bit/s, the most 12 channels take at 32000 Hz (the preset's bit rate per channel would make 1536000)
up12_32   |s12_32|--bitrate 1728000 --rate 48000|0|order12|the WAV's 12 channels (no channel mask) are coded in 12 single channels (channel mode 20), in the WAV's order
overup12_32|s12_32|--bitrate 1728001 --rate 48000|2|-      |12 channels take at most 1728000 bit/s at 48000 Hz; asked 1728001
presetup12_32|s12_32|--preset 1 --rate 48000|0|order12     |the WAV's 12 channels (no channel mask) are coded in 12 single channels (channel mode 20), in the WAV's order
he12_32   |s12_32|--aot 5 --bitrate 672000|2|-              |12 channels take at most 576000 bit/s at 32000 Hz; asked 672000
down12_44 |s12_44|--bitrate 9000000 --rate 16000|2|-      |12 channels take at most 383999 bit/s at 16000 Hz; asked 9000000
downmax12_44|s12_44|--bitrate 383999 --rate 16000|0|order12|the WAV's 12 channels (no channel mask) are coded in 12 single channels (channel mode 20), in the WAV's order
presetdown12_44|s12_44|--preset 1 --rate 16000|0|order12   |preset 1 for 12 channels: 383999 bit/s, the most 12 channels take at 16000 Hz (the preset's bit rate per channel would make 1536000)
low12_44  |s12_44|--bitrate 100000 --rate 48000|2|-       |12 channels need at least 672000 bit/s at 48000 Hz; asked 100000
least12_44|s12_44|--bitrate 672000 --rate 48000|0|order12 |the WAV's 12 channels (no channel mask) are coded in 12 single channels (channel mode 20), in the WAV's order
none12_8  |s12_44|--bitrate 9000000 --rate 8000|2|-       |--rate 8000: no bit rate codes 12 channels of object type 2 at that rate
none12_96 |s12_44|--bitrate 9000000 --rate 96000|2|-      |--rate 96000: no bit rate codes 12 channels of object type 2 at that rate
none12_64 |s12_32|--rate 64000|2|-                        |--rate 64000: no bit rate codes 12 channels of object type 2 at that rate; 768000 bit/s codes 32000 to 48000 Hz
none12_88 |s12  |--preset 1 --rate 88200|2|-              |--rate 88200: no bit rate codes 12 channels of object type 2 at that rate; 1536000 bit/s codes 32000 to 48000 Hz
eight_32  |s12_32|--mode 19 --bitrate 1280000|2|-           |8 channels take at most 1152000 bit/s at 32000 Hz; asked 1280000
part6     |part6|             |0|order6                     |the WAV's speakers FL FR FC and channels 4 to 6 (no speaker in its mask) are coded in 6 single channels (channel mode 18), in the WAV's order
part6_6   |part6|--channels 6 |2|-                          |the WAV's channel 6 has no place in 6 channels (FC FL FR BL BR LFE)
l60_phase |f60  |             |0|peaks FL=0 FR=0 FC=0 BL=0.9 BR=0.373|the WAV's speakers FL FR FC BC SL SR are coded in 5 channels (FC FL FR BL BR); BC into BL BR at -3 dB; the mix at -4.6 dB so that no channel passes full scale
fcbc_2    |fcbc |--channels 2 |0|peaks FL=0.9 FR=0.9        |the WAV's speakers FC BC are coded in 2 channels (FL FR); FC into FL FR at -3 dB, BC into FL FR at -3 dB; the mix at -3.0 dB so that no channel passes full scale
LIST
# check_q WHAT ARG...: queues a judgement of channels_check.py (ARG... its
# command line's), that fails as WHAT; check_all judges them all in one
# python (channels_check.py table: a python start with numpy costs more than
# most judgements) and fails each case that fails by its WHAT, with what its
# judgement said.
checks=() check_what=()
check_q() {
  local what=$1 IFS=$'\t'
  shift
  check_what+=("$what") checks+=("$*")
}
check_all() {
  local i
  [ ${#checks[@]} -gt 0 ] || return 0
  printf '%s\n' "${checks[@]}" >"$out/checks"
  judge_lines ${#checks[@]} "channels_check.py table" /usr/bin/python3 "$here/channels_check.py" table "$out/checks"
  for i in "${!checks[@]}"; do
    case ${judged[i]:-} in ok:*) ;; *) fail "${check_what[i]}: ${judged[i]:-no judgement}" ;; esac
  done
}
# trim_v VAR TEXT: TEXT without its leading and trailing blanks, into VAR.
trim_v() {
  local t=$2
  t=${t#"${t%%[! ]*}"}
  printf -v "$1" '%s' "${t%"${t##*[! ]}"}"
}
# Every run of aacenc but the usage error's at the end, in one process
# (aacenc --each), then every file coded decoded by ffmpeg (two ffmpeg
# processes, decode_each.py): the loops below read each run's status and
# words (NAME.log) and each decode (NAME.f32, NAME.ffcode, NAME.fferr).
decodes=()
for n in 6 8; do
  for ext in aac m4a; do
    each_run "ch$n.$ext" "$out/ch$n.wav" "$out/ch$n.$ext" --channels $n --bitrate $((n * 56000))
    decodes+=("strict:ch$n.$ext:$out/ch$n.$ext")
  done
done
while read -r name rest; do
  [ -n "$name" ] || continue
  each_run "$name" "$out/$name.wav" "$out/$name.m4a"
  decodes+=("strict:$name:$out/$name.m4a")
done <<<"$list1"
while IFS='|' read -r name src opts want rest; do
  trim_v name "$name"
  [ -n "$name" ] || continue
  trim_v src "$src"
  trim_v want "$want"
  # shellcheck disable=SC2086
  each_run "t_$name" "$out/$src.wav" "$out/$name.m4a" $opts
  [ "$want" = 0 ] && decodes+=("plain:t_$name:$out/$name.m4a")
done <<<"$list2"
for name in ch3 quad ch5 l60; do
  each_run "$name.2" "$out/$name.wav" "$out/$name.2.m4a" --channels 2
  decodes+=("stereo:$name.2:$out/$name.2.m4a")
done
each_run max12_adts "$out/s12.wav" "$out/max12.aac" --bitrate 1728000 --crc
each_run up12_adts "$out/s12_32.wav" "$out/up12.aac" --bitrate 1728000 --rate 48000 --crc
each_run down12_adts "$out/s12_44.wav" "$out/down12.aac" --bitrate 383999 --rate 16000 --crc
each_run over12_adts "$out/s12.wav" "$out/over12.aac" --bitrate 1920000
each_run crc "$out/ch6.wav" "$out/crc.aac" --channels 6 --bitrate 336000 --crc
each_run adif "$out/ch6.wav" "$out/adif.aac" --channels 6 --bitrate 336000 --adif
encode_each "$out"
/usr/bin/python3 "$here/decode_each.py" "$out" "${decodes[@]}" || fail "decode_each.py"
# probe_v TEXT: channels, layout, rate and bit rate of ffprobe's TEXT
# (KEY=VALUE lines).
probe_v() {
  local key value
  channels="" layout="" rate="" bitrate=""
  while IFS='=' read -r key value; do
    case $key in
      channels) channels=$value ;; channel_layout) layout=$value ;; sample_rate) rate=$value ;;
      bit_rate) bitrate=$value ;;
    esac
  done <<<"$1"
}
# ran NAME: NAME's run of aacenc succeeded; its words in $logf, its status in
# $ran_status.
ran() {
  logf="$out/$1.log"
  ran_status=${each_status[$1]}
  [ "$ran_status" = 0 ]
}
# decoded NAME: ffmpeg's decode of NAME in $dec, its words in $err; false
# when ffmpeg failed.
decoded() {
  local code
  dec="$out/$1.f32" err="$out/$1.fferr"
  read -r code <"$out/$1.ffcode"
  [ "$code" = 0 ]
}
for n in 6 8; do
  for ext in aac m4a; do
    f="$out/ch$n.$ext"
    if ! ran "ch$n.$ext"; then
      fail "$n channels .$ext: aacenc: $(cat "$logf")"
      continue
    fi
    decoded "ch$n.$ext"
    [ -s "$err" ] && fail "$n channels .$ext: ffmpeg: $(head -c 300 "$err")"
    probe=$(ffprobe -v error -select_streams a:0 -show_entries stream=channels,channel_layout,sample_rate \
      -of default=nw=1 "$f")
    probe_v "$probe"
    [ "$channels" = "$n" ] && [ "$rate" = 48000 ] || fail "$n channels .$ext: ffprobe $probe"
    check_q "$n channels .$ext: the tones are not in their channels" judge "$out/ch$n.wav" "$dec" "$n" "$layout"
    if [ "$ext" = aac ]; then
      faad -o "$out/faad.wav" "$f" >"$out/flog" 2>&1 && [ -s "$out/faad.wav" ] && ! grep -q rror "$out/flog" \
        || fail "$n channels: faad: $(tail -c 300 "$out/flog")"
    fi
  done
done
while read -r name n check words; do
  [ -n "$name" ] || continue
  f="$out/$name.m4a"
  if ! ran "$name"; then
    fail "$name: aacenc: $(cat "$logf")"
    continue
  fi
  [ -z "$words" ] || grep -qF -- "$words" "$logf" ||
    fail "$name: aacenc does not say where the speakers go ($words): $(cat "$logf")"
  decoded "$name"
  [ -s "$err" ] && fail "$name: ffmpeg: $(head -c 300 "$err")"
  probe=$(ffprobe -v error -select_streams a:0 -show_entries stream=channels,channel_layout -of default=nw=1 "$f")
  probe_v "$probe"
  [ "$channels" = "$n" ] || fail "$name: ffprobe $probe, not $n channels"
  # A mix lowered to stay within full scale: the tones' levels count from
  # the level aacenc gives it.
  db=""
  log=""
  IFS= read -r -d '' log <"$logf"
  [[ $log =~ \;\ the\ mix\ at\ (-[0-9.]*)\ dB\ so\ that\ no\ channel\ passes\ full\ scale ]] && db=${BASH_REMATCH[1]}
  check_q "$name: the tones are not in their channels" "$check" "$out/$name.wav" "$dec" "$channels" "$layout" \
    "${db:-0}"
done <<<"$list1"
# WAVs of channels without speakers, and mixes that would pass full scale,
# from sox (no channel mask), ffmpeg (its layouts' masks) and
# channels_check.py (a mask naming fewer speakers than the channels): the
# status and words aacenc gives (naming the file), then the decode against
# the source: "orderN", N channels coded in the WAV's order, every channel's
# tone in the channel of its number in aacdec's decode where its WAV names no
# speakers (in a channel of its own where it does, and in ffmpeg's), ffmpeg's
# within full scale; "peaks", ffmpeg's decode
# within full scale, each speaker named at its peak. In-phase sources at 0.9:
# the worst case of a mix.
aacdecs=()
while IFS='|' read -r name src opts want check words; do
  trim_v name "$name"
  [ -n "$name" ] || continue
  trim_v src "$src"
  trim_v opts "$opts"
  trim_v want "$want"
  trim_v check "$check"
  trim_v words "$words"
  f="$out/$name.m4a"
  ran "t_$name"
  got=$ran_status
  [ "$got" = "$want" ] || { fail "$name: aacenc exits $got, not $want: $(cat "$logf")"; continue; }
  grep -F -- "$words" "$logf" | grep -qF "$src.wav: " ||
    fail "$name: aacenc does not say \"$words\", naming $src.wav: $(cat "$logf")"
  [ "$want" = 0 ] || { [ ! -e "$f" ] || fail "$name: refused, yet $f was written"; continue; }
  decoded "t_$name" || fail "$name: ffmpeg: $(cat "$err")"
  probe=$(ffprobe -v error -select_streams a:0 -show_entries stream=channels,channel_layout -of default=nw=1 "$f")
  probe_v "$probe"
  case $check in
    order*)
      # ffmpeg orders the channels by the layout it makes of the stream's
      # program configuration, and decodes 8 of mode 20's 12 channels: each
      # tone in a channel of its own where it decodes them all.
      wants=${check#order}
      [ "$channels" != "$wants" ] || check_q "$name: ffmpeg's decode" order "$out/$src.wav" "$dec" "$channels" any
      check_q "$name" peaks "$dec" "$channels" "$layout"
      # aacdec's decode, below (all in one process, aacdec --each).
      each_run "d_$name" "$f" "$out/$name.dec.wav"
      aacdecs+=("$name $src $wants") ;;
    peaks*)
      # shellcheck disable=SC2086
      check_q "$name" peaks "$dec" "$channels" "$layout" ${check#peaks} ;;
  esac
done <<<"$list2"
# aacdec's WAV keeps the coded order where its header names no speakers
# (mode 20's twelve channels); where it names them (mode 18's), it holds the
# channels in their speakers' order, as ffmpeg's.
run_each aacdec "$out"
for item in "${aacdecs[@]}"; do
  read -r name src wants <<<"$item"
  if [ "${each_status[d_$name]}" = 0 ]; then
    named=$(ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 "$out/$name.dec.wav")
    [ "$named" = unknown ] && named= || named=any
    # shellcheck disable=SC2086
    check_q "$name: aacdec's decode" order "$out/$src.wav" "$out/$name.dec.wav" "$wants" $named
  else
    fail "$name: aacdec: $(cat "$out/d_$name.log")"
  fi
done
# Twelve channels at the most they take at 48, 44.1 and 32 kHz (a preset
# asking more taken down to it), a 32 kHz WAV coded at 48 kHz, and a 44.1 kHz
# one coded at 16 kHz (the most there) and at 48 kHz (the least there): the
# file carries that bit rate at that rate, every unit within six channels' worth
# of bytes (4608; ffprobe reads the packets of all twelve, where ffmpeg
# decodes eight). As ADTS with CRC words at 48 kHz faad decodes all twelve
# channels; one more bit per second is refused, naming the most, and no
# file is left.
for item in max12_48:1728000:48000 max12_44:1587600:44100 max12_32:1152000:32000 preset12_32:1152000:32000 \
  up12_32:1728000:48000 presetup12_32:1536000:48000 downmax12_44:383999:16000:near \
  presetdown12_44:383999:16000:near least12_44:672000:48000:near; do
  IFS=: read -r name want want_rate near <<<"$item"
  [ "${each_status[t_$name]}" = 0 ] || continue  # failed above
  probe=$(ffprobe -v error -select_streams a:0 -show_entries stream=bit_rate,sample_rate -of default=nw=1 \
    "$out/$name.m4a")
  probe_v "$probe"
  # ffprobe measures the bytes over the second presented, the priming and
  # flushed units in: at the most the frame carries every unit is full and
  # it is the bit rate itself; below it ("near") within 5% of it (a second
  # of a source is some twenty units at 16 kHz), far from the bounds that
  # were refused.
  if [ -n "$near" ] && [[ $bitrate =~ ^[0-9]+$ ]] && [ "$rate" = "$want_rate" ] &&
    [ $(((bitrate - want) * 20)) -le "$want" ] && [ $(((want - bitrate) * 20)) -le "$want" ]; then
    :
  elif [ -n "$near" ] || [ "$bitrate" != "$want" ] || [ "$rate" != "$want_rate" ]; then
    fail "$name: the file's bit rate and rate are ${bitrate:-not given} and ${rate:-not given}, not ${near:+near }$want and $want_rate"
  fi
  largest=$(ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 "$out/$name.m4a" |
    tr -d , | sort -n | tail -1)
  [ "${largest:-0}" -gt 0 ] && [ "$largest" -le 4608 ] || fail "$name: a unit of ${largest:-no} bytes, past 4608"
done
# name, source, bit rate, what (the WAV's rate, then the rate coded at)
for item in "max12 s12 1728000 48 kHz" "up12 s12_32 1728000 32 kHz coded at 48 kHz" \
  "down12 s12_44 383999 44.1 kHz coded at 16 kHz"; do
  read -r name src bits what <<<"$item"
  if ran ${name}_adts; then
    faad -o "$out/faad_$name.wav" "$out/$name.aac" >"$out/flog" 2>&1 && ! grep -q rror "$out/flog" ||
      fail "12 channels as ADTS at $bits bit/s, $what: faad: $(tail -c 300 "$out/flog")"
    check_q "12 channels as ADTS at $bits bit/s, $what: faad's decode" order "$out/$src.wav" \
      "$out/faad_$name.wav" 12 any
  else
    fail "12 channels as ADTS at $bits bit/s, $what: aacenc: $(cat "$logf")"
  fi
done
ran over12_adts
[ "$ran_status" = 2 ] && grep -qF "s12.wav: the encoder refused the settings (--bitrate 1920000; object type 2 from preset 4; channel mode 20 from the WAV's 12 channels): 12 channels take at most 1728000 bit/s at 48000 Hz; asked 1920000" "$logf" ||
  fail "12 channels as ADTS at 1920000 bit/s: status $ran_status: $(cat "$logf")"
[ -e "$out/over12.aac" ] && fail "12 channels as ADTS at 1920000 bit/s: refused, yet a file was left"
# --channels 2: each side's tones on their side.
for name in ch3 quad ch5 l60; do
  if ! ran "$name.2"; then
    fail "$name --channels 2: aacenc: $(cat "$logf")"
    continue
  fi
  decoded "$name.2" ||
    fail "$name --channels 2: ffmpeg: $(head -c 300 "$err")"
  check_q "$name --channels 2" sides "$out/$name.wav" "$dec"
done
# The transport options: ADTS with CRC words (ffmpeg checks them), ADIF
# (faad reads it), and --adif for an MP4 name is a usage error.
if ran crc; then
  err="$out/err"
  ffmpeg -nostdin -v error -err_detect crccheck+explode -xerror -i "$out/crc.aac" -f null - 2>"$err"
  [ -s "$err" ] && fail "--crc: ffmpeg: $(head -c 300 "$err")"
else
  fail "--crc: aacenc: $(cat "$logf")"
fi
if ran adif; then
  [ "$(head -c 4 "$out/adif.aac")" = ADIF ] || fail "--adif: no ADIF header"
  faad -o "$out/faad.wav" "$out/adif.aac" >"$out/flog" 2>&1 && ! grep -q rror "$out/flog" \
    || fail "--adif: faad: $(tail -c 300 "$out/flog")"
else
  fail "--adif: aacenc: $(cat "$logf")"
fi
run_build_tool aacenc "$out/ch6.wav" "$out/adif.m4a" --adif >/dev/null 2>&1
[ $? -eq 1 ] || fail "--adif with an MP4 name is not a usage error"
# Every judgement queued above.
check_all
exit $status
