#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# Demonstrate wpipe's main job: build it with its FIFO in a scratch
# directory, start a reader, deliver the message given, and show what the
# reader received and the exit status.
#
#   ./demo.sh [MESSAGE...]     (default: "hello from wpipe")
#
# Interrupted (INT, TERM, HUP, PIPE), it stops the reader and removes the scratch
# directory, FIFO included.  One demo runs at a time: the scratch
# directory, made with mkdir, names its demo (claim, procs/procs.sh), and
# while that demo runs another refuses, naming it; one that a killed demo
# left, the next demo removes.  The reader gets its end of the FIFO from the
# script (fifo_in, procs/procs.sh) while the script holds a write end until
# wpipe has ended, so the reader is there from the start and sees end of
# file whether or not wpipe opened the FIFO.
set -eu
cd "$(dirname "$0")"
top=$(pwd)
. procs/procs.sh
build=$top/build/demo
scratch=$build/scratch
fifo=$scratch/fifo

busy() {
	set -- ${pr_m#wpipe-run }
	echo "demo.sh: another demo (PID $1) is running in $build; let it end first" >&2
	exit 1
}
mkdir -p "$build"
if claimed "$scratch/owner"; then
	[ -z "$pr_live" ] || busy
	unmake "$scratch"
fi
if ! mkdir "$scratch" 2>/dev/null; then
	! claimed "$scratch/owner" || busy
	echo "demo.sh: $scratch is in the way; move it away first" >&2
	exit 1
fi
# The reader, if it still runs, is ended and waited for (stop_tracked).
on_exit 'stop_tracked; unmake "$scratch"' INT TERM HUP PIPE
claim "$scratch/owner"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DWPIPE_FIFO_PATH="$fifo" >/dev/null
cmake --build "$build" >/dev/null

mkfifo "$fifo"
exec 3<>"$fifo"
fifo_in 4 "$fifo"
cat <&4 >"$scratch/received" 3>&- 4<&- &   # the reading process
reader=$!
track $reader
exec 4<&-

[ $# -gt 0 ] || set -- "hello from wpipe"
# The command as sh would take it.
printf '$ wpipe'
for a; do printf ' %s' "$(q "$a")"; done
echo
status=0
"$build/wpipe" "$@" 3>&- || status=$?
exec 3>&-
wait $reader
untrack $reader

echo "exit status: $status"
n=$(($(wc -c <"$scratch/received")))
if [ $n -eq 1 ]; then unit=byte; else unit=bytes; fi
echo "the reader received $n $unit:"
od -A d -c "$scratch/received"
