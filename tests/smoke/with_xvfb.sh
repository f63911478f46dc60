#!/usr/bin/env bash
# Runs a command on a private Xvfb display and passes on its exit status.
# Usage: with_xvfb.sh <command> [arguments...]
set -u
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaloom-xvfb.XXXXXX")
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
cleanup() {
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "with_xvfb: Xvfb did not start: $(cat "$work/xvfb.log")" >&2
    exit 1
  fi
  sleep 0.1
done
[ -s "$work/display" ] || { echo "with_xvfb: Xvfb reported no display number" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
unset WAYLAND_DISPLAY
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
"$@"
