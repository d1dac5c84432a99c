#!/usr/bin/env python3
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
"""What only a tracer on the host can show: faults injected into the tool's
system calls with strace, the calls it makes, and a path swapped between its
lstat and its open.

    trace.py --fifo PATH [--strace STRACE] -- COMMAND...

PATH is the FIFO path compiled into the binary that COMMAND runs: the binary
itself, or an emulator such as qemu-arm and the binary.  strace follows only
the calls on PATH and on a descriptor open on it (-P), so an emulator's own
calls are neither counted nor injected into.  Each case checks what the
reader got, stdout byte for byte, that stderr is empty and the exit status;
each fault injected into the write, that the write is not tried again.
Prints PASS:/FAIL: lines and "N passed, N failed".  PATH must be free: a
FIFO, file or anything else there is refused (exit 2), unless a run killed
outright left it (harness.Owned).
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

import harness

# seconds for one run, besides an open held back; only a hung tool ever
# waits this long (WPIPE_TEST_LIMIT lowers it)
TIMEOUT = harness.limit(60)
DELAYS = (2, 4, 8, 16, 32)  # seconds the open is held back while the path is swapped


def report(iw, ilen):
    return b"iw != ilen:iw = %d,ilen = %d\n" % (iw, ilen)


class Tracer:
    def __init__(self, fifo, strace, cmd, scratch):
        self.fifo, self.strace, self.cmd, self.scratch = fifo, strace, cmd, scratch

    def fresh(self, fifo=True):
        harness.clear(self.fifo)
        if fifo:
            os.mkfifo(self.fifo, 0o600)
            harness.mine(self.fifo)

    def start(self, args, inject=None, log=os.devnull, sigpipe=signal.SIG_DFL,
              stdout_closed=False, every_call=False, stamps=False):
        """Start the tool under strace, tracing and injecting into only the
        calls on the FIFO's path and on descriptors open on it, or into
        every call if asked; each line stamped with the wall clock's
        seconds at the call's entry, if asked."""
        # Quiet as -qq, and about a symlink that -P resolves.
        cmd = [self.strace, "-f", "-e", "quiet=attach,personality,exit,path-resolution",
               "-xx", "-o", log]
        if stamps:
            cmd += ["-ttt"]
        if not every_call:
            cmd += ["-P", self.fifo]
        if inject:
            cmd += ["-e", "inject=" + inject]
        cmd += self.cmd + list(args)
        if stdout_closed:
            cmd = ["sh", "-c", 'exec "$@" >&-', "sh"] + cmd
        # LeakSanitizer cannot run under a tracer; the other checks can.
        opts = os.environ.get("ASAN_OPTIONS", "")
        env = dict(os.environ, ASAN_OPTIONS=(opts + ":" if opts else "") + "detect_leaks=0")
        # Python ignores SIGPIPE; restore_signals gives the child the default.
        return subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                restore_signals=sigpipe == signal.SIG_DFL)

    @staticmethod
    def stop(p):
        """Kill a run: the tool, as strace killed would let it go on
        holding stdout and stderr open; then strace, unless it ended with
        the tool, reaping it."""
        harness.kill(harness.descendants(p.pid), signal.SIGKILL)
        try:
            p.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()

    def wait(self, p, held=0):
        """Wait for a run (killed after TIMEOUT, and HELD seconds more for an
        open held back); return (status, stdout, stderr)."""
        try:
            out, err = p.communicate(timeout=TIMEOUT + held)
        except subprocess.TimeoutExpired:
            self.stop(p)
            raise
        return p.returncode, out, err

    def run(self, args, **kw):
        """Run the tool under strace; return (status, stdout, stderr)."""
        return self.wait(self.start(args, **kw))

    def expect(self, res, status, out):
        code, o, e = res
        harness.check("stdout", o, out)
        harness.check("stderr", e, b"")
        harness.check("exit status", code, status)

    def calls(self, args, reader=True, every_call=False):
        """Run the tool, with a reader if asked; return its result, what the
        reader got and its system calls on the path and the descriptor (or
        all of them)."""
        with self.log() as log:
            r = harness.Reader(self.fifo) if reader else None
            res = self.run(args, log=log.name, every_call=every_call)
            text = log.read()
        return res, r.close() if r else None, syscalls(text, self.fifo)

    def log(self):
        """A file for strace's log, removed when closed."""
        return tempfile.NamedTemporaryFile("r", dir=self.scratch)


# One finished call in strace's log: PID [SECONDS] NAME(ARGS) = RESULT.
CALL = re.compile(r"^\d+ +(?:\d+\.\d+ +)?(\w+)\((.*)\) += (.*)$")
# The open's flags, for a FIFO at the path and for a symlink to one.
NOFOLLOW = "O_WRONLY|O_NOCTTY|O_NOFOLLOW"
FOLLOW = "O_WRONLY|O_NOCTTY"
STATS = ("stat", "stat64", "lstat", "lstat64", "fstat", "fstat64", "newfstatat",
         "fstatat64", "statx")


def syscalls(text, fifo):
    """The finished calls in a log, each told the same way whichever form
    the C library or the emulator used: "stat PATH|FD MODE = R" (stat,
    fstat, newfstatat, statx...; "lstat" where it does not follow a
    symlink), "open PATH FLAGS = R" (open, openat), or "NAME ARGS = R",
    with FIFO for the FIFO's path."""
    text = text.replace('"%s"' % "".join("\\x%02x" % b for b in os.fsencode(fifo)), "FIFO")
    out = []
    for line in text.splitlines():
        m = CALL.match(line)
        if not m:
            continue
        name, raw, res = m.groups()
        res = re.sub(r" \((INJECTED|DELAYED)\)$", "", res)
        args = raw
        while True:
            flat = re.sub(r"\{[^{}]*\}", "{}", args)
            if flat == args:
                break
            args = flat
        args = [x.strip() for x in args.split(",")]
        if args[0] == "AT_FDCWD":
            args = args[1:]
        if name in STATS:
            mode = re.search(r"stx?_mode=(S_IF[A-Z]+)", raw)
            stat = "lstat" if name.startswith("lstat") or "AT_SYMLINK_NOFOLLOW" in raw else "stat"
            out.append("%s %s %s = %s" % (stat, args[0], mode.group(1) if mode else "-", res))
        elif name in ("open", "openat"):
            out.append("open %s %s = %s" % (args[0], args[1], res))
        else:
            out.append("%s %s = %s" % (name, " ".join(args), res))
    return out


def cases(h):
    def fault(args, inject, status, out, got, **kw):
        def case():
            h.fresh()
            r = harness.Reader(h.fifo)
            with h.log() as log:
                res = h.run(args, inject=inject, log=log.name, **kw)
                calls = syscalls(log.read(), h.fifo)
            # Whatever the write returned, it is not tried again.
            writes = [c for c in calls if c.split()[0] in ("write", "writev")]
            if len(writes) != 1:
                raise AssertionError("writes to the FIFO: %r, want one" % writes)
            h.expect(res, status, out)
            harness.check("reader got", r.close(), got)
        return case

    # The report line is printf's, so these check each C library's printf
    # too (uClibc-ng's older one on the ARM builds).
    # name, arguments, injection, status, stdout, what the reader gets, options
    table = [
        ("failed write: report line with -1, status 255", [b"E" * 200],
         "write:error=EIO:when=1", 255, report(-1, 128), b"", {}),
        ("write interrupted (EINTR): report line with -1, status 255", [b"hello"],
         "write:error=EINTR:when=1", 255, report(-1, 5), b"", {}),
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

    # The delivery path: a FIFO at the path is opened with O_NOFOLLOW; a
    # symlink there is followed, to a FIFO only.
    def delivered(msg, link=False):
        def case():
            h.fresh(fifo=not link)
            if link:
                os.mkfifo(h.fifo + ".target", 0o600)
                harness.mine(h.fifo + ".target")
                os.symlink(h.fifo + ".target", h.fifo)
                harness.mine(h.fifo)
            try:
                res, got, calls = h.calls([msg])
            finally:
                if link:
                    os.unlink(h.fifo + ".target")
            h.expect(res, 0, b"")
            harness.check("reader got", got, msg)
            fd = ([c.rsplit(" = ", 1)[1] for c in calls if c.startswith("open ")] + ["FD"])[0]
            data = '"%s"' % "".join("\\x%02x" % b for b in msg)
            want = ["lstat FIFO S_IFIFO = 0", "open FIFO %s = %s" % (NOFOLLOW, fd)]
            if link:
                want = ["lstat FIFO S_IFLNK = 0", "stat FIFO S_IFIFO = 0",
                        "open FIFO %s = %s" % (FOLLOW, fd)]
            harness.check("calls on the path and its descriptor", calls, want + [
                "stat %s S_IFIFO = 0" % fd,
                "write %s %s %d = %d" % (fd, data, len(msg), len(msg))])
        return case
    yield "lstat, write-only open, fstat, one write", delivered(b"hello")
    yield "empty argument: opened, one write of 0 bytes", delivered(b"")
    yield "symlink to a FIFO: lstat, stat, open following it", delivered(b"hello", link=True)

    def swapped(link, stdout_closed):
        # The open is held back; meanwhile a regular file, or a symlink to
        # one, replaces the FIFO that the lstat saw.  A file is opened (as
        # fd 1 with stdout closed) and left unwritten; a symlink fails the
        # open itself, so what it names is never opened.  Each is made at
        # PATH.target, then renamed to PATH.
        def attempt(delay):
            """One run with the open held back for delay seconds: its result
            and calls, or None if the rename may have come after the open."""
            h.fresh()
            swap = h.fifo + ".target"
            kept = os.path.join(h.scratch, "kept") if link else h.fifo
            keep = b"keep\n"
            with open(kept if link else swap, "wb") as f:
                f.write(keep)
            if link:
                os.symlink(kept, swap)
            harness.mine(swap)
            try:
                with h.log() as log:
                    p = h.start([b"hello"], log=log.name, stdout_closed=stdout_closed,
                                stamps=True,
                                inject="open,openat:delay_enter=%d:when=1" % (delay * 1000000))
                    end = time.monotonic() + TIMEOUT
                    while True:
                        text = log.read()
                        log.seek(0)
                        m = re.search(r"^\d+ +(\d+\.\d+) +open(at)?\(", text, re.M)
                        if m or p.poll() is not None or time.monotonic() > end:
                            break
                        time.sleep(0.01)
                    os.rename(swap, h.fifo)
                    done = time.time()
                    harness.mine(h.fifo)
                    # strace stamps each line at its call's entry and holds
                    # the open from its own entry, after the stamps of the
                    # lines before it: a rename done before the last of those
                    # plus the delay came before the open ran.  The delay is
                    # timed on the monotonic clock, the stamps on the wall
                    # clock: NTP slews both alike; a step of the wall clock
                    # during the run is not allowed for.
                    before = re.findall(r"^\d+ +(\d+\.\d+) ", text[:m.start()], re.M) if m else []
                    if before and done >= float(before[-1]) + delay:
                        # The host stalled past the delay: the open may have
                        # found the FIFO and be waiting for a reader.
                        h.stop(p)
                        return None
                    res = h.wait(p, delay)
                    log.seek(0)
                    calls = syscalls(log.read(), h.fifo)
                with open(kept, "rb") as f:
                    harness.check("the regular file", f.read(), keep)
            finally:
                for f in (swap, kept):
                    if os.path.lexists(f):
                        os.unlink(f)
            return res, calls

        def case():
            # A busy host may stall past the delay between the open's entry
            # and the rename; then the run tells nothing and is tried again
            # with the delay doubled.  Only a host stalled past each of them,
            # pathologically, fails here: then the setup never reached the
            # state the case checks, and says so.
            for delay in DELAYS:
                got = attempt(delay)
                if got:
                    break
            else:
                raise AssertionError("the path was never swapped before the open: "
                                     "the host stalled past each delay, %r s" % (DELAYS,))
            res, calls = got
            h.expect(res, 255, b"" if stdout_closed else b"open failed!\n")
            if link:
                harness.check("the lstat and the open", calls, [
                    "lstat FIFO S_IFIFO = 0",
                    "open FIFO %s = -1 ELOOP (Too many levels of symbolic links)" % NOFOLLOW])
            else:
                opened = [c.rsplit(" = ", 1)[1] for c in calls if c.startswith("open ")]
                fd = "1" if stdout_closed else (opened + ["FD"])[0]
                harness.check("the lstat, the open and the fstat", calls[:3], [
                    "lstat FIFO S_IFIFO = 0",
                    "open FIFO %s = %s" % (NOFOLLOW, fd),
                    "stat %s S_IFREG = 0" % fd])
                harness.check("writes", [c for c in calls if c.startswith("write")], [])
            return "the open held back %d s" % delay if delay != DELAYS[0] else None
        return case
    for name, link, closed in [
            ("FIFO swapped for a regular file before the open: left unwritten", False, False),
            ("the same, stdout closed: the file opened as fd 1 is left as it was", False, True),
            ("FIFO swapped for a symlink before the open: the open fails", True, False)]:
        yield name, swapped(link, closed)

    def device_unopened():
        h.fresh(fifo=False)
        os.symlink("/dev/null", h.fifo)
        harness.mine(h.fifo)
        # Every call, as strace -P would follow the link and say so.
        res, _, calls = h.calls([b"hello"], reader=False, every_call=True)
        h.expect(res, 255, b"open failed!\n")
        harness.check("opens of the path", [c for c in calls if c.startswith("open FIFO ")], [])
    yield "symlink to a device: refused before any open", device_unopened

    def no_argument():
        h.fresh()
        res, _, calls = h.calls([], reader=False)
        h.expect(res, 255, b"argc err!\n")
        harness.check("calls on the path", calls, [])
    yield "no argument: the path is not touched", no_argument


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fifo", required=True, type=harness.fifo_path)
    ap.add_argument("--strace", default="strace")
    ap.add_argument("cmd", nargs="+")
    a = ap.parse_args()
    fifo = a.fifo
    with harness.Owned(fifo) as scratch:
        h = Tracer(fifo, a.strace, a.cmd, scratch)
        return harness.run_cases(cases(h), after=lambda: h.fresh(fifo=False))


if __name__ == "__main__":
    sys.exit(harness.run(main))
