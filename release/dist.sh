#!/bin/sh
# Make the release archive of a commit: DIR/wpipe-VERSION.tar.gz, its
# files under wpipe-VERSION/, and DIR/wpipe-VERSION.tar.gz.sha256 beside it
# (sha256sum's format), VERSION being what the commit's CMakeLists.txt
# gives project(wpipe VERSION ...).  packaging/ stays out (README.md here
# says why).  The same commit gives the same bytes from any clone: git
# writes the tar (entries in the tree's order, each file's time the
# commit's, owner root, uid and gid 0), with the modes and line ends fixed
# here rather than by the clone's configuration, and gzip -n keeps no name
# or time.
#
#   release/dist.sh [-o DIR] [COMMIT]    COMMIT: HEAD unless named; DIR: .
set -u
me=dist
die() { echo "$me: $*" >&2; exit 1; }

dir=.
while getopts o: o; do
	case $o in
	o) dir=$OPTARG ;;
	*) echo "usage: $0 [-o DIR] [COMMIT]" >&2; exit 2 ;;
	esac
done
shift $((OPTIND - 1))
[ $# -le 1 ] || { echo "usage: $0 [-o DIR] [COMMIT]" >&2; exit 2; }
commit=${1:-HEAD}

top=$(cd "$(dirname "$0")/.." && pwd) || exit 1
# Each setting that would change what git writes, fixed: the modes (tar.umask),
# the line ends (core.autocrlf, core.eol), and the attributes outside the tree.
g() {
	GIT_ATTR_NOSYSTEM=1 git -C "$top" -c tar.umask=022 -c core.autocrlf=false \
	    -c core.eol=lf -c core.attributesFile=/dev/null "$@"
}
command -v git >/dev/null 2>&1 || die "git is not installed: an archive is made from a commit"
g rev-parse --git-dir >/dev/null 2>&1 || die "$top is not a git checkout: an archive is made from a commit"
id=$(g rev-parse -q --verify "$commit^{commit}") || die "no commit $commit in $top"

# Attributes would let a clone's configuration or its refs into the files
# (export-subst, filters): there are none, and none are taken.
attr=$(g rev-parse --git-path info/attributes) || exit 1
case $attr in /*) ;; *) attr=$top/$attr ;; esac
[ ! -s "$attr" ] || die "$attr would change the archive's files: make it from a clone without it"
files=$(g ls-tree -r --name-only "$id") || exit 1
! printf '%s\n' "$files" | grep -q -E '(^|/)\.gitattributes$' ||
	die "commit $commit holds a .gitattributes, which git archive would apply"

cm=$(g show "$id:CMakeLists.txt") || exit 1
v=$(printf '%s\n' "$cm" | sed -n 's/^project(wpipe VERSION \([0-9][0-9.]*\)\( .*\)\{0,1\}$/\1/p')
[ -n "$v" ] || die "commit $commit: its CMakeLists.txt has no project(wpipe VERSION ...) line"

if [ "$id" = "$(g rev-parse HEAD)" ] && [ -n "$(g status --porcelain --untracked-files=no)" ]; then
	echo "$me: $top has changes not committed: the archive holds HEAD as it was committed" >&2
fi

# git writes the tar, gzip replaces it with the archive; what an interrupted
# or failed run made goes (the files of these names are this script's).
dir=$(cd "$dir" && pwd) || die "no directory $dir"
name=wpipe-$v.tar.gz
tar=$dir/wpipe-$v.tar
unmake() { rm -f "$tar" "$dir/$name" "$dir/$name.sha256"; }
for s in INT TERM HUP; do
	trap "unmake; trap - $s; kill -s $s \$\$" $s
done
rm -f "$dir/$name.sha256" &&
g archive --format=tar --prefix="wpipe-$v/" -o "$tar" "$id" -- . ':(exclude)packaging' &&
gzip -9nf "$tar" &&
(cd "$dir" && sha256sum "$name" >"$name.sha256") || { unmake; die "making $dir/$name failed"; }
echo "$me: $dir/$name, commit $id"
cat "$dir/$name.sha256"
