#!/usr/bin/env bash
# A whole session with the real program (reader window, both reports, file commands, a PIN
# verify, About) under a virtual X server with an empty HOME: the program writes nothing, so
# HOME and the runtime folder are still empty afterwards.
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
left=$(find "$home" "$runtime" -mindepth 1)
if [ -n "$left" ]; then
  echo "the program left files behind:"
  echo "$left"
  exit 1
fi
echo "HOME and XDG_RUNTIME_DIR are empty after the session"
