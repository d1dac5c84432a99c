#!/bin/sh
# Fetch one Debian package for armel from the machine's apt sources and
# extract its files into DEST (made if missing; other files there stay).
# Dependencies are not fetched.
#
#   cmake/fetch-armel.sh PACKAGE DEST
#
# apt works on private package lists and a private cache in a temporary
# directory, with armel as its only architecture: dpkg's architectures,
# the system's package lists and the installed packages are not touched,
# so it needs no root (as root, it downloads unsandboxed).
set -eu

[ $# -eq 2 ] || { echo "usage: fetch-armel.sh PACKAGE DEST" >&2; exit 2; }
pkg=$1 dest=$2

tmp=''
trap 'rm -rf ${tmp:+"$tmp"}' EXIT
trap 'exit 2' INT TERM HUP
tmp=$(mktemp -d)
mkdir -p "$tmp/lists/partial" "$tmp/cache/archives/partial" "$tmp/deb"

# apt_armel ARGS...: apt-get on the private state, armel only.
apt_armel() {
	apt-get -q -o Dir::State::Lists="$tmp/lists" -o Dir::Cache="$tmp/cache" \
	    -o Dir::State::status=/dev/null -o APT::Architecture=armel \
	    -o APT::Architectures=armel -o APT::Sandbox::User=root "$@"
}
apt_armel update >"$tmp/log" 2>&1 || { cat "$tmp/log" >&2; exit 1; }
(cd "$tmp/deb" && apt_armel download "$pkg") >>"$tmp/log" 2>&1 || { cat "$tmp/log" >&2; exit 1; }

set -- "$tmp"/deb/*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
	echo "fetch-armel: no single .deb for $pkg" >&2
	exit 1
fi
mkdir -p "$dest"
dpkg-deb -x "$1" "$dest"
echo "fetch-armel: $pkg $(dpkg-deb -f "$1" Version) armel into $dest"
