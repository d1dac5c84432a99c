#!/usr/bin/env python3
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
"""The system calls an ARM build makes, start-up included, checked against
the one table of calls known to work on the oldest kernel it was measured on.

    calls.py --fifo PATH -- QEMU-ARM [OPTIONS] BINARY

Runs the build under qemu-arm with its system call log on (QEMU_STRACE, to a
file of its own): one delivery to a reader, one delivery through a symlink
to the FIFO, and one refusal (no FIFO: the report line).  Prints the calls
made, then fails naming each call, or flag, that is not in the table below.
A C library or toolchain update that brings a newer call (statx, renameat2,
clone3...) without a fallback fails here, before a device on an old kernel
meets it.  The uClibc-ng and musl builds run it; the glibc builds' calls
depend on the loader's search and are not listed.

    calls.py --fifo PATH --floor FLOOR -- QEMU-ARM [OPTIONS] BINARY

checks instead that FLOOR (bench/floor.S, built with the same FIFO path)
makes the tool's calls for a delivery and for a delivery through a symlink:
from the first call that names the FIFO on, each call in the form of the
floor's raw calls (a C library's statx or fstatat64 as the stat it stands
for, openat as open, exit_group as exit; O_LARGEFILE and buffer addresses
left out).  Run in every ARM build, so that the floor cannot drift from
the tool.  A delivery with no call naming the FIFO fails: there is
nothing to compare.

PATH must be free: a FIFO, file or anything else there is refused (exit
2), unless a run killed outright left it (harness.Owned).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

# Ctrl-C, kill and a lost terminal stop the emulator and remove the FIFO.
import harness

OLDEST = (2, 6, 32)  # the oldest kernel these builds were measured on
TIMEOUT = harness.limit(60)  # seconds for one run; only a hung one takes this long


class Hung(Exception):
    """A run that did not end within TIMEOUT."""

# Every call the builds are known to make, with the kernel that brought it.
# A call newer than OLDEST is here only where the C library's fallback on an
# older kernel was measured (tests/README.md, "Kernels").
CALLS = {
    "brk": ("1.0", "musl's loader"),
    "close": ("1.0", "uClibc-ng's loader"),
    "exit": ("1.0", "uClibc-ng's _exit"),
    "exit_group": ("2.5.35", "musl's _exit"),
    "fstat": ("1.0", "uClibc-ng's loader"),
    "fstat64": ("2.4.0", "the fstat after the open"),
    "fstatat64": ("2.6.16", "musl's fstatat on kernels without statx"),
    "ioctl": ("1.0", "stdio asks if stdin and stdout are ttys"),
    "lstat64": ("2.4.0", "a stat of the path itself"),
    "mmap2": ("2.4.0", "the loaders"),
    "mprotect": ("1.0", "the loaders"),
    "munmap": ("1.0", "uClibc-ng's loader"),
    "open": ("1.0", "the FIFO; uClibc-ng's loader"),
    "read": ("1.0", "uClibc-ng's loader"),
    "readlinkat": ("2.6.16", "uClibc-ng's loader"),
    "set_tid_address": ("2.5.48", "musl's start-up"),
    "stat": ("1.0", "uClibc-ng's loader"),
    "stat64": ("2.4.0", "the stat of a symlink's target"),
    "statx": ("4.11", "musl's stat, lstat and fstat; before 4.11 it gets ENOSYS "
              "and makes stat64, lstat64 or fstat64 itself (measured on 2.6.32)"),
    "write": ("1.0", "the message"),
    "writev": ("2.0", "musl's stdio, for the report line"),
}

# Flags newer than OLDEST that an older call above may be given, which such
# a kernel then refuses (EINVAL) or ignores: per call, the argument, the
# flag (a bit where qemu prints the argument as a number, else its name),
# and the kernel that brought it.  glibc 2.36's fstat is
# fstatat64(fd, "", buf, AT_EMPTY_PATH): on 2.6.32 every fstat fails.
FLAGS = {
    "fstatat64": [(3, 0x1000, "AT_EMPTY_PATH", "2.6.39")],
    "open": [(1, "O_PATH", "O_PATH", "2.6.39"), (1, "O_TMPFILE", "O_TMPFILE", "3.11")],
}

# One call in qemu's log: PID NAME(ARGS) = RESULT, or an unknown number.
CALL = re.compile(r"^\d+ +(\w+)\((.*)$")
UNKNOWN = re.compile(r"^\d+ +Unknown syscall (\d+)")
# What splits ARGS: a string as qemu prints it (as is, in quotes), or
# anything up to the next comma or the closing parenthesis.
ARG = re.compile(r'\s*("[^"]*"|[^,()"]*)\s*([,)])')


def split(rest, fifo):
    """The arguments of a call, the FIFO's path as FIFO: REST is what
    follows the call's opening parenthesis in qemu's log."""
    rest = rest.replace('"%s"' % fifo, "FIFO")
    args = []
    while True:
        m = ARG.match(rest)
        if not m:
            return args
        args.append(m.group(1))
        rest = rest[m.end():]
        if m.group(2) == ")":
            return args


def version(v):
    return tuple(int(x) for x in v.split("."))


def run(cmd, args, scratch, named, fifo=None):
    """Run the build with qemu's log on (in SCRATCH); return its status,
    stdout, what a reader of FIFO got (if given) and the (name, arguments)
    of each call, the path NAMED as FIFO."""
    with tempfile.NamedTemporaryFile("r", dir=scratch) as log:
        r = harness.Reader(fifo) if fifo else None
        env = dict(os.environ, QEMU_STRACE="1", QEMU_LOG_FILENAME=log.name)
        try:
            p = subprocess.run(cmd + args, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            if r:
                r.close(1)
            raise Hung("still running after %d s: killed" % TIMEOUT)
        got = r.close(1 if p.returncode else TIMEOUT) if r else None
        calls = []
        for line in log.read().splitlines():
            m = CALL.match(line) or UNKNOWN.match(line)
            if m and m.re is UNKNOWN:
                calls.append(("syscall %s" % m.group(1), []))
            elif m:
                calls.append((m.group(1), split(m.group(2), named)))
    return p.returncode, p.stdout, got, calls


def delivery(calls):
    """The calls from the first that names the FIFO on, as the floor makes
    them."""
    out = []
    for n, a in calls:
        if not out and "FIFO" not in a:
            continue
        if n in ("statx", "fstatat64"):
            flags = a[2] if n == "statx" else a[3] if len(a) > 3 else ""
            if a[1] == '""' and "AT_EMPTY_PATH" in flags:
                n, a = "fstat64", a[:1]
            else:
                n, a = "lstat64" if "AT_SYMLINK_NOFOLLOW" in flags else "stat64", a[1:2]
        elif n == "openat" and a[0] == "AT_FDCWD":
            n, a = "open", a[1:]
        if n == "exit_group":
            n = "exit"
        if n in ("lstat64", "stat64", "fstat64"):
            a = a[:1]
        elif n == "open":
            a = [a[0], "|".join(f for f in a[1].split("|") if f != "O_LARGEFILE")]
        elif n == "write":
            a = [a[0], a[2]]
        out.append("%s(%s)" % (n, ",".join(a)))
    return out


def attempt(cmd, setup, fifo, target, clear, scratch):
    """CMD run on "hello" with FIFO made as SETUP says (a FIFO, a symlink
    to one, or nothing), as run() gives it."""
    clear()
    if setup == "fifo":
        os.mkfifo(fifo, 0o600)
        harness.mine(fifo)
    elif setup == "link":
        os.mkfifo(target, 0o600)
        harness.mine(target)
        os.symlink(os.path.basename(target), fifo)
        harness.mine(fifo)
    return run(cmd, ["hello"], scratch, fifo,
               target if setup == "link" else fifo if setup else None)


def floor(a, fifo, target, clear, scratch):
    """The floor's calls for each delivery against the tool's."""
    fails = []
    try:
        for what, setup in [("delivery", "fifo"), ("delivery through a symlink", "link")]:
            lists = []
            for who, cmd in [("wpipe", a.cmd), ("floor", a.cmd[:-1] + [a.floor])]:
                try:
                    code, _, got, calls = attempt(cmd, setup, fifo, target, clear, scratch)
                except Hung as e:
                    fails.append("%s, %s: %s" % (what, who, e))
                    lists.append(None)
                    continue
                lists.append(delivery(calls))
                print("%s, %s: %s" % (what, who, " ".join(lists[-1])))
                if not lists[-1]:
                    fails.append("%s, %s: no call names the FIFO (%s) in qemu's log"
                                 % (what, who, fifo))
                if (code, got) != (0, b"hello"):
                    fails.append("%s, %s: status %d, reader got %r; want 0, b'hello'"
                                 % (what, who, code, got))
            if None not in lists and lists[0] != lists[1]:
                fails.append("%s: the floor's calls are not the tool's" % what)
    finally:
        clear()
    for f in fails:
        print("FAIL: " + f)
    print("%d failures" % len(fails))
    return 1 if fails else 0


def known(a, fifo, target, clear, scratch):
    """The calls of each run against the table."""
    fails, seen = [], {}
    try:
        # what, set-up, status, stdout, what the reader must get
        for what, setup, status, out, got in [
                ("delivery", "fifo", 0, b"", b"hello"),
                ("delivery through a symlink", "link", 0, b"", b"hello"),
                ("refusal, no FIFO", None, 255, b"open failed!\n", None)]:
            try:
                code, o, g, calls = attempt(a.cmd, setup, fifo, target, clear, scratch)
            except Hung as e:
                fails.append("%s: %s" % (what, e))
                continue
            if (code, o, g) != (status, out, got):
                fails.append("%s: status %d, stdout %r, reader got %r; want %d, %r, %r"
                             % (what, code, o, g, status, out, got))
            if not calls:
                fails.append("%s: no calls recorded (is the command qemu-arm?)" % what)
            print("%s: %s" % (what, " ".join(n for n, _ in calls)))
            for n, args in calls:
                seen.setdefault((n, tuple(args)), what)
    finally:
        clear()

    oldest = ".".join(map(str, OLDEST))
    unknown = set()
    for (n, argv), what in sorted(seen.items()):
        args = ",".join(argv)
        if n not in CALLS:
            if n not in unknown:
                fails.append("%s makes %s(%s), which is not known to work on %s (%s)"
                             % (what, n, args, oldest, __file__))
            unknown.add(n)
            continue
        for i, flag, name, since in FLAGS.get(n, []):
            v = argv[i] if i < len(argv) else ""
            try:
                on = int(v, 0) & flag if isinstance(flag, int) else re.search(r"\b%s\b" % flag, v)
            except ValueError:
                on = name in v
            if on and version(since) > OLDEST:
                fails.append("%s makes %s(%s): %s needs %s, the oldest kernel is %s"
                             % (what, n, args, name, since, oldest))
    for f in fails:
        print("FAIL: " + f)
    print("%d distinct calls, %d failures" % (len({n for n, _ in seen}), len(fails)))
    return 1 if fails else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fifo", required=True, type=harness.fifo_path)
    ap.add_argument("--floor", help="compare this floor's calls with the tool's")
    ap.add_argument("cmd", nargs="+")
    a = ap.parse_args()
    fifo = a.fifo
    target = fifo + ".target"

    def clear():
        for p in (fifo, target):
            harness.clear(p)

    with harness.Owned(fifo) as scratch:
        if a.floor:
            return floor(a, fifo, target, clear, scratch)
        return known(a, fifo, target, clear, scratch)


if __name__ == "__main__":
    sys.exit(harness.run(main))
