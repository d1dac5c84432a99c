#!/usr/bin/env python3
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
"""The stress run on the emulated board, its figures recorded.

    python3 bench/board_stress.py [--seed S] [--out DIR]
    python3 bench/board_stress.py --charts

Builds the device preset (the ARM builds installed as a package would be,
with the ptest and tests/stress.sh) into DIR (build/device, the preset's
own), then for the builds its stress-* tests take (WPIPE_DEVICE_STRESS),
side by side, boots the board as those tests do (board/run.sh's stress
run): -S pileup,restarts at 128 MiB, then -S memory at 32 MiB; and -S
memory at 64 and 128 MiB, where a
stalled reader's pile-up meets the kernel's thread limit.  Each scene may
take 600 s of the board's own time (stress.sh -t; those at 128 MiB come
near its default).  Prints each
boot's `stress:` lines, writes the figures to bench/results/board_stress.md
and a chart of the writers started against those received whole, by board
memory, beside them; exits 1 if a scene failed or a boot did not end (its
figures then are not recorded).
"""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "procs"))
import procs  # noqa: E402
import results
from device import release

TOP = procs.TOP
BUILDS = []  # (name, "static" or "dynamic"): the builds the device preset's stress run takes
# memory, scenes: the boots of each build
BOOTS = [(128, "pileup,restarts"), (32, "memory"), (64, "memory"), (128, "memory")]


def stress_builds(out):
    """The builds of WPIPE_DEVICE_STRESS, the static one first."""
    b = [(n, "static" if procs.cache_var(procs.cache_var(out, "WPIPE_DEVICE_BUILD_" + n),
                                           "WPIPE_BUILD_STATIC") == "ON" else "dynamic")
         for n in procs.cache_var(out, "WPIPE_DEVICE_STRESS").split(";")]
    return sorted(b, key=lambda x: x[1] != "static")


def boot_all(out, brd, fifo, seed):
    """Each boot in turn, the builds side by side; per build its stress:
    lines, and whether all passed.  Only this thread starts processes, so
    that a signal (procs.run) stops them all."""
    lines = {n: {} for n, _ in BUILDS}
    ok = {n: True for n, _ in BUILDS}
    logs = []
    for mib, scenes in BOOTS:
        runs = []
        for n, _ in BUILDS:
            log = os.path.join(out, "stress-%s-%d-%s.log" % (n, mib, scenes.replace(",", "-")))
            root = procs.cache_var(out, "WPIPE_DEVICE_ROOT_" + n)
            logs.append(log)
            runs.append((n, log, subprocess.Popen(
                ["sh", os.path.join(TOP, "board", "run.sh"), "-m", str(mib),
                 "-t", "1500", "-l", log, brd, root,
                 "stress", "-p", fifo, "-s", str(seed), "-t", "600", "-S", scenes],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)))
        for n, log, p in runs:
            rc = p.wait()
            text = open(log, errors="replace").read() if os.path.exists(log) else ""
            got = [l.strip() for l in text.splitlines() if l.startswith("stress: ")]
            if rc != 0 or not re.search(r"stress: \d+ passed, 0 failed", text):
                ok[n] = False
                got.append("FAILED: run.sh exited %d; see %s" % (rc, log))
            lines[n][mib, scenes] = got
    return lines, ok, release(logs[0])


def grab(lines, pattern):
    for l in lines:
        m = re.search(pattern, l)
        if m:
            return m
    return None


def sep(text):
    """TEXT with its numbers of four digits or more in thousands: 1,000."""
    return re.sub(r"(?<![\d.,])\d{4,}(?![\d.,])", lambda m: "{:,}".format(int(m.group(0))), text)


def cells(lines):
    """The figures of one build: {row: text}."""
    c = {}
    p = lines[128, "pileup,restarts"]
    m = grab(p, r"P: received (\d+) of (\d+) whole; writers exit 0 (\d+), failed (\d+)")
    if m:
        c["pileup"] = "%s of %s received whole; %s exit 0, %s failed" % m.groups()
    m = grab(p, r"P: .*: (\d+) KiB held, ([\d.]+) KiB per writer")
    if m:
        c["pileup-memory"] = "%s KiB, %s KiB each" % m.groups()
    m = grab(p, r"R: (sent .*)")
    if m:
        c["restarts"] = m.group(1).replace(", ", "; ")
    m = grab(p, r"R: \d+ writers; (\d+) readers, (\d+) of them killed")
    if m:
        c["restarts-readers"] = "%s readers, %s of them SIGKILLed" % m.groups()
    for mib in (32, 64, 128):
        ms = lines[mib, "memory"]
        parts = []
        m = grab(ms, r"M: (all \d+ started|\d+ started, then the shell could no longer fork)")
        if m:
            parts.append(m.group(1).replace("then the shell could no longer fork",
                                            "then fork failed"))
        m = grab(ms, r"the OOM killer's first kill came with (\d+) to (\d+) started")
        parts.append("the first OOM kill with %s-%s started" % m.groups() if m
                     else "no OOM kill")
        m = grab(ms, r"M: then (\d+) writers blocked .*MemAvailable (\d+) KiB left.*threads (\d+)")
        if m:
            parts.append("then %s waiting, %s KiB left, threads %s" % m.groups())
        m = grab(ms, r"threads-max (\d+)")
        if m:
            parts[-1] += " (threads-max %s)" % m.group(1)
        m = grab(ms, r"M: the OOM killer killed (\d+) processes")
        if m:
            parts.append("%s killed" % m.group(1))
        m = grab(ms, r"M: received (\d+) of (\d+) whole")
        if m:
            parts.append("%s of %s received whole" % m.groups())
        c["memory-%d" % mib] = "; ".join(parts)
    return {k: sep(v) for k, v in c.items()}


def libc(build):
    """The C library that the toolchain file cmake/BUILD.cmake declares
    (WPIPE_LIBC, in it or a file it includes)."""
    path = os.path.join(TOP, "cmake", build + ".cmake")
    for _ in range(10):
        text = open(path).read() if os.path.exists(path) else ""
        m = re.search(r"^set\(WPIPE_LIBC (\S+)\)", text, re.M)
        if m:
            return m.group(1)
        inc = re.findall(r"^include\(\$\{CMAKE_CURRENT_LIST_DIR\}/(arm-[\w-]+\.cmake)\)", text, re.M)
        if not inc:
            return None
        path = os.path.join(TOP, "cmake", inc[-1])
    return None


def chart(rows):
    """From the lines table's rows (build, board, line): writers started and
    messages received whole, by board memory, each build, and why fewer
    started, or fewer arrived."""
    builds = list(dict.fromkeys(r[0] for r in rows))
    labels, started, received, why_started, why_lost = [], [], [], [], []
    for mib in (32, 64, 128):
        for n in builds:
            ms = [l for b, m, l in rows if b == n and m == "%d MiB" % mib and l.startswith("stress: M: ")]
            got = grab(ms, r"M: received (\d+) of (\d+) whole")
            fork = grab(ms, r"M: (\d+) started, then the shell could no longer fork")
            killed = grab(ms, r"M: the OOM killer killed (\d+) processes")
            threads = grab(ms, r"threads-max (\d+)")
            labels.append("%d MiB, %s" % (mib, n))
            received.append(int(got.group(1)) if got else None)
            started.append(int(got.group(2)) if got else None)
            why_started.append("then fork failed at the thread limit, %s threads"
                               % sep(threads.group(1)) if fork and threads else
                               "fork failed" if fork else "the cap" if got else None)
            why_lost.append("the OOM killer killed %s" % sep(killed.group(1))
                            if killed and killed.group(1) != "0" else "none killed" if got else None)
    libs = sorted({libc(n) or n for n in builds})
    return results.Chart(
        "memory", "Short of memory: callers pile up behind a stalled reader\n(%s builds on the "
        "emulated ARM926 board, by its memory)" % " and ".join(libs), "writers", labels,
        [("started", started), ("received whole", received)],
        texts={"started": why_started, "received whole": why_lost},
        note="Each caller starts with no reader and waits in its open; once no more can start, or "
             "at the cap, a reader comes. Fewer started than the cap: fork failed at the kernel's "
             "thread limit (which grows with the memory), before memory ran out, and every caller "
             "that started was delivered. Fewer received than started: memory ran out first, and "
             "the OOM killer killed waiting callers, whose messages were lost. A static caller "
             "holds less memory, so more wait before memory runs out.")


ROWS = [
    ("pileup", "**Pile-up** (128 MiB): callers wait with no reader, then a reader comes"),
    ("pileup-memory", "memory they hold (MemAvailable drop)"),
    ("restarts", "**Reader comes and goes** (128 MiB): callers keep coming while the "
     "reader is SIGKILLed and restarted"),
    ("restarts-readers", "readers"),
    ("memory-32", "**Short of memory** (32 MiB): callers start with no reader until "
     "fork fails or the cap, then a reader comes"),
    ("memory-64", "the same, 64 MiB"),
    ("memory-128", "the same, 128 MiB"),
]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", default=os.path.join(TOP, "build", "device"))
    ap.add_argument("--charts", action="store_true",
                    help="only draw the chart again, from bench/results/board_stress.md")
    a = ap.parse_args()
    if a.charts:
        results.redraw("board_stress", [chart(results.Recorded("board_stress").tables["lines"])])
        return 0
    out = os.path.abspath(a.out)
    procs.build_preset("device", out)
    BUILDS[:] = stress_builds(out)
    brd, fifo = procs.cache_var(out, "WPIPE_DEVICE_BOARD"), procs.cache_var(out, "WPIPE_FIFO_PATH")
    lines, passed, kernel = boot_all(out, brd, fifo, a.seed)
    ok = all(passed.values())
    for n, _ in BUILDS:
        print("%s:" % n)
        for k in BOOTS:
            for l in lines[n][k]:
                print("  %d MiB: %s" % (k[0], l))
    if not ok:
        print("not recorded in bench/results: a scene failed or a boot did not end")
        return 1
    c = {n: cells(lines[n]) for n, _ in BUILDS}
    rows = [[what] + [c[n].get(k, "") for n, _ in BUILDS] for k, what in ROWS]
    t = results.Table("scenes", "`tests/stress.sh` on the emulated board (%s, busybox), "
                      "seed %d, each build as the device preset installs it." % (kernel, a.seed),
                      ["scene"] + [lbl for _, lbl in BUILDS], rows)
    raw = results.Table("lines", "What `stress.sh` printed, per boot.",
                        ["build", "board", "line"],
                        [[n, "%d MiB" % k[0], l.replace("|", "\\|")]
                         for n, _ in BUILDS for k in BOOTS for l in lines[n][k]])
    results.write("board_stress", [t, raw], tools=["qemu-system-arm"],
                  charts=[chart([r[:2] + [r[2].replace("\\|", "|")] for r in raw.rows])])
    return 0


if __name__ == "__main__":
    sys.exit(procs.run(main))
