# Shared by the shell tests and fixture steps (sourced):
#   . "$VOG_SOURCE_DIR/tests/support/testlib.sh"   (or a path relative to the script)
#
# fail MESSAGE          prints "FAIL: MESSAGE" and counts it: $failures grows by
#                       one and $status becomes 1, so a script ends with
#                       `exit $status` or `[ $failures -eq 0 ]`, as it prefers.
# judge WHAT CMD ARG... runs CMD, a judge that prints one line a fault and
#                       nothing else (a python, its script often a here-
#                       document): each line it prints fails the test, and so
#                       does its status when not 0, so that a judge that
#                       raises, or cannot import what it uses, fails the test
#                       even when it printed nothing. WHAT names it then.
# judge_lines N WHAT CMD ARG...
#                       runs CMD, a judge that prints one line for each of N
#                       cases, in order, into ${judged[@]}; its status when
#                       not 0, or a count of lines other than N, fails the
#                       test (WHAT names it), and a case it gave no line
#                       reads as empty.
# have_tool TOOL...     true when every tool is there: a program on PATH, or
#                       "py:MODULE" for a module of /usr/bin/python3.
# require_tool TOOL...  ends the script when a tool is missing: "SKIP: ..." on
#                       a developer's machine (exit 77, which CTest counts as
#                       skipped; exit 0 in a fixture step, VOG_FIXTURE_STEP
#                       set, so the tests after it run and skip in turn), and
#                       "FAIL: ..." with exit 1 when CI is set, where every
#                       tool is installed and a skip would hide a fault.
# optional_tool TOOL   for a tool only some checks of a script need: true
#                       when it is there; when missing, false with a note on
#                       a developer's machine (the script leaves those checks
#                       out), and exit 1 with "FAIL: ..." when CI is set.
# tool_missing WHAT     the same ending, for a check the script made itself
#                       (e.g. a fixture step's MISSING_TOOLS marker).
# require_tool_or_mark MARKER TOOL...
#                       for a fixture step: when a tool is missing, writes
#                       the missing names into MARKER (the tests of those
#                       fixtures read it and skip or fail by the same rule),
#                       then ends as require_tool does; else removes MARKER.
# hostpath PATH         PATH as the build's programs open it: Z:\... in the
#                       Windows builds (VOG_WIN32=ON), unchanged natively.
# hostpath_v PATH       the same into $hostpath_said, and winpath_v PATH
#                       Z:\... into $winpath_said whatever the build: without
#                       the process a command substitution costs, for loops.
# run_build_tool NAME ARG...
#                       runs the build's program NAME (under Wine in the
#                       Windows builds, with absolute path arguments through
#                       Z: and carriage returns dropped from its output);
#                       returns the program's status.
# run_tool NAME ARG...  runs the build's program NAME as run_build_tool does,
#                       its output untouched (binary WAV streams); "host" is
#                       the stand-in host on the build's DLL. $build_tools
#                       lists the tools of the build (the host only in the
#                       Windows builds).
# run_in DIR NAME ARG...
#                       runs the build's program NAME as run_build_tool does,
#                       in the folder DIR, no standard input: its words
#                       (standard output and error) into $run_said, its
#                       status into $run_rc.
# host_q VERB ARG...    queues a command of the stand-in host (Windows builds)
#                       for host_run, its absolute paths through Z:; its
#                       number (from 1) in $host_n.
# host_run LIST         runs the queued commands in one Wine start (host
#                       --commands, the list written to the file LIST, its
#                       words to LIST.said), each as it would run alone; then
#                       ${host_said[N]} holds the Nth command's words (standard
#                       output and error, no carriage returns) and
#                       ${host_rc[N]} its status ("-", and a FAIL, when it gave
#                       none). The list itself is judged (list_split). The
#                       queue is emptied.
# each_run NAME ARG...  queues a run of aacenc, aacdec or mp4dump with those arguments
#                       (absolute paths through Z: in the Windows builds).
# run_each TOOL DIR [FLAG]
#                       the runs queued by each_run, in one process (TOOL
#                       --each, or TOOL FLAG: mp4dump --runs): each run's words (standard error, then
#                       standard output) into DIR/NAME.log, its status into
#                       ${each_status[NAME]}. A run the list did not report
#                       gets status "none" and the list's words in its log;
#                       the list's own status goes into $each_code, and the
#                       list itself is judged (list_split). The queue is then
#                       empty again (the statuses stay), ready for another
#                       list; names stay apart across lists. An empty queue
#                       runs nothing ($each_code 0).
# encode_each DIR       run_each aacenc DIR.
# list_split WHAT CODE SAID RC FILE...
#                       the one reader and judge of the list modes' words
#                       (host_run and run_each read theirs through it): the
#                       Nth run's words from FILE... (standard error, then
#                       standard output) into ${SAID[N]}, its status into
#                       ${RC[N]} (unset when the list gave none), what the
#                       list said outside its runs into ${SAID[0]}. The list
#                       itself fails the test (WHAT names it) when it said
#                       anything outside its runs (a sanitizer's report at
#                       exit, Wine's relay line after a crash when a DLL
#                       unloads) or when CODE, the status the list's process
#                       ended with, is not the one its runs give: the first
#                       that is not 0, else 0.
# VOG_TOOL_WRAP         when set, a command that every start of the build's
#                       programs goes through (run_build_tool, run_tool,
#                       host_run), given the program's command line: the test
#                       of the list judging wraps them so that their lists
#                       end badly.
# faad_run FILE WAV     decodes FILE with faad into WAV (its words in
#                       WAV.faad.log); false, with the reason in $faad_said,
#                       when faad failed, reported an error, a warning (but
#                       its "excess frame" warning of SBR tracks) or a file it
#                       cannot read. The caller counts the frames written (one
#                       process for many decodes).
# faad_decode FILE WAV FRAMES
#                       decodes FILE with faad into WAV; false, with the reason
#                       in $faad_said, when faad failed, reported an error, a
#                       warning or a file it cannot read, or wrote fewer than
#                       FRAMES frames. faad 2.10 counts an MP4 track's media
#                       time in output samples, so for an SBR track whose media
#                       counts at the core rate (the common form of such files)
#                       it warns of an "excess frame" for each unit past half
#                       the track, yet decodes them all: that warning alone is
#                       let pass, and the frame count shows the whole decode.
# scratch_snapshot FILE the stand-in host's scratch folders and their markers
#                       ("~vogfields*") in the temporary folder of the Wine
#                       prefix the build's programs run in, now, into FILE
#                       (Windows builds; natively nothing).
# scratch_check FILE    fails the test for each such entry there that FILE
#                       does not name and no live program owns (its marker's
#                       lock free: left by a host that was killed and not
#                       swept since), naming it and what it holds
#                       (scratch_left.py).
# keys_style_kept TAGGER [FFMPEG OUTPUT...]
#                       ffmpeg's files whose tags are in the QuickTime 'keys'
#                       style (title, a custom key, the encoder; 'moov' last
#                       and first, made in $work with any further outputs the
#                       same ffmpeg process is given), each tagged by the
#                       command TAGGER FILE (which writes artist=Someone) and
#                       rewritten by mp4dump --rewrite --grow 64: ffmpeg and
#                       exiftool must still show every item they showed before
#                       (and the artist in the tagged file).

failures=0
status=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); status=1; }
judge() {
  local what=$1 said line code
  shift
  said=$("$@")
  code=$?
  while IFS= read -r line; do [ -z "$line" ] || fail "$line"; done <<<"$said"
  [ "$code" = 0 ] || fail "$what: the judge ended with status $code (its words above)"
}
judge_lines() {
  local n=$1 what=$2 said code
  shift 2
  said=$("$@")
  code=$?
  judged=()
  [ -z "$said" ] || mapfile -t judged <<<"$said"
  [ "$code" = 0 ] || fail "$what: the judge ended with status $code (its words above)"
  [ ${#judged[@]} = "$n" ] || fail "$what: the judge gave ${#judged[@]} lines for $n cases"
}

have_tool() {
  local t
  for t in "$@"; do
    case "$t" in
      py:*) /usr/bin/python3 -c "import ${t#py:}" 2>/dev/null || return 1 ;;
      *) command -v "$t" >/dev/null 2>&1 || return 1 ;;
    esac
  done
}

tool_missing() {
  if [ -n "${CI:-}" ]; then
    echo "FAIL: $* missing, and CI requires every tool"
    exit 1
  fi
  echo "SKIP: $* missing"
  [ -n "${VOG_FIXTURE_STEP:-}" ] && exit 0
  exit 77
}

require_tool() {
  local t missing=()
  for t in "$@"; do have_tool "$t" || missing+=("$t"); done
  [ ${#missing[@]} -eq 0 ] || tool_missing "${missing[*]}"
}

optional_tool() {
  have_tool "$1" && return 0
  if [ -n "${CI:-}" ]; then
    echo "FAIL: $1 missing, and CI requires every tool"
    exit 1
  fi
  echo "note: $1 missing, its checks left out"
  return 1
}

require_tool_or_mark() {
  local marker=$1 t missing=()
  shift
  for t in "$@"; do have_tool "$t" || missing+=("$t"); done
  if [ ${#missing[@]} -eq 0 ]; then
    rm -f "$marker"
    return 0
  fi
  echo "${missing[*]}" >"$marker"
  tool_missing "${missing[*]}"
}

faad_run() {
  local log="" line found=0 code
  faad_said=""
  faad -o "$2" "$1" >"$2.faad.log" 2>&1
  code=$?
  IFS= read -r -d '' log <"$2.faad.log"
  log=${log//$'\r'/$'\n'}
  if [ "$code" != 0 ]; then
    faad_said="exit $code: ${log: -300}"
    return 1
  fi
  shopt -s nocasematch
  while IFS= read -r line; do
    [ "$line" = "Warning: excess frame detected in MP4 file." ] && continue
    if [[ $line == *error* || $line == *warning* || $line == *"can't"* ]] && ((found < 3)); then
      found=$((found + 1)) faad_said+=${faad_said:+$'\n'}$line
    fi
  done <<<"$log"
  shopt -u nocasematch
  [ -z "$faad_said" ]
}
faad_decode() {
  local frames
  faad_run "$1" "$2" || return 1
  frames=$(ffprobe -v error -show_entries stream=duration_ts -of default=nw=1:nk=1 "$2")
  [ "${frames:-0}" -ge "$3" ] 2>/dev/null || { faad_said="$frames frames decoded for $3"; return 1; }
}

winpath_v() { winpath_said=Z:${1//\//\\}; }
hostpath_v() {
  if [ "${VOG_WIN32:-OFF}" = ON ] && [ "${1:0:1}" = / ]; then winpath_v "$1"; hostpath_said=$winpath_said
  else hostpath_said=$1; fi
}
hostpath() { hostpath_v "$1"; printf '%s\n' "$hostpath_said"; }
scratch_prefix() { printf '%s\n' "${WINEPREFIX:-$VOG_BIN_DIR/../wineprefix}"; }
scratch_snapshot() {
  if [ "${VOG_WIN32:-OFF}" = ON ]; then
    /usr/bin/python3 "$VOG_SOURCE_DIR/tests/support/scratch_left.py" snapshot "$(scratch_prefix)" "$1" ||
      fail "scratch_left.py snapshot failed"
  else
    : >"$1"
  fi
}
scratch_check() {
  [ "${VOG_WIN32:-OFF}" = ON ] || return 0
  judge "the host's scratch folders" /usr/bin/python3 "$VOG_SOURCE_DIR/tests/support/scratch_left.py" check \
    "$(scratch_prefix)" "$1"
}
# The absolute paths of a Windows program's arguments through Z:, into args.
winpath_args() {
  local a
  for a in "$@"; do
    case "$a" in /*) winpath_v "$a"; args+=("$winpath_said") ;; *) args+=("$a") ;; esac
  done
}

run_in() {
  local dir=$1 back=$PWD
  shift
  cd "$dir" || { run_rc=- run_said="no folder $dir"; return; }
  run_build_tool "$@" >"$back/.run_said" 2>&1 </dev/null
  run_rc=$?
  cd "$back" || return
  IFS= read -rd '' run_said <"$back/.run_said"
}

# list_split WHAT CODE SAID RC FILE...: a list mode's words (toolruns.h: the
# Nth run's between a line "== N: ARGS" and a line "== N status S", on both
# streams), read from each FILE in turn (standard error, then standard output;
# or the two streams as one), into the arrays named SAID (the Nth run's words,
# no carriage returns; [0] what the list said outside its runs) and RC (the
# Nth run's status; unset where the list gave none). The list's process ends
# with its runs' first status that is not 0 (toolruns.h), a byte of it as the
# system passes it on, and says nothing outside its runs: anything else is a
# fault after the last run (a leak report, a crash at exit) that no run's
# status shows, and fails the test.
list_split() {
  local what_=$1 code_=$2
  local -n said_=$3 rc_=$4
  local line n file want_=0
  shift 4
  said_=() rc_=()
  for file in "$@"; do
    n=0
    while IFS= read -r line || [ -n "$line" ]; do
      line=${line%$'\r'}
      if [[ $line =~ ^==\ ([0-9]+)\ status\ (-?[0-9]+)$ ]]; then rc_[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]} n=0
      elif [[ $line =~ ^==\ ([0-9]+):(\ |$) ]]; then n=${BASH_REMATCH[1]}
      else said_[n]+=$line$'\n'
      fi
    done <"$file"
  done
  for n in "${!rc_[@]}"; do
    [ "${rc_[n]}" = 0 ] || { want_=${rc_[n]}; break; }
  done
  [ -z "${said_[0]:-}" ] || fail "$what_: the list said outside its runs: ${said_[0]:0:600}"
  [ "$code_" = $((want_ & 255)) ] || fail "$what_: the list ended with status $code_; its runs give $want_"
}

host_queue=()
host_q() {
  local args=() IFS=$'\t'
  winpath_args "$@"
  host_queue+=("${args[*]}")
  host_n=${#host_queue[@]}
}
host_run() {
  local i args=()
  host_said=() host_rc=()
  [ ${#host_queue[@]} -gt 0 ] || return 0
  printf '%s\n' "${host_queue[@]}" >"$1"
  winpath_args --dll "$VOG_BIN_DIR/vogaac2.dll" --commands "$1"
  VOG_WINE_STRIP_CR=1 ${VOG_TOOL_WRAP:+"$VOG_TOOL_WRAP"} "$VOG_SOURCE_DIR/scripts/wine-run" "$VOG_BIN_DIR/host.exe" \
    "${args[@]}" >"$1.said" 2>&1 </dev/null
  list_split "host --commands" $? host_said host_rc "$1.said"
  for ((i = 1; i <= ${#host_queue[@]}; i++)); do
    [ -n "${host_rc[i]:-}" ] || { fail "host --commands: no status for '${host_queue[i - 1]}': ${host_said[0]:-}"; host_rc[i]=-; }
  done
  host_queue=()
}

declare -A each_status=()
each_names=() each_lines=()
each_run() {
  local name=$1 args=() IFS=$'\t'
  shift
  if [ "${VOG_WIN32:-OFF}" = ON ]; then winpath_args "$@"; else args=("$@"); fi
  each_names+=("$name") each_lines+=("${args[*]}")
}
encode_each() {
  run_each aacenc "$1"
}
run_each() {
  local tool=$1 dir=$2 flag=${3:---each} i name said=() rc=()
  each_code=0
  [ ${#each_names[@]} -gt 0 ] || return 0
  printf '%s\n' "${each_lines[@]}" >"$dir/each.list"
  run_build_tool "$tool" "$flag" "$dir/each.list" >"$dir/each.out" 2>"$dir/each.err"
  each_code=$?
  list_split "$tool $flag" $each_code said rc "$dir/each.err" "$dir/each.out"
  for i in "${!each_names[@]}"; do
    name=${each_names[i]}
    if [ -n "${rc[i + 1]:-}" ]; then
      each_status[$name]=${rc[i + 1]}
      printf '%s' "${said[i + 1]:-}" >"$dir/$name.log"
    else
      each_status[$name]=none
      cp "$dir/each.err" "$dir/$name.log"
    fi
  done
  each_names=() each_lines=()
}

run_tool() {
  local name=$1 args=()
  shift
  if [ "${VOG_WIN32:-OFF}" = "ON" ]; then
    [ "$name" = host ] && winpath_args --dll "$VOG_BIN_DIR/vogaac2.dll"
    winpath_args "$@"
    ${VOG_TOOL_WRAP:+"$VOG_TOOL_WRAP"} "$VOG_SOURCE_DIR/scripts/wine-run" "$VOG_BIN_DIR/$name.exe" "${args[@]}"
  else
    ${VOG_TOOL_WRAP:+"$VOG_TOOL_WRAP"} "$VOG_BIN_DIR/$name" "$@"
  fi
}
build_tools="aacenc aacdec mp4dump"
[ "${VOG_WIN32:-OFF}" = "ON" ] && build_tools="$build_tools host"

if [ "${VOG_WIN32:-OFF}" = "ON" ]; then
  # The program's carriage returns are dropped by wine-run's relay
  # (VOG_WINE_STRIP_CR), not by a `tr` process of every run.
  run_build_tool() {
    local name=$1 args=()
    shift
    winpath_args "$@"
    VOG_WINE_STRIP_CR=1 ${VOG_TOOL_WRAP:+"$VOG_TOOL_WRAP"} "$VOG_SOURCE_DIR/scripts/wine-run" \
      "$VOG_BIN_DIR/$name.exe" "${args[@]}"
  }
else
  run_build_tool() {
    local name=$1
    shift
    ${VOG_TOOL_WRAP:+"$VOG_TOOL_WRAP"} "$VOG_BIN_DIR/$name" "$@"
  }
fi

keys_style_kept() {
  local tagger=$1 layout f msg judged=() groups=()
  shift
  ffmpeg -nostdin -v error -y -f lavfi -i sine=d=1 -c:a aac -metadata title=Orig -metadata com.example.key=kept \
    -movflags +use_metadata_tags "$work/keys_last.m4a" -c:a aac -metadata title=Orig \
    -metadata com.example.key=kept -movflags +use_metadata_tags+faststart "$work/keys_first.m4a" "$@" ||
    { fail "ffmpeg keys-style files"; return; }
  for layout in last first; do
    f="$work/keys_$layout.m4a"
    cp "$f" "$work/tagged_$layout.m4a"
    msg=$($tagger "$work/tagged_$layout.m4a" 2>&1) || fail "tag write into the keys-style file ($layout): $msg"
    cp "$f" "$work/rewritten_$layout.m4a"
    msg=$(run_build_tool mp4dump --rewrite --grow 64 "$work/rewritten_$layout.m4a" 2>&1) ||
      fail "mp4dump --rewrite of the keys-style file ($layout): $msg"
    judged+=("$f" "$work/tagged_$layout.m4a" "$work/rewritten_$layout.m4a")
    groups+=(-- "$f" "$work/tagged_$layout.m4a" artist=Someone:Artist -- "$f" "$work/rewritten_$layout.m4a")
  done
  /usr/bin/python3 "$VOG_SOURCE_DIR/tests/support/fftags.py" "${judged[@]}" >"$work/keys.ff"
  grep -q "^tag com.example.key=kept" "$work/keys.ff" || fail "the keys-style fixtures have not the items ffmpeg was given"
  exiftool -q -j -Title -ExampleKey -Encoder -Artist "${judged[@]}" >"$work/keys.exif"
  /usr/bin/python3 "$VOG_SOURCE_DIR/tests/support/kept_items.py" "$work/keys.ff" "$work/keys.exif" "${groups[@]:1}" ||
    fail "keys-style files: items lost (above)"
}

# rows_q KEY TOOL ARG...: queues a row of a table (a run of TOOL, in the
# working folder). rows_run DIR: the queued rows in one process for each tool
# (aacenc and aacdec --each, mp4dump --runs, host --commands: run_each and
# host_run, which judge the lists; their files in DIR), each as it would run
# alone, no standard input; then ${row_said[KEY]} holds the row's words
# (standard error, then standard output; the host's as it gave them),
# ${row_err[KEY]} its standard error alone (the host's: its words), and
# ${row_rc[KEY]} its status. The queue is then empty. A row cannot be a list
# mode itself, a host command line without its verb first, nor a run of no
# argument or of one empty argument (a list skips its empty lines).
declare -A row_said row_err row_rc
row_keys=() row_tools=() row_args=()
rows_q() {
  local q
  printf -v q '%q ' "${@:3}"
  row_keys+=("$1") row_tools+=("$2") row_args+=("$q")
}
rows_run() {
  local dir=$1 tool i n a flag key said=() rc=() f s
  declare -A host_at=() ordinal=()
  row_said=() row_err=() row_rc=()
  for tool in aacenc aacdec mp4dump host; do
    n=0
    for i in "${!row_keys[@]}"; do
      [ "${row_tools[i]}" = "$tool" ] || continue
      eval "a=(${row_args[i]})"
      if [ "$tool" = host ]; then
        host_q "${a[@]}"
        host_at[$i]=$host_n
      else
        each_run "row$i" "${a[@]}"
        n=$((n + 1)) ordinal[$i]=$n
      fi
    done
    if [ "$tool" = host ]; then
      [ ${#host_at[@]} -gt 0 ] || continue
      host_run "$dir/commands.txt"
      for i in "${!host_at[@]}"; do
        key=${row_keys[i]}
        row_said[$key]=${host_said[host_at[$i]]} row_err[$key]=${host_said[host_at[$i]]}
        row_rc[$key]=${host_rc[host_at[$i]]}
      done
      continue
    fi
    [ $n -gt 0 ] || continue
    flag=--each
    [ "$tool" = mp4dump ] && flag=--runs
    run_each "$tool" "$dir" $flag </dev/null
    # Standard error alone, read again from the list's words (run_each has
    # judged the list: this reading adds no FAIL).
    f=$failures s=$status
    list_split "$tool $flag" "$each_code" said rc "$dir/each.err" >/dev/null
    failures=$f status=$s
    for i in "${!ordinal[@]}"; do
      key=${row_keys[i]}
      row_said[$key]=$(<"$dir/row$i.log")
      row_err[$key]=${said[ordinal[$i]]:-}
      row_rc[$key]=${each_status[row$i]}
    done
    ordinal=()
  done
  row_keys=() row_tools=() row_args=()
}

# ff_q [-map SPEC] OUTPUT INPUT [INPUT_OPTION...] [-- OUTPUT_OPTION...]: queues
# ffmpeg's read of INPUT into OUTPUT, the options before its -i and before
# OUTPUT; its number (from 1) in $ff_n. ff_run DIR [GLOBAL_OPTION...]: the
# queued reads in one ffmpeg (an ffmpeg start costs more than reading a test's
# short file), `-nostdin -v error GLOBAL_OPTION... -y` then every input, then
# each output given its input's streams SPEC (a:0 unless given). Each job
# ends as `ffmpeg -nostdin -v error GLOBAL_OPTION... -y INPUT_OPTION... -i
# INPUT [-map 0:SPEC] OUTPUT_OPTION... OUTPUT` alone would end it (ffmpeg's
# own choice of streams when no -map was given; the same for an input of one
# audio stream): ${ff_rc[N]} holds the Nth job's status and DIR/N.err its
# words (standard error). When the one ffmpeg fails or says anything, its
# words cannot be told apart by job: each job runs again alone, its OUTPUT
# removed first so that a failed job leaves none behind, and gets its own
# status and words. The queue is then empty.
ff_outs=() ff_ins=() ff_maps=() ff_iopts=() ff_oopts=()
ff_q() {
  local map= iopts=() IFS=$'\t'
  [ "$1" = -map ] && { map=$2; shift 2; }
  ff_outs+=("$1") ff_ins+=("$2") ff_maps+=("$map")
  shift 2
  while [ $# -gt 0 ] && [ "$1" != -- ]; do iopts+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  ff_iopts+=("${iopts[*]}") ff_oopts+=("$*")
  ff_n=${#ff_outs[@]}
}
ff_run() {
  local dir=$1 i args=() outs=() iopts=() oopts=() map=() code
  shift
  ff_rc=()
  [ ${#ff_outs[@]} -gt 0 ] || return 0
  for i in "${!ff_outs[@]}"; do
    IFS=$'\t' read -r -a iopts <<<"${ff_iopts[i]}"
    IFS=$'\t' read -r -a oopts <<<"${ff_oopts[i]}"
    args+=("${iopts[@]}" -i "${ff_ins[i]}")
    outs+=(-map "$i:${ff_maps[i]:-a:0}" "${oopts[@]}" "${ff_outs[i]}")
  done
  ffmpeg -nostdin -v error "$@" -y "${args[@]}" "${outs[@]}" >"$dir/ff.err" 2>&1 </dev/null && code=0 || code=$?
  for i in "${!ff_outs[@]}"; do
    if [ $code = 0 ] && [ ! -s "$dir/ff.err" ]; then
      ff_rc[i + 1]=0
      : >"$dir/$((i + 1)).err"
      continue
    fi
    IFS=$'\t' read -r -a iopts <<<"${ff_iopts[i]}"
    IFS=$'\t' read -r -a oopts <<<"${ff_oopts[i]}"
    map=()
    [ -n "${ff_maps[i]}" ] && map=(-map "0:${ff_maps[i]}")
    rm -f "${ff_outs[i]}"
    ffmpeg -nostdin -v error "$@" -y "${iopts[@]}" -i "${ff_ins[i]}" "${map[@]}" "${oopts[@]}" "${ff_outs[i]}" \
      2>"$dir/$((i + 1)).err" </dev/null && ff_rc[i + 1]=0 || ff_rc[i + 1]=$?
  done
  ff_outs=() ff_ins=() ff_maps=() ff_iopts=() ff_oopts=()
}

# gapless_table FILE: every render of FILE (its lines: SOURCE.wav, RENDER, UNIT
# and DELAY, tab-separated) judged by gapless_check.py's table in one python,
# one ffmpeg decoding them all; a render, named by ${gapless_names[N]}, whose
# decode or timing fails fails the test. ${judged[N]} keeps its line for the
# caller: the gapless comment ffprobe read ends it ("; iTunSMPB ..." or
# "; no iTunSMPB").
gapless_table() {
  local i name msg
  judge_lines ${#gapless_names[@]} "gapless_check.py table" \
    /usr/bin/python3 "$VOG_SOURCE_DIR/tests/support/gapless_check.py" table "$1"
  for i in "${!gapless_names[@]}"; do
    name=${gapless_names[i]} msg=${judged[i]:-}
    case $msg in
      ok:*) echo "$name: ${msg#ok: }" ;;
      *) fail "$name: ffmpeg's decode or the file's timing: ${msg#FAIL: }" ;;
    esac
  done
}
