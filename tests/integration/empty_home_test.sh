#!/usr/bin/env bash
# A whole session with the real program (reader window, both reports, file commands, a PIN
# verify, the trace window and its file dialog, cancelled) under a virtual X server with an empty
# HOME. The program writes nothing but the files the user saves and Qt's record of the file
# dialog (~/.config/QtProject.conf: its last folder and history), so afterwards HOME holds that
# one file and the runtime folder is empty. The session has a private D-Bus session bus (see
# tools/with-xvfb), as a desktop has: nothing may autolaunch one (~/.dbus).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
program=$1

home=$(mktemp -d)
runtime=$(mktemp -d)
shots=$(mktemp -d)
trap 'rm -rf "$home" "$runtime" "$shots"' EXIT
chmod 700 "$runtime"

# The virtual X server picks a free display itself, so other servers on the machine (another test
# run, the demo) never collide with it.
env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME HOME="$home" XDG_RUNTIME_DIR="$runtime" \
  TELVAR_DEMO_SHOTS="$shots" \
  "$root/tools/with-xvfb" "$root/tools/demo-walk" "$program"

[ "$(ls "$shots" | wc -l)" -ge 10 ] || { echo "the walk did not get through: $(ls "$shots")"; exit 1; }
dialog_record=$home/.config/QtProject.conf
[ -f "$dialog_record" ] || { echo "no record of the file dialog: $dialog_record"; exit 1; }
left=$(find "$home" "$runtime" -mindepth 1 ! -path "$dialog_record" ! -path "$home/.config")
if [ -n "$left" ]; then
  echo "the program left files behind:"
  echo "$left"
  exit 1
fi
echo "after the session HOME holds only .config/QtProject.conf, and XDG_RUNTIME_DIR is empty"
