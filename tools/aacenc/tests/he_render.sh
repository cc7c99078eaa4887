# Sourced by the HE-AAC tests (after testlib.sh; $out is the work folder).
#
# he_encode NAME SRC PRESET encodes $sources/SRC.wav ($sources defaults to
# $out) with aacenc at PRESET into $out/NAME.m4a (left in $f) and reads the
# delay, SBR range and bitrate aacenc reports into delay, xover, stop and
# rate. It fails (and says why) when there is no file to check further.
he_encode() {
  local name=$1 src=$2 preset=$3
  f="$out/$name.m4a"
  if ! run_build_tool aacenc "${sources:-$out}/$src.wav" "$f" --preset "$preset" >"$out/log" 2>&1; then
    fail "$name: aacenc: $(cat "$out/log")"
    return 1
  fi
  read -r delay xover stop rate <<<"$(sed -n 's/.*delay \([0-9]*\), sbr \([0-9]*\)-\([0-9]*\) Hz, \([0-9]*\) bit.*/\1 \2 \3 \4/p' "$out/log")"
  [ -n "${rate:-}" ] || { fail "$name: no delay or SBR range in: $(cat "$out/log")"; return 1; }
  return 0
}

# The same through one process of aacenc for many files (testlib's
# encode_each): he_queue NAME SRC PRESET queues the run he_encode would make;
# encode_each "$out" runs them all; then he_encoded NAME does what he_encode
# does after its run (f, delay, xover, stop and rate, or a failure).
he_queue() {
  each_run "$1" "${sources:-$out}/$2.wav" "$out/$1.m4a" --preset "$3"
}
he_encoded() {
  local name=$1 log=""
  f="$out/$name.m4a"
  IFS= read -r -d '' log <"$out/$name.log"
  log=${log%$'\n'}
  if [ "${each_status[$name]}" != 0 ]; then
    fail "$name: aacenc: $log"
    return 1
  fi
  delay="" xover="" stop="" rate=""
  [[ $log =~ delay\ ([0-9]*),\ sbr\ ([0-9]*)-([0-9]*)\ Hz,\ ([0-9]*)\ bit ]] &&
    delay=${BASH_REMATCH[1]} xover=${BASH_REMATCH[2]} stop=${BASH_REMATCH[3]} rate=${BASH_REMATCH[4]}
  [ -n "${rate:-}" ] || { fail "$name: no delay or SBR range in: $log"; return 1; }
  return 0
}

# Our decoder's runs, in one process of aacdec for many files: he_decode NAME
# queues the decode of $out/NAME.m4a into $out/NAME.ours.wav (as the run
# NAME.dec); run_each aacdec "$out" runs them all; then he_decoded NAME sets
# ours to the WAV, or fails (with the decoder's status and words) and sets
# ours to "-".
he_decode() {
  each_run "$1.dec" "$out/$1.m4a" "$out/$1.ours.wav"
}
he_decoded() {
  local name=$1 log=""
  ours="$out/$name.ours.wav"
  [ "${each_status[$name.dec]}" = 0 ] && return 0
  IFS= read -r -N 300 log <"$out/$name.dec.log"
  fail "$name: our decoder: exit ${each_status[$name.dec]}: $log"
  ours=-
  return 1
}
