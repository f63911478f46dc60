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

# 4. Closing the window ends the program. The close button's request (WM_DELETE_WINDOW) is
# sent the way a window manager would, through Xlib from Python; without Python the window is
# destroyed with xdotool, which GTK survives only as far as ending the program.
graceful=''
if command -v python3 >/dev/null 2>&1 && python3 - "$window" <<'PY'
import ctypes, ctypes.util, sys
xlib = ctypes.CDLL(ctypes.util.find_library('X11') or 'libX11.so.6')
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XInternAtom.restype = ctypes.c_ulong
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XFlush.argtypes = [ctypes.c_void_p]
xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong),
                ('message_type', ctypes.c_ulong), ('format', ctypes.c_int), ('l', ctypes.c_long * 5)]

class XEvent(ctypes.Union):
    _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]

xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                            ctypes.POINTER(XEvent)]
display = xlib.XOpenDisplay(None)
if not display:
    sys.exit(1)
window = int(sys.argv[1])
event = XEvent()
event.xclient.type = 33  # ClientMessage
event.xclient.display = display
event.xclient.window = window
event.xclient.message_type = xlib.XInternAtom(display, b'WM_PROTOCOLS', 0)
event.xclient.format = 32
event.xclient.l[0] = xlib.XInternAtom(display, b'WM_DELETE_WINDOW', 0)
event.xclient.l[1] = 0  # CurrentTime
sent = xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
xlib.XFlush(display)
xlib.XCloseDisplay(display)
sys.exit(0 if sent else 1)
PY
then
  graceful=yes
  echo "desktop_smoke: sent WM_DELETE_WINDOW"
else
  xdotool windowclose "$window" 2>/dev/null
  echo "desktop_smoke: destroyed the window with xdotool"
fi
for _ in $(seq 1 20); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.5
done
if kill -0 "$app_pid" 2>/dev/null; then
  die "the program kept running 10 s after its window was closed"
fi
wait "$app_pid"
status=$?
app_pid=''
if [ -n "$graceful" ] && [ "$status" -ne 0 ]; then
  die "the program exited with status $status after its window was closed"
fi
echo "desktop_smoke: program ended (status $status)"
echo "desktop_smoke: PASS"
