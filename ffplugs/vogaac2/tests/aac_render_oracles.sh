#!/usr/bin/env bash
# The AAC-LC renders that aac_render_test leaves (run after vogaac2_tests):
# ffmpeg decodes each without an error; the edit list presents exactly the
# source (it skips the 2624-frame delay and lasts the source's frames); ffmpeg's
# default decode honours its start: aligned with the source (cross-correlation
# lag 0, GCC-PHAT), covering it to within the last unit (this ffmpeg keeps the
# padding of the last unit), with a signal-to-noise ratio above the preset's
# floor; the raw stream (edit list ignored) lasts the source plus
# the encoder's 2624-frame delay padded to a whole 1024-frame unit and starts
# 2624 frames late; ffprobe sees AAC LC at the preset's rate and channels;
# mediainfo reads it; the 'esds' maximum bit rate is no less than the stream's
# peak over one second; faad plays the low-rate renders at their rate; and
# the gapless comment of these .m4a files (iTunSMPB) reads the same in
# ffprobe, exiftool and faad: 2624 frames of priming, the source's frames,
# and as padding the rest of the raw stream (mediainfo does not read the
# comment; it reports the edit list's delay). This ffmpeg applies the
# comment's priming even when it ignores the edit list, so the raw decode
# reads a copy whose comment is renamed.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe mediainfo exiftool py:numpy
have_faad=0
optional_tool faad && have_faad=1
dir="$VOG_FIXTURE_DIR/aacrender"
list="$dir/renders.txt"
pass=0
fail=0
check() {
  if [ "$2" == "$3" ]; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAIL $1: expected '$2', got '$3'"; fi
}
if [ ! -s "$list" ]; then
  echo "FAIL: $list missing"
  echo "0 passed, 1 failed"
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Every render's raw copy made by one python, ffmpeg's decodes of every render
# by one ffmpeg, exiftool's reads by one exiftool, and the numpy measures by
# one python (aac_render_judge.py); each render's other checks run in the loop.
mapfile -t renders < <(tr -d '\r' <"$list")
copies=()
for i in "${!renders[@]}"; do
  read -r base _ <<<"${renders[i]}"
  copies+=("$base.m4a" "$tmp/raw_$i.m4a")
  ff_q "$tmp/dec_$i.f32" "$base.m4a" -err_detect explode -- -f f32le
  ff_q "$tmp/raw_$i.f32" "$tmp/raw_$i.m4a" -err_detect explode -ignore_editlist 1 -- -f f32le
done
/usr/bin/python3 -c 'import sys
for src, raw in zip(sys.argv[1::2], sys.argv[2::2]):
    d = open(src, "rb").read()
    open(raw, "wb").write(d.replace(b"iTunSMPB", b"iTunSMPX"))' "${copies[@]}" ||
  { fail=$((fail + 1)); echo "FAIL the raw copies (comment renamed) were not made (above)"; }
ff_run "$tmp" -xerror
# exiftool names each file on a line before its value when given several, and
# counts them after the last.
declare -A exif_smpb=()
current=
while IFS= read -r line; do
  if [[ $line == "======== "* ]]; then current=${line#"======== "}
  elif [ -n "$current" ]; then exif_smpb[$current]=$line current=
  fi
done < <(for r in "${renders[@]}"; do read -r base _ <<<"$r"; echo "$base.m4a"; done |
  exiftool -s3 -iTunSMPB -@ - 2>/dev/null)
: >"$tmp/judged.txt"
measured=()
for i in "${!renders[@]}"; do
  read -r base srcch frames rate ch bitrate <<<"${renders[i]}"
  name=$(basename "$base")
  f="$base.m4a"
  if [ "${ff_rc[2 * i + 1]}" = 0 ] && [ ! -s "$tmp/$((2 * i + 1)).err" ] && [ -s "$tmp/raw_$i.m4a" ] &&
     [ "${ff_rc[2 * i + 2]}" = 0 ] && [ ! -s "$tmp/$((2 * i + 2)).err" ]; then
    pass=$((pass + 1))
  else
    fail=$((fail + 1))
    echo "FAIL $name decode: $(head -c 300 "$tmp/$((2 * i + 1)).err" "$tmp/$((2 * i + 2)).err" 2>&1)"
    continue
  fi
  check "$name ffprobe" "aac/LC/$rate/$ch" "$(ffprobe -v error -select_streams a:0 \
    -show_entries stream=codec_name,profile,sample_rate,channels -of default=nw=1:nk=1 "$f" | paste -sd/ |
    awk -F/ '{print $1"/"$2"/"$3"/"$4}')"
  ts=$(ffprobe -v error -ignore_editlist 1 -select_streams a:0 -show_entries stream=duration_ts \
    -of default=nw=1:nk=1 "$f")
  want=$((frames + 2624))
  check "$name raw duration within one frame of source + delay" "1" \
    "$(( ts >= want && ts < want + 1024 ? 1 : 0 ))"
  smpb=$(printf ' %08X %08X %08X %016X' 0 2624 $((ts - 2624 - frames)) "$frames")
  smpb="$smpb 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
  check "$name iTunSMPB (ffprobe)" "$smpb" "$(ffprobe -v error -show_entries format_tags=iTunSMPB \
    -of default=nw=1:nk=1 "$f")"
  # exiftool prints the fields as numbers without leading zeros.
  check "$name iTunSMPB (exiftool)" "$(printf '0 A40 %X %X 0 0 0 0 0 0 0 0' $((ts - 2624 - frames)) "$frames")" \
    "${exif_smpb[$f]:-}"
  if [ "$have_faad" = 1 ]; then
    faad -i "$f" >"$tmp/faad.said" 2>&1
    check "$name iTunSMPB (faad)" "$smpb" "$(grep -a '^iTunSMPB' "$tmp/faad.said" | grep -ao ' 00000000 .*$')"
  fi
  check "$name mediainfo" "AAC/LC/$ch/$rate" \
    "$(mediainfo --Inform="Audio;%Format%/%Format_AdditionalFeatures%/%Channels%/%SamplingRate%" "$f")"
  if [ "$have_faad" = 1 ] && [ "$rate" -le 24000 ]; then
    # No SBR is signalled explicitly: faad takes the stream at its own rate.
    check "$name faad rate" "$rate" "$(grep -ao '[0-9]* Hz' "$tmp/faad.said" | head -1 | cut -d' ' -f1)"
  fi
  echo "$name $base.f32 $tmp/dec_$i.f32 $tmp/raw_$i.f32 $srcch $ch $f $rate" >>"$tmp/judged.txt"
  measured+=("$i")
done
# Alignment, length and SNR; the floor falls with the bit rate per channel.
judge_lines ${#measured[@]} aac_render_judge.py /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/aac_render_judge.py" \
  "$tmp/judged.txt"
fail=$((fail + failures))
for k in "${!measured[@]}"; do
  read -r base srcch frames rate ch bitrate <<<"${renders[measured[k]]}"
  name=$(basename "$base")
  read -r _ lag snr decoded rawlag maxrate peak edit <<<"${judged[k]:-}"
  if ! [[ $lag =~ ^[0-9]+$ ]]; then
    fail=$((fail + 1))
    echo "FAIL $name: not measured: ${judged[k]:-no line}"
    continue
  fi
  perch=$((bitrate / ch))
  floor=22
  [ "$perch" -le 32000 ] && floor=20
  echo "$name: lag $lag, SNR $snr dB (floor $floor), $decoded frames, raw lag $rawlag, max rate $maxrate >= peak $peak"
  check "$name edit list (entries/timescale/duration/start)" "1/$rate/$frames/2624" "$edit"
  check "$name decode covers the source within one unit" "1" "$(( decoded >= frames && decoded < frames + 1024 ? 1 : 0 ))"
  check "$name lag" "0" "$lag"
  check "$name raw lag" "2624" "$rawlag"
  check "$name SNR >= $floor" "1" "$(awk -v s="$snr" -v f="$floor" 'BEGIN{print (s >= f) ? 1 : 0}')"
  check "$name max bit rate >= peak" "1" "$(( maxrate >= peak ? 1 : 0 ))"
done
echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
