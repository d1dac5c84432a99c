#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# Build an emulated ARM926 board for qemu-system-arm -M versatilepb: a Linux
# 6.1 kernel from Debian's linux-source-6.1 and Debian's busybox-static for
# armel as its userland.  The result is cached: a second run with the same
# destination does nothing.
#
#   board/image.sh [DEST]
#
# DEST defaults to $XDG_CACHE_HOME/wpipe/NAME (or ~/.cache/...), where
# cmake/cache-key.sh names it after what goes into it: the versions of
# linux-source-6.1 and of busybox-static for armel as cmake/pins pins it,
# the cross compiler and this script.  It then holds zImage, versatile-pb.dtb,
# kernel.config, busybox and inputs (what it was built from, which the
# board prints when it boots).  DEST must not exist yet, or be one this
# script built (cached.sh).  Interrupted, it leaves nothing behind.  With no
# DEST and WPIPE_BOARD set, that board is only checked, never built into.
# Needs: flex bison bc cpio libssl-dev g++-arm-linux-gnueabi linux-source-6.1,
# and Debian's archive for busybox unless fetch-armel.sh has its .deb.
set -eu

tarball=/usr/src/linux-source-6.1.tar.xz
cross=arm-linux-gnueabi-
files="zImage versatile-pb.dtb busybox"

if [ $# -eq 0 ] && [ -n "${WPIPE_BOARD:-}" ]; then
	for f in $files; do
		[ -f "$WPIPE_BOARD/$f" ] || { echo "board: WPIPE_BOARD=$WPIPE_BOARD has no $f" >&2; exit 1; }
	done
	exit 0
fi
if [ $# -eq 0 ]; then
	d=$(sh "$(dirname "$0")/../cmake/cache-key.sh" -d board) || exit 1
	set -- "$d"
fi
dest=$1

me=board
. "$(dirname "$0")/../cmake/cached.sh"
cache_check

# What the build needs (a command, or a file), and the package it is in.
missing=
for need in "$tarball linux-source-6.1" "${cross}gcc g++-arm-linux-gnueabi" "gcc gcc" \
    "make make" "flex flex" "bison bison" "bc bc" "cpio cpio" "dpkg-deb dpkg" \
    "/usr/include/openssl/ssl.h libssl-dev"; do
	f=${need% *}
	case $f in
	/*) [ -e "$f" ] ;;
	*) command -v "$f" >/dev/null ;;
	esac || { echo "board: no $f" >&2; missing="$missing ${need#* }"; }
done
[ -z "$missing" ] || { echo "board: to build it: apt-get install -y$missing" >&2; exit 1; }
fetch=$(cd "$(dirname "$0")/../cmake" && pwd)/fetch-armel.sh

cache_lock board
out=$tmp/board
mkdir "$out"

# The busybox-static that the inputs name, and no other.
bb=$(printf '%s\n' "$inputs" | sed -n 's/^busybox-static:armel //p')
run sh "$fetch" busybox-static "$tmp/bb" "$bb"
cp "$tmp/bb/bin/busybox" "$out/busybox"

echo "board: unpacking $tarball"
run tar -xJf "$tarball" -C "$tmp"
cd "$tmp/linux-source-6.1"
k="make -s ARCH=arm CROSS_COMPILE=$cross"
echo "board: configuring the kernel: versatile_defconfig, devtmpfs, tmpfs, EABI only"
run $k versatile_defconfig >/dev/null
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
cp arch/arm/boot/zImage arch/arm/boot/dts/versatile-pb.dtb "$out/"
cp .config "$out/kernel.config"
cd /
cache_place "$out"
