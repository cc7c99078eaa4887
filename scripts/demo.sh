#!/usr/bin/env bash
# Builds the plug-in and runs the stand-in host on its default job: the plug-in's
# info row, then a built-in sample file (a 2-second stereo AAC-LC .m4a made with
# ffmpeg) read through the plug-in into a 16-bit WAV, and that WAV rendered back
# through the plug-in's default template into an AAC-LC .m4a.
#
# It uses the build this machine can run: the 32-bit product, or where 32-bit
# code cannot run, the 64-bit test build of the same code (it says which).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/vog-env.sh
preset=$(vog_windows_preset)
log="$(mktemp "${TMPDIR:-/tmp}/vog-demo.XXXXXX")"
trap 'rm -f "$log"' EXIT
# step TEXT COMMAND...: runs the command with its output kept aside; when it
# fails, shows what it printed (for a build, from its first failed step on) and
# ends the demo with one line that says which step failed. Ninja's progress
# ("[12/345] Building ...") is shown as it goes, a line at least every 20
# seconds, so a long first build shows where it is.
step() {
  local what=$1; shift
  echo "demo: $what..."
  local rc last=$SECONDS line
  # The command's status goes through a file: the pipeline's own is the
  # progress filter's.
  { rc=0; "$@" || rc=$?; echo "$rc" >"$log.rc"; } 2>&1 | tee "$log" | while IFS= read -r line; do
    case "$line" in
      \[*/*\]*) if (( SECONDS - last >= 20 )); then echo "demo:   ${line%%]*}] steps done"; last=$SECONDS; fi ;;
    esac
  done
  rc=$(cat "$log.rc"); rm -f "$log.rc"
  [ "$rc" -ne 0 ] || return 0
  if grep -q '^FAILED: ' "$log"; then sed -n '/^FAILED: /,$p' "$log" >&2; else cat "$log" >&2; fi
  echo "demo: $what failed" >&2
  exit 1
}
start=$SECONDS
step "installing what is missing (scripts/setup.sh; the first run takes a few minutes)" bash scripts/setup.sh
echo "demo: the $preset build"
[ "$preset" = win32 ] || echo "demo: $(vog_no_i386_reason)"
# Without debug information, as the test command configures it (vog-env.sh).
step "configuring the $preset build (cmake --preset $preset)" cmake --preset "$preset" "${vog_no_debug_info[@]}"
# Only what the demo runs: the plug-in DLL and the stand-in host (the whole
# tree, tests included, is scripts/test.sh's).
step "building the plug-in and the host (cmake --build --preset $preset --target vogaac2 host)" \
  cmake --build --preset "$preset" -j "$(nproc)" --target vogaac2 host
echo "demo: built in $((SECONDS - start)) s"
export VOG_HOST_PRESET="$preset"
echo "demo: 1. the plug-in's info row, as a host lists the formats it opens:"
scripts/host info
work="$(pwd)/build/$preset/demo"
mkdir -p "$work"
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:duration=2:sample_rate=44100" \
  -f lavfi -i "sine=frequency=660:duration=2:sample_rate=44100" \
  -filter_complex "[0:a][1:a]amerge=inputs=2[a]" -map "[a]" -c:a aac -b:a 128k "$work/demo.m4a"
echo "demo: 2. a 2-second stereo AAC-LC file made by ffmpeg, read through the plug-in's reader into a WAV."
echo "demo:    The read lasts 2.023 s: the reader delivers every sample of the track's time table, the 1,024"
echo "demo:    samples of the encoder's delay at the start included (players skip them by the file's edit list)."
scripts/host read "$work/demo.m4a" "$work/demo.wav"
echo "decoded: $work/demo.wav"
echo "demo: 3. that WAV rendered back through the plug-in's default preset (AAC-LC, 44.1 kHz stereo, 128 kbit/s);"
echo "demo:    ffprobe, an independent reader, describes the file the plug-in wrote:"
winpath() { echo "Z:$1" | tr / '\\'; }
rm -f "$work/rendered.m4a"
scripts/host render "$(winpath "$work/demo.wav")" "$(winpath "$work/rendered.m4a")" --preset 0
ffprobe -v error -show_entries stream=codec_name,profile,sample_rate,channels,duration -of compact "$work/rendered.m4a"
echo "demo: the render presents as long as its source WAV (2.023 s): its edit list hides the encoder's own delay."
