#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# The release as the three packages name it, each in its own form: the
# version (CMake's project() version), the FIFO path's default (CMake's
# WPIPE_FIFO_DEFAULT), and the sha256 of the release archive that dist.sh
# makes.
#
#   release/packages.sh check VERSION DIR
#       every copy of VERSION (NEWS's newest entry, each package's) equal
#       to it, every copy of the FIFO path's default (each package's menu
#       default, the options table) equal to CMake's, and the archive of
#       the release commit (the one that wrote the hash into Buildroot's
#       file), made in DIR, hashed as each package says; false, naming
#       each copy that differs and what could not be compared
#   release/packages.sh stamp FILE
#       FILE being the .sha256 that dist.sh wrote beside an archive: its
#       version and hash written into each package
set -u
me=release
top=$(cd "$(dirname "$0")/.." && pwd) || exit 1
br=packaging/buildroot/package/wpipe
mk=$br/wpipe.mk
hash=$br/wpipe.hash
ow=packaging/openwrt/utils/wpipe/Makefile
yo=packaging/yocto/meta-wpipe/recipes-support/wpipe
opts=packaging/README.md
cd "$top" || exit 1

usage() { sed -n 's/^#   //p' "$0" >&2; exit 2; }
die() { echo "$me: $*" >&2; exit 1; }
fail=0
bad() { echo "$me: $*" >&2; fail=1; }

# The forms, in sed: the hash line of Buildroot's .hash file (the hash, a
# space, the version in the archive's name), and Yocto's PV and hash.
hline='s/^sha256  \([0-9a-f]*\)  wpipe-\(.*\)\.tar\.gz$/\1 \2/p'
pvline='s/^PV = "\([^"]*\)"$/\1/p'
yhline='s/^SRC_URI\[sha256sum\] = "\(.*\)"$/\1/p'

# get FILE SED WHAT: in got, the one value that sed -n SED prints from
# FILE, or false (said) when it prints none or several.
get() {
	got=$(sed -n "$2" "$1") || { bad "$1: cannot be read"; return 1; }
	case $got in
	'') bad "$1: no $3"; return 1 ;;
	*'
'*) bad "$1: more than one $3"; return 1 ;;
	esac
}

# same WHERE VALUE: WHERE gives the version VALUE, which must be $v.
same() {
	echo "$me: $1: $2"
	[ "$2" = "$v" ] || bad "$1 gives version $2, but CMake's project() gives $v"
}

# path WHERE VALUE: WHERE gives the FIFO path's default VALUE, which must
# be $p.
path() {
	echo "$me: $1: FIFO path $2"
	[ "$2" = "$p" ] || bad "$1 gives the FIFO path's default $2, but CMake's WPIPE_FIFO_DEFAULT is $p"
}

# The FIFO path's default, stated in the top CMakeLists.txt, and each copy
# of it as written (Kconfig's, bitbake's and the table's quoting of a path
# with no " or \ in it): Buildroot's and OpenWrt's menu default, Yocto's
# weak default, and the options table's Default column.
paths() {
	get CMakeLists.txt 's/^set(WPIPE_FIFO_DEFAULT "\(.*\)")$/\1/p' \
	    "line set(WPIPE_FIFO_DEFAULT \"PATH\")" || return
	p=$got
	echo "$me: CMakeLists.txt: FIFO path $p"
	get "$br/Config.in" '/^config BR2_PACKAGE_WPIPE_FIFO_PATH$/,/^config /s/^	default "\(.*\)"$/\1/p' \
	    "default of BR2_PACKAGE_WPIPE_FIFO_PATH" && path "$br/Config.in" "$got"
	get "$ow" '/^	config WPIPE_FIFO_PATH$/,/^	config /s/^		default "\(.*\)"$/\1/p' \
	    "default of WPIPE_FIFO_PATH" && path "$ow" "$got"
	get "$yo/wpipe.inc" 's/^WPIPE_FIFO_PATH ?= "\(.*\)"$/\1/p' \
	    "line WPIPE_FIFO_PATH ?= \"PATH\"" && path "$yo/wpipe.inc" "$got"
	get "$opts" 's/^| .* | `WPIPE_FIFO_PATH` | .* | `\([^`]*\)` |$/\1/p' \
	    "options table row of WPIPE_FIFO_PATH" && path "$opts (the options table)" "$got"
}

# has WHERE HASH: WHERE names HASH for the archive's sha256.
has() {
	hs="$hs$1 $2
"
}

check() {
	v=$1 dir=$2 hs=
	got=$(sed -n 's/^wpipe \([0-9][^ ]*\)$/\1/p' NEWS | sed -n 1p)
	if [ -n "$got" ]; then
		same "NEWS (its newest entry)" "$got"
	else
		bad "NEWS: no line \"wpipe VERSION\""
	fi
	get "$mk" 's/^WPIPE_VERSION = //p' "line \"WPIPE_VERSION = VERSION\"" && same "$mk" "$got"
	if get "$hash" "$hline" "line \"sha256  HASH  wpipe-VERSION.tar.gz\""; then
		same "$hash (the archive's name)" "${got#* }"
		has "$hash" "${got%% *}"
	fi
	get "$ow" 's/^PKG_VERSION:=//p' "line \"PKG_VERSION:=VERSION\"" && same "$ow" "$got"
	get "$ow" 's/^PKG_HASH:=//p' "line \"PKG_HASH:=HASH\"" && has "$ow" "$got"
	yh=0
	for r in "$yo"/*.bb; do
		[ -e "$r" ] || { bad "$yo: no recipe"; break; }
		b=${r##*/} b=${b%.bb} n=0
		case $b in
		wpipe_git) ;;
		wpipe_*) same "$r (its name)" "${b#wpipe_}"; n=1 ;;
		*) bad "$r: not named wpipe_VERSION.bb or wpipe_git.bb" ;;
		esac
		# A git recipe's PV says which version it follows (VERSION+git).
		p=$(sed -n "$pvline" "$r")
		if [ -n "$p" ]; then
			same "$r (PV)" "${p%%+*}"
		elif [ $n = 0 ]; then
			bad "$r: neither its name nor a line PV = \"VERSION\" gives its version"
		fi
		h=$(sed -n "$yhline" "$r")
		[ -z "$h" ] || { has "$r" "$h"; yh=1; }
	done
	[ $yh = 1 ] || bad "$yo: no recipe has a line SRC_URI[sha256sum] = \"HASH\""
	paths

	# The release's commit is the one that wrote the hash into Buildroot's
	# file (stamp), found in the history, as a tag need not reach every
	# clone; its archive is that of the newest commit before it that
	# changed the archive's files (dist.sh).  A shallow clone may not hold it.
	id=$(git log -1 --format=%H -G'^sha256  [0-9a-f]*  wpipe-' -- "$hash" 2>/dev/null)
	if [ -z "$id" ]; then
		why="cut the release (release/README.md)"
		[ "$(git rev-parse --is-shallow-repository 2>/dev/null)" != true ] ||
			why="this clone is shallow: git fetch --unshallow"
		bad "no commit here wrote the release's hash into $hash, so no package's hash was compared: $why"
		return
	fi
	mkdir -p "$dir" || die "cannot make $dir"
	out=$(sh release/dist.sh -o "$dir" "$id") || die "dist.sh could not make the archive of the release commit $id"
	line=${out##*
}
	a=${line%% *} name=${line##* }
	echo "$me: $name, made from the release commit $id: sha256 $a"
	[ "$name" = "wpipe-$v.tar.gz" ] ||
		bad "the release commit $id makes $name: its CMakeLists.txt gives another version"
	while read -r where h; do
		[ -n "$where" ] || continue
		if [ "$h" = "$a" ]; then
			echo "$me: $where: the archive's sha256"
		else
			bad "$where gives sha256 $h, not the archive's"
		fi
	done <<EOF
$hs
EOF
}

# put FILE SED: FILE edited by sed SED, through FILE.new.
put() {
	new=$1.new
	sed "$2" "$1" >"$new" && mv "$new" "$1" || { rm -f "$new"; die "cannot write $1"; }
	new=
}

stamp() {
	[ -f "$1" ] || die "no file $1"
	read -r a name <"$1" || die "$1 is empty"
	v=${name#wpipe-} v=${v%.tar.gz}
	case $a in *[!0-9a-f]*) a= ;; esac
	[ ${#a} = 64 ] && [ "$name" = "wpipe-$v.tar.gz" ] ||
		die "$1: not dist.sh's line \"HASH  wpipe-VERSION.tar.gz\""
	grep -q '^PKG_HASH:=' "$ow" || die "$ow: no line PKG_HASH:=HASH"
	grep -q '^SRC_URI\[sha256sum\] = ' "$yo"/*.bb ||
		die "$yo: no recipe has a line SRC_URI[sha256sum] = \"HASH\""
	new=
	for s in INT TERM HUP; do
		trap "[ -z \"\$new\" ] || rm -f \"\$new\"; trap - $s; kill -s $s \$\$" $s
	done
	put "$mk" "s/^WPIPE_VERSION = .*/WPIPE_VERSION = $v/"
	if grep -q '^sha256  [0-9a-f]*  wpipe-.*\.tar\.gz$' "$hash"; then
		put "$hash" "s/^sha256  [0-9a-f]*  wpipe-.*\.tar\.gz$/sha256  $a  $name/"
	else
		put "$hash" "\$a\\
sha256  $a  $name"
	fi
	# A new version's first package is release 1.
	grep -q "^PKG_VERSION:=$v\$" "$ow" || put "$ow" "s/^PKG_RELEASE:=.*/PKG_RELEASE:=1/"
	put "$ow" "s/^PKG_VERSION:=.*/PKG_VERSION:=$v/; s/^PKG_HASH:=.*/PKG_HASH:=$a/"
	for r in "$yo"/*.bb; do
		put "$r" "s/^PV = \"[^\"+]*/PV = \"$v/; s/^SRC_URI\\[sha256sum\\] = \".*\"\$/SRC_URI[sha256sum] = \"$a\"/"
		b=${r##*/}
		case $b in
		wpipe_git.bb | "wpipe_$v.bb") ;;
		wpipe_*.bb) mv "$r" "$yo/wpipe_$v.bb" || exit 1; echo "$me: $r is now $yo/wpipe_$v.bb" ;;
		esac
	done
	echo "$me: $v and sha256 $a written into $mk, $hash, $ow and $yo"
}

case ${1:-} in
check) [ $# = 3 ] || usage; check "$2" "$3" ;;
stamp) [ $# = 2 ] || usage; stamp "$2" ;;
*) usage ;;
esac
exit $fail
