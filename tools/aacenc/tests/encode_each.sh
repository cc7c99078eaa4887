# run_each TOOL DIR: the runs of TOOL (aacenc, aacdec) queued by each_run, in
# one process (TOOL --each): each run's words (standard error, then standard
# output) into DIR/NAME.log, its status into each_status[NAME]. A run the list
# mode did not report gets status "none" and the list's words in its log; the
# list's own status goes into each_code. The queue is then empty again (the
# statuses stay), ready for another list; names stay apart across lists.
# encode_each DIR: run_each aacenc DIR.
# each_run NAME ARG...: queues a run with those arguments.
# Sourced after testlib.sh; no process but the tool's.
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
  local tool=$1 dir=$2 i=-1 line name="" words=() n
  printf '%s\n' "${each_lines[@]}" >"$dir/each.list"
  run_build_tool "$tool" --each "$dir/each.list" >"$dir/each.out" 2>"$dir/each.err"
  each_code=$?
  while IFS= read -r line; do
    line=${line%$'\r'}
    if [ "${line:0:10}" = "== status " ]; then
      if [ -n "$name" ]; then
        each_status[$name]=${line:10}
        if [ ${#words[@]} -gt 0 ]; then printf '%s\n' "${words[@]}" >"$dir/$name.log"; else : >"$dir/$name.log"; fi
      fi
      name="" words=()
    elif [ "${line:0:3}" = "== " ]; then
      i=$((i + 1)) name=${each_names[i]} words=()
    else
      words+=("$line")
    fi
  done <"$dir/each.err"
  # Standard output (--bench, --help) after the run's words.
  i=-1 name=""
  while IFS= read -r line; do
    line=${line%$'\r'}
    if [ "${line:0:3}" = "== " ]; then
      i=$((i + 1)) name=${each_names[i]}
    elif [ -n "$name" ]; then
      printf '%s\n' "$line" >>"$dir/$name.log"
    fi
  done <"$dir/each.out"
  for n in "${each_names[@]}"; do
    [ -n "${each_status[$n]+x}" ] || { each_status[$n]=none; cp "$dir/each.err" "$dir/$n.log"; }
  done
  each_names=() each_lines=()
}
