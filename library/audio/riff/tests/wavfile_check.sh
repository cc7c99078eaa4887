#!/usr/bin/env bash
# Wave files whose headers the wave-file functions wrote (created, inserted,
# repaired, format changed) are read by ffprobe and sox with the right rate,
# channels and sample type, and decode to exactly the sample bytes expected.
set -euo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe sox
dir="$VOG_FIXTURE_DIR/wavfile/out"
fail=0
expect() {  # what, got, want
  if [ "$2" != "$3" ]; then echo "FAIL $1: got '$2', want '$3'"; fail=1; else echo "ok   $1: $2"; fi
}
probe() { ffprobe -v error -select_streams a:0 -show_entries "stream=$2" -of default=nw=1:nk=1 "$1" | tr '\n' ' ' | sed 's/ $//'; }
md5() { md5sum | cut -d' ' -f1; }
. "$(dirname "${BASH_SOURCE[0]}")/check_common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name codec rate channels raw-format sox-encoding. ffmpeg's decodes of every
# file run in one process first (pcm_q, pcm_run), the checks read them after.
table=$(cat <<'LIST'
ours_s16.wav pcm_s16le 44100 2 s16le 16-bit Signed Integer PCM
ours_s24.wav pcm_s24le 96000 1 s24le 24-bit Signed Integer PCM
ours_f32.wav pcm_f32le 48000 2 f32le 32-bit Floating Point PCM
ours_u8.wav pcm_u8 22050 1 u8 8-bit Unsigned Integer PCM
ours_6ch.wav pcm_s16le 48000 6 s16le 16-bit Signed Integer PCM
ours_s16.w64 pcm_s16le 44100 2 s16le 16-bit Signed Integer PCM
ours_s24.w64 pcm_s24le 192000 1 s24le 24-bit Signed Integer PCM
ours_f64.w64 pcm_f64le 44100 2 f64le 64-bit Floating Point PCM
fix_sox_s16.wav pcm_s16le 44100 2 s16le 16-bit Signed Integer PCM
fix_sox_cut.wav pcm_s16le 44100 2 s16le 16-bit Signed Integer PCM
fix_ff_s16.wav pcm_s16le 44100 2 s16le 16-bit Signed Integer PCM
fix_sox_f32.wav pcm_f32le 48000 1 f32le 32-bit Floating Point PCM
fix_sox_s16.w64 pcm_s16le 44100 2 s16le 16-bit Signed Integer PCM
fix_ff_s16.w64 pcm_s16le 44100 2 s16le 16-bit Signed Integer PCM
fix_ours_s24.w64 pcm_s24le 192000 1 s24le 24-bit Signed Integer PCM
fix_ours_s24.wav pcm_s24le 96000 1 s24le 24-bit Signed Integer PCM
fix_crash.wav pcm_s16le 44100 2 s16le 16-bit Signed Integer PCM
rec_s24.wav pcm_s24le 96000 1 s24le 24-bit Signed Integer PCM
rec_f32.w64 pcm_f32le 48000 2 f32le 32-bit Floating Point PCM
fix_rec_s16.wav pcm_s16le 32000 2 s16le 16-bit Signed Integer PCM
fix_rec_s16.w64 pcm_s16le 32000 2 s16le 16-bit Signed Integer PCM
LIST
)
declare -A at=()
while read -r name codec rate ch fmt enc; do
  [ -f "$dir/$name" ] || continue
  pcm_q "$dir/$name" -c:a copy -f "$fmt"
  at[$name]=$pcm_n
done <<<"$table"
# Formats changed in place (below): the new format's bytes and the original's.
src="$VOG_FIXTURE_DIR/wavfile"
while read -r name f fmt; do
  pcm_q "$f" -c:a copy -f "$fmt"
  at[$name]=$pcm_n
done <<EOF
set_ext.wav $dir/set_ext.wav s16le
set_rec_ext.wav $dir/set_rec_ext.wav s16le
sox_s24.wav $src/sox_s24.wav s24le
set.aiff $dir/set.aiff s32be
sox_s16.aiff $src/sox_s16.aiff s16be
EOF
pcm_run

while read -r name codec rate ch fmt enc; do
  f="$dir/$name"
  [ -f "$f" ] || { echo "FAIL $name: not written"; fail=1; continue; }
  expect "$name ffprobe" "$(probe "$f" codec_name,sample_rate,channels)" "$codec $rate $ch"
  expect "$name ffmpeg pcm" "${pcm_md5[at[$name]]}" "$(md5 < "$f.raw")"
  sox_info "$f"
  expect "$name sox" "$(sox_field 'Sample Rate') $(sox_field Channels) $(sox_field 'Sample Encoding')" "$rate $ch $enc"
  # sox passes samples through 32-bit integers: float bytes do not survive.
  case "$enc" in *Float*) ;; *)
    expect "$name sox pcm" "$(sox -V1 "$f" -t raw - < /dev/null | md5)" "$(md5 < "$f.raw")" ;;
  esac
done <<<"$table"

# Formats changed in place: the new format is what the readers see, the
# sample bytes are the original's.
expect "set_ext.wav ffprobe" "$(probe "$dir/set_ext.wav" codec_name,sample_rate,channels)" "pcm_s16le 32000 3"
sox_info "$dir/set_ext.wav"
expect "set_ext.wav sox" "$(sox_field 'Sample Rate') $(sox_field Channels)" "32000 3"
expect "set_ext.wav bytes" "${pcm_md5[at[set_ext.wav]]}" "${pcm_md5[at[sox_s24.wav]]}"
# The same change made through the library's format record.
expect "set_rec_ext.wav ffprobe" "$(probe "$dir/set_rec_ext.wav" codec_name,sample_rate,channels)" "pcm_s16le 32000 3"
sox_info "$dir/set_rec_ext.wav"
expect "set_rec_ext.wav sox" "$(sox_field 'Sample Rate') $(sox_field Channels)" "32000 3"
expect "set_rec_ext.wav bytes" "${pcm_md5[at[set_rec_ext.wav]]}" "${pcm_md5[at[sox_s24.wav]]}"
expect "set.aiff ffprobe" "$(probe "$dir/set.aiff" codec_name,sample_rate,channels)" "pcm_s32be 22050 1"
sox_info "$dir/set.aiff"
expect "set.aiff sox" "$(sox_field 'Sample Rate') $(sox_field Channels) $(sox_field Precision)" "22050 1 32-bit"
expect "set.aiff bytes" "${pcm_md5[at[set.aiff]]}" "${pcm_md5[at[sox_s16.aiff]]}"
exit $fail
