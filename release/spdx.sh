#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# The copyright and license lines that reuse lint reads, put into each file
# git tracks that has no copyright line yet, in its own comment syntax:
# after a #! line, after a Buildroot .mk file's banner (check-package wants
# it first), or just after a license line already there (src/wPipe.cpp's
# first line, which the Yocto recipe's LIC_FILES_CHKSUM hashes).  The files
# that .reuse/dep5 covers are left as they are; a file of a kind not known
# here is named, and left alone.
#
#   release/spdx.sh
set -uf
cd "$(dirname "$0")/.." || exit 1
# The tags spelt out here would be read as this file's own.
t=SPDX
c="$t-FileCopyrightText: The wpipe developers"
l="$t-License-Identifier: MIT"
dep5=$(sed -n 's/^Files: *//p' .reuse/dep5) || exit 1
banner=################################################################################
rc=0 tmp=
for s in INT TERM HUP; do
	trap "[ -z \"\$tmp\" ] || rm -f \"\$tmp\"; trap - $s; kill -s $s \$\$" $s
done

while read -r f; do
	[ -n "$f" ] && [ -f "$f" ] && ! grep -q "$t-FileCopyrightText:" "$f" || continue
	covered=
	for p in $dep5; do
		case $f in $p) covered=1 ;; esac
	done
	[ -z "$covered" ] || continue
	case $f in
	LICENSE | LICENSES/* | .reuse/*) continue ;;
	*.md) a='<!-- ' z=' -->' ;;
	*.cpp) a='// ' z= ;;
	*.c | *.h | *.S) a='/* ' z=' */' ;;
	*.1) a='.\" ' z= ;;
	*.sh | *.py | *.cmake | *CMakeLists.txt | *Makefile | *.mk | *.hash | *.in | \
	*.bb | *.inc | *.conf | *.desc | .gitignore | .clang-tidy | .ci/run | cmake/pins) a='# ' z= ;;
	*) echo "spdx: $f: no comment syntax known for it here; add it here, or to .reuse/dep5" >&2
	   rc=1; continue ;;
	esac
	# After line n go the copyright line, then the license line unless
	# the file's header has one, then a blank line after a banner.
	n=$(sed -n "1,2{/$t-License-Identifier:/=;}" "$f" | sed -n 1p)
	lic=$l gap=
	if [ -n "$n" ]; then
		lic=
	elif [ "$(sed -n 1p "$f")" = "$banner" ] && [ "$(sed -n 5p "$f")" = "$banner" ]; then
		n=6 gap=1
	else
		case $(sed -n 1p "$f") in '#!'*) n=1 ;; *) n=0 ;; esac
	fi
	# Written back through the same file, which keeps its mode.
	tmp=$f.spdx
	C=$a$c$z L=${lic:+$a$lic$z} awk -v n="$n" -v gap="$gap" '
		function put() {
			print ENVIRON["C"]
			if (ENVIRON["L"] != "") print ENVIRON["L"]
			if (gap) print ""
			done = 1
		}
		NR == n + 1 { put() }
		{ print }
		END { if (!done) put() }' "$f" >"$tmp" &&
	    cat "$tmp" >"$f" && rm -f "$tmp" || { rm -f "$tmp"; echo "spdx: $f: not written" >&2; exit 1; }
	tmp=
	echo "$f"
done <<EOF
$(git ls-files)
EOF
exit $rc
