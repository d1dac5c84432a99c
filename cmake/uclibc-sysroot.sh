#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# Build a uClibc-ng sysroot for little-endian ARM EABI from Debian's
# uclibc-source tarball (at the version cmake/pins names), with Debian's
# armel cross compiler, and the armel kernel headers, which it holds in
# usr/include as a uClibc-ng toolchain's sysroot does.  The result is
# cached: a second run with the same destination does nothing.
#
#   WPIPE_CPU_FLAGS=FLAGS cmake/uclibc-sysroot.sh [DEST]
#   WPIPE_CPU_FLAGS=FLAGS cmake/uclibc-sysroot.sh -d
#   cmake/uclibc-sysroot.sh -n|-p
#
# It is compiled with the CPU flags in WPIPE_CPU_FLAGS (the toolchain
# file's, which sysroot.cmake hands over; by hand, those of
# arm-linux-gnueabi.cmake are what cmake -P prints for it), and without
# them it does not run: they name its cache.  DEST defaults to
# $XDG_CACHE_HOME/wpipe/uclibc-ng-VERSION-CPU-KEY (or ~/.cache/...), which
# -d prints, named by cmake/cache-key.sh after what goes into it: the
# packages below, the flags, the cross compiler and this script.  DEST must
# not exist yet, or be one this script built (cached.sh); it then holds the
# sysroot, uclibc.config and inputs (what it was built from).  Interrupted,
# it leaves nothing behind.  -n prints what it needs, -p the Debian
# packages for that, each on one line; it also needs Debian's archive (or
# fetch-armel.sh's cache) for uclibc-source.  -d, -n and -p build nothing.
set -eu

cmake_dir=$(cd "$(dirname "$0")" && pwd)
me=uclibc-sysroot
cross=arm-linux-gnueabi-
kernel=linux-libc-dev-armel-cross
inc=/usr/arm-linux-gnueabi/include
needs="${cross}gcc:g++-arm-linux-gnueabi gcc:gcc make:make xz:xz-utils dpkg-deb:dpkg
    apt-get:apt $inc/linux/version.h:$kernel"
. "$cmake_dir/cached.sh"

usage() {
	echo "usage: WPIPE_CPU_FLAGS=FLAGS uclibc-sysroot.sh [DEST | -d]; uclibc-sysroot.sh -n|-p" >&2
	echo "  (the default flags: WPIPE_CPU_FLAGS=\"\$(cmake -P cmake/arm-linux-gnueabi.cmake)\")" >&2
	exit 2
}
[ $# -le 1 ] || usage
case ${1:-} in
-n | -p) need_list "$1"; exit 0 ;;
-d | [!-]* | '') ;;
*) usage ;;
esac
[ -n "${WPIPE_CPU_FLAGS:-}" ] || { echo "uclibc-sysroot: no CPU flags in WPIPE_CPU_FLAGS" >&2; usage; }

# The cache's name: the C library's version and the flags' -mcpu, else
# their -march.
ver=$(pinned uclibc-source)
arch=arm mcpu=
for w in $WPIPE_CPU_FLAGS; do
	case $w in -march=*) arch=${w#*=} ;; -mcpu=*) mcpu=${w#*=} ;; esac
done
# key CMD...: CMD with this cache's name and inputs (cache-key.sh's).
key() {
	"$@" "uclibc-ng-$ver-${mcpu:-$arch}" pin:uclibc-source "pkg:$kernel" cc "text:cpu $WPIPE_CPU_FLAGS" \
	    "script:$cmake_dir/uclibc-sysroot.sh"
}
case ${1:--d} in
-d)
	dest=$(key sh "$cmake_dir/cache-key.sh" -d)
	[ $# -eq 0 ] || { echo "$dest"; exit 0; } ;;
*)
	dest=$1 ;;
esac

cache_check
need_check
key cache_lock
# The uclibc-source that the inputs name, and no other, checked by
# fetch-armel.sh; apt's own temporary files go in $tmp too, so that a
# signal leaves none of them.
src=$(printf '%s\n' "$inputs" | sed -n 's/^uclibc-source:armel //p')
ver=${src#*:}; ver=${ver%-*}
run env TMPDIR="$tmp" sh "$cmake_dir/fetch-armel.sh" uclibc-source "$tmp/src" "$src"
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
