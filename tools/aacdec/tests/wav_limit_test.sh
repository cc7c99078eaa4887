#!/usr/bin/env bash
# aacdec's WAV limit counts what it writes: HE-AAC (stereo) and HE-AAC v2
# files whose tables announce 5 hours of units (a few seconds of aacenc's
# units that their chunks repeat: hours_of_units.py, no gigabytes written)
# are refused with status 4 before a byte is written, into a file or standard
# output: at the rate and in the channels the decoder delivers (44.1 kHz
# stereo, 6.4 GB of float samples) they pass the 4 GiB a WAV's header can
# give, where the configuration's core rate and channels (22.05 kHz, mono for
# HE-AAC v2) would give 1.6 and 3.2 GB. The frames refused are those the
# host's read announces of the same file (Windows builds: its read of one
# frame prints them). The same units listed once decode whole (status 0,
# the frames they announce), so the refusal is the length's alone.
# Costs: two aacenc runs, one aacdec --each, one Wine start of the host.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
make="$VOG_SOURCE_DIR/tools/aacdec/tests/hours_of_units.py"

ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=2 -ac 2 -c:a pcm_s16le src.wav || fail "ffmpeg source"
declare -A frames
for kind in he:11 hev2:13; do
  name=${kind%%:*}
  run_build_tool aacenc --preset "${kind#*:}" "$(hostpath "$work/src.wav")" "$(hostpath "$work/$name.m4a")" >/dev/null ||
    fail "aacenc $name"
  read -r _ frames[$name] < <(/usr/bin/python3 "$make" $name.m4a $name.hours.m4a 18000) || fail "$name: the fixture"
  read -r _ frames[$name.once] < <(/usr/bin/python3 "$make" $name.m4a $name.once.m4a 1) || fail "$name: the fixture"
  each_run "$name.file" "$work/$name.hours.m4a" "$work/$name.hours.wav"
  each_run "$name.stdout" "$work/$name.hours.m4a" -
  each_run "$name.once" "$work/$name.once.m4a" "$work/$name.once.wav"
done
mkdir logs
run_each aacdec "$work/logs"
for name in he hev2; do
  [ "${frames[$name]:-0}" -gt $((0xFFFFFFFF / 8)) ] || fail "$name: the fixture announces ${frames[$name]:-no} frames"
  for to in file stdout; do
    said=$(grep -a '^aacdec:' "logs/$name.$to.log")
    [ "${each_status[$name.$to]}" = 4 ] &&
      [[ "$said" == *"would hold ${frames[$name]} frames"*"past the 4 GiB a WAV's header can give"*"nothing was written"* ]] ||
      fail "aacdec $name.hours.m4a into $to: status ${each_status[$name.$to]}: $said"
  done
  [ -e "$name.hours.wav" ] && fail "aacdec $name.hours.m4a: $name.hours.wav written"
  # The run's words hold its refusal alone: no WAV on its standard output.
  grep -q RIFF "logs/$name.stdout.log" && fail "aacdec $name.hours.m4a into standard output: a WAV written"
  wav=$(wc -c <"$name.once.wav" 2>/dev/null || echo 0)
  [ "${each_status[$name.once]}" = 0 ] && [ "$wav" = $((46 + frames[$name.once] * 2 * 4)) ] ||
    fail "aacdec $name.once.m4a: status ${each_status[$name.once]}, $wav bytes for ${frames[$name.once]} frames: $(cat "logs/$name.once.log")"
done
echo "aacdec: 5 hours of HE-AAC and HE-AAC v2 refused before writing (${frames[he]} and ${frames[hev2]} frames)"

if [[ " $build_tools " == *" host "* ]]; then
  for name in he hev2; do host_q read "$work/$name.hours.m4a" "$work/$name.one.wav" --count 1; done
  host_run "$work/host.list"
  for n in 1 2; do
    name=$([ $n = 1 ] && echo he || echo hev2)
    [ "${host_rc[n]}" = 0 ] && [[ "${host_said[n]}" == *"samples ${frames[$name]}"* ]] ||
      fail "host read of $name.hours.m4a: status ${host_rc[n]}, not the ${frames[$name]} frames aacdec counts: ${host_said[n]}"
  done
  echo "host read announces the frames aacdec counts"
fi
exit $status
