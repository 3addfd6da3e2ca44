#!/bin/sh
# Runs a command under a private virtual X server (tools/with-xvfb) with a window manager,
# openbox, for the tests that need windows framed as on a desktop: a title bar and a border that
# the manager adds only once a window is on screen. The command runs once the manager has taken
# the screen; both end with it.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
exec "$root/tools/with-xvfb" sh -c '
  set -eu
  openbox --sm-disable >/dev/null 2>&1 &
  manager=$!
  trap "kill $manager 2>/dev/null || true" EXIT
  # A manager announces itself on the root window (_NET_SUPPORTING_WM_CHECK) once it manages.
  tries=0
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$manager" 2>/dev/null; then
      echo "window_manager_test: openbox did not start" >&2
      exit 1
    fi
    sleep 0.05
  done
  QT_QPA_PLATFORM=xcb "$@"
' sh "$@"
