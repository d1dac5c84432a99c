# Sourced by the scripts that start processes: one way to hand a reader
# its end of a FIFO, to see a writer waiting in the open, and to stop a
# tree of processes, also when the script itself is killed outright.
# POSIX sh and /proc only (dash, busybox ash), so that it runs on a board;
# installed beside the suite, and found by each script in its own
# directory.  Its variables start with pr_; it uses fds 8 and 9.  Nothing
# here fails, so it may run from a trap under set -e.
#
#   fifo_in FD FIFO   opens FIFO for reading on FD without waiting for a
#                     writer.  A reader started with <&FD holds its end
#                     from the moment it starts, so the script may let go
#                     of its own end at once; a reader that opened the FIFO
#                     itself, after it started, could find no writer left
#                     and wait for ever.  It sees end of file as soon as no
#                     writer holds the FIFO, so the script holds a write end
#                     until the reader must see it.
#   in_open PID       true while PID waits in the open of a FIFO.
#   kill_tree PID...  SIGKILL to each PID and every process below it.  The
#                     tree is stopped first (SIGSTOP) until nothing new
#                     appears below it, so nothing escapes by forking, nor by
#                     being left to init when its parent dies first.
#   guard DIR [CMD]   starts the guard: a process that, once this shell has
#                     ended however it ended (killed outright too, or by the
#                     OOM killer), kills the trees of the processes still
#                     tracked and then runs CMD.  It is fed on fd 9, the
#                     one write end of a pipe, made as DIR/guard and
#                     unlinked at once: every other process the script
#                     starts must get 9>&-, or the guard waits for it too.
#   track PID...      adds PIDs to the processes this shell stops (in
#                     pr_pids), and tells the guard of them, if there is one;
#   untrack PID...    takes them off, once they have been waited for, so
#                     that a PID reused later is never killed;
#   stop_tracked      kill_tree for every tracked process, then waits for
#                     them and takes them off;
#   unguard           tells the guard all is done, and waits for it.

fifo_in() { eval "exec $1<>\"\$2\" $1<\"\$2\""; }

in_open() {
	pr_c=
	{ read -r pr_c <"/proc/$1/wchan"; } 2>/dev/null || :
	case $pr_c in wait_for_partner | fifo_open) return 0 ;; esac
	return 1
}

# below PID...: pr_tree set to " PID... " and every process below them.
below() {
	pr_tree=" $* " pr_more=1
	while [ -n "$pr_more" ]; do
		pr_more=
		for pr_s in /proc/[0-9]*/stat; do
			pr_l=
			{ read -r pr_l <"$pr_s"; } 2>/dev/null || continue
			pr_p=${pr_s#/proc/} pr_p=${pr_p%/stat}
			# the fields after the command's name, which may hold anything
			pr_l=${pr_l##*) }
			pr_l=${pr_l#* } pr_l=${pr_l%% *}
			case $pr_tree in
			*" $pr_p "*) ;;
			*" $pr_l "*) pr_tree="$pr_tree$pr_p " pr_more=1 ;;
			esac
		done
	done
}

kill_tree() {
	[ $# -gt 0 ] || return 0
	below "$@"
	pr_seen=
	while [ "$pr_tree" != "$pr_seen" ]; do
		pr_seen=$pr_tree
		# shellcheck disable=SC2086
		kill -STOP $pr_tree 2>/dev/null || :
		below $pr_tree
	done
	# shellcheck disable=SC2086
	kill -KILL $pr_tree 2>/dev/null || :
	return 0
}

pr_guard=
guard() {
	mkfifo "$1/guard" && exec 9<>"$1/guard" 8<"$1/guard" && rm -f "$1/guard" || return 1
	(
		exec <&8 >/dev/null 2>&1 8<&- 9>&-
		trap '' INT TERM HUP
		pr_pids=
		while read -r pr_op pr_ps; do
			case $pr_op in
			+) pr_pids="$pr_pids $pr_ps" ;;
			-) pr_drop $pr_ps ;;
			.) exit 0 ;;
			esac
		done
		# shellcheck disable=SC2086
		kill_tree $pr_pids
		eval "${2:-:}"
	) &
	pr_guard=$!
	exec 8<&-
}
pr_drop() {
	pr_keep=
	for pr_p in $pr_pids; do
		case " $* " in *" $pr_p "*) ;; *) pr_keep="$pr_keep $pr_p" ;; esac
	done
	pr_pids=$pr_keep
}
pr_pids=
track() { pr_pids="$pr_pids $*"; [ -z "$pr_guard" ] || echo "+ $*" >&9; }
untrack() { pr_drop "$@"; [ -z "$pr_guard" ] || echo "- $*" >&9; }
stop_tracked() {
	[ -n "$pr_pids" ] || return 0
	set -- $pr_pids
	kill_tree "$@"
	wait "$@" 2>/dev/null || :
	untrack "$@"
	return 0
}
unguard() {
	[ -n "$pr_guard" ] || return 0
	echo . >&9
	exec 9>&-
	wait "$pr_guard" 2>/dev/null || :
	pr_guard=
}
