#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# Build a musl sysroot for ARMv5TE EABI from Debian's armel musl-dev (the
# headers, start files and libc.a) and musl (the shared library, which is
# also the dynamic loader), at the versions cmake/pins names.  The result is
# cached: a second run with the same destination does nothing.
#
#   cmake/musl-sysroot.sh [DEST]
#
# DEST defaults to $XDG_CACHE_HOME/wpipe/NAME (or ~/.cache/...), where
# cmake/cache-key.sh names it after what goes into it: the pinned packages,
# the cross compiler and this script.  DEST must not exist yet, or be one
# this script built (cached.sh); it then holds usr/include, usr/lib (crt1.o,
# Scrt1.o, crti.o, crtn.o, libc.a, and libc.so for the link),
# lib/ld-musl-arm.so.1, copyright and inputs (what it was built from).
# Interrupted, it leaves nothing behind.  Needs: g++-arm-linux-gnueabi, and
# Debian's archive (or fetch-armel.sh's cache) for the two packages.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
cross=arm-linux-gnueabi-
if [ $# -eq 0 ]; then
	d=$(sh "$here/cache-key.sh" -d musl) || exit 1
	set -- "$d"
fi
dest=$1

me=musl-sysroot
. "$here/cached.sh"
cache_check

for c in "${cross}gcc g++-arm-linux-gnueabi" "dpkg-deb dpkg" "apt-get apt"; do
	command -v "${c% *}" >/dev/null || { echo "musl-sysroot: no ${c% *} (apt-get install -y ${c#* })" >&2; exit 1; }
done

cache_lock musl
# The pinned versions, checked by fetch-armel.sh; apt's own temporary files
# go in $tmp too, so that a signal leaves none of them.
for p in musl-dev musl; do
	run env TMPDIR="$tmp" sh "$here/fetch-armel.sh" "$p" "$tmp/$p"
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
