#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# The suite stopped from outside the way a user or a lost line stops it:
# INT, TERM and HUP to its whole process group (Ctrl-C, kill, a hangup) and
# KILL to its shell alone, both while the tool waits for a reader and while
# a hung run is being waited for: it must die by that signal, so that a
# caller's loop stops too.  Then a whole run, a run that times out, one
# without uniq on PATH, one whose touch has no -t and one whose TMPDIR is
# full.  After each, no process the suite started may be left, and nothing
# at the FIFO path or in its temporary directory.  KILL to the whole group
# (a CI time-out) leaves what the suite made, marked as its own: the next
# whole run must remove it and pass.  A FIFO that is not marked is refused
# and left, and so is what a user puts back where a killed run's FIFO was
# (by the suite, stress.sh and delivery.py, a Python check); a run's files
# are left while it runs, also by a run on another FIFO.  stress.sh the
# same: INT to its group, and KILL to its group followed by a run that
# sweeps; delivery.py too.  And what the suite says of what is not the
# tool's fault: a tool that hangs once it has written (each wait ends at
# the limit, naming the case), a message that no case sent (and with -a,
# that a skip fails the run), a -p that is not the tool's path; bad
# options of the suite and stress.sh, refused before anything is made, and
# stress.sh where sleep takes whole seconds.
#
#   interrupt.sh [-s SHELL] SUITE FIFO COMMAND...
#
# SUITE is suite.sh (stress.sh, procs.sh and delivery.py beside it; for
# delivery.py python3 on PATH, else its checks skip), FIFO the path
# compiled into the tool that COMMAND runs, SHELL what runs the scripts (sh;
# words such as "busybox ash" too).  Prints "ok:", "skip:" or "FAIL:" lines
# for each check; exits 1 if one failed; -h prints the usage, and a bad
# option stops it with the usage (exit 2).  Stopped by INT, TERM, HUP or
# PIPE (its stdout closed), it stops the suites it started and removes its
# files, then dies by the signal.  Host only: needs setsid, ps
# (procps), env --default-signal (coreutils), because a shell started in
# the background would ignore SIGINT, and for the full TMPDIR unshare
# (util-linux) with the right to mount a tmpfs there, as root or in a user
# namespace (else that check skips).
#
# Each suite under test runs in a session of its own, so that a signal to
# its process group reaches it alone, below a shell that holds a FIFO this
# script keeps open: when this script ends, however it ends, that shell
# kills the session.  That shell is also the suite's parent and never reaps
# it, so the suite's exit status is read from its zombie: an exit and a
# death by a signal are told apart.  A suite is held in a state (a tool
# waiting for a reader, a hung run) by a sleep on its PATH that never ends.
set -u
usage="usage: interrupt.sh [-s SHELL] SUITE FIFO COMMAND...
       interrupt.sh -h"
wrong() { printf 'interrupt: %s\n%s\n' "$*" "$usage" >&2; exit 2; }
sh=sh
while getopts :hs: o; do
	case $o in
	h) echo "$usage"; exit 0 ;;
	s) sh=$OPTARG ;;
	:) wrong "-$OPTARG needs a value" ;;
	*) wrong "-$OPTARG: no such option" ;;
	esac
done
shift $((OPTIND - 1))
[ $# -ge 3 ] || wrong "SUITE, FIFO and COMMAND needed"
# SHELL may be words ("busybox ash"): the first found now, for the runs
# with a PATH of their own below.
first=${sh%% *}; sh="$(command -v "$first")${sh#"$first"}"
[ -f "$1" ] || wrong "$1: no such suite"
case $2 in /*) ;; *) wrong "$2: not an absolute path" ;; esac
suite=$1 fifo=$2; shift 2
dir=${fifo%/*}
[ ! -d "$dir" ] || dir=	# a directory the suite must remove, if it makes it

stress=${suite%/*}/stress.sh
case $0 in */*) here=${0%/*} ;; *) here=. ;; esac
. "$here/../procs/procs.sh" || exit 2
pid= spid=
# On the way out, the session of a suite still running gets the signal
# this script got (TERM at exit), then KILL; only then go the files.
quit() {
	if [ -n "$pid" ]; then
		kill -"${pr_sig:-TERM}" -"$pid" 2>/dev/null
		n=0
		while [ -n "$(left)" ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n + 1)); done
		kill -KILL -"$pid" 2>/dev/null
	fi
	exec 7>&-
	[ -z "$tmp" ] || unmake "$tmp"
}
# This script's own directory, marked (claim): the next run removes one
# that a run killed outright left.
for d in "${TMPDIR:-/tmp}"/wpipe-interrupt-sh.*; do
	! claimed "$d/owner" || [ -n "$pr_live" ] || rm -rf "$d"
done
tmp=
on_exit quit INT TERM HUP PIPE
tmp=$(mktemp -d "${TMPDIR:-/tmp}/wpipe-interrupt-sh.XXXXXX") && claim "$tmp/owner" || exit 2
mkfifo "$tmp/life" && exec 7<>"$tmp/life" || exit 2

# A stand-in for a tool that hangs: "first" sleeps, anything else runs.
cmd=
for a; do cmd="$cmd $(q "$a")"; done
printf '[ "$1" != first ] || exec sleep 300\nexec%s "$@"\n' "$cmd" >"$tmp/hang" || exit 2
# The sleep that never ends, for whole seconds: it reads the FIFO this
# script holds.
mkdir "$tmp/park" &&
	printf '#!/bin/sh\ncase $1 in *.*) exec %s "$1" ;; esac\nread -r x <%s\n' \
	    "$(q "$(command -v sleep)")" "$(q "$tmp/life")" >"$tmp/park/sleep" &&
	chmod +x "$tmp/park/sleep" || exit 2

nl='
'
failed=0
bad() { echo "FAIL: $what: $*"; failed=$((failed + 1)); }

# run SCRIPT: what runs SCRIPT (python3 for a Python check).
run() { case $1 in *.py) echo "$py" ;; *) echo "$sh" ;; esac; }
py=$(command -v python3)
# begin [-k] [-P] [-s SCRIPT] WHAT ARGS...: the suite (or SCRIPT) in a
# session of its own (pid), its shell spid, default signals, output to
# $tmp/out; its temporary files under $tmp/t, made afresh unless -k keeps
# what is there; -P: with the sleep that never ends first on PATH.
begin() {
	k= s=$suite path=$PATH
	[ "$1" != -k ] || { k=1; shift; }
	[ "$1" != -P ] || { path=$tmp/park:$PATH; shift; }
	[ "$1" != -s ] || { s=$2; shift 2; }
	what=$1 was=$failed; shift
	[ -n "$k" ] || { rm -rf "$tmp/t" && mkdir "$tmp/t"; } || exit 2
	rm -f "$tmp/spid"
	# shellcheck disable=SC2016,SC2086
	TMPDIR=$tmp/t PATH=$path setsid sh -c '
		trap "" INT TERM HUP
		env --default-signal=INT,TERM,HUP "$@" 6<&- &
		echo $! >"$0"
		read -r x <&6
		kill -s KILL 0' "$tmp/spid" $(run "$s") "$s" "$@" >"$tmp/out" 2>&1 </dev/null 6<"$tmp/life" 7>&- &
	pid=$!
	n=0
	until [ -s "$tmp/spid" ]; do
		n=$((n + 1)); [ $n -lt 600 ] || { bad "it did not start"; return 1; }
		sleep 0.05
	done
	read -r spid <"$tmp/spid"
}
# left: what runs in the suite's session, but the shell above the suite.
left() {
	ps -o pid=,stat=,args= -s "$pid" | while read -r p s a; do
		[ "$p" = "$pid" ] || case $s in Z*) ;; *) echo "$p $a" ;; esac
	done
}
# moment PATTERN: wait until a process of the suite's session shows PATTERN.
moment() {
	n=0
	until ps -o args= -s "$pid" | grep -q -- "$1"; do
		n=$((n + 1)); [ $n -lt 600 ] || { bad "no process like '$1' came"; return 1; }
		sleep 0.05
	done
}
# how: wait until the suite's shell has ended, and set st to "exit N" or
# "signal NAME", from the exit code its zombie shows in /proc (the 52nd
# field of its stat).
how() {
	n=0
	while pr_stat "$spid"; [ -n "$pr_st" ]; do
		n=$((n + 1)); [ $n -lt 6000 ] || { st="still running after 6000 waits"; return; }
		sleep 0.1
	done
	l=
	{ read -r l <"/proc/$spid/stat"; } 2>/dev/null
	# shellcheck disable=SC2086
	set -- ${l##*) }
	[ $# -ge 50 ] || { st="ended, how unseen"; return; }
	shift 49
	if [ $(($1 & 127)) -eq 0 ]; then st="exit $(($1 >> 8))"
	else st="signal $(kill -l $(($1 & 127)))"; fi
}
# end HOW [SECONDS]: how the suite ended ("exit N" or "signal NAME"), the
# lines $line (a pattern a line) in its output if set, and within SECONDS
# (0) nothing of its session left running, nothing at the path, nothing in
# its TMPDIR.
line=
end() {
	how
	[ "$st" = "$1" ] || bad "$st, want $1"
	n=0
	while [ -n "$(left)" ] && [ $n -lt $((${2:-0} * 10)) ]; do sleep 0.1; n=$((n + 1)); done
	while IFS= read -r l; do
		[ -z "$l" ] || grep -qx -- "$l" "$tmp/out" || { bad "no line '$l':"; tail -n 3 "$tmp/out"; }
	done <<EOF
$line
EOF
	line=
	l=$(left)
	[ -z "$l" ] || { bad "left running:"; echo "$l"; }
	kill -KILL -"$pid" 2>/dev/null
	for f in "$fifo" "$fifo.target" $dir; do
		[ ! -e "$f" ] && [ ! -L "$f" ] || bad "$f left behind"
	done
	[ -z "$(ls -A "$tmp/t")" ] || bad "left in TMPDIR: $(ls -A "$tmp/t")"
	[ $failed -ne $was ] || echo "ok: $what"
	pid=
}

# Held while the tool waits for a reader (the late case, its timer never
# up) or while a hung run is waited for (its time limit never up).
for sig in INT TERM HUP KILL; do
	for at in "no reader yet" "a hung run"; do
		if [ "$at" = "no reader yet" ]; then
			begin -P "$sig while $at" -p "$fifo" -- "$@"
			moment " late$" && moment "park/sleep 1$"
		else
			begin -P "$sig while $at" -p "$fifo" -- sh "$tmp/hang"
			moment "park/sleep 300$" && moment "park/sleep 20$"
		fi
		# Ctrl-C, kill and a hangup reach the whole group; KILL the shell.
		if [ $sig = KILL ]; then kill -s KILL "$spid"; else kill -$sig -"$pid"; fi
		end "signal $sig" 30
	done
done

# A whole run: the suite's closing line with nothing failed (it fails
# itself if fewer cases ran than its table holds; one may skip where this
# machine cannot run it, as the access case does when nobody cannot reach
# the tool).
whole='[0-9]* passed, 0 failed, [0-9]* skipped'
begin "a whole run" -n 20 -p "$fifo" -- "$@"
line=$whole; end "exit 0"

# killed PATTERN SCRIPT ARGS...: KILL to the whole group of SCRIPT, held
# once a process shows PATTERN; nothing of it may run on, and what it made
# stays, marked.
killed() {
	p=$1; shift
	begin -P -s "$@"; moment "$p"
	kill -KILL -"$pid"
	n=0
	while [ -n "$(ps -o pid= -s "$pid")" ] && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
	[ -z "$(ps -o pid= -s "$pid")" ] || { bad "left running:"; ps -o pid=,args= -s "$pid"; }
	[ -p "$fifo" ] && [ -f "$fifo.owner/owner" ] || bad "no marked FIFO left"
	[ -f "$tmp/t/$(ls "$tmp/t")/owner" ] || bad "no marked temporary directory left: $(ls -A "$tmp/t")"
	[ $failed -ne $was ] || echo "ok: $what"
	pid=
}
killed "park/sleep 1$" "$suite" "KILL to the whole group while no reader yet" -p "$fifo" -- "$@"
begin -k "then a whole run sweeps what it left" -n 20 -p "$fifo" -- "$@"
line=$whole; end "exit 0"

# A FIFO without the mark is someone else's: refused, and left.
what="a FIFO not marked is refused and left" was=$failed
mkdir -p "${fifo%/*}" && mkfifo "$fifo" || exit 2
TMPDIR=$tmp/t $sh "$suite" -p "$fifo" -- "$@" >"$tmp/out" 2>&1 7>&-
st=$?
[ $st -eq 2 ] && grep -q "$fifo exists; stop its reader" "$tmp/out" || { bad "status $st:"; cat "$tmp/out"; }
[ -p "$fifo" ] || bad "it was removed"
rm -f "$fifo"; [ -z "$dir" ] || rmdir "$dir"
[ $failed -ne $was ] || echo "ok: $what"

# What a run killed with its group made, replaced once it was killed by
# what a user puts back there (a reader's FIFO, held open as a reader
# does, or a directory holding a file): the next run sweeps the killed
# run's mark and its TMPDIR, leaves that path as it is, and refuses,
# naming it.  The suite, stress.sh and a Python check (harness.Owned)
# alike; each killed held, the suite in its late case, the others with
# writers that never end.
put() {
	case $1 in
	fifo) rm -f "$fifo" && mkfifo -m 600 "$fifo" && exec 4<>"$fifo" ;;
	dir) rm -f "$fifo" && mkdir "$fifo" && : >"$fifo/keep" ;;
	esac && ino=$(ls -di "$fifo") || exit 2
}
put_back() {
	s=${suite%/*}/$1 kind=$2 w="$1 killed, then $3 put back: left, and refused"
	shift 3
	case $s in
	*.py) [ -n "$py" ] || { echo "skip: $w: no python3"; return; } ;;
	esac
	killed "park/sleep 300$" "$s" "$w: the kill" "$@" -- sh -c 'exec sleep 300'
	put $kind
	what=$w was=$failed
	eval "set -- \"\$@\" -- $cmd"
	TMPDIR=$tmp/t $(run "$s") "$s" "$@" >"$tmp/out" 2>&1 7>&-
	st=$?
	[ $st -eq 2 ] && grep -q "$fifo exists; stop its reader and move it away first" "$tmp/out" ||
		{ bad "status $st:"; head -n 5 "$tmp/out"; }
	[ "$(ls -di "$fifo")" = "$ino" ] || bad "what was put back went: $(ls -di "$fifo" 2>&1)"
	case $kind in
	fifo) l=$(ls -l /proc/$$/fd/4); case $l in *"(deleted)") bad "the reader's FIFO was removed: $l" ;; esac ;;
	dir) [ -f "$fifo/keep" ] || bad "the directory lost its file" ;;
	esac
	[ ! -e "$fifo.owner" ] || bad "the killed run's mark left: $(ls -A "$fifo.owner")"
	[ -z "$(ls -A "$tmp/t")" ] || bad "the killed run's TMPDIR left: $(ls -A "$tmp/t")"
	exec 4>&-
	rm -rf "$fifo"; [ -z "$dir" ] || rmdir "$dir"
	[ $failed -ne $was ] || echo "ok: $what"
}
put_back suite.sh fifo "a reader's FIFO" -n 5 -p "$fifo"
put_back suite.sh dir "a directory holding a file" -n 5 -p "$fifo"
put_back stress.sh fifo "a reader's FIFO" -S pileup -n 5 -p "$fifo"
put_back delivery.py fifo "a reader's FIFO" --writers 5 --messages 5 --fifo "$fifo"
# and with nothing put back, the next Python check removes what it left
if [ -n "$py" ]; then
	killed "park/sleep 300$" "${suite%/*}/delivery.py" "delivery.py: KILL to the whole group" \
	    --writers 5 --fifo "$fifo" -- sh -c 'exec sleep 300'
	begin -k -s "${suite%/*}/delivery.py" "then a delivery.py run sweeps what it left" \
	    --writers 5 --messages 5 --fifo "$fifo" -- "$@"
	line="2 passed, 0 failed"; end "exit 0" 30
fi

# Two runs at once, the first held in its late case: one on another FIFO,
# sharing the TMPDIR, leaves the first one's files; one on the same FIFO
# is refused.
begin -P "a run's files left by the runs beside it" -p "$fifo" -- "$@"; moment "park/sleep 1$"
TMPDIR=$tmp/t $sh "$suite" -n 5 -t 2 -p "$tmp/other/fifo" -- false >"$tmp/out2" 2>&1 7>&-
[ -p "$fifo" ] && [ -f "$fifo.owner/owner" ] && [ -f "$tmp/t/$(ls "$tmp/t")/owner" ] ||
	bad "a run on another FIFO removed this one's files: $(ls -A "$tmp/t")"
[ ! -e "$tmp/other" ] || bad "the run on another FIFO left $tmp/other"
TMPDIR=$tmp/t $sh "$suite" -p "$fifo" -- "$@" >"$tmp/out2" 2>&1 7>&-
st=$?
[ $st -eq 2 ] && grep -q "in use by another run" "$tmp/out2" || { bad "same FIFO: status $st:"; cat "$tmp/out2"; }
[ -p "$fifo" ] || bad "a run on the same FIFO removed it"
kill -INT -"$pid"
end "signal INT" 30

# stress.sh: INT to its group while its writers wait (stand-ins that sleep
# for ever), then KILL to its group and a run that sweeps.
begin -P -s "$stress" "stress.sh: INT to its group" -S pileup -n 5 -p "$fifo" -- sh -c 'exec sleep 300'
moment "park/sleep 300$"
kill -INT -"$pid"
line="stress: interrupted by SIGINT"
end "signal INT" 30
killed "park/sleep 300$" "$stress" "stress.sh: KILL to the whole group" -S pileup -n 5 -p "$fifo" -- sh -c 'exec sleep 300'
begin -k -s "$stress" "then a stress.sh run sweeps what it left" -S pileup -n 5 -p "$fifo" -- "$@"
line="stress: 1 passed, 0 failed, seed 1"
end "exit 0" 30
begin "a run killed by the time limit" -n 20 -t 1 -p "$fifo" -- sh "$tmp/hang"
end "exit 1"
grep -q 'killed: still running after 1s' "$tmp/out" || bad "no time-out reported"

# A tool that hangs once it has written (a stand-in: the tool, then a
# sleep): each case that delivers is killed at the limit, the concurrent
# writers too, once none of them has ended for that long.
printf '%s "$@" || exit\nexec sleep 300\n' "$cmd" >"$tmp/pause" || exit 2
begin "a tool that hangs after its write: each wait bounded, the case named" -n 5 -t 1 -p "$fifo" -- sh "$tmp/pause"
line="#   killed: 5 of 5 writers still running after 1s with none ending"
end "exit 1" 30
grep -qx "FAIL: 5 concurrent writers: every message whole" "$tmp/out" || bad "the concurrent case not named"

# Another writer on the suite's FIFO (a board's own, here started by the
# stand-in beside one of the concurrent writers): said so, no FAIL; but
# with -a, where every case must run, that skip fails the run, and the
# closing line counts it.  Each line: the suite's options | its exit
# status | what is checked | two lines it must print, as patterns (sk: the
# concurrent case's SKIP line; another case may skip on this machine).
printf 'case $1 in 00003:*) %s fan=on ;; esac\nexec%s "$@"\n' "$cmd" "$cmd" >"$tmp/board" || exit 2
sk="SKIP: 5 concurrent writers: every message whole: a message no case sent arrived: stop the board's writers"
while IFS='|' read -r a want w l1 l2 <&5; do
	# shellcheck disable=SC2086
	begin "a message no case sent: $w" $a -n 5 -p "$fifo" -- sh "$tmp/board"
	line="$l1$nl$l2"; end "exit $want"
done 5<<EOF
  |0|the concurrent case skips, naming the board's writers|$sk|[0-9]* passed, 0 failed, [1-9][0-9]* skipped
-a|1|with -a that skip fails the run, said, and the closing line counts it|FAIL: [1-9][0-9]* of the [0-9]* cases skipped, but every case must run (-a)|[0-9]* passed, 1 failed, [1-9][0-9]* skipped
EOF

# A -p that is not the tool's path: the first open failed! says so, once.
begin "a -p that is not the tool's: said once" -n 5 -p "$tmp/other/fifo" -- "$@"
line="#   open failed! with a FIFO at $tmp/other/fifo: is that the path compiled into the tool? (-p must name it)"
end "exit 1"
[ "$(grep -cx -- "#   open failed! with a FIFO at .*" "$tmp/out")" = 1 ] || bad "the hint not given once"
[ ! -e "$tmp/other" ] || bad "$tmp/other left behind"

# Options: a bad one stops suite.sh or stress.sh with its usage (exit 2)
# before anything is made, as does a run with no -p; -h prints the usage
# (exit 0).  Each line:
# script | status | the line it must print | its arguments, as shell words
# (nl is a newline).
opts() {
	what="$1 $4: exit $2" was=$failed
	eval "set -- $(q "$1") $(q "$2") $(q "$3") $4 --$cmd"
	s=$1 want=$2 l=$3
	shift 3
	TMPDIR=$tmp/t $sh "${suite%/*}/$s" "$@" >"$tmp/out" 2>&1 7>&-
	st=$?
	[ $st -eq "$want" ] && grep -Fqx -- "$l" "$tmp/out" && grep -q "^usage: $s " "$tmp/out" ||
		{ bad "status $st:"; head -n 3 "$tmp/out"; }
	[ ! -e "$fifo" ] && [ -z "$(ls -A "$tmp/t")" ] || bad "it made files"
	[ $failed -ne $was ] || echo "ok: $what"
}
while IFS='|' read -r s want l args; do
	opts "${s%% *}" "$want" "$l" "$args"
done <<'EOF'
suite.sh |2|suite: -n 0: not a number of writers (1 or more)|-p "$fifo" -n 0
suite.sh |2|suite: -n -5: not a number of writers (1 or more)|-p "$fifo" -n -5
suite.sh |2|suite: -t abc: not a number of seconds (1 or more)|-p "$fifo" -t abc
suite.sh |2|suite: -t 0: not a number of seconds (1 or more)|-p "$fifo" -t 0
suite.sh |2|suite: -x: no such option|-p "$fifo" -x
suite.sh |2|suite: -p: the path holds a newline, which FIFO.owner cannot keep|-p "$fifo$nl"x
suite.sh |2|suite: -p /nowhere/d/: ends in /, /. or /.., so it names a directory, never a FIFO|-p /nowhere/d/
suite.sh |0|usage: suite.sh [-a] -p FIFO [-n WRITERS] [-t SECONDS] [--] COMMAND...|-h
stress.sh|0|usage: stress.sh -p FIFO [-n N] [-w WRITERS] [-c CAP] [-s SEED] [-t SECONDS] [-S SCENES] [--] COMMAND...|-h
stress.sh|2|stress: -w 0: not a whole number (1 or more)|-p "$fifo" -w 0
stress.sh|2|stress: -t 1x: not a whole number (1 or more)|-p "$fifo" -t 1x
stress.sh|2|stress: -p /nowhere/d/..: ends in /, /. or /.., so it names a directory, never a FIFO|-p /nowhere/d/..
stress.sh|2|stress: -p: the path holds a newline, which FIFO.owner cannot keep|-p "$fifo$nl"x
suite.sh |2|suite: no -p FIFO: name the path compiled into the tool|-n 5
stress.sh|2|stress: no -p FIFO: name the path compiled into the tool|-n 5
EOF

# stress.sh where sleep takes whole seconds only (OpenWrt's busybox): it
# runs its scenes all the same.
what="stress.sh with a sleep of whole seconds only" was=$failed
mkdir "$tmp/whole" &&
	printf '#!/bin/sh\ncase $1 in *.*) exit 1 ;; esac\nexec %s "$@"\n' "$(q "$(command -v sleep)")" >"$tmp/whole/sleep" &&
	chmod +x "$tmp/whole/sleep" || exit 2
TMPDIR=$tmp/t PATH=$tmp/whole:$PATH $sh "$stress" -S pileup,restarts -n 20 -w 20 -p "$fifo" -- "$@" >"$tmp/out" 2>&1 7>&-
st=$?
[ $st -eq 0 ] && grep -qx "stress: 2 passed, 0 failed, seed 1" "$tmp/out" || { bad "status $st:"; tail -n 3 "$tmp/out"; }
[ ! -e "$fifo" ] && [ -z "$(ls -A "$tmp/t")" ] || bad "it left files"
[ $failed -ne $was ] || echo "ok: $what"

# short WHAT LINE COMMAND...: the suite run with the PATH of $tmp/bin must
# exit 2 with LINE, before anything is made.
short() {
	what=$1 was=$failed l=$2
	shift 2
	rm -rf "$tmp/t" && mkdir "$tmp/t" || exit 2
	TMPDIR=$tmp/t PATH=$tmp/bin $sh "$suite" -p "$fifo" -- "$@" >"$tmp/out" 2>&1 7>&-
	st=$?
	[ $st -eq 2 ] && grep -q "$l" "$tmp/out" || { bad "status $st:"; head -n 5 "$tmp/out"; }
	[ ! -e "$fifo" ] && [ -z "$(ls -A "$tmp/t")" ] || bad "it made files"
	[ $failed -ne $was ] || echo "ok: $what"
}
# A PATH of the commands the suite needs, but uniq; then all, touch
# rejecting -t.
mkdir "$tmp/bin" || exit 2
for c in $(sh "$suite" -C); do
	[ $c = uniq ] || { p=$(command -v $c) && case $p in /*) ln -s "$p" "$tmp/bin/$c" ;; esac; }
done
short "no uniq on PATH" 'not found: uniq$' "$@"
ln -s "$(command -v uniq)" "$tmp/bin/uniq" && rm "$tmp/bin/touch" &&
	printf '#!/bin/sh\n[ "$1" != -t ] || exit 1\nexec %s "$@"\n' "$(q "$(command -v touch)")" >"$tmp/bin/touch" &&
	chmod +x "$tmp/bin/touch" || exit 2
short "touch without -t" 'not supported: touch -t$' "$@"

# A TMPDIR with no room for the suite's files (a 24 KiB tmpfs, mounted in
# a mount namespace of its own, which goes with the run).
what="a full TMPDIR: exit 2, said so" was=$failed
rm -rf "$tmp/t" && mkdir "$tmp/t" || exit 2
if unshare -m true 2>/dev/null; then u="unshare -m"
elif unshare -r -m true 2>/dev/null; then u="unshare -r -m"
else u=; echo "skip: $what: unshare cannot make a mount namespace here"; fi
if [ -n "$u" ]; then
	# shellcheck disable=SC2016,SC2086
	TMPDIR=$tmp/t $u sh -c 'mount -t tmpfs -o size=24k tmpfs "$TMPDIR" && exec "$@"' sh \
	    $sh "$suite" -p "$fifo" -- "$@" >"$tmp/out" 2>&1 7>&-
	st=$?
	[ $st -eq 2 ] && grep -q "^suite: no room for its files in $tmp/t" "$tmp/out" &&
		! grep -q "error" "$tmp/out" || { bad "status $st:"; head -n 5 "$tmp/out"; }
	[ ! -e "$fifo" ] && [ -z "$(ls -A "$tmp/t")" ] || bad "it left files"
	[ $failed -ne $was ] || echo "ok: $what"
fi

[ $failed -eq 0 ]
