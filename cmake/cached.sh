# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# Sourced by the scripts that build into the project's cache (the sysroots,
# the board), with $cmake_dir set (this directory, where cached.sh finds
# cache-key.sh, fetch-armel.sh and ../procs), $me (their name for
# messages) and $needs (below); $dest before cache_check.  DEST appears
# whole, with its .complete marker, or not at all, and nothing that was
# there before is ever removed.  Also sourced by fetch-armel.sh for run and
# on_exit alone.
#
# What the builder starts (run) stays in its process group, so a signal to
# the group (Ctrl-C, a CI time-out, timeout -s KILL) reaches all of it, and
# is tracked by procs/procs.sh's guard, a small process that kills the
# tree of whatever still runs once the builder has ended, however it ended
# (SIGKILL to the builder alone too).  Nothing it starts holds the lock
# (fd 7) or the guard's pipe (fd 9), so a builder killed outright frees the
# lock at once.  Each builder, under the lock, first removes what a killed
# one left: DEST.build.* beside DEST, and in its own TMPDIR those of
# TMPDIR/wpipe-NAME.* (NAME, DEST's own name) whose owner file (procs.sh's
# claim) names a builder that has ended: a builder for another cache
# (another XDG_CACHE_HOME, the same NAME) shares TMPDIR but not the lock.
# on_exit is procs.sh's.
. "${cmake_dir:?is not set: the builder names the directory of cached.sh}/../procs/procs.sh"

# $needs: what the builder needs, a word for each: WHAT:PACKAGE, WHAT a
# command or an absolute path, PACKAGE the Debian package that gives it.
#
# need_list -n|-p: on one line, what $needs names (-n) or the packages that
# give it (-p), each once.  A builder answers its own -n and -p with it.
need_list() {
	for n in $needs; do
		if [ "$1" = -n ]; then echo "${n%:*}"; else echo "${n##*:}"; fi
	done | awk '!seen[$0]++ { printf "%s%s", sep, $0; sep = " " } END { print "" }'
}

# need_check: stop, naming each missing one and the packages to install,
# unless all that $needs names is here.
need_check() {
	missing=
	for n in $needs; do
		w=${n%:*}
		case $w in
		/*) [ -e "$w" ] ;;
		*) command -v "$w" >/dev/null ;;
		esac || { echo "$me: no $w" >&2; missing="$missing ${n##*:}"; }
	done
	[ -z "$missing" ] || { echo "$me: to build it: apt-get install -y$missing" >&2; exit 1; }
}

# pinned PACKAGE: the version cmake/pins pins for PACKAGE, without its
# epoch and Debian revision (a C library's version in a cache's name).
pinned() {
	v=$(sh "$cmake_dir/fetch-armel.sh" -v "$1") || exit 1
	v=${v#*:}
	echo "${v%-*}"
}

# run CMD...: CMD in the background, tracked by the guard (started at the
# first run) and waited for, so that a signal is handled at once, not when
# CMD ends; stop ends it.  Once $tmp is made, CMD gets it as its TMPDIR, so
# that what it leaves there goes with $tmp.
kid=
run() {
	guard_up
	TMPDIR=${tmp:-${TMPDIR:-/tmp}} "$@" 7>&- 9>&- &
	kid=$!
	track $kid
	if wait "$kid"; then set -- 0; else set -- $?; fi
	untrack $kid
	kid=
	return "$1"
}

# guard_up: the guard, if it is not running yet.
guard_up() {
	[ -z "$pr_guard" ] || return 0
	g=$(mktemp -d) && guard "$g" && rmdir "$g" || { echo "$me: cannot start the guard" >&2; exit 1; }
}

# stop: end what run started, and all it started, before anything it may
# still write to is removed.
# (Run from a trap, under set -e: nothing here may fail.)
stop() {
	stop_tracked
	kid=
}

# cache_check: exit 0 if DEST is done; refuse a DEST this did not build.
cache_check() {
	[ -f "$dest/.complete" ] && exit 0
	[ -e "$dest" ] || [ -L "$dest" ] || return 0
	echo "$me: $dest exists and was not built here; it is left alone" >&2
	exit 1
}

# cache_lock NAME INPUT...: one builder at a time (the others wait, then
# find it done); then $inputs holds the input lines that cache-key.sh makes
# of INPUT..., a DEST named for other inputs is refused (NAME-KEY is DEST's
# own name for these), and $tmp is a scratch directory,
# without spaces, as the kernel's and uClibc's makefiles need.  It, a
# directory beside DEST and whatever run started go at exit or on a signal.
cache_lock() {
	tmp= work=
	on_exit 'stop; rm -rf ${tmp:+"$tmp"} ${work:+"$work"}'
	mkdir -p "$(dirname "$dest")"
	guard_up	# before the lock is open, so that the guard never holds it
	# flock waits on a copy of the lock's descriptor (fd 6), as run gives
	# no command fd 7; the lock stays with fd 7.  Another builder of DEST
	# (another build tree's configure, say) holds it while it builds.
	exec 7>"$dest.lock" 6>&7
	waited=
	if ! flock -n 6 7>&- 9>&-; then
		echo "$me: another builder is making $dest; waiting for it to finish (it holds $dest.lock)"
		waited=1
		run flock 6
	fi
	exec 6>&-
	base=${dest##*/}
	rm -rf "$dest".build.*
	for d in "${TMPDIR:-/tmp}/wpipe-$base".*; do
		! claimed "$d/owner" || [ -n "$pr_live" ] || rm -rf "$d"
	done
	[ -z "$waited" ] || [ ! -f "$dest/.complete" ] || echo "$me: the other builder made $dest"
	cache_check
	[ -z "$waited" ] || echo "$me: the other builder left $dest unmade; making it here"
	start=$(date +%s)
	tmp=$(mktemp -d "${TMPDIR:-/tmp}/wpipe-$base.XXXXXX")
	claim "$tmp/owner"
	case $tmp in
	*[[:space:]]*) echo "$me: temporary directory $tmp has a space; set TMPDIR" >&2; exit 1 ;;
	esac
	run sh "$cmake_dir/cache-key.sh" -a "$@" >"$tmp/key"
	name=$(sed 1q "$tmp/key")
	inputs=$(sed 1d "$tmp/key")
	rm -f "$tmp/key"
	case $(basename "$dest") in
	"$name") ;;
	"${name%-*}"-*)
		echo "$me: $dest is named for other inputs than these:" >&2
		printf '%s\n' "$inputs" | sed 's/^/  /' >&2
		echo "  (they changed since it was chosen; configure afresh, e.g. cmake --fresh)" >&2
		exit 1 ;;
	esac
	work=$(mktemp -d "$dest.build.XXXXXX")
}

# span SECONDS: as minutes and seconds.
span() {
	if [ "$1" -ge 60 ]; then echo "$(($1 / 60)) min $(($1 % 60)) s"; else echo "$1 s"; fi
}

# cache_place DIR: DIR, with the inputs it was built from and marked
# complete, becomes DEST: copied beside it, then renamed into place.
cache_place() {
	printf '%s\n' "$inputs" >"$1/inputs"
	touch "$1/.complete"
	cp -RPp "$1" "$work/done"
	mv "$work/done" "$dest"
	echo "$me: built $dest in $(span $(($(date +%s) - start))), from:"
	sed 's/^/  /' "$1/inputs"
}
