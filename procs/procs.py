# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
"""What the checks in tests/ and the benches share, the Python side of
procs.sh: process control, a reader of the FIFO, marks of what a run made
(in procs.sh's form, made by procs.sh), a build's CMake cache and preset.

    sys.exit(procs.run(main))

Ctrl-C, kill and a lost terminal end a check or a bench the way an error
does.  On SIGINT, SIGTERM or SIGHUP every process it started is stopped
(SIGTERM, then SIGKILL after a grace period) and Interrupted is raised, so
its own `finally` and `with` clean-ups run; then the process dies of the
same signal, as its caller expects.  It is made a child subreaper, so a
grandchild whose parent has gone is still found and stopped.  A file
system with no room left (TMPDIR full, say) stops it with exit 2, saying
so, as the suite does: that is no fault of the tool.

Every wait is bounded: limit() gives a check's limit in seconds, lowered
to WPIPE_TEST_LIMIT if that is set, for a quick look at a hang.
"""
import ctypes
import errno
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
PR_SET_CHILD_SUBREAPER = 36


class Interrupted(BaseException):
    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


def _stat(pid):
    """The fields of /proc/PID/stat after the command's name, or None."""
    try:
        with open("/proc/%s/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None


def _children():
    """Each process's children, and each process's state, from /proc."""
    kids, state = {}, {}
    for d in os.listdir("/proc"):
        fields = _stat(d) if d.isdigit() else None
        if fields:
            kids.setdefault(int(fields[1]), []).append(int(d))
            state[int(d)] = fields[0]
    return kids, state


def descendants(pid=None):
    """The processes below PID (this one) that have not yet exited."""
    kids, state = _children()
    found, todo = [], [os.getpid() if pid is None else pid]
    while todo:
        for c in kids.get(todo.pop(), []):
            todo.append(c)
            if state.get(c) not in ("Z", "X"):
                found.append(c)
    return found


def alive(pid):
    """Whether PID runs (a zombie has ended)."""
    fields = _stat(pid)
    return bool(fields) and fields[0] not in ("Z", "X")


def cmdline(pid):
    """PID's command line, for a message."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return ""


def reap():
    """Wait for every child that has ended."""
    while True:
        try:
            if os.waitpid(-1, os.WNOHANG)[0] == 0:
                return
        except ChildProcessError:
            return


def kill(pids, sig):
    """SIG to each of PIDS that still exists."""
    for p in pids:
        try:
            os.kill(p, sig)
        except ProcessLookupError:
            pass


def stop_descendants(grace=5.0):
    """SIGTERM to everything below this process, so that shell scripts run
    their traps; SIGKILL to what is left after GRACE seconds."""
    kill(descendants(), signal.SIGTERM)
    end = time.monotonic() + grace
    while True:
        reap()
        left = descendants()
        if not left:
            reap()
            return
        if time.monotonic() > end:
            kill(left, signal.SIGKILL)
            end = float("inf")
        time.sleep(0.05)


def _on_signal(signum, frame):
    for s in SIGNALS:
        signal.signal(s, signal.SIG_IGN)
    stop_descendants()
    raise Interrupted(signum)


def subreaper():
    """Make this process the one that inherits its descendants' orphans, so
    that descendants() still finds them."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def run(main):
    """main(), its exit status; on a signal, clean up and die of it; with
    no room left for its files, say so and exit 2."""
    subreaper()
    for s in SIGNALS:
        signal.signal(s, _on_signal)
    try:
        return main()
    except OSError as e:
        if e.errno not in (errno.ENOSPC, errno.EDQUOT):
            raise
        sys.stdout.flush()
        sys.stderr.write("%s: no room for its files: %s\n" % (os.path.basename(sys.argv[0]), e))
        return 2
    except Interrupted as e:
        sys.stdout.flush()
        sys.stderr.write("%s: stopped by %s\n" % (os.path.basename(sys.argv[0]), e))
        sys.stderr.flush()
        signal.signal(e.signum, signal.SIG_DFL)
        os.kill(os.getpid(), e.signum)
        return 128 + e.signum
    finally:
        stop_descendants()


# What take() writes to find the end of what came before it: no message
# holds a NUL byte, as none can be in an argument.
MARK = b"\0end of the writes so far\0"


class Reader:
    """A reader of the FIFO at PATH, reading in a thread of its own.

    Reader(path) opens it as `cat` does: the open waits for a writer, and
    it reads until the last writer has closed it.  close() returns what it
    read, or None if that had not ended within WAIT seconds (no writer
    came, or one never closed it).

    Reader(path, hold=True) makes the FIFO anew and holds both its ends, so
    that no writer waits and end of file comes only at close(), which
    removes the FIFO (as leaving a `with` block does), and returns what it
    read, or None if no end of file came within WAIT seconds (a writer
    still holds the FIFO).  take() returns what arrived since the last
    take(), up to every write that ended before it; AssertionError if that
    did not come within WAIT seconds.
    """

    def __init__(self, path, hold=False):
        self.path, self.data, self.taken, self.closed = path, b"", 0, False
        self.cond = threading.Condition()
        self.rfd = self.wfd = None
        if hold:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            clear(path)
            os.mkfifo(path, 0o600)
            mine(path)
            self.rfd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
            self.wfd = os.open(path, os.O_WRONLY)
            os.set_blocking(self.rfd, True)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if not self.closed:
            self.close()

    def _read(self):
        fd = self.rfd if self.rfd is not None else os.open(self.path, os.O_RDONLY)
        while True:
            b = os.read(fd, 65536)
            with self.cond:
                self.data += b
                self.cond.notify()
            if not b:
                break
        if fd != self.rfd:
            os.close(fd)

    def take(self, wait=60):
        os.write(self.wfd, MARK)
        with self.cond:
            if not self.cond.wait_for(lambda: MARK in self.data, limit(wait)):
                raise AssertionError("what was written to the FIFO did not come back "
                                     "within %d s" % limit(wait))
            got, self.data = self.data.split(MARK, 1)
        self.taken += len(got)
        return got

    def close(self, wait=60):
        self.closed = True
        wait = limit(wait)
        if self.wfd is not None:
            os.close(self.wfd)
            self.thread.join(wait)
            os.unlink(self.path)
            if self.thread.is_alive():
                # (its read end is left to it: a close would not end that read)
                return None
            os.close(self.rfd)
            return self.data
        self.thread.join(wait)
        if self.thread.is_alive():
            # No writer came: let the waiting open return.
            os.close(os.open(self.path, os.O_RDWR))
            self.thread.join(wait)
            return None
        return self.data


def claim(path, lines=()):
    """Make PATH name this process, then LINES: the run that owns what
    PATH stands beside (procs.sh's claim, which sets its form)."""
    if _procs("claim", "-p", str(os.getpid()), path, *lines):
        raise OSError("procs.sh's claim could not make %s" % path)


def refuse(why):
    sys.stderr.write("%s: %s\n" % (os.path.basename(sys.argv[0]), why))
    sys.exit(2)


_owned = []  # the Owned in force, whose marks mine() adds to


def mine(path):
    """Mark what PATH now holds (the FIFO of an Owned, or a file beside it)
    as made by this run (procs.sh's mine), as soon as it is made:
    only that very thing is removed if the run is killed.  Nothing if no
    Owned is in force there."""
    for o in _owned:
        if os.path.dirname(path) == os.path.dirname(o.fifo):
            o.mine(path)


def clear(path):
    """Remove what PATH holds before a case makes it anew, if this run made
    it (mine); anything else there, a reader's FIFO put back meanwhile, say,
    is refused (exit 2) and left as it is.  Where no Owned is in force (a
    bench's own scratch), whatever is there goes."""
    if not os.path.lexists(path):
        return
    for o in _owned:
        if os.path.dirname(path) == os.path.dirname(o.fifo):
            if _procs("unmine", path, fifo=o.fifo):
                refuse("%s was not made by this run; stop its reader and move it away" % path)
            return
    os.unlink(path)


def _procs(*args, fifo=""):
    """A function of procs.sh run on ARGS, with pr_fifo set to FIFO (the
    run whose mark mine, ours and unmine use); its exit status."""
    return subprocess.run(["sh", "-c", '. "$0/procs.sh" && pr_fifo=$1 && shift && "$@"',
                           HERE, fifo] + list(args)).returncode


def limit(seconds):
    """SECONDS, or WPIPE_TEST_LIMIT if that is set and lower."""
    cap = os.environ.get("WPIPE_TEST_LIMIT")
    if not cap:
        return seconds
    if not re.fullmatch(r"[1-9][0-9]{0,8}", cap):
        refuse("WPIPE_TEST_LIMIT=%s: not a number of seconds (1 or more)" % cap)
    return min(seconds, int(cap))




def wait_all(procs, seconds):
    """Wait for PROCS, at most SECONDS in which none of them ends; those
    that still run then are killed, with what they started.  How many
    were killed."""
    left, end = list(procs), time.monotonic() + seconds
    while left:
        still = [p for p in left if p.poll() is None]
        if len(still) < len(left):
            end = time.monotonic() + seconds
        left = still
        if left and time.monotonic() > end:
            for p in left:
                kill([p.pid] + descendants(p.pid), signal.SIGKILL)
            for p in left:
                p.wait()
            return len(left)
        time.sleep(0.05)
    return 0


class Owned:
    """What a check makes beside the FIFO at PATH (PATH, PATH.target and
    the directories above them) and in TMPDIR (a directory of its own,
    TMPDIR/wpipe-check.*, as scratch), marked as the suite marks its own:
    PATH.owner, made at once, names the run (claim) and what it made
    there, each thing as soon as it is made (mine); scratch/owner names
    the run too.  The next run, the suite's or a check's, removes what a
    run killed outright left at PATH, if it is still the very thing made,
    and the next check what it left in TMPDIR (procs.sh's sweep).
    Anything else at those paths is refused (exit 2) and left as it was,
    and so is a TMPDIR without ROOM KiB free for the check's files.

        with harness.Owned(path) as scratch: ...
    """

    def __init__(self, path, room=256):
        self.fifo, self.target, self.owner = path, path + ".target", path + ".owner"
        if _procs("sweep", path, "wpipe-check"):
            refuse("%s is in use by another run (%s)" % (path, self.owner))
        for f in (self.fifo, self.target, self.owner):
            if os.path.lexists(f):
                refuse("%s exists; stop its reader and move it away first" % f)
        self.made = []
        d = os.path.dirname(path)
        while not os.path.isdir(d):
            self.made.append(d)
            d = os.path.dirname(d)
        self.scratch, self.marked, tmp = None, False, None
        try:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            r = _procs("mark", "-p", str(os.getpid()), path, *self.made)
            if r == 1:
                refuse("%s is in use by another run (%s)" % (path, self.owner))
            if r != 2:
                self.marked = True
                _owned.append(self)
            if r == 2:
                raise OSError("cannot make %s" % self.owner)
            if r:
                raise OSError("cannot make a claim and a hard link in %s" % self.owner)
            tmp = os.environ.get("TMPDIR") or "/tmp"
            self.scratch = tempfile.mkdtemp(prefix="wpipe-check.", dir=tmp)
            claim(os.path.join(self.scratch, "owner"))
            with open(os.path.join(self.scratch, "room"), "wb") as f:
                for _ in range(room):
                    f.write(b"r" * 1024)
            os.unlink(f.name)
        except BaseException as e:
            self.close()
            if isinstance(e, OSError) and e.errno in (errno.ENOSPC, errno.EDQUOT):
                refuse("no room for its files in %s (%d KiB)"
                       % (tmp or os.path.dirname(e.filename or ""), room))
            if isinstance(e, OSError):
                refuse("cannot make its files: %s" % e)
            raise

    def __enter__(self):
        return self.scratch

    def __exit__(self, *exc):
        self.close()

    def mine(self, path):
        """What PATH holds, marked as made by this run (procs.sh's mine)."""
        if _procs("mine", path, fifo=self.fifo):
            raise OSError("cannot mark %s as made in %s" % (path, self.owner))

    def close(self):
        """Remove what it made, each owner file last."""
        if self.scratch:
            for f in os.listdir(self.scratch):
                f = os.path.join(self.scratch, f)
                if os.path.isdir(f) and not os.path.islink(f):
                    shutil.rmtree(f)
                elif not f.endswith("/owner"):
                    os.unlink(f)
            shutil.rmtree(self.scratch)
            self.scratch = None
        if self.marked:
            _owned.remove(self)
            _procs("unmark", self.fifo)
            # a mark whose claim was never written
            for f in (os.path.join(self.owner, "owner"), self.owner):
                try:
                    (os.rmdir if f == self.owner else os.unlink)(f)
                except OSError:
                    pass
            self.marked = False
        for d in self.made:
            try:
                os.rmdir(d)
            except OSError:
                pass
        self.made = []


def cache_var(build_dir, name):
    """NAME's value in BUILD_DIR's CMakeCache.txt, or None."""
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            text = f.read()
    except FileNotFoundError:
        return None
    m = re.search(r"^%s:\w+=(.*)$" % re.escape(name), text, re.M)
    return m.group(1) if m else None


def build_preset(preset, build_dir=None, defs=(), quiet=True):
    """Configure PRESET (into BUILD_DIR, if given, with each -D of DEFS)
    and build it; the build directory."""
    cmd = ["cmake", "--preset", preset, "--no-warn-unused-cli"]
    if build_dir:
        cmd += ["-B", build_dir]
    cmd += ["-D" + d for d in defs]
    p = subprocess.Popen(cmd, cwd=TOP, stdout=subprocess.PIPE, text=True)
    for line in p.stdout:
        if not quiet:
            sys.stdout.write(line)
        m = re.match(r"-- Build files have been written to: (.*)$", line)
        if m:
            build_dir = m.group(1)
    if p.wait():
        raise subprocess.CalledProcessError(p.returncode, cmd)
    subprocess.run(["cmake", "--build", build_dir], check=True,
                   stdout=subprocess.DEVNULL if quiet else None)
    return build_dir


