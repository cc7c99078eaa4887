# Shared by the checks of the files the RIFF and IFF families write (sourced,
# after testlib.sh): ffmpeg's decodes of many files in one process, and what
# one `sox --i` says of a file.
#
# pcm_q FILE ARG...     queues ffmpeg's decode of FILE into raw bytes, ARG...
#                       the output options (-f s16le, -c:a copy); its number
#                       (from 1) in $pcm_n.
# pcm_run DIR           runs the queued decodes in one ffmpeg (an ffmpeg start
#                       costs far more than these short files' decodes), each
#                       output into DIR/N.raw; then ${pcm_md5[N]} holds the
#                       md5 of the Nth decode's bytes. When that ffmpeg fails,
#                       its words cannot be told apart by file: each decode
#                       runs again alone, its words in DIR/N.err, as a decode
#                       of one file would; one that fails alone has, in place
#                       of its md5, "ffmpeg failed: " and its words. The queue
#                       is emptied.
# sox_info FILE         what `sox --i FILE` says, into $sox_said.
# sox_field NAME        the value of the first line of $sox_said whose name
#                       matches NAME ('Sample Rate', Channels).

pcm_inputs=() pcm_outputs=()
pcm_q() {
  local IFS=$'\t' f=$1
  shift
  pcm_inputs+=("$f") pcm_outputs+=("$*")
  pcm_n=${#pcm_inputs[@]}
}
pcm_run() {
  local dir=$1 i args=() outs=() opts=()
  pcm_md5=()
  [ ${#pcm_inputs[@]} -gt 0 ] || return 0
  for i in "${!pcm_inputs[@]}"; do
    IFS=$'\t' read -r -a opts <<<"${pcm_outputs[i]}"
    args+=(-i "${pcm_inputs[i]}")
    outs+=(-map "$i:a:0" "${opts[@]}" "$dir/$((i + 1)).raw")
  done
  if ! ffmpeg -nostdin -v error -y "${args[@]}" "${outs[@]}" 2>"$dir/pcm.err" </dev/null; then
    for i in "${!pcm_inputs[@]}"; do
      IFS=$'\t' read -r -a opts <<<"${pcm_outputs[i]}"
      ffmpeg -nostdin -v error -y -i "${pcm_inputs[i]}" "${opts[@]}" "$dir/$((i + 1)).raw" \
        2>"$dir/$((i + 1)).err" </dev/null && continue
      rm -f "$dir/$((i + 1)).raw"
      pcm_md5[i + 1]="ffmpeg failed: $(head -c 300 "$dir/$((i + 1)).err")"
    done
  fi
  local sum name
  while read -r sum name; do
    name=${name##*/}
    pcm_md5[${name%.raw}]=$sum
  done < <(cd "$dir" && md5sum -- $(seq -f %g.raw 1 ${#pcm_inputs[@]}) 2>/dev/null)
  pcm_inputs=() pcm_outputs=()
}

sox_info() { sox_said=$(sox --i "$1" 2>/dev/null) || true; }
sox_field() { awk -F': *' -v k="$1" '$1 ~ k {print $2}' <<<"$sox_said" | head -1; }
