# Shared by the checks of the files the RIFF and IFF families write (sourced,
# after testlib.sh): ffmpeg's decodes of many files in one process, and what
# one `sox --i` says of a file.
#
# pcm_q FILE ARG...     queues ffmpeg's decode of FILE into raw bytes, ARG...
#                       the output options (-f s16le, -c:a copy), the output
#                       $work/N.raw; its number (from 1) in $pcm_n.
# pcm_run               runs the queued decodes in one ffmpeg (ff_run: an
#                       ffmpeg start costs far more than these short files'
#                       decodes; when it fails or says anything, each decode
#                       runs again alone, as a decode of one file would, its
#                       words in $work/N.err); then ${pcm_md5[N]} holds the
#                       md5 of the Nth decode's bytes, or for one that failed,
#                       "ffmpeg failed: " and its words. The queue is emptied.
# sox_info FILE         what `sox --i FILE` says, into $sox_said.
# sox_field NAME        the value of the first line of $sox_said whose name
#                       matches NAME ('Sample Rate', Channels).

pcm_raws=()
pcm_q() {
  local f=$1
  shift
  pcm_raws+=("$work/$((${#pcm_raws[@]} + 1)).raw")
  ff_q "${pcm_raws[-1]}" "$f" -- "$@"
  pcm_n=${#pcm_raws[@]}
}
pcm_run() {
  local i ok=() sum name
  pcm_md5=()
  ff_run "$work"
  for i in "${!pcm_raws[@]}"; do
    if [ "${ff_rc[i + 1]}" = 0 ]; then
      ok+=("${pcm_raws[i]}")
    else
      pcm_md5[i + 1]="ffmpeg failed: $(head -c 300 "$work/$((i + 1)).err")"
    fi
  done
  [ ${#ok[@]} -gt 0 ] || { pcm_raws=(); return 0; }
  while read -r sum name; do
    name=${name##*/}
    pcm_md5[${name%.raw}]=$sum
  done < <(md5sum -- "${ok[@]}" 2>/dev/null </dev/null)
  pcm_raws=()
}

sox_info() { sox_said=$(sox --i "$1" 2>/dev/null) || true; }
sox_field() { awk -F': *' -v k="$1" '$1 ~ k {print $2}' <<<"$sox_said" | head -1; }
