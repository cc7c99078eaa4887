#!/usr/bin/env bash
# A write that reports success keeps the media: one table of writers, layouts
# and changes, every write judged by programs other than ours.
# Writers: the host's `tag` (iTunes items in .m4a and .m4b files, 3GPP assets
# and ID3 in .mp4 files, the iTunes items there kept in step) and the
# metadata summary object's write (the DLL's exported writer, through
# metasummarytool: iTunes items in .m4a files, all three kinds in .mp4
# files), both Windows builds only;
# mp4dump --rewrite with --grow and through the copy (--copy), and
# mp4dump --remux, on every build.
# Layouts, 2 s of audio each: ffmpeg's +faststart ('moov' first, its 8-byte
# 'free' after it), and without that 'free' (no room anywhere: a removed field
# leaves the bytes it frees as a 'free' box in place);
# 'moov' last; our own encoding with its room (the host's render, aacenc
# natively); ffmpeg's -c copy +faststart remux of it; AtomicParsley's output
# with a cover; audio with video; two AAC tracks; 'co64' offsets; a trailer
# after the last box; the media data in two 'mdat' boxes.
# Changes (the tag writers): a short title; a 6,000-character title with an
# artist (and a date, in the iTunes items); a field removed (an empty value). mp4dump's rewrites
# change no tag: their forms are the changes.
# After a write that reports success: ffmpeg decodes the same audio (and
# video) samples as before with no error line, aacdec decodes the file whole
# to the same samples as before, ffmpeg's format tags and mutagen hold the
# new fields and every item that was there. A write that refuses says why and
# leaves the file byte for byte as it was. The host's writes run in one
# host process and mp4dump's in one mp4dump process (their lists of runs),
# beside the summary tool's, a few at a time; one aacdec process then decodes
# each content written once, and one write_judge.py process judges the whole
# table (ffmpeg reading every file in one process, each alone again, and
# ffprobe for the tags, when it says anything).
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe AtomicParsley py:mutagen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
win=${VOG_WIN32:-OFF}
here=$(cd "$(dirname "$0")" && pwd)
ff() { ffmpeg -nostdin -hide_banner -v error -y "$@"; }
# The cases run this many at a time: throttle waits for a slot, $running
# counts the jobs started and not yet waited for.
jobs=4 running=0
throttle() {
  if [ $running -ge $jobs ]; then wait -n; running=$((running - 1)); fi
  running=$((running + 1))
}
# md5s FILE...: the md5 of each FILE into md5[FILE], by one md5sum process.
declare -A md5
md5s() {
  local h f
  [ $# -gt 0 ] || return 0
  while read -r h f; do md5[$f]=$h; done < <(md5sum -- "$@")
}

# --- The layouts, made once.
cd "$work" || exit 1
mkdir fix
tagged=(-metadata "title=Old Title" -metadata "artist=Old Artist" -metadata "album=Old Album")
sine() { echo "sine=frequency=$1:duration=2:sample_rate=44100"; }
# One ffmpeg process makes every source (each output its own encoding).
ff -f lavfi -i "$(sine 440)" -f lavfi -i testsrc=size=64x48:rate=10:duration=2 -f lavfi -i "$(sine 550)" \
  -f lavfi -i "$(sine 660)" -f lavfi -i "$(sine 330)" -f lavfi -i testsrc=size=32x32:duration=1 \
  -map 0 -c:a aac -b:a 64k "${tagged[@]}" -movflags +faststart fix/faststart.m4a \
  -map 0 -c:a aac -b:a 64k "${tagged[@]}" fix/moovlast.m4a \
  -map 1 -map 2 -c:v mpeg4 -c:a aac -b:a 64k "${tagged[@]}" -movflags +faststart fix/video.m4a \
  -map 0 -map 3 -c:a aac -b:a 64k "${tagged[@]}" -movflags +faststart fix/twotracks.m4a \
  -map 4 -ac 2 -c:a pcm_s16le fix/in.wav \
  -map 5 -frames:v 1 fix/cover.png || { fail "ffmpeg fixtures"; exit 1; }
if [ "$win" = ON ]; then
  run_tool host render "$work/fix/in.wav" "$work/fix/render.m4a" --tag "title=Old Title" --tag "artist=Old Artist" \
    --tag "album=Old Album" > /dev/null || fail "host render of the source"
else
  run_tool aacenc "$work/fix/in.wav" "$work/fix/render.m4a" > /dev/null 2>&1 || fail "aacenc of the source"
fi
ff -i fix/render.m4a -map 0 -c copy "${tagged[@]}" -movflags +faststart fix/remux.m4a || fail "ffmpeg remux"
cp fix/faststart.m4a fix/cover.m4a
AtomicParsley fix/cover.m4a --artwork fix/cover.png --overWrite > /dev/null || fail "AtomicParsley cover"
/usr/bin/python3 "$here/mp4_layouts.py" co64 fix/faststart.m4a fix/co64.m4a || fail "co64 layout"
/usr/bin/python3 "$here/mp4_layouts.py" split fix/faststart.m4a fix/split.m4a || fail "split layout"
/usr/bin/python3 "$here/mp4_layouts.py" noroom fix/faststart.m4a fix/noroom.m4a || fail "noroom layout"
{ cat fix/faststart.m4a; printf 'a trailer another program left after the last box\n'; } > fix/trailer.m4a
layouts="faststart noroom moovlast render remux cover video twotracks co64 trailer split"
# A developer may run some layouts alone: VOG_WRITE_LAYOUTS="faststart co64".
layouts=${VOG_WRITE_LAYOUTS:-$layouts}
for l in $layouts; do
  [ -s "fix/$l.m4a" ] || { fail "no $l layout"; exit 1; }
done
# What aacdec makes of each before any write (one aacdec for all: its list
# of runs).
mkdir fix/dec
for l in $layouts; do each_run "$l" "$work/fix/$l.m4a" "$work/fix/$l.wav"; done
run_each aacdec "$work/fix/dec"
for l in $layouts; do
  [ "${each_status[$l]}" = 0 ] || fail "aacdec of the $l layout: $(tr -d '\r' < "fix/dec/$l.log" | tail -2)"
done
[ $status -eq 0 ] || exit 1

# The file a case writes into: c/ID/f.EXT (.m4b and .mp4 for the writers
# named so), a copy of its layout.
case_file() {
  case $1 in *-mp4) file=$work/c/$1.$2.$3/f.mp4 ;; *-m4b) file=$work/c/$1.$2.$3/f.m4b ;; *) file=$work/c/$1.$2.$3/f.m4a ;; esac
}

# --- One case: WRITER LAYOUT CHANGE. The write, into c/ID/: res (its
# faults, "refused: ..." when the writer refused, or nothing), and when it
# reported success, judge (the line of the table of write_judge.py) and the
# file written, which aacdec and the judge read afterwards. case_write sets
# up the write: its command line in $cmd (the writer's arguments; the host's
# and mp4dump's run in lists of runs), and $case_f, $case_media, $case_tags
# and $case_fields for case_done, which takes the write's words and status.
printf -v long '%6000s' ''
long=${long// /x}
case_write() {
  local writer=$1 layout=$2 change=$3 ext=m4a a
  local args=()
  local d=$work/c/$1.$2.$3
  case_media=a case_tags=items case_fields=()
  case $writer in *-mp4) ext=mp4 ;; *-m4b) ext=m4b ;; esac
  [ "$layout" = video ] && case_media=av
  case $change in
    small) case_fields=("title=Hello") ;;
    large)
      case_fields=("title=$long" "artist=New Artist")
      # A date goes into a 3GPP asset in a .mp4 file, which neither ffmpeg
      # nor mutagen reads: it is written where the iTunes items are.
      [ $ext = mp4 ] || case_fields+=("date=2024") ;;
    remove) case_fields=("artist=") ;;
  esac
  case_f=$d/f.$ext
  case $writer in
    hosttag-*)
      for a in "${case_fields[@]}"; do args+=(--tag "$a"); done
      cmd=(tag "$case_f" "${args[@]}") ;;
    summary-*)
      for a in "${case_fields[@]}"; do
        case $a in title=*) args+=("add=INAM=${a#*=}") ;; artist=*) args+=("add=IART=${a#*=}") ;;
          date=*) args+=("add=ICRD=${a#*=}") ;; esac
      done
      cmd=("$case_f" "${args[@]}" write=7) ;;
    rewrite)
      case_tags=keep case_fields=()
      case $change in grow) args=(--grow 4096) ;; copy) args=(--grow 100 --copy) ;; esac
      cmd=(--rewrite "${args[@]}" "$case_f") ;;
    remux)
      case_tags=none case_media=a0 case_fields=()
      cmd=(--remux "$case_f" "$d/out.m4a")
      case_f=$d/out.m4a ;;
  esac
}
# case_done WRITER LAYOUT CHANGE OUT RC: the case's write said OUT and ended
# with status RC.
case_done() {
  local id=$1.$2.$3 layout=$2 out=$4 rc=$5 ext=m4a line a
  local d=$work/c/$id
  case $1 in *-mp4) ext=mp4 ;; *-m4b) ext=m4b ;; esac
  case_write "$1" "$2" "$3"
  if [ "$rc" != 0 ]; then
    {
      [ -n "$out" ] || echo "FAIL: $id: status $rc without a word"
      cmp -s "$work/fix/$layout.m4a" "$d/f.$ext" || echo "FAIL: $id: refused (status $rc) but the file changed: $out"
      echo "refused: $(echo "$out" | head -1)"
    } > "$d/res"
    return
  fi
  : > "$d/res"
  line=$id
  for a in "$work/fix/$layout.m4a" "$case_f" $case_media $case_tags "${case_fields[@]}"; do line+=$'\t'$a; done
  printf '%s\n' "$line" > "$d/judge"
  echo "$case_f" > "$d/written"
}
# The summary object's write: a program of its own for each case (the tool
# has no list of runs).
summary_run() {
  local out rc
  case_write "$@"
  out=$(run_build_tool metasummarytool "${cmd[@]}" 2>&1); rc=$?
  # The tool ends 0 whatever the write answered: its result is the line.
  [ $rc -eq 0 ] && [ "$out" != "write 00000000" ] && rc=1
  case_done "$@" "$out" "$rc"
}
# The host's tag writes in one host process (host --commands), mp4dump's
# rewrites and remuxes in one mp4dump process (mp4dump --runs), each run as
# its command line alone runs it: a Windows start for each list, not for
# each case. Each list is a lane of the table's own (a subshell: the
# list's own faults, testlib's "FAIL: ..." lines, go to its output, which the
# test counts afterwards).
host_cases=() dump_cases=()
host_lane() {
  local k n=0
  for k in "${host_cases[@]}"; do
    # shellcheck disable=SC2086
    set -- $k
    case_write "$@"
    host_q "${cmd[@]}"
  done
  host_run "$work/host.list"
  for k in "${host_cases[@]}"; do
    n=$((n + 1))
    # shellcheck disable=SC2086
    set -- $k
    case_done "$@" "${host_said[n]:-}" "${host_rc[n]}"
  done
}
dump_lane() {
  local k said
  mkdir "$work/runs"
  for k in "${dump_cases[@]}"; do
    # shellcheck disable=SC2086
    set -- $k
    case_write "$@"
    each_run "$1.$2.$3" "${cmd[@]}"
  done
  run_each mp4dump "$work/runs" --runs
  for k in "${dump_cases[@]}"; do
    # shellcheck disable=SC2086
    set -- $k
    said=
    [ ! -e "$work/runs/$1.$2.$3.log" ] || IFS= read -r -d '' said < "$work/runs/$1.$2.$3.log"
    case_done "$@" "${said%$'\n'}" "${each_status[$1.$2.$3]}"
  done
}

# --- The table.
cases=()
tag_changes="small large remove"
if [ "$win" = ON ]; then
  for l in $layouts; do
    for c in $tag_changes; do cases+=("hosttag-m4a $l $c" "hosttag-mp4 $l $c" "summary-m4a $l $c"); done
    cases+=("hosttag-m4b $l small" "summary-mp4 $l small")
  done
fi
for l in $layouts; do cases+=("rewrite $l grow" "rewrite $l copy" "remux $l into"); done
mkdir -p c dec
took=$SECONDS
# Every case's copy of its layout, by one process.
copies=()
for k in "${cases[@]}"; do
  # shellcheck disable=SC2086
  set -- $k
  case_file "$@"
  copies+=("$work/fix/$2.m4a" "$file")
done
/usr/bin/python3 -c '
import os, shutil, sys
a = sys.argv[1:]
for src, dst in zip(a[0::2], a[1::2]):
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    shutil.copyfile(src, dst)
' "${copies[@]}" || { fail "the copies of the layouts"; exit 1; }
for k in "${cases[@]}"; do
  case $k in hosttag-*) host_cases+=("$k") ;; rewrite* | remux*) dump_cases+=("$k") ;; esac
done
# The two lists take a slot each beside the summary tool's runs.
throttle
host_lane > "$work/host.lane" &
throttle
dump_lane > "$work/dump.lane" &
for k in "${cases[@]}"; do
  case $k in summary-*) ;; *) continue ;; esac
  throttle
  # shellcheck disable=SC2086
  summary_run $k &
done
wait; running=0
for lane in host dump; do
  while IFS= read -r line; do
    case $line in "FAIL: "*) fail "${line#FAIL: }" ;; *) echo "$line" ;; esac
  done < "$work/$lane.lane"
done

# --- aacdec decodes every file written whole, to the samples it decoded
# before the write: once for each content (files of the same bytes decode
# alike), all in one aacdec (its list of runs).
declare -A decoded written
for k in "${cases[@]}"; do
  set -- $k
  d=$work/c/$1.$2.$3
  [ -e "$d/written" ] || continue
  read -r "written[$k]" < "$d/written"
done
md5s "${written[@]}"
for k in "${!written[@]}"; do
  f=${written[$k]} h=${md5[${written[$k]}]}
  [ -z "${decoded[$h]:-}" ] || continue
  decoded[$h]=1
  each_run "$h" "$f" "$work/dec/$h.wav"
done
run_each aacdec "$work/dec"
for h in "${!decoded[@]}"; do [ "${each_status[$h]}" = 0 ] || rm -f "$work/dec/$h.wav"; done
wavs=()
for l in $layouts; do wavs+=("$work/fix/$l.wav"); done
for h in "${!decoded[@]}"; do [ ! -e "$work/dec/$h.wav" ] || wavs+=("$work/dec/$h.wav"); done
md5s "${wavs[@]}"
for k in "${cases[@]}"; do
  [ -n "${written[$k]:-}" ] || continue
  set -- $k
  d=$work/c/$1.$2.$3
  h=${md5[${written[$k]}]}
  if [ -e "$work/dec/$h.wav" ]; then
    [ "${md5[$work/dec/$h.wav]}" = "${md5[$work/fix/$2.wav]}" ] ||
      echo "FAIL: $1.$2.$3: aacdec decodes other samples than before ($(ffprobe -v error -show_entries \
        stream=duration_ts -of csv=p=0 "$work/dec/$h.wav") frames)" >> "$d/res"
  else
    echo "FAIL: $1.$2.$3: aacdec: $(tr -d '\r' < "$work/dec/$h.log" | tail -2)" >> "$d/res"
  fi
done

# --- ffmpeg and mutagen judge every write that reported success, in one
# table.
cat c/*/judge > judge.table 2>/dev/null
if [ -s judge.table ]; then
  /usr/bin/python3 "$here/write_judge.py" judge.table > judge.out 2>&1
  rc=$?
  while IFS=$'\t' read -r id fault; do
    if [ -d "c/$id" ]; then echo "FAIL: $id: $fault" >> "c/$id/res"; else fail "write_judge.py: $id $fault"; fi
  done < judge.out
  [ $rc -eq 0 ] || [ -s judge.out ] || fail "write_judge.py ended with status $rc without a word"
fi

# --- One line per writer: its cases kept the media, or refused saying so.
declare -A writers
for k in "${cases[@]}"; do writers[${k%% *}]=1; done
mapfile -t writer_names < <(printf '%s\n' "${!writers[@]}" | sort)
for w in "${writer_names[@]}"; do
  n=0 ok=0 refused=""
  for k in "${cases[@]}"; do
    [ "${k%% *}" = "$w" ] || continue
    set -- $k
    n=$((n + 1))
    r=$work/c/$1.$2.$3/res
    [ -e "$r" ] || { fail "$1 $2 $3: no result"; continue; }
    mapfile -t res < "$r"
    faults=() was_refused=""
    for line in "${res[@]}"; do
      case $line in FAIL*) faults+=("$line") ;; refused*) was_refused=1 ;; esac
    done
    if [ ${#faults[@]} -gt 0 ]; then
      printf '%s\n' "${faults[@]}"
      failures=$((failures + 1)) status=1
    else
      ok=$((ok + 1))
      [ -z "$was_refused" ] || refused="$refused $2/$3"
    fi
  done
  echo "$w: $ok of $n cases passed${refused:+ (refused, the file unchanged:$refused)}"
done
echo "${#cases[@]} cases in $((SECONDS - took)) s (${#decoded[@]} contents written, each decoded once by aacdec)"
exit $status
