#!/usr/bin/env bash
# Formatters and linters: clang-format over the C++ sources, clang-tidy over src/ (with the
# build's compile_commands.json), ESLint and Prettier over web/. Fails on any finding.
# Usage: scripts/lint.sh [BUILD_DIR]   (default: build; configured with CMAKE_EXPORT_COMPILE_COMMANDS)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${LINT_JOBS:-2}
status=0

echo "== clang-format"
git ls-files -- src tests fuzz bench tools | grep -E '\.(cpp|h)$' |
  xargs -r -n 64 -P "$jobs" clang-format --dry-run -Werror || status=1

echo "== clang-tidy"
if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null || exit 1
fi
# The core library is a unity build: give clang-tidy one entry per source of each unity file.
tidy_db="$build/tidy"
mkdir -p "$tidy_db"
node - "$build/compile_commands.json" "$tidy_db/compile_commands.json" "$PWD/src/" <<'JS' || exit 1
const fs = require('fs')
const [input, output, srcDir] = process.argv.slice(2)
const entries = []
for (const entry of JSON.parse(fs.readFileSync(input, 'utf8'))) {
  const files = /\/Unity\/unity_\d+_cxx\.cxx$/.test(entry.file)
    ? [...fs.readFileSync(entry.file, 'utf8').matchAll(/^#include "(.+\.cpp)"$/gm)].map((m) => m[1])
    : [entry.file]
  for (const file of files.filter((f) => f.startsWith(srcDir))) {
    entries.push({ ...entry, command: entry.command.replace(entry.file, file), file })
  }
}
fs.writeFileSync(output, JSON.stringify(entries, null, 1))
JS
run-clang-tidy -quiet -p "$tidy_db" -j "$jobs" "$PWD/src/" >"$tidy_db/findings.txt" 2>&1 || status=1
grep -E '(warning|error): ' "$tidy_db/findings.txt" | sort -u
tidy_findings=$(grep -cE '(warning|error): ' "$tidy_db/findings.txt")
echo "clang-tidy: $tidy_findings findings (full output in $tidy_db/findings.txt)"
[ "$tidy_findings" -eq 0 ] || status=1

echo "== eslint"
(cd web && npm run --silent lint) || status=1
echo "== prettier"
(cd web && npm run --silent format:check) || status=1
exit "$status"
