#!/usr/bin/env bash
# Builds every test with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs them through ctest.
#   scripts/test.sh            # the whole suite (what CI runs)
#   scripts/test.sh --tsan     # the threaded tests under ThreadSanitizer
#   scripts/test.sh -R Name    # extra arguments go to ctest
set -euo pipefail
cd "$(dirname "$0")/.."

# Each phase's wall time, printed when the run ends (passed or not), so every
# log shows where the time went.
phase_names=()
phase_seconds=()
phase_started=$SECONDS
phase_name=""
phase() {
  if [[ -n "$phase_name" ]]; then
    phase_names+=("$phase_name")
    phase_seconds+=($((SECONDS - phase_started)))
  fi
  phase_name="$1"
  phase_started=$SECONDS
}
print_phases() {
  phase ""
  echo "Phases (wall seconds):"
  for i in "${!phase_names[@]}"; do
    printf '  %-40s %5d\n' "${phase_names[$i]}" "${phase_seconds[$i]}"
  done
  printf '  %-40s %5d\n' "all" "$SECONDS"
  # ctest's own summary again as the last line, so the log still ends with
  # the count of tests that passed and failed.
  if [[ -n "${ctest_log:-}" && -f "$ctest_log" ]]; then
    grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$ctest_log" | tail -1 || true
    rm -f "$ctest_log"
  fi
  [[ -n "${resources:-}" ]] && rm -f "$resources"
  return 0
}
trap print_phases EXIT

phase "install packages"
bash scripts/install-deps.sh test

sanitize="address,undefined"
build=build/test
if [[ "${1:-}" == "--tsan" ]]; then
  shift
  sanitize="thread"
  build=build/tsan
  # The threaded tests carry the ctest label "threads" (tests/CMakeLists.txt
  # says which); TSAN_TESTS, a name pattern, narrows them further.
  if [[ -n "${TSAN_TESTS:-}" ]]; then
    set -- -L threads -R "$TSAN_TESTS" "$@"
  else
    set -- -L threads "$@"
  fi
fi

jobs=$(nproc)
# CI on a new machine starts with an empty compiler cache: every lookup
# misses, and storing the results costs a tenth of the build for a cache
# that may never be read. A developer's cache is filled for the next run.
if [[ -n "${CI:-}" ]] && command -v ccache >/dev/null &&
   [[ "$(ccache --print-stats 2>/dev/null | awk '$1 == "files_in_cache" { print $2 }')" == "0" ]]; then
  echo "The compiler cache is empty on CI: compiling without it."
  export CCACHE_DISABLE=1
fi
# Line tables are all a sanitizer's report needs (file, line and function of
# each frame); full debug information would double the objects and the links.
debug_flags="-O1 -g1"
phase "build ($build)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="$debug_flags" -DCMAKE_C_FLAGS_DEBUG="$debug_flags" \
  -DTARVEX_SANITIZE="$sanitize" -DTARVEX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
# A whole run also runs the lock-order stress tests under ThreadSanitizer,
# from a small build of only what they link.
if [[ "$sanitize" != "thread" && $# -eq 0 ]]; then
  phase "build (build/tsan-stress)"
  cmake -S . -B build/tsan-stress -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="$debug_flags" -DCMAKE_C_FLAGS_DEBUG="$debug_flags" \
    -DTARVEX_SANITIZE=thread >/dev/null
  cmake --build build/tsan-stress -j "$jobs" --target tests_stress_tsan tests_midi_tsan tests_deck_tsan \
    tests_library_tsan tests_gui_tsan
  phase "ThreadSanitizer stress tests"
  # The five programs run side by side, each into a log of its own; the logs
  # are printed in this order once all have ended, and any that failed
  # fails the run.
  stress_logs=$(mktemp -d)
  stress_programs=(tests_stress_tsan tests_midi_tsan tests_deck_tsan tests_library_tsan tests_gui_tsan)
  stress_titles=(
    "Stress tests under ThreadSanitizer:"
    "MIDI thread and device layer tests under ThreadSanitizer:"
    "Deck engine platter modes, the decks' pads and the effect units under ThreadSanitizer:"
    "Crate files rewritten on a drive's thread under ThreadSanitizer:"
    "Drawing on the GUI thread and a picture thread under ThreadSanitizer:"
  )
  stress_pids=()
  for program in "${stress_programs[@]}"; do
    build/tsan-stress/tests/"$program" --gtest_brief=1 >"$stress_logs/$program.log" 2>&1 &
    stress_pids+=($!)
  done
  stress_failed=0
  for i in "${!stress_programs[@]}"; do
    status=0
    wait "${stress_pids[$i]}" || status=$?
    echo "${stress_titles[$i]}"
    cat "$stress_logs/${stress_programs[$i]}.log"
    if [[ $status -ne 0 ]]; then
      echo "${stress_programs[$i]} failed (exit status $status)"
      stress_failed=1
    fi
  done
  rm -rf "$stress_logs"
  [[ $stress_failed -eq 0 ]] || exit 1
fi

phase "tests"
cd "$build"
# The window tests each take a slot of "screens" (tests/CMakeLists.txt): one
# for every four cores, at least one.
screens=$(( jobs / 4 > 0 ? jobs / 4 : 1 ))
resources=$(mktemp)
printf '{"version":{"major":1,"minor":0},"local":[{"screens":[{"id":"x","slots":%d}]}]}\n' "$screens" >"$resources"
# A window test spends about half its time waiting on the screen: with two
# or three cores, one of which it holds throughout, one more test runs
# beside it.
test_jobs=$(( jobs < 4 ? jobs + 1 : jobs ))
ctest_log=$(mktemp)
ctest --output-on-failure --no-tests=error -j "$test_jobs" --resource-spec-file "$resources" "$@" 2>&1 | tee "$ctest_log"
