#!/bin/sh
# The suite stopped from outside the way a user or a lost line stops it:
# INT, TERM and HUP to its whole process group (Ctrl-C, kill, a hangup) and
# KILL to its shell alone, both while the tool waits for a reader and while
# a hung run is being waited for; then a whole run, a run that times out and
# one without fold.  After each, no process the suite started may be left,
# and nothing at the FIFO path or in its temporary directory.  KILL to the
# whole group (a CI time-out) leaves what the suite made, marked as its
# own: the next whole run must remove it and pass.  A FIFO that is not
# marked is refused and left; a run's files are left while it runs, also
# by a run on another FIFO.  stress.sh the same: INT to its group, and KILL
# to its group followed by a run that sweeps.
#
#   interrupt.sh [-s SHELL] SUITE FIFO COMMAND...
#
# SUITE is suite.sh (stress.sh and procs.sh beside it), FIFO the path
# compiled into the tool that COMMAND runs, SHELL what runs the scripts (sh;
# words such as "busybox ash" too).  Prints "ok:" or "FAIL:" lines for each
# check; exits 1 if one failed.  Host only: needs setsid, ps (procps) and
# env --default-signal (coreutils), because a shell started in the
# background would ignore SIGINT.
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

stress=${suite%/*}/stress.sh
case $0 in */*) here=${0%/*} ;; *) here=. ;; esac
. "$here/procs.sh" || exit 2
tmp=$(mktemp -d) || exit 2
pid=
# Whatever a failed check left running is this script's own to stop.
on_exit 'rm -rf "$tmp"; [ -z "$pid" ] || kill -9 -- -"$pid" 2>/dev/null'

# A stand-in for a tool that hangs: "first" sleeps, anything else runs.
cmd=
for a; do cmd="$cmd $(q "$a")"; done
printf '[ "$1" != first ] || exec sleep 300\nexec%s "$@"\n' "$cmd" >"$tmp/hang" || exit 2

failed=0
bad() { echo "FAIL: $what: $*"; failed=$((failed + 1)); }

# begin [-k] [-s SCRIPT] WHAT ARGS...: the suite (or SCRIPT) in a session
# of its own, default signals, output to $tmp/out; its temporary files
# under $tmp/t, made afresh unless -k keeps what is there.
begin() {
	k= s=$suite
	[ "$1" != -k ] || { k=1; shift; }
	[ "$1" != -s ] || { s=$2; shift 2; }
	what=$1 was=$failed; shift
	[ -n "$k" ] || { rm -rf "$tmp/t" && mkdir "$tmp/t"; } || exit 2
	TMPDIR=$tmp/t env --default-signal=INT,TERM,HUP setsid $sh "$s" "$@" \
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
# end STATUS [SECONDS]: the suite's status, the line $line in its output if
# set, and within SECONDS (0) nothing of its session left running, nothing
# at the path, nothing in its TMPDIR.
line=
end() {
	wait "$pid" 2>/dev/null; st=$?
	[ "$st" -eq "$1" ] || bad "exit status $st, want $1"
	n=0
	while [ -n "$(ps -o pid= -s "$pid")" ] && [ $n -lt $((${2:-0} * 10)) ]; do sleep 0.1; n=$((n + 1)); done
	[ -z "$line" ] || grep -qx -- "$line" "$tmp/out" || { bad "no line '$line':"; tail -n 3 "$tmp/out"; }
	line=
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

# whole: every case ran and none failed (one may skip where this machine
# cannot run it, as the access case does when nobody cannot reach the tool).
whole() {
	ran=$(sed -n 's/^\([0-9]*\) passed, 0 failed, \([0-9]*\) skipped$/\1 + \2/p' "$tmp/out")
	[ -n "$ran" ] && [ $(($ran)) -eq "$(sh "$suite" -c)" ] ||
		{ bad "not every case ran and passed:"; tail -n 3 "$tmp/out"; }
}
begin "a whole run" -n 20 -p "$fifo" -- "$@"
end 0; whole

# killed PATTERN SCRIPT ARGS...: KILL to the whole group of SCRIPT, once a
# process shows PATTERN; nothing of it may run on, and what it made stays,
# marked.
killed() {
	p=$1; shift
	begin -s "$@"; moment "$p"
	kill -s KILL -- -"$pid"
	wait "$pid" 2>/dev/null
	n=0
	while [ -n "$(ps -o pid= -s "$pid")" ] && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
	[ -z "$(ps -o pid= -s "$pid")" ] || { bad "left running:"; ps -o pid=,args= -s "$pid"; }
	[ -p "$fifo" ] && [ -f "$fifo.owner" ] || bad "no marked FIFO left"
	[ -f "$tmp/t/$(ls "$tmp/t")/owner" ] || bad "no marked temporary directory left: $(ls -A "$tmp/t")"
	[ $failed -ne $was ] || echo "ok: $what"
	pid=
}
killed " late$" "$suite" "KILL to the whole group while no reader yet" -p "$fifo" -- "$@"
begin -k "then a whole run sweeps what it left" -n 20 -p "$fifo" -- "$@"
end 0; whole

# A FIFO without the mark is someone else's: refused, and left.
what="a FIFO not marked is refused and left" was=$failed
mkdir -p "${fifo%/*}" && mkfifo "$fifo" || exit 2
TMPDIR=$tmp/t $sh "$suite" -p "$fifo" -- "$@" >"$tmp/out" 2>&1
st=$?
[ $st -eq 2 ] && grep -q "$fifo exists; stop its reader" "$tmp/out" || { bad "status $st:"; cat "$tmp/out"; }
[ -p "$fifo" ] || bad "it was removed"
rm -f "$fifo"; [ -z "$dir" ] || rmdir "$dir"
[ $failed -ne $was ] || echo "ok: $what"

# Two runs at once: one on another FIFO, sharing the TMPDIR, leaves the
# first one's files; one on the same FIFO is refused.
begin "a run's files left by the runs beside it" -p "$fifo" -- "$@"; moment " late$"
TMPDIR=$tmp/t $sh "$suite" -n 5 -t 2 -p "$tmp/other/fifo" -- false >"$tmp/out2" 2>&1
[ -p "$fifo" ] && [ -f "$fifo.owner" ] && [ -f "$tmp/t/$(ls "$tmp/t")/owner" ] ||
	bad "a run on another FIFO removed this one's files: $(ls -A "$tmp/t")"
[ ! -e "$tmp/other" ] || bad "the run on another FIFO left $tmp/other"
TMPDIR=$tmp/t $sh "$suite" -p "$fifo" -- "$@" >"$tmp/out2" 2>&1
st=$?
[ $st -eq 2 ] && grep -q "in use by another run" "$tmp/out2" || { bad "same FIFO: status $st:"; cat "$tmp/out2"; }
[ -p "$fifo" ] || bad "a run on the same FIFO removed it"
kill -s INT -- -"$pid"
end 130 5

# stress.sh: INT to its group while its writers are started, then KILL to
# its group and a run that sweeps.  The stand-in writers sleep.
begin -s "$stress" "stress.sh: INT to its group" -S pileup -n 5 -p "$fifo" -- sh -c 'exec sleep 300'
moment "^sleep 300$"
kill -s INT -- -"$pid"
line="stress: interrupted by SIGINT"
end 130 5
killed "^sleep 300$" "$stress" "stress.sh: KILL to the whole group" -S pileup -n 5 -p "$fifo" -- sh -c 'exec sleep 300'
begin -k -s "$stress" "then a stress.sh run sweeps what it left" -S pileup -n 5 -p "$fifo" -- "$@"
line="stress: 1 passed, 0 failed, seed 1"
end 0 5
begin "a run killed by the time limit" -n 20 -t 1 -p "$fifo" -- sh "$tmp/hang"
end 1
grep -q 'killed: still running after 1s' "$tmp/out" || bad "no time-out reported"

# Without fold on PATH: exit 2 naming it, before anything is made.
mkdir "$tmp/bin" || exit 2
for c in $(sh "$suite" -C); do
	[ $c = fold ] || { p=$(command -v $c) && case $p in /*) ln -s "$p" "$tmp/bin/$c" ;; esac; }
done
what="no fold on PATH" was=$failed
rm -rf "$tmp/t" && mkdir "$tmp/t" || exit 2
TMPDIR=$tmp/t PATH=$tmp/bin $sh "$suite" -p "$fifo" -- "$@" >"$tmp/out" 2>&1
st=$?
[ $st -eq 2 ] && grep -q 'not found: fold$' "$tmp/out" || { bad "status $st:"; cat "$tmp/out"; }
[ ! -e "$fifo" ] && [ -z "$(ls -A "$tmp/t")" ] || bad "it made files"
[ $failed -ne $was ] || echo "ok: $what"

[ $failed -eq 0 ]
