#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# Set up a Debian machine for bench/bench.py (as root):
# install the tools, and extract Debian's busybox-static for armel, the
# version cmake/pins pins, into build/bench/busybox-armel for the ARM
# figures.  cmake/fetch-armel.sh gets it on apt lists of its own (dpkg's
# architectures are left as they are), or from its cache of .debs.
#
# Interrupted (INT, TERM, HUP), it stops the fetch and removes what it had
# extracted; an apt-get install already under way is left to finish first,
# as one stopped midway leaves dpkg with packages to repair.  Killed
# outright, the guard of procs/procs.sh kills the fetch and removes it.
set -eu
cd "$(dirname "$0")/.."
. procs/procs.sh

dest=build/bench/busybox-armel
part=$dest.part
pid=
# The fetch is sent TERM, not killed (stop_tracked), so that it removes
# its own files.
cleanup() {
	[ -z "$pid" ] || kill "$pid" 2>/dev/null || :
	[ -z "$pid" ] || wait "$pid" 2>/dev/null || :
	rm -rf "$part"
	unguard
}
on_exit cleanup
g=$(mktemp -d) && guard "$g" 'rm -rf "$part"' && rmdir "$g"

export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends cmake g++ make python3 valgrind strace \
    hyperfine time busybox dash qemu-user g++-arm-linux-gnueabi \
    linux-libc-dev-armel-cross

# Into a directory of its own first, so that an interrupted fetch leaves no
# half-extracted busybox that a later run would take for a whole one.  In
# the background, so that a signal is acted on at once and stops it.
rm -rf "$part"
sh cmake/fetch-armel.sh busybox-static "$part" 9>&- &
pid=$!
track $pid
wait "$pid"
untrack $pid
pid=
rm -rf "$dest"
mv "$part" "$dest"
file "$dest/bin/busybox" 2>/dev/null || ls -l "$dest/bin/busybox"
