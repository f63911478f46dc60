#!/usr/bin/env bash
# Starts the desktop program on a private Xvfb display with a throw-away home, waits for the
# main window, checks its size, waits until the page has rendered, keeps a screenshot, closes
# the window and checks that the program ends.
#
# Usage: desktop_smoke.sh <tessaloom binary> <screenshot output path>
set -u

binary=${1:?usage: desktop_smoke.sh <tessaloom binary> <screenshot.png>}
shot_out=${2:?usage: desktop_smoke.sh <tessaloom binary> <screenshot.png>}
title='Tessaloom · Brindlemark 出品'
want_geometry='1180x760'

work=$(mktemp -d "${TMPDIR:-/tmp}/tessaloom-smoke.XXXXXX")
xvfb_pid=''
app_pid=''

cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null
    sleep 1
    kill -9 "$app_pid" 2>/dev/null
  fi
  if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

die() {
  echo "desktop_smoke: FAIL: $*" >&2
  if [ -f "$work/app.log" ]; then
    echo "---- program output ----" >&2
    tail -n 60 "$work/app.log" >&2
  fi
  exit 1
}

# A private display: Xvfb chooses a free number itself and reports it on -displayfd.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || die "Xvfb did not start: $(cat "$work/xvfb.log")"
  sleep 0.1
done
[ -s "$work/display" ] || die "Xvfb reported no display number"
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
unset WAYLAND_DISPLAY
echo "desktop_smoke: Xvfb on $DISPLAY"

mkdir -p "$work/home" "$work/data" "$work/cache" "$work/config"
env HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_CONFIG_HOME="$work/config" NO_AT_BRIDGE=1 GDK_BACKEND=x11 \
  "$binary" >"$work/app.log" 2>&1 &
app_pid=$!

# 1. The main window appears (up to 30 s).
window=''
for _ in $(seq 1 60); do
  kill -0 "$app_pid" 2>/dev/null || die "the program ended before its window appeared"
  window=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  sleep 0.5
done
[ -n "$window" ] || die "no window titled '$title' within 30 s"
echo "desktop_smoke: window $window found"

# 2. Its size is the configured default.
geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: *//p')
[ "$geometry" = "$want_geometry" ] || die "window geometry is '$geometry', expected $want_geometry"
echo "desktop_smoke: geometry $geometry"

# 3. The page renders: the window's picture is no longer one flat colour (up to 20 s).
rendered=''
for _ in $(seq 1 40); do
  kill -0 "$app_pid" 2>/dev/null || die "the program ended while the page was loading"
  if import -window "$window" "$work/shot.png" 2>/dev/null; then
    deviation=$(convert "$work/shot.png" -format '%[fx:standard_deviation]' info: 2>/dev/null)
    colours=$(convert "$work/shot.png" -format '%k' info: 2>/dev/null)
    if awk -v d="${deviation:-0}" -v c="${colours:-0}" 'BEGIN { exit !(d > 0.02 && c >= 16) }'; then
      rendered=yes
      break
    fi
  fi
  sleep 0.5
done
# Give late styles and fonts a moment, then take the picture that is kept.
if [ -n "$rendered" ]; then
  sleep 1
  import -window "$window" "$work/shot.png" 2>/dev/null || true
fi
if [ -f "$work/shot.png" ]; then
  mkdir -p "$(dirname "$shot_out")"
  cp "$work/shot.png" "$shot_out"
  echo "desktop_smoke: screenshot $shot_out"
fi
[ -n "$rendered" ] || die "the window stayed blank for 20 s (deviation ${deviation:-?}, colours ${colours:-?})"
echo "desktop_smoke: page rendered (deviation $deviation, colours $colours)"

# 4. Closing the window ends the program.
xdotool windowclose "$window" 2>/dev/null
for _ in $(seq 1 20); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.5
done
if kill -0 "$app_pid" 2>/dev/null; then
  kill "$app_pid" 2>/dev/null
  die "the program kept running after its window was closed"
fi
wait "$app_pid"
status=$?
app_pid=''
[ "$status" -eq 0 ] || die "the program exited with status $status after its window was closed"
echo "desktop_smoke: program ended with status 0"
echo "desktop_smoke: PASS"
