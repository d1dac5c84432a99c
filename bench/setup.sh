#!/bin/sh
# Set up a Debian machine for bench/bench.py and bench/stress.py (as root):
# install the tools, and extract Debian's busybox-static for armel into
# build/bench/busybox-armel for the ARM figures.  The armel architecture is
# added only for the download and removed again.
set -eu
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends cmake g++ make python3 valgrind strace \
    hyperfine time busybox dash qemu-user g++-arm-linux-gnueabi uclibc-source \
    linux-libc-dev-armel-cross

dest=build/bench/busybox-armel
[ -x "$dest/bin/busybox" ] && exit 0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"; dpkg --remove-architecture armel 2>/dev/null || true' EXIT
dpkg --add-architecture armel
apt-get update
(cd "$tmp" && apt-get download busybox-static:armel)
mkdir -p "$dest"
dpkg-deb -x "$tmp"/busybox-static_*_armel.deb "$dest"
dpkg --remove-architecture armel
apt-get update
file "$dest/bin/busybox" 2>/dev/null || ls -l "$dest/bin/busybox"
