#!/bin/sh
# Run every test suite this machine can run, and name the ones it cannot:
#   native             host build with warnings and hardening, plus memcheck
#   sanitize           host build with AddressSanitizer and UBSan
#   arm-glibc          ARMv5TE, Debian armel glibc, under qemu-arm -cpu arm926
#   arm-uclibc         ARMv5TE, uClibc-ng, dynamic, under qemu-arm -cpu arm926
#   arm-uclibc-static  ARMv5TE, uClibc-ng, static, under qemu-arm -cpu arm926
#   arm-musl           ARMv5TE, Debian armel musl, dynamic, under qemu-arm
#   arm-musl-static    ARMv5TE, Debian armel musl, static, under qemu-arm
#   arm-glibc-static   ARMv5TE, glibc, linked static by WPIPE_STATIC, qemu-arm
#   arm-uclibc-static-option
#                      ARMv5TE, uClibc-ng, the dynamic toolchain file linked
#                      static by WPIPE_STATIC (what a package's static build
#                      is), under qemu-arm
#   device             the ARM builds installed on an emulated ARM926
#                      board (Linux 6.1, busybox), the suite run there
#   analysis           cppcheck and clang-tidy on src/
#   figures            every figure a page quotes is in bench/results
# With WPIPE_REQUIRE_ALL=1 a skipped suite fails the run (CI sets it).
set -u
cd "$(dirname "$0")/.."

pkgs="cmake g++ python3 strace valgrind cppcheck clang-tidy g++-arm-linux-gnueabi qemu-user uclibc-source linux-libc-dev-armel-cross qemu-system-arm linux-source-6.1 flex bison bc cpio libssl-dev procps groff-base"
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
uclibc="$cross /usr/src/uClibc-ng-1.0.35.tar.xz /usr/arm-linux-gnueabi/include/linux/version.h"
# musl's packages come from Debian's archive (once: the sysroot is cached).
musl="$cross dpkg-deb apt-get"

if have cmake c++ python3 && presets; then
	have strace valgrind || echo "=== native: $missing is not installed: those cases are skipped"
	suite native workflow native
	suite sanitize workflow sanitize
else
	skip native "$missing"; skip sanitize "$missing"
fi
for p in arm-glibc arm-uclibc arm-uclibc-static arm-musl arm-musl-static arm-glibc-static \
    arm-uclibc-static-option; do
	case $p in arm-glibc*) set -- $cross ;; arm-musl*) set -- $musl ;; *) set -- $uclibc ;; esac
	if have cmake python3 "$@" && presets; then suite $p workflow $p; else skip $p "$missing"; fi
done
board="$uclibc dpkg-deb apt-get qemu-system-arm /usr/src/linux-source-6.1.tar.xz flex bison bc cpio /usr/include/openssl/ssl.h"
if have cmake $board && presets; then suite device workflow device; else skip device "$missing"; fi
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
