#!/usr/bin/env bash
# Rewrites of fragmented files that ffmpeg made, of both kinds (absolute base
# offsets in 'tfhd', and offsets from each 'moof'): growing 'moov' would move
# the fragments their offsets point into, so the rewrite is refused with a
# reason and the file stays byte for byte as it was (ffmpeg still decodes it
# without an error); the unchanged rewrite, in place and through a copy, is
# refused alike: the readers do not take the file, and one answer holds on
# every road.
set -uo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg
tool() { run_build_tool mp4dump "$@"; }

while read -r name flags; do
  f="$work/$name.m4a"
  ffmpeg -nostdin -v error -y -f lavfi -i sine=d=6 -ac 2 -c:a aac -movflags "$flags" -frag_duration 1000000 "$f" ||
    fail "ffmpeg $name"
  cp "$f" "$work/$name.orig"
  for grow in 64 4096; do
    msg=$(tool --rewrite --grow "$grow" "$f" 2>&1)
    [ $? -ne 0 ] || fail "$name: growing 'moov' by $grow bytes reported success: $msg"
    grep -q "fragmented" <<< "$msg" || fail "$name: the refusal does not say why: $msg"
    cmp -s "$f" "$work/$name.orig" || fail "$name: the refused rewrite (+$grow) changed the file"
  done
  n=$(ffmpeg -nostdin -v error -i "$f" -f null - 2>&1 | wc -l)
  [ "$n" -eq 0 ] || fail "$name: ffmpeg reports $n errors after the refused rewrites"
  for copy in "" --copy; do
    msg=$(tool --rewrite $copy "$f" 2>&1)
    rc=$?
    [ "$rc" = 2 ] && grep -q "fragmented" <<< "$msg" ||
      fail "$name: the unchanged rewrite $copy: status $rc, not refused as fragmented: $msg"
    cmp -s "$f" "$work/$name.orig" || fail "$name: the refused rewrite $copy changed the file"
  done
  echo "$name ($flags): growing and unchanged rewrites refused, file unchanged"
done <<EOT
frag_base frag_keyframe+empty_moov
frag_moof frag_keyframe+empty_moov+default_base_moof
EOT
exit $status
