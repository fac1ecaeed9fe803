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
  mounted=" $(awk '$5 ~ /^\/dev\/[^\/]+$/ { sub("^/dev/", "", $5); printf "%s ", $5 }' /proc/self/mountinfo)"
  entries=""
  for name in $(ls -A /dev); do
    case "$mounted" in
      *" $name "*)
        mkdir "$copy/$name"
        mount --move "/dev/$name" "$copy/$name"
        ;;
      *) entries="$entries /dev/$name" ;;
    esac
  done
  # Split on purpose (names under /dev hold no blanks); an entry may go while we copy.
  cp -a $entries "$copy"/ || :
  mount --move "$copy" /dev
  rmdir "$copy"
  mkdir /dev/dri
fi
mknod -m 666 /dev/dri/renderD128 c 1 3
exec "$@"
