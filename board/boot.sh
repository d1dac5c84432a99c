#!/bin/sh
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# Boot the emulated board (board/image.sh; board.conf says what it is) with
# ROOT laid over its base root filesystem, run COMMAND there and exit with
# its status.  board/run.sh is the way in that runs the suite, the stress
# run or the bench's guest there.
#
#   board/boot.sh [-t SECONDS] [-l LOGFILE] [-m MIB] BOARD ROOT [COMMAND]
#
# BOARD holds zImage, the device tree and busybox; the board gets MIB of
# memory (board.conf's unless told).  ROOT is a directory
# tree (a DESTDIR install, say) copied over the base: busybox and its applets,
# /etc/passwd and /etc/group with root and nobody, and /init, which mounts
# /proc, /sys, /dev and /tmp, runs COMMAND (stdin /dev/null) with the
# console as its output, prints "board: exit N" and reboots, which ends
# qemu.  It first prints "board: " and the kernel's release and machine,
# then a "board: built from ..." line for each line of BOARD/inputs, if
# there is one (board/image.sh writes it).  Every file is owned by root in
# the guest.  Without COMMAND the console is an interactive shell, ending
# the same way when it exits (Ctrl-A x leaves qemu at once).
#
# The console goes to stdout and, whole, to LOGFILE (qemu's own messages
# with it; with COMMAND, but for the line qemu prints at every boot of this
# board, "vpb_sic_write: Bad register offset 0x2c", a write by the kernel
# to an interrupt controller register that qemu does not model).  With
# COMMAND the board keeps its own time: qemu runs it with
# -icount shift=3,sleep=off, so that the guest's clock advances 8 ns for
# each instruction it runs (a board of 125 MIPS) whatever the host's speed
# and load, and at once over the time it idles.  SECONDS (600 with COMMAND;
# 0 is none) is then the guest's time: once that much has passed, init
# prints "board: timed out after SECONDS s" and stops the board.  The
# guest's clock stops with qemu, so with a limit a qemu whose CPU time
# stands still for 120 s of the host's (stopped, or stuck outside the
# guest; with sleep=off it never idles while a timer is set) is killed; the host's own limit, ten times SECONDS of its
# time, is only a backstop for a qemu that runs on without the guest.  The
# shell (no COMMAND) runs on the host's clock, with
# no limit unless one is asked for.  After a limit, or if the guest ends
# without its closing line, it prints why and the console's last 30 lines
# to stderr, and exits 124 or 125.  WPIPE_BOARD_QEMU_ARGS adds qemu
# arguments, after these (another -icount there wins).
#
# On INT, TERM or HUP it stops qemu, removes its scratch files and dies by
# that signal; killed outright, the guard of procs/procs.sh does the same.
# qemu and its timeout stay in the script's process group (timeout
# --foreground), so a signal to the group reaches them.  The scratch files
# are in TMPDIR/wpipe-boot.*, locked while the script runs; one whose script
# was killed with its whole group (the guard with it) is no longer locked,
# and the next boot removes it.
# Needs qemu-system-arm, cpio, flock.
set -u

. "$(dirname "$0")/board.conf" || exit 2
secs= log=
while getopts t:l:m: o; do
	case $o in
	t) secs=$OPTARG ;;
	l) log=$OPTARG ;;
	m) mib=$OPTARG ;;
	*) exit 2 ;;
	esac
done
shift $((OPTIND - 1))
[ $# -eq 2 ] || [ $# -eq 3 ] ||
    { echo "usage: boot.sh [-t SECONDS] [-l LOGFILE] [-m MIB] BOARD ROOT [COMMAND]" >&2; exit 2; }
case $mib in
''|*[!0-9]*) echo "boot: -m $mib: not a number of MiB" >&2; exit 2 ;;
esac
case ${secs:-0} in
*[!0-9]*) echo "boot: -t $secs: not a number of seconds" >&2; exit 2 ;;
esac
board=$1 root=$2
for f in zImage "$dtb" busybox; do
	[ -f "$board/$f" ] || { echo "boot: $board has no $f (build it with board/image.sh)" >&2; exit 2; }
done
[ -d "$root" ] || { echo "boot: $root: not a directory" >&2; exit 2; }
for c in qemu-system-arm cpio gzip timeout flock; do
	command -v $c >/dev/null || { echo "boot: no $c (apt-get install -y qemu-system-arm cpio)" >&2; exit 2; }
done

. "$(dirname "$0")/../procs/procs.sh" || exit 2

# qemu runs in the background, tracked and waited for, so that a signal is
# handled at once; cleanup stops it (and the timeout above it) before the
# scratch files go, then waits for the console's reader, which then sees
# its end.
tmp= cons=
cleanup() {
	stop_tracked
	[ -z "$cons" ] || wait "$cons" 2>/dev/null
	rm -rf ${tmp:+"$tmp"}
	unguard
}
on_exit cleanup
for d in "${TMPDIR:-/tmp}"/wpipe-boot.*; do
	[ ! -f "$d/lock" ] || flock -n "$d/lock" rm -rf "$d" 2>/dev/null
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/wpipe-boot.XXXXXX") || exit 2
# (locked before it gets its name, so no other boot finds it unlocked)
exec 7>"$tmp/lock.new" && flock 7 && mv "$tmp/lock.new" "$tmp/lock" || exit 2
guard "$tmp" 'rm -rf "$tmp"' || exit 2
[ -n "$log" ] || log=$tmp/console

# The base root filesystem.
r=$tmp/root
mkdir -p "$r/bin" "$r/sbin" "$r/usr/bin" "$r/usr/sbin" "$r/etc" "$r/root" \
    "$r/proc" "$r/sys" "$r/dev" "$r/tmp" || exit 2
chmod 1777 "$r/tmp"
cp "$board/busybox" "$r/bin/busybox" && chmod 755 "$r/bin/busybox" && ln -s busybox "$r/bin/sh" || exit 2
cat >"$r/etc/passwd" <<'EOF' || exit 2
root:x:0:0:root:/root:/bin/sh
nobody:x:65534:65534:nobody:/nonexistent:/bin/false
EOF
cat >"$r/etc/group" <<'EOF' || exit 2
root:x:0:
nogroup:x:65534:
EOF
cat >"$r/init" <<'EOF' || exit 2
#!/bin/sh
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs -o mode=1777 tmpfs /tmp
echo "board: $(uname -srm)"
[ ! -f /etc/board-inputs ] || sed 's/^/board: built from /' /etc/board-inputs
cd /root
if [ -f /etc/board-command ]; then
	# The limit, in the guest's time, kept by a watchdog that the OOM
	# killer may not take and that needs no fork once it has slept.
	if [ -f /etc/board-limit ]; then
		read -r s </etc/board-limit
		(
			echo -1000 >/proc/self/oom_score_adj
			sleep "$s"
			echo "board: timed out after $s s"
			exec reboot -f
		) </dev/null &
	fi
	sh /etc/board-command </dev/null
else
	setsid cttyhack sh -l
fi
echo "board: exit $?"
reboot -f
EOF
chmod 755 "$r/init" || exit 2
cmd=${3+x}
if [ -n "$cmd" ]; then
	secs=${secs:-600}
	printf '%s\n' "$3" >"$r/etc/board-command" || exit 2
	[ "$secs" -eq 0 ] || echo "$secs" >"$r/etc/board-limit" || exit 2
fi
[ ! -f "$board/inputs" ] || cp "$board/inputs" "$r/etc/board-inputs" || exit 2
cp -PpR "$root/." "$r/" || exit 2
(cd "$r" && find . | cpio -o -H newc -R 0:0 --quiet) | gzip -1 >"$tmp/rootfs.cpio.gz" || exit 2

set -- -M "$machine" -cpu "$cpu" -m "$mib" -kernel "$board/zImage" \
    -dtb "$board/$dtb" -initrd "$tmp/rootfs.cpio.gz" \
    -append "console=ttyAMA0 rdinit=/init quiet panic=1" -nographic -no-reboot \
    -audiodev none,id=snd -global pl041.audiodev=snd
# The board's sound device, silenced (older qemu reads the variable).
export QEMU_AUDIO_DRV=none
# stall PID: once the CPU time of PID and the processes below it has stood
# still for $still s of the host's time, SIGKILL to them, and the file
# $tmp/stalled says so.
still=120
stall() {
	pid=$1 last= same=0
	while sleep 10; do
		pr_stat "$pid"
		[ -n "$pr_st" ] || exit 0
		below "$pid"
		t=0
		for p in $pr_tree; do
			pr_stat "$p"
			# shellcheck disable=SC2086
			set -- $pr_st
			[ $# -lt 13 ] || t=$((t + $12 + $13))
		done
		if [ "$t" != "$last" ]; then last=$t same=0; continue; fi
		same=$((same + 10))
		[ $same -ge $still ] || continue
		: >"$tmp/stalled"
		kill_tree "$pid"
		exit 0
	done
}
# uncr: $l with every CR ($cr) removed.
uncr() {
	while :; do
		case $l in
		*"$cr"*) l=${l%%"$cr"*}${l#*"$cr"} ;;
		*) return ;;
		esac
	done
}
# shellcheck disable=SC2086
if [ -n "$cmd" ]; then
	# The console's reader gets its end (fifo_in) while the script holds
	# the write end that qemu gets, so it sees end of file once qemu ends.
	mkfifo "$tmp/out" && exec 3<>"$tmp/out" && fifo_in 4 "$tmp/out" || exit 2
	# It passes the console on a line at a time (tr would hold it in its
	# buffer until qemu ends), every CR removed, bytes as they are, and a
	# last line without a newline as it is, and qemu's line at every boot
	# left out.  (exec, as a shell keeps a copy of what a redirection of
	# { } closes, to restore it after.)
	{
		exec <&4 3>&- 4<&- 9>&-
		LC_ALL=C cr=$(printf '\r') noise='vpb_sic_write: Bad register offset 0x2c'
		while IFS= read -r l; do uncr; [ "$l" = "$noise" ] || printf '%s\n' "$l"; done
		uncr; printf '%s' "$l"
	} | tee "$log" 3>&- 4<&- 9>&- &
	cons=$!
	timeout -k 10 --foreground $((secs * 10)) qemu-system-arm "$@" \
	    -icount shift=3,align=off,sleep=off ${WPIPE_BOARD_QEMU_ARGS:-} \
	    </dev/null >&3 3>&- 4<&- 9>&- &
	kid=$!
	track $kid
	exec 3>&- 4<&-
	sw=
	# (exec: a shell keeps a copy of what a function call's redirection
	# closes, and the guard waits for every copy of fd 9.)
	if [ "$secs" -gt 0 ]; then (exec 9>&-; stall $kid) & sw=$!; track $sw; fi
	wait "$kid"
	rc=$?
	untrack $kid
	[ -z "$sw" ] || { kill -KILL $sw 2>/dev/null; wait $sw 2>/dev/null; untrack $sw; }
	wait "$cons"
	cons=
else
	# The terminal goes to the guest as it is; the log is qemu's own copy.
	# No time limit unless one is asked for (0 is none).
	secs=${secs:-0}
	exec 3<&0
	timeout -k 10 --foreground "$secs" qemu-system-arm "$@" ${WPIPE_BOARD_QEMU_ARGS:-} \
	    -chardev stdio,id=con,mux=on,signal=off,logfile="$tmp/raw" -serial chardev:con \
	    -mon chardev=con <&3 3<&- 9>&- &
	kid=$!
	track $kid
	wait "$kid"
	rc=$?
	untrack $kid
	tr -d '\r' <"$tmp/raw" >"$log"
fi

status=$(sed -n 's/^board: exit \([0-9][0-9]*\)$/\1/p' "$log" | tail -n 1)
if [ -n "$status" ]; then
	exit "$status"
fi
if grep -q '^board: timed out after ' "$log"; then
	why="timed out after $secs s of the guest's time" code=124
elif [ -f "$tmp/stalled" ]; then
	why="qemu's CPU time stood still for $still s of the host's (stopped, or stuck): killed" code=124
elif [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
	[ -z "$cmd" ] || secs=$((secs * 10))
	why="qemu still ran after $secs s of the host's time" code=124
else
	why="the guest ended without its closing line (qemu status $rc)" code=125
fi
{ echo "boot: $why; the console's last 30 lines:"; tail -n 30 "$log"; } >&2
exit $code
