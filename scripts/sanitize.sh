#!/usr/bin/env bash
# Runs the C++ test suite under sanitizers and the fuzz targets, each kind of build in a folder
# of its own. Only the test binary, the test host and the fuzz targets are built there; the
# front end is taken from dist/, which the main build has made. The desktop smoke test (GTK,
# WebKitGTK) stays out.
#
#   asan  build-asan (clang): the whole suite, the load and crash tests included, under
#         AddressSanitizer + UndefinedBehaviorSanitizer. The tests stop every tessaloom-host
#         they start with SIGTERM, on which it takes the application down and returns from main,
#         so LeakSanitizer checks the host as well; a host that leaks ends with code 1 and fails
#         its test. The same build carries the
#         coverage instrumentation of the fuzz targets.
#   tsan  build-tsan: the suite under ThreadSanitizer; TSAN_TEST_FILES (test file names without
#         _test.cpp, ;-separated) builds and runs only those files.
#   fuzz  build-asan: every libFuzzer target of fuzz/ for FUZZ_SECONDS (30 by default), as many
#         at a time as there are cores, from its seed corpus in fuzz/corpus/<target> (left
#         unchanged; new inputs go to build-asan/fuzz-corpus/<target>). A crash, leak, time-out
#         or sanitizer report fails it and leaves the input in build-asan/fuzz-artifacts.
#
#   scripts/sanitize.sh [asan] [tsan] [fuzz]    (all three when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="${TESSALOOM_JOBS:-$(nproc)}"
fuzz_seconds="${FUZZ_SECONDS:-30}"
root="$PWD"
# Line tables are enough for the sanitizers' stack traces and far cheaper to build than full
# debug information.
# The tests run in shards of one process each: starting an instrumented process costs about a
# third of a second, which one process per test pays some five hundred times.
common=(-G Ninja -DTESSALOOM_FRONTEND_DIST="$root/dist" -DCMAKE_BUILD_TYPE=RelWithDebInfo
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DTESSALOOM_TEST_SHARDS=8)

configure_asan() {
  CC=clang CXX=clang++ cmake -S . -B build-asan "${common[@]}" -DTESSALOOM_SANITIZE=address,undefined \
    -DTESSALOOM_FUZZ=ON >/dev/null
}

run_asan() {
  echo "== C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan)"
  configure_asan
  cmake --build build-asan -j "$jobs" --target tessaloom_tests tessaloom-host
  ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE smoke
}

run_tsan() {
  echo "== C++ tests under ThreadSanitizer (build-tsan)"
  cmake -S . -B build-tsan "${common[@]}" -DTESSALOOM_SANITIZE=thread \
    "-DTESSALOOM_TEST_FILES=${TSAN_TEST_FILES:-}" >/dev/null
  cmake --build build-tsan -j "$jobs" --target tessaloom_tests tessaloom-host
  # Races inside uninstrumented Debian libraries (cpp-httplib's server threads, libcurl, SQLite)
  # have no frame of ours; those modules are not watched.
  TSAN_OPTIONS="ignore_noninstrumented_modules=1:halt_on_error=1:second_deadlock_stack=1" \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -LE 'smoke|load'
}

# One fuzz target for FUZZ_SECONDS, its output in build-asan/fuzz-<target>.log and its outcome
# (0 when nothing was found) in build-asan/fuzz-<target>.status.
fuzz_one() {
  local target="$1" outcome=0
  mkdir -p "build-asan/fuzz-corpus/$target"
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" ASAN_OPTIONS="detect_leaks=1" \
    "build-asan/fuzz/fuzz_$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="build-asan/fuzz-artifacts/$target-" -print_final_stats=1 \
      "build-asan/fuzz-corpus/$target" "fuzz/corpus/$target/" >"build-asan/fuzz-$target.log" 2>&1 ||
    outcome=$?
  echo "$outcome" >"build-asan/fuzz-$target.status"
}

run_fuzz() {
  echo "== fuzz targets, ${fuzz_seconds}s each, $jobs at a time (build-asan)"
  configure_asan
  cmake --build build-asan -j "$jobs" --target fuzz_targets
  mkdir -p build-asan/fuzz-artifacts
  local status=0 seeds target log running=0
  local -a targets=()
  for seeds in fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
  for target in "${targets[@]}"; do
    rm -f "build-asan/fuzz-$target.status"
    fuzz_one "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
  done
  wait
  for target in "${targets[@]}"; do
    log="build-asan/fuzz-$target.log"
    if [ "$(cat "build-asan/fuzz-$target.status" 2>/dev/null)" = 0 ]; then
      echo "fuzz_$target: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs, nothing found"
    else
      echo "fuzz_$target failed; the end of its log ($log):"
      tail -n 60 "$log"
      status=1
    fi
  done
  return "$status"
}

status=0
runs=("$@")
if [ "${#runs[@]}" -eq 0 ]; then runs=(asan tsan fuzz); fi
for run in "${runs[@]}"; do
  case "$run" in
    asan) run_asan || status=1 ;;
    tsan) run_tsan || status=1 ;;
    fuzz) run_fuzz || status=1 ;;
    *) echo "unknown run '$run' (asan, tsan, fuzz)" >&2; exit 2 ;;
  esac
done
exit "$status"
