#!/bin/sh
# Runs a command in a private mount namespace (root only) whose /dev/dri holds one
# render node that opens but drives no 3D, as on a virtual machine without 3D
# acceleration: the node is /dev/null's device (1:3), which no GL driver takes.
# Usage: unshare -m emulated-render-node.sh COMMAND [ARGS...]
set -eu
mount --make-rprivate /
if [ -d /dev/dri ]; then
  mount -t tmpfs -o mode=755 tmpfs /dev/dri
else
  # No folder to cover: a copy of /dev on a tmpfs, with the mounts beneath moved into it, takes its place.
  copy=$(mktemp -d)
  mount -t tmpfs -o mode=755 tmpfs "$copy"
  cp -a /dev/. "$copy"/
  for sub in pts shm mqueue hugepages; do
    if mountpoint -q "/dev/$sub"; then mount --move "/dev/$sub" "$copy/$sub"; fi
  done
  mount --move "$copy" /dev
  mkdir /dev/dri
fi
mknod -m 666 /dev/dri/renderD128 c 1 3
exec "$@"
