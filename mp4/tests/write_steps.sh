#!/usr/bin/env bash
# Writes into a user's file stopped at every one of their steps, with the file
# layer's fault switch (VOG_FILE_FAULT=N ends the process before its Nth
# create, write, truncate, flush, folder flush, rename or delete, as a kill
# would; VOG_FILE_LOG lists them in order). The writes: `mp4dump --rewrite`
# in place (also of a file with media data on both sides of 'moov', whose
# 'mdat' after it moves in place, and of one whose room before a last 'moov'
# takes the growth, 'moov' written earlier) and through the copy and, in the Windows
# builds, the host's `tag` in place (also a shorter value in a file with no
# room, which leaves the bytes it frees as a 'free' box) and through the copy
# and its `render` onto an existing file.
# 1. Kills: after a stop at any step, the file is the old one or the new one
#    (a whole run's file, which must decode through ffmpeg without an error
#    to the original's audio, or a fresh render's for a render),
#    or a damaged one that the next program to open it (mp4dump's listing, the
#    host's `tags`) puts back, saying so; nothing is left beside it but a
#    render's own unfinished `~vog` file. Every file beside a 600 target, at
#    every step, is readable by no one but its owner and group. At every
#    step of mp4dump's rewrites also: the file then replaced by a `cp`
#    (a stale record: the copy is kept, nothing put back), or each record
#    left then damaged by a flipped byte (the file is not changed).
# 2. Power cuts: in the full run's list of steps (on every build), no byte of
#    the file changes before its undo record, or its backup and then its
#    check record, is complete, flushed, under its own name and its folder
#    flushed; the file is flushed after its last change and before the
#    records are removed, and the folder after that. A file that shrinks is
#    cut only once what was written into it was flushed: a change of the
#    file's length never follows a write without a flush of the file between
#    them.
# 3. Two writers: two `mp4dump --rewrite --grow 4096 --copy` of one file
#    started together, 20 times, leave a whole file (mp4dump lists it, ffmpeg
#    decodes it without an error to the original's audio); a refused writer
#    says so and fails. In the Windows builds two host `tag` runs at once
#    never leave a damaged file.
# 4. A record in the way that cannot be put back (a folder of its name) is
#    named by the refusal, and the file is as it was.
# 5. The folder's flush after the records' removal fails (VOG_FILE_FAIL): the
#    new content is on the disk and the records are gone, so the write stands
#    and says so (status 0), the file being what a whole run makes of it.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
. "$VOG_SOURCE_DIR/mp4/tests/write_lib.sh"
require_tool ffmpeg
work=$(mktemp -d)
trap 'write_test_end; chmod -R u+w "$work"; rm -rf "$work"' EXIT
# What the host's runs leave in the Wine prefix's temporary folder is judged
# at the end (scratch_sweep_check).
scratch_snapshot "$work/scratch.before"
watchdog_start "$work/progress"
# ffmpeg's decode of the same bytes, made once; up to 3 stopped writes side by
# side (each waits on its flushes and, under Wine, on its start).
sum_tmp=$work/sum
audio_cache=$work/audio
mkdir "$audio_cache"
lanes=3

dump() { run_build_tool mp4dump "$@" 2>&1; }
# (Its words keep their carriage returns: only failures' messages show them.)
host() { run_tool host "$@" 2>&1; }
win=${VOG_WIN32:-OFF}
# Wine's services stay up between the test's programs.
[ "$win" != ON ] || keep_wine ""

# The steps of one write: runs "$@" with the log on into $work/steps.
logged() { rm -f "$work/steps"; VOG_FILE_LOG="$(hostpath "$work/steps")" "$@" > "$work/said" 2>&1; }

# check_order NAME FILE: the power-cut rules over $work/steps for writes into
# FILE (by its name).
check_order() {
  local name=$1 t
  t=$(basename "$2")
  sed -E 's/^[0-9]+ (stop )?//; s#[^ ]*[/\\]##g' "$work/steps" | awk -v t="$t" -v name="$name" '
    function bad(why) { print "FAIL: " name ": " why " (step " NR ": " $0 ")"; failed = 1 }
    $1 == "flush" && $2 == t ".vog-partial" { recordFlushed = 1 }
    $1 == "rename" && $2 == t ".vog-partial" && ($4 == t ".vog-check" || $4 == t ".vog-undo") {
      if (!recordFlushed) bad("the record was named before it was flushed")
      named = 1; copy = $4 == t ".vog-check"
    }
    $1 == "create" && $2 == t ".vog-backup" { backupMade = 1; backupFlushed = 0; backupReady = 0 }
    $1 == "flush" && $2 == t ".vog-backup" { backupFlushed = 1 }
    $1 == "flushdir" && backupFlushed && !named { backupReady = 1 }
    $1 == "write" && $2 == t ".vog-backup" && backupFlushed { bad("the backup was written after its flush") }
    $1 == "flushdir" && named {
      if (copy && !backupReady) bad("the check record was named before its backup was flushed with its folder")
      ready = 1; named = 0
    }
    ($1 == "write" || $1 == "truncate") && $2 == t {
      if (!ready) bad("the file changed before its records and folder were flushed")
      changed = NR; wrote = 1
    }
    $1 == "write" && $2 == t { written = 1 }
    $1 == "truncate" && $2 == t && written { bad("the file was cut before what was written into it was flushed") }
    $1 == "flush" && $2 == t { written = 0 }
    $1 == "flush" && $2 == t && changed { flushedAfter = NR }
    $1 == "delete" && $2 == t ".vog-backup" && changed && flushedAfter < changed {
      bad("the backup was removed before the file was flushed")
    }
    $1 == "delete" && ($2 == t ".vog-check" || $2 == t ".vog-undo") {
      if (changed && flushedAfter < changed) bad("the record was removed before the file was flushed")
      removed = NR; ready = 0; recordFlushed = 0; backupReady = 0
    }
    $1 == "flushdir" && removed { dirAfter = 1 }
    END {
      if (wrote && !removed) { print "FAIL: " name ": the record was never removed"; failed = 1 }
      if (wrote && !dirAfter) { print "FAIL: " name ": no folder flush after the record was removed"; failed = 1 }
      exit failed
    }' || { failures=$((failures + 1)); status=1; }
}

# stopped_write CASE N FILE HOSTFILE ORIGINAL WRITE...: a copy of ORIGINAL in
# the folder CASE, under FILE's name, written by WRITE (FILE's path, as it is
# or as the program opens it, HOSTFILE, given instead as the copy's) stopped at
# step N; its steps logged into CASE.steps, what it said into CASE.said.
# ORIGINAL is a file of mode 600, whose mode the copy takes. Under Wine a
# program now and then ends before it runs, with not one step logged: it is
# run once more.
stopped_write() {
  local dir=$1 n=$2 f=$3 hf=$4 orig=$5 a args=() copy try log
  shift 5
  copy=$dir/${f##*/}
  hostpath_v "$copy"
  for a in "$@"; do
    if [ "$a" = "$f" ]; then args+=("$copy")
    elif [ "$a" = "$hf" ]; then args+=("$hostpath_said")
    else args+=("$a"); fi
  done
  hostpath_v "$dir.steps"; log=$hostpath_said
  for try in 1 2; do
    [ $try = 1 ] || rm -f "$dir.steps"
    cp --preserve=mode "$orig" "$copy"
    VOG_FILE_FAULT=$n VOG_FILE_LOG=$log "${args[@]}" > "$dir.said" 2>&1
    [ -s "$dir.steps" ] && break
  done
}

# read_each READER NAME CASE...: the next program to meet the files (READER
# "dump": mp4dump's listing, "tags": the host's tags), one process for the
# file NAME of every case's folder in turn (a list of runs, one a file); what
# it said of each (standard error, then output) into CASE.read.
read_each() {
  local reader=$1 name=$2 c files=() i=0 said=() rc=()
  shift 2
  for c in "$@"; do files+=("$c/$name"); done
  if [ "$reader" = tags ]; then
    run_tool host tags --each "${files[@]}" > "$work/each.out" 2> "$work/each.err"
  else
    run_build_tool mp4dump --each "${files[@]}" > "$work/each.out" 2> "$work/each.err"
  fi
  list_split "$reader of every step" $? said rc "$work/each.err" "$work/each.out"
  for c in "$@"; do
    i=$((i + 1))
    [ -n "${rc[i]:-}" ] || fail "$reader of every step: no status for the file of $c: ${said[0]:-}"
    printf '%s' "${said[i]:-}" > "$c.read"
  done
}

# kill_each NAME FILE ORIGINAL READER MEDIA WRITE...: the write stopped at each
# of its steps, from a fresh copy of ORIGINAL each time (FILE's name in a
# folder of the step's own, up to $lanes side by side); READER is "dump" or
# "tags", the next program to meet the file (one process reads the files of
# every step in turn). The whole run's file (written at FILE), the "new" one a
# stopped write may end as, must first decode through ffmpeg, without an error
# line, to the audio of MEDIA (the original for a tag write or a rewrite, a
# render of the same WAV for a render): a whole run that damages the media
# fails here instead of defining what is expected.
kill_each() {
  local name=$1 f=$2 orig=$3 reader=$4 media=$5 n steps old new got after said mode want newaudio c v other base
  local hf line lines=() files=() left
  shift 5
  base=${f##*/}
  hostpath_v "$f"; hf=$hostpath_said
  audio_known "$media"; want=$audio_said
  [[ "$want" == MD5=* && "$want" != *$'\n'* ]] || { fail "$name: ffmpeg does not decode $media cleanly: [$want]"; return; }
  cp "$orig" "$f"; chmod 600 "$f"
  progress "$name: the full write"
  logged "$@" || { fail "$name: the full write failed: $(cat "$work/said")"; return; }
  cp "$work/said" "$work/said.full"
  check_order "$name" "$f"
  sums "$f" "$orig"; new=${sum_of[$f]} old=${sum_of[$orig]}
  audio_known "$f"; newaudio=$audio_said
  [ "$newaudio" = "$want" ] ||
    { fail "$name: the whole run's file does not keep the media: ffmpeg gives [$newaudio] for [$want]"; return; }
  [ "$new" != "$old" ] || fail "$name: the write changed nothing"
  left=("$f".vog-*)
  [ ! -e "${left[0]}" ] || fail "$name: the full write left ${left[*]}"
  mapfile -t lines < "$work/steps"; steps=${#lines[@]}
  # The copies the stopped writes start from, of mode 600 (each copy takes it).
  cp "$orig" "$work/orig600"; chmod 600 "$work/orig600"
  # The cases of each step: k, the kill, its file met by the reader as the
  # write left it; with mp4dump's listing as the reader also s, a stale record
  # (the file replaced by a cp after the stop), and x, each record left then
  # damaged by a flipped byte.
  local variants=(k) cases=()
  [ "$reader" = dump ] && variants+=(s x)
  rm -rf "$work/c"; mkdir "$work/c"
  for ((n = 1; n <= steps; n++)); do
    for v in "${variants[@]}"; do cases+=("$work/c/$v$n"); done
  done
  mkdir "${cases[@]}"
  progress "$name: stopped at each of its $steps steps, in lanes"
  for c in "${cases[@]}"; do
    n=${c##*/[ksx]}
    in_lane stopped_write "$c" "$n" "$f" "$hf" "$work/orig600" "$@"
  done
  lanes_wait
  # Each damaged record: a byte in its middle flipped (one python for all).
  local damaged=0 records=() record stopped=() modes=()
  declare -A got_of=()
  for ((n = 1; n <= steps; n++)); do
    c=$work/c/k$n
    line=
    [ -f "$c.steps" ] && while read -r line; do [[ "$line" == "$n stop"* ]] && break; line=; done < "$c.steps"
    [ -n "$line" ] || { fail "$name: the run did not stop at step $n: $(cat "$c.said")"; continue; }
    stopped+=("$n")
    files+=("$c"/*)
  done
  # Private files: nothing beside the 600 target is readable by others (one
  # stat for every step's files).
  [ ${#files[@]} -eq 0 ] || mapfile -t modes < <(stat -c '%a %n' -- "${files[@]}")
  for line in "${modes[@]}"; do
    mode=${line%% *} other=${line#* }
    n=${other%/*} n=${n##*/k}
    [ $((8#$mode & 8#007)) -eq 0 ] || fail "$name, stop at $n: ${other##*/} is $mode beside a 600 file"
  done
  files=()
  for n in "${stopped[@]}"; do files+=("$work/c/k$n/$base"); done
  sums "${files[@]}"
  # The files neither old nor new (a render's differ from run to run) decoded
  # by one ffmpeg where it can.
  local odd=()
  for c in "${files[@]}"; do [ "${sum_of[$c]:-}" = "$old" ] || [ "${sum_of[$c]:-}" = "$new" ] || odd+=("$c"); done
  audio_batch "${odd[@]}"
  sums "${files[@]}"
  for n in "${stopped[@]}"; do
    c=$work/c/k$n
    got=${sum_of[$c/$base]:-}
    # A render's file differs from run to run (its creation time): a whole
    # one decodes to the full run's audio.
    [ "$got" != "$old" ] && [ "$got" != "$new" ] && audio_known "$c/$base" && [ "$audio_said" = "$newaudio" ] && got=$new
    got_of[k$n]=$got
  done
  for ((n = 1; n <= steps; n++)); do
    [ "$reader" = dump ] || break
    cp "$work/other.m4a" "$work/c/s$n/$base"
    for record in "$work/c/x$n/$base".vog-undo "$work/c/x$n/$base".vog-check; do
      [ -s "$record" ] || continue
      records+=("$record")
      damaged=$((damaged + 1))
    done
  done
  [ ${#records[@]} -eq 0 ] || /usr/bin/python3 -c 'import sys
for name in sys.argv[1:]:
    b = bytearray(open(name, "rb").read()); b[len(b) // 2] ^= 1
    open(name, "wb").write(b)' "${records[@]}"
  if [ "$reader" = dump ]; then
    files=()
    for ((n = 1; n <= steps; n++)); do files+=("$work/c/s$n/$base" "$work/c/x$n/$base"); done
    sums "${files[@]}"
    for ((n = 1; n <= steps; n++)); do
      got_of[s$n]=${sum_of[$work/c/s$n/$base]:-} got_of[x$n]=${sum_of[$work/c/x$n/$base]:-}
    done
  fi
  progress "$name: $reader of every step's file"
  read_each "$reader" "$base" "${cases[@]}"
  # Every case's file after the read (one md5sum).
  files=()
  for c in "${cases[@]}"; do files+=("$c/$base"); done
  sums "${files[@]}"
  declare -A after_of=()
  for c in "${cases[@]}"; do after_of[${c##*/}]=${sum_of[$c/$base]:-}; done
  odd=()
  for n in "${stopped[@]}"; do
    c=$work/c/k$n/$base
    [ "${after_of[k$n]}" = "$old" ] || [ "${after_of[k$n]}" = "$new" ] || odd+=("$c")
  done
  audio_batch "${odd[@]}"
  for n in "${stopped[@]}"; do
    c=$work/c/k$n
    got=${got_of[k$n]}
    said=
    [ -f "$c.read" ] && { IFS= read -r -d '' said < "$c.read"; said=${said%$'\n'}; }
    after=${after_of[k$n]}
    [ "$after" != "$old" ] && [ "$after" != "$new" ] && audio_known "$c/$base" && [ "$audio_said" = "$newaudio" ] && after=$new
    # A damaged file is put back; a new one whose record was still there may
    # be put back too (the write had not ended); either is told.
    if [ "$got" != "$old" ] && [ "$got" != "$new" ]; then
      [ "$after" = "$old" ] || fail "$name, stop at $n: a damaged file was not put back"
    fi
    [ "$after" = "$old" ] || [ "$after" = "$new" ] || fail "$name, stop at $n: damaged after the next read"
    if [ "$after" != "$got" ] && [[ "$said" != *"put back from"*"$base.vog-"* ]]; then
      fail "$name, stop at $n: the file was put back without a word: [$said]"
    fi
    left=("$c/$base".vog-*)
    [ ! -e "${left[0]}" ] || fail "$name, stop at $n: left beside after the next read: ${left[*]}"
  done
  echo "$name: stopped at each of its $steps steps: old, new, or put back and told"
  [ "$reader" = dump ] || { rm -rf "$work/c"; return 0; }
  # A stale record (the file replaced by a cp after the stop) and a damaged
  # one, at every step: the file is not changed, nor told of a put back; a
  # stale record is kept, and told.
  local stale=0 variant
  for ((n = 1; n <= steps; n++)); do
    for v in s x; do
      c=$work/c/$v$n
      if [ $v = s ]; then variant=stale; else variant=damaged; fi
      said=
      [ -f "$c.read" ] && { IFS= read -r -d '' said < "$c.read"; said=${said%$'\n'}; }
      [ "${after_of[$v$n]}" = "${got_of[$v$n]}" ] || fail "$name, stop at $n, $variant record: the file was changed: [$said]"
      [[ "$said" != *"content was put back"* ]] || fail "$name, stop at $n, $variant record: told of a put back: [$said]"
      [ $variant = stale ] && [ -e "$c/$base.vog-undo" -o -e "$c/$base.vog-check" ] && stale=$((stale + 1)) &&
        { [[ "$said" == *"was changed after an interrupted write"* ]] || fail "$name, stop at $n: not told: [$said]"; }
    done
  done
  echo "$name: a stale record kept the newer file ($stale steps), a damaged one changed nothing ($damaged steps)"
  rm -rf "$work/c"
}

# Two sources: 'moov' before 'mdat' (a larger 'moov' moves the media: through a
# copy) and after it (it grows in place).
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=2:sample_rate=44100" -c:a aac -b:a 64k \
  -movflags +faststart "$work/orig.m4a" || fail "ffmpeg source"
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=2:sample_rate=44100" -c:a aac -b:a 64k \
  "$work/end.m4a" || fail "ffmpeg source"
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=660:duration=1:sample_rate=44100" -c:a aac -b:a 96k \
  "$work/other.m4a" || fail "ffmpeg source"
mkdir -p "$work/d"

# 1, 2. mp4dump's rewrites.
kill_each "mp4dump --rewrite --grow 300 (in place)" "$work/d/f.m4a" "$work/end.m4a" dump "$work/end.m4a" \
  run_build_tool mp4dump --rewrite --grow 300 "$work/d/f.m4a"
grep -q "in place" "$work/said.full" || fail "the in-place rewrite took another way: $(cat "$work/said.full")"
# The last 8 units in an 'mdat' after 'moov': it moves as 'moov' grows, in
# place, its bytes at both places in the undo record.
/usr/bin/python3 "$VOG_SOURCE_DIR/mp4/tests/media_layout.py" split 8 "$work/end.m4a" "$work/after.m4a" ||
  fail "media_layout.py"
kill_each "mp4dump --rewrite --grow 300 (in place, an 'mdat' after 'moov' moves)" "$work/d/f.m4a" \
  "$work/after.m4a" dump "$work/after.m4a" run_build_tool mp4dump --rewrite --grow 300 "$work/d/f.m4a"
grep -q "in place" "$work/said.full" || fail "the in-place rewrite took another way: $(cat "$work/said.full")"
# Room before a last 'moov' takes its growth: 'moov' is written earlier, over
# the room's last bytes and its own old place, in place; the file keeps its
# length.
/usr/bin/python3 "$VOG_SOURCE_DIR/mp4/tests/room_layout.py" before-moov free 4096 "$work/end.m4a" \
  "$work/before.m4a" || fail "room_layout.py"
kill_each "mp4dump --rewrite --grow 300 (in place, room before a last 'moov' taken)" "$work/d/f.m4a" \
  "$work/before.m4a" dump "$work/before.m4a" run_build_tool mp4dump --rewrite --grow 300 "$work/d/f.m4a"
grep -q "in place" "$work/said.full" || fail "the in-place rewrite took another way: $(cat "$work/said.full")"
[ "$(stat -c%s "$work/d/f.m4a")" = "$(stat -c%s "$work/before.m4a")" ] ||
  fail "room before a last 'moov': $(stat -c%s "$work/before.m4a") bytes became $(stat -c%s "$work/d/f.m4a")"
kill_each "mp4dump --rewrite --grow 4096 --copy" "$work/d/f.m4a" "$work/orig.m4a" dump "$work/orig.m4a" \
  run_build_tool mp4dump --rewrite --grow 4096 --copy "$work/d/f.m4a"

# The host's writes (the plug-in).
if [ "$win" = ON ]; then
  ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=330:duration=2:sample_rate=44100" -ac 2 -c:a pcm_s16le \
    "$work/in.wav" || fail "ffmpeg WAV"
  host render "$(hostpath "$work/in.wav")" "$(hostpath "$work/rendered.m4a")" --preset 0 > /dev/null ||
    fail "render of the source"
  kill_each "host tag (in place)" "$work/d/f.m4a" "$work/rendered.m4a" tags "$work/rendered.m4a" \
    host tag "$(hostpath "$work/d/f.m4a")" --tag "title=In place"
  long=$(head -c 6000 /dev/zero | tr '\0' 'x')
  kill_each "host tag (through a copy)" "$work/d/f.m4a" "$work/orig.m4a" tags "$work/orig.m4a" \
    host tag "$(hostpath "$work/d/f.m4a")" --tag "title=$long"
  # 'moov' first and no room anywhere (ffmpeg's +faststart without its
  # 'free'): a shorter title leaves the bytes it frees as a 'free' box, in
  # place, the media data where it lay.
  ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=2:sample_rate=44100" -c:a aac -b:a 64k \
    -movflags +faststart -metadata "title=The title before it was shortened" "$work/titled.m4a" &&
    /usr/bin/python3 "$VOG_SOURCE_DIR/mp4/tests/media_layout.py" first "$work/titled.m4a" "$work/noroom.m4a" ||
    fail "the source with no room"
  kill_each "host tag (a shorter title in place, no room)" "$work/d/f.m4a" "$work/noroom.m4a" tags \
    "$work/noroom.m4a" host tag "$(hostpath "$work/d/f.m4a")" --tag "title=The title"
  grep -q "f.m4a.vog-undo" "$work/steps" && ! grep -q "f.m4a.vog-backup" "$work/steps" ||
    fail "the shorter title took another way than in place: $(cat "$work/steps")"
  # The render of the source above is a fresh render of the same WAV.
  kill_each "host render onto an existing file" "$work/d/f.m4a" "$work/orig.m4a" tags "$work/rendered.m4a" \
    host render "$(hostpath "$work/in.wav")" "$(hostpath "$work/d/f.m4a")" --preset 0
fi

# 3. Two writers at once.
progress "two writers at once"
if [ "$win" != ON ]; then
  audio_known "$work/orig.m4a"; want=$audio_said
  refused=0 runs=()
  for run in $(seq 1 20); do
    mkdir "$work/two$run"; runs+=("$work/two$run")
    cp "$work/orig.m4a" "$work/two$run/two.m4a"
    dump --rewrite --grow 4096 --copy "$work/two$run/two.m4a" > "$work/a.out" 2>&1 & a=$!
    dump --rewrite --grow 4096 --copy "$work/two$run/two.m4a" > "$work/b.out" 2>&1 & b=$!
    wait $a; ra=$?; wait $b; rb=$?
    for r in "$ra a" "$rb b"; do
      set -- $r
      if [ "$1" -ne 0 ]; then
        grep -q "another program is writing .*two.m4a" "$work/$2.out" ||
          fail "two writers, run $run: writer $2 failed without saying it was refused: $(cat "$work/$2.out")"
        refused=$((refused + 1))
      fi
    done
  done
  # mp4dump lists every run's file (one process: its status is 0 when each
  # file's is), and ffmpeg decodes each to the original's audio.
  dump --each "${runs[@]/%//two.m4a}" > "$work/each.out"
  code=$?
  [ $code = 0 ] || fail "two writers: mp4dump does not list every file: $(grep -v '^[0-9]' "$work/each.out")"
  list_split "two writers: mp4dump --each" $code listed listed_rc "$work/each.out"
  for run in $(seq 1 20); do
    audio_known "$work/two$run/two.m4a"; got=$audio_said
    [ "$got" = "$want" ] || fail "two writers, run $run: ffmpeg decodes [$got], the original [$want]"
  done
  echo "two writers at once, 20 runs: whole every time ($refused refused, saying so)"
else
  audio_known "$work/rendered.m4a"; want=$audio_said
  for run in $(seq 1 6); do
    cp "$work/rendered.m4a" "$work/two.m4a"
    host tag "$(hostpath "$work/two.m4a")" --tag "title=$long" > "$work/a.out" & a=$!
    host tag "$(hostpath "$work/two.m4a")" --tag "artist=$long" > "$work/b.out" & b=$!
    wait $a; wait $b
    audio_known "$work/two.m4a"; got=$audio_said
    [ "$got" = "$want" ] || fail "two host tag runs, run $run: ffmpeg decodes [$got], the original [$want]"
    [ -z "$(ls "$work"/two.m4a.* 2>/dev/null)" ] || fail "two host tag runs, run $run: left $(ls "$work"/two.m4a.*)"
  done
  echo "two host tag runs at once, 6 runs: whole every time"
fi

# 4. A record in the way that cannot be put back is named.
progress "a record in the way"
cp "$work/orig.m4a" "$work/way.m4a"
mkdir "$work/way.m4a.vog-backup"
said=$(dump --rewrite --grow 4096 --copy "$work/way.m4a"); rc=$?
[ $rc -ne 0 ] || fail "a rewrite past a record in the way succeeded"
[[ "$said" == *"way.m4a.vog-backup is in the way"* ]] || fail "the record in the way was not named: [$said]"
cmp -s "$work/orig.m4a" "$work/way.m4a" || fail "the refused rewrite changed the file"
echo "a record in the way: refused, named, the file as it was"

# 5. The last folder flush fails.
# flush_fails NAME FILE ORIGINAL COMMAND...: COMMAND (writing FILE, from
# ORIGINAL) run whole, logged, then again with its last folder flush failing.
flush_fails() {
  local name=$1 f=$2 orig=$3 n whole said rc
  shift 3
  progress "$name, the last folder flush failing"
  cp "$orig" "$f"
  logged "$@" || { fail "$name: the whole run failed: $(cat "$work/said")"; return; }
  whole=$(sum "$f")
  n=$(awk '$2 == "flushdir" { n = $1 } END { print n }' "$work/steps")
  [ -n "$n" ] || { fail "$name: no folder flush in the steps"; return; }
  cp "$orig" "$f"
  said=$(VOG_FILE_FAIL=$n "$@" 2>&1); rc=$?
  [ $rc -eq 0 ] || fail "$name: the last folder flush failing failed the write ($rc): [$said]"
  [ "$(sum "$f")" = "$whole" ] || fail "$name: the file is not what the whole run makes: [$said]"
  [ -z "$(records "$f")" ] || fail "$name: records left: $(records "$f")"
  echo "$name, the last folder flush failing: the write stands"
}
flush_fails "mp4dump in place" "$work/d/f.m4a" "$work/end.m4a" \
  run_build_tool mp4dump --rewrite --grow 300 "$work/d/f.m4a"
flush_fails "mp4dump through a copy" "$work/d/f.m4a" "$work/orig.m4a" \
  run_build_tool mp4dump --rewrite --grow 4096 --copy "$work/d/f.m4a"
if [ "$win" = ON ]; then
  flush_fails "host tag through a copy" "$work/d/f.m4a" "$work/orig.m4a" \
    host tag "$(hostpath "$work/d/f.m4a")" --tag "title=$long"
fi

scratch_sweep_check "$work/scratch.before" "$work"
exit $status
