#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# Demonstrate wpipe's main job: build it with its FIFO in a scratch
# directory, start a reader, deliver the message given, and show what the
# reader received and the exit status.
#
#   ./demo.sh [MESSAGE...]     (default: "hello from wpipe")
#
# Interrupted (INT, TERM, HUP), it stops the reader and removes the scratch
# directory, FIFO included.  The reader gets its end of the FIFO from the
# script (fifo_in, tests/procs.sh) while the script holds a write end until
# wpipe has ended, so the reader is there from the start and sees end of
# file whether or not wpipe opened the FIFO.
set -eu
cd "$(dirname "$0")"
top=$(pwd)
. tests/procs.sh
build=$top/build/demo
scratch=$build/scratch
fifo=$scratch/fifo

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DWPIPE_FIFO_PATH="$fifo" >/dev/null
cmake --build "$build" >/dev/null

# The reader, if it still runs, is ended and waited for (stop_tracked).
on_exit 'stop_tracked; rm -rf "$scratch"'
rm -rf "$scratch"
mkdir -p "$scratch"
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
echo "the reader received $(wc -c <"$scratch/received") bytes:"
od -A d -c "$scratch/received"
