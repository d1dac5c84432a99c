#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# Run every test suite this machine can run, and name the ones it cannot:
# each workflow preset of CMakePresets.json, in its order, what it needs
# being what its configure preset says in its vendor field ("vendor":
# {"wpipe": {"needs": KIND}}, read by cmake/preset-needs.cmake; KIND host,
# board, or the C library of an ARM build: uclibc, musl or glibc), then
#   analysis           cppcheck and clang-tidy on src/
#   figures            every figure a page quotes is in bench/results
# With WPIPE_REQUIRE_ALL=1 a skipped suite fails the run (CI sets it).
#
#   tests/all.sh        run them
#   tests/all.sh -p     print the Debian packages that every suite, and the
#                       benches' charts, need
set -u
cd "$(dirname "$0")/.."

pkgs="cmake g++ make python3 strace valgrind cppcheck clang-tidy g++-arm-linux-gnueabi qemu-user linux-libc-dev-armel-cross qemu-system-arm linux-source-6.1 flex bison bc cpio libssl-dev procps groff-base mandoc python3-matplotlib reuse"
[ "${1:-}" != -p ] || { echo "$pkgs"; exit 0; }
passed=0 failed=0 skipped=0 notes=

have() {
	for c; do
		case $c in
		/*) [ -e "$c" ] ;;
		*) command -v "$c" >/dev/null 2>&1 ;;
		esac || { missing=$c; return 1; }
	done
}

suite() {
	name=$1; shift
	echo "=== $name"
	if "$@"; then
		passed=$((passed + 1))
	else
		echo "=== $name FAILED"; failed=$((failed + 1))
	fi
}

skip() {
	echo "=== $1 skipped: $2 is not installed"
	skipped=$((skipped + 1)); notes="$notes $1"
}

workflow() { cmake --workflow --preset "$1" --fresh; }

# The presets need CMake 3.25 or later.
presets() {
	v=$(cmake --version | sed -n 's/^cmake version \([0-9]*\)\.\([0-9]*\).*/\1 \2/p')
	set -- $v 0 0
	[ "$1" -gt 3 ] || { [ "$1" -eq 3 ] && [ "$2" -ge 25 ]; } ||
	    { missing="CMake 3.25 or later (for the presets; this is $(cmake --version | sed -n 1p))"; return 1; }
}

analysis() {
	cppcheck --quiet --enable=all --inconclusive --error-exitcode=1 \
	    --suppress=missingIncludeSystem src/ &&
	tidy
}

# clang-tidy ends each file with "N warnings generated.", a count of the
# system headers' warnings that it then suppresses: drop that line alone,
# keep its findings, its other lines and its exit status.
tidy() {
	out=$(clang-tidy --quiet -p build/native src/wPipe.cpp 2>&1)
	rc=$?
	[ -z "$out" ] || printf '%s\n' "$out" | grep -v '^[0-9][0-9]* warnings\{0,1\} generated\.$'
	return $rc
}

cross="arm-linux-gnueabi-g++ qemu-arm"
# The C libraries' packages come from Debian's archive (once: the sysroots
# are cached); uClibc-ng's sysroot takes the kernel's headers too.
musl="$cross dpkg-deb apt-get"
uclibc="$musl /usr/arm-linux-gnueabi/include/linux/version.h"

board="$uclibc qemu-system-arm /usr/src/linux-source-6.1.tar.xz flex bison bc cpio /usr/include/openssl/ssl.h"

# needs KIND PRESET: in $need, what a preset of KIND needs.
needs() {
	case $1 in
	host) need="cmake c++ python3" ;;
	board) need="cmake $board" ;;
	uclibc) need="cmake python3 $uclibc" ;;
	musl) need="cmake python3 $musl" ;;
	glibc) need="cmake python3 $cross" ;;
	*) echo "all: preset $2 needs \"$1\": not host, board, uclibc, musl or glibc" >&2; exit 2 ;;
	esac
}

if have cmake && presets; then
	# "NAME KIND" of each workflow preset, in its order.
	flows=$(cmake -P cmake/preset-needs.cmake) || exit 2
	note=
	set -- $flows
	while [ $# -ge 2 ]; do
		p=$1 kind=$2
		shift 2
		needs "$kind" "$p"
		if [ "$kind" = host ]; then
			[ -n "$note" ] || have strace valgrind ||
			    echo "=== $p: $missing is not installed: those cases are skipped"
			note=1
		fi
		if have $need; then suite $p workflow $p; else skip $p "$missing"; fi
	done
else
	skip presets "$missing"
fi
if have python3; then suite figures python3 bench/results.py; else skip figures "$missing"; fi
if have cppcheck clang-tidy && [ -f build/native/compile_commands.json ]; then
	suite analysis analysis
else
	skip analysis "${missing:-a native build}"
fi

echo
[ $skipped -gt 0 ] && echo "Skipped:$notes. To run them: apt-get install -y $pkgs"
echo "suites: $passed passed, $failed failed, $skipped skipped"
[ $failed -eq 0 ] || exit 1
[ $skipped -eq 0 ] || [ "${WPIPE_REQUIRE_ALL:-0}" != 1 ] || exit 1
exit 0
