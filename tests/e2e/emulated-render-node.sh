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
  # No folder to cover: a copy of /dev on a tmpfs takes its place, with one. The mounts beneath
  # (pts, shm) move into it whole; their contents (other programs' shared memory) are never copied.
  copy=$(mktemp -d)
  mount -t tmpfs -o mode=755 tmpfs "$copy"
  for name in $(ls -A /dev); do
    if mountpoint -q "/dev/$name"; then
      mkdir "$copy/$name"
      mount --move "/dev/$name" "$copy/$name"
    else
      cp -a "/dev/$name" "$copy/" || : # an entry may go while we copy
    fi
  done
  mount --move "$copy" /dev
  rmdir "$copy"
  mkdir /dev/dri
fi
mknod -m 666 /dev/dri/renderD128 c 1 3
exec "$@"
