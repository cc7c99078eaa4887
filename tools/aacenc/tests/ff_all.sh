# shellcheck shell=bash
# Sourced by the aacenc tests (after tests/support/testlib.sh).
#
# ff_all GLOBAL INPUT_OPTIONS OUTPUT_OPTIONS OUTPUT|INPUT...
#                       what "ffmpeg -nostdin -v error GLOBAL INPUT_OPTIONS
#                       -i INPUT OUTPUT_OPTIONS OUTPUT -y" alone does for
#                       each pair, its words (standard error) into
#                       OUTPUT.fferr and its status into OUTPUT.ffcode, in one
#                       ffmpeg for them all (an ffmpeg start costs more than
#                       decoding a test's short file). The options are
#                       strings split at blanks. When that ffmpeg fails or
#                       says anything, the words cannot be told apart by
#                       file: each pair runs again alone, for its own status
#                       and words.
ff_all() {
  local global=$1 iopts=$2 oopts=$3 item inputs=() outputs=() k=0
  shift 3
  [ $# -gt 0 ] || return 0
  for item in "$@"; do
    # shellcheck disable=SC2206
    inputs+=($iopts -i "${item#*|}")
    # shellcheck disable=SC2206
    outputs+=(-map "$k:a:0" $oopts "${item%%|*}")
    k=$((k + 1))
  done
  # shellcheck disable=SC2086
  if ffmpeg -nostdin -v error $global -y "${inputs[@]}" "${outputs[@]}" >"${item%%|*}.ffall" 2>&1 &&
    ! [ -s "${item%%|*}.ffall" ]; then
    for item in "$@"; do : >"${item%%|*}.fferr"; echo 0 >"${item%%|*}.ffcode"; done
    return
  fi
  for item in "$@"; do
    # shellcheck disable=SC2086
    ffmpeg -nostdin -v error $global $iopts -i "${item#*|}" $oopts "${item%%|*}" -y 2>"${item%%|*}.fferr"
    echo $? >"${item%%|*}.ffcode"
  done
}
