#!/usr/bin/env python3
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
"""Interrupt a cache build or a boot of the board part way and check that
it leaves nothing behind.

    interrupt.py uclibc|board|boot...

Each build (cmake/uclibc-sysroot.sh, board/image.sh) starts with a fresh
DEST in a scratch cache (which shares the user's .debs, linked in as its
debs) and its own TMPDIR, and once it compiles (the ARM cross compiler runs
below it) is sent INT, TERM or HUP: to the script alone (as kill does) and,
for INT, to its whole process group (as a terminal's Ctrl-C does). It must
then end by that signal, and within seconds no process it started may run,
its TMPDIR must be empty, and nothing but its lock file (and debs) may be
beside DEST. A boot (board/boot.sh, of the project's own board, which
must be built) is sent the same once its guest has booted, with the same
checks but DEST's.

Each is also killed outright, SIGKILL to the script alone and to its process
group (as a CI time-out or the OOM killer does): within seconds nothing it
started may run (this process inherits the orphans, so none is missed), and
DEST's lock must be free. A build must have left its TMPDIR directory and
DEST.build.*, and a boot killed alone nothing in TMPDIR. Then a second run
with the same DEST and TMPDIR must have removed what the first left by the
time it compiles (or its guest has booted), and is itself stopped by INT
with the checks above.

With uclibc, two builds of the sysroot for two caches (two XDG_CACHE_HOME)
with one TMPDIR also run at once, the second started once the first
compiles: each must finish, and TMPDIR must be left empty. Prints PASS:/FAIL: lines and
"N passed, N failed".
Needs what the builds need. The uClibc-ng builds are for the CPU flags in
WPIPE_CPU_FLAGS, or else those that cmake -P cmake/arm-linux-gnueabi.cmake
prints.
"""
import argparse
import fcntl
import functools
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import harness

TOP = harness.TOP
SCRIPTS = {"uclibc": "cmake/uclibc-sysroot.sh", "board": "board/image.sh", "boot": "board/boot.sh"}
# signal, sent to the process group rather than to the script alone
CASES = [(signal.SIGINT, False), (signal.SIGTERM, False), (signal.SIGHUP, False),
         (signal.SIGINT, True), (signal.SIGKILL, False), (signal.SIGKILL, True)]


def cache_dir(kind):
    """The user's own cache directory that KIND's builder builds."""
    return subprocess.run(["sh", os.path.join(TOP, SCRIPTS[kind]), "-d"],
                          stdout=subprocess.PIPE, check=True, text=True).stdout.strip()


def compiling(pid):
    """Whether the ARM cross compiler runs below PID."""
    for q in harness.descendants(pid):
        try:
            exe = os.readlink("/proc/%d/exe" % q)
        except OSError:
            continue
        if "arm-linux-gnueabi" in exe and os.path.basename(exe) == "cc1":
            return True
    return False


def running(pid, name):
    """Whether a process called NAME runs below PID."""
    for q in harness.descendants(pid):
        try:
            with open("/proc/%d/comm" % q) as f:
                if f.read().strip() == name:
                    return True
        except OSError:
            pass
    return False


def case(kind, sig, group, scratch):
    cache = os.path.join(scratch, "cache")
    tmp = os.path.join(scratch, "tmp")
    os.makedirs(tmp)
    # The user's own cache directory: it holds the .debs that fetch-armel.sh
    # keeps, fetched once, and the board a boot is of.
    own = cache_dir("board" if kind == "boot" else kind)
    user, name = os.path.split(own)
    dest = os.path.join(cache, "wpipe", name)
    env = dict(os.environ, TMPDIR=tmp, XDG_CACHE_HOME=cache)
    debs = os.path.join(user, "debs")
    os.makedirs(debs, exist_ok=True)
    os.makedirs(os.path.dirname(dest))
    os.symlink(debs, os.path.join(os.path.dirname(dest), "debs"))
    if kind == "boot":
        if not os.path.exists(os.path.join(own, ".complete")):
            raise AssertionError("no board in %s (board/image.sh builds it)" % own)
        root = os.path.join(scratch, "root")
        os.makedirs(root)
        # (busy: the board idles through a sleep at once)
        cmd = [os.path.join(TOP, "board", "boot.sh"), own, root, "while :; do :; done"]
        open(dest + ".lock", "w").close()  # what is checked beside DEST
    else:
        cmd = [os.path.join(TOP, SCRIPTS[kind]), dest]
    p = start(kind, cmd, env)
    if sig == signal.SIGKILL:
        return killed(kind, cmd, env, p, group, tmp, dest, name)
    return stopped(kind, p, sig, group, tmp, dest, name)


def start(kind, cmd, env):
    """The script, once under way (compiling, or its guest booted)."""
    # A shell cannot trap a signal ignored when it starts: start with the
    # default dispositions, in a process group of its own.
    p = subprocess.Popen(["sh"] + cmd, env=env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, start_new_session=True,
                         restore_signals=True)
    end = time.monotonic() + 300
    while p.poll() is None and time.monotonic() < end and not (
            running(p.pid, "qemu-system-arm") if kind == "boot" else compiling(p.pid)):
        time.sleep(0.2)
    time.sleep(4 if kind == "boot" else 1)  # and is well under way (the guest booted)
    if p.poll() is not None:
        raise AssertionError("the build ended (status %d) before the signal: %s"
                             % (p.returncode, p.stderr.read().decode()[-500:]))
    return p


def left(pids, secs=10):
    """Those of PIDS, and of this process's descendants, still running after
    SECS; they are killed."""
    end = time.monotonic() + secs
    while True:
        harness.reap()
        run = [q for q in set(pids) | set(harness.descendants()) if harness.alive(q)]
        if not run or time.monotonic() > end:
            break
        time.sleep(0.1)
    cmds = [harness.cmdline(q)[:80] for q in run]
    harness.kill(run, signal.SIGKILL)
    return cmds


def killed(kind, cmd, env, p, group, tmp, dest, name):
    """SIGKILL: nothing left running, the lock free, and what it left swept
    by the next build, which is then stopped as by stopped()."""
    started = harness.descendants(p.pid)
    if group:
        os.killpg(p.pid, signal.SIGKILL)
    else:
        os.kill(p.pid, signal.SIGKILL)
    sent = time.monotonic()
    p.wait()
    problems = []
    cmds = left(started)
    took = time.monotonic() - sent
    if cmds:
        problems.append("%d of its %d processes left: %s" % (len(cmds), len(started), cmds))
    with open(dest + ".lock", "w") as f:
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            problems.append("its lock is still held")
    beside = [n for n in os.listdir(os.path.dirname(dest)) if n not in (name + ".lock", "debs")]
    mine = set(os.listdir(tmp))
    if kind == "boot":
        # Its guard removes its scratch files, unless it was killed with
        # the group.
        end = time.monotonic() + 10
        while not group and os.listdir(tmp) and time.monotonic() < end:
            time.sleep(0.1)
        mine = set(os.listdir(tmp))
        if not group and mine:
            problems.append("left in TMPDIR: %s" % sorted(mine))
    elif not beside or not mine:
        problems.append("it left nothing to sweep (beside DEST %s, TMPDIR %s)" % (beside, sorted(mine)))
    if problems:
        raise AssertionError("; ".join(problems))
    q = start(kind, cmd, env)
    kept = [n for n in beside if n in os.listdir(os.path.dirname(dest))] + \
        sorted(mine & set(os.listdir(tmp)))
    try:
        stopped(kind, q, signal.SIGINT, False, tmp, dest, name)
    except AssertionError as e:
        problems.append("the next build, stopped by INT: %s" % e)
    if kept:
        problems.append("the next build left what the killed one left: %s" % kept)
    if problems:
        raise AssertionError("; ".join(problems))
    return len(started), took


def stopped(kind, p, sig, group, tmp, dest, name):
    """INT, TERM or HUP: dies of it, and leaves nothing."""
    started = harness.descendants(p.pid)
    if group:
        os.killpg(p.pid, sig)
    else:
        os.kill(p.pid, sig)
    sent = time.monotonic()
    try:
        p.wait(300)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
        raise AssertionError("still running 300 s after the signal")
    took = time.monotonic() - sent
    cmds = left(started)
    problems = []
    if p.returncode != -sig:
        problems.append("status %d, not killed by the signal" % p.returncode)
    if cmds:
        problems.append("%d of its %d processes left: %s" % (len(cmds), len(started), cmds))
    if os.listdir(tmp):
        problems.append("left in TMPDIR: %s" % os.listdir(tmp))
    beside = sorted(set(os.listdir(os.path.dirname(dest))) - {"debs"})
    if beside != [name + ".lock"]:
        problems.append("beside DEST: %s" % beside)
    if problems:
        raise AssertionError("; ".join(problems))
    return len(started), took


def together(kind):
    """Two builds of KIND for two caches at once, one TMPDIR: both finish."""
    scratch = tempfile.mkdtemp(prefix="wpipe-interrupt.")
    try:
        tmp = os.path.join(scratch, "tmp")
        os.makedirs(tmp)
        own = cache_dir(kind)
        user, name = os.path.split(own)
        debs = os.path.join(user, "debs")
        os.makedirs(debs, exist_ok=True)
        runs = []
        try:
            for c in ("one", "other"):
                d = os.path.join(scratch, c, "wpipe")
                os.makedirs(d)
                os.symlink(debs, os.path.join(d, "debs"))
                env = dict(os.environ, TMPDIR=tmp, XDG_CACHE_HOME=os.path.join(scratch, c))
                dest = os.path.join(d, name)
                runs.append((dest, start(kind, [os.path.join(TOP, SCRIPTS[kind]), dest], env)))
            problems = []
            for dest, p in runs:
                try:
                    err = p.communicate(timeout=1800)[1]
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, signal.SIGKILL)
                    err = p.communicate()[1]
                    problems.append("%s: still building after 1800 s" % dest)
                    continue
                if p.returncode != 0:
                    problems.append("%s: status %d: %s" % (dest, p.returncode,
                                                           err.decode(errors="replace")[-300:]))
                elif not os.path.exists(os.path.join(dest, ".complete")):
                    problems.append("%s: not complete" % dest)
        finally:
            for _, p in runs:
                if p.poll() is None:
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait()
        if os.listdir(tmp):
            problems.append("left in TMPDIR: %s" % os.listdir(tmp))
        if problems:
            raise AssertionError("; ".join(problems))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return "both finished, nothing left in TMPDIR"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kinds", nargs="+", choices=sorted(SCRIPTS))
    a = ap.parse_args()
    # The sysroot's CPU flags, which its builder takes from the toolchain
    # file: here arm-linux-gnueabi.cmake's, unless the environment has some.
    if not os.environ.get("WPIPE_CPU_FLAGS"):
        os.environ["WPIPE_CPU_FLAGS"] = subprocess.run(
            ["cmake", "-P", os.path.join(TOP, "cmake", "arm-linux-gnueabi.cmake")],
            stdout=subprocess.PIPE, check=True, text=True).stdout.strip()

    def one(kind, sig, group):
        scratch = tempfile.mkdtemp(prefix="wpipe-interrupt.")
        try:
            n, took = case(kind, sig, group, scratch)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        return "%d processes stopped in %.1f s, nothing left" % (n, took)
    cases = [("%s, %s to %s" % ("board boot" if kind == "boot" else kind + " build",
                                signal.Signals(sig).name,
                                "its process group" if group else "the script"),
              functools.partial(one, kind, sig, group))
             for kind in a.kinds for sig, group in CASES]
    cases += [("%s builds for two caches at once, one TMPDIR" % kind,
               functools.partial(together, kind))
              for kind in a.kinds if kind == "uclibc"]
    return harness.run_cases(cases)


if __name__ == "__main__":
    sys.exit(harness.run(main))
