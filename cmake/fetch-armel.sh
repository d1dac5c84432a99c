#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# Fetch one Debian package for armel and extract its files into DEST (made
# if missing; other files there stay).  Dependencies are not fetched.
#
#   cmake/fetch-armel.sh PACKAGE DEST [VERSION]
#   cmake/fetch-armel.sh -v PACKAGE
#   cmake/fetch-armel.sh -p PACKAGE
#
# Without VERSION it fetches the version that cmake/pins pins for PACKAGE,
# and refuses a package not pinned there; the .deb of a pinned version must
# have the pinned SHA-256.  The .deb is kept in $XDG_CACHE_HOME/wpipe/debs
# (or ~/.cache/wpipe/debs), and a .deb found there is used without the
# network; only a missing one is downloaded, after one apt-get update, and
# with it every other pinned .deb missing there.
# -v prints the pinned version and needs no network; -p asks the archive
# and prints a pin line for the version it has now ("PACKAGE VERSION
# SHA256"), to move a pin.
#
# apt works on private package lists and a private cache in a temporary
# directory, with armel as its only architecture: dpkg's architectures,
# the system's package lists and the installed packages are not touched,
# so it needs no root (as root, it downloads unsandboxed).
set -eu

usage() { echo "usage: fetch-armel.sh PACKAGE DEST [VERSION] | -v PACKAGE | -p PACKAGE" >&2; exit 2; }
case ${1:-} in
-v|-p)
	[ $# -eq 2 ] || usage
	mode=$1 pkg=$2 dest= want= ;;
*)
	[ $# -eq 2 ] || [ $# -eq 3 ] || usage
	mode= pkg=$1 dest=$2 want=${3:-} ;;
esac
# Both go into a file name.
case $pkg in
''|-*|*[!a-z0-9.+-]*) echo "fetch-armel: $pkg: not a package name" >&2; exit 2 ;;
esac
case $want in
*[!A-Za-z0-9.+~:-]*) echo "fetch-armel: $want: not a version" >&2; exit 2 ;;
esac

cmake_dir=$(cd "$(dirname "$0")" && pwd)
pins=$cmake_dir/pins
set -- $(awk -v p="$pkg" '$1 == p { print $2, $3; exit }' "$pins")
pinned=${1:-} sum=${2:-}
if [ -n "$pinned" ] && ! printf '%s\n' "$sum" | grep -qx '[0-9a-f]\{64\}'; then
	echo "fetch-armel: the pin for $pkg in $pins is not VERSION SHA256" >&2
	exit 1
fi
if [ "$mode" = -v ]; then
	[ -n "$pinned" ] || { echo "fetch-armel: $pkg is not pinned in $pins" >&2; exit 1; }
	echo "$pinned"
	exit 0
fi
if [ -z "$mode" ] && [ -z "$want" ]; then
	[ -n "$pinned" ] ||
	    { echo "fetch-armel: $pkg is not pinned in $pins (pin it, or give a VERSION)" >&2; exit 1; }
	want=$pinned
fi
[ "$want" = "$pinned" ] || sum=

debs=${XDG_CACHE_HOME:-$HOME/.cache}/wpipe/debs
# debfile P V: where the .deb of P V is kept.
debfile() { echo "$debs/${1}_$(printf '%s' "$2" | sed 's/:/%3a/g')_armel.deb"; }
deb=$(debfile "$pkg" "$want")

top=$(pwd)
me=fetch-armel
. "$cmake_dir/cached.sh"
tmp='' part=''
on_exit 'stop; rm -rf ${tmp:+"$tmp"} ${part:+"$part"}'

# check FILE WHAT P V [SUM]: FILE, called WHAT, is the .deb of P V, with
# SHA-256 SUM if given.
check() {
	v=$(dpkg-deb -f "$1" Package Version 2>/dev/null | sed 's/^[^:]*: //' | tr '\n' ' ') || v=
	[ "$v" = "$3 $4 " ] ||
	    { echo "fetch-armel: $2 is not the .deb of $3 $4 (it says: ${v:-nothing})" >&2; return 1; }
	[ -n "${5:-}" ] || return 0
	s=$(sha256sum <"$1" | cut -d' ' -f1)
	[ "$s" = "$5" ] ||
	    { echo "fetch-armel: $2 has SHA-256 $s, not $5 as $pins pins for $3 $4" >&2; return 1; }
}

# apt_armel COMMAND ARGS...: apt-get or apt-cache on the private state,
# armel only.
apt_armel() {
	c=$1; shift
	run "$c" -q -o Dir::State::Lists="$tmp/lists" -o Dir::Cache="$tmp/cache" \
	    -o Dir::State::status=/dev/null -o APT::Architecture=armel \
	    -o APT::Architectures=armel -o APT::Sandbox::User=root "$@"
}

# update: the private package lists, and in $have the archive's version of
# $pkg; fails, saying why, if there is none.
update() {
	command -v apt-get >/dev/null || { echo "fetch-armel: no apt-get" >&2; exit 1; }
	tmp=$(mktemp -d)
	mkdir -p "$tmp/lists/partial" "$tmp/cache/archives/partial"
	apt_armel apt-get update >"$tmp/log" 2>&1 || { cat "$tmp/log" >&2; exit 1; }
	apt_armel apt-cache policy "$pkg" >"$tmp/policy" 2>>"$tmp/log" || { cat "$tmp/log" >&2; exit 1; }
	have=$(sed -n 's/^ *Candidate: //p' "$tmp/policy")
	[ "$have" = "(none)" ] && have=
	[ -z "$have" ] || return 0
	if grep -q '^W: Failed to fetch' "$tmp/log"; then
		echo "fetch-armel: Debian's archive cannot be reached${1:+ to fetch $1}:" >&2
		grep '^W: Failed to fetch' "$tmp/log" | sed 's/^W: /  /' >&2
	else
		echo "fetch-armel: the archive has no armel $pkg${1:+ (wanted: $1)}:" >&2
		cat "$tmp/log" >&2
	fi
	exit 1
}

# download P V [SUM]: the .deb of P V from the archive, checked, into the
# cache: whole or not at all, whoever else fetches it at the same time.
download() {
	rm -rf "$tmp/deb" && mkdir "$tmp/deb" && cd "$tmp/deb" || return 1
	apt_armel apt-get download "$1=$2" >"$tmp/get" 2>&1 </dev/null || {
		cd "$top"
		grep '^[EW]:' "$tmp/get" >&2
		echo "fetch-armel: the archive has no armel $1 $2" >&2
		return 1
	}
	cd "$top"
	set -- "$1" "$2" "${3:-}" "$tmp"/deb/*.deb
	[ $# -eq 4 ] && [ -f "$4" ] || { echo "fetch-armel: no single .deb for $1 $2" >&2; return 1; }
	check "$4" "the .deb of $1 $2 from the archive" "$1" "$2" "$3" || return 1
	mkdir -p "$debs" && part=$(mktemp "$debs/.$1.XXXXXX") && cp "$4" "$part" &&
	    mv "$part" "$(debfile "$1" "$2")" || return 1
	part=
}

if [ "$mode" = -p ]; then
	update
	apt_armel apt-cache show "$pkg=$have" >"$tmp/show" 2>>"$tmp/log" || { cat "$tmp/log" >&2; exit 1; }
	echo "$pkg $have $(sed -n 's/^SHA256: //p' "$tmp/show" | sed 1q)"
	exit 0
fi

if [ ! -f "$deb" ]; then
	update "$pkg $want for armel (it is not in $debs)"
	download "$pkg" "$want" "$sum" || {
		echo "  (it has $have${sum:+; to move the pin: cmake/README.md, \"The caches\"})" >&2
		exit 1
	}
	# The other pinned .debs missing here come now too, so that one update
	# serves them all; one that fails is left for its own fetch to name.
	awk -v p="$pkg" 'NF == 3 && $1 != p && $1 !~ /^#/' "$pins" >"$tmp/others"
	while read -r p v s; do
		[ -f "$(debfile "$p" "$v")" ] || download "$p" "$v" "$s" 2>/dev/null || :
	done <"$tmp/others"
fi
check "$deb" "$deb" "$pkg" "$want" "$sum" || { echo "  (remove it to fetch it again)" >&2; exit 1; }
mkdir -p "$dest"
dpkg-deb -x "$deb" "$dest"
echo "fetch-armel: $pkg $want armel into $dest"
