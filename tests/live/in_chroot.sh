#!/bin/sh
# in_chroot.sh TREE... -- PROGRAM [ARGS...]
#
# Runs PROGRAM inside a chroot made of this machine's own folders, as
# Debian's package builders run a suite: /usr, /etc, /dev, /proc and the
# top-level folders or links beside them, a fresh /tmp, and each TREE (the
# source and build trees) at its own path. The chroot's mounts live in a
# mount namespace of this script's own, so they vanish with it; the empty
# folder left behind is removed. Needs root (exit 77, a skip, without it).
set -eu

trees=
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  trees="$trees $1"
  shift
done
[ $# -gt 1 ] || { echo "usage: $0 TREE... -- PROGRAM [ARGS...]" >&2; exit 2; }
shift

if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null || ! command -v chroot >/dev/null \
   || ! unshare --mount --propagation private true 2>/dev/null; then
  echo "skipped: a chroot needs root, unshare and chroot" >&2
  exit 77
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/norvakit-chroot.XXXXXX")
cleanup() {
  # Nothing may be mounted below the folder in this namespace; refuse to
  # remove it otherwise.
  if grep -q " $root[/ ]" /proc/self/mountinfo; then
    echo "left $root: still mounted" >&2
  else
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT

status=0
unshare --mount --propagation private sh -eu -c '
root=$1 trees=$2
shift 2
for d in bin sbin lib lib32 lib64 libx32; do
  if [ -L "/$d" ]; then
    ln -s "$(readlink "/$d")" "$root/$d"
  elif [ -d "/$d" ]; then
    mkdir "$root/$d" && mount --rbind "/$d" "$root/$d"
  fi
done
for d in usr etc dev proc; do
  mkdir "$root/$d" && mount --rbind "/$d" "$root/$d"
done
mkdir "$root/tmp" && mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
for t in $trees; do
  [ -d "$root$t" ] || mkdir -p "$root$t"
  mount --bind "$t" "$root$t"
done
exec env -u TMPDIR chroot "$root" "$@"
' sh "$root" "$trees" "$@" || status=$?
exit $status
