# Sourced after testlib.sh ($out is the work folder).
# faad_run FILE WAV: faad's decode of FILE into WAV; false, with the reason in
# faad_said, when faad failed or printed an error, a warning or a file it
# cannot read (faad_decode's judgement, its "excess frame" warning of SBR
# tracks let pass); the caller counts the frames it wrote (one process for many
# decodes) where faad_decode runs an ffprobe a decode. Its words go through
# $out/faad.log.
faad_run() {
  local log="" line found=0
  faad_said=""
  faad -o "$2" "$1" >"$out/faad.log" 2>&1
  local code=$?
  IFS= read -r -d '' log <"$out/faad.log"
  log=${log//$'\r'/$'\n'}
  if [ "$code" != 0 ]; then
    faad_said="exit $code: ${log: -300}"
    return 1
  fi
  while IFS= read -r line; do
    [ "$line" = "Warning: excess frame detected in MP4 file." ] && continue
    shopt -s nocasematch
    if [[ $line == *error* || $line == *warning* || $line == *"can't"* ]] && ((found < 3)); then
      found=$((found + 1)) faad_said+=${faad_said:+$'\n'}$line
    fi
    shopt -u nocasematch
  done <<<"$log"
  [ -z "$faad_said" ]
}
