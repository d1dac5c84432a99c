#!/bin/sh
# Build a uClibc-ng sysroot for ARMv5TE little-endian EABI (ARM926EJ-S) from
# Debian's uclibc-source tarball, with Debian's armel cross compiler and the
# armel kernel headers.  The result is cached: a second run with the same
# destination does nothing.
#
#   cmake/uclibc-sysroot.sh [DEST]
#
# DEST defaults to $XDG_CACHE_HOME/wpipe/NAME (or ~/.cache/...), where
# cmake/cache-key.sh names it after what goes into it: the packages below,
# the cross compiler and this script.  DEST must not exist yet, or be one
# this script built (cached.sh); it then holds the sysroot, uclibc.config
# and inputs (what it was built from).  Interrupted, it leaves nothing
# behind.  Needs: g++-arm-linux-gnueabi uclibc-source linux-libc-dev-armel-cross.
set -eu

ver=1.0.35
tarball=/usr/src/uClibc-ng-$ver.tar.xz
cross=arm-linux-gnueabi-
hint="  apt-get install -y g++-arm-linux-gnueabi uclibc-source linux-libc-dev-armel-cross"
if [ $# -eq 0 ]; then
	d=$(sh "$(dirname "$0")/cache-key.sh" -d uclibc) || { echo "$hint" >&2; exit 1; }
	set -- "$d"
fi
dest=$1

me=uclibc-sysroot
. "$(dirname "$0")/cached.sh"
cache_check

for f in "$tarball" /usr/arm-linux-gnueabi/include/linux/version.h; do
	[ -e "$f" ] || { echo "uclibc-sysroot: missing $f" >&2; echo "$hint" >&2; exit 1; }
done
command -v ${cross}gcc >/dev/null || { echo "uclibc-sysroot: no ${cross}gcc" >&2; exit 1; }

cache_lock uclibc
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
set_cfg KERNEL_HEADERS '"/usr/arm-linux-gnueabi/include"'
set_cfg CROSS_COMPILER_PREFIX "\"$cross\""
set_cfg UCLIBC_EXTRA_CFLAGS '"-march=armv5te -mtune=arm926ej-s -marm -mfloat-abi=soft"'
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
run make -s ARCH=arm -j"$jobs" >"$log" 2>&1 || { tail -40 "$log" >&2; exit 1; }
run make -s ARCH=arm PREFIX="$tmp/sysroot" install >>"$log" 2>&1 || { tail -40 "$log" >&2; exit 1; }
cp .config "$tmp/sysroot/uclibc.config"
cache_place "$tmp/sysroot"
