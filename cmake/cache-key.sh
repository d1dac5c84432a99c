#!/bin/sh
# Name the project's own cache directory for KIND after what goes into it:
#
#   cmake/cache-key.sh [-i|-a] sysroot|board|musl
#
# prints NAME-KEY (uclibc-ng-1.0.35-armv5te-KEY,
# board-linux-6.1-versatilepb-KEY, musl-1.2.3-armv5te-KEY), where KEY is the first 12 hex digits of
# the SHA-256 of the inputs; with -i it prints the inputs themselves, one per
# line, as the builder records them in DEST/inputs, and with -a the name and
# then the inputs.  The inputs are the versions of the Debian packages built
# from, the cross compiler's version line, and a hash of the script that
# configures and builds it (its comments left out), so a changed input names
# a new directory and the same inputs the same one.  The board's busybox is
# busybox-static for armel as the archive has it now (fetch-armel.sh -v);
# musl's packages are the versions and .deb hashes in cmake/pins, so naming
# that cache needs no network.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
show=name
case ${1:-} in
-i) show=inputs; shift ;;
-a) show=all; shift ;;
esac
[ $# -eq 1 ] || { echo "usage: cache-key.sh [-i|-a] sysroot|board|musl" >&2; exit 2; }

# pkg NAME: "NAME VERSION" of an installed package.
pkg() {
	v=$(dpkg-query -W -f '${Version}' "$1" 2>/dev/null) && [ -n "$v" ] ||
	    { echo "cache-key: $1 is not installed" >&2; exit 1; }
	echo "$1 $v"
}
cc() {
	v=$(arm-linux-gnueabi-gcc --version 2>/dev/null | sed 1q) && [ -n "$v" ] ||
	    { echo "cache-key: no arm-linux-gnueabi-gcc" >&2; exit 1; }
	echo "compiler $v"
}
# pinned NAME: "NAME:armel VERSION sha256:HASH" of an armel package in cmake/pins.
pinned() {
	l=$(awk -v p="$1" '$1 == p && NF == 3 { print $1 ":armel " $2 " sha256:" $3 }' "$here/pins" 2>/dev/null) &&
	    [ -n "$l" ] || { echo "cache-key: $here/pins pins no $1" >&2; exit 1; }
	echo "$l"
}
# script NAME: a hash of what NAME does (its comments and blank lines left out).
script() {
	echo "$1 sha256:$(sed '/^[[:space:]]*#/d; /^[[:space:]]*$/d' "$here/$1" | sha256sum | cut -c1-16)"
}

case $1 in
sysroot)
	name=uclibc-ng-1.0.35-armv5te
	inputs=$(pkg uclibc-source; pkg linux-libc-dev-armel-cross; cc; script uclibc-sysroot.sh) ;;
board)
	name=board-linux-6.1-versatilepb
	bb=$(sh "$here/fetch-armel.sh" -v busybox-static)
	inputs=$(pkg linux-source-6.1; echo "busybox-static:armel $bb"; cc; script board.sh) ;;
musl)
	dev=$(pinned musl-dev)
	v=${dev#* }; v=${v%% *}; v=${v%-*}
	name=musl-$v-armv5te
	inputs=$(echo "$dev"; pinned musl; cc; script musl-sysroot.sh) ;;
*)
	echo "cache-key: $1: not sysroot, board or musl" >&2; exit 2 ;;
esac
name=$name-$(printf '%s\n' "$inputs" | sha256sum | cut -c1-12)
[ $show = inputs ] || echo "$name"
[ $show = name ] || printf '%s\n' "$inputs"
