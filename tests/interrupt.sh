#!/bin/sh
# The suite stopped from outside the way a user or a lost line stops it:
# INT, TERM and HUP to its whole process group (Ctrl-C, kill, a hangup) and
# KILL to its shell alone, both while the tool waits for a reader and while
# a hung run is being waited for; then a whole run, a run that times out and
# one without fold.  After each, no process the suite started may be left,
# and nothing at the FIFO path or in its temporary directory.
#
#   interrupt.sh [-s SHELL] SUITE FIFO COMMAND...
#
# Host only: needs setsid, ps (procps) and env --default-signal (coreutils),
# because a shell started in the background would ignore SIGINT.
set -u
sh=sh
[ "${1:-}" != -s ] || { sh=$2; shift 2; }
# SHELL may be words ("busybox ash"): the first found now, for the run
# without fold below.
first=${sh%% *}; sh="$(command -v "$first")${sh#"$first"}"
[ $# -ge 3 ] || { echo "usage: interrupt.sh [-s SHELL] SUITE FIFO COMMAND..." >&2; exit 2; }
suite=$1 fifo=$2; shift 2
dir=${fifo%/*}
[ ! -d "$dir" ] || dir=	# a directory the suite must remove, if it makes it

q() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }
tmp=$(mktemp -d) || exit 2
pid=
# Whatever a failed check left running is this script's own to stop.
trap 'rm -rf "$tmp"; [ -z "$pid" ] || kill -9 -- -"$pid" 2>/dev/null' EXIT
trap 'exit 2' INT TERM HUP

# A stand-in for a tool that hangs: "first" sleeps, anything else runs.
cmd=
for a; do cmd="$cmd $(q "$a")"; done
printf '[ "$1" != first ] || exec sleep 300\nexec%s "$@"\n' "$cmd" >"$tmp/hang" || exit 2

failed=0
bad() { echo "FAIL: $what: $*"; failed=$((failed + 1)); }

# begin WHAT ARGS...: the suite in a session of its own, default signals,
# output to $tmp/out; its temporary files under $tmp/t.
begin() {
	what=$1 was=$failed; shift
	rm -rf "$tmp/t" && mkdir "$tmp/t" || exit 2
	TMPDIR=$tmp/t env --default-signal=INT,TERM,HUP setsid $sh "$suite" "$@" \
	    >"$tmp/out" 2>&1 </dev/null &
	pid=$!
}
# moment PATTERN: wait until a process of the suite's session shows PATTERN.
moment() {
	n=0
	until ps -o args= -s "$pid" | grep -q -- "$1"; do
		n=$((n + 1)); [ $n -lt 600 ] || { bad "no process like '$1' came"; return 1; }
		sleep 0.05
	done
}
# end STATUS [SECONDS]: the suite's status, and within SECONDS (0) nothing of
# its session left running, nothing at the path, nothing in its TMPDIR.
end() {
	wait "$pid" 2>/dev/null; st=$?
	[ "$st" -eq "$1" ] || bad "exit status $st, want $1"
	n=0
	while [ -n "$(ps -o pid= -s "$pid")" ] && [ $n -lt $((${2:-0} * 10)) ]; do sleep 0.1; n=$((n + 1)); done
	left=$(ps -o pid=,args= -s "$pid")
	[ -z "$left" ] || { bad "left running:"; echo "$left"; kill -9 -- -"$pid" 2>/dev/null; }
	for f in "$fifo" "$fifo.target" $dir; do
		[ ! -e "$f" ] && [ ! -L "$f" ] || bad "$f left behind"
	done
	[ -z "$(ls -A "$tmp/t")" ] || bad "left in TMPDIR: $(ls -A "$tmp/t")"
	[ $failed -ne $was ] || echo "ok: $what"
	pid=
}

for sig in INT TERM HUP KILL; do
	case $sig in INT) st=130 ;; TERM) st=143 ;; HUP) st=129 ;; KILL) st=137 ;; esac
	for at in "no reader yet" "a hung run"; do
		if [ "$at" = "no reader yet" ]; then
			begin "$sig while $at" -p "$fifo" -- "$@"; moment " late$"
		else
			begin "$sig while $at" -p "$fifo" -- sh "$tmp/hang"; moment "sleep 300"
		fi
		# Ctrl-C, kill and a hangup reach the whole group; KILL the shell.
		if [ $sig = KILL ]; then kill -s KILL "$pid"; else kill -s $sig -- -"$pid"; fi
		end $st 5
	done
done

begin "a whole run" -n 20 -p "$fifo" -- "$@"
end 0
# Every case ran and none failed (one may skip where this machine cannot
# run it, as the access case does when nobody cannot reach the tool).
ran=$(sed -n 's/^\([0-9]*\) passed, 0 failed, \([0-9]*\) skipped$/\1 + \2/p' "$tmp/out")
[ -n "$ran" ] && [ $(($ran)) -eq "$(sh "$suite" -c)" ] ||
	{ bad "not every case ran and passed:"; tail -n 3 "$tmp/out"; }
begin "a run killed by the time limit" -n 20 -t 1 -p "$fifo" -- sh "$tmp/hang"
end 1
grep -q 'killed: still running after 1s' "$tmp/out" || bad "no time-out reported"

# Without fold on PATH: exit 2 naming it, before anything is made.
mkdir "$tmp/bin" || exit 2
for c in cat chmod cmp head id kill ln ls mkdir mkfifo mktemp od printf rm rmdir \
    sed sleep sort su touch tr uname uniq wc; do
	p=$(command -v $c) && case $p in /*) ln -s "$p" "$tmp/bin/$c" ;; esac
done
what="no fold on PATH" was=$failed
rm -rf "$tmp/t" && mkdir "$tmp/t" || exit 2
TMPDIR=$tmp/t PATH=$tmp/bin $sh "$suite" -p "$fifo" -- "$@" >"$tmp/out" 2>&1
st=$?
[ $st -eq 2 ] && grep -q 'not found: fold$' "$tmp/out" || { bad "status $st:"; cat "$tmp/out"; }
[ ! -e "$fifo" ] && [ -z "$(ls -A "$tmp/t")" ] || bad "it made files"
[ $failed -ne $was ] || echo "ok: $what"

[ $failed -eq 0 ]
