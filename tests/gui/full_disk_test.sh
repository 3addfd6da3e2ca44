#!/bin/sh
# Runs a command with TELVAR_FULL_DISK naming a folder on a full file system: a 64 kB tmpfs that
# holds saved/trace.txt and is then filled up. It is mounted in a user and mount namespace of
# its own (as the private pcscd is), so it needs no root and the machine's file systems are not
# touched; it goes away with the command.
set -eu
folder=$(mktemp -d)
trap 'rmdir "$folder"' EXIT
unshare --user --map-root-user --mount sh -c '
  set -eu
  folder=$1
  shift
  mount -t tmpfs -o size=64k tmpfs "$folder"
  mkdir "$folder/saved"
  printf "earlier trace\n" >"$folder/saved/trace.txt"
  dd if=/dev/zero of="$folder/filler" bs=4096 2>/dev/null || true
  if printf x >"$folder/probe" 2>/dev/null; then
    echo "full_disk_test: the file system did not fill up" >&2
    exit 1
  fi
  rm -f "$folder/probe"
  TELVAR_FULL_DISK=$folder exec "$@"
' sh "$folder" "$@"
