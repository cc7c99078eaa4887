#!/usr/bin/env bash
# What ffprobe and mediainfo call formats: for each wave format tag and
# four-character code below, ffmpeg makes a small file carrying it, and one
# line of FIXTURES/formatnames/tools.tsv records
#   audio|video <TAB> the code as ffprobe reads it from the file
#   <TAB> ffprobe's codec name and long name <TAB> mediainfo's format, profile
#   and commercial name
# A format ffmpeg cannot make here is left out (its test row then fails).
. "$(dirname "$0")/../../../tests/support/testlib.sh"
out="$1/formatnames"
mkdir -p "$out"
require_tool_or_mark "$out/MISSING_TOOLS" ffmpeg ffprobe mediainfo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tsv="$out/tools.tsv"
: > "$tsv"
audio="-f lavfi -i sine=frequency=440:duration=0.5:sample_rate=48000"
video="-f lavfi -i testsrc=size=64x48:rate=5:duration=0.4"
# kind, file name, ffmpeg's output arguments
cat > "$work/list" <<'LIST'
audio pcm16.wav -c:a pcm_s16le
audio msadpcm.wav -c:a adpcm_ms
audio float.wav -c:a pcm_f32le
audio alaw.wav -c:a pcm_alaw
audio mulaw.wav -c:a pcm_mulaw
audio mp2.wav -c:a mp2
audio mp3.wav -c:a libmp3lame
audio ac3.wav -c:a ac3
audio wma1.avi -c:a wmav1
audio wma2.avi -c:a wmav2
audio aac.wav -c:a aac
audio flac.wav -c:a flac
audio dts.wav -strict -2 -c:a dca
video mjpg.avi -c:v mjpeg -pix_fmt yuvj420p
video msvc.avi -c:v msvideo1 -pix_fmt rgb555le
video hfyu.avi -c:v huffyuv
video yuy2.avi -c:v rawvideo -pix_fmt yuyv422
video uyvy.avi -c:v rawvideo -pix_fmt uyvy422
video i420.avi -c:v rawvideo -pix_fmt yuv420p
video grey.avi -c:v rawvideo -pix_fmt gray
video rgb.avi -c:v rawvideo -pix_fmt bgr24
video wmv1.avi -c:v wmv1
video wmv2.avi -c:v wmv2
video xvid.avi -c:v mpeg4 -vtag XVID
video divx.avi -c:v mpeg4 -vtag DIVX
video dx50.avi -c:v mpeg4 -vtag DX50
video mp42.avi -c:v msmpeg4v2
video mp43.avi -c:v msmpeg4 -vtag MP43
video dvsd.avi -c:v dvvideo -s 720x576 -pix_fmt yuv420p -r 25
video cfhd.avi -c:v cfhd
video v210.avi -c:v v210
video svq1.mov -c:v svq1
video mpg2.avi -c:v mpeg2video
LIST
rows=() kinds=() names=() outputs=()
while read -r kind name args; do
  [ -n "$kind" ] || continue
  rows+=("$kind $name $args") kinds+=("$kind") names+=("$name")
  # shellcheck disable=SC2206
  if [ "$kind" = audio ]; then outputs+=(-map 0:a -ac 2 $args "$work/$name"); else outputs+=(-map 1:v $args "$work/$name"); fi
done < "$work/list"
# One ffmpeg process makes every file; when it fails (a format ffmpeg cannot
# make here), each file is made alone and those it cannot make are left out.
# shellcheck disable=SC2086
if ! ffmpeg -nostdin -v error -y $audio $video "${outputs[@]}" 2>/dev/null; then
  rm -f "$work"/*.*
  for i in "${!names[@]}"; do
    read -r kind name args <<<"${rows[$i]}"
    # shellcheck disable=SC2086
    if [ "$kind" = audio ]; then ffmpeg -nostdin -v error -y $audio -ac 2 $args "$work/$name" 2>/dev/null || rm -f "$work/$name"
    else ffmpeg -nostdin -v error -y $video $args "$work/$name" 2>/dev/null || rm -f "$work/$name"; fi
  done
fi
for i in "${!names[@]}"; do
  kind=${kinds[$i]} f=$work/${names[$i]}
  [ -s "$f" ] || continue
  # One ffprobe reads the code (an audio format's tag, a video format's
  # four characters) and the codec's names; mediainfo its format.
  declare -A p=()
  if [ "$kind" = audio ]; then
    while IFS='=' read -r k v; do p[$k]=$v; done < <(ffprobe -v error -select_streams a:0 \
      -show_entries stream=codec_tag,codec_name,codec_long_name -of default=nw=1 "$f")
    tag=${p[codec_tag]:-}
    info=$(mediainfo --Inform="Audio;%Format% %Format_Profile% %Format_Commercial_IfAny%" "$f")
  else
    while IFS='=' read -r k v; do p[$k]=$v; done < <(ffprobe -v error -select_streams v:0 \
      -show_entries stream=codec_tag_string,codec_name,codec_long_name -of default=nw=1 "$f")
    tag=${p[codec_tag_string]:-}
    info=$(mediainfo --Inform="Video;%Format% %Format_Profile% %Format_Commercial_IfAny%" "$f")
  fi
  printf '%s\t%s\t%s\t%s\n' "$kind" "$tag" "${p[codec_name]:-} ${p[codec_long_name]:-}" "$info" >> "$tsv"
  unset p
done
mapfile -t made < "$tsv"
echo "formatnames: ${#made[@]} formats in $tsv"
