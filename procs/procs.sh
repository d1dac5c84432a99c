# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# Sourced by the scripts that start processes: one way to hand a reader
# its end of a FIFO, to see a writer waiting in the open or in its write,
# to stop a tree of processes, also when the script itself is killed
# outright, to mark what a run made so that the next run can tell its own
# leftovers, and to quote and to die by a signal.  POSIX sh and /proc only
# (dash, busybox ash), so that it runs on a board; installed beside the
# suite, and found by each script in its own directory.  Its variables
# start with pr_; it uses fds 8 and 9.  Nothing here fails, so it may run
# from a trap under set -e.  Nothing is started with setsid, so a signal to
# the process group (Ctrl-C, a CI time-out, timeout -s KILL) reaches every
# process of a run.
#
#   q WORD            WORD quoted for eval.
#   records FILE...   the bytes of the FILEs cut into 128-byte records, one
#                     a line (what fold -b -w 128 does, with sed alone).
#   on_exit CMD [SIG...]
#                     runs CMD when the script ends: at its end, at exit, or
#                     on one of the SIGs (INT, TERM and HUP by default), with
#                     pr_sig set to its name, after which it dies by that
#                     signal, as its caller expects: a caller's loop stops
#                     (dash runs no EXIT trap when a signal kills it).
#   fifo_in FD FIFO   opens FIFO for reading on FD without waiting for a
#                     writer.  A reader started with <&FD holds its end
#                     from the moment it starts, so the script may let go
#                     of its own end at once; a reader that opened the FIFO
#                     itself, after it started, could find no writer left
#                     and wait for ever.  It sees end of file as soon as no
#                     writer holds the FIFO, so the script holds a write end
#                     until the reader must see it.
#   in_open PID       true while PID waits in the open of a FIFO.
#   in_write PID      true while PID waits in a write to a full pipe.
#   wait_in open|write|end SECONDS PID...
#                     waits until every PID waits in the open (in_open) or
#                     in a write (in_write), or has ended (end: only that);
#                     pr_in and pr_gone say how many of each.  False if
#                     that took more than SECONDS.  Builtins only, so it
#                     also runs where the shell can no longer fork.
#   whole VALUE       true if VALUE is a whole number from 1 to 999999999,
#                     digits only: what an option giving a count or seconds
#                     takes.
#   cap VAR           lowers the seconds in VAR to WPIPE_TEST_LIMIT, if that
#                     is set and lower: every limit of a run at most that,
#                     for a quick look at a hang.  False if it is set but
#                     not a whole number.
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
#   claim [-p PID] FILE [LINE...]
#                     makes FILE, naming this shell and its guard (or PID
#                     alone: the PID and start time of each), then LINEs:
#                     the run that owns what FILE stands beside.  A run
#                     killed with its guard (SIGKILL to its process group)
#                     leaves it;
#   claimed FILE      true if FILE was made by claim; pr_live then says
#                     whether that run still runs (its shell or its
#                     guard), and pr_lines holds its LINEs, one a line.
#   mark [-p PID] FIFO [DIR...]
#                     makes the mark of a run on FIFO, FIFO.owner (below),
#                     DIRs being the directories the run made above FIFO,
#                     deepest first, and claims it (claim, with -p PID).
#                     Status 1 if FIFO.owner was there (another run holds
#                     FIFO: mkdir makes one run at a time its owner), 2 if
#                     it cannot be made, 3 if no claim or hard link can be
#                     made in it (the mark is then left for the caller to
#                     remove).  The rest of this list needs pr_fifo set to
#                     FIFO (open_run sets it).
#   mine PATH...      marks what each PATH (the FIFO of open_run, or a file
#                     beside it) now holds as made by this run, in the
#                     run's mark FIFO.owner (below); false if it cannot;
#   ours PATH         true if PATH holds what this run marked as made;
#   unmine PATH...    removes each PATH that holds what this run made;
#                     false at the first that holds anything else, which is
#                     left, and named in pr_left;
#   unmark FIFO       removes what the mark FIFO.owner says its run made,
#                     then the mark; anything else at those paths is left;
#   sweep FIFO PREFIX removes what a run killed with its guard left beside
#                     FIFO and in TMPDIR (below);
#   unmake DIR        removes DIR, its owner file (claim) last.
#   open_run NAME STOP FIFO [FILE...] -- COMMAND...
#                     how suite.sh and stress.sh open a run on FIFO, FILEs
#                     being what else the run makes beside it: sweep what a
#                     run killed before left, refuse while FIFO, a FILE or
#                     FIFO.owner is there, tool set to COMMAND quoted for
#                     eval, w to a new directory TMPDIR/wpipe-NAME.*, the
#                     directories above FIFO made, the guard started and the
#                     owner file w/owner claimed, and the mark FIFO.owner
#                     made (mkdir: one run at a time holds FIFO).  What the
#                     run makes at FIFO or a FILE it marks (mine) as soon as
#                     it has made it.  At exit, or on INT, TERM, HUP or
#                     PIPE (then said on stderr), it runs STOP, which stops
#                     what the run started, removes what the run made, stops
#                     the guard, and dies by the signal (on_exit); the guard
#                     does STOP and the removal if the shell is killed
#                     outright.  What it cannot do it names, and exits 2.

q() {
	pr_a=$1 pr_q=
	while :; do
		case $pr_a in
		*\'*) pr_q=$pr_q${pr_a%%\'*}\'\\\'\'; pr_a=${pr_a#*\'} ;;
		*) break ;;
		esac
	done
	printf "'%s'" "$pr_q$pr_a"
}

records() {
	sed 's/.\{128\}/&\
/g; s/\n$//' "$@"
}

on_exit() {
	pr_x=$1
	shift
	[ $# -gt 0 ] || set -- INT TERM HUP
	trap "$pr_x" EXIT
	for pr_s; do
		trap "pr_sig=$pr_s; $pr_x; trap - EXIT $pr_s; kill -s $pr_s \$\$" $pr_s
	done
}

fifo_in() { eval "exec $1<>\"\$2\" $1<\"\$2\""; }

# What PID sleeps in, as the kernel names it (kernels before 5.5 wait in
# pipe_wait for a full pipe, later ones in pipe_write, or anon_pipe_write).
pr_wchan() { pr_c=; { read -r pr_c <"/proc/$1/wchan"; } 2>/dev/null || :; }
in_open() {
	pr_wchan "$1"
	case $pr_c in wait_for_partner | fifo_open) return 0 ;; esac
	return 1
}
in_write() {
	pr_wchan "$1"
	case $pr_c in *pipe_write | pipe_wait) return 0 ;; esac
	return 1
}

in_end() { return 1; }

# pr_stat PID: pr_st set to PID's fields from its state on (the third), or
# empty if it has ended; a zombie has ended.
pr_stat() {
	pr_st=
	{ read -r pr_st <"/proc/$1/stat"; } 2>/dev/null || :
	pr_st=${pr_st##*) }
	case $pr_st in Z*) pr_st= ;; esac
}

wait_in() {
	pr_w=$1 pr_t0= pr_up=
	shift
	{ read -r pr_up _ </proc/uptime; } 2>/dev/null || :
	pr_t0=$((${pr_up%.*} + $1))
	shift
	while :; do
		pr_in=0 pr_gone=0
		for pr_p; do
			pr_stat "$pr_p"
			if [ -z "$pr_st" ]; then pr_gone=$((pr_gone + 1))
			elif in_$pr_w "$pr_p"; then pr_in=$((pr_in + 1)); fi
		done
		[ $((pr_in + pr_gone)) -lt $# ] || return 0
		pr_up=
		{ read -r pr_up _ </proc/uptime; } 2>/dev/null || :
		[ "${pr_up%.*}" -lt "$pr_t0" ] 2>/dev/null || return 1
	done
}

whole() {
	case $1 in '' | 0* | *[!0-9]* | ??????????*) return 1 ;; esac
}
cap() {
	[ -n "${WPIPE_TEST_LIMIT:-}" ] || return 0
	whole "$WPIPE_TEST_LIMIT" || return 1
	eval "[ \"\$$1\" -le $WPIPE_TEST_LIMIT ] || $1=$WPIPE_TEST_LIMIT"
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
		pr_pids=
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

# pr_start PID: pr_t set to PID's start time (the 22nd field of its stat),
# or empty if it has ended.
pr_start() {
	pr_t=
	pr_stat "$1"
	# shellcheck disable=SC2086
	set -- $pr_st
	[ $# -ge 20 ] || return 0
	shift 19
	pr_t=$1
}
claim() {
	pr_p=$$ pr_g=$pr_guard
	[ "$1" != -p ] || { pr_p=$2 pr_g=; shift 2; }
	pr_f=$1
	shift
	pr_start "$pr_p"
	pr_m="wpipe-run $pr_p $pr_t"
	if [ -n "$pr_g" ]; then pr_start "$pr_g"; pr_m="$pr_m $pr_g $pr_t"; fi
	printf '%s\n' "$pr_m" "$@" >"$pr_f"
}
claimed() {
	pr_live= pr_lines= pr_m=
	[ -f "$1" ] && [ ! -L "$1" ] || return 1
	{
		read -r pr_m || return 1
		while IFS= read -r pr_l; do pr_lines="$pr_lines$pr_l
"; done
	} <"$1" 2>/dev/null || return 1
	case $pr_m in "wpipe-run "*) ;; *) return 1 ;; esac
	case ${pr_m#wpipe-run } in '' | *[!0-9\ ]*) return 1 ;; esac
	# shellcheck disable=SC2086
	set -- ${pr_m#wpipe-run }
	while [ $# -ge 2 ]; do
		pr_start "$1"
		[ "$pr_t" != "$2" ] || pr_live=1
		shift 2
	done
	return 0
}

# The mark of a run on FIFO, and the one place its form is set (procs.py
# calls these functions for it): FIFO.owner, a directory the run makes
# beside FIFO, holds
#   owner      the claim, its LINEs "INODE DIR" for each directory the run
#              made above FIFO, deepest first;
#   NAME.made  a hard link to what the run made at NAME beside FIFO (a FIFO,
#              a file, a symlink), made as soon as the run has made it: the
#              very object, and while the link lasts no other object can
#              be given its device and inode (a FIFO removed and made anew
#              often gets the old one's inode);
#   NAME.dir   for a directory the run made at NAME, its inode.
# A path beside FIFO holds what the run made only if it is one of the
# NAME.made objects (under any NAME: a check may rename what it made), or
# the directory NAME.dir names; a directory above FIFO only if it has the
# inode listed, and only an empty one is removed.  Anything else there (a
# reader's FIFO put back once the run was killed) is left.

# pr_ino PATH: pr_i set to PATH's inode (ls -di, which does not follow a
# symlink), or empty.
pr_ino() {
	pr_i=$(ls -di "$1" 2>/dev/null) || pr_i=
	pr_i=${pr_i#"${pr_i%%[! ]*}"} pr_i=${pr_i%% *}
	case $pr_i in '' | *[!0-9]*) pr_i= ;; esac
}
# pr_ours MARK PATH: PATH holds what the run of MARK made.
pr_ours() {
	if [ -d "$2" ] && [ ! -L "$2" ]; then
		pr_n=
		[ -f "$1/${2##*/}.dir" ] || return 1
		{ read -r pr_n <"$1/${2##*/}.dir"; } 2>/dev/null || return 1
		pr_ino "$2"
		[ -n "$pr_i" ] && [ "$pr_i" = "$pr_n" ]
		return
	fi
	[ -e "$2" ] || [ -L "$2" ] || return 1
	[ ! -L "$2" ] || { pr_ino "$2"; pr_n=$pr_i; }
	for pr_k in "$1"/*.made "$1"/.*.made; do
		if [ ! -L "$2" ]; then
			# the same device and inode; neither a symlink, so stat is lstat
			[ -L "$pr_k" ] || ! [ "$2" -ef "$pr_k" ] || return 0
		elif [ -L "$pr_k" ]; then
			# a symlink is no mount point: both lie on FIFO's file system
			pr_ino "$pr_k"
			[ -z "$pr_n" ] || [ "$pr_i" != "$pr_n" ] || return 0
		fi
	done
	return 1
}
mine() {
	for pr_p; do
		pr_k=$pr_fifo.owner/${pr_p##*/}
		rm -f "$pr_k.made" "$pr_k.dir"
		if [ -d "$pr_p" ] && [ ! -L "$pr_p" ]; then
			pr_ino "$pr_p"
			[ -n "$pr_i" ] && echo "$pr_i" >"$pr_k.dir" || return 1
		elif [ -e "$pr_p" ] || [ -L "$pr_p" ]; then
			ln "$pr_p" "$pr_k.made" || return 1
		fi
	done
}
ours() { pr_ours "$pr_fifo.owner" "$1"; }
mark() {
	pr_by=
	[ "$1" != -p ] || { pr_by="-p $2"; shift 2; }
	pr_mk=$1.owner pr_dirs=
	shift
	for pr_d; do pr_ino "$pr_d"; pr_dirs="$pr_dirs$pr_i $pr_d
"; done
	if ! mkdir "$pr_mk" 2>/dev/null; then
		[ ! -e "$pr_mk" ] && [ ! -L "$pr_mk" ] || return 1
		return 2
	fi
	set --
	[ -z "$pr_dirs" ] || set -- "${pr_dirs%?}"
	# shellcheck disable=SC2086
	claim $pr_by "$pr_mk/owner" "$@" 2>/dev/null &&
		ln "$pr_mk/owner" "$pr_mk/.ln" 2>/dev/null && rm -f "$pr_mk/.ln" || return 3
}
unmine() {
	pr_left=
	for pr_p; do
		if [ ! -e "$pr_p" ] && [ ! -L "$pr_p" ]; then continue
		elif ! ours "$pr_p"; then pr_left=$pr_p; return 1
		elif [ -d "$pr_p" ] && [ ! -L "$pr_p" ]; then
			rmdir "$pr_p" 2>/dev/null || { pr_left=$pr_p; return 1; }
		else rm -f "$pr_p"; fi
	done
}
unmark() {
	pr_mk=$1.owner
	[ -d "$pr_mk" ] && [ ! -L "$pr_mk" ] && claimed "$pr_mk/owner" || return 0
	for pr_r in "$pr_mk"/*.made "$pr_mk"/.*.made "$pr_mk"/*.dir "$pr_mk"/.*.dir; do
		pr_p=${pr_r##*/} pr_p=${1%/*}/${pr_p%.*}
		pr_ours "$pr_mk" "$pr_p" || continue
		if [ -d "$pr_p" ] && [ ! -L "$pr_p" ]; then rmdir "$pr_p" 2>/dev/null; else rm -f "$pr_p"; fi
	done
	unmake "$pr_mk"
	while IFS= read -r pr_l; do
		pr_n=${pr_l%% *} pr_p=${pr_l#* }
		case $pr_n:${1%/*} in
		'' | *[!0-9]*:*) continue ;;
		*:"$pr_p" | *:"$pr_p"/*) ;;
		*) continue ;;
		esac
		[ -d "$pr_p" ] && [ ! -L "$pr_p" ] || continue
		pr_ino "$pr_p"
		[ "$pr_i" != "$pr_n" ] || rmdir "$pr_p" 2>/dev/null
	done <<EOF
$pr_lines
EOF
	return 0
}

# sweep FIFO PREFIX: what a run killed with its guard left.  The mark
# FIFO.owner, once the run its owner names has ended, goes with what it
# says the run made (unmark).  So do the directories TMPDIR/PREFIX.*
# whose owner file (claim) names a run that has ended (none for an empty
# PREFIX).  False, with nothing removed at FIFO, while FIFO.owner's run
# still runs.
sweep() {
	[ -z "$2" ] || for pr_d in "${TMPDIR:-/tmp}/$2".*; do
		! claimed "$pr_d/owner" || [ -n "$pr_live" ] || rm -rf "$pr_d"
	done
	[ -d "$1.owner" ] && [ ! -L "$1.owner" ] && claimed "$1.owner/owner" || return 0
	[ -z "$pr_live" ] || return 1
	unmark "$1"
}
unmake() {
	for pr_f in "$1"/*; do [ "$pr_f" = "$1/owner" ] || rm -rf "$pr_f"; done
	rm -rf "$1"
}

open_run() {
	pr_name=$1 pr_stop=$2 pr_fifo=$3 pr_at= pr_sig=
	shift 2
	while [ $# -gt 0 ] && [ "$1" != -- ]; do pr_at="$pr_at $(q "$1")"; shift; done
	shift
	tool=
	for pr_a; do tool="$tool $(q "$pr_a")"; done
	pr_busy="$pr_fifo is in use by another run ($pr_fifo.owner)"
	sweep "$pr_fifo" "wpipe-$pr_name" || pr_die "$pr_busy"
	eval "set -- $pr_at"
	for pr_f in "$@" "$pr_fifo.owner"; do
		if [ -e "$pr_f" ] || [ -L "$pr_f" ]; then
			pr_die "$pr_f exists; stop its reader and move it away first"
		fi
	done
	w= pr_made=
	on_exit pr_close INT TERM HUP PIPE
	w=$(mktemp -d "${TMPDIR:-/tmp}/wpipe-$pr_name.XXXXXX" 2>/dev/null) ||
		pr_die "cannot make a temporary directory (mktemp -d in ${TMPDIR:-/tmp})"
	pr_ino "$w"
	[ -n "$pr_i" ] && [ "$w" -ef "$w" ] 2>/dev/null ||
		pr_die "not supported: ls -di, test -ef (they tell what the run made)"
	# deepest first: quoted for rmdir
	pr_d=${pr_fifo%/*}
	while [ -n "$pr_d" ] && [ ! -d "$pr_d" ]; do
		pr_made="$pr_made $(q "$pr_d")" pr_d=${pr_d%/*}
	done
	guard "$w" "$pr_stop; pr_remove" && claim "$w/owner" || pr_die "cannot make FIFOs in $w"
	[ -z "$pr_made" ] || mkdir -p "${pr_fifo%/*}" || pr_die "cannot make ${pr_fifo%/*}"
	pr_r=0
	eval "mark \"\$pr_fifo\" $pr_made" || pr_r=$?
	case $pr_r in
	0) ;;
	1) pr_die "$pr_busy" ;;
	2) pr_die "cannot make files in ${pr_fifo%/*}/" ;;
	*) pr_die "cannot make files and hard links in ${pr_fifo%/*}/ (a run marks what it makes with them)" ;;
	esac
}
pr_die() { echo "$pr_name: $*" >&2; exit 2; }
# What the run made goes, if FIFO.owner is its own: it names the run as
# w/owner does.
pr_remove() {
	pr_h= pr_o=
	{ read -r pr_h <"$w/owner"; } 2>/dev/null
	{ read -r pr_o <"$pr_fifo.owner/owner"; } 2>/dev/null
	if [ -n "$pr_h" ] && [ "$pr_h" = "$pr_o" ]; then unmark "$pr_fifo"
	elif [ -n "$pr_made" ]; then eval "rmdir $pr_made" 2>/dev/null; fi
	[ -z "$w" ] || unmake "$w"
}
pr_close() {
	trap '' INT TERM HUP PIPE
	eval "$pr_stop"
	pr_remove
	unguard
	[ -z "$pr_sig" ] || echo "$pr_name: interrupted by SIG$pr_sig" >&2
}
