#!/usr/bin/env bash
# Writes that fail part-way, as CI runs the tools (as root): aacenc (.m4a and
# .aac), aacdec, mp4dump --remux and, in the Windows builds, "host read" and
# "host render".
# 1. Onto a full disk (a small tmpfs the test mounts): each fails naming "the
#    disk is full", with the status of an output not written (4); the file it
#    wrote beside its output is removed, and a file that was there before (by
#    its name, or through a symbolic link, which stays a link) is kept as it
#    was, the message saying so. No file on the disk claims more than it
#    holds: every file left there is empty or the user's. The host's render
#    leaves the file and the cause in the plug-in's error handler.
# 2. Into the always-full device (a character device whose writes give "no
#    space left"): each streamed output (a WAV, an ADTS stream) fails naming
#    the full disk, says the device is left as it is, and the device stays;
#    an MP4 output is refused at once (a device cannot seek). Every tool's
#    status is 4 (the output not written), aacdec's also for its WAV streamed
#    to standard output sent to the device, with no leak report in the
#    sanitizer build.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg
work=$(mktemp -d)
mounted=""
cleanup() {
  [ -n "$mounted" ] && umount "$mounted" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

# run TOOL ARG...: the build's program, its output untouched (testlib).
run() { run_tool "$@"; }
tools=$build_tools

# Sources: 3 seconds of stereo noise (no encoder makes it small) and its MP4.
ffmpeg -nostdin -v error -f lavfi -i "anoisesrc=duration=3:amplitude=0.3" -ac 2 -ar 44100 -c:a pcm_s16le \
  "$work/in.wav" || fail "ffmpeg source"
run aacenc "$work/in.wav" "$work/in.m4a" >/dev/null 2>&1 || fail "aacenc of the source"

# The always-full device: made with mknod, else a link to /dev/full (the
# tools see the device either way).
mknod "$work/full_device" c 1 7 2>/dev/null || ln -s /dev/full "$work/full_device"
[ -c "$work/full_device" ] || fail "no always-full device"

# write_fails TOOL VERB IN OUT WHAT: runs the tool onto OUT and checks that it failed
# with the status it gives a failed write, naming the full disk; $msg holds
# what it said.
write_fails() {
  local tool=$1 verb=$2 in=$3 out=$4 what=$5 args=() rc want
  [ "$verb" = - ] || args=("$verb")
  msg=$(run "$tool" "${args[@]}" "$in" "$out" 2>&1 >/dev/null | tr -d '\r')
  rc=${PIPESTATUS[0]}
  want=4
  [ "$rc" = "$want" ] || fail "$what: exit $rc, not $want: $msg"
  [[ "$msg" == *"the disk is full"* ]] || fail "$what: the cause not named: $msg"
  [[ "$msg" == *LeakSanitizer* ]] && fail "$what: a leak report: $msg"
}

# A full disk: a tmpfs of 16 KiB holding three small files of the user's.
mkdir -p "$work/disk"
if mount -t tmpfs -o size=16k tmpfs "$work/disk" 2>/dev/null; then
  mounted="$work/disk"
else
  echo "note: no tmpfs could be mounted: the full disk's cases are left out, the device's run"
fi
echo "the user's own file" >"$work/users_file"
users_files() {
  local f
  rm -f "$work"/disk/*
  for f in old.wav old.m4a target.m4a; do cp "$work/users_file" "$work/disk/$f"; done
  rm -f "$work/link.m4a"
  ln -s "$work/disk/target.m4a" "$work/link.m4a"
}

# 1. tool | verb or - | input | output | what is left: gone (the file made is
# removed), link (the link stays, the file it leads to is kept as it was),
# kept (a file that was there is kept as it was: every tool replaces it only
# once its new content is complete).
if [ -n "$mounted" ]; then
  while IFS='|' read -r tool verb in out left; do
    [[ " $tools " == *" $tool "* ]] || continue
    users_files
    what="$tool $verb -> $out on a full disk"
    write_fails "$tool" "$verb" "$in" "$out" "$what"
    # A render that fails before its file is placed leaves the file and the
    # cause in the plug-in's error handler, as a failed placing does.
    named="$(basename "$out")\": the disk is full"
    if [ "$tool $verb" = "host render" ] && [[ "$msg" != *"error handler: "*"$named"* ]]; then
      fail "$what: the error handler's details do not name the file and the full disk: $msg"
    fi
    case "$left" in
      gone)
        [ -e "$work/$out" ] && fail "$what: the unfinished file is left ($(stat -c %s "$work/$out") bytes)"
        [[ "$msg" == *"the unfinished file was removed"* || "$tool $verb" == "host render" ]] ||
          fail "$what: the removal not said: $msg" ;;
      link)
        [ -L "$work/$out" ] && [ "$(readlink "$work/$out")" = "$work/disk/target.m4a" ] ||
          fail "$what: the link is gone or changed"
        cmp -s "$work/disk/target.m4a" "$work/users_file" || fail "$what: the file the link leads to changed"
        [[ "$msg" == *"$out was there before this run: it is kept as it was"* ]] ||
          fail "$what: what is left not said: $msg" ;;
      kept)
        cmp -s "$work/$out" "$work/users_file" || fail "$what: the user's file changed"
        [[ "$msg" == *"$out was there before this run: it is kept as it was"* || "$tool $verb" == "host render" ]] ||
          fail "$what: what is left not said: $msg" ;;
    esac
    # Nothing on the disk claims more than it holds: every file left is empty
    # or the user's, untouched.
    for f in "$work"/disk/*; do
      [ -s "$f" ] && ! cmp -s "$f" "$work/users_file" &&
        fail "$what: $(basename "$f") left with $(stat -c %s "$f") bytes"
    done
    echo "$what: checked, $left"
  done <<LIST
aacenc|-|in.wav|disk/new.m4a|gone
aacenc|-|in.wav|disk/new.aac|gone
aacdec|-|in.m4a|disk/new.wav|gone
mp4dump|--remux|in.m4a|disk/new.m4a|gone
host|read|in.m4a|disk/new.wav|gone
host|render|in.wav|disk/new.m4a|gone
aacenc|-|in.wav|disk/old.m4a|kept
aacdec|-|in.m4a|disk/old.wav|kept
host|read|in.m4a|disk/old.wav|kept
host|render|in.wav|disk/old.m4a|kept
mp4dump|--remux|in.m4a|link.m4a|link
aacenc|-|in.wav|link.m4a|link
LIST
fi

# 2. The always-full device as the output: the device stays, the message
# names the full disk and says the device is left as it is; an MP4 output is
# refused before anything is written.
for line in "aacenc - in.wav" "mp4dump --remux in.m4a"; do
  read -r tool verb in <<<"$line"
  args=()
  [ "$verb" = - ] || args=("$verb")
  msg=$(run "$tool" "${args[@]}" "$in" full_device 2>&1 >/dev/null | tr -d '\r')
  rc=${PIPESTATUS[0]}
  [ "$rc" = 4 ] && [[ "$msg" == *"cannot write full_device: a device, not a file"* ]] ||
    fail "$tool $verb -> the always-full device: exit $rc: $msg"
  [ -c "$work/full_device" ] || fail "$tool $verb -> the always-full device: the device is gone"
done
for line in "aacenc - in.wav .aac" "aacdec - in.m4a" "host read in.m4a"; do
  read -r tool verb in suffix <<<"$line"
  [[ " $tools " == *" $tool "* ]] || continue
  out=full_device
  # aacenc takes the stream form from the name: a link with the suffix.
  if [ -n "$suffix" ]; then
    out=full_device$suffix
    ln -sf "$work/full_device" "$work/$out"
  fi
  what="$tool $verb -> the always-full device ($out)"
  write_fails "$tool" "$verb" "$in" "$out" "$what"
  [[ "$msg" == *"$out is not a file (a device): it is left as it is"* ]] || fail "$what: what is left not said: $msg"
  [ -c "$work/full_device" ] || fail "$what: the device is gone"
  echo "$what: checked, the device kept"
done
# aacdec's WAV on standard output, sent to the device (its messages into a
# file: under Wine, output into a pipe goes through a relay, which would meet
# the full device in the program's place).
run aacdec in.m4a - >"$work/full_device" 2>"$work/err"
rc=$?
msg=$(tr -d '\r' <"$work/err")
[ "$rc" = 4 ] && [[ "$msg" == *"writing standard output failed: the disk is full"* ]] ||
  fail "aacdec to standard output sent to the always-full device: exit $rc: $msg"
[[ "$msg" == *LeakSanitizer* ]] && fail "aacdec to standard output sent to the always-full device: a leak report: $msg"
echo "aacdec - > the always-full device: exit $rc, the full disk named"
exit $status
