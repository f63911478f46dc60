#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/install-deps.sh test
cmake -S . -B build -G Ninja
cmake --build build
status=0
ctest --test-dir build --output-on-failure -j "$(nproc)" || status=1
(cd web && npm test) || status=1
# End to end: Chromium drives the front end on tessaloom-host against the fake Qzone service.
(cd web && npm run e2e) || status=1
# The C++ suite again under ASan + UBSan, the groups where threads meet under TSan (CI time is
# bounded; `scripts/sanitize.sh tsan` alone runs the whole suite), then every fuzz target for 20 s.
TSAN_TESTS='^(HttpClientUse|TaskRunner|Dispatcher|AccountGuard|ArchiveRun|SkipBatch|SkipRetry|ConnectionPool|ArchiveProgressLock|PictureDownload|ArchiveDeletion|HeadlessShell|Host)[./]' \
  FUZZ_SECONDS=20 bash scripts/sanitize.sh asan tsan fuzz || status=1
exit "$status"
