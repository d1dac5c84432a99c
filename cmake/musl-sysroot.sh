#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# Build a musl sysroot for ARMv5TE EABI from Debian's armel musl-dev (the
# headers, start files and libc.a) and musl (the shared library, which is
# also the dynamic loader), at the versions cmake/pins names.  The result is
# cached: a second run with the same destination does nothing.
#
#   cmake/musl-sysroot.sh [DEST | -d | -n | -p]
#
# DEST defaults to $XDG_CACHE_HOME/wpipe/musl-VERSION-armel-KEY (or
# ~/.cache/...), which -d prints, named by cmake/cache-key.sh after what
# goes into it: the pinned packages, the cross compiler and this script
# (Debian's armel build as it is, the same for any CPU flags).  DEST must
# not exist yet, or be one this script built (cached.sh); it then holds
# usr/include, usr/lib (crt1.o, Scrt1.o, crti.o, crtn.o, libc.a, and
# libc.so for the link), lib/ld-musl-arm.so.1, copyright and inputs (what
# it was built from).  Interrupted, it leaves nothing behind.  -n prints
# what it needs, -p the Debian packages for that, each on one line; it
# also needs Debian's archive (or fetch-armel.sh's cache) for the two
# packages.  -d, -n and -p build nothing.
set -eu

cmake_dir=$(cd "$(dirname "$0")" && pwd)
me=musl-sysroot
needs="arm-linux-gnueabi-gcc:g++-arm-linux-gnueabi dpkg-deb:dpkg apt-get:apt"
. "$cmake_dir/cached.sh"

usage() { echo "usage: musl-sysroot.sh [DEST | -d | -n | -p]" >&2; exit 2; }
[ $# -le 1 ] || usage
case ${1:-} in
-n | -p) need_list "$1"; exit 0 ;;
-d | [!-]* | '') ;;
*) usage ;;
esac

ver=$(pinned musl-dev)
# key CMD...: CMD with this cache's name and inputs (cache-key.sh's).
key() {
	"$@" "musl-$ver-armel" pin:musl-dev pin:musl cc "script:$cmake_dir/musl-sysroot.sh"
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
# The pinned versions, checked by fetch-armel.sh; apt's own temporary files
# go in $tmp too, so that a signal leaves none of them.
for p in musl-dev musl; do
	run env TMPDIR="$tmp" sh "$cmake_dir/fetch-armel.sh" "$p" "$tmp/$p"
done

triplet=arm-linux-musleabi
dev=$tmp/musl-dev/usr/lib/$triplet
so=$tmp/musl/lib/$triplet/libc.so
for f in "$tmp/musl-dev/usr/include/$triplet/stdio.h" "$dev/crt1.o" "$dev/libc.a" "$so"; do
	[ -f "$f" ] || { echo "musl-sysroot: the packages have no $f" >&2; exit 1; }
done
out=$tmp/sysroot
mkdir -p "$out/usr/lib" "$out/lib"
cp -R "$tmp/musl-dev/usr/include/$triplet" "$out/usr/include"
for f in crt1.o Scrt1.o crti.o crtn.o libc.a; do
	cp "$dev/$f" "$out/usr/lib/"
done
# One file: the loader the binaries name, and the library they link with.
cp "$so" "$out/lib/ld-musl-arm.so.1"
ln -s ../../lib/ld-musl-arm.so.1 "$out/usr/lib/libc.so"
cp "$tmp/musl/usr/share/doc/musl/copyright" "$out/copyright"
cache_place "$out"
