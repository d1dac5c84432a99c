#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# Build the emulated board that board.conf describes, for qemu-system-arm:
# a Linux kernel from Debian's linux-source package of its series, with its
# machine's defconfig and device tree, and Debian's busybox-static for armel
# as its userland.  The result is cached: a second run with the same
# destination does nothing.
#
#   board/image.sh [DEST]
#   board/image.sh -d | -n | -p
#
# DEST defaults to the project's cache directory for the board, which -d
# prints: $XDG_CACHE_HOME/wpipe/NAME (or ~/.cache/...), where
# cmake/cache-key.sh names it after what goes into it: the installed
# linux-source, busybox-static for armel as cmake/pins pins it, the cross
# compiler, this script and board.conf.  It then holds zImage, the device
# tree, kernel.config, busybox and inputs (what it was built from, which
# the board prints when it boots).  DEST must not exist yet, or be one this
# script built (cached.sh).  Interrupted, it leaves nothing behind.  With no
# DEST and WPIPE_BOARD set, that board is only checked, never built into.
# -n prints on one line what building and booting the board needs (commands,
# and files by absolute path), -p the Debian packages they come in; both
# exit 0 and touch nothing.  Busybox comes from Debian's archive unless
# fetch-armel.sh has its .deb.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
cmake_dir=$(cd "$here/../cmake" && pwd)
. "$here/board.conf"
me=board
src=linux-source-$kernel
tarball=/usr/src/$src.tar.xz
cross=arm-linux-gnueabi-
files="zImage $dtb busybox"
# What building and booting it needs, as cached.sh takes it.
needs="$tarball:$src ${cross}gcc:g++-arm-linux-gnueabi gcc:gcc make:make flex:flex
    bison:bison bc:bc cpio:cpio dpkg-deb:dpkg /usr/include/openssl/ssl.h:libssl-dev
    qemu-system-arm:qemu-system-arm"
. "$cmake_dir/cached.sh"
# key CMD...: CMD with this cache's name and inputs (cache-key.sh's).
key() {
	"$@" "board-linux-$kernel-$machine" "pkg:$src" pin:busybox-static cc \
	    "script:$here/image.sh" "script:$here/board.conf"
}

usage() {
	echo "usage: image.sh [DEST] | -d | -n | -p" >&2
	exit 2
}
[ $# -le 1 ] || usage
case ${1:-} in
-n | -p) need_list "$1"; exit 0 ;;
-d) key sh "$cmake_dir/cache-key.sh" -d; exit ;;
-*) usage ;;
esac

if [ $# -eq 0 ] && [ -n "${WPIPE_BOARD:-}" ]; then
	for f in $files; do
		[ -f "$WPIPE_BOARD/$f" ] || { echo "board: WPIPE_BOARD=$WPIPE_BOARD has no $f" >&2; exit 1; }
	done
	exit 0
fi
dest=${1:-$(key sh "$cmake_dir/cache-key.sh" -d)}

cache_check
need_check
fetch=$cmake_dir/fetch-armel.sh

key cache_lock
out=$tmp/board
mkdir "$out"

# The busybox-static that the inputs name, and no other.
bb=$(printf '%s\n' "$inputs" | sed -n 's/^busybox-static:armel //p')
run sh "$fetch" busybox-static "$tmp/bb" "$bb"
cp "$tmp/bb/bin/busybox" "$out/busybox"

echo "board: unpacking $tarball"
run tar -xJf "$tarball" -C "$tmp"
cd "$tmp/$src"
k="make -s ARCH=arm CROSS_COMPILE=$cross"
echo "board: configuring the kernel: $defconfig, devtmpfs, tmpfs, EABI only"
run $k "$defconfig" >/dev/null
# Devices at /dev and a tmpfs for /tmp without any userland help; EABI only,
# as on the device.
scripts/config -e DEVTMPFS -e DEVTMPFS_MOUNT -e TMPFS -d OABI_COMPAT
run $k olddefconfig >/dev/null
for opt in CONFIG_DEVTMPFS=y CONFIG_DEVTMPFS_MOUNT=y CONFIG_TMPFS=y CONFIG_AEABI=y \
    CONFIG_BLK_DEV_INITRD=y CONFIG_RD_GZIP=y; do
	grep -qx "$opt" .config || { echo "board: .config lost $opt" >&2; exit 1; }
done
grep -qx '# CONFIG_OABI_COMPAT is not set' .config || { echo "board: .config kept OABI_COMPAT" >&2; exit 1; }
# As many jobs as the CPUs this may run on (nproc honours its affinity).
jobs=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
log=$tmp/build.log
echo "board: building the kernel with $jobs jobs, about 13 CPU minutes (75 s on 15 idle cores); it prints nothing until it ends"
t=$(date +%s)
run $k -j"$jobs" zImage dtbs >"$log" 2>&1 || { tail -40 "$log" >&2; exit 1; }
echo "board: kernel built in $(span $(($(date +%s) - t)))"
cp arch/arm/boot/zImage "arch/arm/boot/dts/$dtb" "$out/"
cp .config "$out/kernel.config"
cd /
cache_place "$out"
