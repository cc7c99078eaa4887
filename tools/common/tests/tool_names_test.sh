#!/usr/bin/env bash
# Names the tools refuse, and the words of their refusals and writes:
# - on Windows, a device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9,
#   LPT1-9, any case, any extension, also after a folder or a drive, and with
#   a colon after it: NUL:, "NUL: ", NUL:.wav) is refused at once by every
#   tool and host verb, as input and as output, naming the device, with
#   nothing made beside it (no render file, no record); natively such a name
#   is a file like any other;
# - the host's tag words say what was done: an empty value removes the field
#   ("removed title"), render takes it as no field, and a write of a field the
#   file's format cannot hold leaves the file byte for byte as it was;
# - every refusal names its file and its cause: a part longer than a file
#   name, a path past 260 characters, a path past the system's limit in an
#   existing folder ("the path is too long", as input and as output, nothing
#   made there), an empty argument (a file named "", refused as the input or
#   the output it stands for by every tool and verb), a file too many (then
#   the usage), --dll without its value, a tag key that is none, the samples
#   of a file with no AAC track, a WAV rate the encoder refuses, the
#   always-full device.
# In the tables' arguments, '' is an empty argument and \s a space.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
win=${VOG_WIN32:-OFF}
# run_tool, each run bounded: a tool that waits on a device would hang the test.
run() {
  local name=$1 args=() a
  shift
  [ "$name" = host ] && args=(--dll "$(hostpath "$VOG_BIN_DIR/vogaac2.dll")")
  for a in "$@"; do
    case "$a" in /*) args+=("$(hostpath "$a")") ;; *) args+=("$a") ;; esac
  done
  if [ "$win" = ON ]; then
    timeout 120 "$VOG_SOURCE_DIR/scripts/wine-run" "$VOG_BIN_DIR/$name.exe" "${args[@]}"
  else
    timeout 120 "$VOG_BIN_DIR/$name" "${args[@]}"
  fi
}
# The arguments of a table's row into the array a: split at spaces, '' an
# empty argument, \s a space within one.
split_args() {
  local i
  read -ra a <<<"$1"
  for i in "${!a[@]}"; do
    [ "${a[$i]}" = "''" ] && a[$i]=
    a[$i]=${a[$i]//\\s/ }
  done
}
# Only the named files: nothing else may appear in the folder.
only() {
  local left
  left=$(ls -A | grep -vxF -f <(printf '%s\n' "$@") | tr '\n' ' ')
  [ -z "$left" ] || fail "$what: left beside: $left"
}

ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=1" -ac 2 -c:a pcm_s16le in.wav || fail "source"
run aacenc in.wav in.m4a >/dev/null 2>&1 || fail "aacenc of the source"
base=(in.wav in.m4a)

# 1. Device names.
if [ "$win" = ON ]; then
  # status | tool | arguments | the device named | the name a real file is
  # made under first (natively an ordinary file). The rows run in lists
  # (devices_run): those without a file first, then those with one, their
  # files made for them; when a list left something or changed a file, each
  # of its rows runs again alone to name the one that did.
  rows=()
  while IFS='|' read -r want tool args device file; do
    [ -n "$want" ] && rows+=("$want|$tool|$args|$device|$file")
  done <<EOF
4|host|render in.wav aux.m4a|AUX|
4|host|render in.wav AUX.m4a|AUX|
4|host|render in.wav com1.m4a|COM1|
4|host|render in.wav nul.m4a|NUL|
4|host|render in.wav dir/Lpt9.tar.gz|LPT9|
4|host|read in.m4a com1.wav|COM1|
2|host|read aux.m4a out.wav|AUX|aux.m4a
2|host|read com1.m4a out.wav|COM1|com1.m4a
2|host|tag aux.m4a --tag title=x|AUX|aux.m4a
2|host|tag nul.m4a --tag title=x|NUL|nul.m4a
2|host|tags com1.m4a|COM1|com1.m4a
4|aacenc|in.wav aux.m4a|AUX|
4|aacdec|in.m4a con.wav|CON|
2|aacdec|prn.m4a out.wav|PRN|prn.m4a
2|mp4dump|--samples nul.m4a|NUL|nul.m4a
4|aacdec|in.m4a NUL:|NUL|
4|aacdec|in.m4a nul:|NUL|
4|aacdec|in.m4a AUX:|AUX|
4|aacdec|in.m4a COM1:|COM1|
4|aacdec|in.m4a NUL:.wav|NUL|
4|aacdec|in.m4a NUL:\s|NUL|
4|aacdec|in.m4a dir/nul:|NUL|
4|aacdec|in.m4a CONOUT$|CONOUT$|
4|host|read in.m4a NUL:|NUL|
4|host|read in.m4a COM1:|COM1|
4|host|read in.m4a nul:|NUL|
4|host|render in.wav LPT1:|LPT1|
4|aacenc|in.wav c:nul.m4a|NUL|
4|mp4dump|--remux in.m4a NUL:|NUL|
2|aacdec|NUL: out.wav|NUL|
2|aacenc|AUX:\s out.m4a|AUX|
2|mp4dump|COM1:|COM1|
2|host|read CONIN$ out.wav|CONIN$|
2|host|tags nul:|NUL|
2|host|tag AUX:.m4a --tag title=x|AUX|
2|host|render CON: out.m4a|CON|
EOF
  # left_beside: what is in the folder but the sources, the lists' folder,
  # dir and the files the rows were given, what is in dir, and the files
  # changed; into $left.
  left_beside() {
    left=$(ls -A | grep -vxF -f <(printf '%s\n' "${base[@]}" lists dir "${files[@]}") | tr '\n' ' ')
    [ -z "$(ls -A dir)" ] || left+="dir/$(ls -A dir | tr '\n' ' ')"
    for f in "${files[@]}"; do cmp -s "$f" in.m4a || left+="$f changed "; done
  }
  # devices_run 0|1: the rows without a file (0) or with one (1) in one list
  # of each tool, each judged on its status and words.
  devices_run() {
    local f n=0 keys=() files=()
    mkdir dir
    for row in "${rows[@]}"; do
      IFS='|' read -r want tool args device file <<<"$row"
      [ -n "$file" ] && f=1 || f=0
      [ $f = "$1" ] || continue
      split_args "$args"
      [ -z "$file" ] || { cp in.m4a "$file"; files+=("$file"); }
      rows_q "$n" "$tool" "${a[@]}"
      keys+=("$row")
      n=$((n + 1))
    done
    rows_run "$work/lists"
    for n in "${!keys[@]}"; do
      IFS='|' read -r want tool args device file <<<"${keys[n]}"
      what="$tool $args"
      msg=${row_said[$n]} rc=${row_rc[$n]}
      [ "$rc" = "$want" ] || fail "$what: status $rc, expected $want: ${msg:0:300}"
      grep -qF "names the Windows device $device, not a file" <<<"$msg" ||
        fail "$what: the device $device not named: ${msg:0:300}"
    done
    left_beside
    if [ -n "$left" ]; then
      echo "the list of device names left: $left; each row again alone:"
      for row in "${keys[@]}"; do
        IFS='|' read -r want tool args device file <<<"$row"
        split_args "$args"
        rm -rf dir "${files[@]}"
        mkdir dir
        for f in "${files[@]}"; do cp in.m4a "$f"; done
        run "$tool" "${a[@]}" >/dev/null 2>&1 </dev/null
        left_beside
        [ -z "$left" ] || fail "$tool $args: left beside: $left"
        while IFS= read -r f; do rm -rf -- "$f"; done < <(ls -A | grep -vxF -f <(printf '%s\n' "${base[@]}" lists))
      done
    fi
    rm -rf dir "${files[@]}"
  }
  mkdir lists
  # A run that waits on a device would hang its list: each list bounded, as
  # each run was.
  printf '%s\n' '#!/bin/sh' "exec timeout 600 ${VOG_TOOL_WRAP:-} \"\$@\"" >lists/bounded.sh
  chmod +x lists/bounded.sh
  VOG_TOOL_WRAP=$work/lists/bounded.sh devices_run 0
  VOG_TOOL_WRAP=$work/lists/bounded.sh devices_run 1
  rm -rf lists
  what="the device names"
  only "${base[@]}"
  echo "device names: refused by every tool and verb, naming the device, nothing left"
else
  # The same names, as files.
  for name in aux.wav NUL: "NUL: " NUL:.wav COM1: 'CONOUT$'; do
    what="aacdec into '$name'"
    run aacdec in.m4a "$name" >/dev/null 2>&1 || fail "$what: natively an ordinary name, refused"
    [ -s "$name" ] || fail "$what: nothing written"
    rm -f "$name"
    only "${base[@]}"
  done
  echo "device names: ordinary names natively"
fi

# 2. The tag words (the host only).
if [[ " $build_tools " == *" host "* ]]; then
  run host render in.wav r.m4a --tag title=Old --tag artist=A --tag track=3 >/dev/null 2>&1 || fail "render r.m4a"
  run host render in.wav a.mp4 >/dev/null 2>&1 || fail "render a.mp4"
  cp a.mp4 a_before.mp4
  cases="
0|r.m4a --tag title=|^removed title from r.m4a$||title=;artist=A
0|r.m4a --tag title=New --tag artist=|^wrote 1 field into r.m4a$|^removed artist from r.m4a$|title=New;artist=
0|r.m4a --tag track=|^removed track from r.m4a$||track=;title=New
2|a.mp4 --tag ZZZZ=hi|^host: tag: a.mp4: the file's format cannot hold: ZZZZ: nothing was written$||
2|a.mp4 --tag ZZZZ=hi --tag title=T|^host: tag: a.mp4: the file's format cannot hold: ZZZZ: nothing was written$||
0|a.mp4 --tag comment=hi|^wrote 1 field into a.mp4$||comment=hi
"
  while IFS='|' read -r want args line1 line2 fields; do
    [ -n "$want" ] || continue
    read -ra a <<<"$args"
    what="host tag $args"
    msg=$(run host tag "${a[@]}" 2>&1 | tr -d '\r')
    rc=$?
    [ "$rc" = "$want" ] || fail "$what: status $rc, expected $want: $msg"
    for l in "$line1" "$line2"; do
      [ -z "$l" ] || grep -q "$l" <<<"$msg" || fail "$what: no line '$l': $msg"
    done
    grep -q "wrote 0 of\|cannot hold: title\|cannot hold: artist" <<<"$msg" && fail "$what: false words: $msg"
    IFS=';' read -ra pairs <<<"$fields"
    for p in "${pairs[@]}"; do
      got=$(ffprobe -v error -show_entries "format_tags=${p%%=*}" -of csv=p=0 "${a[0]}")
      [ "$got" = "${p#*=}" ] || fail "$what: ${p%%=*} is '$got', expected '${p#*=}'"
    done
    [ "$want" = 2 ] && { cmp -s a.mp4 a_before.mp4 || fail "$what: nothing written, yet the file changed"; }
  done <<<"$cases"
  # A render takes an empty value as no field; the last value given wins.
  what="render --tag title=X --tag title="
  msg=$(run host render in.wav e.m4a --tag title=X --tag title= --tag artist=B 2>&1 | tr -d '\r') ||
    fail "$what: $msg"
  [ -z "$(ffprobe -v error -show_entries format_tags=title -of csv=p=0 e.m4a)" ] || fail "$what: a title written"
  [ "$(ffprobe -v error -show_entries format_tags=artist -of csv=p=0 e.m4a)" = B ] || fail "$what: no artist"
  msg=$(run host render in.wav e.mp4 --tag comment= 2>&1 | tr -d '\r') || fail "render --tag comment= into .mp4: $msg"
  rm -f e.m4a e.mp4 a_before.mp4
  echo "tag words: removals said, writes of nothing leave the file as it was; render: an empty value is no field"
fi

# 3. Every refusal names its file and its cause.
long=$(printf 'x%.0s' $(seq 300))
deep=$(printf 'folder_%02d_of_a_long_path/' $(seq 12))
mkdir -p "$deep"
cp in.m4a "$deep/in.m4a"
[ ${#PWD} -gt 0 ] && [ $((${#PWD} + ${#deep})) -gt 260 ] || fail "the long path is not long"
# A folder that exists, its path past every system's limit (4096 bytes
# natively and for Wine's files, as the Windows builds run here): 25 parts of
# 200 characters, made one folder at a time.
part=$(printf 'p%.0s' $(seq 200))
(for i in $(seq 25); do mkdir "$part" && cd "$part" || exit 1; done) || fail "the deep folder"
deeper=$(printf "$part/%.0s" $(seq 25))
deeper=${deeper%/}
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=1" -c:a alac alac.m4a || fail "the ALAC file"
/usr/bin/python3 - <<'PY' || fail "the odd files"
import struct
# A WAV at 1 Hz: 4 frames of stereo 16-bit.
fmt = struct.pack("<HHIIHH", 1, 2, 1, 4, 4, 16)
data = b"\0" * 16
open("hz1.wav", "wb").write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE" +
                             b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)
# An MP4 file with no 'moov': its 'ftyp' and a 'free' box.
open("nomoov.m4a", "wb").write(struct.pack(">I4s4sI4s", 20, b"ftyp", b"M4A ", 0, b"isom") +
                               struct.pack(">I4s", 16, b"free") + b"\0" * 8)
PY
mknod full_device c 1 7 2>/dev/null || ln -s /dev/full full_device
# status | tool | arguments | words the message holds, each on its own (;)
cases="
1|aacenc|in.wav out.m4a extra.m4a|extra.m4a: one file too many;usage: aacenc
1|aacdec|in.m4a out.wav extra.wav|extra.wav: one file too many;usage: aacdec
1|mp4dump|in.m4a extra.m4a|extra.m4a: one file too many;usage: mp4dump
1|host|read in.m4a out.wav extra.wav|unexpected argument extra.wav: one file too many;usage: host read IN OUT.wav
1|host|tags in.m4a extra.m4a|unexpected argument extra.m4a: one file too many;usage: host tags IN
1|host|tag in.m4a --tag colour=red|--tag colour=red: no key colour
3|mp4dump|--samples nomoov.m4a|nomoov.m4a: no 'moov' box
2|mp4dump|--samples alac.m4a|alac.m4a: no AAC ('mp4a') track: its tracks hold 'alac' samples
2|aacenc|hz1.wav out.m4a|hz1.wav: the encoder refused the settings
2|host|render hz1.wav out.m4a|host: render: hz1.wav: the source's sample rate of 1 Hz
4|aacenc|in.wav full_device|full_device: a device, not a file
4|host|render in.wav full_device|full_device: a device, not a file
4|aacdec|in.m4a $long.wav|$long.wav: the name is too long
4|host|read in.m4a $long.wav|$long.wav: the name is too long
2|aacdec|$long.m4a out.wav|$long.m4a: the name is too long
2|host|tags $long.m4a|$long.m4a: the name is too long
2|host|read $deep/in.m4a out.wav|in.m4a: the path is too long
0|aacdec|$deep/in.m4a out.wav|
0|mp4dump|$deep/in.m4a|
4|aacdec|in.m4a $deeper/out.wav|/out.wav: the path is too long
4|aacenc|in.wav $deeper/out.m4a|/out.m4a: the path is too long
4|mp4dump|--remux in.m4a $deeper/out.m4a|/out.m4a: the path is too long
4|host|read in.m4a $deeper/out.wav|/out.wav: the path is too long
4|host|render in.wav $deeper/out.m4a|/out.m4a: the path is too long
2|aacdec|$deeper/in.m4a out.wav|/in.m4a: the path is too long
2|aacenc|$deeper/in.wav out.m4a|/in.wav: the path is too long
2|mp4dump|$deeper/in.m4a|/in.m4a: the path is too long
2|host|read $deeper/in.m4a out.wav|/in.m4a: the path is too long
2|host|tags $deeper/in.m4a|/in.m4a: the path is too long
2|host|tag $deeper/in.m4a --tag title=x|/in.m4a: the path is too long
2|host|render $deeper/in.wav out.m4a|/in.wav: the path is too long
2|aacdec|'' out.wav|an empty name (\"\"): not a valid file name
4|aacdec|in.m4a ''|an empty name (\"\"): not a valid file name
2|aacenc|'' out.m4a|an empty name (\"\"): not a valid file name
4|aacenc|in.wav ''|an empty name (\"\"): not a valid file name
2|mp4dump|''|an empty name (\"\"): not a valid file name
4|mp4dump|--remux in.m4a ''|an empty name (\"\"): not a valid file name
2|host|read '' out.wav|host: read: : an empty name (\"\"): not a valid file name
4|host|read in.m4a ''|host: read: cannot write : an empty name (\"\"): not a valid file name
2|host|tags ''|host: tags: : an empty name (\"\"): not a valid file name
2|host|tag '' --tag title=x|host: tag: : an empty name (\"\"): not a valid file name
2|host|render '' out.m4a|an empty name (\"\"): not a valid file name
4|host|render in.wav ''|host: render: cannot write : an empty name (\"\"): not a valid file name
1|host|--dll|host: --dll needs a value (the plug-in DLL's path);usage: host [--dll PATH] VERB
1|host|--dll '' info|host: --dll \"\": an empty path names no DLL;usage: host [--dll PATH] VERB
"
# The host's refusals of files (not of its command line: status 1) run in
# one Wine start (testlib's host_q and host_run), the other tools' refusals in
# one list of each (rows_q, rows_run; an output one of them left is looked
# for after the list, each row then run again alone to name it); the rest
# each alone.
judge() {
  [ "$rc" = "$want" ] || fail "$what: status $rc, expected $want: ${msg:0:400}"
  IFS=';' read -ra ws <<<"$words"
  for w in "${ws[@]}"; do
    grep -qF -- "$w" <<<"$msg" || fail "$what: '${w:0:80}' not said: ${msg:0:400}"
  done
  [ "${1:-}" = listed ] && return
  if [ "$want" != 0 ] && { [ -e out.wav ] || [ -e out.m4a ]; }; then fail "$what: an output was left"; fi
}
hosted=() listed=()
mkdir lists
while IFS='|' read -r want tool args words; do
  [ -n "$want" ] || continue
  [[ " $build_tools " == *" $tool "* ]] || continue
  split_args "$args"
  what="$tool ${args:0:120}"
  if [ "$tool" = host ] && [ "$want" != 1 ]; then
    host_q "${a[@]}"
    hosted+=("$host_n|$want|$what|$words")
    continue
  fi
  # A list skips an empty line: a run of one empty argument runs alone.
  if [ "$tool" != host ] && [ "$want" != 0 ] && [ -n "${a[*]}" ]; then
    rows_q ${#listed[@]} "$tool" "${a[@]}"
    listed+=("$want|$what|$words|$args")
    continue
  fi
  msg=$(run "$tool" "${a[@]}" 2>&1 >/dev/null </dev/null)
  rc=$?
  msg=${msg//$'\r'/}
  judge
  rm -f out.wav out.m4a
done <<<"$cases"
# Each list bounded, as each run was.
printf '%s\n' '#!/bin/sh' "exec timeout 600 ${VOG_TOOL_WRAP:-} \"\$@\"" >lists/bounded.sh
chmod +x lists/bounded.sh
VOG_TOOL_WRAP=$work/lists/bounded.sh rows_run "$work/lists"
for k in "${!listed[@]}"; do
  IFS='|' read -r want what words args <<<"${listed[k]}"
  # Standard error, as each alone gave it.
  msg=${row_err[$k]} rc=${row_rc[$k]}
  judge listed
done
if [ -e out.wav ] || [ -e out.m4a ]; then
  echo "the lists of refusals left an output; each row again alone:"
  for row in "${listed[@]}"; do
    IFS='|' read -r want what words args <<<"$row"
    split_args "$args"
    rm -f out.wav out.m4a
    run "${what%% *}" "${a[@]}" >/dev/null 2>&1 </dev/null
    [ -e out.wav ] || [ -e out.m4a ] && fail "$what: an output was left"
  done
  rm -f out.wav out.m4a
fi
rm -rf lists
if [ ${#hosted[@]} -gt 0 ]; then
  host_run "$work/commands.txt"
  for row in "${hosted[@]}"; do
    IFS='|' read -r n want what words <<<"$row"
    msg=${host_said[n]} rc=${host_rc[n]}
    judge
  done
  rm -f out.wav out.m4a
fi
made=$(find "$part" -type f | head -3)
[ -z "$made" ] || fail "a file was made in the deep folder: ${made:0:200}"
echo "refusals: each names its file and its cause"
exit $status
