# Shared by the render oracles (sourced): ffmpeg's strict decodes of many
# renders in one process, an ffmpeg start costing more than a short render's
# decode.
#
# decode_q INPUT OUTPUT [OPTION...]
#                       queues the decode of INPUT into the raw float file
#                       OUTPUT, OPTION... before its -i (-ignore_editlist 1).
# decode_run DIR        runs the queued decodes as one ffmpeg, each input as
#                       `ffmpeg -nostdin -v error -err_detect explode -xerror
#                       OPTION... -i INPUT -f f32le OUTPUT` would decode it
#                       alone; then ${decode_rc[N]} and the file DIR/N.err hold
#                       the Nth decode's status and words (from 1). When that
#                       ffmpeg fails or says anything, its words cannot be told
#                       apart by input: each decode runs again alone, as the
#                       command above. The queue is emptied.

decode_inputs=() decode_outputs=() decode_opts=()
decode_q() {
  local IFS=$'\t'
  decode_inputs+=("$1") decode_outputs+=("$2")
  shift 2
  decode_opts+=("$*")
}
decode_run() {
  local dir=$1 i args=() outs=() opts=() code
  decode_rc=()
  [ ${#decode_inputs[@]} -gt 0 ] || return 0
  for i in "${!decode_inputs[@]}"; do
    IFS=$'\t' read -r -a opts <<<"${decode_opts[i]}"
    args+=(-err_detect explode "${opts[@]}" -i "${decode_inputs[i]}")
    outs+=(-map "$i:a:0" -f f32le "${decode_outputs[i]}")
  done
  ffmpeg -nostdin -v error -xerror -y "${args[@]}" "${outs[@]}" 2>"$dir/decode.err" </dev/null
  code=$?
  for i in "${!decode_inputs[@]}"; do
    if [ $code = 0 ] && [ ! -s "$dir/decode.err" ]; then
      decode_rc[i + 1]=0
      : >"$dir/$((i + 1)).err"
      continue
    fi
    IFS=$'\t' read -r -a opts <<<"${decode_opts[i]}"
    ffmpeg -nostdin -v error -err_detect explode -xerror "${opts[@]}" -i "${decode_inputs[i]}" -f f32le \
      "${decode_outputs[i]}" -y 2>"$dir/$((i + 1)).err" </dev/null
    decode_rc[i + 1]=$?
  done
  decode_inputs=() decode_outputs=() decode_opts=()
}
