# Sourced by the scripts that build into the project's cache (the uClibc-ng
# sysroot, the board), with $me (their name for messages) and $dest set.
# DEST appears whole, with its .complete marker, or not at all, and nothing
# that was there before is ever removed.  Also sourced by fetch-armel.sh for
# run and on_exit alone.

# on_exit CMD: run CMD when the script ends: at its end, at exit, or on
# INT, TERM or HUP (after which it dies by that signal, as its caller
# expects); dash runs no EXIT trap when a signal kills it.
on_exit() {
	trap "$1" EXIT
	for s in INT TERM HUP; do
		trap "$1; trap - EXIT $s; kill -$s \$\$" $s
	done
}

# run CMD...: CMD in a session of its own, waited for in the background so
# that a signal is handled at once, not when CMD ends; stop ends it.
kid=
run() {
	setsid "$@" &
	kid=$!
	wait "$kid"
	set -- $?
	kid=
	return "$1"
}

# stop: end what run started, and all it started, before anything it may
# still write to is removed.
# (Run from a trap, under set -e: nothing here may fail.)
stop() {
	[ -n "$kid" ] || return 0
	kill -TERM "$kid" -"$kid" 2>/dev/null || :
	wait "$kid" 2>/dev/null || :
	n=0
	while kill -0 -"$kid" 2>/dev/null && [ $n -lt 100 ]; do
		sleep 0.1; n=$((n + 1))
	done
	kill -KILL -"$kid" 2>/dev/null || :
	kid=
}

# cache_check: exit 0 if DEST is done; refuse a DEST this did not build.
cache_check() {
	[ -f "$dest/.complete" ] && exit 0
	[ -e "$dest" ] || [ -L "$dest" ] || return 0
	echo "$me: $dest exists and was not built here; it is left alone" >&2
	exit 1
}

# cache_lock KIND: one builder at a time (the others wait, then find it
# done); then $inputs holds what cache-key.sh says goes into KIND, a DEST
# named for other inputs is refused, and $tmp is a scratch directory,
# without spaces, as the kernel's and uClibc's makefiles need.  It, a
# directory beside DEST and whatever run started go at exit or on a signal.
cache_lock() {
	tmp= work=
	on_exit 'stop; rm -rf ${tmp:+"$tmp"} ${work:+"$work"}'
	mkdir -p "$(dirname "$dest")"
	exec 9>"$dest.lock"
	run flock 9
	cache_check
	inputs=$(sh "$(dirname "$0")/cache-key.sh" -a "$1")
	name=$(printf '%s\n' "$inputs" | sed 1q)
	inputs=$(printf '%s\n' "$inputs" | sed 1d)
	case $(basename "$dest") in
	"$name") ;;
	"${name%-*}"-*)
		echo "$me: $dest is named for other inputs than these:" >&2
		printf '%s\n' "$inputs" | sed 's/^/  /' >&2
		echo "  (they changed since it was chosen; configure afresh, e.g. cmake --fresh)" >&2
		exit 1 ;;
	esac
	tmp=$(mktemp -d)
	case $tmp in
	*[[:space:]]*) echo "$me: temporary directory $tmp has a space; set TMPDIR" >&2; exit 1 ;;
	esac
	work=$(mktemp -d "$dest.build.XXXXXX")
}

# cache_place DIR: DIR, with the inputs it was built from and marked
# complete, becomes DEST: copied beside it, then renamed into place.
cache_place() {
	printf '%s\n' "$inputs" >"$1/inputs"
	touch "$1/.complete"
	cp -RPp "$1" "$work/done"
	mv "$work/done" "$dest"
	echo "$me: built $dest from:"
	sed 's/^/  /' "$1/inputs"
}
