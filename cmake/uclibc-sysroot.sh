#!/bin/sh
# Build a uClibc-ng sysroot for ARMv5TE little-endian EABI (ARM926EJ-S) from
# Debian's uclibc-source tarball, with Debian's armel cross compiler and the
# armel kernel headers.  The result is cached: a second run with the same
# destination does nothing.
#
#   cmake/uclibc-sysroot.sh [DEST]
#
# DEST defaults to $XDG_CACHE_HOME/wpipe/uclibc-ng-1.0.35-armv5te (or
# ~/.cache/...).  Needs: g++-arm-linux-gnueabi uclibc-source
# linux-libc-dev-armel-cross.
set -eu

ver=1.0.35
tarball=/usr/src/uClibc-ng-$ver.tar.xz
cross=arm-linux-gnueabi-
dest=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/wpipe/uclibc-ng-$ver-armv5te}

[ -f "$dest/.complete" ] && exit 0

for f in "$tarball" /usr/arm-linux-gnueabi/include/linux/version.h; do
	[ -e "$f" ] || { echo "uclibc-sysroot: missing $f" >&2; \
	    echo "  apt-get install -y g++-arm-linux-gnueabi uclibc-source linux-libc-dev-armel-cross" >&2; exit 1; }
done
command -v ${cross}gcc >/dev/null || { echo "uclibc-sysroot: no ${cross}gcc" >&2; exit 1; }

mkdir -p "$(dirname "$dest")"
# One builder at a time; the others wait, then find it done.
exec 9>"$dest.lock"
flock 9
[ -f "$dest/.complete" ] && exit 0

work=$(mktemp -d "$dest.build.XXXXXX")
trap 'rm -rf "$work"' EXIT
tar -xJf "$tarball" -C "$work"
src=$work/uClibc-ng-$ver
cd "$src"
make -s ARCH=arm defconfig >/dev/null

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
yes '' | make -s ARCH=arm oldconfig >/dev/null

for opt in CONFIG_ARM_EABI=y ARCH_LITTLE_ENDIAN=y LDSO_GNU_HASH_SUPPORT=y HAVE_SHARED=y; do
	grep -qx "$opt" .config || { echo "uclibc-sysroot: .config lost $opt" >&2; exit 1; }
done

jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
make -s ARCH=arm -j"$jobs" >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; exit 1; }
rm -rf "$dest.new"
make -s ARCH=arm PREFIX="$dest.new" install >>"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; exit 1; }
cp .config "$dest.new/uclibc.config"
rm -rf "$dest"
mv "$dest.new" "$dest"
touch "$dest/.complete"
echo "uclibc-sysroot: built $dest"
