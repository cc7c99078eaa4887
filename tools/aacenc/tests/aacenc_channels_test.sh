#!/usr/bin/env bash
# 5.1 and 7.1 through aacenc, as ADTS streams and MP4 files, from WAVs with a
# distinct tone per channel: ffmpeg decodes them without a message, ffprobe
# reports the channel count and a layout of that count, and every tone comes
# out of its own speaker (channels_check.py). faad plays the ADTS streams.
# Then 3, 4 and 5 channels with and without a channel mask, the count
# choosing the channels coded: every tone at its speaker again (a quad WAV,
# fronts and backs, in five channels with the centre silent, as said).
# Speakers no configuration has all of (6.0, hexagonal, 6.0(front), 4.1,
# octagonal, 7.1(wide)) keep every tone at -6 dB or more in a channel of its
# kind, where aacenc says they went; two channels of FC+LFE take 5.1 and of
# BL+BR five channels, as said. --channels 2 of 3.0, quad, 5.0 and 6.0 keeps
# each side's tones on their side, the centres in the middle.
# Then the transport options --crc and --adif.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe faad py:numpy
here="$VOG_SOURCE_DIR/tools/aacenc/tests"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/python3 "$here/channels_check.py" make "$out" || { echo "FAIL: sources"; exit 1; }
for n in 6 8; do
  for ext in aac m4a; do
    f="$out/ch$n.$ext"
    if ! run_build_tool aacenc "$out/ch$n.wav" "$f" --channels $n --bitrate $((n * 56000)) >"$out/log" 2>&1; then
      fail "$n channels .$ext: aacenc: $(cat "$out/log")"
      continue
    fi
    ffmpeg -nostdin -v error -err_detect explode -xerror -i "$f" -f f32le "$out/dec.f32" -y 2>"$out/err"
    [ -s "$out/err" ] && fail "$n channels .$ext: ffmpeg: $(head -c 300 "$out/err")"
    probe=$(ffprobe -v error -select_streams a:0 -show_entries stream=channels,channel_layout,sample_rate \
      -of default=nw=1 "$f")
    channels=$(echo "$probe" | sed -n 's/^channels=//p')
    layout=$(echo "$probe" | sed -n 's/^channel_layout=//p')
    rate=$(echo "$probe" | sed -n 's/^sample_rate=//p')
    [ "$channels" = "$n" ] && [ "$rate" = 48000 ] || fail "$n channels .$ext: ffprobe $probe"
    /usr/bin/python3 "$here/channels_check.py" judge "$out/ch$n.wav" "$out/dec.f32" "$n" "$layout" \
      || fail "$n channels .$ext: the tones are not in their channels"
    if [ "$ext" = aac ]; then
      faad -o "$out/faad.wav" "$f" >"$out/flog" 2>&1 && [ -s "$out/faad.wav" ] && ! grep -q rror "$out/flog" \
        || fail "$n channels: faad: $(tail -c 300 "$out/flog")"
    fi
  done
done
# name, channels coded, the check (channels_check.py's judge or kind), words
# aacenc says; the WAV's mask is channels_check.py's.
while read -r name n check words; do
  f="$out/$name.m4a"
  if ! run_build_tool aacenc "$out/$name.wav" "$f" >"$out/log" 2>&1; then
    fail "$name: aacenc: $(cat "$out/log")"
    continue
  fi
  [ -z "$words" ] || grep -qF -- "$words" "$out/log" ||
    fail "$name: aacenc does not say where the speakers go ($words): $(cat "$out/log")"
  ffmpeg -nostdin -v error -err_detect explode -xerror -i "$f" -f f32le "$out/dec.f32" -y 2>"$out/err"
  [ -s "$out/err" ] && fail "$name: ffmpeg: $(head -c 300 "$out/err")"
  probe=$(ffprobe -v error -select_streams a:0 -show_entries stream=channels,channel_layout -of default=nw=1 "$f")
  channels=$(echo "$probe" | sed -n 's/^channels=//p')
  layout=$(echo "$probe" | sed -n 's/^channel_layout=//p')
  [ "$channels" = "$n" ] || fail "$name: ffprobe $probe, not $n channels"
  /usr/bin/python3 "$here/channels_check.py" "$check" "$out/$name.wav" "$out/dec.f32" "$channels" "$layout" \
    >"$out/judge" || fail "$name: the tones are not in their channels: $(cat "$out/judge")"
done <<'LIST'
ch3 3 judge
ch3m 3 judge
ch4 4 judge
quad 5 judge speakers FL FR BL BR are coded in 5 channels (FC FL FR BL BR), FC silent
ch5 5 judge
ch5m 5 judge
ch5s 5 judge
l60 5 kind speakers FL FR FC BC SL SR are coded in 5 channels (FC FL FR BL BR); BC into BL BR at -3 dB
hex 5 kind speakers FL FR FC BL BR BC are coded in 5 channels (FC FL FR BL BR); BC into BL BR at -3 dB
l60f 5 kind speakers FL FR FLC FRC SL SR are coded in 5 channels (FC FL FR BL BR); FLC into FL FC at -3 dB, FRC into FR FC at -3 dB
l41 6 kind speakers FL FR FC LFE BC are coded in 6 channels (FC FL FR BL BR LFE); BC into BL BR at -3 dB
oct 8 kind speakers FL FR FC BL BR BC SL SR are coded in 8 channels (FC FL FR SL SR BL BR LFE), LFE silent; BC into BL BR at -3 dB
l71w 6 kind speakers FL FR FC LFE BL BR FLC FRC are coded in 6 channels (FC FL FR BL BR LFE); FLC into FL FC at -3 dB
fclfe 6 judge speakers FC LFE are coded in 6 channels (FC FL FR BL BR LFE), FL FR BL BR silent
back2 5 judge speakers BL BR are coded in 5 channels (FC FL FR BL BR), FC FL FR silent
LIST
# --channels 2: each side's tones on their side.
for name in ch3 quad ch5 l60; do
  if ! run_build_tool aacenc "$out/$name.wav" "$out/$name.2.m4a" --channels 2 >"$out/log" 2>&1; then
    fail "$name --channels 2: aacenc: $(cat "$out/log")"
    continue
  fi
  ffmpeg -nostdin -v error -i "$out/$name.2.m4a" -f f32le -ac 2 "$out/dec.f32" -y 2>"$out/err" ||
    fail "$name --channels 2: ffmpeg: $(head -c 300 "$out/err")"
  /usr/bin/python3 "$here/channels_check.py" sides "$out/$name.wav" "$out/dec.f32" >"$out/judge" ||
    fail "$name --channels 2: $(cat "$out/judge")"
done
# The transport options: ADTS with CRC words (ffmpeg checks them), ADIF
# (faad reads it), and --adif for an MP4 name is a usage error.
if run_build_tool aacenc "$out/ch6.wav" "$out/crc.aac" --channels 6 --bitrate 336000 --crc >"$out/log" 2>&1; then
  ffmpeg -nostdin -v error -err_detect crccheck+explode -xerror -i "$out/crc.aac" -f null - 2>"$out/err"
  [ -s "$out/err" ] && fail "--crc: ffmpeg: $(head -c 300 "$out/err")"
else
  fail "--crc: aacenc: $(cat "$out/log")"
fi
if run_build_tool aacenc "$out/ch6.wav" "$out/adif.aac" --channels 6 --bitrate 336000 --adif >"$out/log" 2>&1; then
  [ "$(head -c 4 "$out/adif.aac")" = ADIF ] || fail "--adif: no ADIF header"
  faad -o "$out/faad.wav" "$out/adif.aac" >"$out/flog" 2>&1 && ! grep -q rror "$out/flog" \
    || fail "--adif: faad: $(tail -c 300 "$out/flog")"
else
  fail "--adif: aacenc: $(cat "$out/log")"
fi
run_build_tool aacenc "$out/ch6.wav" "$out/adif.m4a" --adif >/dev/null 2>&1
[ $? -eq 1 ] || fail "--adif with an MP4 name is not a usage error"
exit $status
