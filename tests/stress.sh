#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# wpipe under load and faults, as a device meets them: POSIX sh and busybox
# applets only, against the tool as installed or built.
#
#   stress.sh -p FIFO [-n N] [-w WRITERS] [-c CAP] [-s SEED] [-t SECONDS]
#             [-S SCENES] [--] COMMAND...
#   stress.sh -h
#
# FIFO is the path compiled into the tool (an installed suite's run-ptest
# names it), and COMMAND runs it, as for suite.sh.  The script makes and
# removes FIFO, so it refuses to start while anything is there (stop the
# real reader first).
# SCENES is a comma-separated list of (default all three, in this order):
#
#   pileup    N writers (1000) start with no reader, each with a distinct
#             128-byte message; once all wait in the open, the memory they
#             hold (MemAvailable before and after, and per writer); then a
#             reader comes, and every message must arrive whole, exactly
#             once, and every writer must exit 0.
#   restarts  WRITERS writers (400) arrive 1 to 4 at a time while the reader
#             (holding the FIFO open read-write, as a daemon does) is killed
#             with SIGKILL at random moments and restarted after a random
#             pause; at the end one reader drains until the last writer has
#             exited.  Every message received must be whole, one that was
#             sent, received once, and from a writer that exited 0; each
#             writer must exit 0 or die of SIGPIPE (the reader gone between
#             its open and its write), and print nothing.  Prints sent,
#             exit 0, SIGPIPE, received, and the exit-0 messages never
#             received (what the FIFO dropped).  A tool that splits its
#             write in two, or cuts the message at 64 bytes, fails here.
#   memory    writers started with no reader until the shell can no longer
#             fork or CAP (2000) have started, then a reader; meant for a
#             board short of memory.  The script and the reader are kept
#             from the OOM killer (oom_score_adj -1000, so it needs root);
#             the writers are not.  Every writer must deliver whole or fail
#             with a status, none may be left running, nothing may arrive
#             partial.  Prints how many writers were blocked at once and the
#             memory left.  The OOM killer may also take the shell that
#             started this one: run the scene as the board's command itself
#             (exec), or from a shell kept from it too, on a board that may
#             lose its other processes.
#
# SEED (1) drives every random choice of the restarts scene, so a run can be
# replayed (the board's timing still varies, so its counts do too).
# SECONDS (120) bounds each scene: a scene still running then starts no
# more writers, what it runs is stopped, and it
# fails; WPIPE_TEST_LIMIT, if set, lowers it, for a quick look.  -h prints
# the usage (exit 0); a bad option or value stops it with the usage (exit
# 2).  Lines start with "stress: "; the last is "stress: N passed, N
# failed, seed S", printed only when every scene asked for has run.  Exits 1
# if a scene failed, 2 if it could not start; interrupted by INT, TERM, HUP
# or PIPE it stops what it started, removes what it made, says so on stderr
# and dies by that signal; killed outright, the guard of procs.sh does the
# same.  Killed with its whole process group, it leaves FIFO, the
# directories it made above it and TMPDIR/wpipe-stress.*, marked as the
# suite's are (FIFO.owner), and the next run removes them, if they are
# still what it made, as the suite does.
#
# Needs awk, cat, head, ln, ls -di, mkdir, mkfifo, mktemp, rm, rmdir, sed, sleep
# (whole seconds), sort, tr, uname, uniq, 64-bit shell arithmetic, /proc and
# procs.sh beside it; it names what is missing and exits 2.
#
# Every message is ASCII and 128 bytes long (random bytes and lengths are
# tests/delivery.py's), so the pipe holds whole messages only; a reader's
# read of a multiple of 128 bytes (cat's buffer is whole KiB) returns whole
# messages, and a reader killed while writing them to its file on tmpfs
# stops at a page boundary, also a multiple of 128.  So each reader's file
# must be whole messages: anything else is the writer's fault.
#
# What a scene starts is listed in $w/live, a file rather than procs.sh's
# tracking in this shell, because the watchdog (a process of its own) and
# the pile-up's spawner (which must not fork once fork has failed) add to
# it and kill from it.

# The helpers for starting and stopping processes, beside this script.
case $0 in */*) here=${0%/*} ;; *) here=. ;; esac
# procs.sh: beside this script where it is installed, else the tree's.
procs_sh=$here/procs.sh
[ -f "$procs_sh" ] || procs_sh=$here/../procs/procs.sh
[ -f "$procs_sh" ] || { echo "stress: no $here/procs.sh (it goes beside stress.sh)" >&2; exit 2; }
. "$procs_sh" || exit 2

usage="usage: stress.sh -p FIFO [-n N] [-w WRITERS] [-c CAP] [-s SEED] [-t SECONDS] [-S SCENES] [--] COMMAND...
       stress.sh -h"
wrong() { printf 'stress: %s\n%s\n' "$*" "$usage" >&2; exit 2; }
fifo= pileup=1000 writers=400 cap=2000 seed=1 limit=120
scenes=pileup,restarts,memory
while getopts :hp:n:w:c:s:t:S: o; do
	case $o in
	h) echo "$usage"; exit 0 ;;
	p) fifo=$OPTARG ;;
	n) pileup=$OPTARG ;;
	w) writers=$OPTARG ;;
	c) cap=$OPTARG ;;
	s) seed=$OPTARG ;;
	t) limit=$OPTARG ;;
	S) scenes=$OPTARG ;;
	:) wrong "-$OPTARG needs a value" ;;
	*) wrong "-$OPTARG: no such option" ;;
	esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || wrong "no COMMAND to run the tool"
for v in "-n $pileup" "-w $writers" "-c $cap" "-t $limit"; do
	whole "${v#-? }" || wrong "$v: not a whole number (1 or more)"
done
# (the seed may be 0)
case $seed in '' | *[!0-9]* | ??????????*) wrong "-s $seed: not a number below 10^9" ;; esac
cap limit || wrong "WPIPE_TEST_LIMIT=$WPIPE_TEST_LIMIT: not a number of seconds (1 or more)"
[ -n "$fifo" ] || wrong "no -p FIFO: name the path compiled into the tool"
case $fifo in /*) ;; *) wrong "-p $fifo: not an absolute path" ;; esac
case $fifo in */ | */. | */..) wrong "-p $fifo: ends in /, /. or /.., so it names a directory, never a FIFO" ;; esac
case $fifo in *"
"*) wrong "-p: the path holds a newline, which FIFO.owner cannot keep" ;; esac
IFS=, read -r s1 s2 s3 s4 <<EOF
$scenes
EOF
for s in $s1 $s2 $s3 $s4; do
	case $s in pileup|restarts|memory) ;; *) wrong "-S: $s: no such scene" ;; esac
done

# What the script needs of the shell and of busybox, checked before anything
# is made.
missing=
for c in awk cat head ln ls mkdir mkfifo mktemp rm rmdir sed sleep sort tr uname uniq; do
	command -v $c >/dev/null 2>&1 || missing="$missing $c"
done
[ $((2147483647 * 2)) = 4294967294 ] || missing="$missing 64-bit-shell-arithmetic"
for f in /proc/meminfo /proc/loadavg /proc/uptime /proc/sys/kernel/threads-max /proc/self/wchan; do
	[ -r $f ] || missing="$missing $f"
done
[ -z "$missing" ] || { echo "stress: missing:$missing" >&2; exit 2; }

# Every process a scene starts is listed in $w/live until the scene has
# waited for it; the spawner and the watchdog are in sp and wd, and
# tracked.  If this shell is killed outright, the guard (procs.sh) kills
# those and runs stop; nothing else the script starts holds its fd 9.  On
# the way out the script holds the FIFO open while it removes the path, so
# that a writer it could not list (started the moment the script was
# stopped) never waits on it: one already in the open, or opening it before
# the path goes, has a reader; one after finds no path.
sp= wd= adj0= adj= k0=
stop() {
	[ -z "$sp" ] || kill -9 "$sp" 2>/dev/null
	[ -z "$wd" ] || kill "$wd" 2>/dev/null
	if ours "$fifo" && [ -p "$fifo" ] && exec 3<>"$fifo"; then rm -f "$fifo"; fi
	[ -z "$!" ] || kill -9 $! 2>/dev/null
	if [ -f "$w/live" ]; then
		while read -r p; do kill -9 "$p"; done <"$w/live" 2>/dev/null
	fi
	exec 3>&-
	oomadj
}
open_run stress stop "$fifo" -- "$@"
: >"$w/live" || exit 2

passed=0 failed=0 why=
fail() { why="$why$*
"; }
result() {
	if [ -z "$why" ]; then
		echo "stress: PASS: $1"; passed=$((passed + 1))
	else
		printf '%s' "$why" | sed "s/^/stress: FAIL: $1: /"; failed=$((failed + 1)); why=
	fi
}

# statuses: wait for each writer of $pend ("I:PID" each) and note its
# status.
statuses() {
	for e in $pend; do wait "${e#*:}"; echo "${e%%:*} $?" >>"$w/status"; done
}

# reap: the writers of $pend ("I:PID" each) that have ended waited for and
# their statuses noted, so that the OOM killer's victims give back what an
# unreaped process keeps (its kernel stack, on a board short of memory);
# $pend keeps the others, $reaped counts them.  The shell's wait for one
# zombie takes every child that has ended, keeping their statuses for
# their own wait: those are gone from /proc, and kill -0 finds no such
# process (on fd 5, /dev/null, opened before the board ran short).
# Builtins only: the spawner may no longer be able to fork.
reap() {
	left=
	for e in $pend; do
		# (A writer waiting in the open is alive, which its short wchan
		# tells cheaper than its stat.  A read of /proc may fail short of
		# memory: only a writer seen as a zombie or as gone is waited for,
		# as wait would wait for a live one.)
		if in_open "${e#*:}"; then left="$left $e"; continue; fi
		l=
		{ read -r l <"/proc/${e#*:}/stat"; } 2>/dev/null
		case ${l##*) } in
		Z*) ;;
		'') ! kill -0 "${e#*:}" 2>&5 || { left="$left $e"; continue; } ;;
		*) left="$left $e"; continue ;;
		esac
		wait "${e#*:}"; echo "${e%%:*} $?" >>"$w/status"; reaped=$((reaped + 1))
	done
	pend=$left
}

# rnd N: r set to a number from 0 to N-1, from a linear congruential
# generator seeded with SEED (the same numbers on every shell).
rnd() { rs=$(((rs * 1103515245 + 12345) % 2147483648)); r=$(((rs >> 16) % $1)); }

# msg TAG I: m set to writer I's message, 128 bytes: "TAG0000I." 18 times
# and the last two digits of I, so any two messages differ in both halves.
msg() {
	id=$((100000 + $2)); id=${id#1}
	u=$1$id.; u=$u$u; m=$u$u; m=$m$m; m=$m$m$u${id#???}
}

# kib FIELD: v set to FIELD of /proc/meminfo, in KiB.
kib() {
	v=
	while read -r k n _; do [ "$k" = "$1:" ] && { v=$n; break; }; done </proc/meminfo
}
# threads: t set to the number of threads on the board.
threads() { read -r _ _ _ t _ </proc/loadavg; t=${t#*/}; }
# oomkills: v set to how many processes the OOM killer has killed since boot.
oomkills() {
	v=0
	while read -r k n; do [ "$k" = oom_kill ] && { v=$n; break; }; done </proc/vmstat
}
# oomadj: this shell and its guard back at the oom_score_adj of $adj0, if
# scene_memory changed it.
oomadj() {
	[ -n "$adj0" ] || return 0
	echo "$adj0" >/proc/self/oom_score_adj 2>/dev/null
	echo "$adj0" >"/proc/$pr_guard/oom_score_adj" 2>/dev/null
	adj0=
}
# now: up set to the seconds since boot.
now() { read -r up _ </proc/uptime; up=${up%.*}; }
# go: let the reader of a pile-up open the FIFO, through the go FIFO that
# pile holds open read-write on fd 6 (so this never waits, and a line
# written before the reader reads is kept for it).
go() { echo go >&6; }

# start I: writer I started in the background with its message, its output
# appended to $w/wout; its PID in p and in $w/live.  With adj set, the
# writer first sets its own oom_score_adj to it.
start() {
	msg "$tag" "$1"
	(
		[ -z "$adj" ] || echo "$adj" >/proc/self/oom_score_adj
		eval "exec $tool"' "$m"'
	) >>"$w/wout" 2>&1 </dev/null 5>&- 6>&- 9>&- &
	p=$!
	echo $p >>"$w/live"
}

# watch [spawner]: after SECONDS, mark the scene timed out, which stops
# its loop of writers, and SIGKILL whatever it still runs; unwatch calls it
# off.  With a spawner (pile), that is once the spawner has seen the mark
# and stopped ($w/spawned), so that no writer it starts is missed (within
# SECONDS more).
watch() {
	(
		trap 'kill $s 2>/dev/null; wait $s; exit 0' TERM
		sleep "$limit" & s=$!
		echo $s >>"$w/live"
		wait $s || exit 0
		: >"$w/timedout"
		n=0
		while [ -n "${1:-}" ] && [ ! -f "$w/spawned" ] && [ $n -lt "$limit" ]; do
			sleep 1 & s=$!; wait $s || exit 0; n=$((n + 1))
		done
		while read -r p; do kill -9 "$p"; done <"$w/live" 2>/dev/null
	) 9>&- &
	wd=$!
	track $wd
}
unwatch() {
	kill $wd 2>/dev/null; wait $wd; untrack $wd; wd=
	[ ! -f "$w/timedout" ] || fail "timed out after $limit s; what still ran was killed"
}

# fresh TAG: a new FIFO and empty records for the scene TAG.
fresh() {
	tag=$1
	unmine "$fifo" || { echo "stress: $pr_left was not made by this run; stop its reader and move it away" >&2; exit 2; }
	rm -rf "$w"/r.* "$w/status" "$w/wout" "$w/timedout" "$w/spawned" "$w/figs" "$w/go" "$w/spawnerr" &&
	mkfifo -m 600 "$fifo" && mine "$fifo" && : >"$w/status" && : >"$w/wout" && : >"$w/figs" ||
		{ fail "cannot make $fifo"; return 1; }
}

# check MODE COUNT: the scene's records against the rules of MODE (pileup,
# restarts or memory): $w/status holds "I STATUS" for each of the COUNT
# writers, $w/r.* what each reader wrote out.  Prints the figures, and a
# line for each rule broken, which fails the scene.
check() {
	for f in "$w"/r.*; do
		[ -f "$f" ] || continue
		records "$f" && echo
	done >"$w/got" || fail "cannot read what the readers wrote"
	# shellcheck disable=SC2016
	awk -v mode="$1" -v n="$2" -v tag="$tag" '
	function msg(i,   u, s, k) {
		u = sprintf("%s%05d.", tag, i); s = ""
		for (k = 0; k < 18; k++) s = s u
		return s substr(sprintf("%05d", i), 4, 2)
	}
	function bad(what) { print "BAD " what; nbad++ }
	BEGIN { for (i = 0; i < n; i++) want[msg(i)] = i }
	FILENAME == ARGV[1] { st[$1] = $2; next }
	$0 == "" { next }
	# A piece that is no message: its length, its first 14 bytes, and
	# the 14 bytes around its middle, where a write split in two meets.
	!($0 in want) {
		if (foreign++ < 3) ex = ex " " length($0) " bytes \"" substr($0, 1, 14) "..." substr($0, 58, 14) "...\""
		next
	}
	{ i = want[$0]; if (i in got) twice++; got[i] = 1 }
	END {
		for (i = 0; i < n; i++) {
			s = (i in st) ? st[i] : "none"
			if (s == 0) { ok++; if (i in got) okgot++ }
			else if (s == 141) { pipe++; if (i in got) pipegot++ }
			else { other++; code[s]++; if (i in got) othergot++ }
			if (i in got) recv++
		}
		for (s in code) codes = codes " " code[s] " x " s
		if (mode == "restarts")
			printf "sent %d, exit 0 %d, SIGPIPE %d, received %d, exit-0 messages never received %d\n",
			    n, ok, pipe, recv, ok - okgot
		else
			printf "received %d of %d whole; writers exit 0 %d, failed %d%s%s\n", recv, n, ok,
			    pipe + other, codes != "" ? " (count x status:" codes ")" : "",
			    othergot + pipegot ? ", of which delivered " othergot + pipegot : ""
		if (foreign) bad(foreign " pieces received that are no message sent (cut or interleaved):" ex)
		if (twice) bad(twice " messages received twice")
		if (mode == "pileup") {
			if (ok < n) bad(n - ok " writers did not exit 0:" codes)
			if (recv < n) bad(n - recv " messages never arrived")
		} else if (mode == "restarts") {
			if (other) bad(other " writers ended neither with 0 nor by SIGPIPE (count x status:" codes ")")
			if (pipegot) bad(pipegot " messages received from writers killed by SIGPIPE")
			if (othergot) bad(othergot " messages received from writers that failed")
		} else if (ok > okgot) bad(ok - okgot " writers exited 0 but their message never arrived")
	}' "$w/status" "$w/got" >"$w/res" || fail "cannot check what arrived"
	while read -r k rest; do
		if [ "$k" = BAD ]; then fail "$rest"; else echo "stress: $tag: $k $rest"; fi
	done <"$w/res"
}

# pile COUNT: writers 0.. started with no reader by a spawner shell until
# COUNT have started or it can no longer fork; once each waits in the open
# or is gone, the figures, and then the reader.  A shell that cannot fork
# exits, so the spawner does what follows in its EXIT trap, where nothing
# may fork: the reader was started before the writers (it waits on $w/go),
# the figures come from /proc through builtins, the statuses from wait.
pile() {
	count=$1
	mkfifo "$w/go" && exec 6<>"$w/go" || { fail "cannot make $w/go"; return; }
	# The reader holds its end before it lets go of the write end it
	# opened it through (fifo_in), so it sees end of file once the last
	# writer is gone, also when there was none.
	( read -r _ <&6; exec 6>&-; fifo_in 3 "$fifo"; exec cat <&3 3<&- >"$w/r.0" ) 9>&- &
	rp=$!
	echo $rp >>"$w/live"
	watch spawner
	kib MemAvailable; a0=$v
	# (dash's read takes a byte at a time, and a sysctl file gives nothing
	# past its first byte.)
	tmax=$(cat /proc/sys/kernel/threads-max)
	(
		trap spawned EXIT
		exec 5>/dev/null
		i=0 all= pend= reaped=0 first= kl=$k0
		while [ $i -lt "$count" ] && [ ! -f "$w/timedout" ]; do
			start $i; pend="$pend $i:$p"; i=$((i + 1))
			# The OOM killer's victims are reaped once it has killed
			# 50 more (seen every 10 writers): a zombie keeps its
			# kernel stack and counts against threads-max, so a few
			# hundred would pin a small board or make fork fail; a
			# scan of all those waiting costs more than a fork.
			if [ -n "$k0" ] && [ $((i % 10)) -eq 0 ]; then
				oomkills
				[ -n "$first" ] || [ "$v" -eq "$k0" ] || first=$i
				if [ $((v - kl)) -ge 50 ]; then kl=$v; reap; fi
			fi
		done
		all=1
	) 2>"$w/spawnerr" 9>&- &
	sp=$!
	track $sp
	wait $sp; untrack $sp; sp=
	go
	wait $rp; rc=$?
	unwatch
	[ $rc -eq 0 ] || fail "the reader ended with status $rc"
	: >"$w/live"
	exec 6>&-
	rm -f "$w/go"
}
# The spawner's EXIT trap, in the spawner shell: with all unset, it could
# not fork writer i.
spawned() {
	: >"$w/spawned"
	started=$i
	# The writers not reaped yet (a PID reaped may be another's since).
	[ -z "$k0" ] || reap
	# (one string split once: set -- "$@" for each would cost the square)
	l=
	for e in $pend; do l="$l ${e#*:}"; done
	# shellcheck disable=SC2086
	set -- $l
	wait_in open 30 "$@" ||
		echo "spawn: after 30 s only $pr_in of $started writers wait in the open, $((pr_gone + reaped)) gone" >>"$w/figs"
	blocked=$pr_in gone=$((pr_gone + reaped))
	kib MemAvailable; a1=$v
	kib MemFree; f1=$v
	threads
	echo "held $started $blocked $gone $a1 $f1 $t ${all:-0} ${first:-0}" >>"$w/figs"
	go
	statuses
}

# held: the spawner's figures (started, blocked, gone, MemAvailable,
# MemFree, threads, whether it started them all, and after how many writers
# it saw the OOM killer's first kill, to the next 10), and its
# complaints in spawnerr.
held() {
	started=0 blocked=0 gone=0 a1=0 f1=0 t=0 all=0 first=0 spawnerr=
	while read -r k rest; do
		case $k in
		held) set -- $rest; started=$1 blocked=$2 gone=$3 a1=$4 f1=$5 t=$6 all=$7 first=$8 ;;
		spawn:) spawnerr=$rest ;;
		esac
	done <"$w/figs"
}

scene_pileup() {
	fresh P || return
	pile "$pileup"
	held
	[ -z "$spawnerr" ] || fail "$spawnerr"
	[ "$all" = 1 ] || fail "only $started of $pileup writers started: $(head -n 3 "$w/spawnerr")"
	echo "stress: P: $started writers, $blocked blocked at once with no reader ($gone gone);" \
	    "threads $t of $tmax"
	awk -v a0="$a0" -v a1="$a1" -v n="$blocked" 'BEGIN {
		printf "stress: P: MemAvailable %d KiB before, %d KiB after: %d KiB held, %.1f KiB per writer\n",
		    a0, a1, a0 - a1, n ? (a0 - a1) / n : 0 }'
	[ "$blocked" -eq "$pileup" ] || fail "$blocked of $pileup writers waited in the open"
	check pileup "$pileup"
	[ ! -s "$w/wout" ] || fail "writers printed: $(head -n 3 "$w/wout")"
}

scene_memory() {
	fresh M || return
	# The guard too: bigger than a writer, it would be the OOM killer's
	# first choice, and the script would go on unguarded.
	adj0=$(cat /proc/$$/oom_score_adj) || adj0=
	if [ -z "$adj0" ] || ! { echo -1000 >/proc/self/oom_score_adj &&
	    echo -1000 >"/proc/$pr_guard/oom_score_adj"; } 2>/dev/null; then
		oomadj; fail "cannot keep the script from the OOM killer (oom_score_adj -1000 needs root's CAP_SYS_RESOURCE)"
		return
	fi
	adj=0
	kib MemTotal; mt=$v
	oomkills; k0=$v
	pile "$cap"
	oomadj; adj=
	# (a zombie until the script waits for it, if it was killed)
	{ read -r l <"/proc/$pr_guard/stat"; } 2>/dev/null || l=
	l=${l##*) }
	[ -n "$l" ] && [ "${l%% *}" != Z ] || fail "the guard was killed"
	held
	[ -z "$spawnerr" ] || fail "$spawnerr"
	if [ "$all" = 1 ]; then how="all $cap started (the cap)"
	else how="$started started, then the shell could no longer fork ($(head -n 1 "$w/spawnerr"))"; fi
	echo "stress: M: MemTotal $mt KiB, threads-max $tmax, MemAvailable $a0 KiB before"
	if [ "$first" -gt 0 ]; then
		echo "stress: M: $how; the OOM killer's first kill came with $((first - 9)) to $first started"
	else
		echo "stress: M: $how; the OOM killer killed none"
	fi
	echo "stress: M: then $blocked writers blocked at once in the open and $gone gone," \
	    "MemAvailable $a1 KiB left (MemFree $f1 KiB), threads $t"
	oomkills; echo "stress: M: the OOM killer killed $((v - k0)) processes"
	k0=
	check memory "$started"
	[ ! -s "$w/wout" ] ||
		echo "stress: M: what the writers and their shells printed: $(sort "$w/wout" | uniq -c | head -n 5 | tr -s ' \n' '  ')"
}

# A reader that comes and goes, as a daemon under a supervisor: it holds
# the FIFO open read-write, so it never sees end of file, and writes what it
# reads to a file of its own.  Each tick starts 1 to 4 writers; a running
# reader is killed with chance 1 in 4, and comes back after 0 to 5 ticks; a
# tick lasts 0 to 400 rounds of an empty loop of the shell's (tens of ms on
# a board; busybox's sleep may take whole seconds only).  At the end the script holds the FIFO open itself,
# stops the reader the same way, and starts a last one that reads until
# end of file, which comes once the last writer has exited; the script
# opens the last one's end (fifo_in) before it lets go of its own.  No
# reader inherits the script's own descriptor 4.
reader() {
	if [ "$1" = last ]; then
		fifo_in 5 "$fifo"; cat <&5 >"$w/r.$k" 4>&- 5<&- 9>&- &
		exec 5<&-
	else cat <>"$fifo" >"$w/r.$k" 4>&- 9>&- & fi
	rp=$!; echo $rp >>"$w/live"; k=$((k + 1))
}
# kill_reader: SIGKILL for the reader, which must not have ended before.
kill_reader() {
	kill -9 $rp 2>/dev/null; wait $rp 2>/dev/null
	c=$?; [ $c -eq 137 ] || fail "a reader ended with status $c before it was killed"
	rp= kills=$((kills + 1))
}
scene_restarts() {
	fresh R || return
	rs=$seed
	watch
	k=0 rp= down=0 i=0 pend= kills=0
	reader
	while [ $i -lt "$writers" ] && [ ! -f "$w/timedout" ]; do
		rnd 4; b=$((r + 1))
		while [ $b -gt 0 ] && [ $i -lt "$writers" ]; do
			start $i; pend="$pend $i:$p"; i=$((i + 1)) b=$((b - 1))
		done
		if [ -n "$rp" ]; then
			rnd 4
			if [ $r -eq 0 ]; then kill_reader; rnd 6; down=$r; fi
		elif [ $down -eq 0 ]; then
			reader
		else
			down=$((down - 1))
		fi
		rnd 5
		n=$((r * 100))
		while [ $n -gt 0 ]; do n=$((n - 1)); done
	done
	exec 4<>"$fifo"
	[ -z "$rp" ] || kill_reader
	reader last
	statuses
	exec 4>&-
	wait $rp || fail "the last reader ended with status $?"
	unwatch
	: >"$w/live"
	echo "stress: R: $writers writers; $k readers, $kills of them killed, the last drained"
	check restarts "$writers"
	[ ! -s "$w/wout" ] || fail "writers printed: $(head -n 3 "$w/wout")"
}

echo "stress:$tool, FIFO $fifo, on $(uname -m), seed $seed"
for s in $s1 $s2 $s3 $s4; do
	now; t0=$up
	scene_$s
	now; echo "stress: $s took $((up - t0)) s"
	result "$s"
done
echo "stress: $passed passed, $failed failed, seed $seed"
[ $failed -eq 0 ]
