#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# Run every test suite this machine can run, and name the ones it cannot:
# each workflow preset of CMakePresets.json, in its order, what it needs
# being what its configure preset says in its vendor field ("vendor":
# {"wpipe": {"needs": "WORD..."}}, read by tests/preset-needs.cmake), each
# WORD one of
#   host               the host's C++ compiler and python3
#   arm                the ARM cross compiler, qemu-arm and python3
#   BUILDER            a script of this tree that builds what the preset
#                      uses (a sysroot, the board), and says what it needs:
#                      "sh BUILDER -n" prints on one line the commands and
#                      absolute file paths, "sh BUILDER -p" the Debian
#                      packages that hold them
# (cmake 3.25 or later for all of them), then
#   figures            every figure a page quotes is in bench/results
#   analysis           cppcheck and clang-tidy on src/ (with the native
#                      suite's compile_commands.json)
# With WPIPE_REQUIRE_ALL=1 a skipped suite fails the run (CI sets it).
#
#   tests/all.sh        run them
#   tests/all.sh -p     print the Debian packages that every suite, and the
#                       benches' charts, need: its own list below and each
#                       BUILDER's
#   tests/all.sh -h     print this usage
#
# It first names the suites it will run and those it skips, with what each
# of those needs.  Each suite's whole output goes to build/all/SUITE.log;
# the terminal gets its steps (each CTest test as it starts, with the time
# it took on the last run of that build tree, and each cache builder's
# steps), a line a minute while nothing new is shown, its result and, if it
# failed, the failing tests and the log's last lines.  Exits 0 if every
# suite run passed, 1 if one failed (or, with WPIPE_REQUIRE_ALL=1, was
# skipped), 2 on a wrong argument.
set -u
usage() {
	echo "usage: tests/all.sh       run every suite this machine can run
       tests/all.sh -p    print the Debian packages that they all need
       tests/all.sh -h    print this" >&"$1"
}
case $#:${1:-} in
0:) ;;
1:-p | 1:-h) ;;
*) usage 2; exit 2 ;;
esac
[ "${1:-}" != -h ] || { usage 1; exit 0; }
cd "$(dirname "$0")/.."

base="cmake g++ make python3 strace valgrind cppcheck clang-tidy g++-arm-linux-gnueabi qemu-user procps groff-base mandoc python3-matplotlib reuse git"

# ask BUILDER -n|-p: in $said, what BUILDER answers; false, saying so, if
# it cannot.  (Its stdin is no one's: the plan reads its own.)
ask() {
	if [ ! -f "$1" ]; then
		echo "all: a preset needs $1, which is no file of this tree" >&2
		return 1
	fi
	said=$(sh "$1" "$2" </dev/null) || {
		echo "all: sh $1 $2 failed (status $?): it should say what it needs" >&2
		return 1
	}
}

# packages: in $pkgs, the base list and every BUILDER's, each once.  The
# presets' needs are read with sed here: -p runs before cmake is installed.
packages() {
	pkgs= b=
	for w in $(sed -n 's/.*"needs" *: *"\([^"]*\)".*/\1/p' CMakePresets.json); do
		case $w in */*) ;; *) continue ;; esac
		case " $b " in *" $w "*) continue ;; esac
		b="$b $w"
		ask "$w" -p || return 1
		base="$base $said"
	done
	for w in $base; do
		case " $pkgs " in *" $w "*) ;; *) pkgs="$pkgs${pkgs:+ }$w" ;; esac
	done
}
[ "${1:-}" != -p ] || { packages || exit 2; echo "$pkgs"; exit 0; }

have() {
	for c; do
		case $c in
		/*) [ -e "$c" ] ;;
		*) command -v "$c" >/dev/null 2>&1 ;;
		esac || { missing=$c; return 1; }
	done
}

# The presets need CMake 3.25 or later.
presets() {
	v=$(cmake --version | sed -n 's/^cmake version \([0-9]*\)\.\([0-9]*\).*/\1 \2/p')
	set -- $v 0 0
	[ "$1" -gt 3 ] || { [ "$1" -eq 3 ] && [ "$2" -ge 25 ]; } ||
	    { missing="CMake 3.25 or later (for the presets; this is $(cmake --version | sed -n 1p))"; return 1; }
}

# needs WORD PRESET: what WORD of PRESET's needs stands for, added to $need.
needs() {
	case $1 in
	host) need="$need c++ python3" ;;
	arm) need="$need arm-linux-gnueabi-g++ qemu-arm python3" ;;
	*/*) ask "$1" -n || exit 2; need="$need $said" ;;
	*) echo "all: preset $2 needs \"$1\": not host, arm or a builder's path" >&2; exit 2 ;;
	esac
}

# The plan: $run, "NAME:HOW" for each suite to run, HOW being workflow,
# figures or analysis; $skips, "NAME (WHY)" for each one skipped.
run= skips= nskip=0
plan() { run="$run $1:$2"; }
skip() { skips="$skips${skips:+, }$1 ($2)"; nskip=$((nskip + 1)); }
note=
if have cmake && presets; then
	# "NAME WORD..." of each workflow preset, in its order.
	flows=$(cmake -P tests/preset-needs.cmake) || exit 2
	while read -r name words; do
		need=
		for w in $words; do needs "$w" "$name"; done
		if have $need; then plan "$name" workflow; else skip "$name" "needs $missing, not installed"; fi
		case " $words " in *" host "*)
			[ -n "$note" ] || have strace valgrind ||
			    note="all: $missing is not installed: the host suites skip the cases that need it" ;;
		esac
	done <<EOF
$flows
EOF
else
	skip "the presets" "need $missing, not installed"
fi
if have python3; then plan figures figures; else skip figures "needs $missing, not installed"; fi
# (the compile database: the native suite's, or one already there)
db=build/native/compile_commands.json
case $run in *" native:"*) native=1 ;; *) native= ;; esac
if ! have cppcheck clang-tidy; then
	skip analysis "needs $missing, not installed"
elif [ -z "$native" ] && [ ! -f $db ]; then
	skip analysis "needs $db, which the native suite makes"
else
	plan analysis analysis
fi

set -- $run
total=$#
echo "all: $total suites to run, in this order: $(echo $run | sed 's/:[a-z]*//g; s/ /, /g')"
[ -z "$skips" ] || echo "all: $nskip skipped: $skips"
[ -z "$note" ] || echo "$note"
echo "all: each suite's whole output goes to build/all/SUITE.log"

# Each suite runs in the background, tracked, so that a signal stops it at
# once (and the guard of procs/procs.sh, if this shell is killed outright).
. procs/procs.sh
on_exit 'stop_tracked; unguard'
g=$(mktemp -d) && guard "$g" && rmdir "$g" || { echo "all: cannot start the guard" >&2; exit 2; }
logs=build/all
mkdir -p "$logs" || exit 2

mark="all.sh-$$"
# ticker: a line to show() every minute.
ticker() {
	while sleep 60 >/dev/null 2>&1; do echo "$mark tick" || exit 0; done
}

# show LOG: the suite's output from stdin, all of it to LOG, the lines a
# person acts on to stdout; its status is the suite's (the last line).
show() {
	exec 3>"$1"
	quiet=0 last=
	while IFS= read -r l; do
		case $l in
		"$mark tick")
			quiet=$((quiet + 1))
			echo "      still at it after $quiet min: ${last:-the start}"
			continue ;;
		"$mark rc "*) return "${l#"$mark rc "}" ;;
		esac
		printf '%s\n' "$l" >&3
		case $l in
		"Executing workflow step "*) l="${l#Executing workflow }" ;;
		*" Start "*[0-9]": "*)
			t=${l#*: }
			s=$(printf '%s\n' "$cost" | sed -n "s/^$t [0-9]* \([0-9]*\).*/\1/p")
			l="test $t${s:+ (took $(span "$s") last time)}" ;;
		*" Test "*"#"*": "*" Passed "*) continue ;;
		*" Test "*"#"*": "*) l=${l#"${l%%[! ]*}"} ;;
		*"% tests passed, "*) ;;
		# the cache builders' steps (each C library's NAME-sysroot.sh)
		"board: "* | [a-z]*-sysroot": "* | "fetch-armel: "*) ;;
		"-- Making the "* | "CMake Error"*) ;;
		*) continue ;;
		esac
		last=$l quiet=0
		echo "    $l"
	done
	return 1
}

# span SECONDS: as minutes and seconds.
span() {
	if [ "$1" -ge 60 ]; then echo "$(($1 / 60)) min $(($1 % 60)) s"; else echo "$1 s"; fi
}

workflow() { cmake --workflow --preset "$1" --fresh; }

analysis() {
	# cppcheck needs no system headers; its note that it found none goes.
	# The tool as the native build compiles it, with that build's FIFO
	# header: without one the source names no path, and is not checked.
	cppcheck --quiet --enable=all --inconclusive --error-exitcode=1 \
	    --suppress=missingInclude -DWPIPE_FIFO_H -Ibuild/native/wpipe.fifo src/ &&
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

passed=0 failed=0 i=0
for s; do
	name=${s%:*} how=${s#*:} i=$((i + 1)) log=$logs/${s%:*}.log
	echo "=== $name ($i of $total)"
	case $how in
	workflow) set -- workflow "$name"
	      cost=$(sed '/^---$/q' "build/$name/Testing/Temporary/CTestCostData.txt" 2>/dev/null) ;;
	figures) set -- python3 bench/results.py; cost= ;;
	analysis)
		if [ ! -f $db ]; then
			echo "=== analysis skipped: the native suite made no $db"
			skip analysis "needs $db"
			continue
		fi
		set -- analysis; cost= ;;
	esac
	t0=$(date +%s)
	(
		exec 9>&-
		{
			ticker &
			t=$!
			"$@" </dev/null 2>&1
			rc=$?
			kill_tree $t
			wait $t 2>/dev/null
			echo "$mark rc $rc"
		} | show "$log"
	) &
	kid=$!
	track $kid
	wait $kid
	rc=$?
	untrack $kid
	dt=$(span $(($(date +%s) - t0)))
	if [ $rc -eq 0 ]; then
		passed=$((passed + 1))
		echo "=== $name passed ($dt)"
	else
		failed=$((failed + 1))
		echo "=== $name FAILED ($dt, status $rc): $log; what failed, and its last lines:"
		{ grep -E '^(FAIL: |#   )' "$log" | head -n 30; tail -n 15 "$log"; } | sed 's/^/    | /'
	fi
done

echo
[ $nskip -eq 0 ] || ! packages || echo "Skipped: $skips. To run them: apt-get install -y $pkgs"
echo "suites: $passed passed, $failed failed, $nskip skipped (logs in $logs)"
[ $failed -eq 0 ] || exit 1
[ $nskip -eq 0 ] || [ "${WPIPE_REQUIRE_ALL:-0}" != 1 ] || exit 1
exit 0
