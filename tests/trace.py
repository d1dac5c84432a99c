#!/usr/bin/env python3
"""What only a tracer on the host can show: faults injected into the tool's
system calls with strace, and the calls it makes.

    trace.py --fifo PATH [--strace STRACE] -- COMMAND...

PATH is the FIFO path compiled into the binary that COMMAND runs.  Each case
checks what the reader got, stdout byte for byte, that stderr is empty and
the exit status.  Prints PASS:/FAIL: lines and "N passed, N failed".
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import threading

TIMEOUT = 60  # seconds for one run; only a hung tool ever waits this long


def report(iw, ilen):
    return b"iw != ilen:iw = %d,ilen = %d\n" % (iw, ilen)


class Reader:
    """Opens the FIFO for reading (waiting for a writer) and reads to end of
    file in a thread."""

    def __init__(self, path):
        self.path, self.data = path, None
        self.thread = threading.Thread(target=self._drain, daemon=True)
        self.thread.start()

    def _drain(self):
        fd = os.open(self.path, os.O_RDONLY)
        chunks = []
        while True:
            b = os.read(fd, 65536)
            if not b:
                break
            chunks.append(b)
        os.close(fd)
        self.data = b"".join(chunks)

    def close(self):
        """The bytes read, or None if no writer ever opened the FIFO."""
        self.thread.join(TIMEOUT)
        if self.thread.is_alive():
            # Never joined by a writer: let the blocked open return.
            os.close(os.open(self.path, os.O_RDWR))
            self.thread.join(TIMEOUT)
            return None
        return self.data


def check(what, got, want):
    if got != want:
        raise AssertionError("%s: got %r, want %r" % (what, got, want))


class Harness:
    def __init__(self, fifo, strace, cmd):
        self.fifo, self.strace, self.cmd = fifo, strace, cmd

    def fresh(self, fifo=True):
        if os.path.lexists(self.fifo):
            os.unlink(self.fifo)
        if fifo:
            os.mkfifo(self.fifo, 0o600)

    def run(self, args, inject=None, log=os.devnull, sigpipe=signal.SIG_DFL,
            stdout_closed=False):
        """Run the tool under strace; return (status, stdout, stderr)."""
        cmd = [self.strace, "-f", "-xx", "-o", log]
        if inject:
            cmd += ["-e", "inject=" + inject]
        cmd += self.cmd + list(args)
        if stdout_closed:
            cmd = ["sh", "-c", 'exec "$@" >&-', "sh"] + cmd
        # LeakSanitizer cannot run under a tracer; the other checks can.
        opts = os.environ.get("ASAN_OPTIONS", "")
        env = dict(os.environ, ASAN_OPTIONS=(opts + ":" if opts else "") + "detect_leaks=0")
        # Python ignores SIGPIPE; restore_signals gives the child the default.
        p = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                           restore_signals=sigpipe == signal.SIG_DFL, timeout=TIMEOUT)
        return p.returncode, p.stdout, p.stderr

    def expect(self, res, status, out):
        code, o, e = res
        check("stdout", o, out)
        check("stderr", e, b"")
        check("exit status", code, status)

    def calls(self, args, reader=True):
        """Run the tool, with a reader if asked; return its result, what the
        reader got and the tool's system calls."""
        with tempfile.NamedTemporaryFile("r") as log:
            r = Reader(self.fifo) if reader else None
            res = self.run(args, log=log.name)
            lines = log.read().splitlines()
        return res, r.close() if r else None, [line.split(None, 1)[1] for line in lines]


def cases(h):
    hexpath = "".join("\\x%02x" % b for b in os.fsencode(h.fifo))

    def on_path(calls):
        return [c for c in calls if '"%s"' % hexpath in c]

    def fault(args, inject, status, out, got, **kw):
        def case():
            h.fresh()
            r = Reader(h.fifo)
            h.expect(h.run(args, inject=inject, **kw), status, out)
            check("reader got", r.close(), got)
        return case

    # name, arguments, injection, status, stdout, what the reader gets, options
    table = [
        ("failed write: report line with -1, status 255", [b"E" * 200],
         "write:error=EIO:when=1", 255, report(-1, 128), b"", {}),
        ("short write: report line, status 255", [b"hello"],
         "write:retval=3:when=1", 255, report(3, 5), b"", {}),
        ("short write, stdout closed: the report reaches no reader", [b"hello"],
         "write:retval=3:when=1", 255, b"", b"", {"stdout_closed": True}),
        ("reader gone, SIGPIPE default: killed by the signal, no line", [b"hello"],
         "write:error=EPIPE:signal=SIGPIPE:when=1", -signal.SIGPIPE, b"", b"", {}),
        ("reader gone, SIGPIPE ignored: report line with -1, status 255", [b"hello"],
         "write:error=EPIPE:signal=SIGPIPE:when=1", 255, report(-1, 5), b"",
         {"sigpipe": signal.SIG_IGN}),
    ]
    for name, args, inject, status, out, got, kw in table:
        yield name, fault(args, inject, status, out, got, **kw)

    def delivered(msg):
        def case():
            h.fresh()
            res, got, calls = h.calls([msg])
            h.expect(res, 0, b"")
            check("reader got", got, msg)
            path = on_path(calls)
            opens = [c for c in path if c.startswith(("open(", "openat("))]
            check("calls on the FIFO's path", len(path), 2)
            check("opens of the FIFO", len(opens), 1)
            check("open flags", opens[0].split(", ")[-1].split(")")[0], "O_WRONLY")
            check("first call on the path is a stat", path[0].split("(")[0] in
                  ("stat", "stat64", "newfstatat", "fstatat64", "statx"), True)
            fd = opens[0].rsplit("= ", 1)[1]
            hexmsg = "".join("\\x%02x" % b for b in msg)
            writes = [c for c in calls if c.startswith(("write(", "writev(", "pwrite"))]
            check("writes", [" ".join(w.split()) for w in writes],
                  ['write(%s, "%s", %d) = %d' % (fd, hexmsg, len(msg), len(msg))])
        return case
    yield "one stat, one write-only open, one write", delivered(b"hello")
    yield "empty argument: opened, one write of 0 bytes", delivered(b"")

    def device_unopened():
        h.fresh(fifo=False)
        os.symlink("/dev/null", h.fifo)
        res, _, calls = h.calls([b"hello"], reader=False)
        h.expect(res, 255, b"open failed!\n")
        check("opens of the path", [c for c in on_path(calls)
                                    if c.startswith(("open(", "openat("))], [])
    yield "symlink to a device: refused before any open", device_unopened

    def no_argument():
        h.fresh()
        res, _, calls = h.calls([], reader=False)
        h.expect(res, 255, b"argc err!\n")
        check("calls on the FIFO's path", on_path(calls), [])
    yield "no argument: the path is not touched", no_argument


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fifo", required=True)
    ap.add_argument("--strace", default="strace")
    ap.add_argument("cmd", nargs="+")
    a = ap.parse_args()
    h = Harness(os.path.abspath(a.fifo), a.strace, a.cmd)
    os.makedirs(os.path.dirname(h.fifo), exist_ok=True)
    passed = failed = 0
    for name, fn in cases(h):
        try:
            fn()
        except (AssertionError, subprocess.TimeoutExpired) as e:
            print("FAIL: %s: %s" % (name, e))
            failed += 1
        else:
            print("PASS: %s" % name)
            passed += 1
        finally:
            h.fresh(fifo=False)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
