#!/usr/bin/env bash
# aacenc end to end at the AAC-LC presets: a music-like stereo source (and a
# mono one fed to both channels, --channels 2) encoded at each LC preset whose rate is the
# source's; ffmpeg decodes every file without a single error or warning,
# ffprobe sees AAC LC at the preset's rate and channels, and the decode,
# aligned with the source, keeps its level. --bench prints its figures; a
# file that is not WAV is refused with status 2. --each runs a list's runs
# as they run alone: the same file, the same words and status for a refused
# input, a usage error and --each inside the list refused with status 1,
# the runs after a refusal still made, and the list's status the first run's
# that is not 0. An encoder failure names the encoder (status 5).
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
. "$VOG_SOURCE_DIR/tools/aacenc/tests/ff_all.sh"
require_tool ffmpeg ffprobe py:numpy
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/python3 "$VOG_SOURCE_DIR/tools/aacenc/tests/make_sources.py" "$out" 2 || { echo "FAIL: sources"; exit 1; }
# A mono source: the music's left channel.
/usr/bin/python3 - "$out/music.wav" "$out/mono.wav" <<'PY'
import sys, struct
import numpy as np
d = open(sys.argv[1], "rb").read()
i = d.find(b"data")
x = np.frombuffer(d[i + 8:], dtype="<f4").reshape(-1, 2)[:, 0].copy()
fmt = struct.pack("<HHIIHH", 3, 1, 44100, 44100 * 4, 4, 32)
with open(sys.argv[2], "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + 8 + x.nbytes) + b"WAVEfmt " + struct.pack("<I", 16) + fmt)
    f.write(b"data" + struct.pack("<I", x.nbytes) + x.tobytes())
PY
# Preset 4 of the music alone (the --each runs below must make its file);
# the others in one process (aacenc --each); ffmpeg's decodes in one ffmpeg
# (ff_all.sh) and the levels judged in one python, each file by its name.
for preset in 0 1 2 3 4 5; do
  for src in music mono; do
    extra=()
    [ "$src" = mono ] && extra=(--channels 2)
    name=p${preset}_$src
    if [ "$name" = p4_music ]; then
      run_build_tool aacenc "$out/$src.wav" "$out/$name.m4a" --preset $preset >"$out/$name.log" 2>&1
      each_status["$name"]=$?
    else
      each_run "$name" "$out/$src.wav" "$out/$name.m4a" --preset $preset "${extra[@]}"
    fi
  done
done
encode_each "$out"
decodes=() levels=() level_names=()
for preset in 0 1 2 3 4 5; do
  for src in music mono; do
    name=p${preset}_$src
    if [ "${each_status[$name]}" != 0 ]; then
      fail "preset $preset $src: aacenc: $(cat "$out/$name.log")"
      continue
    fi
    decodes+=("$out/$name.f32|$out/$name.m4a")
  done
done
ff_all -xerror "-err_detect explode" "-f f32le -ac 2" "${decodes[@]}"
for preset in 0 1 2 3 4 5; do
  for src in music mono; do
    name=p${preset}_$src f="$out/p${preset}_$src.m4a"
    [ "${each_status[$name]}" = 0 ] || continue
    [ -s "$out/$name.f32.fferr" ] && fail "preset $preset $src: ffmpeg: $(head -c 300 "$out/$name.f32.fferr")"
    probe=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,profile,sample_rate,channels \
      -of default=nw=1:nk=1 "$f" | paste -sd/)
    [ "$probe" = "aac/LC/44100/2" ] || fail "preset $preset $src: ffprobe $probe"
    levels+=("$out/$src.wav:$out/$name.f32") level_names+=("preset $preset $src")
  done
done
if [ ${#levels[@]} -gt 0 ]; then
  judge_lines ${#levels[@]} "the levels" /usr/bin/python3 - "${levels[@]}" <<'PY'
import sys
import numpy as np


def level(source, decode):
    d = open(source, "rb").read()
    ch = int.from_bytes(d[22:24], "little")
    src = np.frombuffer(d[d.find(b"data") + 8:], dtype="<f4").reshape(-1, ch)[:, 0].astype(float)
    dec = np.fromfile(decode, dtype="<f4").reshape(-1, 2)[:, 0].astype(float)
    # The encoder's delay, then the source: the levels agree within 0.5 dB.
    lag = int(np.argmax(np.correlate(dec[:len(src) // 2 + 4096], src[:len(src) // 2], "valid")))
    seg = dec[lag:lag + len(src)]
    if len(seg) != len(src):
        return False, "%d frames decoded after a lag of %d, for %d" % (len(seg), lag, len(src))
    err = 10 * np.log10((src ** 2).sum() / max(((src - seg) ** 2).sum(), 1e-30))
    lev = 10 * np.log10((seg ** 2).sum() / (src ** 2).sum())
    return abs(lev) < 0.5 and err > 10, "lag %d, SNR %.1f dB, level %.2f dB" % (lag, err, lev)


# One line a file: "ok: " or "FAIL: ", and what it found.
for item in sys.argv[1:]:
    try:
        ok, said = level(*item.split(":"))
    except Exception as e:  # a judgement that raises fails its file
        ok, said = False, "%s: %s" % (type(e).__name__, e)
    print("%s: %s" % ("ok" if ok else "FAIL", said))
PY
  for i in "${!levels[@]}"; do
    case ${judged[i]:-} in
      ok:*) echo "${level_names[i]}: ${judged[i]#ok: }" ;;
      *) fail "${level_names[i]}: level: ${judged[i]:-no judgement}" ;;
    esac
  done
fi
run_build_tool aacenc --bench "$out/music.wav" --preset 4 >"$out/bench" 2>&1 || fail "bench: $(cat "$out/bench")"
grep -q "x real time" "$out/bench" || fail "bench output: $(cat "$out/bench")"
cat "$out/bench"
# An encoder that fails part-way (the test switch VOG_ENCODER_FAIL=3: its
# third call fails): status 5, the encoder named, not the file's creation,
# and no file left, into an MP4 file and an ADTS stream alike.
for ext in m4a aac; do
  VOG_ENCODER_FAIL=3 run_build_tool aacenc "$out/music.wav" "$out/failed.$ext" >"$out/failed.said" 2>&1
  code=$?
  said=$(cat "$out/failed.said")
  [ $code = 5 ] && [[ $said == *"music.wav into "*"failed.$ext failed: the encoder failed at access unit 3 (Fatal error); the unfinished file was removed"* ]] ||
    fail ".$ext: an encoder failure: status $code: $said"
  [ -e "$out/failed.$ext" ] && fail ".$ext: an encoder failure left the file"
done
echo "not a wav" >"$out/bad.wav"
run_build_tool aacenc "$out/bad.wav" "$out/bad.m4a" >"$out/bad.said" 2>&1
[ $? -eq 2 ] || fail "a file that is not WAV is not refused with 2"
[ -e "$out/bad.m4a" ] && fail "a refused input left a file"
each_run good "$out/music.wav" "$out/each.m4a" --preset 4
each_run bad "$out/bad.wav" "$out/bad.m4a"
each_run usage "$out/music.wav" "$out/usage.m4a" --frobnicate
each_run nested --each "$out/each.list"
each_run bench --bench "$out/music.wav" --preset 4
encode_each "$out"
said="${each_status[good]} ${each_status[bad]} ${each_status[usage]} ${each_status[nested]} ${each_status[bench]}"
[ "$said" = "0 2 1 1 0" ] || fail "--each: statuses $said, expected 0 2 1 1 0: $(cat "$out/each.err")"
[ "$each_code" = 2 ] || fail "--each: the list's status $each_code, expected 2 (its first that is not 0)"
# The same file as the lone run's, its times aside: the creation and
# modification times of the movie, the track and the media (found by
# mp4walk, in both files at the same places) masked, every other byte the
# same.
judge "--each: the file against the lone run's" /usr/bin/python3 - "$out/p4_music.m4a" "$out/each.m4a" <<'PY'
import sys
import mp4walk
files = [bytearray(open(p, "rb").read()) for p in sys.argv[1:]]
fields = [mp4walk.time_fields(f) for f in files]
if len(files[0]) != len(files[1]) or fields[0] != fields[1] or len(fields[0]) != 6:
    print("--each: %d bytes and %d time fields, the lone run's file %d and %d"
          % (len(files[1]), len(fields[1]), len(files[0]), len(fields[0])))
    sys.exit(0)
for f in files:
    for at, size in fields[0]:
        f[at:at + size] = bytes(size)
if files[0] != files[1]:
    differ = [i for i in range(len(files[0])) if files[0][i] != files[1][i]]
    print("--each: the file differs from the one the lone run wrote, its times aside, in %d bytes (from byte %d)"
          % (len(differ), differ[0]))
PY
[ -e "$out/bad.m4a" ] || [ -e "$out/usage.m4a" ] && fail "--each: a refused run left a file"
IFS= read -r -d '' lone <"$out/bad.said"
IFS= read -r -d '' listed <"$out/bad.log"
[ "${lone%$'\n'}" = "${listed%$'\n'}" ] || fail "--each: the refused run's words differ: alone \"$lone\", listed \"$listed\""
IFS= read -r -d '' listed <"$out/usage.log"
[[ $listed == *"unknown option --frobnicate"* ]] || fail "--each: the usage error's words: $listed"
IFS= read -r -d '' listed <"$out/nested.log"
[[ $listed == *"a run of the list cannot hold --each"* ]] || fail "--each: --each in the list: $listed"
IFS= read -r -d '' listed <"$out/bench.log"
[[ $listed == *"x real time"* ]] || fail "--each: --bench's figures: $listed"
exit $status
