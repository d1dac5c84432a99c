#!/bin/sh
# Demonstrate wpipe's main job: build it with its FIFO in a scratch
# directory, start a reader, deliver the message given, and show what the
# reader received and the exit status.
#
#   ./demo.sh [MESSAGE...]     (default: "hello from wpipe")
#
# Interrupted (INT, TERM, HUP), it stops the reader and removes the scratch
# directory, FIFO included.
set -eu
cd "$(dirname "$0")"
top=$(pwd)
build=$top/build/demo
scratch=$build/scratch
fifo=$scratch/fifo

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DWPIPE_FIFO_PATH="$fifo" >/dev/null
cmake --build "$build" >/dev/null

reader=
# stop: the reader, if it still runs, is ended and waited for.
stop() {
	[ -z "$reader" ] || { kill "$reader" 2>/dev/null || :; wait "$reader" 2>/dev/null || :; reader=; }
}
trap stop EXIT
for s in INT TERM HUP; do
	trap "stop; rm -rf \"\$scratch\"; trap - EXIT $s; kill -$s \$\$" $s
done
rm -rf "$scratch"
mkdir -p "$scratch"
mkfifo "$fifo"
cat "$fifo" >"$scratch/received" &   # the reading process
reader=$!

[ $# -gt 0 ] || set -- "hello from wpipe"
printf '$ wpipe'; printf " '%s'" "$@"; echo
status=0
"$build/wpipe" "$@" || status=$?
# If wpipe failed before opening the FIFO, release the waiting reader.
[ $status -eq 0 ] || : >"$fifo"
wait $reader
reader=

echo "exit status: $status"
echo "the reader received $(wc -c <"$scratch/received") bytes:"
od -A d -c "$scratch/received"
