#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# Name the project's own cache directory for KIND after what goes into it:
#
#   cmake/cache-key.sh [-i|-a|-d] uclibc|board|musl
#   cmake/cache-key.sh -f
#
# prints NAME-KEY (uclibc-ng-VERSION-CPU-KEY, board-linux-6.1-versatilepb-KEY,
# musl-VERSION-armel-KEY), where KEY is the first 12 hex digits of the
# SHA-256 of the inputs; with -i it prints the inputs themselves, one per
# line, as the builder records them in DEST/inputs, and with -a the name
# and then the inputs; with -d, the directory itself: $XDG_CACHE_HOME/wpipe/NAME-KEY
# (~/.cache/... when that is unset or empty). The inputs are the versions
# of the Debian packages built from, the cross compiler's version line, a
# hash of the script that configures and builds it (its comments left
# out), and for the uClibc-ng sysroot the CPU flags it is compiled with, so
# a changed input names a new directory and the same inputs the same one.
# A package fetched for armel (uClibc-ng's uclibc-source, the board's
# busybox-static, musl's musl-dev and musl) counts at the version
# cmake/pins pins for it, and VERSION is the C library's, from its pin.
# CPU is the flags' -mcpu or -march; musl's sysroot is Debian's armel
# build as it is, the same for any flags.
#
# The flags are WPIPE_CPU_FLAGS from the environment (the toolchain file's:
# sysroot.cmake hands them over), or, unset or empty, the defaults that
# arm-linux-gnueabi.cmake declares; -f prints them.  Nothing here needs the
# network.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
show=name
case ${1:-} in
-i) show=inputs; shift ;;
-a) show=all; shift ;;
-d) show=dir; shift ;;
-f) show=flags; shift ;;
esac
if [ $show = flags ]; then [ $# -eq 0 ]; else [ $# -eq 1 ]; fi ||
    { echo "usage: cache-key.sh [-i|-a|-d] uclibc|board|musl | -f" >&2; exit 2; }

# pkg NAME: "NAME VERSION" of an installed package.
pkg() {
	v=$(dpkg-query -W -f '${Version}' "$1" 2>/dev/null) && [ -n "$v" ] ||
	    { echo "cache-key: $1 is not installed (apt-get install -y $1)" >&2; exit 1; }
	echo "$1 $v"
}
# pin NAME: "NAME:armel VERSION" of a package pinned in cmake/pins.
pin() {
	v=$(sh "$here/fetch-armel.sh" -v "$1") || exit 1
	echo "$1:armel $v"
}
cc() {
	v=$(arm-linux-gnueabi-gcc --version 2>/dev/null | sed 1q) && [ -n "$v" ] ||
	    { echo "cache-key: no arm-linux-gnueabi-gcc (apt-get install -y g++-arm-linux-gnueabi)" >&2; exit 1; }
	echo "compiler $v"
}
# upstream "NAME VERSION": VERSION without its epoch and Debian revision.
upstream() {
	v=${1#* }; v=${v#*:}; echo "${v%-*}"
}
# flags: the CPU flags, from the environment or the toolchain file.
flags() {
	if [ -n "${WPIPE_CPU_FLAGS:-}" ]; then
		echo "$WPIPE_CPU_FLAGS"
		return
	fi
	command -v cmake >/dev/null || { echo "cache-key: no cmake, to read the CPU flags" >&2; exit 1; }
	f=$(cmake -P "$here/arm-linux-gnueabi.cmake") && [ -n "$f" ] ||
	    { echo "cache-key: arm-linux-gnueabi.cmake gave no CPU flags" >&2; exit 1; }
	echo "$f"
}
# script NAME: a hash of what NAME does (its comments and blank lines left out).
script() {
	echo "$1 sha256:$(sed '/^[[:space:]]*#/d; /^[[:space:]]*$/d' "$here/$1" | sha256sum | cut -c1-16)"
}

if [ $show = flags ]; then
	flags
	exit 0
fi
case $1 in
uclibc)
	f=$(flags)
	arch=arm mcpu=
	for w in $f; do
		case $w in -march=*) arch=${w#*=} ;; -mcpu=*) mcpu=${w#*=} ;; esac
	done
	src=$(pin uclibc-source)
	name=uclibc-ng-$(upstream "$src")-${mcpu:-$arch}
	inputs=$(echo "$src"; pkg linux-libc-dev-armel-cross; cc; echo "cpu $f"; script uclibc-sysroot.sh) ;;
board)
	name=board-linux-6.1-versatilepb
	inputs=$(pkg linux-source-6.1; pin busybox-static; cc; script ../board/image.sh) ;;
musl)
	dev=$(pin musl-dev)
	name=musl-$(upstream "$dev")-armel
	inputs=$(echo "$dev"; pin musl; cc; script musl-sysroot.sh) ;;
*)
	echo "cache-key: $1: not uclibc, board or musl" >&2; exit 2 ;;
esac
name=$name-$(printf '%s\n' "$inputs" | sha256sum | cut -c1-12)
if [ $show = dir ]; then
	echo "${XDG_CACHE_HOME:-$HOME/.cache}/wpipe/$name"
	exit 0
fi
[ $show = inputs ] || echo "$name"
[ $show = name ] || printf '%s\n' "$inputs"
