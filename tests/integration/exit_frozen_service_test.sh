#!/usr/bin/env bash
# The real program, connected to a card, ends at once on Ctrl+X (File > Exit) while its pcscd is
# stopped (SIGSTOP) and answers nothing: its watcher is then stuck in pcscd, and nothing may
# wait for it. Checks that no process of the program is left while pcscd is still stopped, and
# prints how long the exit took.
#
#   tests/integration/exit_frozen_service_test.sh PROGRAM BUILD
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
program=$1
build=$(cd "$2" && pwd)

dir=$(mktemp -d)
pcscd_pid=""
cleanup() {
  [ -n "$pcscd_pid" ] && kill -CONT "$pcscd_pid" 2>/dev/null || true
  "$root/tools/private-pcscd" stop "$dir" >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT
socket=$("$root/tools/private-pcscd" start "$dir" --build "$build" | sed -n 's/^PCSCLITE_CSOCK_NAME=//p')
[ -n "$socket" ] || { echo "no private pcscd"; exit 1; }
pcscd_pid=$(cat "$dir/pcscd.pid")

# Inside the virtual X server: connect to the first reader, close the reader window, stop pcscd,
# Ctrl+X. The positions are the reader window's, in twips (no window manager: the window's
# origin is its client area's).
PCSCLITE_CSOCK_NAME=$socket PCSCD_PID=$pcscd_pid "$root/tools/with-xvfb" bash -c '
  set -euo pipefail
  program=$1
  window_of() {
    for _ in $(seq 100); do
      id=$(xdotool search --onlyvisible --name "^$1" 2>/dev/null | head -n 1 || true)
      [ -n "$id" ] && { echo "$id"; return 0; }
      sleep 0.1
    done
    echo "no window \"$1\"" >&2
    return 1
  }
  click_twips() { xdotool mousemove --window "$1" $(($2 * 96 / 1440)) $(($3 * 96 / 1440)) click 1; }

  "$program" &
  pid=$!
  readers=$(window_of "Please select PCSC Reader Unit")
  click_twips "$readers" 900 900   # Card Connect
  sleep 2                          # its "Please Wait" strip confirms itself after a second
  click_twips "$readers" 6700 6060 # Close
  window_of "TELVAR SDK" >/dev/null
  sleep 1  # the panel settles (its window is mapped anew as it comes up)
  panel=$(window_of "TELVAR SDK")

  kill -STOP "$PCSCD_PID"
  sleep 0.5  # the watcher is now waiting on a pcscd that does not answer
  # The panel takes the keyboard from a click on its status bar (no window manager gives focus).
  height=$(xdotool getwindowgeometry --shell "$panel" | sed -n "s/^HEIGHT=//p")
  xdotool mousemove --window "$panel" 20 $((height - 8)) click 1
  started=$(date +%s%N)
  xdotool key ctrl+x
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "the program still runs 5 s after Ctrl+X, with pcscd stopped"
    kill -KILL "$pid"
    exit 1
  fi
  wait "$pid" || true
  ended=$(date +%s%N)
  ps -o stat= -p "$PCSCD_PID" | grep -q T || { echo "pcscd was not stopped meanwhile"; exit 1; }
  echo "with pcscd stopped, the program ended $(((ended - started) / 1000000)) ms after Ctrl+X"
' bash "$program"
