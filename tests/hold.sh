#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# One ctest run's hold on the directory of the tests' FIFO, so that two
# runs of one build tree at once never remove each other's files.
#
#   hold.sh take DIR        the fixture fifo-clear
#   hold.sh release DIR     the fixture fifo-release
#
# take makes DIR.owner (mkdir: one run at a time holds DIR), whose owner
# file names the ctest run, the parent of this shell (claim, procs.sh).
# While a run that still runs holds DIR, it refuses, naming that run, and
# exits 1: CTest then starts none of this run's tests that use the FIFO.
# The hold of a run that has ended (killed) goes, and so does what its
# tests left at DIR/fifo marked as their own (procs.sh's sweep); anything
# else there is left.  release removes DIR.owner if it names this run.
case $0 in */*) here=${0%/*} ;; *) here=. ;; esac
. "$here/../procs/procs.sh" || exit 2
[ $# -eq 2 ] || { echo "usage: hold.sh take|release DIR" >&2; exit 2; }
h=$2.owner
case $1 in
take)
	if claimed "$h/owner"; then
		if [ -n "$pr_live" ]; then
			# shellcheck disable=SC2086
			set -- "$2" ${pr_m#wpipe-run }
			c=$(tr '\0' ' ' <"/proc/$2/cmdline" 2>/dev/null)
			echo "fifo-clear: $1 is held by another ctest run (PID $2: $c); let it end first" >&2
			exit 1
		fi
		unmake "$h"
	fi
	sweep "$2/fifo" "" || {
		echo "fifo-clear: $2/fifo is in use by a run still going ($2/fifo.owner); let it end first" >&2
		exit 1
	}
	if ! mkdir "$h" 2>/dev/null || ! claim -p "$PPID" "$h/owner"; then
		echo "fifo-clear: cannot hold $2 ($h exists, or cannot be made)" >&2
		exit 1
	fi
	;;
release)
	if claimed "$h/owner" && pr_start "$PPID" && [ "$pr_m" = "wpipe-run $PPID $pr_t" ]; then
		unmake "$h"
	fi
	;;
*) echo "usage: hold.sh take|release DIR" >&2; exit 2 ;;
esac
