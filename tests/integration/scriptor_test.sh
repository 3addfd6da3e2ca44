#!/usr/bin/env bash
# scriptor from pcsc-tools, as a user would run it, against the shared private pcscd.
set -euo pipefail
script=$(mktemp)
trap 'rm -f "$script"' EXIT
cat >"$script" <<'APDU'
EE A4 00 00 02 9F 03
EE B0 00 00 0A
EE A4 00 00 02 9F 09
APDU
out=$(timeout 20 scriptor -r "TELVAR Virtual Reader T1 01 00" "$script" 2>&1)
echo "$out"
grep -q "Using T=1 protocol" <<<"$out"
grep -q "< 36 32 30 30 34 38 31 35 33 37 90 00" <<<"$out" ||
  grep -q "36 32 30 30 34 38 31 35 33 37" <<<"$out"
grep -q "< 94 04" <<<"$out"
