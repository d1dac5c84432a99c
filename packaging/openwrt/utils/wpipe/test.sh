#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# The check that the packages feed's CI runs on the target after installing
# each package of this Makefile, as root: sh test.sh PACKAGE VERSION.
# wpipe prints no version, so VERSION goes unused.

case $1 in
wpipe)
	# No argument: "argc err!", status 255, the FIFO not opened.
	out=$(wpipe </dev/null)
	rc=$?
	if [ "$out" != 'argc err!' ] || [ $rc -ne 255 ]; then
		echo "wpipe with no argument: status $rc, printed: $out" >&2
		exit 1
	fi
	;;
wpipe-ptest)
	exec /usr/lib/wpipe/ptest/run-ptest
	;;
*)
	echo "test.sh: no check for package $1" >&2
	exit 1
	;;
esac
