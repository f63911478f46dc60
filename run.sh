#!/usr/bin/env bash
# Installs what is missing, builds Tessaloom and starts the desktop app.
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/install-deps.sh app
cmake -S . -B build -G Ninja
cmake --build build --target tessaloom

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
没有图形显示环境（DISPLAY 和 WAYLAND_DISPLAY 均未设置），无法打开 Tessaloom 窗口。
No graphical display is available (neither DISPLAY nor WAYLAND_DISPLAY is set).

To run it on a virtual display instead:
  apt-get install -y xvfb xauth
  xvfb-run -a -s "-screen 0 1600x1000x24" ./build/tessaloom
MSG
  exit 1
fi
exec ./build/tessaloom
