#!/usr/bin/env bash
# Gapless files from aacenc at every kind of preset (AAC-LC, HE-AAC, HE-AAC
# v2), as .m4a and as .mp4: ffmpeg's default decode starts on the source's
# first sample (lag 0, GCC-PHAT over the band below 4 kHz) and ends within one
# unit after its last (1024 frames for AAC-LC, 2048 for the SBR presets:
# tests/support/gapless_check.py); the
# .m4a files carry the gapless comment (iTunSMPB) and the .mp4 files none;
# faad reads each file without a parse error or warning (a file without tags
# still has the user-data item list that faad looks for).
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe faad py:numpy
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Two seconds of noise, different in the two channels, with a tone in the left.
ffmpeg -nostdin -v error -f lavfi -i "anoisesrc=d=2:c=pink:a=0.2:seed=7" -f lavfi -i "anoisesrc=d=2:c=pink:a=0.2:seed=8" \
  -f lavfi -i "sine=f=440:d=2" -filter_complex "[0:a][2:a]amix=inputs=2:normalize=0[l];[l][1:a]amerge=inputs=2[a]" \
  -map "[a]" -ar 44100 -c:a pcm_s16le "$out/src.wav" || { echo "FAIL: source"; exit 1; }
for preset in 4 0 9 10 11 14 12 13; do
  case "$preset" in 9 | 10 | 11 | 12 | 13 | 14) unit=2048 ;; *) unit=1024 ;; esac
  for ext in m4a mp4; do
    name="p$preset.$ext"
    f="$out/$name"
    if ! run_build_tool aacenc "$out/src.wav" "$f" --preset "$preset" >"$out/log" 2>&1; then
      fail "$name: aacenc: $(cat "$out/log")"
      continue
    fi
    msg=$(/usr/bin/python3 "$VOG_SOURCE_DIR/tests/support/gapless_check.py" "$out/src.wav" "$f" "$unit") || fail "$name: ffmpeg's decode: $msg"
    echo "$name: $msg"
    smpb=$(ffprobe -v error -show_entries format_tags=iTunSMPB -of default=nw=1:nk=1 "$f")
    if [ "$ext" = m4a ]; then
      [ -n "$smpb" ] || fail "$name: no gapless comment"
    else
      [ -z "$smpb" ] || fail "$name: a gapless comment in an .mp4 file: $smpb"
    fi
    said=$(faad -o "$out/faad.wav" "$f" 2>&1 | tr '\r' '\n' | grep -aiE "error|warning|can't" | head -3)
    [ -z "$said" ] || fail "$name: faad: $said"
  done
done
exit $status
