#!/usr/bin/env bash
# The project's test command: installs what is missing, builds the builds and
# runs every test that this machine can run.
#
# Where 32-bit x86 code runs: the 32-bit Windows product (its tests under
# wine32) and the native Linux build with sanitizers. Where it does not: the
# whole 32-bit tree (the DLL, its programs, every test program, tool and helper
# DLL) is still built, so code that compiles only for 64 bits fails here too,
# and the tests run as the 64-bit Windows test build (win64, under wine64)
# beside the native build; a line says that the win32 tests were not run and
# why. It fails when a build fails or any test that ran fails, and never counts
# a test that did not run as passed. The win32, win64 and native presets make a
# warning in the project's code an error (VOG_WERROR): the win32 tree, built
# here on either road, compiles all of it, so a new warning fails the build.
#
# The native build is made with clang and the fuzz build's sanitizers (address,
# undefined, bounds, halting on the first report); its driver replays every
# committed fuzz corpus, so the fuzz tree is not built whole here (`cmake
# --preset native-fuzz` makes the libFuzzer programs for fuzzing). Of the two
# presets not built whole (native-fuzz, and native-bench: GCC, optimised),
# what only they have is built (preset_check, below), so that a break of
# theirs fails this command as well.
#
# The trees are built without debug information (the native one with line
# tables, for the sanitizers' reports): it costs a third of the compile time
# and no test reads it. A tree configured here keeps these flags; configure it
# again with other CMAKE_<LANG>_FLAGS_RELWITHDEBINFO to debug.
#
# At the end a table gives each phase's wall and CPU time (the CPU time of the
# phase's processes and of the children they waited for: not the Wine servers
# and the Wine session's own processes, which outlive the programs).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/vog-env.sh
start=$(date +%s)
jobs=$(nproc)

phases=()
# phase NAME COMMAND...: runs the command and records its times.
phase() {
  local name=$1; shift
  local t0 u0 s0 u1 s1 rc=0
  t0=$(date +%s.%N)
  child_times; read -r u0 s0 <"$times_file"
  "$@" || rc=$?
  child_times; read -r u1 s1 <"$times_file"
  phases+=("$(printf '%-22s %8.0f %9.1f' "$name" "$(echo "$(date +%s.%N) - $t0" | bc)" \
    "$(echo "($u1 - $u0 + $s1 - $s0) / 60" | bc -l)")")
  return $rc
}
# The user and system seconds of this shell's waited-for children so far,
# into $times_file. The builtin runs in this shell (a subshell would count only
# its own children).
times_file=$(mktemp "${TMPDIR:-/tmp}/vog-times.XXXXXX")
child_times() {
  times >"$times_file.raw"
  # Its second line, "0m1.234s 0m0.567s": minutes and seconds, user then system.
  awk 'NR == 2 { for (i = 1; i <= 2; ++i) { split($i, p, /[ms]/); printf "%s ", p[1] * 60 + p[2] } print "" }' \
    "$times_file.raw" >"$times_file"
}

phase setup bash scripts/setup.sh

if vog_runs_i386; then
  build=(win32 native)
  run=(win32 native)
  skipped=""
else
  build=(win32 win64 native)
  run=(win64 native)
  skipped="win32 tests not run: $(vog_no_i386_reason); the whole win32 tree (DLL, programs and test programs) was built and the tests ran as the win64 build"
fi
line_tables=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG"
             -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG")

status=0
for preset in "${build[@]}"; do
  if [ "$preset" = native ]; then flags=("${line_tables[@]}"); else flags=("${vog_no_debug_info[@]}"); fi
  # A tree whose tests do not run here is built to prove it compiles: its test
  # programs' own files at -O0, which compiles faster. (The whole tree at -O0
  # took longer: its larger objects tripled the link time.) The native tree's
  # test programs too: clang with the sanitizers compiled them in 111 s of CPU
  # at -O0 where they took 255 s at -O1, and they ran 34 s longer (the code
  # they test, the areas' libraries, is compiled as the product is). Under
  # GCC the gain is smaller than what the Windows tests would lose.
  if [ "$preset" = native ] || { [ "$preset" = win32 ] && [ -n "$skipped" ]; }; then
    flags+=(-DVOG_TEST_OPT_LEVEL=-O0)
  else
    flags+=(-DVOG_TEST_OPT_LEVEL=-O1)
  fi
  cmake --preset "$preset" "${flags[@]}" >/dev/null
  # Every target of the tree, test programs included, whether or not its tests
  # run here: a build error ends the run.
  if ! phase "build $preset" cmake --build --preset "$preset" -j "$jobs"; then
    echo "test.sh: the $preset build failed (its errors are above); no test was run" >&2
    exit 1
  fi
  if [ "$preset" = win32 ] && [ -n "$skipped" ]; then
    # Its tests do not run here, so the shipped DLL's export and import tables
    # and its missing debug sections are checked on the file itself.
    VOG_BIN_DIR="$PWD/build/$preset/bin" VOG_SOURCE_DIR="$PWD" VOG_WIN64=OFF \
      VOG_OBJDUMP=i686-w64-mingw32-objdump bash ffplugs/vogaac2/tests/exports_test.sh || status=1
  fi
done

# The presets whose trees are not built above, each configured into a tree of
# its own (build/preset-check/<preset>, so that the preset's tree keeps its
# flags) at -O0, which compiles fastest; what only they build is built there:
# every benchmark program (native-bench: the one native GCC tree), two
# libFuzzer programs (native-fuzz: every fuzz target is made the same way, and
# the native tree compiles their sources into its replay drivers), and in each
# a test program that takes the tree's precompiled GoogleTest header (the
# one every test program of the tree shares). Both presets set VOG_WERROR, so
# a warning fails as an error does. A warning that GCC gives only when it
# optimises is left to the preset's own build.
preset_check() {
  local o0=(-DCMAKE_C_FLAGS_RELEASE="-O0 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O0 -DNDEBUG"
            -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O0 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -DNDEBUG"
            -DVOG_TEST_OPT_LEVEL=-O0)
  cmake --preset native-bench -B build/preset-check/native-bench "${o0[@]}" >/dev/null &&
    cmake --build build/preset-check/native-bench -j "$jobs" --target vog_bench_targets vog_testsupport_tests &&
    cmake --preset native-fuzz -B build/preset-check/native-fuzz "${o0[@]}" >/dev/null &&
    cmake --build build/preset-check/native-fuzz -j "$jobs" --target kvfiolist_fuzz kvfileid_fuzz kvtemplates_tests
}
if ! phase "build presets" preset_check; then
  echo "test.sh: the native-bench or native-fuzz check build failed (its errors are above)" >&2
  status=1
fi

# CTest keeps one persistent Wine server for each prefix that tests share
# from the first test to the last (scripts/wine-session, run by the tree's
# CTestCustom.cmake). A run ended early leaves them to be ended here.
stop_servers() {
  bash scripts/wine-session stop build/*/wineprefix* 2>/dev/null || true
}
trap 'stop_servers; rm -f "$times_file" "$times_file.raw"' EXIT

for preset in "${run[@]}"; do
  echo "== tests: $preset"
  # A tree that has not run its tests yet starts from the costs of an earlier
  # run (scripts/test-costs.txt, CTest's own format: name, runs, seconds; each
  # test's time run alone on one core, win64's where a test runs in both
  # trees): the longest tests start first instead of ending the run alone.
  costs="build/$preset/Testing/Temporary/CTestCostData.txt"
  if [ ! -f "$costs" ]; then
    mkdir -p "$(dirname "$costs")"
    cp scripts/test-costs.txt "$costs"
  fi
  # The Windows tests spend about a fifth of their time waiting, not
  # computing: on Wine sessions started afresh (the surrogate cases), on
  # writers paused on purpose (the lock tests), on Wine's servers. One test
  # more for every two cores keeps the cores busy meanwhile (on 2 cores the
  # win64 tests took 410 s at 3 at once where they took 531 s at 2). The
  # native tests compute all the time: one a core.
  tests_jobs=$jobs
  [ "$preset" = native ] || tests_jobs=$(( jobs + (jobs + 1) / 2 ))
  phase "tests $preset" ctest --preset "$preset" -j "$tests_jobs" --output-on-failure || status=1
done

echo "test.sh: phase                    wall s   CPU min"
for p in "${phases[@]}"; do echo "test.sh: $p"; done
[ -z "$skipped" ] || echo "test.sh: $skipped"
echo "test.sh: tests run: ${run[*]}; $(( $(date +%s) - start )) s"
exit $status
