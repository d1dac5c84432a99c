#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# board/run.sh hands each argument to the board as it is: awkward ones
# (spaces, quotes, $, `, ;, \, *, a newline, an empty one, one like an
# option) go through its sh mode to the board, which prints each one's
# bytes in hex, and they must be the bytes given here.
#
#   board/args.sh BOARD ROOT
#
# Exits 0 if every argument arrived as it was, 1 if not, 2 if the board
# did not run the command.
set -u
[ $# -eq 2 ] || { echo "usage: args.sh BOARD ROOT" >&2; exit 2; }
case $0 in */*) here=${0%/*} ;; *) here=. ;; esac
board=$1 root=$2
set -- "a b" "it's" "\"q\"" '$x;`y`' '\' '*' '' "two
lines" -t --
# hex: each argument's bytes in hex, on a line of its own after "arg:".
hex='for a; do printf "arg:%s\n" "$(printf %s "$a" | od -An -tx1 | tr -d " \n")"; done'
want=$(sh -c "$hex" hex "$@")
log=$(sh "$here/run.sh" -t 60 "$board" "$root" sh sh -c "$hex" hex "$@") ||
    { echo "run_args: the board did not run the command (status $?)" >&2; exit 2; }
got=$(printf '%s\n' "$log" | grep '^arg:')
[ -n "$want" ] && [ "$got" = "$want" ] && { echo "run_args: every argument arrived as it was"; exit 0; }
echo "run_args: the arguments did not arrive as they were: given, then got:"
printf '%s\n' "$want" "--" "$got"
exit 1
