#!/usr/bin/env python3
"""Delivery under load: concurrent writers, then a randomized run.

    python3 bench/stress.py [--preset P ...] [--writers N] [--messages M] [--seed S]

For each preset (default: native and arm-uclibc-static, where the machine
can build them) it builds the tests' wpipe, then:

  concurrent  N writers at once (1,000 natively, 200 under qemu), each with a
              distinct 128-byte message, to one reader;
  randomized  M messages (default 5,000) of random bytes 1-255 and random
              lengths 0-1,000, one writer at a time; each must arrive as its
              first 128 bytes.

It prints messages sent, received whole, interleaved and lost, and fails
unless the last two are 0 (and every run exited 0).

What tests/stress.sh (the device's run, which also runs on the host) does
and this does not: writers piled up behind a stalled reader with the
memory they hold, a reader killed and restarted while writers arrive (each
writer's status, SIGPIPE included), and a board short of memory; and it
needs only sh and busybox, so it runs on a board.
"""
import argparse
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests"))
import harness as procs  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build(preset):
    d = os.path.join(TOP, "build", preset)
    subprocess.run(["cmake", "--preset", preset], cwd=TOP, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", d, "--target", "wpipe-test"], check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(d, "tests", "wpipe-test.run")) as f:
        fifo, *cmd = f.read().splitlines()
    return cmd, fifo


# What Reader.take() writes to find the end of what came before it: no
# message holds a NUL byte, as none can be in an argument.
MARK = b"\0end of the writes so far\0"


class Reader:
    """Holds both ends of the FIFO, so end of file comes only at close(),
    which also removes the FIFO (as leaving a `with` block does)."""

    def __init__(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.lexists(path):
            os.unlink(path)
        os.mkfifo(path)
        self.path, self.t, self.taken = path, None, 0
        self.rfd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.wfd = os.open(path, os.O_WRONLY)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.wfd is not None:
            self.close()

    def drain(self):
        """What has arrived so far (the reader is non-blocking)."""
        chunks = []
        while True:
            try:
                b = os.read(self.rfd, 65536)
            except BlockingIOError:
                break
            chunks.append(b)
        return b"".join(chunks)

    def follow(self):
        """Read in a thread until close(), for writers that would fill the pipe."""
        os.set_blocking(self.rfd, True)
        self.data = b""
        self.cond = threading.Condition()
        self.t = threading.Thread(target=self._loop, daemon=True)
        self.t.start()

    def _loop(self):
        while True:
            b = os.read(self.rfd, 65536)
            with self.cond:
                self.data += b
                self.cond.notify()
            if not b:
                return

    def take(self):
        """What arrived since the last take(), up to every write that ended
        before this call (a following reader only)."""
        os.write(self.wfd, MARK)
        with self.cond:
            self.cond.wait_for(lambda: MARK in self.data)
            got, self.data = self.data.split(MARK, 1)
        self.taken += len(got)
        return got

    def close(self):
        """Closes the FIFO and removes it; what a following reader read
        since the last take()."""
        os.close(self.wfd)
        self.wfd = None
        if self.t:
            # The end of file comes once every writer has closed it.
            self.t.join()
        os.close(self.rfd)
        os.unlink(self.path)
        return self.data if self.t else b""


def report(what, sent, whole, interleaved, lost, bad_exit):
    print("  %-10s sent %6d  received whole %6d  interleaved %d  lost %d%s" % (
        what, sent, whole, interleaved, lost,
        "  bad exits %d" % bad_exit if bad_exit else ""))
    return interleaved == 0 and lost == 0 and bad_exit == 0 and whole == sent


def concurrent(cmd, fifo, n):
    msgs = [(b"%06d:" % i).ljust(128, bytes([33 + i % 94])) for i in range(n)]
    # Each writer's output goes to a file of its own, which this process
    # closes once the writer has it: the harness holds no descriptor per writer.
    with Reader(fifo) as r, tempfile.TemporaryDirectory() as d:
        r.follow()
        writers = []
        for i, m in enumerate(msgs):
            with open(os.path.join(d, str(i)), "wb") as out:
                writers.append(subprocess.Popen(cmd + [m], stdout=out, stderr=subprocess.STDOUT))
        bad = sum(1 for i, p in enumerate(writers)
                  if p.wait() != 0 or os.path.getsize(os.path.join(d, str(i))))
        data = r.close()
    chunks = [data[i:i + 128] for i in range(0, len(data), 128)]
    sent = set(msgs)
    whole = len(set(c for c in chunks if c in sent))
    interleaved = sum(1 for c in chunks if c not in sent)
    return report("concurrent", n, whole, interleaved, n - whole, bad)


def randomized(cmd, fifo, m, seed):
    rnd = random.Random(seed)
    whole = interleaved = lost = bad = 0
    with Reader(fifo) as r:
        for _ in range(m):
            msg = bytes(rnd.randint(1, 255) for _ in range(rnd.randint(0, 1000)))
            p = subprocess.run(cmd + [msg], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if p.stdout or p.returncode != 0:
                bad += 1
            got = r.drain()
            if got == msg[:128]:
                whole += 1
            elif got:
                interleaved += 1
            else:
                lost += 1
    return report("randomized", m, whole, interleaved, lost, bad)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--preset", action="append")
    ap.add_argument("--writers", type=int, help="default 1000 natively, 200 under qemu")
    ap.add_argument("--messages", type=int, default=5000)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    # The writers cost this process no descriptor each; the soft limit is
    # raised anyway, so that it never caps --writers.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    presets = a.preset or ["native"] + (
        ["arm-uclibc-static"] if shutil.which("qemu-arm") and shutil.which("arm-linux-gnueabi-g++")
        else [])
    ok = True
    for preset in presets:
        cmd, fifo = build(preset)
        emulated = len(cmd) > 1
        n = a.writers or (200 if emulated else 1000)
        print("%s (%s):" % (preset, " ".join(cmd[:-1]) if emulated else "native"))
        ok &= concurrent(cmd, fifo, n)
        ok &= randomized(cmd, fifo, a.messages, a.seed)
    print("stress: %s" % ("passed" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(procs.run(main))
