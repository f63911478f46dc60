#!/usr/bin/env bash
# Installs what building, running and testing Tessaloom needs and is missing: Debian packages
# with apt-get, the front end's npm packages with `npm ci` (run by the build). Installs nothing
# when everything is there already.
set -euo pipefail

BUILD_PACKAGES=(
  g++ cmake ninja-build pkg-config git
  libwebkit2gtk-4.1-dev libgtk-3-dev
  libcurl4-openssl-dev nlohmann-json3-dev libsqlite3-dev libsqlitecpp-dev libre2-dev
  libbrotli-dev libssl-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev
  # The interface is Chinese: without a CJK font every Chinese text renders as empty boxes.
  fonts-noto-cjk
)
# Needed only by the tests: a virtual display for the desktop smoke test, and its tools; clang
# with its sanitizer and libFuzzer run-times for the fuzz targets; the browser that the front
# end's end-to-end tests drive; the C++ formatter and linter that scripts/lint.sh runs.
TEST_PACKAGES=(xvfb xauth xdotool imagemagick clang libclang-rt-14-dev chromium clang-format clang-tidy)

missing_packages() {
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      printf '%s\n' "$package"
    fi
  done
}

install_packages() {
  local missing
  mapfile -t missing < <(missing_packages "$@")
  if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
  if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi
  if [ "${#missing[@]}" -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

check_node() {
  local major
  major=$(node -p 'process.versions.node.split(".")[0]')
  if [ "$major" -lt 20 ]; then
    echo "Node.js 20 or later is required to build the front end (found $(node --version))." >&2
    exit 1
  fi
}

case "${1:-app}" in
  app) install_packages "${BUILD_PACKAGES[@]}" ;;
  test) install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" ;;
  *) echo "usage: $0 [app|test]" >&2; exit 2 ;;
esac
check_node
