# shellcheck shell=bash
# Sourced by the aacenc tests (after tests/support/testlib.sh).
#
# ff_all GLOBAL INPUT_OPTIONS OUTPUT_OPTIONS OUTPUT|INPUT...
#                       what "ffmpeg -nostdin -v error GLOBAL INPUT_OPTIONS
#                       -i INPUT OUTPUT_OPTIONS OUTPUT -y" alone does for
#                       each pair, its words (standard error) into
#                       OUTPUT.fferr and its status into OUTPUT.ffcode, in one
#                       ffmpeg for them all (testlib's ff_q and ff_run: an
#                       ffmpeg start costs more than decoding a test's short
#                       file; when that ffmpeg fails or says anything, each
#                       pair runs again alone, for its own status and words).
#                       The options are strings split at blanks.
ff_all() {
  local global=$1 iopts=$2 oopts=$3 item dir n=0
  shift 3
  [ $# -gt 0 ] || return 0
  dir=$(mktemp -d -p "$(dirname "${1%%|*}")")
  for item in "$@"; do
    # shellcheck disable=SC2086
    ff_q "${item%%|*}" "${item#*|}" $iopts -- $oopts
  done
  # shellcheck disable=SC2086
  ff_run "$dir" $global
  for item in "$@"; do
    n=$((n + 1))
    mv "$dir/$n.err" "${item%%|*}.fferr"
    echo "${ff_rc[n]}" >"${item%%|*}.ffcode"
  done
  rm -rf "$dir"
}
