#!/bin/sh
# Runs a command in a private mount namespace (root only) whose /dev/dri holds one
# render node that opens but drives no 3D, as on a virtual machine without 3D
# acceleration: the node is /dev/null's device (1:3), which no GL driver takes.
# Usage: unshare -m emulated-render-node.sh COMMAND [ARGS...]
set -eu
# It remounts /dev: run in the machine's own mount namespace, that would change /dev
# for every program. That namespace is init's; where init's cannot be read (in some
# sandboxes) the caller's stands in, unshare -m having run this as the caller's child.
# Where neither can be read it cannot tell, so it stops as well.
ours=$(readlink /proc/self/ns/mnt 2>/dev/null || :)
machine=$(readlink /proc/1/ns/mnt 2>/dev/null || readlink "/proc/$PPID/ns/mnt" 2>/dev/null || :)
if [ -z "$ours" ] || [ -z "$machine" ] || [ "$ours" = "$machine" ]; then
  echo "emulated-render-node.sh: not in a mount namespace of its own, so /dev is left alone (run it as: unshare -m $0 COMMAND...)" >&2
  exit 2
fi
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
