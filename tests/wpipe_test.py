#!/usr/bin/env python3
"""Drive a built wpipe as a whole process against real FIFOs.

    wpipe_test.py --fifo PATH [--group G] [--wrapped WHY] -- COMMAND...

PATH is the FIFO path compiled into the binary under test.  COMMAND runs it:
the binary itself, or an emulator or checker followed by the binary.  With
--wrapped, the cases that must trace the tool's own system calls with strace
are skipped, since strace would see the wrapper instead.

Each case checks what the reader got, stdout byte for byte, that stderr is
empty, the exit status, and what became of the path.
"""
import argparse
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

TIMEOUT = 60  # seconds for one run; only a hung tool ever waits this long
ARGC = b"argc err!\n"
OPEN = b"open failed!\n"


def report(iw, ilen):
    return b"iw != ilen:iw = %d,ilen = %d\n" % (iw, ilen)


class Skip(Exception):
    pass


class Reader:
    """The reading end of the FIFO, drained by a thread.

    held=False: a plain reader that opens (waiting for a writer) and reads
    to end of file.  held=True: the harness also holds a write end, so that
    end of file comes only at close(), after every writer has run.
    """

    def __init__(self, path, held=False):
        self.path, self.held, self.data, self.opened = path, held, b"", False
        self.wfd = None
        if held:
            rfd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
            self.wfd = os.open(path, os.O_WRONLY)
            os.set_blocking(rfd, True)
            self.thread = threading.Thread(target=self._drain, args=(rfd,))
        else:
            self.thread = threading.Thread(target=self._open_and_drain)
        self.thread.daemon = True
        self.thread.start()

    def _open_and_drain(self):
        self._drain(os.open(self.path, os.O_RDONLY))

    def _drain(self, fd):
        self.opened = True
        chunks = []
        while True:
            b = os.read(fd, 65536)
            if not b:
                break
            chunks.append(b)
        os.close(fd)
        self.data = b"".join(chunks)

    def close(self, wait=30):
        """Return the bytes read, or None if no writer ever opened the FIFO."""
        if self.wfd is not None:
            os.close(self.wfd)
        self.thread.join(wait)
        if self.thread.is_alive():
            # Never joined by a writer: release the blocked open.
            os.close(os.open(self.path, os.O_WRONLY | os.O_NONBLOCK))
            self.thread.join(wait)
            return None
        return self.data


class Harness:
    def __init__(self, fifo, cmd):
        self.fifo, self.cmd = fifo, cmd
        self.dir = os.path.dirname(fifo)

    def clear(self):
        if os.path.isdir(self.fifo) and not os.path.islink(self.fifo):
            shutil.rmtree(self.fifo)
        elif os.path.lexists(self.fifo):
            os.unlink(self.fifo)

    def mkfifo(self, mode=0o600):
        self.clear()
        os.mkfifo(self.fifo, mode)

    def start(self, args, prefix=(), sigpipe=signal.SIG_DFL, stdout_closed=False):
        def child():
            signal.signal(signal.SIGPIPE, sigpipe)
            if stdout_closed:
                os.close(1)
        env = None
        if prefix:
            # LeakSanitizer cannot run under a tracer; the other checks can.
            opts = os.environ.get("ASAN_OPTIONS", "")
            env = dict(os.environ, ASAN_OPTIONS=(opts + ":" if opts else "") + "detect_leaks=0")
        return subprocess.Popen(list(prefix) + self.cmd + list(args), env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=child,
                                restore_signals=False)

    def run(self, args, **kw):
        p = self.start(args, **kw)
        try:
            out, err = p.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            raise AssertionError("still running after %ds" % TIMEOUT)
        return p.returncode, out, err


def short(v, n=160):
    r = repr(v)
    return r if len(r) <= n else r[:n] + "... (%d long)" % len(v)


def check(what, got, want):
    if got != want:
        raise AssertionError("%s: got %s, want %s" % (what, short(got), short(want)))


def check_run(res, status, out):
    code, o, e = res
    check("stdout", o, out)
    check("stderr", e, b"")
    check("exit status", code, status)


# --- cli: the arguments and what reaches the reader ------------------------

CUT = [
    # name, arguments, bytes the reader must get
    ("one argument", [b"hello"], b"hello"),
    ("further arguments ignored", [b"first", b"second", b"third"], b"first"),
    ("empty argument still opens, writes nothing", [b""], b""),
    ("exactly 128 bytes go whole", [b"x" * 127 + b"y"], b"x" * 127 + b"y"),
    ("129 bytes cut to 128", [b"a" * 128 + b"Z"], b"a" * 128),
    ("long argument cut to 128", [bytes(range(1, 256)) * 16], bytes(range(1, 129))),
    ("spaces, quotes, controls, newline", [b" a 'b' \"c\" \t\x01\x1b[0m\x7f\n"],
     b" a 'b' \"c\" \t\x01\x1b[0m\x7f\n"),
    ("cut splits a multi-byte character", [b"a" * 127 + "\u00e9t\u00e9".encode()],
     b"a" * 127 + b"\xc3"),
]


def cli_cases(h):
    def no_argument():
        # No reader: a tool that opened the FIFO would hang here.
        h.mkfifo()
        check_run(h.run([]), 255, ARGC)
        check("path", stat.S_ISFIFO(os.lstat(h.fifo).st_mode), True)
    yield "no argument: argc err!, not opened", no_argument

    for name, args, want in CUT:
        def case(args=args, want=want):
            h.mkfifo()
            r = Reader(h.fifo)
            check_run(h.run(args), 0, b"")
            check("reader got", r.close(), want)
        yield name, case


# --- path: what the path leads to ------------------------------------------

def path_cases(h):
    content = b"keep me\n" * 8

    def regular(target):
        with open(target, "wb") as f:
            f.write(content)
        os.utime(target, (1000000000, 1000000000))

    def unchanged(target):
        st = os.stat(target)
        check("file mode", stat.S_ISREG(st.st_mode), True)
        check("mtime", st.st_mtime, 1000000000)
        with open(target, "rb") as f:
            check("file content", f.read(), content)

    def missing():
        h.clear()
        check_run(h.run([b"hello"]), 255, OPEN)
        check("path created", os.path.lexists(h.fifo), False)
    yield "missing path: open failed!, not created", missing

    def directory():
        h.clear()
        os.mkdir(h.fifo)
        check_run(h.run([b"hello"]), 255, OPEN)
        check("directory entries", os.listdir(h.fifo), [])
    yield "directory: open failed!", directory

    def regular_file(stdout_closed=False):
        h.clear()
        regular(h.fifo)
        code, out, err = h.run([b"hello"], stdout_closed=stdout_closed)
        check("stdout", out, b"" if stdout_closed else OPEN)
        check("stderr", err, b"")
        check("exit status", code, 255)
        unchanged(h.fifo)
    yield "regular file: open failed!, left as it was", regular_file
    yield "regular file, stdout closed: left as it was", lambda: regular_file(True)

    def symlink_to_file():
        h.clear()
        target = h.fifo + ".target"
        regular(target)
        os.symlink(target, h.fifo)
        try:
            check_run(h.run([b"hello"]), 255, OPEN)
            check("still a symlink", os.path.islink(h.fifo), True)
            unchanged(target)
        finally:
            os.unlink(target)
    yield "symlink to a regular file: open failed!, left as it was", symlink_to_file

    def symlink_to_device():
        h.clear()
        os.symlink("/dev/null", h.fifo)
        check_run(h.run([b"hello"]), 255, OPEN)
    yield "symlink to a device: open failed!", symlink_to_device

    def symlink_to_fifo():
        h.clear()
        target = h.fifo + ".target"
        if os.path.lexists(target):
            os.unlink(target)
        os.mkfifo(target)
        os.symlink(target, h.fifo)
        try:
            r = Reader(h.fifo)
            check_run(h.run([b"hello"]), 0, b"")
            check("reader got", r.close(), b"hello")
        finally:
            os.unlink(target)
    yield "symlink to a FIFO: delivered", symlink_to_fifo

    def refused():
        if os.geteuid() == 0:
            raise Skip("root is never refused")
        h.mkfifo(0o000)
        check_run(h.run([b"hello"]), 255, OPEN)
    yield "access refused: open failed!", refused


# --- delivery: waiting for a reader, concurrent writers --------------------

def delivery_cases(h, writers):
    def waits_for_reader():
        h.mkfifo()
        p = h.start([b"late"])
        time.sleep(0.5)
        check("exited before a reader came", p.poll(), None)
        r = Reader(h.fifo)
        out, err = p.communicate(timeout=TIMEOUT)
        check_run((p.returncode, out, err), 0, b"")
        check("reader got", r.close(), b"late")
    yield "no reader yet: waits, then delivers", waits_for_reader

    def concurrent():
        h.mkfifo()
        msgs = [(b"%05d:" % i).ljust(128, bytes([65 + i % 26])) for i in range(writers)]
        r = Reader(h.fifo, held=True)
        procs = [h.start([m]) for m in msgs]
        for p in procs:
            out, err = p.communicate(timeout=TIMEOUT)
            check_run((p.returncode, out, err), 0, b"")
        data = r.close()
        got = [data[i:i + 128] for i in range(0, len(data), 128)]
        check("bytes received", len(data), 128 * writers)
        check("messages not received whole", sorted(set(msgs) - set(got)), [])
    yield "%d concurrent writers: every message whole" % writers, concurrent


# --- trace: faults injected with strace, system calls counted --------------

def trace_cases(h):
    def strace(*opts):
        return ["strace", "-o", os.devnull] + list(opts)

    def failed_write():
        h.mkfifo()
        r = Reader(h.fifo)
        res = h.run([b"E" * 200], prefix=strace("-e", "inject=write:error=EIO:when=1"))
        check_run(res, 255, report(-1, 128))
        check("reader got", r.close(), b"")
    yield "failed write: report line with -1, status 255", failed_write

    def short_write():
        h.mkfifo()
        r = Reader(h.fifo)
        res = h.run([b"hello"], prefix=strace("-e", "inject=write:retval=3:when=1"))
        check_run(res, 255, report(3, 5))
        r.close()
    yield "short write: report line, status 255", short_write

    def reader_leaves(sigpipe):
        # The write is held back for a second; the reader leaves at once.
        h.mkfifo()
        gone = threading.Event()

        def leave():
            os.close(os.open(h.fifo, os.O_RDONLY))
            gone.set()
        t = threading.Thread(target=leave, daemon=True)
        t.start()
        res = h.run([b"hello"], sigpipe=sigpipe,
                    prefix=strace("-e", "inject=write:delay_enter=1000000:when=1"))
        check("reader came and went", gone.is_set(), True)
        return res

    yield ("reader gone, SIGPIPE default: killed by the signal, no line",
           lambda: check_run(reader_leaves(signal.SIG_DFL), -signal.SIGPIPE, b""))
    yield ("reader gone, SIGPIPE ignored: report line with -1, status 255",
           lambda: check_run(reader_leaves(signal.SIG_IGN), 255, report(-1, 5)))

    def one_open_one_write():
        h.mkfifo()
        r = Reader(h.fifo)
        with tempfile.NamedTemporaryFile("r") as log:
            check_run(h.run([b"hello"], prefix=["strace", "-o", log.name]), 0, b"")
            calls = log.read().splitlines()
        check("reader got", r.close(), b"hello")
        opens = [c for c in calls if c.startswith(("open(", "openat("))
                 and '"%s"' % h.fifo in c]
        writes = [c for c in calls if c.startswith(("write(", "writev("))]
        check("opens of the FIFO", len(opens), 1)
        check("open flags", opens[0].split(", ")[-1].split(")")[0], "O_WRONLY")
        fd = opens[0].rsplit("= ", 1)[1]
        check("writes", [" ".join(w.split()) for w in writes],
              ['write(%s, "hello", 5) = 5' % fd])
    yield "one open (write-only, no other flag) and one write", one_open_one_write


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fifo", required=True)
    ap.add_argument("--group", choices=["cli", "path", "delivery", "trace"], action="append")
    ap.add_argument("--wrapped", metavar="WHY")
    ap.add_argument("--writers", type=int, default=50)
    ap.add_argument("cmd", nargs="+")
    a = ap.parse_args()

    h = Harness(os.path.abspath(a.fifo), a.cmd)
    os.makedirs(h.dir, exist_ok=True)
    groups = a.group or ["cli", "path", "delivery", "trace"]
    passed = failed = skipped = 0
    for g in groups:
        if g == "trace" and (a.wrapped or not shutil.which("strace")):
            why = ("the tool %s, out of strace's reach" % a.wrapped if a.wrapped
                   else "strace is not installed")
            print("skip %s: %s" % (g, why))
            skipped += 1
            continue
        cases = {"cli": cli_cases, "path": path_cases, "trace": trace_cases,
                 "delivery": lambda h: delivery_cases(h, a.writers)}[g](h)
        for name, fn in cases:
            try:
                fn()
            except Skip as e:
                print("skip %s: %s: %s" % (g, name, e))
                skipped += 1
            except AssertionError as e:
                print("FAIL %s: %s: %s" % (g, name, e))
                failed += 1
            else:
                print("ok   %s: %s" % (g, name))
                passed += 1
            finally:
                h.clear()
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    if failed:
        return 1
    return 77 if not passed else 0


if __name__ == "__main__":
    sys.exit(main())
