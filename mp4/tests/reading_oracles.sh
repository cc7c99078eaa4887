#!/usr/bin/env bash
# Checks the box reader and the track reader against independent programs:
# for every MP4 fixture (ffmpeg, AtomicParsley) and every public test vector,
# the dumped box tree must equal an independent walk (and AtomicParsley -T for
# the fixtures), and the audio samples and decoder configuration must equal
# ffprobe's packets and extradata.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
py=/usr/bin/python3
fixtures="$VOG_FIXTURE_DIR/mp4"
vectors="$VOG_SHARED_DIR/vectors/mp4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
dump() { run_build_tool mp4dump "$@"; }

require_tool ffprobe AtomicParsley
[ -e "$fixtures/MISSING_TOOLS" ] && tool_missing "$(cat "$fixtures/MISSING_TOOLS")"

# mp4dump's dump of each file here, the judgements of them all in one Python
# process (reading_check.py).
check() {  # file strict-atomicparsley(yes/no)
  local f=$1 strict=$2 d="$work/$(basename "$1").dump"
  dump --samples "$(hostpath "$f")" > "$d"
  printf "%s\t%s\t%s\t%s\n" "$strict" $? "$d" "$f" >> "$work/table.txt"
}

count=0
: > "$work/table.txt"
for f in "$fixtures"/*.m4a "$fixtures"/*.mp4 "$fixtures"/*.3gp; do
  [ -e "$f" ] || continue
  check "$f" yes; count=$((count + 1))
done
if [ -d "$vectors" ]; then
  for f in "$vectors"/*; do check "$f" no; count=$((count + 1)); done
else
  echo "vectors folder absent: skipped"
fi
$py "$here/reading_check.py" "$work/table.txt"
failures=$((failures + $?))
echo "$count files checked, $failures failures"
[ $failures -eq 0 ]
