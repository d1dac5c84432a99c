#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# Make the release archive of a commit: DIR/wpipe-VERSION.tar.gz, its
# files under wpipe-VERSION/, and DIR/wpipe-VERSION.tar.gz.sha256 beside it
# (sha256sum's format), VERSION being what the commit's CMakeLists.txt
# gives project(wpipe VERSION ...).  Every file committed but packaging/
# goes in (README.md here says why), as the newest commit at or before the
# one named that changed any of them has them: that commit's time is each
# file's, and a commit that changed only packaging/ makes the same archive
# as its parent.  The same commit gives the same bytes from any clone: git
# writes the tar (entries in the tree's order, owner root, uid and gid 0),
# with the modes and line ends fixed here rather than by the clone's
# configuration, and gzip -n keeps no name or time.
#
#   release/dist.sh -o DIR [COMMIT]      COMMIT: HEAD unless named
set -u
me=dist
die() { echo "$me: $*" >&2; exit 1; }
usage() { echo "usage: $0 -o DIR [COMMIT]" >&2; exit 2; }

dir=
while getopts o: o; do
	case $o in
	o) dir=$OPTARG ;;
	*) usage ;;
	esac
done
shift $((OPTIND - 1))
[ $# -le 1 ] && [ -n "$dir" ] || usage
commit=${1:-HEAD}

top=$(cd "$(dirname "$0")/.." && pwd -P) || exit 1
# Each setting that would change what git writes, fixed: the modes
# (tar.umask), the line ends (core.autocrlf, core.eol), and the attributes
# from outside the tree.
g() {
	GIT_ATTR_NOSYSTEM=1 git -C "$top" -c tar.umask=022 -c core.autocrlf=false \
	    -c core.eol=lf -c core.attributesFile=/dev/null "$@"
}
command -v git >/dev/null 2>&1 || die "git is not installed: an archive is made from a commit"
# Unpacked inside another checkout, the tree is no checkout of its own.
[ "$(g rev-parse --show-toplevel 2>/dev/null)" = "$top" ] ||
	die "$top is not a git checkout: an archive is made from a commit"
id=$(g rev-parse -q --verify "$commit^{commit}") || die "no commit $commit in $top"
files=". :(exclude)packaging"
# gpath NAME: the absolute path of the git directory's NAME.
gpath() {
	p=$(g rev-parse --git-path "$1") || exit 1
	case $p in /*) echo "$p" ;; *) echo "$top/$p" ;; esac
}

# The newest commit that changed the archive's files.  A shallow clone's
# history stops at commits that seem to add every file.
src=$(g rev-list -1 "$id" -- $files) && [ -n "$src" ] || die "cannot read the history of $commit"
if [ "$(g rev-parse --is-shallow-repository)" = true ] &&
    grep -qx "$src" "$(gpath shallow)"; then
	die "this clone is shallow at $src, so which commit last changed the files of $commit is not here: git fetch --unshallow"
fi

# Attributes would let a clone's configuration or its refs into the files
# (export-subst, filters): the commit must have none, the clone none of
# its own.
attr=$(gpath info/attributes) || exit 1
[ ! -s "$attr" ] || die "$attr would change the archive's files: make it from a clone without it"
g ls-tree -r --name-only "$src" | grep -q -E '(^|/)\.gitattributes$' &&
	die "commit $src holds a .gitattributes, which git archive would apply"

cm=$(g show "$src:CMakeLists.txt") || exit 1
v=$(printf '%s\n' "$cm" | sed -n 's/^project(wpipe VERSION \([0-9][0-9.]*\)\( .*\)\{0,1\}$/\1/p')
[ -n "$v" ] || die "commit $src: its CMakeLists.txt has no line project(wpipe VERSION ...)"

if [ "$id" = "$(g rev-parse HEAD)" ] && [ -n "$(g status --porcelain --untracked-files=no -- $files)" ]; then
	echo "$me: $top has changes not committed: the archive holds HEAD as it was committed" >&2
fi

# git writes the tar, gzip replaces it with the archive; what an interrupted
# or failed run made goes (the files of these names are this script's).
d=$(cd "$dir" 2>/dev/null && pwd) || die "no directory $dir"
dir=$d
name=wpipe-$v.tar.gz
tar=$dir/wpipe-$v.tar
unmake() { rm -f "$tar" "$dir/$name" "$dir/$name.sha256"; }
for s in INT TERM HUP; do
	trap "unmake; trap - $s; kill -s $s \$\$" $s
done
rm -f "$dir/$name.sha256" &&
g archive --format=tar --prefix="wpipe-$v/" -o "$tar" "$src" -- $files &&
gzip -9nf "$tar" &&
(cd "$dir" && sha256sum "$name" >"$name.sha256") || { unmake; die "making $dir/$name failed"; }
echo "$me: $dir/$name: the files of $id, as commit $src left them"
cat "$dir/$name.sha256"
