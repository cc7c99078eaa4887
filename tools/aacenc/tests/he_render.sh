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
