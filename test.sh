#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/install-deps.sh test
# The program, the test host, the fake Qzone service, the desktop tests and the benchmarks. The
# unit tests are built and run once, in the sanitizer build below.
cmake -S . -B build -G Ninja -DTESSALOOM_UNIT_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
cmake --build build
status=0
# Formatters and linters: clang-format, clang-tidy (on the build's compile commands), ESLint, Prettier.
LINT_JOBS="$(nproc)" bash scripts/lint.sh build || status=1
ctest --test-dir build --output-on-failure -j "$(nproc)" || status=1
(cd web && npm test) || status=1
# End to end: Chromium drives the front end on tessaloom-host against the fake Qzone service.
(cd web && npm run e2e) || status=1
# The C++ suite under ASan + UBSan, the files where threads meet under TSan (CI time is bounded;
# `scripts/sanitize.sh tsan` alone runs the whole suite), then every fuzz target for 20 s.
TSAN_TEST_FILES='http;runtime;dispatcher;account_guard;archive_run;skip_retry;connection_pool;archive_progress;picture_copies;archive_deletion;headless_shell;host' \
  FUZZ_SECONDS=20 bash scripts/sanitize.sh asan tsan fuzz || status=1
exit "$status"
