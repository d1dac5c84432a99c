#!/usr/bin/env python3
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
"""Measure the cost of delivering one message, side by side in one run.

    python3 bench/bench.py [--msg TEXT] [--runs N] [--no-check]

Run bench/setup.sh first.  Builds wpipe and an empty program with the native
preset and the ARM presets the board's stress run takes (the device
preset's WPIPE_DEVICE_STRESS: the static one is the reference), into
build/bench/, holds a reader on a FIFO that drains it, and measures per
message:

  instructions  user space: callgrind on the host; under qemu-arm, on the CPU
                the build's toolchain file declares, the Trace lines of
                -singlestep -d exec,nochain (both exact)
  own           the tool's instructions minus the empty program's
  syscalls      strace -f -c on the host; qemu-arm -strace for ARM
  rss           peak RSS (KiB) by GNU time, host programs only
  time          host wall time (hyperfine), as a ratio to wpipe in its group
  size          the stripped size of the binaries built here

against what a user would write instead: printf through dash, echo -n
through busybox ash (Debian's busybox on the host, busybox-static for armel
under qemu).  Prints a table, writes it to bench/results/bench.md (and the
pages' copies; bench/results.py) and build/bench/results.json, and checks
the targets on the instruction counts (exit 1 if one is missed), and that
the reader got exactly the bytes each row sent (exit 1 otherwise, even with
--no-check).
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "procs"))
import procs  # noqa: E402
import results

TOP = procs.TOP
OUT = os.path.join(TOP, "build", "bench")
FIFO = os.path.join(OUT, "fifo")
BUSYBOX_ARM = os.path.join(OUT, "busybox-armel", "bin", "busybox")


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def arm_presets():
    """The presets the device preset names for the stress run, the static
    one first (CMakePresets.json), each with its build directory and
    sysroot."""
    with open(os.path.join(TOP, "CMakePresets.json")) as f:
        dev = [p for p in json.load(f)["configurePresets"] if p["name"] == "device"][0]
    builds = [(p,) + build(p) for p in dev["cacheVariables"]["WPIPE_DEVICE_STRESS"].split(";")]
    return sorted(builds, key=lambda b: procs.cache_var(b[1], "WPIPE_BUILD_STATIC") != "ON")


def build(preset):
    d = procs.build_preset(preset, os.path.join(OUT, preset),
                             ["BUILD_TESTING=OFF", "WPIPE_BENCH=ON", "WPIPE_FIFO_PATH=" + FIFO])
    STRIP[d] = procs.cache_var(d, "CMAKE_STRIP")
    return d, procs.cache_var(d, "WPIPE_SYSROOT")


STRIP = {}
REF = None  # the ARM rows' reference: the static build


def stripped_size(path):
    strip = STRIP.get(os.path.dirname(path))
    if not strip:
        return None
    with tempfile.TemporaryDirectory() as t:
        sh([strip, "-o", t + "/s", path])
        return os.path.getsize(t + "/s")


def callgrind(cmd):
    with tempfile.NamedTemporaryFile() as f:
        r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + f.name]
                           + cmd, capture_output=True, text=True, check=True)
    return int(re.search(r"Collected : (\d+)", r.stderr).group(1))


def qemu_trace(qemu, cmd):
    with tempfile.NamedTemporaryFile() as f:
        sh(qemu + ["-singlestep", "-d", "exec,nochain", "-D", f.name] + cmd,
           stdout=subprocess.DEVNULL)
        return sum(1 for line in open(f.name, "rb") if line.startswith(b"Trace"))


def strace_count(cmd):
    with tempfile.NamedTemporaryFile("r") as f:
        sh(["strace", "-f", "-c", "-o", f.name] + cmd, stdout=subprocess.DEVNULL)
        total = [line for line in f.read().splitlines() if line.rstrip().endswith("total")]
    # % time, seconds, usecs/call, calls, [errors], "total"
    return int(total[-1].split()[3])


def qemu_strace(qemu, cmd):
    r = subprocess.run(qemu + ["-strace"] + cmd, capture_output=True, text=True, check=True)
    return sum(1 for line in r.stderr.splitlines() if re.match(r"\d+ \w+\(", line))


def peak_rss(cmd):
    # GNU time forks the program from a small process of its own; a child of
    # this Python process would inherit Python's RSS high-water mark.
    if not os.path.exists("/usr/bin/time"):
        return None
    with tempfile.NamedTemporaryFile("r") as f:
        sh(["/usr/bin/time", "-o", f.name, "-f", "%M"] + cmd, stdout=subprocess.DEVNULL)
        return int(f.read().split()[-1])


def hyperfine(cmds, runs):
    with tempfile.NamedTemporaryFile("r", suffix=".json") as f:
        sh(["hyperfine", "-N", "--style", "none", "--warmup", "20", "--runs", str(runs),
            "--export-json", f.name] + [" ".join(shq(a) for a in c) for c in cmds],
           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return [r["mean"] for r in json.load(f)["results"]]


def delivers(cmd, msg):
    """The bytes one run of a row's command hands the reader."""
    tool = os.path.basename(cmd[0])
    if tool == "wpipe-empty":
        return b""
    if tool == "wpipe":
        return msg.encode()[:128]
    return msg.encode()  # a shell's printf or echo -n


def shq(a):
    return a if re.match(r"^[\w@%+=:,./-]+$", a) else "'" + a.replace("'", "'\\''") + "'"


def parse_args():
    ap = argparse.ArgumentParser()
    ap.add_argument("--msg", default="fan=on temp=42")
    ap.add_argument("--runs", type=int, default=300)
    ap.add_argument("--no-check", action="store_true", help="print, but check no target")
    return ap.parse_args()


def build_rows(msg):
    """Build the presets; the rows to measure: name, group, command, qemu
    prefix (None on the host), the tool's own empty program's row."""
    native, _ = build("native")
    rows = []
    rows.append(("wpipe native", "host", [native + "/wpipe", msg], None, "empty native"))
    rows.append(("empty native", "host", [native + "/wpipe-empty"], None, None))
    rows.append(("dash printf", "host",
                 ["dash", "-c", "printf '%%s' %s > %s" % (shq(msg), shq(FIFO))], None, None))
    rows.append(("busybox ash echo -n", "host",
                 ["busybox", "ash", "-c", "echo -n %s > %s" % (shq(msg), shq(FIFO))], None, None))
    if not (shutil.which("qemu-arm") and shutil.which("arm-linux-gnueabi-g++")):
        print("qemu-arm or the armel cross compiler is missing: host figures only")
        return rows
    global REF
    for i, (p, d, sysroot) in enumerate(arm_presets()):
        qemu = ["qemu-arm", "-cpu", procs.cache_var(d, "WPIPE_BUILD_QEMU_CPU")]
        q = qemu if procs.cache_var(d, "WPIPE_BUILD_STATIC") == "ON" else qemu + ["-L", sysroot]
        if i == 0:
            REF, ref_qemu = "wpipe " + p, qemu
        rows.append(("wpipe " + p, "arm", [d + "/wpipe", msg], q, "empty " + p))
        rows.append(("empty " + p, "arm", [d + "/wpipe-empty"], q, None))
    # Debian's armel busybox (ARMv5TE code), on the reference's CPU.
    if os.path.exists(BUSYBOX_ARM):
        rows.append(("busybox-static armel ash echo -n", "arm",
                     [BUSYBOX_ARM, "ash", "-c", "echo -n %s > %s" % (shq(msg), shq(FIFO))],
                     ref_qemu, None))
    else:
        print("no %s: run bench/setup.sh for the armel busybox figures" % BUSYBOX_ARM)
    return rows


def count(rows, reader, sent, wrong):
    """Instructions, system calls, peak RSS and stripped size of each row;
    each row's deliveries checked."""
    res = {}
    for name, group, cmd, qemu, _ in rows:
        r = {"group": group, "command": " ".join(shq(c) for c in (qemu or []) + cmd),
             "stripped_bytes": stripped_size(cmd[0])}
        if qemu:
            r["instructions"] = qemu_trace(qemu, cmd)
            r["syscalls"] = qemu_strace(qemu, cmd)
            r["rss_kib"] = None
        else:
            r["instructions"] = callgrind(cmd)
            r["syscalls"] = strace_count(cmd)
            r["rss_kib"] = peak_rss(cmd)
        res[name] = r
        # The runs above: two, or three where GNU time measured the RSS.
        got = reader.take()
        want = sent[name] * (2 if qemu or r["rss_kib"] is None else 3)
        if got != want:
            wrong.append((name, got, want))
    return res


def time_rows(rows, runs, reader, sent, wrong):
    """Each row's mean wall time by hyperfine; its deliveries checked."""
    times = hyperfine([(q or []) + c for _, _, c, q, _ in rows], runs)
    # hyperfine runs each command 20 times to warm up, then --runs times.
    # The rows send the same bytes, so only the whole can be checked here.
    got = reader.take()
    want = b"".join(sent[name] * (20 + runs) for name, _, _, _, _ in rows)
    if got != want:
        wrong.append(("hyperfine's runs", got, want))
    return times


def derive(rows, res, times):
    """Own instructions (less the empty program's), and the ratios to wpipe."""
    for (name, group, _, _, empty), t in zip(rows, times):
        res[name]["seconds"] = t
        if empty:
            res[name]["own_instructions"] = res[name]["instructions"] - res[empty]["instructions"]
    for name, r in res.items():
        tool = "wpipe native" if r["group"] == "host" else REF
        r["time_ratio"] = r["seconds"] / res[tool]["seconds"]
        r["instructions_ratio"] = r["instructions"] / res[tool]["instructions"]


HEADER = ["program", "instructions", "x wpipe", "own", "syscalls", "peak RSS KiB", "time us",
          "time x wpipe", "stripped bytes"]


def table_rows(res):
    return [[name, "{:,}".format(r["instructions"]), "%.2f" % r["instructions_ratio"],
             "{:,}".format(r["own_instructions"]) if "own_instructions" in r else "",
             str(r["syscalls"]), "{:,}".format(r["rss_kib"]) if r["rss_kib"] is not None else "-",
             "{:,.0f}".format(r["seconds"] * 1e6), "%.2f" % r["time_ratio"],
             "{:,}".format(r["stripped_bytes"]) if r["stripped_bytes"] else "-"]
            for name, r in res.items()]


def print_table(msg, res, drained):
    print("message: %r (%d bytes); reader drained %d bytes" % (msg, len(msg.encode()), drained))
    print()
    print(results.Table("", "", HEADER, table_rows(res)).markdown())
    print()
    print("x wpipe: against wpipe native on the host rows, %s on the arm rows" % REF)


def check(res, wrong):
    """The targets, printed; with the wrong deliveries."""
    checks = []
    n, d = res["wpipe native"]["instructions"], res["dash printf"]["instructions"]
    checks.append(("host: wpipe at most 0.6 x dash's instructions", n <= 0.6 * d,
                   "%d / %d = %.3f" % (n, d, n / d)))
    if REF in res:
        own = res[REF]["own_instructions"]
        # lstat64, open, fstat64 and write through uClibc's wrappers, and
        # main itself.
        checks.append(("ARM926 %s: own cost at most 400 instructions" % REF[6:],
                       own <= 400, "%d" % own))
        bb = res.get("busybox-static armel ash echo -n")
        if bb:
            checks.append(("ARM926 %s: own cost at most 2%% of busybox ash's" % REF[6:],
                           own <= 0.02 * bb["instructions"],
                           "%d / %d = %.2f%%" % (own, bb["instructions"],
                                                 100.0 * own / bb["instructions"])))
    for what, ok, fig in checks:
        print("%s %s: %s" % ("met " if ok else "MISSED", what, fig))
    for name, got, want in wrong:
        print("FAILED %s: the reader got %d bytes, not the %d sent: %r"
              % (name, len(got), len(want), got[:80]))
    return checks


def write_json(msg, res, wrong, checks):
    with open(os.path.join(OUT, "results.json"), "w") as f:
        json.dump({"message": msg, "results": res, "wrong_delivery": [n for n, _, _ in wrong],
                   "targets": [{"target": w, "met": ok, "figure": fig} for w, ok, fig in checks]},
                  f, indent=2)
    print("written: %s" % os.path.relpath(os.path.join(OUT, "results.json"), TOP))


def record(msg, runs, res, checks):
    """The run's tables in bench/results/bench.md."""
    counts = results.Table(
        "counts", "One message, `%s`, per run: user-space instructions (callgrind; ARM926: "
        "`qemu-arm -singlestep -d exec,nochain`), own (less the empty program's), system calls, "
        "peak RSS (host only), hyperfine's mean wall time (%d runs), stripped bytes; x wpipe "
        "against wpipe native on the host rows, %s on the ARM rows."
        % (msg, runs, REF), HEADER, table_rows(res))
    targets = results.Table("targets", "Asserted (`--no-check` asserts none).",
                            ["target", "this run", ""],
                            [[w, fig, "met" if ok else "MISSED"] for w, ok, fig in checks])
    results.write("bench", [counts, targets],
                  tools=["valgrind", "hyperfine", "strace", "qemu-arm", "arm-linux-gnueabi-gcc"])


def main():
    a = parse_args()
    os.makedirs(OUT, exist_ok=True)
    rows = build_rows(a.msg)
    sent = {name: delivers(cmd, a.msg) for name, _, cmd, _, _ in rows}
    wrong = []
    with procs.Reader(FIFO, hold=True) as reader:
        res = count(rows, reader, sent, wrong)
        times = time_rows(rows, a.runs, reader, sent, wrong)
    derive(rows, res, times)
    print_table(a.msg, res, reader.taken)
    checks = check(res, wrong)
    write_json(a.msg, res, wrong, checks)
    if wrong:
        print("not recorded in bench/results: a row's reader did not get what it sent")
    else:
        record(a.msg, a.runs, res, checks)
    if wrong:
        return 1
    return 0 if a.no_check or all(ok for _, ok, _ in checks) else 1


if __name__ == "__main__":
    sys.exit(procs.run(main))
