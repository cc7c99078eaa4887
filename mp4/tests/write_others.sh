#!/usr/bin/env bash
# Another program's change to a file after a write into it was stopped: its
# bytes are never replaced.
# Writers, on the two roads: in place (mp4dump --rewrite --grow 300 of a file
# whose 'moov' is last; the host's `tag` of a file with room) and through a
# copy (mp4dump --rewrite --grow 4096 --copy of a file of some 1.2 MB, so that its copy
# takes several steps; the host's `tag` that must move the media; aacenc onto
# an existing .m4a; aacdec onto an existing .wav; the host's `render` onto an
# existing file). Natively the native tools; in the Windows builds those under
# Wine, and the native tree's mp4dump where it is built.
# Each writer is stopped (VOG_FILE_FAULT) before its first change of the file,
# in the middle of its changes (before the middle one: for a copy, after the
# file was given its length and its first MiB) and after its last change (its
# records still beside). Then another program changes the file:
#   touch             the time only;
#   shorter, longer   a truncate 7 bytes shorter or longer (never to the
#                     write's old or new length);
#   stopped, written, own
#                     one byte in place (other_change.py): in the media of the
#                     4 KiB block the write stopped in; in a block it had
#                     written (a byte holding its new value); inside the
#                     write's own bytes (one whose old and new values differ);
#   rename            a copy with a byte changed in the block the write stopped
#                     in, renamed over the file;
#   recreate          the file removed and made again at once with a byte
#                     changed where the write had written (else in its own
#                     bytes), on a disk file system, where the inode number is
#                     reused (checked: a case where it was not is counted);
#   AtomicParsley     a title written (it writes a new file and renames it
#                     over);
#   mutagen           a title written (in place);
#   rsync             `rsync --inplace --no-whole-file` from a copy with a byte
#                     of the write's own changed.
# Then, in turn on that file: a native read (mp4dump's listing; aacenc reading
# a .wav), a read under Wine (the same programs) and a native write (mp4dump
# --rewrite --grow 300; aacdec onto a .wav).
# The judgement, after each of the three:
# - the other program changed the file's bytes: the file holds exactly its
#   bytes (the md5 taken right after its change) and the program never says
#   that anything was "put back from" a record; the records are left as they
#   were and named, or removed with the file kept (counted: the record found
#   the file as its write left it, the change being outside an in-place
#   write's ranges). An in-place write's record may instead be put back
#   around a change outside its ranges (mending writes only them): then every
#   byte the other program changed still holds its value, and the file put
#   back is the one the follow-ups after it keep (counted). A write
#   may instead end 0: then the file must be exactly what that write makes of
#   the other program's file alone (the same write run on a copy of it with
#   nothing beside), so every change of the other program that the write
#   itself does not rewrite is still there;
# - the other program left the bytes as the write left them (touch, or a
#   program that refused the file): mending is right. After the first read
#   the file is as the write left it, or the old file with the words "put
#   back"; its records are gone, or left and named with the file as the write
#   left it (a write that knew only the old content). The next read changes
#   nothing; a write ending 0 leaves what it makes of that file alone.
# Every change runs for one writer of each road (all three stops: 66 cases);
# each other writer runs two of them at each stop natively, one under Wine, in
# turn, so that all are met (78 cases natively, 87 in the Windows builds).
# The cases of one writer and stop share one stopped write: its file and
# records, kept aside, are put back into the same file (the inode its records
# name) before each of them, exactly as the kill left them; the native write's
# answer on bytes met before is taken from that earlier case.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
. "$VOG_SOURCE_DIR/mp4/tests/write_lib.sh"
require_tool ffmpeg rsync AtomicParsley py:mutagen
here=$(cd "$(dirname "$0")" && pwd)
win=${VOG_WIN32:-OFF}
# In memory where the system has it: the writes flush the disk at every step.
# The re-created files on the disk: tmpfs gives every new file a new inode
# number, a disk file system reuses the one just freed.
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
disk=$(mktemp -d)
trap 'write_test_end; rm -rf "$work" "$disk"' EXIT
# What the host's runs leave in the Wine prefix's temporary folder is judged
# at the end (scratch_sweep_check).
scratch_snapshot "$work/scratch.before"
watchdog_start "$work/progress"
jobs=2

# The programs of both runtimes: the build's own and the other tree's (from
# the native tree, the Windows tree whose programs this machine runs: win32
# where 32-bit code runs, else win64).
. "$VOG_SOURCE_DIR/scripts/vog-env.sh"
if [ "$win" = ON ]; then
  natbin=$VOG_SOURCE_DIR/build/native/bin winbin=$VOG_BIN_DIR
else
  winarch=$(vog_windows_preset)
  natbin=$VOG_BIN_DIR winbin=$VOG_SOURCE_DIR/build/$winarch/bin
fi
if [ ! -x "$natbin/mp4dump" ]; then
  [ -n "${CI:-}" ] && { echo "FAIL: no native tree's tools at $natbin"; exit 1; }
  echo "note: no native tools at $natbin: the native read and write are left out"
  natbin=
fi
if [ ! -f "$winbin/mp4dump.exe" ]; then
  [ -n "${CI:-}" ] && { echo "FAIL: no Windows tree's tools at $winbin"; exit 1; }
  echo "note: no Windows tools at $winbin: the read under Wine is left out"
  winbin=
else
  keep_wine "$([ "$win" = ON ] || echo "$VOG_SOURCE_DIR/build/$winarch/wineprefix")"
fi
# Fork-free: md5 sums through sum_v/sums (write_lib.sh), into this scratch.
sum_tmp=$work/sum
# The Windows tools are the other tree's, or the build's own (whose
# architecture CTest gives): wine-run need not read it from the program.
[ "$win" = ON ] || export VOG_WINE_ARCH=$winarch
winpath_v "$winbin/vogaac2.dll"; wine_dll=$winpath_said

# prog RUNTIME TOOL ARG...: runs a tool natively (nat) or under Wine (wine),
# absolute paths through Z: there; its output and errors on standard output
# (under Wine with their carriage returns). With LOG set the tool logs its
# changes there, with FAULT it stops before that change.
LOG= FAULT=
prog() {
  local rt=$1 tool=$2 a args=()
  shift 2
  [ -z "$FAULT" ] || local -x VOG_FILE_FAULT=$FAULT
  if [ "$rt" = nat ]; then
    [ -z "$LOG" ] || local -x VOG_FILE_LOG=$LOG
    "$natbin/$tool" "$@" 2>&1
    return
  fi
  if [ -n "$LOG" ]; then winpath_v "$LOG"; local -x VOG_FILE_LOG=$winpath_said; fi
  [ "$tool" = host ] && args=(--dll "$wine_dll")
  for a in "$@"; do case $a in /*) winpath_v "$a"; args+=("$winpath_said") ;; *) args+=("$a") ;; esac; done
  "$VOG_SOURCE_DIR/scripts/wine-run" "$winbin/$tool.exe" "${args[@]}" 2>&1
}

# records_v FILE [ALSO...]: sets $records_said to the records beside FILE with
# their sums, one a line ("f.m4a.vog-undo SUM"), as `records` says them (one
# md5sum when there are records, none else); the ALSO files are summed by the
# same md5sum, into sum_of.
records_v() {
  local r found=()
  records_said=
  for r in "$1".vog-*; do [ -e "$r" ] && found+=("$r"); done
  shift
  [ $(($# + ${#found[@]})) -gt 0 ] || return 0
  sums "$@" "${found[@]}"
  for r in "${found[@]}"; do records_said+=${records_said:+$'\n'}"${r##*/} ${sum_of[$r]}"; done
}

# --- Sources.
sine() { ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=$1:duration=$2:sample_rate=44100" "${@:3}"; }
sine 440 2 -c:a aac -b:a 64k "$work/end.m4a" &&
  sine 440 45 -ac 2 -c:a aac -b:a 256k -movflags +faststart "$work/big.m4a" &&
  sine 330 2 -ac 2 -c:a pcm_s16le "$work/in.wav" || { fail "ffmpeg sources"; exit 1; }
[ "$(stat -c %s "$work/big.m4a")" -gt $((1 << 20)) ] || fail "big.m4a is smaller than 1 MiB"
long=$(head -c 6000 /dev/zero | tr '\0' x)
if [ "$win" = ON ]; then
  prog wine host render "$work/in.wav" "$work/rendered.m4a" --preset 0 > /dev/null || fail "host render of the source"
fi

# --- The writers: NAME ROAD ORIGINAL; write NAME FILE runs one.
writers=()
if [ "$win" = ON ]; then
  writers+=("host-tag place rendered.m4a" "host-tag-copy copy big.m4a" "host-render copy end.m4a"
    "mp4dump.exe place end.m4a" "mp4dump.exe-copy copy big.m4a" "aacenc.exe copy end.m4a" "aacdec.exe copy in.wav")
  [ -z "$natbin" ] || writers+=("mp4dump place end.m4a" "mp4dump-copy copy big.m4a")
else
  writers+=("mp4dump place end.m4a" "mp4dump-copy copy big.m4a" "aacenc copy end.m4a" "aacdec copy in.wav")
fi
write() {
  local f=$2
  case $1 in
    host-tag) prog wine host tag "$f" --tag "title=In place" ;;
    host-tag-copy) prog wine host tag "$f" --tag "title=$long" ;;
    host-render) prog wine host render "$work/in.wav" "$f" --preset 0 ;;
    mp4dump.exe) prog wine mp4dump --rewrite --grow 300 "$f" ;;
    mp4dump.exe-copy) prog wine mp4dump --rewrite --grow 4096 --copy "$f" ;;
    aacenc.exe) prog wine aacenc "$work/in.wav" "$f" ;;
    aacdec.exe) prog wine aacdec "$work/end.m4a" "$f" ;;
    mp4dump) prog nat mp4dump --rewrite --grow 300 "$f" ;;
    mp4dump-copy) prog nat mp4dump --rewrite --grow 4096 --copy "$f" ;;
    aacenc) prog nat aacenc "$work/in.wav" "$f" ;;
    aacdec) prog nat aacdec "$work/end.m4a" "$f" ;;
  esac
}

# The native build's sanitizers look for leaks at the end of every program:
# in each writer's first run (learn), not in the runs after it.
repeat_asan=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

# learn NAME ROAD ORIGINAL: a whole run, logged: its file ($work/new.NAME) and
# its three stops ($stop[NAME-first|mid|last]).
declare -A stop orig road
learn() {
  local name=$1 ext=${3##*.} d=$work/learn/$1 changes
  mkdir -p "$d"
  cp "$work/$3" "$d/f.$ext"
  progress "$name: the whole write"
  LOG=$d/steps write "$name" "$d/f.$ext" > "$d/said" || { fail "$name: the whole write failed: $(cat "$d/said")"; return 1; }
  cp "$d/f.$ext" "$work/new.$name"
  [ "$(sum "$d/f.$ext")" != "$(sum "$work/$3")" ] || fail "$name: the write changed nothing"
  local record=vog-undo
  [ "$2" = copy ] && record=vog-check
  grep -q "[/\\]f.$ext.vog-partial -> .*[/\\]f.$ext.$record\$" "$d/steps" ||
    fail "$name: not the $2 road (no $record made): $(tr '\n' ';' < "$d/steps")"
  mapfile -t changes < <(file_changes "$d/steps" "$d/f.$ext")
  [ ${#changes[@]} -ge 2 ] || { fail "$name: ${#changes[@]} changes of the file: $(tr '\n' ';' < "$d/steps")"; return 1; }
  stop[$name-first]=${changes[0]}
  stop[$name-mid]=${changes[${#changes[@]} / 2]}
  stop[$name-last]=$((${changes[-1]} + 1))
  orig[$name]=$3 road[$name]=$2
  # The original's sum, its length and the whole write's, for every case.
  sums "$work/$3"; orig_sum[$name]=${sum_of[$work/$3]}
  { read -r orig_size[$name]; read -r new_size[$name]; } < <(stat -c %s "$work/$3" "$work/new.$name")
}
declare -A orig_sum=() orig_size=() new_size=()
for w in "${writers[@]}"; do
  # shellcheck disable=SC2086
  learn $w
done
[ $status -eq 0 ] || exit 1
export ASAN_OPTIONS=$repeat_asan

# --- One case: WRITER STOP CHANGE, its findings into $work/res/ID ("FAIL: ..."
# lines, or one "ok" or "n/a" line).
follow_ups="native-read wine-read native-write"
[ -n "$winbin" ] || follow_ups=${follow_ups/wine-read /}
[ -n "$natbin" ] || follow_ups=wine-read
# The first read, the one that may mend (the native one where it runs).
first_up=${follow_ups%% *}

# follow UP FILE CASEDIR: runs a follow-up on FILE, its words into $said (as
# one line: carriage returns dropped, the trailing line ends dropped, the
# others made spaces, a space after them, its first 400 bytes), its status
# into $rc.
follow() {
  local up=$1 f=$2 d=$3 rt=nat
  [ "$up" = wine-read ] && rt=wine
  case $up-${f##*.} in
    *-read-m4a) prog $rt mp4dump "$f" ;;
    *-read-wav) prog $rt aacenc "$f" "$d/read.m4a" ;;
    native-write-m4a) prog nat mp4dump --rewrite --grow 300 "$f" ;;
    native-write-wav) prog nat aacdec "$work/end.m4a" "$f" ;;
  esac > "$d/said"
  rc=$?
  said=
  IFS= read -r -d '' said < "$d/said"
  local LC_ALL=C
  said=${said//$'\r'/}
  while [[ "$said" == *$'\n' ]]; do said=${said%$'\n'}; done
  said="${said//$'\n'/ } "
  said=${said:0:400}
}

# alone FILE EXT CASEDIR: what the native write makes of FILE's bytes with
# nothing beside, in a file named f.EXT (its sum, or "refused"), into
# $alone_said. The write of the same bytes makes the same file: its answer is
# kept by their sum ($work/alone/EXT.SUM) and run once for every case that
# meets those bytes.
alone() {
  local d=$3/alone said rc key
  sum_v "$1"; key=$work/alone/$2.$sum_said
  if [ ! -e "$key" ]; then
    mkdir -p "$d"
    cp "$1" "$d/f.$2"
    follow native-write "$d/f.$2" "$d"
    if [ $rc -eq 0 ]; then sum_v "$d/f.$2"; echo "$sum_said"; else echo refused; fi > "$key.$BASHPID"
    mv "$key.$BASHPID" "$key"
    rm -rf "$d"
  fi
  read -r alone_said < "$key"
}

# theirs_kept STOPPED THEIRS NOW: true when THEIRS has the length of STOPPED
# (the file as the write was stopped) and NOW holds, at every byte where THEIRS
# differs from STOPPED, THEIRS's byte: the other program's change is all
# there, whatever else was put back around it.
theirs_kept() {
  /usr/bin/python3 - "$@" <<'PY'
import sys
stopped, theirs, now = (open(p, 'rb').read() for p in sys.argv[1:4])
if len(theirs) != len(stopped):
    sys.exit(1)
diff = [i for i in range(len(theirs)) if theirs[i] != stopped[i]]
sys.exit(0 if diff and all(i < len(now) and now[i] == theirs[i] for i in diff) else 1)
PY
}

# stopped UNIT ID NAME AT: the file of UNIT ($u/f.EXT) as the write NAME
# stopped at AT leaves it, with all it leaves beside. The first time by that
# stopped write, whose result is kept in $u.kept (the file's bytes and inode,
# the names beside it); after that, put back from there into the same file:
# the same inode, which its records name, the same bytes, the same names
# beside (a kill leaves nothing else), so that each case of the unit meets
# exactly what the stopped write leaves. A file another program replaced (a
# new inode) is made again by the write. "FAIL: ..." when it did not stop as
# asked or left no record.
stopped() {
  local u=$1 id=$2 name=$3 at=$4 k=$1.kept o=$work/${orig[$3]} f e beside=() inode
  f=$u/f.${orig[$3]##*.}
  if [ -n "${kept_inode[$u]:-}" ] && [ -f "$f" ]; then
    read -r inode < <(stat -c %i "$f")
    if [ "$inode" = "${kept_inode[$u]}" ]; then
      for e in "$u"/* "$u"/.[!.]*; do [ -e "$e" ] || [ -L "$e" ] && [ "$e" != "$f" ] && beside+=("$e"); done
      [ ${#beside[@]} -eq 0 ] || rm -rf "${beside[@]}"
      cp -a "$k/beside/." "$u/"
      cp "$k/stopped" "$f"
      return 0
    fi
  fi
  kept_inode[$u]=
  rm -rf "$u" "$k"
  mkdir -p "$u" "$k/beside"
  cp "$o" "$f"
  FAULT=${stop[$name-$at]} LOG=$k/steps write "$name" "$f" > "$k/said" 2>&1
  # Under Wine a program now and then ends before it runs, with not one step
  # logged: it is run once more.
  if [ ! -s "$k/steps" ]; then
    cp "$o" "$f"
    FAULT=${stop[$name-$at]} LOG=$k/steps write "$name" "$f" > "$k/said" 2>&1
  fi
  local line stop_line=
  while read -r line; do [[ "$line" == "${stop[$name-$at]} stop"* ]] && { stop_line=$line; break; }; done < "$k/steps"
  [ -n "$stop_line" ] ||
    { echo "FAIL: $id: the write did not stop at step ${stop[$name-$at]}: $(cat "$k/said")"; rm -rf "$k"; return 1; }
  for e in "$f".vog-*; do [ -e "$e" ] && break; e=; done
  [ -n "$e" ] || { echo "FAIL: $id: no record beside the stopped write"; rm -rf "$k"; return 1; }
  cp "$f" "$k/stopped"
  for e in "$u"/* "$u"/.[!.]*; do [ -e "$e" ] || [ -L "$e" ] && [ "$e" != "$f" ] && beside+=("$e"); done
  [ ${#beside[@]} -eq 0 ] || cp -a -t "$k/beside/" "${beside[@]}"
  # The stopped file's inode, length and sum, the same for every case of the
  # unit.
  read -r inode kept_size[$u] < <(stat -c '%i %s' "$f")
  sum_v "$f"; kept_sum[$u]=$sum_said
  kept_inode[$u]=$inode
}
declare -A kept_inode=() kept_size=() kept_sum=()

# case_run NAME AT CHANGE UNIT: one case on the file of UNIT, its findings
# into $work/res/ID.
case_run() {
  local name=$1 at=$2 change=$3 u=$4 id=$1.$2.$3 o=$work/${orig[$1]} n=$work/new.$1 d f ext=${orig[$1]##*.}
  local said rc old s theirs changed inode keep up before after made how=""
  # The case's own files (the copies it compares with, the programs' outputs)
  # beside the unit's folder, on its file system.
  d=$u.case
  [ ! -e "$d" ] || rm -rf "$d"
  mkdir -p "$d"
  f=$u/f.$ext
  {
    progress "$id: the stopped write"
    stopped "$u" "$id" "$name" "$at" || return
    old=${orig_sum[$name]} s=${kept_sum[$u]} inode=${kept_inode[$u]}
    local size=${kept_size[$u]} osize=${orig_size[$name]} nsize=${new_size[$name]}
    case $change in
      touch) touch -d "2001-02-03 04:05:06" "$f" ;;
      shorter | longer)
        local step=-7
        [ "$change" = longer ] && step=7
        size=$((size + step))
        while [ $size -eq "$osize" ] || [ $size -eq "$nsize" ]; do size=$((size + step)); done
        truncate -s $size "$f" ;;
      stopped | written | own)
        how=$(/usr/bin/python3 "$here/other_change.py" "$change" "$o" "$n" "$f") ||
          { echo "n/a: no byte $change"; return; } ;;
      rename)
        how=$(/usr/bin/python3 "$here/other_change.py" stopped "$o" "$n" "$f" "$d/theirs") ||
          { echo "FAIL: $id: no block the write stopped in"; return; }
        mv "$d/theirs" "$f" ;;
      recreate)
        how=$(/usr/bin/python3 "$here/other_change.py" written "$o" "$n" "$f" "$d/theirs") ||
          how=$(/usr/bin/python3 "$here/other_change.py" own "$o" "$n" "$f" "$d/theirs") ||
          { echo "FAIL: $id: the write changes no byte"; return; }
        rm "$f"
        cat "$d/theirs" > "$f"
        local now
        read -r now < <(stat -c %i "$f")
        [ "$now" = "$inode" ] && echo "inode reused" || echo "inode not reused"
        rm "$d/theirs" ;;
      AtomicParsley) AtomicParsley "$f" --title "Theirs" --overWrite > /dev/null 2>&1 ;;
      mutagen)
        /usr/bin/python3 -c 'import sys, mutagen
f = mutagen.File(sys.argv[1])
if f.tags is None: f.add_tags()
if hasattr(f, "MP4Tags") or type(f).__name__ == "MP4": f["\xa9nam"] = ["Theirs"]
else:
    from mutagen.id3 import TIT2
    f.tags.add(TIT2(encoding=3, text="Theirs"))
f.save()' "$f" > /dev/null 2>&1 ;;
      rsync)
        how=$(/usr/bin/python3 "$here/other_change.py" own "$o" "$n" "$f" "$d/theirs") ||
          { echo "FAIL: $id: the write changes no byte"; return; }
        rsync --inplace --no-whole-file -I "$d/theirs" "$f" || echo "FAIL: $id: rsync failed"
        rm "$d/theirs" ;;
    esac
    records_v "$f" "$f"; theirs=${sum_of[$f]:-} keep=$records_said
    changed=1
    [ "$theirs" = "$s" ] && changed=0
    cp "$f" "$d/after-change"
    local what="$id${how:+ (byte $how)}"
    # The file before each follow-up is the one the last left (or the other
    # program's); after it, its sum and its records' in one md5sum.
    after=$theirs
    for up in $follow_ups; do
      before=$after
      [ "$up" = native-write ] && cp "$f" "$d/before-write"
      progress "$id: $up"
      follow "$up" "$f" "$d"
      records_v "$f" "$f"; after=${sum_of[$f]:-}
      [ "$up" = native-write ] && [ $rc -eq 0 ] && { alone "$d/before-write" "$ext" "$d"; made=$alone_said; }
      # An in-place write's own ranges put back around the other program's
      # bytes, every one of them kept: from here on that is their file.
      if [ $changed = 1 ] && [ "${road[$name]}" = place ] && [[ "$said" == *"put back from"* ]] &&
        theirs_kept "$u.kept/stopped" "$d/after-change" "$f"; then
        echo "ranges put back, the other program's bytes kept"
        theirs=$after keep=$records_said
        continue
      fi
      [[ "$said" != *"put back from"* ]] || [ $changed = 0 ] || echo "FAIL: $what, $up: says [$said] of a file another program changed"
      if [ "$up" = native-write ] && [ $rc -eq 0 ]; then
        [ "$after" = "$made" ] ||
          echo "FAIL: $what, $up: ended 0, and the file is not what it makes of the file before it alone ($made): [$said]"
        continue
      fi
      if [ $changed = 1 ]; then
        [ "$after" = "$theirs" ] ||
          echo "FAIL: $what, $up: the other program's file was not kept ($(stat -c %s "$f") bytes, $(stat -c %s "$d/after-change") theirs): [$said]"
        if [ -n "$records_said" ]; then
          [ "$records_said" = "$keep" ] || echo "FAIL: $what, $up: the records changed: [${records_said//$'\n'/ }] from [$keep]: [$said]"
          [[ "$said" == *.vog-* ]] || echo "FAIL: $what, $up: no record named: [$said]"
        elif [ "$up" = "$first_up" ]; then
          echo "records removed, the file kept"
        fi
      elif [ "$up" = "$first_up" ]; then
        if [ "$after" != "$s" ]; then
          [ "$after" = "$old" ] && [[ "$said" == *"put back from"* ]] ||
            echo "FAIL: $what, $up: a file as the write left it became another, not the old one put back: [$said]"
        fi
        if [ -n "$records_said" ]; then
          [ "$after" = "$s" ] && [[ "$said" == *.vog-* ]] ||
            echo "FAIL: $what, $up: records left (${records_said//$'\n'/ }), the file changed or they are not named: [$said]"
        fi
      else
        [ "$after" = "$before" ] || echo "FAIL: $what, $up: changed the file again: [$said]"
        [[ "$said" != *"put back from"* ]] || echo "FAIL: $what, $up: says [$said]"
      fi
    done
    if [ $changed = 1 ]; then echo "ok: changed"; else echo "ok: as the write left it"; fi
  } > "$work/res/$id" 2>&1
  rm -rf "$d"
}

# unit_run FS NAME AT CHANGE...: the cases of one writer and stop that share
# its stopped file, in turn, on a file in memory (shm) or on the disk (disk).
unit_run() {
  local root=$work/u name=$2 at=$3 u
  [ "$1" = disk ] && root=$disk/u
  u=$root/$2.$3.$4
  shift 3
  mkdir -p "$root"
  for c in "$@"; do case_run "$name" "$at" "$c" "$u"; done
  rm -rf "$u" "$u.kept"
}

# --- The table.
changes=(touch shorter longer stopped written own rename recreate AtomicParsley mutagen rsync)
# The writers met by every change: the first of each road.
declare -A full
for w in "${writers[@]}"; do
  set -- $w
  [ -n "${full[$2]:-}" ] || full[$2]=$1
done
each=2
[ "$win" = ON ] && each=1
cases=()
turn=0
for w in "${writers[@]}"; do
  set -- $w
  for at in first mid last; do
    if [ "${full[$2]}" = "$1" ]; then
      for c in "${changes[@]}"; do cases+=("$1 $at $c"); done
    else
      for ((j = 0; j < each; j++)); do cases+=("$1 $at ${changes[$(((turn * each + j) % ${#changes[@]}))]}"); done
      turn=$((turn + 1))
    fi
  done
done
# The units: the cases of one writer and stop share one stopped write, in
# turn on its file (see stopped). A re-created file is on the disk, a unit of
# its own; a file renamed over by the other program (rename, AtomicParsley)
# ends its unit, which the other cases share among them.
units=()
for w in "${writers[@]}"; do
  set -- $w
  for at in first mid last; do
    rest=() over=()
    for k in "${cases[@]}"; do
      set -- $k
      [ "$1 $2" = "${w%% *} $at" ] || continue
      case $3 in
        recreate) units+=("disk $1 $at $3") ;;
        rename | AtomicParsley) over+=("$3") ;;
        *) rest+=("$3") ;;
      esac
    done
    [ ${#over[@]} -gt 0 ] || { [ ${#rest[@]} -eq 0 ] || units+=("shm ${w%% *} $at ${rest[*]}"); continue; }
    for ((i = 0; i < ${#over[@]}; i++)); do
      one=()
      for ((j = i; j < ${#rest[@]}; j += ${#over[@]})); do one+=("${rest[j]}"); done
      units+=("shm ${w%% *} $at ${one[*]} ${over[i]}")
    done
  done
done
mkdir -p "$work/res" "$work/alone"
took=$SECONDS
lanes=$jobs
progress "the cases, in lanes"
for k in "${units[@]}"; do
  # shellcheck disable=SC2086
  in_lane unit_run $k
done
lanes_wait

# --- The findings, one line per writer.
declare -A tally
for w in "${writers[@]}"; do
  set -- $w
  local_n=0 ok=0 same=0 na=0 reused=0 fresh=0 removed=0 around=0
  for k in "${cases[@]}"; do
    set -- $k
    [ "$1" = "${w%% *}" ] || continue
    local_n=$((local_n + 1))
    r=$work/res/$1.$2.$3
    [ -e "$r" ] || { fail "$1 $2 $3: no result"; continue; }
    # Its lines, each kind counted once for the case.
    mapfile -t lines < "$r"
    declare -A seen=()
    for line in "${lines[@]}"; do
      case $line in
        "inode reused"*) seen[reused]=1 ;;
        "inode not reused"*) seen[fresh]=1 ;;
        "records removed"*) seen[removed]=1 ;;
        "ranges put back"*) seen[around]=1 ;;
        FAIL*) seen[fail]=1; echo "$line" ;;
        n/a*) seen[na]=1 ;;
        "ok: as the write left it"*) seen[same]=1 ;;
      esac
    done
    [ -z "${seen[reused]:-}" ] || reused=$((reused + 1))
    [ -z "${seen[fresh]:-}" ] || fresh=$((fresh + 1))
    [ -z "${seen[removed]:-}" ] || removed=$((removed + 1))
    [ -z "${seen[around]:-}" ] || around=$((around + 1))
    if [ -n "${seen[fail]:-}" ]; then
      failures=$((failures + 1)) status=1
    elif [ -n "${seen[na]:-}" ]; then
      na=$((na + 1))
    else
      ok=$((ok + 1))
      [ -z "${seen[same]:-}" ] || same=$((same + 1))
    fi
    unset seen
  done
  set -- $w
  tally[$2]=$((${tally[$2]:-0} + local_n))
  echo "$1 ($2): $ok of $local_n cases passed ($same with the file as the write left it, mended or named; $removed changed with their records removed, the file kept; $around with its ranges put back around the change; $na without such a byte)$([ $((reused + fresh)) -eq 0 ] || echo "; re-created: inode reused $reused, not reused $fresh")"
done
echo "${#cases[@]} cases (in place ${tally[place]:-0}, through a copy ${tally[copy]:-0}), follow-ups: $follow_ups, in $((SECONDS - took)) s"
scratch_sweep_check "$work/scratch.before" "$work"
exit $status
