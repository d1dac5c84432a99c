#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# Build a uClibc-ng sysroot for little-endian ARM EABI from Debian's
# uclibc-source tarball (at the version cmake/pins names), with Debian's
# armel cross compiler, and the armel kernel headers, which it holds in
# usr/include as a uClibc-ng toolchain's sysroot does.  The result is
# cached: a second run with the same destination does nothing.
#
#   cmake/uclibc-sysroot.sh [DEST]
#
# It is compiled with the CPU flags of the toolchain file (WPIPE_CPU_FLAGS
# in the environment, as sysroot.cmake hands them over), or, without them,
# those that arm-linux-gnueabi.cmake declares (cmake/cache-key.sh -f).
# DEST defaults to $XDG_CACHE_HOME/wpipe/NAME (or ~/.cache/...), where
# cmake/cache-key.sh names it after what goes into it: the packages below,
# the flags, the cross compiler and this script.  DEST must not exist yet,
# or be one this script built (cached.sh); it then holds the sysroot,
# uclibc.config and inputs (what it was built from).  Interrupted, it
# leaves nothing behind.  Needs: g++-arm-linux-gnueabi
# linux-libc-dev-armel-cross, and Debian's archive (or fetch-armel.sh's
# cache) for uclibc-source.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
cross=arm-linux-gnueabi-
kernel=linux-libc-dev-armel-cross
inc=/usr/arm-linux-gnueabi/include
hint="  apt-get install -y g++-arm-linux-gnueabi $kernel"
WPIPE_CPU_FLAGS=$(sh "$here/cache-key.sh" -f) || exit 1
export WPIPE_CPU_FLAGS
if [ $# -eq 0 ]; then
	d=$(sh "$here/cache-key.sh" -d uclibc) || { echo "$hint" >&2; exit 1; }
	set -- "$d"
fi
dest=$1

me=uclibc-sysroot
. "$here/cached.sh"
cache_check

[ -e $inc/linux/version.h ] || { echo "uclibc-sysroot: missing $inc/linux/version.h" >&2; echo "$hint" >&2; exit 1; }
for c in "${cross}gcc g++-arm-linux-gnueabi" "dpkg-deb dpkg" "apt-get apt"; do
	command -v ${c% *} >/dev/null || { echo "uclibc-sysroot: no ${c% *} (apt-get install -y ${c#* })" >&2; exit 1; }
done

cache_lock uclibc
# The uclibc-source that the inputs name, and no other, checked by
# fetch-armel.sh; apt's own temporary files go in $tmp too, so that a
# signal leaves none of them.
src=$(printf '%s\n' "$inputs" | sed -n 's/^uclibc-source:armel //p')
ver=${src#*:}; ver=${ver%-*}
run env TMPDIR="$tmp" sh "$here/fetch-armel.sh" uclibc-source "$tmp/src" "$src"
tarball=$tmp/src/usr/src/uClibc-ng-$ver.tar.xz
[ -f "$tarball" ] || { echo "uclibc-sysroot: uclibc-source has no $tarball" >&2; exit 1; }
echo "uclibc-sysroot: configuring uClibc-ng $ver for $WPIPE_CPU_FLAGS"
run tar -xJf "$tarball" -C "$tmp"
cd "$tmp/uClibc-ng-$ver"
run make -s ARCH=arm defconfig >/dev/null

# set NAME VALUE: rewrite one line of .config, whatever state it was in.
set_cfg() {
	sed -i -e "/^$1=/d" -e "/^# $1 is not set/d" .config
	if [ "$2" = n ]; then echo "# $1 is not set"; else echo "$1=$2"; fi >>.config
}
set_cfg CONFIG_ARM_EABI y
set_cfg ARCH_WANTS_BIG_ENDIAN n
set_cfg ARCH_WANTS_LITTLE_ENDIAN y
set_cfg UCLIBC_HAS_FPU n
set_cfg KERNEL_HEADERS "\"$inc\""
set_cfg CROSS_COMPILER_PREFIX "\"$cross\""
set_cfg UCLIBC_EXTRA_CFLAGS "\"$WPIPE_CPU_FLAGS\""
# A static-only build leaves _dl_pagesize undefined: keep the shared one.
set_cfg HAVE_SHARED y
# Debian's cross linker emits GNU hash tables only.
set_cfg LDSO_GNU_HASH_SUPPORT y
# Under qemu the loader would read the host's /etc/ld.so.cache.
set_cfg LDSO_CACHE_SUPPORT n
set_cfg DOSTRIP y
# A plain sysroot layout: DEST/lib/ld-uClibc.so.0, DEST/usr/include, DEST/usr/lib.
set_cfg RUNTIME_PREFIX '"/"'
set_cfg DEVEL_PREFIX '"/usr/"'
# Only the stdio that one report line needs, for a smaller program that
# starts with less work: 256-byte stdin and stdout buffers (a line still
# goes out in one write at exit) keep a static program's writable data in
# one page, where 4096-byte ones add two pages of bss; no floating point
# in printf, the older and smaller printf (which needs that), and no
# switching a stream between reading and writing leave less code in it.
set_cfg UCLIBC_HAS_STDIO_BUFSIZ_4096 n
set_cfg UCLIBC_HAS_STDIO_BUFSIZ_256 y
set_cfg UCLIBC_HAS_FLOATS n
set_cfg USE_OLD_VFPRINTF y
set_cfg UCLIBC_HAS_STDIO_AUTO_RW_TRANSITION n
# Every question left gets its default answer.
yes '' | head -n 1000 >"$tmp/answers"
run make -s ARCH=arm oldconfig <"$tmp/answers" >/dev/null

for opt in CONFIG_ARM_EABI=y ARCH_LITTLE_ENDIAN=y LDSO_GNU_HASH_SUPPORT=y HAVE_SHARED=y \
    UCLIBC_HAS_STDIO_BUFSIZ_256=y USE_OLD_VFPRINTF=y; do
	grep -qx "$opt" .config || { echo "uclibc-sysroot: .config lost $opt" >&2; exit 1; }
done

# As many jobs as the CPUs this may run on (nproc honours its affinity).
jobs=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
log=$tmp/build.log
echo "uclibc-sysroot: compiling uClibc-ng with $jobs jobs; it prints nothing until it ends"
t=$(date +%s)
run make -s ARCH=arm -j"$jobs" >"$log" 2>&1 || { tail -40 "$log" >&2; exit 1; }
echo "uclibc-sysroot: compiled in $(span $(($(date +%s) - t)))"
# The kernel's headers first (each directory the package installs), so that
# uClibc-ng's own, where both have one (scsi/), are those it installs.
mkdir -p "$tmp/sysroot/usr/include"
for d in $(dpkg -L $kernel | sed -n "s,^$inc/\([^/]*\)/.*,\1,p" | sort -u); do
	cp -R "$inc/$d" "$tmp/sysroot/usr/include/"
done
run make -s ARCH=arm PREFIX="$tmp/sysroot" install >>"$log" 2>&1 || { tail -40 "$log" >&2; exit 1; }
cp .config "$tmp/sysroot/uclibc.config"
cache_place "$tmp/sysroot"
