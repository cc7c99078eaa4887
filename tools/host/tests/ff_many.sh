# Shared by the host's tests (sourced, after testlib.sh): ffmpeg's reads of
# many files in one ffmpeg process (ff_q, ff_run), where a test would start one
# ffmpeg or ffprobe a file (each start costs more CPU than reading these short
# files).
#
# md5_many FILE...      ffmpeg's md5 of each FILE's audio, as
#                       `ffmpeg -nostdin -v error -i FILE -map 0:a -f md5 -`
#                       gives it alone: the md5 line into ${md5_of[FILE]}, its
#                       words (standard error) into ${md5_said[FILE]}, and
#                       both (the line, then the words) into ${md5_all[FILE]}.
#                       All FILEs go through one ffmpeg (ff_q, ff_run); when
#                       it fails or says anything, its words cannot be told
#                       apart by file, so each FILE is read again alone, as
#                       the command above but its line into a file (the same
#                       line: the md5 muxer writes it where it is told).
# count_many FILE...    the frames of each FILE's audio as ffmpeg decodes it to
#                       16-bit stereo bytes (`-map 0:a -f s16le`, its bytes / 4)
#                       into ${frames_of[FILE]}, in one ffmpeg the same way.
# tags_many KEYS FILE...
#                       the format tags KEYS (title,artist) of each FILE as
#                       `ffprobe -show_entries format_tags=KEYS` reads them,
#                       into ${tag_of[FILE|KEY]} (ffprobe's demuxer is
#                       ffmpeg's: tests/support/fftags.py reads them for every
#                       FILE in one ffmpeg). When that ffmpeg fails, each FILE
#                       is read by ffprobe alone.

declare -A md5_of=() md5_said=() md5_all=() frames_of=() tag_of=()

# each_file KIND DIR FILE...: every FILE's audio written by one ffmpeg in the
# format KIND (md5, s16le) into DIR/N.KIND, N from 1 (testlib's ff_q, ff_run).
each_file() {
  local kind=$1 dir=$2 i=0 f
  shift 2
  for f in "$@"; do
    i=$((i + 1))
    ff_q -map a "$dir/$i.$kind" "$f" -- -f "$kind"
  done
  ff_run "$dir"
}

md5_many() {
  local dir i=0 f
  dir=$(mktemp -d -p "${work:-/tmp}")
  each_file md5 "$dir" "$@"
  for f in "$@"; do
    i=$((i + 1))
    md5_of[$f]=$(cat "$dir/$i.md5" 2>/dev/null) md5_said[$f]=$(cat "$dir/$i.err")
    md5_all[$f]=${md5_of[$f]}${md5_said[$f]:+$'\n'${md5_said[$f]}}
  done
  rm -rf "$dir"
}

count_many() {
  local dir i=0 f
  dir=$(mktemp -d -p "${work:-/tmp}")
  each_file s16le "$dir" "$@"
  for f in "$@"; do
    i=$((i + 1))
    frames_of[$f]=$(($(stat -c %s "$dir/$i.s16le" 2>/dev/null || echo 0) / 4))
  done
  rm -rf "$dir"
}

tags_many() {
  local keys=$1 said line file="" key value f
  shift
  if said=$(/usr/bin/python3 "$VOG_SOURCE_DIR/tests/support/fftags.py" "$@"); then
    for f in "$@"; do
      for key in ${keys//,/ }; do tag_of[$f|$key]=""; done
    done
    while IFS= read -r line; do
      case $line in
        "== "*) file=${line#== } ;;
        "tag "*)
          key=${line#tag } value=${key#*=} key=${key%%=*}
          [[ ",$keys," == *",$key,"* ]] && [ -z "${tag_of[$file|$key]}" ] && tag_of[$file|$key]=$value ;;
      esac
    done <<<"$said"
    return
  fi
  for f in "$@"; do
    for key in ${keys//,/ }; do
      tag_of[$f|$key]=$(ffprobe -v error -show_entries "format_tags=$key" -of default=nw=1:nk=1 "$f" 2>/dev/null)
    done
  done
}
