"""The processes a bench or a check started: found, watched and stopped.
Used by the checks in tests/ and by the benches.

    sys.exit(procs.run(main))

Ctrl-C, kill and a lost terminal end a bench the way an error does.
On SIGINT, SIGTERM or SIGHUP every process the bench started is stopped
(SIGTERM, then SIGKILL after a grace period) and Interrupted is raised, so
the bench's own `finally` and `with` clean-ups run; then the process dies of
the same signal, as its caller expects.  The bench is made a child
subreaper, so a grandchild whose parent has gone is still found and stopped.
"""
import ctypes
import os
import re
import signal
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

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
    """main(), its exit status; on a signal, clean up and die of it."""
    subreaper()
    for s in SIGNALS:
        signal.signal(s, _on_signal)
    try:
        return main()
    except Interrupted as e:
        sys.stdout.flush()
        sys.stderr.write("%s: stopped by %s\n" % (os.path.basename(sys.argv[0]), e))
        sys.stderr.flush()
        signal.signal(e.signum, signal.SIG_DFL)
        os.kill(os.getpid(), e.signum)
        return 128 + e.signum
    finally:
        stop_descendants()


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
    """PRESET configured (in BUILD_DIR, else in its own binary directory),
    with DEFS (NAME=VALUE, each a -D), and built; its build directory."""
    cmd = ["cmake", "--preset", preset, "--no-warn-unused-cli"] + ["-D" + d for d in defs]
    if build_dir:
        cmd += ["-B", build_dir]
    r = subprocess.run(cmd, cwd=TOP, check=True, stdout=subprocess.PIPE, text=True)
    if not quiet:
        sys.stdout.write(r.stdout)
    m = re.search(r"^-- Build files have been written to: (.*)$", r.stdout, re.M)
    d = build_dir or m.group(1)
    subprocess.run(["cmake", "--build", d], check=True,
                   stdout=subprocess.DEVNULL if quiet else None)
    return d
