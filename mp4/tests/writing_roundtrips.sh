#!/usr/bin/env bash
# The writing side against independent programs: files read for a metadata
# rewrite and written back unchanged are byte-identical (in place and through
# the copy); after 'moov' grows, the file is rewritten in place when the room
# before 'mdat' ('free', 'skip' or 'wide' boxes, right before it or inside
# 'moov') absorbs it and through the copy otherwise, room after a last 'moov'
# takes up its growth (the file keeps its length), ffprobe stays
# silent and the decoded PCM is unchanged; the track writer's files give
# ffprobe's packet list and ffmpeg's ADTS bytes of the source, and keep its
# edit list and gapless comment (the same presented length, comment and decoded
# samples, also for our own AAC-LC and HE-AAC encodes), the time base of an
# 88.2 kHz source and the media's length of one without an edit list; failed writes
# leave the original (and a user's own ".bak") untouched.
set -uo pipefail
fixtures="$VOG_FIXTURE_DIR/mp4"
work="$(mktemp -d)"
mounted=""
cleanup() {
  [ -n "$mounted" ] && umount "$mounted" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe
[ -e "$fixtures/MISSING_TOOLS" ] && tool_missing "$(cat "$fixtures/MISSING_TOOLS")"
tool() { run_build_tool mp4dump "$@"; }

# An ffmpeg or ffprobe start costs about a CPU second (it loads some 200
# libraries): each file is probed once, and what ffmpeg makes of the files is
# asked of one ffmpeg for a whole section.
#
# ffsums WHAT:FILE...: one ffmpeg makes, for each word, the md5 (one a line, in
# the words' order) of pcm: FILE's decoded samples (16-bit); adts: its audio
# track copied into ADTS; packets: its packet list (duration, size), the edit
# list ignored, as ffprobe -ignore_editlist 1 lists it. A word given more
# than once (a source of several cases) is read once. A failed ffmpeg gives
# each word a line of its own that equals no other.
ffsums() {
  local args=() outs=() i=0 w f
  local -A at=()
  for w in "$@"; do
    [ -z "${at[$w]+set}" ] || continue
    at[$w]=$i
    f=${w#*:}
    case ${w%%:*} in
      pcm) args+=(-i "$f"); outs+=(-map "$i:a:0" -f s16le "$work/ffsum_$i") ;;
      adts) args+=(-i "$f"); outs+=(-map "$i:a:0" -c:a copy -f adts "$work/ffsum_$i") ;;
      packets) args+=(-ignore_editlist 1 -i "$f"); outs+=(-map "$i:a:0" -c:a copy -f framecrc "$work/ffsum_$i") ;;
    esac
    i=$((i + 1))
  done
  if ! ffmpeg -nostdin -v error -y "${args[@]}" "${outs[@]}"; then
    for ((i = 0; i < $#; ++i)); do echo "ffmpeg failed ($i)"; done
    return
  fi
  for w in "$@"; do
    i=${at[$w]}
    case ${w%%:*} in
      packets) awk -F', *' '!/^#/ { print $4 "," $5 }' "$work/ffsum_$i" | md5sum | cut -d' ' -f1 ;;
      *) md5sum < "$work/ffsum_$i" | cut -d' ' -f1 ;;
    esac
  done
  rm -f "$work"/ffsum_*
}
# The rewrites and remuxes of a section run in one mp4dump process (its list
# of runs, mp4dump --runs), each as its command line alone runs it: a start
# under Wine costs more than the run.
# dump_q ARG...: queues a run of mp4dump (absolute paths through Z: in the
# Windows builds).
# dump_runs: runs the queue; then ${ran[N]} holds what the Nth run printed
# (its standard output, trailing line ends dropped, as a command substitution
# gives it) and ${ran_rc[N]} its status; its standard error goes to the
# test's output, as the run's alone would. The list itself is judged
# (testlib's list_split), and a run it gave no status fails the test.
dump_queue=()
dump_q() {
  local args=() IFS=$'\t'
  if [ "${VOG_WIN32:-OFF}" = ON ]; then winpath_args "$@"; else args=("$@"); fi
  dump_queue+=("${args[*]}")
}
dump_runs() {
  local code i errs=() errs_rc=()
  ran=() ran_rc=()
  [ ${#dump_queue[@]} -gt 0 ] || return 0
  printf '%s\n' "${dump_queue[@]}" > "$work/runs.list"
  tool --runs "$work/runs.list" > "$work/runs.out" 2> "$work/runs.err"
  code=$?
  list_split "mp4dump --runs" $code ran ran_rc "$work/runs.out"
  list_split "mp4dump --runs (standard error)" $code errs errs_rc "$work/runs.err"
  for ((i = 1; i <= ${#dump_queue[@]}; i++)); do
    [ -n "${ran_rc[i]:-}" ] || fail "mp4dump --runs: no status for '${dump_queue[i - 1]}': ${errs[0]:-}"
    ran[i]=${ran[i]:-}
    while [[ "${ran[i]}" == *$'\n' ]]; do ran[i]=${ran[i]%$'\n'}; done
    printf '%s' "${errs[i]:-}" >&2
  done
  dump_queue=()
}
# probe FILE: ffprobe's warnings on opening FILE, its presented duration, its
# gapless comment and its audio stream's rate, time base and length, into
# warn[FILE], duration[FILE], smpb[FILE], timebase[FILE] ("rate,time base") and
# media[FILE].
declare -A warn duration smpb timebase media chapters
probe() {
  local out field
  out=$(ffprobe -v warning -select_streams a:0 -of flat \
    -show_entries format=duration:format_tags=iTunSMPB:stream=sample_rate,time_base,duration "$1" 2>"$work/probe.err")
  warn[$1]=$(cat "$work/probe.err")
  field() { sed -n "s/^$1=\"\(.*\)\"\$/\1/p" <<<"$out"; }
  duration[$1]=$(field format.duration)
  smpb[$1]=$(field format.tags.iTunSMPB)
  timebase[$1]="$(field streams.stream.0.sample_rate),$(field streams.stream.0.time_base)"
  media[$1]=$(field streams.stream.0.duration)
}

# 1. Unchanged round trips, in place and through the copy (every fixture's
# two in one list of runs), and of the header forms and meta boxes other
# writers leave, made here (header_layout.py; AtomicParsley, which the
# reading checks ask of every fixture, reads no 64-bit 'moov'): every box's
# header of 64 bits with 'moov' last and first, a 'udta' ending in an empty
# 'meta' of size 0, a 'meta' of QuickTime's layout holding its item list alone.
names=()
declare -A source=()
mkdir "$work/layouts"
for l in wide zerometa qtilst; do
  for b in lc_mono_44100.m4a fast_stereo_48000.m4a; do
    /usr/bin/python3 "$VOG_SOURCE_DIR/mp4/tests/header_layout.py" $l "$fixtures/$b" "$work/layouts/${l}_$b" ||
      fail "header_layout.py $l $b"
  done
done
for f in "$fixtures"/*.m4a "$fixtures"/*.mp4 "$fixtures"/*.3gp "$work"/layouts/*.m4a; do
  [ -e "$f" ] || continue
  b=${f##*/}
  source[$b]=$f
  names+=("$b")
  cp "$f" "$work/a_$b"; cp "$f" "$work/c_$b"
  dump_q --rewrite "$work/a_$b"; dump_q --rewrite --copy "$work/c_$b"
done
dump_runs
# What the rewrites left beside the files (a backup or a record, by the
# fixture's name).
left=()
for f in "$work"/*; do [[ "$f" == *.bak* || "$f" == *.vog-* ]] && left+=("${f##*/}"); done
k=0
for b in "${names[@]}"; do
  f=${source[$b]}
  r1=${ran[k + 1]} r2=${ran[k + 2]}
  k=$((k + 2))
  # A fragmented file is refused by every rewrite, as the readers refuse it
  # (mp4_fragmented_rewrite), and stays as it was.
  if [[ "$b" == frag_* ]]; then
    [ "$r1" = failed ] && [ "$r2" = failed ] || fail "$b: a fragmented file rewritten: [$r1] [$r2]"
    cmp -s "$f" "$work/a_$b" && cmp -s "$f" "$work/c_$b" || fail "$b: the refused rewrite changed the file"
    echo "$b: fragmented, both rewrites refused, file unchanged"
    continue
  fi
  [ "${r1%% *}" = failed ] && fail "$b: rewrite failed"
  [ "${r2%% *}" = copy ] || fail "$b: copy rewrite took [$r2]"
  cmp -s "$f" "$work/a_$b" || fail "$b: rewrite ($r1) is not byte-identical"
  cmp -s "$f" "$work/c_$b" || fail "$b: copy rewrite ($r2) is not byte-identical"
  for l in "${left[@]}"; do [[ "$l" != [ac]_"$b".* && "$l" != [ac]_"${b%.*}".* ]] || fail "$b: backup left behind: $l"; done
  # What the copy says it did names no file that is not there.
  [[ "$r2" == *".bak"* || "$r2" == *".vog-"* ]] && fail "$b: the copy rewrite names a backup that is gone: [$r2]"
  echo "$b: unchanged rewrite [$r1] and [${r2%% backup*}] byte-identical"
done
# A backup or record by another name is left behind too.
for l in "${left[@]}"; do
  named=
  for b in "${names[@]}"; do [[ "$l" != [ac]_"$b".* && "$l" != [ac]_"${b%.*}".* ]] || named=1; done
  [ -n "$named" ] || fail "backup left behind: $l"
done

# 1b. The public vectors: a rewrite either succeeds with the decoded audio
# unchanged (an 'mdat' of size 0 gets its real size) or is refused with the
# file untouched, when the tree does not hold all of its bytes or the readers
# do not take the file (no AAC track, fragmented, damaged).
if [ -d "$VOG_SHARED_DIR/vectors/mp4" ]; then
  for f in "$VOG_SHARED_DIR"/vectors/mp4/*; do
    b=${f##*/}; v="$work/v_$b"
    cp "$f" "$v"; chmod u+w "$v"
    dump_q --rewrite "$v"
  done
  dump_runs
  k=0
  for f in "$VOG_SHARED_DIR"/vectors/mp4/*; do
    b=${f##*/}; v="$work/v_$b"
    k=$((k + 1)) r=${ran[k]}
    if [ "$r" = failed ]; then
      cmp -s "$f" "$v" || fail "$b: refused rewrite changed the file"
      echo "$b: rewrite refused, file unchanged"
    elif cmp -s "$f" "$v"; then
      echo "$b: rewrite [$r] byte-identical"
    else
      a=$(ffmpeg -nostdin -v error -i "$f" -map 0:a:0? -f s16le - 2>/dev/null | md5sum)
      c=$(ffmpeg -nostdin -v error -i "$v" -map 0:a:0? -f s16le - 2>/dev/null | md5sum)
      [ "$a" = "$c" ] || fail "$b: rewrite [$r] changed the decoded audio"
      echo "$b: rewrite [${r%% backup*}] differs in bytes only where allowed; decoded audio unchanged"
    fi
  done
fi

# 2. 'moov' grown by an added box. The rewrites, in one list of runs, after
# the last source is made; then the decodes of all the grown files and their
# sources, through one ffmpeg.
grown=() grown_sums=() grows=()
grow() {  # file (of the fixtures, or made here) bytes expected-path [expected-growth-of-the-file]
  local g="$work/g_${2}_$1" src="$fixtures/$1"
  [ -e "$src" ] || src="$work/$1"
  cp "$src" "$g"
  dump_q --rewrite --grow "$2" "$g"
  grows+=("$1|$2|$3|${4:-}")
}
grown_check() {  # file bytes expected-path expected-growth, its rewrite's output in $r
  local b=$1 n=$2 want=$3 longer=$4 g="$work/g_${2}_$1" src="$fixtures/$1"
  [ -e "$src" ] || src="$work/$1"
  case "$r" in
    "$want"*) ;;
    failed*) fail "$b +$n: $r" ;;
    *) [ "$want" = any ] || fail "$b +$n: took [$r], expected [$want]" ;;
  esac
  [ -z "$longer" ] || [ $(($(stat -c%s "$g") - $(stat -c%s "$src"))) = "$longer" ] ||
    fail "$b +$n: the file grew from $(stat -c%s "$src") to $(stat -c%s "$g") bytes, expected $longer more"
  # ffprobe silent, or saying no more than of the source (a chapter track's
  # text stream, whose codec it does not take).
  local w; w=$(ffprobe -v warning "$g" 2>&1)
  [ -z "$w" ] || [ "$w" = "$(ffprobe -v warning "$src" 2>&1)" ] || fail "$b +$n: ffprobe says: $w"
  grown+=("$b +$n|$b: moov +$n bytes [$r], size $(stat -c%s "$src") -> $(stat -c%s "$g"), \
ffprobe ${w:+"as of the source"}${w:-silent}")
  grown_sums+=("pcm:$src" "pcm:$g")
}
grow lc_mono_44100.m4a 500 "in place"      # 'moov' after 'mdat'
grow ap_tagged.m4a 16 "in place"           # absorbed by the 48-byte 'free' before 'mdat'
grow ap_tagged.m4a 40 "in place"           # leaves the 'free' box its bare header
grow ap_tagged.m4a 41 "in place"           # the byte more from the 2,000-byte 'free' in its 'meta'
grow ap_tagged.m4a 2032 "in place"         # leaves both 'free' boxes their bare headers
grow ap_tagged.m4a 2033 "copy"             # one byte too many
grow fast_stereo_48000.m4a 16 "copy"       # 'free' of 8 bytes before 'mdat'
# Padding of several 'free' (or 'skip') boxes after 'moov' (4,096 then 8 bytes)
# is one room: the first takes the change, the one before 'mdat' keeps its place.
/usr/bin/python3 "$VOG_SOURCE_DIR/mp4/tests/patch_mp4.py" pad 4096,8 "$fixtures/fast_stereo_48000.m4a" \
  "$work/free_run.m4a" || fail "patch_mp4.py pad"
grow free_run.m4a 16 "in place"
grow free_run.m4a 4088 "in place"          # leaves each its bare header
grow free_run.m4a 4089 "copy"              # one byte too many
/usr/bin/python3 "$VOG_SOURCE_DIR/mp4/tests/patch_mp4.py" pad skip:4096,8 "$fixtures/fast_stereo_48000.m4a" \
  "$work/skip_run.m4a" || fail "patch_mp4.py pad"
grow skip_run.m4a 16 "in place"            # a 'skip' box is padding too
# Room after a last 'moov' takes up its growth (the file keeps its length, the
# room shrinks, down to its bare header), also with another program's box
# after it, which keeps its place; beyond it the room moves whole. Room before
# a last 'moov' takes it too ('moov' starts earlier), down to its bare header;
# beyond it the room stays as it is and the file grows at its end.
for room in after-moov:free after-moov:skip after-moov-uuid:free before-moov:free; do
  /usr/bin/python3 "$VOG_SOURCE_DIR/mp4/tests/room_layout.py" "${room%:*}" "${room#*:}" 4096 \
    "$fixtures/lc_mono_44100.m4a" "$work/${room/:/_}.m4a" || fail "room_layout.py $room"
done
grow after-moov_free.m4a 16 "in place" 0
grow after-moov_free.m4a 4088 "in place" 0   # leaves it its bare header
grow after-moov_free.m4a 4089 "in place" 4089  # one byte too many: it moves
grow after-moov_skip.m4a 500 "in place" 0
grow after-moov-uuid_free.m4a 500 "in place" 0
grow before-moov_free.m4a 500 "in place" 0
grow before-moov_free.m4a 4088 "in place" 0  # leaves it its bare header
grow before-moov_free.m4a 4089 "in place" 4089  # one byte too many: it stays as it is
# QuickTime's 'wide' is room too: ffmpeg (as QuickTime) puts an 8-byte one
# before 'mdat' in every .mov, 'moov' last or first.
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=2" -c:a aac "$work/mov_last.mov" \
  -c:a aac -movflags +faststart "$work/mov_first.mov" || fail "ffmpeg .mov files"
/usr/bin/python3 "$VOG_SOURCE_DIR/mp4/tests/patch_mp4.py" pad wide:4096,8 "$work/mov_first.mov" \
  "$work/wide_run.mov" || fail "patch_mp4.py pad"
grow mov_last.mov 8 "in place"
grow mov_first.mov 8 "copy"                # its 8-byte 'wide' takes no growth
grow wide_run.mov 4088 "in place"          # leaves each its bare header
grow tagged.3gp 40 "in place"
grow av.mp4 64 "in place"
# Media data on both sides of 'moov' (media_layout.py): the 'mdat' after it
# moves as 'moov' grows, the one before it stays, and every chunk offset
# moves with its box; in place where the media data that moves is less than
# the media data that stays. A chapter track's text samples after 'moov' keep
# their chapters (ffmpeg reads the titles from them). Room between the items
# of the item list takes the growth, keeping 9 bytes.
layout=$VOG_SOURCE_DIR/mp4/tests/media_layout.py
printf ';FFMETADATA1\n' >"$work/chapters.txt"
printf '[CHAPTER]\nTIMEBASE=1/1000\nSTART=%s\nEND=%s\ntitle=%s\n' 0 500 One 500 1000 Two >>"$work/chapters.txt"
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=1" -i "$work/chapters.txt" -map 0 -map_chapters 1 \
  -c:a aac "$work/chapters.m4a" -map 0 -map_chapters -1 -c:a aac -metadata title=T -metadata artist=A \
  -movflags +faststart "$work/items.m4a" || fail "ffmpeg files with chapters and items"
{ /usr/bin/python3 "$layout" split "$fixtures/lc_mono_44100.m4a" "$work/split_half.m4a" &&
  /usr/bin/python3 "$layout" split 4 "$fixtures/lc_mono_44100.m4a" "$work/split_end.m4a" &&
  /usr/bin/python3 "$layout" chapters "$work/chapters.m4a" "$work/after_chapters.m4a" &&
  /usr/bin/python3 "$layout" empty "$fixtures/lc_mono_44100.m4a" "$work/after_empty.m4a" &&
  /usr/bin/python3 "$layout" unreferenced "$fixtures/lc_mono_44100.m4a" "$work/after_unref.m4a" &&
  /usr/bin/python3 "$layout" ilstfree 2000 "$work/items.m4a" "$work/ilst_room.m4a"; } || fail "media_layout.py"
grow split_half.m4a 500 any
grow split_end.m4a 500 "in place"
grow after_chapters.m4a 500 "in place"
grow after_empty.m4a 64 "in place"
grow after_unref.m4a 64 "in place"
grow ilst_room.m4a 500 "in place"
grow ilst_room.m4a 1991 "in place"        # leaves the room between the items 9 bytes
grow ilst_room.m4a 1992 "copy"            # one byte too many
# The header forms and meta boxes of section 1 grown: every box of 64 bits
# keeps its form, the 'meta' of size 0 gets its size.
cp "$work"/layouts/*.m4a "$work"/
grow wide_lc_mono_44100.m4a 64 "in place"
grow wide_fast_stereo_48000.m4a 64 any
grow zerometa_lc_mono_44100.m4a 64 "in place"
grow qtilst_fast_stereo_48000.m4a 64 any
dump_runs
k=0
for w in "${grows[@]}"; do
  k=$((k + 1)) r=${ran[k]}
  IFS='|' read -r b n want longer <<<"$w"
  grown_check "$b" "$n" "$want" "$longer"
done
for f in "$work/after_chapters.m4a" "$work/g_500_after_chapters.m4a"; do
  chapters[$f]=$(ffprobe -v error -show_chapters "$f" | grep -E '^(start|end|TAG:title)=')
done
[ -n "${chapters[$work/after_chapters.m4a]}" ] &&
  [ "${chapters[$work/after_chapters.m4a]}" = "${chapters[$work/g_500_after_chapters.m4a]}" ] ||
  fail "after_chapters.m4a +500: the chapters read otherwise: [${chapters[$work/g_500_after_chapters.m4a]}]"
mapfile -t sums < <(ffsums "${grown_sums[@]}")
for i in "${!grown[@]}"; do
  if [ "${sums[2 * i]}" = "${sums[2 * i + 1]}" ]; then
    echo "${grown[i]#*|}, PCM unchanged"
  else
    fail "${grown[i]%%|*}: decoded PCM changed"
  fi
done

# 3. The track writer: a new one-track file from the source's access units,
# with the source's edit list and gapless comment: ffprobe reads the same
# presented length and the same comment, and ffmpeg decodes the same samples
# (the edit list applied). Our own encodes (AAC-LC, and HE-AAC whose media
# counts at the core rate) and ffmpeg's files. What ffmpeg makes of every
# source and remux (packets, ADTS bytes, samples) comes from one ffmpeg after
# the last remux, which judges them then. The remuxes run in one list of
# runs, after the last source is made: remux queues one, remux_check judges
# it.
remuxed=() remux_sums=() remuxes=()
remux() {  # file what-it-says-of-the-header
  local src=$1
  [ -e "$src" ] || src="$fixtures/$1"
  dump_q --remux "$src" "$work/r_${1##*/}"
  remuxes+=("$1|$2")
}
remux_check() {  # file what-it-says-of-the-header, its remux's output in $r
  local b=$1 want=$2 src out="$work/r_${1##*/}"
  src=$1
  [ -e "$src" ] || src="$fixtures/$1"
  [[ "$r" == "wrote "*"; $want"* ]] || fail "$b: remux said [$r], expected [... $want ...]"
  [[ "$r" == *"(the source's edit list)"* ]] || fail "$b: the source's edit list not kept: [$r]"
  probe "$src"; probe "$out"
  [ "${duration[$src]}" = "${duration[$out]}" ] ||
    fail "$b: ffprobe reads ${duration[$out]} s presented, the source ${duration[$src]} s"
  [ "${smpb[$src]}" = "${smpb[$out]}" ] || fail "$b: gapless comment [${smpb[$out]}], the source's [${smpb[$src]}]"
  [ -z "${warn[$out]}" ] || fail "$b: ffprobe says: ${warn[$out]}"
  remuxed+=("$b|packet list (size, duration) differs|ADTS bytes differ|ffmpeg decodes other samples|[$r]; \
${duration[$out]} s as the source, comment [$(cut -c1-36 <<<"${smpb[$out]}")...], packets, ADTS bytes and samples equal")
  remux_sums+=("packets:$src" "packets:$out" "adts:$src" "adts:$out" "pcm:$src" "pcm:$out")
}
# The sources ffmpeg makes, in one ffmpeg: a tone for aacenc, an 88.2 kHz file,
# and files without an edit list (-use_editlist 0) at 44.1 and 88.2 kHz.
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=3" \
  -f lavfi -i "sine=frequency=440:duration=3.7:sample_rate=88200" \
  -f lavfi -i "sine=frequency=440:duration=3.7:sample_rate=44100" \
  -map 0 -ac 2 -c:a pcm_s16le "$work/tone.wav" -map 1 -ac 2 -c:a aac "$work/ff_88200.m4a" \
  -map 2 -ac 2 -c:a aac -use_editlist 0 "$work/noedit_44100.m4a" \
  -map 1 -ac 2 -c:a aac -use_editlist 0 "$work/noedit_88200.m4a" || fail "ffmpeg sources"
# Both encodes in one aacenc (its list of runs).
mkdir "$work/enc"
for preset in 4 10; do each_run "aacenc_$preset" "$work/tone.wav" "$work/aacenc_$preset.m4a" --preset $preset; done
encode_each "$work/enc"
for preset in 4 10; do
  [ "${each_status[aacenc_$preset]}" = 0 ] || fail "aacenc at preset $preset: $(cat "$work/enc/aacenc_$preset.log")"
  remux "$work/aacenc_$preset.m4a" "the header fits"
done
remux lc_stereo_48000.m4a "the header fits"
# 88.2 kHz, a rate the sample entry's 16.16 field cannot hold: ffmpeg writes 0
# there (a remux that took the entry's rate wrote a media time scale of 0),
# other writers what fits of the rate, 22,664 (which it took as the rate).
# The media's time scale says the rate; the time base and the samples stay.
/usr/bin/python3 - "$work/ff_88200.m4a" "$work/low16_88200.m4a" <<'PY' || fail "the 22,664 Hz sample entry"
import sys
d = bytearray(open(sys.argv[1], "rb").read())
rate = d.find(b"mp4a") + 4 + 6 + 2 + 8 + 8  # past the entry's header, reserved words, channels, size, pre-defined
assert d[rate:rate + 4] == bytes(4), "ffmpeg's 88.2 kHz entry says another rate"
d[rate:rate + 4] = ((88200 & 0xFFFF) << 16).to_bytes(4, "big")
open(sys.argv[2], "wb").write(d)
PY
for f in ff_88200.m4a low16_88200.m4a; do remux "$work/$f" "the header fits"; done
for rate in 44100 88200; do dump_q --remux "$work/noedit_$rate.m4a" "$work/r_noedit_$rate.m4a"; done
remux lc_51_32000.m4a "the header fits"
remux long_1min_44100.m4a "the header fits"
remux long_6min_44100.m4a "the header outgrew"
dump_runs
# The noedit runs, queued in the middle, are judged in their own order.
k=0
for w in "${remuxes[@]:0:5}"; do
  k=$((k + 1)) r=${ran[k]}
  IFS='|' read -r b want <<<"$w"
  remux_check "$b" "$want"
done
for preset in 4 10; do
  [ -n "${smpb[$work/aacenc_$preset.m4a]}" ] || fail "aacenc at preset $preset wrote no gapless comment"
done
for f in ff_88200.m4a low16_88200.m4a; do
  [ "${timebase[$work/$f]}" = "88200,1/88200" ] && [ "${timebase[$work/r_$f]}" = "88200,1/88200" ] ||
    fail "$f: rate and time base [${timebase[$work/r_$f]}], the source's [${timebase[$work/$f]}]"
done
# Sources without an edit list (ffmpeg's -use_editlist 0): every sample is
# presented, and the movie lasts as long as the media (it was the media's
# length rounded down at 600 ticks a second: 3.7217 s of 3.7232 s); ffmpeg's
# own movie length is the media's rounded up to the millisecond.
for rate in 44100 88200; do
  f="$work/noedit_$rate.m4a" out="$work/r_noedit_$rate.m4a"
  k=$((k + 1)) r=${ran[k]}
  [[ "$r" == *"(every sample: the source has no edit list)"* ]] || fail "noedit_$rate: remux said [$r]"
  probe "$f"; probe "$out"
  [ "${duration[$out]}" = "${media[$f]}" ] ||
    fail "noedit_$rate: the movie lasts ${duration[$out]} s, its media ${media[$f]} s"
  awk -v a="${duration[$out]}" -v b="${duration[$f]}" 'BEGIN { exit !(a <= b && b - a < 0.001) }' ||
    fail "noedit_$rate: the movie lasts ${duration[$out]} s, the source's ${duration[$f]} s"
  [ "${timebase[$f]}" = "${timebase[$out]}" ] || fail "noedit_$rate: time base [${timebase[$out]}]"
  [ -z "${warn[$out]}" ] || fail "noedit_$rate: ffprobe says: ${warn[$out]}"
  remuxed+=("noedit_$rate|packet list (size, duration) differs||ffmpeg decodes other samples|[$r]; \
the movie lasts its media's ${media[$f]} s; time base, packets and samples equal")
  remux_sums+=("packets:$f" "packets:$out" "" "" "pcm:$f" "pcm:$out")
done
for w in "${remuxes[@]:5}"; do
  k=$((k + 1)) r=${ran[k]}
  IFS='|' read -r b want <<<"$w"
  remux_check "$b" "$want"
done
words=()
for w in "${remux_sums[@]}"; do [ -n "$w" ] && words+=("$w"); done
mapfile -t got < <(ffsums "${words[@]}")
k=0 sums=()
for w in "${remux_sums[@]}"; do
  if [ -n "$w" ]; then sums+=("${got[k]}"); k=$((k + 1)); else sums+=(""); fi
done
for i in "${!remuxed[@]}"; do
  IFS='|' read -r name packets_fail adts_fail pcm_fail said <<<"${remuxed[i]}"
  ok=1
  for j in 0 1 2; do
    what=$packets_fail
    [ $j = 1 ] && what=$adts_fail
    [ $j = 2 ] && what=$pcm_fail
    [ -n "$what" ] || continue
    [ "${sums[6 * i + 2 * j]}" = "${sums[6 * i + 2 * j + 1]}" ] || { fail "$name: $what"; ok=0; }
  done
  [ $ok = 1 ] && echo "$(basename "$name"): $said"
done

# 4. Failing writes: the original survives, a user's ".bak" is never touched.
if [ "${VOG_WIN32:-OFF}" != "ON" ]; then
  f="$work/fail.m4a"
  cp "$fixtures/long_1min_44100.m4a" "$f"; echo "the user's own backup" > "$f.bak"
  before=$(md5sum < "$f"); bak=$(md5sum < "$f.bak")
  r=$( (trap '' XFSZ; ulimit -f 300; tool --rewrite --grow 200000 "$f") )
  [ "${r%% *}" = "failed" ] || fail "copy past the file size limit reported [$r]"
  [ "$(md5sum < "$f")" = "$before" ] || fail "original changed after a failed copy"
  [ "$(md5sum < "$f.bak")" = "$bak" ] || fail "the user's .bak was touched"
  [ "$(ls "$work" | grep -c '^fail.m4a')" = 2 ] || fail "files left behind: $(ls "$work" | grep fail)"
  echo "copy past the size limit: [$r], original and user's .bak unchanged"
  g="$work/fail2.m4a"
  cp "$fixtures/lc_mono_44100.m4a" "$g"; before=$(md5sum < "$g")
  r=$( (trap '' XFSZ; ulimit -f 30; tool --rewrite --grow 50000 "$g") )
  [ "$r" = "failed" ] || fail "in-place write past the size limit reported [$r]"
  [ "$(md5sum < "$g")" = "$before" ] || fail "original changed after a failed in-place write"
  echo "in-place write past the size limit: [$r], original restored"
fi

# A full file system, where one can be mounted (both builds).
small="$work/small"; mkdir -p "$small"
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=700k tmpfs "$small" 2>/dev/null; then
  mounted="$small"
  cp "$fixtures/long_1min_44100.m4a" "$small/full.m4a"; before=$(md5sum < "$small/full.m4a")
  r=$(tool --rewrite --copy "$small/full.m4a" 2>"$work/full.err")
  [ "${r%% *}" = "failed" ] || fail "copy on a full file system reported [$r]"
  grep -q "not rewritten: the disk is full" "$work/full.err" || fail "copy on a full file system: $(cat "$work/full.err")"
  [ "$(md5sum < "$small/full.m4a")" = "$before" ] || fail "original changed on a full file system"
  [ "$(ls "$small")" = "full.m4a" ] || fail "files left on the full file system: $(ls "$small")"
  echo "copy on a full 700 KiB tmpfs: [$r], the disk is full named, original unchanged, nothing left behind"
  rm -f "$small/full.m4a"
  cp "$fixtures/lc_mono_44100.m4a" "$small/grow.m4a"; before=$(md5sum < "$small/grow.m4a")
  dd if=/dev/zero of="$small/filler" bs=1k count=2000 2>/dev/null  # fills what is left
  r=$(tool --rewrite --grow 60000 "$small/grow.m4a" 2>"$work/full.err")
  [ "$r" = "failed" ] || fail "in-place growth on a full file system reported [$r]"
  grep -q "not rewritten: the disk is full" "$work/full.err" ||
    fail "in-place growth on a full file system: $(cat "$work/full.err")"
  [ "$(md5sum < "$small/grow.m4a")" = "$before" ] || fail "original changed by a failed in-place write"
  echo "in-place growth on a full tmpfs: [$r], original restored"
else
  echo "no tmpfs could be mounted: full-disk cases skipped"
fi

echo "$failures failures"
[ $failures -eq 0 ]
