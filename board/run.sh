#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# The one way onto the emulated board: boot it (board/boot.sh) with ROOT
# laid over its base and run there
#
#   board/run.sh [-t SECONDS] [-l LOGFILE] [-m MIB] BOARD ROOT suite|stress|guest|sh [ARG...]
#
#   suite ARG...   the suite as the root installs it: PTEST/run-ptest ARG...
#   stress ARG...  the stress run: PTEST/stress.sh ARG... -- TOOL, as the
#                  board's command itself (exec), so that what the OOM
#                  killer may not take is the script
#   guest ARG...   the device bench's guest: sh GUEST ARG...
#   sh ARG...      ARG... as a command; with none, an interactive shell
#
# PTEST is the root's one directory .../wpipe/ptest that holds run-ptest,
# TOOL its one .../bin/wpipe, GUEST its one guest.sh, each as the board sees
# it.  Each ARG reaches the board as it is (quoted here as one sh word).
# The options are boot.sh's, and so are the exit status (the command's on
# the board, or 124 or 125 if the board did not end it) and what it does on
# a signal: this script becomes boot.sh.
set -u
here=$(cd "$(dirname "$0")" && pwd) || exit 2

usage() {
	echo "usage: run.sh [-t SECONDS] [-l LOGFILE] [-m MIB] BOARD ROOT suite|stress|guest|sh [ARG...]" >&2
	exit 2
}
t= l= m=
while getopts t:l:m: o; do
	case $o in
	t) t=$OPTARG ;;
	l) l=$OPTARG ;;
	m) m=$OPTARG ;;
	*) usage ;;
	esac
done
shift $((OPTIND - 1))
[ $# -ge 3 ] || usage
board=$1 root=${2%/} mode=$3
shift 3
[ -d "$root" ] || { echo "run: $root: not a directory" >&2; exit 2; }
set -f

# one NAME FIND-ARGS...: in $one, the one file of the root that FIND-ARGS
# match, as the board sees it.
one() {
	what=$1
	shift
	n=0
	for f in $(cd "$root" && find . "$@"); do
		one=${f#.} n=$((n + 1))
	done
	[ "$n" -eq 1 ] || { echo "run: $root has $n $what, not one" >&2; exit 2; }
}
# word ARG: ARG appended to $cmd as one sh word.
word() {
	s=$1
	cmd="$cmd '"
	while :; do
		case $s in
		*\'*) cmd="$cmd${s%%\'*}'\\''" s=${s#*\'} ;;
		*) break ;;
		esac
	done
	cmd="$cmd$s'"
}

case $mode in
suite)
	one "ptest directories (*/wpipe/ptest/run-ptest)" -path '*/wpipe/ptest/run-ptest' ! -type d
	cmd="exec sh"
	word "$one" ;;
stress)
	one "ptest directories (*/wpipe/ptest/run-ptest)" -path '*/wpipe/ptest/run-ptest' ! -type d
	cmd="exec sh"
	word "${one%/run-ptest}/stress.sh" ;;
guest)
	one "bench guests (guest.sh)" -name guest.sh ! -type d
	cmd="exec sh"
	word "$one" ;;
sh)
	cmd= ;;
*)
	usage ;;
esac
for a in "$@"; do
	word "$a"
done
if [ "$mode" = stress ]; then
	one "tools (*/bin/wpipe)" -path '*/bin/wpipe' ! -type d
	word --
	word "$one"
fi
set -- ${t:+-t "$t"} ${l:+-l "$l"} ${m:+-m "$m"} "$board" "$root"
if [ -z "$cmd" ]; then
	exec sh "$here/boot.sh" "$@"
fi
exec sh "$here/boot.sh" "$@" "${cmd# }"
