#!/usr/bin/env bash
# aacdec end to end: MP4 in, float WAV out that ffprobe reads with the
# stream's layout and that matches ffmpeg's decode of every frame; --bench
# prints its figures; a file that is not AAC is refused with status 2.
# --each runs a list's runs as they run alone: the same WAV, the same words
# and status for a refused input, the runs after a refusal still made, --each
# inside the list refused with status 1, the list's status the first run's
# that is not 0, and a run's words in the stream's mode of a lone run after a
# run that streamed a WAV.
set -euo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe py:numpy
bin="$VOG_BIN_DIR/aacdec"
run=()
if [ "$VOG_WIN32" = "ON" ]; then
  bin="$bin.exe"
  run=("$VOG_SOURCE_DIR/scripts/wine-run")
fi
fx="$VOG_FIXTURE_DIR/aacdec"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for name in st44k ch51; do
  "${run[@]}" "$bin" "$(hostpath "$fx/$name.m4a")" "$(hostpath "$out/$name.wav")"
  ffprobe -v error -show_entries stream=codec_name,channels,sample_rate -of csv=p=0 "$out/$name.wav" >"$out/probe"
  read -r probe <"$out/probe"
  case "$name" in
    st44k) [ "$probe" = "pcm_f32le,44100,2" ] || { echo "st44k probe: $probe"; exit 1; } ;;
    ch51) [ "$probe" = "pcm_f32le,48000,6" ] || { echo "ch51 probe: $probe"; exit 1; } ;;
  esac
  /usr/bin/python3 - "$out/$name.wav" "$fx/$name.f32" <<'PY'
import sys
import numpy as np
d = open(sys.argv[1], "rb").read()
ch = int.from_bytes(d[22:24], "little")
i = d.find(b"data")
ours = np.frombuffer(d[i + 8:], dtype="<f4").reshape(-1, ch).astype(float)
ref = np.fromfile(sys.argv[2], dtype="<f4").reshape(-1, ch).astype(float)
assert len(ours) == len(ref), (len(ours), len(ref))
snr = 10 * np.log10((ref ** 2).sum() / max(((ref - ours) ** 2).sum(), 1e-30))
print("%s: %d frames, SNR %.1f dB against ffmpeg" % (sys.argv[1], len(ours), snr))
assert snr >= 100, snr
PY
done
"${run[@]}" "$bin" --bench "$(hostpath "$fx/st44k.m4a")" | tee "$out/bench"
grep -q "x real time" "$out/bench"
set +e
"${run[@]}" "$bin" "$(hostpath "$VOG_SHARED_DIR/vectors/mp4/opus.m4a")" "$(hostpath "$out/x.wav")" 2>"$out/opus.said"
refused=$?
set -e
if [ -f "$VOG_SHARED_DIR/vectors/mp4/opus.m4a" ] && [ $refused -ne 2 ]; then
  echo "opus.m4a: status $refused, expected 2"
  exit 1
fi
set +e
each_run good "$fx/st44k.m4a" "$out/each44.wav"
each_run refused "$VOG_SHARED_DIR/vectors/mp4/opus.m4a" "$out/each_x.wav"
each_run after "$fx/ch51.m4a" "$out/each51.wav"
each_run nested --each "$out/each.list"
run_each aacdec "$out"
said="${each_status[good]} ${each_status[refused]} ${each_status[after]} ${each_status[nested]}"
[ "$said" = "0 $refused 0 1" ] || fail "--each: statuses $said, expected 0 $refused 0 1: $(cat "$out/each.err")"
[ "$each_code" = "$refused" ] || fail "--each: the list's status $each_code, expected $refused (its first that is not 0)"
cmp "$out/st44k.wav" "$out/each44.wav" || fail "--each: st44k's WAV differs from the lone run's"
cmp "$out/ch51.wav" "$out/each51.wav" || fail "--each: ch51's WAV (the run after a refusal) differs from the lone run's"
[ -e "$out/each_x.wav" ] && fail "--each: a refused run left a file"
IFS= read -r -d '' lone <"$out/opus.said"
IFS= read -r -d '' listed <"$out/refused.log"
lone=${lone//$'\r'/}
[ "${lone%$'\n'}" = "${listed%$'\n'}" ] || fail "--each: the refused run's words differ: alone \"$lone\", listed \"$listed\""
IFS= read -r -d '' listed <"$out/nested.log"
[[ $listed == *"a run of the list cannot hold --each"* ]] || fail "--each: --each in the list: $listed"
# A run after one that streamed its WAV to standard output (switched to binary
# on Windows) writes its words as a lone run does: --help's bytes, line ends
# included, the same alone and after it.
"${run[@]}" "$bin" --help >"$out/help.lone"
printf '%s\t-\n--help\n' "$(hostpath "$fx/st44k.m4a")" >"$out/stream.list"
"${run[@]}" "$bin" --each "$(hostpath "$out/stream.list")" >"$out/stream.out" 2>"$out/stream.err"
code=$?
[ $code = 0 ] || fail "--each: a WAV to standard output, then --help: $(cat "$out/stream.err")"
list_split "--each: a WAV to standard output, then --help" $code stream_said stream_rc "$out/stream.err"
sed -n '/^== 2: /,/^== 2 status/{/^== 2/d;p}' "$out/stream.out" >"$out/help.listed"
cmp -s "$out/help.lone" "$out/help.listed" ||
  fail "--each: --help after a WAV streamed to standard output is not --help alone: $(od -c "$out/help.listed" | head -2)"
[ "$status" = 0 ] || exit 1
echo "aacdec tool: ok"
