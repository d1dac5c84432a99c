# Sourced by the scripts that build into the project's cache (the uClibc-ng
# sysroot, the board), with $me (their name for messages) and $dest set.
# DEST appears whole, with its .complete marker, or not at all, and nothing
# that was there before is ever removed.

# cache_check: exit 0 if DEST is done; refuse a DEST this did not build.
cache_check() {
	[ -f "$dest/.complete" ] && exit 0
	[ -e "$dest" ] || [ -L "$dest" ] || return 0
	echo "$me: $dest exists and was not built here; it is left alone" >&2
	exit 1
}

# cache_lock: one builder at a time (the others wait, then find it done);
# then $tmp is a scratch directory, without spaces, as the kernel's and
# uClibc's makefiles need, and both it and a directory beside DEST go at exit.
cache_lock() {
	mkdir -p "$(dirname "$dest")"
	exec 9>"$dest.lock"
	flock 9
	cache_check
	tmp= work=
	trap 'rm -rf ${tmp:+"$tmp"} ${work:+"$work"}' EXIT
	tmp=$(mktemp -d)
	case $tmp in
	*[[:space:]]*) echo "$me: temporary directory $tmp has a space; set TMPDIR" >&2; exit 1 ;;
	esac
	work=$(mktemp -d "$dest.build.XXXXXX")
}

# cache_place DIR: DIR, marked complete, becomes DEST: copied beside it,
# then renamed into place.
cache_place() {
	touch "$1/.complete"
	cp -RPp "$1" "$work/done"
	mv "$work/done" "$dest"
	echo "$me: built $dest"
}
