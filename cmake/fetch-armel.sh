#!/bin/sh
# Fetch one Debian package for armel from the machine's apt sources and
# extract its files into DEST (made if missing; other files there stay).
# Dependencies are not fetched.
#
#   cmake/fetch-armel.sh PACKAGE DEST [VERSION]
#   cmake/fetch-armel.sh -v PACKAGE
#
# With VERSION, that version is fetched or the script fails; -v prints the
# version it would fetch, and fetches nothing.
#
# apt works on private package lists and a private cache in a temporary
# directory, with armel as its only architecture: dpkg's architectures,
# the system's package lists and the installed packages are not touched,
# so it needs no root (as root, it downloads unsandboxed).
set -eu

usage() { echo "usage: fetch-armel.sh PACKAGE DEST [VERSION] | -v PACKAGE" >&2; exit 2; }
if [ "${1:-}" = -v ]; then
	[ $# -eq 2 ] || usage
	pkg=$2 dest= want=
else
	[ $# -eq 2 ] || [ $# -eq 3 ] || usage
	pkg=$1 dest=$2 want=${3:-}
fi

top=$(pwd)
. "$(dirname "$0")/cached.sh"
tmp=''
on_exit 'stop; rm -rf ${tmp:+"$tmp"}'
tmp=$(mktemp -d)
mkdir -p "$tmp/lists/partial" "$tmp/cache/archives/partial" "$tmp/deb"

# apt_armel COMMAND ARGS...: apt-get or apt-cache on the private state,
# armel only.
apt_armel() {
	c=$1; shift
	run "$c" -q -o Dir::State::Lists="$tmp/lists" -o Dir::Cache="$tmp/cache" \
	    -o Dir::State::status=/dev/null -o APT::Architecture=armel \
	    -o APT::Architectures=armel -o APT::Sandbox::User=root "$@"
}
apt_armel apt-get update >"$tmp/log" 2>&1 || { cat "$tmp/log" >&2; exit 1; }
apt_armel apt-cache policy "$pkg" >"$tmp/policy" 2>>"$tmp/log" || { cat "$tmp/log" >&2; exit 1; }
have=$(sed -n 's/^ *Candidate: //p' "$tmp/policy")
if [ -z "$have" ] || [ "$have" = "(none)" ]; then
	echo "fetch-armel: the archive has no armel $pkg (can apt reach it?):" >&2
	cat "$tmp/log" >&2
	exit 1
fi
if [ -z "$dest" ]; then
	echo "$have"
	exit 0
fi
cd "$tmp/deb"
apt_armel apt-get download "$pkg${want:+=$want}" >>"$tmp/log" 2>&1 ||
    { cat "$tmp/log" >&2; [ -z "$want" ] || echo "fetch-armel: wanted $pkg $want; the archive has $have" >&2; exit 1; }

set -- "$tmp"/deb/*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
	echo "fetch-armel: no single .deb for $pkg" >&2
	exit 1
fi
got=$(dpkg-deb -f "$1" Version)
if [ -n "$want" ] && [ "$got" != "$want" ]; then
	echo "fetch-armel: fetched $pkg $got, not the $want asked for" >&2
	exit 1
fi
cd "$top"
mkdir -p "$dest"
dpkg-deb -x "$1" "$dest"
echo "fetch-armel: $pkg $got armel into $dest"
