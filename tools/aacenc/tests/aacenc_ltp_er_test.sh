#!/usr/bin/env bash
# Long-term prediction (AAC-LTP, type 4) and the error-resilient syntax (ER
# AAC-LC 17, ER AAC-LTP 19) through aacenc, judged by ffmpeg and faad on a
# steady harmonic source: each stream decodes without a word from ffmpeg
# (-err_detect explode -xerror) at the right rate, channel count and profile,
# and faad plays it, both with a sane SNR. ffmpeg does not read type 19 (it
# refuses it at open) and faad 2.10 stops at the first unit whose predictor
# flag is set in that type (codec_encoder_ltp shows it on a hand-built stream
# and judges type 19's prediction against the encoder's copy of the decoder):
# here most units of the type 19 stream must carry prediction. The error-resilient
# types have no transport header: an .aac output is refused. Our decoder
# refuses all three types at open with a message that names the type.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
. "$VOG_SOURCE_DIR/tools/aacenc/tests/ff_all.sh"
require_tool ffmpeg ffprobe faad py:numpy
here="$VOG_SOURCE_DIR/tools/aacenc/tests"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
src="$out/harm.wav"
/usr/bin/python3 "$here/ltp_er_check.py" make "$src" || { echo "FAIL: source"; exit 1; }

# name  type  output  bitrate  options  profile (ffprobe; - when ffmpeg cannot
# read it; ffmpeg numbers the error-resilient ones by type - 1)  encoder
# rate  min SNR dB.
cases="
ltp_mp4         4  m4a 64000  -       LTP 32000 28
ltp_adts        4  aac 64000  -       LTP 32000 28
ltp_adts_crc    4  aac 64000  --crc   LTP 32000 28
ltp_adif        4  aac 64000  --adif  -   32000 28
erlc_mp4        17 m4a 64000  -       16  32000 28
erltp_mp4       19 m4a 64000  -       -   32000 28
"
# Every run of aacenc in one process (aacenc --each), the error-resilient
# types as .aac too.
while read -r name aot ext bitrate opt profile rate min; do
  [ -z "$name" ] && continue
  args=(--aot "$aot" --bitrate "$bitrate")
  [ "$opt" != "-" ] && args+=("$opt")
  each_run "$name" "$src" "$out/$name.$ext" "${args[@]}"
done <<<"$cases"
for aot in 17 19; do
  each_run "er$aot" "$src" "$out/er$aot.aac" --aot "$aot" --bitrate 64000
done
encode_each "$out"
# faad's decodes, one a file; ffmpeg's decodes of the files it reads and of
# faad's WAVs (to the source's rate), one ffmpeg for each kind (ff_all.sh);
# our decoder's runs in one process (aacdec --each); the judgements in one
# python (ltp_er_check.py table): queued here, judged below.
decodes=() faads=() checks=() check_what=()
while read -r name aot ext bitrate opt profile rate min; do
  [ -z "$name" ] && continue
  f="$out/$name.$ext"
  if [ "${each_status[$name]}" != 0 ]; then
    fail "$name: aacenc: $(cat "$out/$name.log")"
    continue
  fi
  [ "$profile" != "-" ] && decodes+=("$out/ff_$name.wav|$f")
  faad -o "$out/faad_$name.wav" "$f" >"$out/flog" 2>&1
  if [ "$aot" = 19 ]; then
    # The prediction is sent; faad stops at the first unit that carries it.
    checks+=("predicted	$f") check_what+=("$name")
  # (faad's MP4 reader notes a missing udta box as a "parse error".)
  elif [ ! -s "$out/faad_$name.wav" ] || tr '\r' '\n' <"$out/flog" | grep -v "parse error" | grep -qi "error"; then
    fail "$name: faad: $(tr '\r' '\n' <"$out/flog" | grep -v '% decoding' | tail -2)"
  else
    # faad writes at twice a rate of 24 kHz or less; the source is at 32 kHz.
    faads+=("$out/fa_$name.wav|$out/faad_$name.wav")
  fi
  [ "$aot" != 2 ] && each_run "dec_$name" "$f" "$out/ours_$name.wav"
done <<<"$cases"
ff_all -xerror "-err_detect explode" "-ar 32000 -c:a pcm_s16le" "${decodes[@]}"
ff_all "" "" "-ar 32000 -c:a pcm_s16le" "${faads[@]}"
run_each aacdec "$out"
while read -r name aot ext bitrate opt profile rate min; do
  [ -n "$name" ] && [ "${each_status[$name]}" = 0 ] || continue
  f="$out/$name.$ext"
  if [ "$profile" != "-" ]; then
    if [ -s "$out/ff_$name.wav.fferr" ]; then
      fail "$name: ffmpeg: $(head -c 300 "$out/ff_$name.wav.fferr")"
    else
      got=$(ffprobe -v error -show_entries stream=profile,sample_rate,channels -of default=nw=1:nk=1 "$f" | tr '\n' ' ')
      [ "$got" = "$profile $rate 2 " ] || fail "$name: ffprobe says $got, not $profile $rate 2"
      checks+=("snr	$src	$out/ff_$name.wav	$min") check_what+=("$name (ffmpeg)")
    fi
  fi
  [ -e "$out/fa_$name.wav.ffcode" ] && checks+=("snr	$src	$out/fa_$name.wav	$min") check_what+=("$name (faad)")
  if [ "$aot" != 2 ]; then
    if [ "${each_status[dec_$name]}" = 0 ] || ! grep -q "object type $aot" "$out/dec_$name.log"; then
      [ "$ext" = m4a ] &&
        fail "$name: our decoder: $(cat "$out/dec_$name.log") (a refusal that names the type expected)"
    fi
  fi
done <<<"$cases"
if [ ${#checks[@]} -gt 0 ]; then
  printf '%s\n' "${checks[@]}" >"$out/checks"
  judge_lines ${#checks[@]} "ltp_er_check.py table" /usr/bin/python3 "$here/ltp_er_check.py" table "$out/checks"
  for i in "${!checks[@]}"; do
    case ${judged[i]:-} in
      ok:*) echo "${check_what[i]}: ${judged[i]#ok: }" ;;
      *) fail "${check_what[i]}: ${judged[i]:-no judgement}" ;;
    esac
  done
fi

# The error-resilient types have no transport header.
for aot in 17 19; do
  [ "${each_status[er$aot]}" = 0 ] && fail "type $aot written with a transport header"
done
exit $status
