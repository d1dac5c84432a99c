#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# Name a cache directory of the project after what goes into it:
#
#   cmake/cache-key.sh [-i|-a|-d] NAME INPUT...
#
# prints NAME-KEY, where KEY is the first 12 hex digits of the SHA-256 of
# the input lines, one for each INPUT:
#
#   pkg:PACKAGE   "PACKAGE VERSION" of an installed Debian package
#   pin:PACKAGE   "PACKAGE:armel VERSION" as cmake/pins pins it
#   cc            "compiler LINE", the cross compiler's version line
#   script:PATH   "FILE sha256:HASH", FILE the script's own name and HASH
#                 16 hex digits of its SHA-256, comments and blank lines
#                 left out
#   text:LINE     LINE as it is
#
# With -i it prints the input lines, as the builder records them in
# DEST/inputs; with -a the name and then the input lines; with -d the
# directory itself, $XDG_CACHE_HOME/wpipe/NAME-KEY (~/.cache/... when that
# is unset or empty).  So a changed input names a new directory and the
# same inputs the same one.  Each builder states its own NAME and INPUTs
# (and answers -d itself).  Nothing here needs the network.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
usage() {
	echo "usage: cache-key.sh [-i|-a|-d] NAME INPUT... (INPUT: pkg:PACKAGE, pin:PACKAGE, cc, script:PATH or text:LINE)" >&2
	exit 2
}
show=name
case ${1:-} in
-i) show=inputs; shift ;;
-a) show=all; shift ;;
-d) show=dir; shift ;;
-*) usage ;;
esac
[ $# -ge 2 ] || usage
name=$1
shift
# It goes into a path.
case $name in
*[!A-Za-z0-9._+-]* | .*) echo "cache-key: $name: not a cache name" >&2; exit 2 ;;
esac

# line INPUT: the input line for INPUT.
line() {
	case $1 in
	pkg:?*)
		v=$(dpkg-query -W -f '${Version}' "${1#*:}" 2>/dev/null) && [ -n "$v" ] ||
		    { echo "cache-key: ${1#*:} is not installed (apt-get install -y ${1#*:})" >&2; exit 1; }
		echo "${1#*:} $v" ;;
	pin:?*)
		v=$(sh "$here/fetch-armel.sh" -v "${1#*:}") || exit 1
		echo "${1#*:}:armel $v" ;;
	cc)
		v=$(arm-linux-gnueabi-gcc --version 2>/dev/null | sed 1q) && [ -n "$v" ] ||
		    { echo "cache-key: no arm-linux-gnueabi-gcc (apt-get install -y g++-arm-linux-gnueabi)" >&2; exit 1; }
		echo "compiler $v" ;;
	script:?*)
		f=${1#*:}
		[ -f "$f" ] || { echo "cache-key: no script $f" >&2; exit 1; }
		echo "${f##*/} sha256:$(sed '/^[[:space:]]*#/d; /^[[:space:]]*$/d' "$f" | sha256sum | cut -c1-16)" ;;
	text:?*)
		echo "${1#*:}" ;;
	*)
		echo "cache-key: $1: not pkg:PACKAGE, pin:PACKAGE, cc, script:PATH or text:LINE" >&2
		exit 2 ;;
	esac
}

inputs=
for i in "$@"; do
	l=$(line "$i")
	inputs="$inputs$l
"
done
name=$name-$(printf '%s' "$inputs" | sha256sum | cut -c1-12)
case $show in
dir) echo "${XDG_CACHE_HOME:-$HOME/.cache}/wpipe/$name" ;;
name) echo "$name" ;;
inputs) printf '%s' "$inputs" ;;
all) echo "$name"; printf '%s' "$inputs" ;;
esac
