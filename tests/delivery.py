#!/usr/bin/env python3
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
"""Delivery under load: concurrent writers, then random messages.

    delivery.py --fifo PATH [--writers N] [--messages M] [--seed S] [--limit SECONDS]
                -- COMMAND...

PATH is the FIFO path compiled into the binary that COMMAND runs (the binary
itself, or an emulator and the binary); a reader here holds both its ends,
so no writer waits for one.

  concurrent  N writers started at once (default 1000), each with a
              distinct 128-byte message;
  random      M messages (default 5000) of random bytes 1-255 and random
              lengths 0-1000 (S picks them), one writer at a time; each
              must arrive as its first 128 bytes (a tool that stops at
              byte 255 fails here).

Each counts the messages received whole (each time one arrived),
duplicated (arrived more than once), interleaved and lost, and passes only
if every message arrived whole once, none interleaved, and every run
exited 0 with nothing on stdout or stderr.  SECONDS (20) bounds each wait:
a run of the random case, the concurrent writers (of which one at least
must end every SECONDS), and the reader's end; WPIPE_TEST_LIMIT lowers it.
A case that outlives it fails, naming what still ran, and the random case
stops at its first.  PATH must be free: a FIFO,
file or anything else there is refused (exit 2), unless a run killed
outright left it (harness.Owned).  Prints PASS:/FAIL: lines and
"N passed, N failed".  The device's run under load is tests/stress.sh.
"""
import argparse
import functools
import os
import random
import resource
import signal
import subprocess
import sys
from collections import Counter

import harness


def counted(sent, whole, duplicated, interleaved, lost, bad):
    what = ("sent %d, received whole %d, duplicated %d, interleaved %d, lost %d, "
            "bad exits %d" % (sent, whole, duplicated, interleaved, lost, bad))
    if duplicated or interleaved or lost or bad or whole != sent:
        raise AssertionError(what)
    return what


def concurrent(cmd, fifo, d, n, secs):
    msgs = [(b"%06d:" % i).ljust(128, bytes([33 + i % 94])) for i in range(n)]
    # Each writer's output goes to a file of its own, which this process
    # closes once the writer has it: it holds no descriptor per writer.
    with harness.Reader(fifo, hold=True) as r:
        writers = []
        for i, m in enumerate(msgs):
            with open(os.path.join(d, str(i)), "wb") as out:
                writers.append(subprocess.Popen(cmd + [m], stdin=subprocess.DEVNULL,
                                                stdout=out, stderr=subprocess.STDOUT))
        hung = harness.wait_all(writers, secs)
        if hung:
            raise AssertionError("killed: %d of %d writers still running after %d s with none "
                                 "ending" % (hung, n, secs))
        bad = sum(1 for i, p in enumerate(writers)
                  if p.returncode != 0 or os.path.getsize(os.path.join(d, str(i))))
        data = r.close(secs)
        if data is None:
            raise AssertionError("the reader saw no end of file %d s after the last writer "
                                 "ended: a process holds the FIFO open" % secs)
    chunks = Counter(data[i:i + 128] for i in range(0, len(data), 128))
    sent = set(msgs)
    whole = sum(k for c, k in chunks.items() if c in sent)
    distinct = sum(1 for c in chunks if c in sent)
    interleaved = sum(k for c, k in chunks.items() if c not in sent)
    return counted(n, whole, whole - distinct, interleaved, n - distinct, bad)


def randomized(cmd, fifo, m, seed, secs):
    rnd = random.Random(seed)
    whole = duplicated = interleaved = lost = bad = 0
    with harness.Reader(fifo, hold=True) as r:
        for i in range(m):
            msg = bytes(rnd.randint(1, 255) for _ in range(rnd.randint(0, 1000)))
            p = subprocess.Popen(cmd + [msg], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            try:
                out = p.communicate(timeout=secs)[0]
            except subprocess.TimeoutExpired:
                harness.kill([p.pid] + harness.descendants(p.pid), signal.SIGKILL)
                p.communicate()
                raise AssertionError("killed: message %d of %d still running after %d s"
                                     % (i + 1, m, secs))
            if out or p.returncode != 0:
                bad += 1
            got, cut = r.take(secs), msg[:128]
            k = len(got) // len(cut) if cut else 1
            if k and got == cut * k:
                whole += k
                duplicated += k - 1
            elif got:
                interleaved += 1
            else:
                lost += 1
    return counted(m, whole, duplicated, interleaved, lost, bad)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fifo", required=True, type=harness.fifo_path)
    ap.add_argument("--writers", type=harness.count, default=1000)
    ap.add_argument("--messages", type=harness.count, default=5000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--limit", type=harness.count, default=20)
    ap.add_argument("cmd", nargs="+")
    a = ap.parse_args()
    fifo, secs = a.fifo, harness.limit(a.limit)
    # The writers cost this process no descriptor each; the soft limit is
    # raised anyway, so that it never caps --writers.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    with harness.Owned(fifo) as scratch:
        return harness.run_cases([
            ("%d concurrent writers, each a distinct 128-byte message" % a.writers,
             functools.partial(concurrent, a.cmd, fifo, scratch, a.writers, secs)),
            ("%d random messages, one writer at a time, each its first 128 bytes"
             % a.messages, functools.partial(randomized, a.cmd, fifo, a.messages, a.seed, secs))])


if __name__ == "__main__":
    sys.exit(harness.run(main))
