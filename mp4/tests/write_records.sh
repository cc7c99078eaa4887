#!/usr/bin/env bash
# The records an interrupted write leaves beside a file are put back only when
# they prove themselves and the file is still as the write left them.
# A record is left by a write stopped (VOG_FILE_FAULT) at its first change of
# the file, or in the middle of its changes.
# 1. Stale records: after the stop, another program writes the file (an ffmpeg
#    re-encode onto its name, a `cp`, a mutagen tag write, the file removed
#    and made again under its name, which may reuse its inode number; a
#    change of a byte the write changes, the length kept, after a stop in
#    the middle of an in-place write or at the first change of a copy): the
#    next program to open it keeps that program's file, leaves the record and
#    names both; a write is then refused with status 4, naming the record. A
#    record of an earlier layout (tag VOGRECD1, 2 or 3, its checksum whole)
#    is named and left.
# 2. Records that do not prove themselves (empty, cut, a flipped byte, a
#    symbolic link, a folder, made for another file, a user's own
#    NAME.vog-partial) are left as they are and named; the file is not
#    changed; a write is refused with status 4 naming them. A backup alone
#    that the file holds (empty, or its first bytes: a write killed while it
#    made its backup) is removed, the file not changed.
# 3. Links: a write through a symbolic link keeps its record beside the
#    target, where opening the target mends it; a record beside
#    one hard link name never undoes a later whole write through another.
# 4. Who may write: a record another user made, or one others may change
#    (natively: the Windows build checks no owner), is named and left by a
#    read (mp4dump, aacdec) and a write, the file not changed; a lock the
#    system refuses (VOG_LOCK_FAULT: ENOLCK, EINVAL) fails every write with
#    status 4 and words, the file not changed; on a read-only volume (as root,
#    where a file system can be mounted) a record left beside the file is
#    named as not applied because the volume is read-only and left, and
#    `mp4dump --rewrite` and `host tag` answer alike in both runtimes: status
#    4, "the volume is read-only", with a record left, after the file was
#    lengthened, and with no record.
# 5. A volume attached again under another device number: a write stopped
#    before it, in place or through a copy (and by the plug-in's tag writer
#    in the Windows build), is mended by the next read (see below). A lock
#    held on one volume's file keeps no writer out of another volume's file
#    of the same inode number.
# The lock between the runtimes, with writers stopped while they hold it and
# writers started together, is write_together.sh's.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
. "$VOG_SOURCE_DIR/mp4/tests/write_lib.sh"
require_tool ffmpeg
require_tool /usr/bin/python3
mutagen=yes
/usr/bin/python3 -c 'import mutagen' 2>/dev/null || { mutagen=; [ -n "${CI:-}" ] && fail "mutagen missing"; }
# In memory where the system has it: the writes flush the disk at every step.
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
mounted=
loops=
trap '[ -n "$mounted" ] && umount "$mounted"; for l in $loops; do losetup -d "$l"; done
  chmod -R u+w "$work"; rm -rf "$work"' EXIT
win=${VOG_WIN32:-OFF}

dump() { run_build_tool mp4dump "$@" 2>&1; }

# The sources hold a title, which the host's tag replaces: its changes are
# then its write's own (a field a file does not hold yet is first tried in a
# scratch render, whose changes the switches would count before the write's).
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=1:sample_rate=44100" -c:a aac -b:a 64k \
  -metadata title=orig "$work/end.m4a" || fail "ffmpeg source"
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=1:sample_rate=44100" -c:a aac -b:a 64k \
  -metadata title=orig -movflags +faststart "$work/fast.m4a" || fail "ffmpeg source"
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=660:duration=1:sample_rate=44100" -c:a aac -b:a 96k \
  -metadata title=other "$work/other.m4a" || fail "ffmpeg source"

# write_it FILE ARGS...: the write under test: `mp4dump --rewrite ARGS FILE`,
# or with writer=host `host tag FILE ARGS` (the plug-in's tag writer).
writer=mp4dump
write_it() {
  local f=$1
  shift
  if [ "$writer" = host ]; then run_build_tool host tag "$f" "$@"; else run_build_tool mp4dump --rewrite "$@" "$f"; fi
}

# stop_at WHICH FILE ORIG ARGS...: FILE from ORIG, then the write (write_it
# FILE ARGS) stopped at the first change of FILE (WHICH=first), at its third
# (WHICH=mid), at its Nth (WHICH=N), or once FILE is whole, at the first
# removal of a record (WHICH=end); the record it leaves stays beside.
# The steps come from a run of the write alone, logged: the same writer on the
# same bytes, name and arguments takes the same steps, so that run is made
# once for each of them ($stop_logs). What it made is kept in $stop_made, its
# status in $stop_made_rc.
declare -A stop_logs=() stop_rcs=()
stop_at() {
  local which=$1 f=$2 orig=$3 n key steps
  shift 3
  key="$writer|$orig|$f|$*"
  if [ -z "${stop_logs[$key]+set}" ]; then
    steps=$work/steps.${#stop_logs[@]}
    cp "$orig" "$f"
    VOG_FILE_LOG="$(hostpath "$steps")" write_it "$f" "$@" > /dev/null 2>&1
    stop_rcs[$key]=$?
    cp "$f" "$steps.made"
    stop_logs[$key]=$steps
  fi
  steps=${stop_logs[$key]} stop_made=${stop_logs[$key]}.made stop_made_rc=${stop_rcs[$key]}
  cp "$orig" "$f"
  # The changes of the file itself (file_changes: by its name, a link's
  # writes logged under its target's name); at the end, the record's removal.
  if [ "$which" = end ]; then
    n=$(awk '$2 == "delete" { print $1; exit }' "$steps")
  else
    n=$(file_changes "$steps" "$f" | sed -n "$(case $which in first) echo 1 ;; mid) echo 3 ;; *) echo "$which" ;; esac)p")
  fi
  [ -n "$n" ] || { fail "no change of $f in the steps: $(cat "$steps")"; return 1; }
  VOG_FILE_FAULT=$n write_it "$f" "$@" > "$work/stopped.out" 2>&1
  local rc=$? base
  base=$(readlink -f "$f")
  [ -n "$(ls "$base".vog-* 2>/dev/null)" ] ||
    fail "the stop at step $n left no record beside $base (status $rc): $(< "$work/stopped.out")"
}

# refused FILE RECORD WHAT: a rewrite of FILE fails with status 4 naming
# RECORD, and FILE is not changed.
refused() {
  local f=$1 record=$2 what=$3 before said rc
  before=$(sum "$f")
  said=$(dump --rewrite --grow 64 "$f"); rc=$?
  [ $rc -eq 4 ] || fail "$what: a rewrite past $(basename "$record") answered $rc: $said"
  [[ "$said" == *"$(basename "$record")"* ]] || fail "$what: the refusal does not name $(basename "$record"): $said"
  [[ "$said" != *"put it back"* ]] || fail "$what: the refusal advises putting a record back: $said"
  [ "$(sum "$f")" = "$before" ] || fail "$what: the refused rewrite changed the file"
}

mkdir -p "$work/d"
f=$work/d/f.m4a

# 1. Stale records.
stale=0
while IFS='|' read -r kind orig args; do
  for other in ffmpeg cp mutagen recreate bytes; do
    [ "$other" = mutagen ] && [ -z "$mutagen" ] && continue
    what="$kind record, then $other"
    # A same-length change of bytes the write itself changes: in place after
    # some of them were written (a small file's copy is one write).
    stop_at "$([ "$other" = bytes ] && [ "$kind" = undo ] && echo mid || echo first)" "$f" "$work/$orig" $args ||
      continue
    inode=$(stat -c %i "$f")
    record=$(ls "$f".vog-* | grep -v backup | head -1)
    keep=$(sum "$record")
    case $other in
      ffmpeg) ffmpeg -nostdin -v error -y -i "$work/other.m4a" -c:a aac -b:a 80k "$f" || fail "$what: ffmpeg" ;;
      cp) cp "$work/other.m4a" "$f" ;;
      recreate) rm "$f"; cp "$work/other.m4a" "$f" ;;
      mutagen) /usr/bin/python3 -c 'import sys, mutagen.mp4 as m
f = m.MP4(sys.argv[1]); f["\xa9nam"] = ["written by mutagen"]; f.save()' "$f" || fail "$what: mutagen" ;;
      # The last byte, given another value: in place, a byte of the 'free'
      # box the write added after the old end and wrote before it stopped,
      # which then holds neither its old value nor the write's.
      bytes) /usr/bin/python3 -c 'import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(-1, 2); c = f.read(1)[0]; f.seek(-1, 2); f.write(bytes([c ^ 0x20]))' "$f" || fail "$what: no last byte" ;;
    esac
    theirs=$(sum "$f")
    said=$(dump "$f")
    [ "$(sum "$f")" = "$theirs" ] || fail "$what: the other program's file was not kept"
    [ -e "$record" ] && [ "$(sum "$record")" = "$keep" ] || fail "$what: the record was not left as it was"
    # Made again under another inode number, the record is another file's.
    if [ "$other" = recreate ] && [ "$(stat -c %i "$f")" != "$inode" ]; then
      [[ "$said" == *"$(basename "$record") was made for another file"* ]] || fail "$what: not told: $said"
    else
      [[ "$said" == *"$(basename "$f") was changed after an interrupted write; its earlier content is in "*"$(basename "$f").vog-"*"; nothing was put back"* ]] ||
        fail "$what: not told: $said"
    fi
    refused "$f" "$record" "$what"
    rm -f "$f".vog-*
    stale=$((stale + 1))
  done
done <<'LIST'
undo|end.m4a|--grow 300
backup|fast.m4a|--grow 4096 --copy
LIST
echo "stale records after another program's write: $stale cases kept its file and named the record"
# A record of an earlier layout: named and left, the file as it is. One stop
# mid-write; its record rewritten in place with each earlier tag (its
# checksum made whole), the file as the stop left it (each read leaves it).
stop_at mid "$f" "$work/end.m4a" --grow 300
/usr/bin/python3 -c 'import sys
for tag in sys.argv[2:]:
    b = bytearray(open(sys.argv[1], "rb").read()); b[7:8] = tag.encode(); h = 1469598103934665603
    for x in b[:-8]: h = ((h ^ x) * 1099511628211) & (2**64 - 1)
    b[-8:] = h.to_bytes(8, "little"); open(sys.argv[1] + "." + tag, "wb").write(b)' "$f.vog-undo" 1 2 3
mv "$f.vog-undo".[123] "$work/"
for tag in 1 2 3; do
  cat "$work/f.m4a.vog-undo.$tag" > "$f.vog-undo"
  keep=$(sum "$f.vog-undo"); before=$(sum "$f")
  said=$(dump "$f")
  [ "$(sum "$f")" = "$before" ] && [ "$(sum "$f.vog-undo")" = "$keep" ] || fail "a record of layout $tag was used"
  [[ "$said" == *"f.m4a.vog-undo was made by an earlier version of these programs"*"was not changed"* ]] ||
    fail "a record of layout $tag was not named: $said"
done
# Lists of runs: each run of a list that meets the file says so, as it would
# alone (mending's memory of what it said is the run's, in the tools and in
# the plug-in the host loaded): two runs of each list mode read it.
named="f.m4a.vog-undo was made by an earlier version of these programs"
# twice_named WHAT SAID1 STATUS1 SAID2 STATUS2: both runs ended with a status
# and named the record.
twice_named() {
  local what=$1 n
  shift
  for n in 1 2; do
    [ -n "$2" ] && [ "$2" != none ] || fail "$what: no status for run $n of 2: $1"
    [[ "$1" == *"$named"* ]] || fail "$what: run $n of 2 did not name the record: $1"
    shift 2
  done
}
run_build_tool mp4dump --each "$f" "$f" > "$work/list.out" 2> "$work/list.err"
list_split "mp4dump --each" $? list_said list_rc "$work/list.err" "$work/list.out"
twice_named "mp4dump --each" "${list_said[1]:-}" "${list_rc[1]:-}" "${list_said[2]:-}" "${list_rc[2]:-}"
each_run listed1 "$f" "$work/listed1.wav"
each_run listed2 "$f" "$work/listed2.wav"
run_each aacdec "$work"
twice_named "aacdec --each" "$(< "$work/listed1.log")" "${each_status[listed1]}" \
  "$(< "$work/listed2.log")" "${each_status[listed2]}"
if [ "$win" = ON ]; then
  run_build_tool host tags --each "$f" "$f" > "$work/list.out" 2> "$work/list.err"
  list_split "host tags --each" $? list_said list_rc "$work/list.err" "$work/list.out"
  twice_named "host tags --each" "${list_said[1]:-}" "${list_rc[1]:-}" "${list_said[2]:-}" "${list_rc[2]:-}"
  host_q tags "$f"
  host_q read "$f" "$work/listed.wav"
  host_run "$work/host.list"
  twice_named "host --commands" "${host_said[1]:-}" "${host_rc[1]}" "${host_said[2]:-}" "${host_rc[2]}"
fi
echo "lists of runs: each of two runs on a file with a record left named it"
rm -f "$f".vog-*

# 2. Records that do not prove themselves. A whole undo record of f.m4a and
# one of another file to make them from.
stop_at first "$f" "$work/end.m4a" --grow 300
mv "$f.vog-undo" "$work/undo.rec"
cp "$work/end.m4a" "$work/g.m4a"
stop_at first "$work/g.m4a" "$work/end.m4a" --grow 300
mv "$work/g.m4a.vog-undo" "$work/foreign.rec"
echo "some text" > "$work/text"
bad=0
while IFS='|' read -r name how; do
  cp "$work/end.m4a" "$f"
  rm -rf "$f".vog-*
  record=$f.$name
  case $how in
    empty) : > "$record" ;;
    cut) head -c 100 "$work/undo.rec" > "$record" ;;
    flipped) /usr/bin/python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[len(b) // 2] ^= 1
open(sys.argv[2], "wb").write(b)' "$work/undo.rec" "$record" ;;
    symlink) ln -s "$work/text" "$record" ;;
    symlinked-record) ln -s "$work/undo.rec" "$record" ;;
    folder) mkdir "$record" ;;
    foreign) cp "$work/foreign.rec" "$record" ;;
    text) cp "$work/text" "$record" ;;
    copy) cp "$work/other.m4a" "$record" ;;
  esac
  what="$name ($how)"
  before=$(sum "$f")
  said=$(dump "$f")
  [ "$(sum "$f")" = "$before" ] || fail "$what: the file was changed"
  [ -e "$record" ] || [ -L "$record" ] || fail "$what: the record was removed"
  [[ "$said" == *"$(basename "$record")"* ]] || fail "$what: the record was not named: $said"
  refused "$f" "$record" "$what"
  bad=$((bad + 1))
done <<'LIST'
vog-undo|empty
vog-undo|cut
vog-undo|flipped
vog-undo|symlinked-record
vog-undo|folder
vog-undo|foreign
vog-undo|copy
vog-check|empty
vog-check|text
vog-backup|symlink
vog-backup|copy
vog-partial|text
vog-partial|foreign
LIST
rm -rf "$f".vog-*
echo "records that do not prove themselves: $bad kinds named and left, the file as it was, writes refused"
# A backup alone that the file holds (empty, or the file's first bytes: what a
# write through a copy killed while it made its backup leaves, before its
# check record) is removed by the next program to open the file, which is not
# changed; one that holds other bytes is named and left (above).
for how in empty start; do
  cp "$work/end.m4a" "$f"
  case $how in
    empty) : > "$f.vog-backup" ;;
    start) head -c 5000 "$f" > "$f.vog-backup" ;;
  esac
  before=$(sum "$f")
  said=$(dump "$f")
  [ "$(sum "$f")" = "$before" ] || fail "a backup alone ($how): the file was changed"
  [ ! -e "$f.vog-backup" ] || fail "a backup alone ($how) that the file holds was left: $said"
  rm -rf "$f".vog-*
done

# 3. Links. Through a symbolic link: the record beside the target, mended
# from there.
cp "$work/end.m4a" "$f"
ln -sf d/f.m4a "$work/l.m4a"
stop_at mid "$work/l.m4a" "$work/end.m4a" --grow 300
# stop_at copied over the link's target; the record is beside the target.
[ -L "$work/l.m4a" ] || fail "the link was replaced"
[ -z "$(ls "$work"/l.m4a.vog-* 2>/dev/null)" ] || fail "a record was left beside the link: $(ls "$work"/l.m4a.vog-*)"
[ -e "$f.vog-undo" ] || fail "no record beside the link's target"
said=$(dump "$f")
[ "$(sum "$f")" = "$(sum "$work/end.m4a")" ] || fail "the target was not put back through its record: $said"
[ -z "$(ls "$f".vog-* 2>/dev/null)" ] || fail "the record was left after mending: $(ls "$f".vog-*)"
rm -f "$work/l.m4a"
# Through a hard link: a record beside f.m4a, a whole write through h.m4a,
# then f.m4a opened: the later write stays.
stop_at first "$f" "$work/end.m4a" --grow 300
ln -f "$f" "$work/d/h.m4a"
dump --rewrite --grow 4096 --copy "$work/d/h.m4a" > /dev/null || fail "the write through the second hard link failed"
later=$(sum "$work/d/h.m4a")
said=$(dump "$f")
[ "$(sum "$f")" = "$later" ] || fail "the record beside one hard link undid the write through the other: $said"
[[ "$said" == *"was changed after an interrupted write"* ]] || fail "hard links: the record was not named: $said"
rm -f "$f".vog-* "$work/d/h.m4a"
echo "links: the record beside a symbolic link's target and mended there; a hard link's later write kept"

# 4. Who may write. Records another user made, or others may change.
if [ "$win" = OFF ]; then
  owners=0
  while read -r how; do
    [ "$how" = other ] && [ "$(id -u)" != 0 ] && continue  # another owner needs root
    stop_at mid "$f" "$work/end.m4a" --grow 300
    record=$f.vog-undo
    [ "$(stat -c %a "$record")" = 600 ] || fail "a record was made mode $(stat -c %a "$record"), not 600"
    case $how in
      other) chown 65534 "$record" ;;
      group) chmod 620 "$record" ;;
      others) chmod 602 "$record" ;;
    esac
    keep=$(sum "$record") before=$(sum "$f")
    said=$(dump "$f")
    said="$said $(run_build_tool aacdec "$f" "$work/out.wav" 2>&1)"
    [ "$(sum "$f")" = "$before" ] && [ "$(sum "$record")" = "$keep" ] ||
      fail "a record $how made was applied: $said"
    [[ "$said" == *"f.m4a.vog-undo was not made by the running user or the file's owner, or others may change it"* ]] ||
      fail "a record $how made was not named: $said"
    refused "$f" "$record" "a record $how made"
    rm -f "$f".vog-*
    owners=$((owners + 1))
  done <<'LIST'
other
group
others
LIST
  echo "records of another user or writable by others: $owners kinds named and left, the file as it was"
else
  echo "note: records are not checked for their owner in the Windows build (its DLL keeps other users out)"
fi

# A user who may not write the file (root's file, its record made for root
# alone): a read names the record as not applied and leaves it, the file as
# its write left it. Natively, as the unprivileged user 65534; Wine keeps a
# prefix for one user, so the Windows build leaves it out.
if [ "$win" = OFF ] && [ "$(id -u)" = 0 ] && have_tool setpriv; then
  stop_at mid "$f" "$work/end.m4a" --grow 300
  chmod o+x "$work" "$work/d"
  keep=$(sum "$f.vog-undo") before=$(sum "$f")
  for tool in mp4dump aacdec; do
    if [ $tool = mp4dump ]; then args=("$f"); else args=("$f" -); fi
    said=$(setpriv --reuid 65534 --regid 65534 --clear-groups "$VOG_BIN_DIR/$tool" "${args[@]}" 2>&1 > /dev/null)
    [ "$(sum "$f")" = "$before" ] && [ "$(sum "$f.vog-undo")" = "$keep" ] || fail "another user's $tool changed: $said"
    [[ "$said" == *"f.m4a cannot be written: the records an interrupted write left beside it ("*"f.m4a.vog-undo) were not applied; they were left as they are"* ]] ||
      fail "another user's $tool did not say why the record was not applied: $said"
    [[ "$said" != *"was changed after an interrupted write"* && "$said" != *"cannot be read"* ]] ||
      fail "another user's $tool named a change: $said"
  done
  # During a write under way (its lock held: here by a stand-in holding the
  # lock's byte), that user's read leaves the records to their writer and
  # names none of them as not applied.
  coproc holder { /usr/bin/python3 -c 'import fcntl, sys
f = open(sys.argv[1], "r+b"); fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 1 << 62, 0)
print("held", flush=True); sys.stdin.read()' "$f"; }
  read -r _ <&"${holder[0]}"
  said=$(setpriv --reuid 65534 --regid 65534 --clear-groups "$VOG_BIN_DIR/mp4dump" "$f" 2>&1 > /dev/null)
  [[ "$said" != *"not applied"* && "$said" != *"put back"* ]] ||
    fail "another user's read during a write under way spoke of its records: $said"
  [ "$(sum "$f")" = "$before" ] && [ "$(sum "$f.vog-undo")" = "$keep" ] || fail "another user's read changed the file"
  eval "exec ${holder[1]}>&-"
  wait "$holder_PID"
  chmod o-x "$work" "$work/d"
  rm -f "$f".vog-*
  echo "a user who may not write the file: the record named as not applied and left, the file as it was; during a write under way, not named"
else
  echo "note: a user who may not write the file is checked natively as root, with setpriv"
fi

# A lock the system refuses: no write.
locks=0
for fault in ENOLCK EINVAL; do
  while IFS='|' read -r tool args; do
    [ "$tool" = host ] && [ "$win" = OFF ] && continue
    cp "$work/end.m4a" "$f"
    before=$(sum "$f")
    # shellcheck disable=SC2086
    if [ "$tool" = host ]; then
      said=$(VOG_LOCK_FAULT=$fault run_build_tool host tag "$f" $args 2>&1); rc=$?
    elif [ "$tool" = aacenc ]; then
      # An encoding onto the file: the lock's words, not "access denied".
      [ -f "$work/lock.wav" ] || run_build_tool aacdec "$work/end.m4a" "$work/lock.wav" > /dev/null 2>&1
      said=$(VOG_LOCK_FAULT=$fault run_build_tool aacenc "$work/lock.wav" "$f" 2>&1); rc=$?
    else
      said=$(VOG_LOCK_FAULT=$fault dump --rewrite $args "$f"); rc=$?
    fi
    [ $rc -eq 4 ] || fail "$fault, $tool $args: answered $rc: $said"
    [[ "$said" == *"the system refuses to lock it for writing"* ]] || fail "$fault, $tool $args: not told: $said"
    [ "$(sum "$f")" = "$before" ] && [ -z "$(ls "$f".vog-* 2>/dev/null)" ] || fail "$fault, $tool $args: the file changed"
    locks=$((locks + 1))
  done <<'LIST'
mp4dump|--grow 300
mp4dump|--grow 4096 --copy
host|--tag title=a
aacenc|
LIST
done
echo "a lock the system refuses: $locks writes refused with status 4, the file as it was"

# A mending whose folder flush fails after it put the file back and removed
# its record (VOG_FILE_FAIL): the record is gone, and the words say so, never
# naming it as where the earlier content is kept.
stop_at mid "$f" "$work/end.m4a" --grow 300
cp "$f" "$work/stopped.m4a"
cp -p "$f.vog-undo" "$work/stopped.undo"
rm -f "$work/mend.steps"
VOG_FILE_LOG="$(hostpath "$work/mend.steps")" dump "$f" > /dev/null
n=$(awk '$2 == "delete" { deleted = 1 } deleted && $2 == "flushdir" { print $1; exit }' "$work/mend.steps")
cp "$work/stopped.m4a" "$f"
cp -p "$work/stopped.undo" "$f.vog-undo"
said=$(VOG_FILE_FAIL=${n:-0} dump "$f")
[ -n "$n" ] && [ ! -e "$f.vog-undo" ] && [ "$(sum "$f")" = "$(sum "$work/end.m4a")" ] &&
  [[ "$said" == *"was put back from "*"f.m4a.vog-undo, which was then removed"* && "$said" != *"kept in"* ]] ||
  fail "a mending whose folder flush failed (step ${n:-none}): $said"
rm -f "$f".vog-* "$work/stopped.m4a" "$work/stopped.undo"
echo "a mending whose folder flush failed: put back, the record removed and not named as kept"

# A name of 250 characters, whose records as "NAME.vog-backup" would pass the
# volume's 255-byte limit: rewritten through a copy (what the same rewrite
# makes of the file under a short name, byte for byte), and an encoding put
# onto it (the file takes its bytes through a copy), no record left.
long=$work/$(printf 'l%.0s' $(seq 246)).m4a
cp "$work/end.m4a" "$long"
cp "$work/end.m4a" "$work/short.m4a"
said=$(dump --rewrite --grow 4096 --copy "$long"); rc=$?
dump --rewrite --grow 4096 --copy "$work/short.m4a" > /dev/null
[ $rc -eq 0 ] && [ "$(sum "$long")" = "$(sum "$work/short.m4a")" ] ||
  fail "a 250-character name, rewritten through a copy: $rc: $said"
[ -f "$work/lock.wav" ] || run_build_tool aacdec "$work/end.m4a" "$work/lock.wav" > /dev/null 2>&1
said=$(run_build_tool aacenc "$work/lock.wav" "$long" 2>&1); rc=$?
[ $rc -eq 0 ] && [ "$(sum "$long")" != "$(sum "$work/short.m4a")" ] || fail "a 250-character name, encoded onto: $rc: $said"
left=$(ls "$work" | grep -E '^lll.*\.vog-')
[ -z "$left" ] || fail "a 250-character name: records left: $left"
rm -f "$long" "$work/short.m4a"
echo "a 250-character name: rewritten through a copy and encoded onto, no record left"

# A read-only volume with a record left beside the file.
if [ "$(id -u)" = 0 ] && mkdir -p "$work/ro" && mount -t tmpfs -o size=4m tmpfs "$work/ro" 2>/dev/null; then
  mounted=$work/ro
  g=$work/ro/f.m4a
  stop_at mid "$g" "$work/end.m4a" --grow 300
  for step in left lengthened none; do
    mount -o remount,rw "$mounted"
    case $step in
      lengthened) printf 'more' >> "$g" ;;
      none) rm -f "$g".vog-*; cp "$work/end.m4a" "$g" ;;
    esac
    mount -o remount,ro "$mounted" || fail "remount read-only"
    before=$(sum "$g")
    if [ $step != none ]; then
      keep=$(sum "$g.vog-undo")
      said=$(dump "$g")
      [ "$(sum "$g")" = "$before" ] && [ "$(sum "$g.vog-undo")" = "$keep" ] || fail "read-only, $step: changed: $said"
      [[ "$said" == *"f.m4a cannot be written (the volume is read-only): the records an interrupted write left beside it ("*"f.m4a.vog-undo) were not applied; they were left as they are"* ]] ||
        fail "read-only, $step: the reader did not say why the record was not applied: $said"
      [[ "$said" != *"was changed after an interrupted write"* ]] || fail "read-only, $step: a change named: $said"
    fi
    # Both runtimes' writers say why alike, with or without a record left.
    for tool in mp4dump host; do
      [ "$tool" = host ] && [ "$win" = OFF ] && continue
      if [ $tool = host ]; then said=$(run_build_tool host tag "$g" --tag title=a 2>&1); rc=$?
      else said=$(dump --rewrite --grow 300 "$g"); rc=$?; fi
      [ $rc -eq 4 ] && [[ "$said" == *"the volume is read-only"* ]] ||
        fail "read-only, $step: $tool answered $rc: $said"
      [ "$(sum "$g")" = "$before" ] || fail "read-only, $step: $tool changed the file"
    done
  done
  umount "$mounted" && mounted=
  echo "a read-only volume: the record named and left, the writes refused with status 4 on both roads"
else
  echo "note: no file system could be mounted (not root, or not permitted): the read-only volume is left out"
fi


# 5. A volume attached again under another device number (as root, where
# loop devices can be set up): the record names its file by the inode, which
# stays, so the next program to open the file mends it. An ext2 image through
# a loop device; after the stop it is unmounted, detached, and attached to
# another loop device (the first held by another image), then the file is
# read: it holds what its record says (the original stopped mid-write, the
# whole new content stopped at the records' removal), ffmpeg decodes it to the
# original's audio, and no record is left.
# attach IMAGE: a loop device for IMAGE in $loop, undone on exit.
attach() { loop=$(losetup -f --show "$1" 2>/dev/null) && [ -n "$loop" ] && loops="$loops $loop"; }
detach() { losetup -d "$1" && loops=${loops/ $1/}; }
# attach_other IMAGE AVOID: a loop device other than AVOID for IMAGE, in
# $loop (another program may free and take devices meanwhile: a device that
# comes back as AVOID is held while the next is asked for, then let go).
attach_other() {
  local held="" found=1 try
  for try in 1 2 3 4; do
    attach "$1" || break
    if [ "$loop" != "$2" ]; then found=0 && break; fi
    held="$held $loop"
  done
  for try in $held; do detach "$try"; done
  return $found
}
# decoded FILE: ffmpeg's decode of FILE, its md5 in $decoded_said and its
# complaints in $work/ffmpeg.err, ffmpeg asked once for each content (by its
# md5).
declare -A decoded_by_sum=() decoded_errs=()
decoded() {
  local s
  s=$(sum "$1")
  if [ -z "${decoded_by_sum[$s]+set}" ]; then
    decoded_by_sum[$s]=$(ffmpeg -nostdin -v error -i "$1" -f s16le - 2>"$work/ffmpeg.err" | md5sum | cut -d' ' -f1)
    decoded_errs[$s]=$(cat "$work/ffmpeg.err")
  fi
  decoded_said=${decoded_by_sum[$s]}
  printf '%s' "${decoded_errs[$s]}" > "$work/ffmpeg.err"
}
vol=$work/vol
if [ "$(id -u)" = 0 ] && [ -e /dev/loop-control ] && have_tool losetup mke2fs && mkdir -p "$vol" &&
  truncate -s 8M "$work/vol.img" "$work/hold.img" && mke2fs -q -F "$work/vol.img" && attach "$work/vol.img" &&
  mount "$loop" "$vol" 2>/dev/null; then
  mounted=$vol
  decoded "$work/end.m4a"
  audio=$decoded_said
  remounts=0
  while IFS='|' read -r who which args; do
    [ "$who" = host ] && [ "$win" = OFF ] && continue
    what="$who $args stopped at $which"
    g=$vol/f.m4a
    # shellcheck disable=SC2086
    writer=$who stop_at "$which" "$g" "$work/end.m4a" $args || continue
    # The content a whole write gives: what the write alone made (stop_at).
    [ "$stop_made_rc" = 0 ] || fail "$what: the whole write failed"
    cp "$stop_made" "$work/new.m4a"
    inode=$(stat -c %i "$g") dev=$(stat -c %d "$g")
    freed=$loop
    umount "$vol" && mounted= && detach "$freed" || { fail "$what: unmount or detach"; break; }
    # The device just freed is taken by another image (or, taken by then,
    # another device is): the volume gets another.
    hold=
    if losetup "$freed" "$work/hold.img" 2>/dev/null; then
      hold=$freed loops="$loops $freed"
    else
      attach "$work/hold.img" && hold=$loop
    fi
    attach_other "$work/vol.img" "$freed" && mount "$loop" "$vol" && mounted=$vol ||
      { fail "$what: attaching again"; break; }
    [ -n "$hold" ] && detach "$hold"
    [ "$(stat -c %d "$g")" != "$dev" ] && [ "$(stat -c %i "$g")" = "$inode" ] ||
      fail "$what: attached again as $(stat -c '%d, inode %i' "$g"), before $dev, inode $inode"
    said=$(dump "$g")
    want=$work/end.m4a
    [ "$which" = end ] && want=$work/new.m4a
    [ "$(sum "$g")" = "$(sum "$want")" ] ||
      fail "$what: not mended to $([ "$which" = end ] && echo "the new" || echo "the old") content: $said"
    [ -z "$(ls "$g".vog-* 2>/dev/null)" ] || fail "$what: records left: $(ls "$g".vog-*): $said"
    decoded "$g"
    [ "$decoded_said" = "$audio" ] && [ ! -s "$work/ffmpeg.err" ] ||
      fail "$what: ffmpeg's decode differs from the original's: $(head -3 "$work/ffmpeg.err")"
    rm -f "$g".vog-*
    remounts=$((remounts + 1))
  done <<'LIST'
mp4dump|mid|--grow 300
mp4dump|end|--grow 300
mp4dump|2|--grow 4096 --copy
mp4dump|end|--grow 4096 --copy
host|mid|--tag title=remounted
host|end|--tag title=remounted
LIST
  echo "a volume attached again under another device number: $remounts stopped writes mended, no record left"
  # Two volumes number their first files alike: a writer holding the lock of
  # the one volume's file (paused before its first change) keeps no writer of
  # the other volume's file of the same inode number out, in either runtime.
  vol2=$work/vol2
  if mkdir -p "$vol2" && mke2fs -q -F "$work/hold.img" && attach "$work/hold.img" && mount "$loop" "$vol2"; then
    cp "$work/end.m4a" "$g" && rm -f "$g".vog-* && cp "$work/end.m4a" "$vol2/f.m4a"
    [ "$(stat -c %i "$g")" = "$(stat -c %i "$vol2/f.m4a")" ] ||
      echo "note: the two volumes' files have inodes $(stat -c '%i' "$g" "$vol2/f.m4a" | tr '\n' ' ')"
    watch_init "$work"
    # shellcheck disable=SC2317
    hold_lock() { VOG_FILE_LOG=$(hostpath "$work/holder.log") VOG_FILE_PAUSE=1 dump --rewrite --grow 300 "$g"; }
    watched holder "$work/holder.log" hold_lock > /dev/null 2>&1
    holder=$pid
    if watched_pause holder; then
      for who in mp4dump host; do
        [ "$who" = host ] && [ "$win" = OFF ] && continue
        said=$(writer=$who write_it "$vol2/f.m4a" $([ "$who" = host ] && echo --tag title=other || echo --grow 300) 2>&1) ||
          fail "a lock held on the other volume's file of the same inode number kept $who out: $said"
      done
    else
      fail "the writer holding the first volume's file never paused"
    fi
    touch "$work/holder.log.go"
    watched_end holder "$holder" > /dev/null || fail "the paused writer failed: $(cat "$work/holder.log.lines")"
    umount "$vol2" && detach "$loop"
  else
    fail "a second volume could not be made and mounted"
  fi
else
  echo "note: no loop device could be set up and mounted (not root, no /dev/loop-control, or not permitted): the volume attached again is left out"
fi

exit $status
