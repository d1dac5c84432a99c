#!/bin/sh
# Name the project's own cache directory for KIND after what goes into it:
#
#   cmake/cache-key.sh [-i|-a|-d] uclibc|board|musl
#
# prints NAME-KEY (uclibc-ng-1.0.35-armv5te-KEY,
# board-linux-6.1-versatilepb-KEY, musl-1.2.3-armv5te-KEY), where KEY is the
# first 12 hex digits of the SHA-256 of the inputs; with -i it prints the
# inputs themselves, one per line, as the builder records them in
# DEST/inputs, and with -a the name and then the inputs; with -d, the
# directory itself: $XDG_CACHE_HOME/wpipe/NAME-KEY (~/.cache/... when that
# is unset or empty). The inputs are the versions of the Debian packages
# built from, the cross compiler's version line, and a hash of the script
# that configures and builds it (its comments left out), so a changed input
# names a new directory and the same inputs the same one. A package fetched
# for armel (the board's busybox-static, musl's musl-dev and musl) counts at
# the version cmake/pins pins for it. Nothing here needs the network.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
show=name
case ${1:-} in
-i) show=inputs; shift ;;
-a) show=all; shift ;;
-d) show=dir; shift ;;
esac
[ $# -eq 1 ] || { echo "usage: cache-key.sh [-i|-a|-d] uclibc|board|musl" >&2; exit 2; }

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
# script NAME: a hash of what NAME does (its comments and blank lines left out).
script() {
	echo "$1 sha256:$(sed '/^[[:space:]]*#/d; /^[[:space:]]*$/d' "$here/$1" | sha256sum | cut -c1-16)"
}

case $1 in
uclibc)
	name=uclibc-ng-1.0.35-armv5te
	inputs=$(pkg uclibc-source; pkg linux-libc-dev-armel-cross; cc; script uclibc-sysroot.sh) ;;
board)
	name=board-linux-6.1-versatilepb
	inputs=$(pkg linux-source-6.1; pin busybox-static; cc; script board-image.sh) ;;
musl)
	dev=$(pin musl-dev)
	v=${dev#* }; v=${v%-*}
	name=musl-$v-armv5te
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
