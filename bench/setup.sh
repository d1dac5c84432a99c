#!/bin/sh
# Set up a Debian machine for bench/bench.py and bench/stress.py (as root):
# install the tools, and extract Debian's busybox-static for armel into
# build/bench/busybox-armel for the ARM figures.  cmake/fetch-armel.sh gets
# it on apt lists of its own: dpkg's architectures are left as they are.
set -eu
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends cmake g++ make python3 valgrind strace \
    hyperfine time busybox dash qemu-user g++-arm-linux-gnueabi uclibc-source \
    linux-libc-dev-armel-cross

dest=build/bench/busybox-armel
[ -x "$dest/bin/busybox" ] && exit 0
sh cmake/fetch-armel.sh busybox-static "$dest"
file "$dest/bin/busybox" 2>/dev/null || ls -l "$dest/bin/busybox"
