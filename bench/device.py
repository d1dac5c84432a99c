#!/usr/bin/env python3
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
"""What one message costs on the device: the emulated ARM926 board, kernel included.

    python3 bench/device.py [--runs N] [--writers N] [--loops N] [--out DIR] [--no-check]
                            [--build NAME=BINARY[:LIBDIR[:EMPTY]]]...
    python3 bench/device.py --charts

Builds the device preset (board/CMakeLists.txt: the builds on the
board, each installed as a package is, stripped, with the C library files it
needs and the benches' programs, the empty program, bench/floor.S and
bench/spawn.c, into a root of its own), and measures those roots: each
build's programs in /bench/NAME of one board root whose /lib holds their C
libraries (a build whose files in /lib would clash with another's gets a
boot of its own), with the first build's floor (the system calls wpipe
makes, no C library) and spawner beside them.  Boots the board (the device preset's: board/image.sh builds and
caches it, or WPIPE_BOARD names one) with board/run.sh under qemu
-icount shift=0,align=off,sleep=off, so the guest clock advances 1 ns per
guest instruction, and runs bench/guest.sh there.  Prints per program the
whole run (vfork, exec, delivery, exit, wait4, with a reader draining the
FIFO) in instructions and as a ratio to the floor, minor page faults per
run, what a writer blocked with no reader holds (its own pages: Pss plus
page tables, and the MemAvailable drop), how many such writers 64 MiB
holds, and the stripped size; then the cost per message inside a running
busybox ash loop.  Writes these tables, and the few figures the pages'
sentences quote, to bench/results/device.md (bench/results.py), and the
pages' copies.

--build measures a wpipe built elsewhere (a packager's, say) beside these:
BINARY, an ARM wpipe with the same FIFO path compiled in, stripped here into
/bench/NAME/usr/bin/wpipe of a board root of its own, whose /lib holds the
files and symlinks of LIBDIR (the directory of the C library it needs, a
target tree's lib/, say; none for a static build), and EMPTY, an empty
program from the same toolchain, if given.  Each such build is measured in
a boot of its own, so that its C library replaces the project's, and gets
the same rows (its x floor against this run's floor).  Repeat it for more
builds; leave LIBDIR empty to give EMPTY with none (NAME=BINARY::EMPTY).
Such a run prints every row, and records only the builds given, beside the
floor and busybox ash -c of the same run, in bench/results/device-NAME....md:
the project's own builds are measured (and their targets asserted) as ever,
but their figures stand in device.md alone, from a plain run.

The targets are what each build's toolchain file declares (cmake/README.md):
its stripped size at most its cap, asserted; where given, its whole run at
most WPIPE_FLOOR_RUN times the floor's, asserted, and its own KiB per
blocked writer at most the floor's and WPIPE_FLOOR_OWN_KIB, asserted, or
without that its own pages at most WPIPE_FLOOR_RUN times the floor's,
shown, not asserted (the floor has no writable data, and any C library's
start-up writes one data page).  Exits 1 if an asserted target is missed,
or if a program failed or a message did not arrive whole (with --no-check,
only for the latter).  --charts draws the charts of every results file of
this bench again from the figures it holds, and runs nothing.
"""
import argparse
import filecmp
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "procs"))
import procs  # noqa: E402
import results

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CROSS = "arm-linux-gnueabi-"
MSG = "fan=on temp=42"
KIB_64M = 64 * 1024
FLOOR = ("floor", "raw-syscall floor (no C library)", "floor/usr/bin/floor")
ASH = ("ash", "busybox ash -c 'echo -n m > fifo'", None)
# Shown with the own-pages target where none is asserted.
ONE_PAGE = ("a C library's start-up writes its data page (environ, errno, stdio state), "
            "a private page the floor, with no writable data, never holds")


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


class Build:
    """A build on the board, as the device preset made and installed it."""

    def __init__(self, dev, name):
        self.name = name
        self.tree = procs.cache_var(dev, "WPIPE_DEVICE_BUILD_" + name)
        self.root = procs.cache_var(dev, "WPIPE_DEVICE_ROOT_" + name)
        if not (self.tree and self.root and
                all(os.path.isfile(self.file(p)) for p in ("wpipe-empty", "wpipe-spawn"))):
            sys.exit("device: %s: no root with the benches' programs in %s" % (name, dev))

        def var(v, kind=str):
            x = procs.cache_var(self.tree, "WPIPE_BUILD_" + v)
            return kind(x) if x else None
        self.static = var("STATIC") == "ON"
        self.libc = var("LIBC")
        self.max_size = var("MAX_SIZE", int)
        self.floor_run = var("FLOOR_RUN", float)
        self.floor_own_kib = var("FLOOR_OWN_KIB", float)
        self.fifo = procs.cache_var(self.tree, "WPIPE_FIFO_PATH")
        lib = os.path.join(self.root, "lib")
        self.libs = {f: os.path.join(lib, f) for f in sorted(os.listdir(lib))} \
            if os.path.isdir(lib) else {}

    def file(self, prog):
        return os.path.join(self.root, "usr", "bin", prog)

    def programs(self):
        """(name on the board, row label, program below /bench) of its empty
        program, then of its wpipe."""
        return [("empty-" + self.name, "empty " + self.name, self.name + "/usr/bin/wpipe-empty"),
                (self.name, "wpipe " + self.name, self.name + "/usr/bin/wpipe")]

    def fits(self, libs):
        """Whether its /lib goes beside LIBS without a clash."""
        return all(n not in libs or filecmp.cmp(p, libs[n], shallow=False)
                   for n, p in self.libs.items())


def assemble(root, builds, common=None):
    """A board root for BUILDS: each one's programs in /bench/NAME as the
    device preset installed them, their C library files in /lib; with the
    floor and the spawner (from the first build's root) and the bench's script,
    or, given COMMON, those of the root made first."""
    shutil.rmtree(root, ignore_errors=True)
    bench = os.path.join(root, "bench")
    lib = os.path.join(root, "lib")
    os.makedirs(lib)
    for b in builds:
        bindir = os.path.join(bench, b.name, "usr", "bin")
        os.makedirs(bindir)
        for f in ("wpipe", "wpipe-empty"):
            shutil.copy2(b.file(f), bindir)
        for n, p in b.libs.items():
            shutil.copy2(p, lib)
    if common:
        for f in ("spawn", "guest.sh", "procs.sh"):
            shutil.copy2(os.path.join(common, "bench", f), bench)
        return
    floor = os.path.join(bench, os.path.dirname(FLOOR[2]))
    os.makedirs(floor)
    shutil.copy2(builds[0].file("wpipe-floor"), os.path.join(bench, FLOOR[2]))
    # One spawner for every row: the first build's, linked statically.
    shutil.copy2(builds[0].file("wpipe-spawn"), os.path.join(bench, "spawn"))
    shutil.copy(os.path.join(TOP, "bench", "guest.sh"), bench)
    shutil.copy(os.path.join(TOP, "procs", "procs.sh"), bench)


class Given:
    """A build given with --build NAME=BINARY[:LIBDIR[:EMPTY]]."""

    def __init__(self, arg):
        name, sep, rest = arg.partition("=")
        parts = rest.split(":")
        if not sep or not parts[0] or len(parts) > 3:
            raise ValueError("%r: not NAME=BINARY[:LIBDIR[:EMPTY]]" % arg)
        if not re.match(r"^[A-Za-z0-9][A-Za-z0-9_.+-]*$", name) or name.startswith("empty"):
            raise ValueError("%r: a NAME is letters, digits and _.+-, and does not start "
                             "with \"empty\"" % name)
        self.name = name
        self.binary, self.libdir, self.empty = (parts + [None, None])[:3]
        self.libdir = self.libdir or None
        self.empty = self.empty or None
        for what, p, isdir in [("BINARY", self.binary, False), ("LIBDIR", self.libdir, True),
                               ("EMPTY", self.empty, False)]:
            if p and not (os.path.isdir(p) if isdir else os.path.isfile(p)):
                raise ValueError("%s: %s %s: no such %s" % (name, what, p,
                                                            "directory" if isdir else "file"))
        self.label = "wpipe " + name
        self.empty_label = "empty " + name

    def programs(self):
        """(name on the board, row label, program below /bench), as Build.programs()."""
        p = [(self.name, self.label, self.name + "/usr/bin/wpipe")]
        if self.empty:
            p.insert(0, ("empty-" + self.name, self.empty_label,
                         self.name + "/usr/bin/wpipe-empty"))
        return p


def assemble_given(root, g, common, fifo):
    """A board root for one given build: its C library in /lib, the bench's
    spawner and script from the common root, the build stripped into
    /bench/NAME like the device preset's installs."""
    with open(g.binary, "rb") as f:
        if fifo.encode() + b"\0" not in f.read():
            sys.exit("device: %s: %s has no FIFO path %s compiled in (the builds measured "
                     "here have it)" % (g.name, g.binary, fifo))
    shutil.rmtree(root, ignore_errors=True)
    bench = os.path.join(root, "bench")
    bindir = os.path.join(bench, g.name, "usr", "bin")
    os.makedirs(bindir)
    sh([CROSS + "strip", "-o", os.path.join(bindir, "wpipe"), g.binary])
    if g.empty:
        sh([CROSS + "strip", "-o", os.path.join(bindir, "wpipe-empty"), g.empty])
    for f in ("spawn", "guest.sh", "procs.sh"):
        shutil.copy2(os.path.join(common, "bench", f), bench)
    lib = os.path.join(root, "lib")
    os.makedirs(lib)
    for f in sorted(os.listdir(g.libdir)) if g.libdir else []:
        src = os.path.join(g.libdir, f)
        if os.path.islink(src):
            os.symlink(os.readlink(src), os.path.join(lib, f))
        elif os.path.isfile(src):
            shutil.copy2(src, lib)


def in_root(root, path):
    """PATH as the board sees it, inside ROOT on this machine, symlinks followed."""
    for _ in range(40):
        p = os.path.join(root, path.lstrip("/"))
        if not os.path.islink(p):
            return p
        t = os.readlink(p)
        path = t if t.startswith("/") else os.path.join(os.path.dirname(path), t)
    raise OSError("%s: too many symlinks" % path)


def needed_libs(root, binary):
    """Bytes of the loader and the libraries BINARY names, as found in ROOT's
    /lib, each file once (musl's loader is its libc.so)."""
    out = subprocess.run([CROSS + "readelf", "-ldW", binary], capture_output=True,
                         text=True, check=True).stdout
    names = re.findall(r"\[Requesting program interpreter: (.*)\]", out)
    names += ["/lib/" + n for n in re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", out)]
    files = set()
    for n in names:
        p = in_root(root, n)
        if not os.path.isfile(p):
            return None
        files.add(os.path.realpath(p))
    return sum(os.path.getsize(f) for f in files)


def release(log):
    """The board's kernel, "Linux RELEASE", as its boot printed it in LOG."""
    text = open(log, errors="replace").read() if os.path.exists(log) else ""
    m = re.search(r"^board: (Linux \S+) \S+$", text, re.M)
    return m.group(1) if m else "Linux, release not seen"


def boot(board, root, programs, fifo, a, log):
    """Boot ROOT on the board and run bench/guest.sh on PROGRAMS there, the
    console to LOG; exits if the board run failed, not a program in it."""
    progs = ["%s=%s" % (n, "ash" if p is None else "/bench/" + p) for n, _, p in programs]
    cmd = ["guest", "-r", str(a.runs), "-w", str(a.writers), "-l", str(a.loops),
           "/bench/spawn", fifo, MSG] + progs
    env = dict(os.environ, WPIPE_BOARD_QEMU_ARGS="-icount shift=0,align=off,sleep=off")
    # No limit on the board (-t 0): its watchdog would be one more process
    # there, which makes ash -c dearer.  The host's limit is a backstop for
    # a qemu that hangs, far above a run's time.
    try:
        r = subprocess.run(["sh", os.path.join(TOP, "board", "run.sh"), "-t", "0",
                            "-l", log, board, root] + cmd, env=env, stdout=subprocess.DEVNULL,
                           timeout=9000)
    except subprocess.TimeoutExpired:
        sys.exit("device: the board run still ran after 9000 s; see %s" % log)
    if r.returncode not in (0, 1) or not os.path.exists(log):
        sys.exit("device: the board run failed (run.sh status %d); see %s" % (r.returncode, log))
    return r.returncode


def parse(console):
    rows, status = {}, []
    for line in console.splitlines():
        if not line.startswith("bench: "):
            continue
        f = line.split()
        if f[1] == "FAIL:":
            status.append(line)
            continue
        kind, name, kv = f[1], f[2], f[3:]
        rows.setdefault((kind, name), {}).update(
            {kv[i]: float(kv[i + 1]) for i in range(0, len(kv) - 1, 2)})
    return rows, status


def fmt(v, form="{:,.0f}"):
    return "" if v is None else form.format(v)


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=300, help="timed runs per program (300)")
    ap.add_argument("--writers", type=int, default=300, help="writers blocked at once (300)")
    ap.add_argument("--loops", type=int, default=200, help="messages per shell loop (200)")
    ap.add_argument("--out", default=os.path.join(TOP, "build", "bench-device"),
                    help="root filesystems and console logs (build/bench-device)")
    ap.add_argument("--no-check", action="store_true", help="print the targets, assert none")
    ap.add_argument("--charts", action="store_true",
                    help="only draw the charts again, from the figures bench/results holds")
    ap.add_argument("--build", action="append", default=[], metavar="NAME=BINARY[:LIBDIR[:EMPTY]]",
                    help="also measure BINARY, with the C library in LIBDIR and the empty "
                         "program EMPTY (repeatable)")
    a = ap.parse_args()
    try:
        a.given = [Given(b) for b in a.build]
    except ValueError as e:
        ap.error("--build " + str(e))
    if len({g.name for g in a.given}) != len(a.given):
        ap.error("--build: each NAME once")
    a.out = os.path.abspath(a.out)
    return a


def device_builds():
    """The device preset built (its board and the builds on it, installed);
    the builds, and the board."""
    dev = procs.build_preset("device")
    names = (procs.cache_var(dev, "WPIPE_DEVICE_BUILDS") or "").split(";")
    builds = [Build(dev, n) for n in names if n]
    if not builds:
        sys.exit("device: the device preset names no build (WPIPE_DEVICE_BUILDS)")
    return builds, procs.cache_var(dev, "WPIPE_DEVICE_BOARD")


class Boot:
    """One board root to boot: the programs measured there, from where."""

    def __init__(self, root, programs, log, given=False):
        self.root, self.programs, self.log, self.given = root, programs, log, given

    def file(self, p):
        return os.path.join(self.root, "bench", p)


def install_all(a, builds, fifo):
    """Board roots for the builds, as few as their C libraries allow (the
    first with the floor and busybox ash), and one for each given build."""
    groups = []
    for b in builds:
        g = next((g for g in groups if b.fits(g[0])), None)
        if g is None:
            g = ({}, [])
            groups.append(g)
        g[0].update(b.libs)
        g[1].append(b)
    boots = []
    for i, (_, bs) in enumerate(groups):
        sfx = "-%d" % i if i else ""
        programs = [p for b in bs for p in b.programs()]
        programs = sorted(programs, key=lambda p: not p[0].startswith("empty"))
        if not i:
            programs = [FLOOR] + programs + [ASH]
        b = Boot(os.path.join(a.out, "root" + sfx), programs,
                 os.path.join(a.out, "console%s.log" % sfx))
        assemble(b.root, bs, boots[0].root if boots else None)
        boots.append(b)
    for g in a.given:
        b = Boot(os.path.join(a.out, "root-" + g.name), g.programs(),
                 os.path.join(a.out, "console-%s.log" % g.name), given=True)
        assemble_given(b.root, g, boots[0].root, fifo)
        boots.append(b)
    return boots


def run_all(a, board, boots, fifo):
    """Each root booted in turn; the status of bench/guest.sh in each."""
    return [boot(board, b.root, b.programs, fifo, a, b.log) for b in boots]


def parse_all(boots, status):
    """Each boot's rows for its own programs, and every failure."""
    rows, failures = {}, []
    for b, st in zip(boots, status):
        r, f = parse(open(b.log, errors="replace").read())
        names = {n for n, _, _ in b.programs}
        if b is boots[0]:
            names.add("echo")  # the builtin's loop, once
        if not any(k[1] in names for k in r):
            sys.exit("device: the board run failed (no figures); see %s" % b.log)
        if st and not f:
            f.append("bench: FAIL: guest.sh exited %d; see %s" % (st, b.log))
        rows.update({k: v for k, v in r.items() if k[1] in names})
        failures += f
    return rows, failures


def lib_bytes(builds, boots):
    """The C libraries in /lib: each dynamic build's of BUILDS, by C library,
    and what each given build loads."""
    libs = {}
    for b in builds:
        if b.libs:
            libs.setdefault(b.libc or b.name, sum(os.path.getsize(p) for p in b.libs.values()))
    for b in boots:
        if b.given:
            n, _, p = b.programs[-1]  # the given build's wpipe; its empty program comes first
            libs[n] = needed_libs(b.root, b.file(p))
    return libs


def shown(a, boots):
    """The programs the run's results show: all of them; with --build, the
    builds given, between the floor and busybox ash -c of the same run (the
    project's own builds' figures are a plain run's, in device.md)."""
    if not a.given:
        return [p for b in boots for p in b.programs]
    return [FLOOR] + [p for b in boots if b.given for p in b.programs] + [ASH]


def table(rows, boots, programs):
    """The table's rows for PROGRAMS, and per program of BOOTS its whole
    run, own pages and size."""
    every = [p for b in boots for p in b.programs]
    ns = {n: rows.get(("run", n), {}).get("ns") for n, _, _ in every}
    size = {n: os.path.getsize(b.file(p)) for b in boots for n, _, p in b.programs if p}
    own, drops, out = {}, {}, []
    for n, _, _ in every:
        held = rows.get(("held", n))
        own[n] = held["pss_kib"] + held["pte_kib"] if held else None
        drops[n] = held["drop_kib"] if held else None
    for n, label, p in programs:
        run, drop = rows.get(("run", n), {}), drops[n]
        faults = run.get("minflt")
        out.append([label, fmt(ns[n]),
                    fmt(ns[n] / ns["floor"] if ns[n] and ns["floor"] else None, "{:.3f}"),
                    fmt(faults, "{:.0f}" if faults is not None and faults.is_integer() else "{:.1f}"),
                    fmt(own[n], "{:.0f}" if own[n] is not None and own[n].is_integer()
                        else "{:.1f}"), fmt(drop),
                    fmt(KIB_64M / drop if drop and drop > 0 else None),
                    fmt(size.get(n), "{:,}") if p else "-"])
    return out, ns, own, size


def print_results(a, rows, programs, out, libs, kernel):
    print("One message, %r, on the emulated ARM926 (%s; under qemu -icount shift=0 "
          "1 ns is 1 instruction)." % (MSG, kernel))
    print("Whole run: vfork, exec, delivery, exit, wait4, mean of %d runs, a reader draining "
          "the FIFO." % a.runs)
    print("Per blocked writer: %d writers waiting at once with no reader; own pages are "
          "Pss + VmPTE." % a.writers)
    print()
    print(results.Table(None, None, ["program", "whole run", "x floor", "faults", "own KiB",
                                     "MemAvailable drop KiB", "writers per 64 MiB",
                                     "stripped bytes"], out).markdown())
    print()
    given = {g.name for g in a.given}

    def loads(v):
        return "not all in its LIBDIR" if v is None else "none" if v == 0 \
            else format(v, ",") + " bytes"
    print("C libraries in /lib: " + ", ".join(
        "%s (what it loads) %s" % (k, loads(v)) if k in given
        else "%s %s bytes" % (k, format(v, ",")) for k, v in libs.items()))
    print()
    print("Inside one running busybox ash, per message, less the empty loop (%d messages):"
          % a.loops)
    for label, v in loop_rows(rows, programs):
        print("  %-36s %12s" % (label, v))
    print()


def ratio(n, v):
    """N's figure in V over the floor's, if both were had."""
    return v[n] / v["floor"] if v.get(n) and v.get("floor") else None


def check(builds, ns, own, size):
    """Print each target; the number of asserted ones missed, and the
    targets' rows for the results."""
    # what, value, limit, and why it is not asserted (None: asserted)
    targets = []
    for b in builds:
        n = b.name
        if b.floor_run:
            targets.append(("%s whole run <= %.2f x floor" % (n, b.floor_run),
                            ratio(n, ns), b.floor_run, None))
            if b.floor_own_kib is not None:
                targets.append(("%s own KiB per blocked writer - floor's <= %g"
                                % (n, b.floor_own_kib),
                                own[n] - own["floor"] if own.get(n) and own.get("floor")
                                else None, b.floor_own_kib, None))
            else:
                targets.append(("%s own pages per blocked writer <= %.2f x floor's"
                                % (n, b.floor_run), ratio(n, own), b.floor_run, ONE_PAGE))
        if b.max_size:
            targets.append(("stripped %s <= %g KiB" % (n, b.max_size / 1024.0),
                            size.get(n), b.max_size, None))
    missed, shown_rows = 0, []
    for what, v, limit, why in targets:
        ok = v is not None and v <= limit
        shown = "none" if v is None else "{:.3f}".format(v) if v < 100 else format(v, ",")
        verdict = "shown, not asserted: " + why if why else "met" if ok else "MISSED"
        print("target: %-54s %7s  %s" % (what, shown, verdict))
        shown_rows.append([what, shown, verdict])
        if not why and not ok:
            missed += 1
    return missed, shown_rows


def loop_rows(rows, programs):
    """Per message inside a running busybox ash: label, instructions."""
    out = []
    for n, label in [("echo", 'builtin echo -n "$m" > fifo')] + \
            [(n, l) for n, l, p in programs if p and not n.startswith("empty")]:
        # A program whose runs failed fails in the loop too, unseen there.
        ok = n == "echo" or ("run", n) in rows
        out.append([label, fmt(rows.get(("loop", n), {}).get("ns") if ok else None)])
    return out


def pair(builds):
    """The first static build on the board, and the first dynamic one of
    the same C library: the two that the pages' sentences compare."""
    st = next((b for b in builds if b.static), None)
    dy = next((b for b in builds if st and not b.static and b.libc == st.libc), None)
    return (st.name, dy.name) if dy else (None, None)


def record(a, builds, rows, programs, out, libs, ns, own, size, targets, kernel):
    """The run's tables in bench/results/device.md; a run with --build
    writes its own rows, with no targets or figures of the project's builds,
    to device-NAME....md, so that those stand in device.md alone."""
    loop = loop_rows(rows, programs)
    board = results.Table(
        "board", "One message, `%s`, on the emulated ARM926 board (%s, busybox), kernel "
        "included: whole run in instructions (vfork, exec, delivery, exit, wait4; mean of %d "
        "runs), x floor, minor faults per run; per writer blocked with no reader (%d at once): "
        "own KiB (Pss + VmPTE), MemAvailable drop KiB, and how many 64 MiB holds by that drop; "
        "stripped bytes." % (MSG, kernel, a.runs, a.writers),
        ["program", "whole run", "x floor", "faults", "own KiB", "MemAvailable drop KiB",
         "blocked writers per 64 MiB", "stripped bytes"], out)
    lib = results.Table("libs", "The C libraries the dynamic builds load from `/lib`.",
                        ["C library", "bytes"],
                        [[k, "not all in its LIBDIR" if v is None else format(v, ",")]
                         for k, v in libs.items()])
    loops = results.Table("loop", "Inside one running busybox ash, per message, less the same "
                          "loop doing nothing (%d messages), in instructions." % a.loops,
                          ["sent by", "instructions per message"], loop)
    # The front page's table: each wpipe build, busybox ash -c and the builtin.
    by_label = {r[0]: r for r in out}
    in_loop = dict((r[0], r[1]) for r in loop)
    summary = []
    for n, l, p in programs:
        if n == "floor" or n.startswith("empty"):
            continue
        r = by_label[l]
        summary.append([l, r[1], in_loop.get(l, ""), r[4], r[6]])
    summary.append([loop[0][0], "", loop[0][1], "", ""])
    front = results.Table("summary", "Per message on the board, kernel included, in "
                          "instructions; what a blocked writer holds.",
                          ["sent by", "whole run", "in a running ash script",
                           "own KiB per blocked writer", "blocked writers per 64 MiB, by memory"],
                          summary)
    tgt = results.Table("targets", "Asserted unless marked (`--no-check` asserts none).",
                        ["target", "this run", ""], targets)
    # Single figures the pages' sentences quote.
    figs = []
    st, dy = pair(builds) if not a.given else (None, None)
    if ns.get(st) and ns.get(dy) and ns.get("ash"):
        figs += [
            ["static-x-ash", "%.1f" % (ns["ash"] / ns[st]),
             "busybox ash -c's whole run over %s's" % st],
            ["dynamic-x-ash", "%.1f" % (ns["ash"] / ns[dy]),
             "busybox ash -c's whole run over %s's" % dy],
            ["static-saves", "{:,.0f}".format(round(ns[dy] - ns[st], -3)),
             "instructions a message %s saves over %s, rounded" % (st, dy)],
            ["static-flash", "%.1f" % ((size[st] - size[dy]) / 1000.0),
             "KB of flash %s takes over %s" % (st, dy)],
        ]
        if own.get(st) and own.get(dy):
            figs += [["static-kib", "%g" % own[st], "own KiB per blocked %s writer" % st],
                     ["dynamic-kib", "%g" % own[dy], "own KiB per blocked %s writer" % dy],
                     ["static-saves-kib", "%g" % (own[dy] - own[st]),
                      "KiB per blocked writer %s saves over %s" % (st, dy)]]
    tables = [front, board, lib, loops] + ([] if a.given else [tgt])
    if figs:
        tables.append(results.Table("figures", "Single figures, for sentences.",
                                    ["name", "value", "what"], figs))
    name = "device" + "".join("-" + g.name for g in a.given)
    results.write(name, tables, tools=["qemu-system-arm", CROSS + "gcc"],
                  charts=[chart({t.name: [[str(c) for c in r] for r in t.rows] for t in tables},
                                [(g.name, g.binary) for g in a.given])])


def chart(tables, given):
    """The cost chart, from the summary, board and loop tables (rows of
    cells, as a run writes them); GIVEN, (NAME, BINARY) of each --build."""
    num = lambda c: int(c.replace(",", "")) if c.strip() else None
    summary = tables["summary"]
    floor = [r for r in tables["board"] if r[0].startswith("raw-syscall floor")]
    in_loop = [r for r in tables["loop"] if r[0].startswith("raw-syscall floor")]
    if given:
        title = ("One message on the emulated ARM926 board, kernel included:\n"
                 "wpipe as built elsewhere (%s), beside busybox ash" % ", ".join(n for n, _ in given))
        what = " ".join("wpipe %s is %s." % (n, b) for n, b in given)
    else:
        title = ("One message on the emulated ARM926 board, kernel included:\n"
                 "each build of the project, beside busybox ash")
        what = "Each wpipe is the build of that preset, installed as a package is."
    extra = ""
    if floor and in_loop and num(floor[0][1]) and num(in_loop[0][1]):
        extra = (" (for the raw-syscall floor, %s instructions against %s)"
                 % (in_loop[0][1], floor[0][1]))
    note = ("Whole run: the program started by a small spawner with vfork and exec, the message "
            "delivered, and its exit and wait. In a running ash script: the message sent from a "
            "loop of a busybox ash script already running, which forks itself in full (not "
            "vfork) for each command it starts, so that bar is longer by ash's fork%s; its "
            "builtin echo starts nothing. %s Dashed: the raw-syscall floor, wpipe's system calls "
            "with no C library, whole run." % (extra, what))
    return results.Chart(
        "cost", title, "instructions (kernel included)", [r[0] for r in summary],
        [("whole run", [num(r[1]) for r in summary]),
         ("in a running ash script", [num(r[2]) for r in summary])],
        ("raw-syscall floor, whole run", num(floor[0][1])) if floor else None, note=note)


def redraw():
    """The charts of bench/results/device*.md drawn again from their figures."""
    for bench in results.benches("device"):
        r = results.Recorded(bench)
        # (NAME, BINARY) of each --build NAME=BINARY[:LIBDIR[:EMPTY]] of its command
        given = [(w.split("=", 1)[0], w.split("=", 1)[1].split(":")[0])
                 for i, w in enumerate(r.command) if i and r.command[i - 1] == "--build"]
        results.redraw(bench, [chart(r.tables, given)])


def main():
    a = parse_args()
    if a.charts:
        redraw()
        return 0
    builds, board = device_builds()
    clash = {b.name for b in builds} & {g.name for g in a.given} | \
        {"floor", "ash", "echo"} & {g.name for g in a.given}
    if clash:
        sys.exit("device: --build NAME %s: taken by the board's programs" % ", ".join(sorted(clash)))
    paths = {b.fifo for b in builds}
    if len(paths) != 1:
        sys.exit("device: the builds have different FIFO paths: %s" % ", ".join(sorted(paths)))
    fifo = paths.pop()
    os.makedirs(a.out, exist_ok=True)
    boots = install_all(a, builds, fifo)
    status = run_all(a, board, boots, fifo)
    rows, failures = parse_all(boots, status)
    every = [p for b in boots for p in b.programs]
    out, ns, own, size = table(rows, boots, every)
    kernel = release(boots[0].log)
    print_results(a, rows, every, out, lib_bytes(builds, boots), kernel)
    missed, targets = check(builds, ns, own, size)
    for f in failures:
        print(f)
    if failures:
        print("not recorded in bench/results: the run failed")
        return 1
    programs = shown(a, boots)
    record(a, builds, rows, programs, table(rows, boots, programs)[0],
           lib_bytes([] if a.given else builds, boots), ns, own, size, targets, kernel)
    return 1 if missed and not a.no_check else 0


if __name__ == "__main__":
    sys.exit(procs.run(main))
