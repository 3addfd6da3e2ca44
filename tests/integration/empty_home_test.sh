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

# A random first display number: virtual X servers started at the same moment (another test
# run, the demo) would otherwise race for the same one.
env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME HOME="$home" XDG_RUNTIME_DIR="$runtime" \
  TELVAR_DEMO_SHOTS="$shots" \
  xvfb-run --auto-servernum --server-num=$((100 + RANDOM % 800)) --server-args="-screen 0 1280x1024x24" "$root/tools/demo-walk" "$program"

[ "$(ls "$shots" | wc -l)" -ge 10 ] || { echo "the walk did not get through: $(ls "$shots")"; exit 1; }
left=$(find "$home" "$runtime" -mindepth 1)
if [ -n "$left" ]; then
  echo "the program left files behind:"
  echo "$left"
  exit 1
fi
echo "HOME and XDG_RUNTIME_DIR are empty after the session"
