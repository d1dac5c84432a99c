#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# On the board (bench/device.py runs it there: board/run.sh's guest): what
# handing one message to a FIFO costs each program, the kernel's work
# included, and what a writer blocked on the FIFO holds.  POSIX sh with
# busybox applets only.
#
#   guest.sh [-r RUNS] [-w WRITERS] [-l LOOPS] SPAWN FIFO MESSAGE PROGRAM...
#
# PROGRAM is NAME=PATH, a program that takes the message as its first
# argument, or NAME=ash for busybox ash -c 'echo -n "$0" > FIFO' MESSAGE.
# A NAME starting with "empty" is only run (it delivers nothing).  Lines:
#
#   bench: run NAME ns N minflt F
#       SPAWN (bench/spawn.c) runs it RUNS times (300) with a reader draining
#       the FIFO: mean ns per run (instructions under qemu -icount shift=0)
#       and minor faults per run
#   bench: held NAME writers W pss_kib P pte_kib T drop_kib D whole K
#       WRITERS (300) started at once with no reader: once all wait in the
#       open, the mean Pss (smaps_rollup) and VmPTE per writer, and the drop
#       in MemAvailable per writer (KiB, one decimal); then a reader comes
#       and K is how many of the distinct 128-byte messages arrived whole
#   bench: loop NAME ns N
#       inside one running busybox ash, LOOPS (200) messages sent by NAME
#       (or by the builtin echo, NAME=echo), less the same loop doing
#       nothing: ns per message
#
# Exits 1 if a program fails, a writer is lost or a message comes in pieces.
# procs/procs.sh (in_open) goes beside it.
set -u
case $0 in */*) here=${0%/*} ;; *) here=. ;; esac
. "$here/procs.sh" || exit 2

runs=300 writers=300 loops=200
while getopts r:w:l: o; do
	case $o in
	r) runs=$OPTARG ;;
	w) writers=$OPTARG ;;
	l) loops=$OPTARG ;;
	*) exit 2 ;;
	esac
done
shift $((OPTIND - 1))
[ $# -ge 4 ] || { echo "usage: guest.sh [-r RUNS] [-w WRITERS] [-l LOOPS] SPAWN FIFO MESSAGE PROGRAM..." >&2; exit 2; }
spawn=$1 fifo=$2 msg=$3
shift 3
bb=/bin/busybox
status=0

fail() {
	echo "bench: FAIL: $*"
	status=1
}

# A fresh FIFO at the path, and a reader that drains it and never sees
# end-of-file (it holds the FIFO open read-write itself).
mkdir -p "$(dirname "$fifo")" || exit 1
rm -f "$fifo" && mkfifo "$fifo" || exit 1
cat <>"$fifo" >/dev/null &
reader=$!

# run NAME PATH: the whole run, from the spawner.
run() {
	if [ "$2" = ash ]; then
		r=$("$spawn" "$runs" $bb ash -c "echo -n \"\$0\" > $fifo" "$msg")
	else
		r=$("$spawn" "$runs" "$2" "$msg")
	fi || { fail "run $1"; return; }
	echo "bench: run $1 ${r#"runs $runs "}"
}

# loop_ns BODY: one busybox ash running BODY LOOPS times, in ns.
loop_ns() {
	r=$("$spawn" 1 $bb ash -c "m=\$0 i=0
		while [ \$i -lt $loops ]; do $1; i=\$((i + 1)); done" "$msg") || return 1
	r=${r#runs 1 ns }
	echo "${r%% *}"
}

for p in "$@"; do
	run "${p%%=*}" "${p#*=}"
done

base=$(loop_ns :) || fail "empty loop"
loop() {
	n=$(loop_ns "$2") || { fail "loop $1"; return; }
	echo "bench: loop $1 ns $(((n - base) / loops))"
}
loop echo "echo -n \"\$m\" > $fifo"
for p in "$@"; do
	name=${p%%=*} path=${p#*=}
	case $name in empty*) continue ;; esac
	[ "$path" = ash ] && continue
	loop "$name" "$path \"\$m\""
done
kill "$reader"
wait "$reader" 2>/dev/null

avail() {
	awk '/^MemAvailable:/ { print $2 }' /proc/meminfo
}

# held NAME PATH: WRITERS blocked at once, then one reader.
pad=$(printf '%122s' '' | tr ' ' x)
held() {
	if ! { rm -f "$fifo" && mkfifo "$fifo"; }; then
		fail "held $1: mkfifo"
		return
	fi
	a0=$(avail)
	pids='' i=0
	while [ $i -lt "$writers" ]; do
		m=w$(printf %05d $i)$pad
		if [ "$2" = ash ]; then
			$bb ash -c "echo -n \"\$0\" > $fifo" "$m" &
		else
			"$2" "$m" &
		fi
		pids="$pids $!"
		i=$((i + 1))
	done
	# Until every one of them sleeps in the FIFO's open (a minute at most);
	# one that has exited never will.
	# shellcheck disable=SC2086
	wait_in open 60 $pids || fail "held $1: only $pr_in of $writers writers wait in the open"
	gone=$pr_gone
	if [ "$gone" -gt 0 ]; then
		fail "held $1: $gone of $writers writers exited with no reader"
		# A reader for the others, and on to the next program.
		cat <>"$fifo" >/dev/null &
		drain=$!
		for p in $pids; do wait "$p"; done
		kill "$drain"
		wait "$drain" 2>/dev/null
		return
	fi
	a1=$(avail)
	files=
	for p in $pids; do files="$files /proc/$p/smaps_rollup"; done
	# shellcheck disable=SC2086
	pss=$(awk '$1 == "Pss:" { s += $2 } END { print s }' $files)
	files=
	for p in $pids; do files="$files /proc/$p/status"; done
	# shellcheck disable=SC2086
	pte=$(awk '$1 == "VmPTE:" { s += $2 } END { print s }' $files)

	cat "$fifo" >/tmp/held.out
	bad=0
	for p in $pids; do
		wait "$p" || bad=$((bad + 1))
	done
	[ $bad -eq 0 ] || fail "held $1: $bad writers failed"
	whole=$(fold -w 128 /tmp/held.out | grep -x "w[0-9]\{5\}$pad" | sort -u | wc -l)
	size=$(wc -c </tmp/held.out)
	if [ "$whole" -ne "$writers" ] || [ "$size" -ne $((writers * 128)) ]; then
		fail "held $1: $whole of $writers messages whole, $size bytes"
	fi
	rm -f /tmp/held.out
	kib=$(awk -v w="$writers" -v p="$pss" -v t="$pte" -v d=$((a0 - a1)) \
	    'BEGIN { printf "pss_kib %.1f pte_kib %.1f drop_kib %.1f", p / w, t / w, d / w }')
	echo "bench: held $1 writers $writers $kib whole $whole"
}
for p in "$@"; do
	case ${p%%=*} in empty*) continue ;; esac
	held "${p%%=*}" "${p#*=}"
done
rm -f "$fifo"
exit $status
