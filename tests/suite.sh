#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# What wpipe does, checked as a device can check it: POSIX sh (dash, busybox
# ash) and busybox applets only, against the tool as installed or built.
#
#   suite.sh [-a] -p FIFO [-n WRITERS] [-t SECONDS] [--] COMMAND...
#   suite.sh -c | -C | -h
#
# FIFO is the path compiled into the tool (an installed suite's run-ptest
# names it), and COMMAND runs it: the binary itself, or an emulator or
# checker followed by the binary.  The suite makes, replaces and removes
# FIFO and FIFO.target, so it refuses to start while anything is there
# (stop the real reader first), and the board's own writers must be
# stopped too: a message that no case sent fails no case, but leaves it
# unchecked.  WRITERS is the number of concurrent writers (300); SECONDS
# bounds each wait (20): a run of the tool, a reader's end, and the
# concurrent writers, of which one at least must end every SECONDS;
# WPIPE_TEST_LIMIT, if set, lowers it, for a quick look at a hang.  -a:
# every case must run, so that one that skips fails the run (where every
# case can run: the board, a cross build's tests).  -c prints the number
# of cases, -C the commands the suite needs besides the shell, on one
# line, -h the usage, and each exits 0; a bad option or value stops it
# with the usage (exit 2).
#
# Needs /proc and those commands, with touch -t, ls -ln, ls -A, ls -di,
# mkfifo -m, head -n, uniq -u, tr -s, cmp -s, id -u and uname -m, the
# shell's test -ef, and hard links beside FIFO; sleep is given whole
# seconds only; a failure report shows bytes with od -c, else hexdump -c.
# As root the access case runs the tool as nobody (su -s /bin/sh nobody -c,
# else start-stop-daemon -c nobody), and skips where it cannot.  Before any
# case it checks for the commands and those options, a writable TMPDIR with
# room for its files (half a KiB a writer and 64 KiB) and that it can make
# files beside FIFO, and exits 2 naming what is missing.
#
# Prints PASS:, FAIL: and SKIP: lines (as Automake and ptest-runner read
# them), then "N passed, N failed, N skipped"; exits 1 if a case failed or
# did not run (or, with -a, skipped), 2 if it cannot start.  On any exit, INT, TERM, HUP or PIPE
# it stops every process it started and removes what it made, and on a
# signal says so on stderr and dies by it; if the suite's shell is killed
# outright, the guard of procs.sh (found beside this script) does the same.
# Killed with its whole process group (the guard too), it leaves FIFO,
# FIFO.target, the directories it made above them and its temporary
# directory TMPDIR/wpipe-suite.*, and nothing of it runs on; the directory
# FIFO.owner beside them (its mark: a hard link to each thing it made
# there, procs.sh gives the form) and TMPDIR/wpipe-suite.*/owner name the
# run, and the next run removes what a run that has ended left (procs.sh's
# sweep), but only what is still the very thing that run made: a reader's
# FIFO put back at FIFO, or anything else there, is left, and the next run
# refuses to start, naming it.

# The table.  Each line: name | what the path is | arguments, as shell words
# | how the tool is run: - as it is, closed with stdout closed, noin with
# stdin closed, nopipe with SIGPIPE ignored | its stdout: - nothing, argc, open, or report (of a
# failed write) | exit status | what the reader receives, as a shell word,
# or - for no reader.  With no reader, a tool that opened the FIFO would
# wait there.
cases=$(cat <<'EOF'
no argument: argc err!, the FIFO not opened |fifo      |                   |-     |argc  |255|-
one argument                                |fifo      |hello              |-     |-     |0  |hello
further arguments ignored                   |fifo      |first second third |-     |-     |0  |first
empty argument: opened, nothing written     |fifo      |''                 |-     |-     |0  |''
exactly 128 bytes go whole                  |fifo      |"$(rep 127 x)y"    |-     |-     |0  |"$(rep 127 x)y"
129 bytes cut to 128                        |fifo      |"$(rep 128 a)Z"    |-     |-     |0  |"$(rep 128 a)"
bytes 1-128: 1-255 eight times, cut         |fifo      |"$all"             |-     |-     |0  |"$low"
bytes 128-255: 128-255 then 1-255, cut      |fifo      |"$high$all"        |-     |-     |0  |"$high"
spaces, quotes, controls, newline as given  |fifo      |"$ctl"             |-     |-     |0  |"$ctl"
the cut splits a multi-byte character       |fifo      |"$(rep 127 a)$utf" |-     |-     |0  |"$(rep 127 a)$cut"
missing path: open failed!, not created     |missing   |hello              |-     |open  |255|-
directory: open failed!                     |dir       |hello              |-     |open  |255|-
regular file: open failed!, left as it was  |file      |hello              |-     |open  |255|-
regular file, stdout closed: left as it was |file      |hello              |closed|-     |255|-
symlink to a regular file: left as it was   |link-file |hello              |-     |open  |255|-
symlink to a device: open failed!           |link-dev  |hello              |-     |open  |255|-
symlink to a FIFO: delivered                |link-fifo |hello              |-     |-     |0  |hello
stdin closed: the FIFO opened as fd 0       |fifo      |hello              |noin  |-     |0  |hello
reader gone while the write waits: SIGPIPE  |full      |"$(rep 128 s)"     |-     |-     |141|-
the same, SIGPIPE ignored: iw = -1, 255     |full      |"$(rep 199 i)j"    |nopipe|report|255|-
EOF
)
# The cases after the table, each a function below, in the order they run.
more="late empty_waits refused concurrent"
# Every case must report; fewer reports mean the suite broke off.
want=$(($(printf '%s\n' "$cases" | wc -l) + $(set -- $more; echo $#)))

# What the suite and procs.sh run besides the shell itself (su or
# start-stop-daemon only as root, and only for the access case, which it
# skips without either; od or hexdump only for a failure report).
# Busybox builds differ.
needs="cat chmod cmp head id kill ln ls mkdir mkfifo mktemp printf rm rmdir sed sleep sort touch tr uname uniq wc"

case $0 in */*) here=${0%/*} ;; *) here=. ;; esac
# procs.sh: beside this script where it is installed, else the tree's.
procs_sh=$here/procs.sh
[ -f "$procs_sh" ] || procs_sh=$here/../procs/procs.sh
[ -f "$procs_sh" ] || { echo "suite: no $here/procs.sh (it goes beside suite.sh)" >&2; exit 2; }
. "$procs_sh" || exit 2

usage="usage: suite.sh [-a] -p FIFO [-n WRITERS] [-t SECONDS] [--] COMMAND...
       suite.sh -c | -C | -h"
wrong() { printf 'suite: %s\n%s\n' "$*" "$usage" >&2; exit 2; }
fifo= writers=300 limit=20 every=
while getopts :hacCp:n:t: o; do
	case $o in
	h) echo "$usage"; exit 0 ;;
	a) every=1 ;;
	c) echo "$want"; exit 0 ;;
	C) echo "$needs"; exit 0 ;;
	p) fifo=$OPTARG ;;
	n) writers=$OPTARG ;;
	t) limit=$OPTARG ;;
	:) wrong "-$OPTARG needs a value" ;;
	*) wrong "-$OPTARG: no such option" ;;
	esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || wrong "no COMMAND to run the tool"
whole "$writers" || wrong "-n $writers: not a number of writers (1 or more)"
whole "$limit" || wrong "-t $limit: not a number of seconds (1 or more)"
cap limit || wrong "WPIPE_TEST_LIMIT=$WPIPE_TEST_LIMIT: not a number of seconds (1 or more)"
[ -n "$fifo" ] || wrong "no -p FIFO: name the path compiled into the tool"
case $fifo in /*) ;; *) wrong "-p $fifo: not an absolute path" ;; esac
case $fifo in */ | */. | */..) wrong "-p $fifo: ends in /, /. or /.., so it names a directory, never a FIFO" ;; esac
case $fifo in *"
"*) wrong "-p: the path holds a newline, which FIFO.owner cannot keep" ;; esac

missing=
for c in $needs; do
	command -v $c >/dev/null 2>&1 || missing="$missing $c"
done
[ -z "$missing" ] || { echo "suite: not found:$missing" >&2; exit 2; }

# Every process the suite starts is tracked (procs.sh) until it has been
# waited for, so its PID is still its own when cleanup kills it.  The
# guard, started first, is told the same on fd 9: if this shell dies
# without cleaning up (killed, out of memory), it does it.  Every process
# the suite starts gets 9>&-.  Stopped by a signal, the suite names the
# case it was in (at), as a CI time-out that stops it shows nothing else.
at=
stopped() {
	[ -z "$pr_sig" ] || [ -z "$at" ] || echo "suite: stopped in the case: $at" >&2
	stop_tracked
}
open_run suite stopped "$fifo" "$fifo.target" -- "$@"
mkfifo "$w/done" "$w/tick" || { echo "suite: cannot make FIFOs in $w" >&2; exit 2; }

# rep N CHAR: CHAR N times.
rep() { printf "%$1s" "" | tr ' ' "$2"; }

# The options the suite relies on, each tried once.
lacks=
has() { o=$1; shift; "$@" >/dev/null 2>&1 </dev/null || lacks="$lacks, $o"; }
: >"$w/p"
has "touch -t" touch -t 200109090146.40 "$w/p"
has "ls -ln" ls -ln "$w/p"
has "ls -A" ls -A "$w"
has "mkfifo -m" mkfifo -m 600 "$w/pf"
has "head -n" head -n 1 "$w/p"
has "uniq -u" uniq -u "$w/p"
has "tr -s" tr -s ' ' ' '
has "cmp -s" cmp -s "$w/p" "$w/p"
has "id -u" id -u
has "uname -m" uname -m
rm -f "$w/p" "$w/pf"
[ -z "$lacks" ] || { echo "suite: not supported: ${lacks#, }" >&2; exit 2; }
# Room for the suite's files, so that a full TMPDIR is not blamed on the
# tool: the concurrent case keeps four copies of 128 bytes a writer.
x=$(rep 1024 r) kib=$((writers / 2 + 64)) n=$((writers / 2 + 64))
while [ $n -gt 0 ] && printf '%s' "$x"; do n=$((n - 1)); done >"$w/room" 2>/dev/null
[ $n -eq 0 ] && rm -f "$w/room" ||
	{ echo "suite: no room for its files in ${TMPDIR:-/tmp} ($kib KiB)" >&2; exit 2; }

passed=0 failed=0 skipped=0 why=
pass() { echo "PASS: $1"; passed=$((passed + 1)); }
skip() { echo "SKIP: $1: $2"; skipped=$((skipped + 1)); }
fail() { why="$why#   $*
"; }
result() {
	if [ -z "$why" ]; then pass "$1"; else
		echo "FAIL: $1"; printf '%s' "$why"; failed=$((failed + 1)); why=
	fi
}

# bytes FILE: what FILE holds, shown for a failure, offsets cut.
bytes() {
	if [ ! -s "$1" ]; then echo "(nothing)"
	elif command -v od >/dev/null 2>&1; then od -c "$1"
	elif command -v hexdump >/dev/null 2>&1; then hexdump -c "$1"
	else echo "(no od or hexdump to show $(wc -c <"$1") bytes)"
	fi | sed 's/^[0-9a-f]* *//; /^$/d' | head -n 6 | tr -s ' ' | sed 's/^/#     /'
}
# same WHAT GOT WANT: the two files must hold the same bytes.
same() {
	cmp -s "$2" "$3" && return
	fail "$1 differs; got $(wc -c <"$2") bytes, want $(wc -c <"$3"):"
	why="$why$(bytes "$2")
#   want:
$(bytes "$3")
"
}
trim() { printf '%s' "$1" | sed 's/^ *//; s/ *$//'; }
# lit VAR FORMAT: set VAR to the bytes printf makes of FORMAT, trailing
# newlines kept.
lit() { x=$(printf "$2"; echo x); eval "$1=\${x%x}"; }

# start [-c|-n|-i] ARG...: start the tool with ARGs (-c: with stdout
# closed; -n: with stdin closed, as a daemon may start it, so that its open
# may give fd 0; -i: with SIGPIPE ignored, as a caller may start it), its stdout and
# stderr to files.  It holds a write end of $w/done, which the suite reads
# on fd 6: end of file there tells that it has exited, while it is not yet
# reaped.
start() {
	exec 7<>"$w/done"
	case $1 in
	-c)
		shift; : >"$w/out"
		eval "exec $tool"' "$@"' >&- 2>"$w/err" </dev/null 3>&- 8>&7 7>&- 9>&- & ;;
	-n)
		shift
		eval "exec $tool"' "$@"' >"$w/out" 2>"$w/err" <&- 3>&- 8>&7 7>&- 9>&- & ;;
	-i)
		shift
		(trap '' PIPE; eval "exec $tool"' "$@"') >"$w/out" 2>"$w/err" </dev/null 3>&- 8>&7 7>&- 9>&- & ;;
	*)
		eval "exec $tool"' "$@"' >"$w/out" 2>"$w/err" </dev/null 3>&- 8>&7 7>&- 9>&- & ;;
	esac
	pid=$!; track $pid
	exec 6<"$w/done" 7>&-
}
# await SECONDS: true once the tool has exited, false if it still runs after
# SECONDS.  The timer is a sleep holding a write end of $w/tick and a
# subshell of builtins that, at end of file there, writes a line to
# $w/done; both are stopped before the tool is waited for.
await() {
	exec 7<>"$w/tick" 8<"$w/tick"
	sleep "$1" >&7 </dev/null 6<&- 7>&- 8<&- 9>&- &
	s=$!
	(exec <&8 6<&- 7>&- 8<&- 9>&-; read -r x; echo up >"$w/done") &
	r=$!
	exec 7>&- 8<&-
	track $s $r
	read -r x <&6; up=$?
	kill -9 $s $r 2>/dev/null
	wait $s $r 2>/dev/null
	untrack $s $r
	[ $up -ne 0 ]
}
# finish: wait for the tool, at most $limit seconds, and set st.  What
# still runs then is killed, with whatever it started (su's child, say).
finish() {
	await "$limit" || kill_tree $pid
	exec 6<&-
	wait $pid; st=$?
	untrack $pid
	[ $st -ne 137 ] || fail "killed: still running after ${limit}s"
}
run() { start "$@"; [ -z "$held" ] || leave; finish; }

# fill: the FIFO held open on fd 3 (read-write) by the suite, a reader that
# never reads, and its pipe filled by 128-byte writes until one waits, so
# that whatever the pipe's size the tool's write waits too; the filler is
# then stopped, its last write undone.  cannot says why, if no write can
# be seen waiting here (in_write reads /proc/PID/wchan).
held=
fill() {
	exec 3<>"$fifo"
	x=$(rep 128 f)
	(while :; do printf '%s' "$x"; done) >&3 3>&- 6<&- 9>&- &
	p=$!; track $p
	if wait_in write "$limit" $p; then :
	else cannot="no write seen waiting in a full pipe after ${limit}s (/proc/$p/wchan: $pr_c)"; fi
	gone=$pr_gone
	kill -9 $p; wait $p 2>/dev/null; untrack $p
	[ "$gone" -eq 0 ] || fail "the filler ended"
	held=1
}
# leave: once the tool waits in its write to the full pipe, the reader
# (fd 3) leaves, which ends the write.
leave() {
	if ! wait_in write "$limit" $pid; then fail "still not waiting in its write after ${limit}s"
	elif [ "$pr_gone" -ne 0 ]; then fail "it ended without waiting in its write"; fi
	exec 3>&-; held=
}

# expect STATUS STDOUT: the run's status, its stdout and an empty stderr.
# The first open failed! where a FIFO the suite made should have been
# opened says once what a -p that is not the tool's own path would cause.
hinted=
expect() {
	[ "$st" = "$1" ] || fail "exit status $st, want $1"
	printf '%s' "$open" >"$w/want"
	if [ -z "$hinted" ] && [ "$1" = 0 ] && cmp -s "$w/out" "$w/want"; then
		hinted=1
		fail "open failed! with a FIFO at $fifo: is that the path compiled into the tool? (-p must name it)"
	fi
	printf '%s' "$2" >"$w/want"
	same stdout "$w/out" "$w/want"
	[ ! -s "$w/err" ] || { fail "stderr not empty:"; why="$why$(bytes "$w/err")
"; }
}

# reader: cat drains the FIFO into $w/got, on a read end the suite opens
# for it (fifo_in) while holding a write end of its own on fd 3, so the
# reader is there from the start and sees end of file only at release,
# which lets go of fd 3 and waits for it.
reader() {
	exec 3<>"$fifo"; fifo_in 4 "$fifo"
	cat <&4 >"$w/got" 3>&- 4<&- 6<&- 9>&- &
	rpid=$!; track $rpid
	exec 4<&-
}
release() {
	exec 3>&-
	if ! wait_in end "$limit" $rpid; then
		fail "the reader still read after ${limit}s: a process holds the FIFO open"
		kill_tree $rpid
	fi
	wait $rpid; untrack $rpid
}

# What the suite makes at FIFO and FIFO.target it marks as its own at once
# (mine), and it removes only that: anything else there is left.
clear() {
	unmine "$fifo" "$fifo.target" ||
		{ echo "suite: $pr_left was not made by this run; stop its reader and move it away" >&2; exit 2; }
}
lit keep 'keep me\n'; keep="$keep$keep$keep$keep$keep$keep$keep$keep"
regular() {
	printf '%s' "$keep" >"$1" && touch -t 200109090146.40 "$1" && mine "$1" && ls -ln "$1" >"$w/ls"
}
unchanged() {
	ls -ln "$1" >"$w/ls2"; same "ls -ln of the file" "$w/ls2" "$w/ls"
	printf '%s' "$keep" >"$w/want"; same "file content" "$1" "$w/want"
}

# setup KIND: what the path is made to be before a run; after KIND checks
# that the run left it so.
setup() {
	clear
	case $1 in
	fifo) mkfifo -m 600 "$fifo" && mine "$fifo" ;;
	missing) ;;
	dir) mkdir "$fifo" && mine "$fifo" ;;
	file) regular "$fifo" ;;
	link-file) regular "$fifo.target" && ln -s "$fifo.target" "$fifo" && mine "$fifo" ;;
	link-dev) ln -s /dev/null "$fifo" && mine "$fifo" ;;
	link-fifo) mkfifo -m 600 "$fifo.target" && mine "$fifo.target" && ln -s "$fifo.target" "$fifo" && mine "$fifo" ;;
	full) mkfifo -m 600 "$fifo" && mine "$fifo" && fill ;;
	esac || fail "setup $1 failed"
}
after() {
	case $1 in
	fifo | full) [ -p "$fifo" ] || fail "the FIFO is gone" ;;
	missing) [ ! -e "$fifo" ] && [ ! -L "$fifo" ] || fail "the path was created" ;;
	dir) [ -d "$fifo" ] && [ -z "$(ls -A "$fifo")" ] || fail "the directory changed" ;;
	file) unchanged "$fifo" ;;
	link-file) [ -L "$fifo" ] || fail "no longer a symlink"; unchanged "$fifo.target" ;;
	link-*) [ -L "$fifo" ] || fail "no longer a symlink" ;;
	esac
}

argc='argc err!
' open='open failed!
' report='iw != ilen:iw = -1,ilen = 128
'
# bytes VAR FROM TO: set VAR to the bytes FROM to TO.
bytes_in() {
	x= i=$2
	while [ $i -le $3 ]; do x="$x\\$(printf %03o $i)"; i=$((i + 1)); done
	lit "$1" "$x"
}
bytes_in all 1 255; all="$all$all$all$all$all$all$all$all"
bytes_in low 1 128
bytes_in high 128 255
lit ctl ' a '\''b'\'' "c" \t\001\033[0m\177\n'
lit utf '\303\251t\303\251'
lit cut '\303'

# Access refused: as root, run the tool as nobody.
refused() {
	name="access refused: open failed!" at=$name
	setup fifo
	if [ "$(id -u)" != 0 ]; then
		chmod 000 "$fifo"; run hello; expect 255 "$open"; result "$name"
		return
	fi
	# as: how to run a shell command as nobody (start-stop-daemon with a
	# PID file that is not there, so that it starts the shell whatever runs)
	if command -v su >/dev/null 2>&1; then as="su -s /bin/sh nobody -c"
	elif command -v start-stop-daemon >/dev/null 2>&1; then
		as="start-stop-daemon -S -q -c nobody -p $(q "$w/none.pid") -x /bin/sh -- -c"
	else
		skip "$name" "no su or start-stop-daemon to run as nobody"; return
	fi
	if ! id nobody >/dev/null 2>&1; then
		skip "$name" "no user nobody to run as"
		return
	fi
	# Whether the tool runs as nobody here: with no argument, bounded.
	tool0=$tool; tool="$as $(q "$tool")"
	run
	out=$(cat "$w/out" "$w/err")
	if [ -n "$why" ]; then
		result "$name"
	elif [ "$out" != "argc err!" ]; then
		skip "$name" "the tool does not run as nobody here (${as%% *}: $out)"
	else
		tool="$as $(q "$tool0 hello")"
		run; expect 255 "$open"; after fifo; result "$name"
	fi
	tool=$tool0
}

# waits NAME MESSAGE: with no reader the open waits; once a reader comes,
# MESSAGE goes and the tool exits 0.  For an empty message this is what
# tells an open from none.
waits() {
	at=$1
	setup fifo
	start "$2"
	if await 1; then fail "exited before a reader came"; fi
	reader
	finish; expect 0 ""
	release; printf '%s' "$2" >"$w/want"; same "what the reader got" "$w/got" "$w/want"
	after fifo
	result "$1"
}
empty_waits() { waits "empty argument, no reader yet: waits, then nothing written" ''; }
late() { waits "no reader yet: waits, then delivers" late; }

# Concurrent writers: each 128-byte message must arrive whole, none lost,
# none interleaved.  The suite's write end (reader) keeps the reader from
# seeing end of file before the last writer.
concurrent() {
	name="$writers concurrent writers: every message whole" at=$name
	setup fifo
	i=0
	while [ $i -lt 26 ]; do
		eval "pad$i=$(rep 122 "$(printf "\\$(printf %03o $((65 + i)))")")"; i=$((i + 1))
	done
	i=0
	while [ $i -lt "$writers" ]; do eval "printf '%05d:%s\n' $i \"\$pad$((i % 26))\""; i=$((i + 1)); done >"$w/msgs"
	reader
	# Each writer holds a write end of $w/done, as a run does (start), so
	# that its end of file tells when the last has exited.
	exec 7<>"$w/done"
	wp=
	while read -r m; do
		eval "exec $tool \"\$m\"" >>"$w/wout" 2>&1 </dev/null 3>&- 8>&7 7>&- 9>&- &
		wp="$wp $!"; track $!
	done <"$w/msgs"
	exec 6<"$w/done" 7>&-
	# Bounded by $limit seconds in which none ended.
	left=$writers
	while ! await "$limit"; do
		n=0
		for p in $wp; do pr_stat $p; [ -z "$pr_st" ] || n=$((n + 1)); done
		[ $n -lt $left ] || {
			fail "killed: $n of $writers writers still running after ${limit}s with none ending"
			kill_tree $wp; break
		}
		left=$n
	done
	exec 6<&-
	bad=0
	for p in $wp; do wait "$p" || bad=$((bad + 1)); done
	untrack $wp
	release
	# A byte that is none of the messages' (digits, colon, capitals) and
	# no NUL (an over-read by the tool) was written by another process.
	n=$(tr -d '\0000-9:A-Z' <"$w/got" | wc -c)
	if [ "$n" -gt 0 ]; then
		skip "$name" "a message no case sent arrived: stop the board's writers"; why=; clear
		return
	fi
	[ $bad -eq 0 ] || fail "$bad writers did not exit 0"
	[ ! -s "$w/wout" ] || fail "writers printed: $(sort "$w/wout" | uniq -c | head -n 3 | tr -s ' \n' '  ')"
	n=$(wc -c <"$w/got")
	[ "$n" -eq $((128 * writers)) ] || fail "received $n bytes, want $((128 * writers))"
	# one message a line: 128 bytes each (none holds a newline)
	records "$w/got" | sort >"$w/gotsorted"
	sort "$w/msgs" >"$w/want"
	cmp -s "$w/gotsorted" "$w/want" ||
		fail "messages lost or interleaved: $(sort "$w/gotsorted" "$w/want" | uniq -u | wc -l) differ"
	result "$name"
	clear
}

# Whether SIGPIPE was ignored when this shell started: no trap undoes that,
# so the tool would inherit it.
ignpipe=0
while read -r k v; do
	[ "$k" != SigIgn: ] || ignpipe=$((0x$v >> 12 & 1))
done 2>/dev/null </proc/$$/status

echo "#$tool, FIFO $fifo, on $(uname -m)"
# The table runs in this shell (fd 5), so one cleanup sees every process.
while IFS='|' read -r name kind args how out status want_got <&5; do
	name=$(trim "$name") kind=$(trim "$kind") how=$(trim "$how") out=$(trim "$out")
	want_got=$(trim "$want_got")
	cannot= at=$name
	if [ "$kind:$how:$ignpipe" = full:-:1 ]; then
		skip "$name" "SIGPIPE was ignored when the suite started"; continue
	fi
	setup $kind
	if [ -n "$cannot" ]; then
		exec 3>&-; held=; skip "$name" "$cannot"; why=; continue
	fi
	eval "set -- $args"
	[ "$want_got" = "-" ] || reader
	case $how in
	closed) run -c "$@" ;;
	noin) run -n "$@" ;;
	nopipe) run -i "$@" ;;
	*) run "$@" ;;
	esac
	case $out in
	argc) out=$argc ;;
	open) out=$open ;;
	report) out=$report ;;
	*) out= ;;
	esac
	expect $status "$out"
	if [ "$want_got" != "-" ]; then
		release
		eval "printf '%s' $want_got" >"$w/want"
		same "what the reader got" "$w/got" "$w/want"
	fi
	after $kind
	result "$name"
done 5<<EOF
$cases
EOF
for c in $more; do $c; done

ran=$((passed + failed + skipped))
if [ $ran -ne "$want" ]; then
	echo "FAIL: only $ran of the $want cases ran"; failed=$((failed + 1))
fi
if [ -n "$every" ] && [ $skipped -gt 0 ]; then
	echo "FAIL: $skipped of the $want cases skipped, but every case must run (-a)"; failed=$((failed + 1))
fi
echo "$passed passed, $failed failed, $skipped skipped"
[ $failed -eq 0 ]
