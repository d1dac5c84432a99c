#!/usr/bin/env python3
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
"""Where the benches' figures go, and the check that pages quote only those.

    results.write(bench, tables, tools)     from a bench, at the end of a run
    python3 bench/results.py                the check (tests/all.sh runs it)

write() puts the run's tables in bench/results/BENCH.md, with the command as
run, the machine, the commit and the date, each table under a heading of its
name.  A table is a Table(name, caption, header, rows); a table named
"figures" holds single values, one row each (name, value, what it is).  It
then rewrites, in every page of the repository, each region

    <!-- figures: BENCH.md#NAME -->...<!-- end -->

with table NAME of this run (a whole table, the region on lines of its own)
or, where NAME is a row of "figures", that one value (inline).

A Chart drawn by the run goes beside it, as bench/results/BENCH-NAME.svg,
stamped with the run's date and commit.

The check reads every page (*.md outside build/ and bench/results/) and
fails, naming page and line, for each region naming a table or value that
no results file holds, or differing from it, and for each figure in a
sentence: a figure stands in a region (or a by-hand section), never in
prose.  A figure is a number written with a thousands separator (439,383)
or a decimal point (1.092, 50.4), or followed by KiB, KB, MB or %.  Not
figures: other whole numbers (counts of cases, option values, seeds), sizes
in MiB (the board's memory, a setting), version numbers (two dots or more,
or one after a name in VERSIONED), and anything in code (indented or fenced
blocks, `inline`), in an HTML comment or in a link's target.  A target or a
cap is a figure too: it is set in code and stands in the Targets table its
bench writes, and a sentence links there.  It fails too
for a chart in bench/results that its results file's run did not draw, for
one that no page shows or links, and for a page showing a chart that is not
there.  Figures measured by hand (a
trial outside the repo, a one-off command) go in one page only, in a
section marked

    <!-- by hand: what was run, where, when -->...<!-- end -->

whose figures are not checked; each is stated once, there, and other pages
link to it.
"""
import datetime
import fcntl
import os
import platform
import re
import shlex
import subprocess
import sys
import textwrap

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIR = os.path.join(TOP, "bench", "results")

# Names a version number follows: "Linux 6.1", "CMake 3.25", "Python 3.11".
VERSIONED = ("Linux", "CMake", "Debian", "Python", "Buildroot", "qemu", "valgrind",
             "hyperfine", "gcc", "glibc", "uClibc-ng", "busybox", "musl", "Yocto", "poky")

FIGURE = re.compile(r"(?<![\w.,/-])(?:\d{1,3}(?:,\d{3})+(?:\.\d+)?|\d+\.\d+)(?![\w.]*\d)"
                    r"|(?<![\w.,/-])\d+(?:\.\d+)?(?: ?(?:KiB|KB|MB)\b|%)")
VERSION = re.compile(r"(?:%s)[ /-]v?$" % "|".join(re.escape(v) for v in VERSIONED))
REGION = re.compile(r"<!-- figures: ([\w.-]+)#([\w-]+) -->(.*?)<!-- end -->", re.S)


class Chart:
    """A horizontal bar chart of one run's figures: a group of bars for each
    label, one bar in it for each series ((name, values), a value None for
    none), and MARK, (name, value), a dashed line across them all.  TEXTS,
    by series name, holds for each bar a text to show after its value (or
    None); NOTE, what the chart shows, goes under it, so that it reads
    right on its own."""
    def __init__(self, name, title, unit, labels, series, mark=None, texts=None, note=None):
        self.name, self.title, self.unit = name, title, unit
        self.labels, self.series, self.mark = labels, series, mark
        self.texts, self.note = texts or {}, note

    def svg(self, path, stamp):
        try:
            import matplotlib
        except ImportError:
            # Debian's python3-matplotlib, for a python3 of the same version
            # that is not Debian's own.
            sys.path.append("/usr/lib/python3/dist-packages")
            import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        plt.rcParams["svg.hashsalt"] = self.name
        n, k = len(self.labels), len(self.series)
        h = 0.8 / k
        note = textwrap.wrap(self.note, 140) if self.note else []
        fig, ax = plt.subplots(figsize=(8, 1.2 + 0.32 * n * k + 0.25 * n + 0.12 * len(note)))
        for j, (name, values) in enumerate(self.series):
            ys = [i + (j - (k - 1) / 2) * h for i in range(n)]
            vals = [v if v is not None else 0 for v in values]
            bars = ax.barh(ys, vals, height=h * 0.9, label=name)
            texts = self.texts.get(name) or [None] * n
            ax.bar_label(bars, labels=["" if v is None else "{:,}".format(v) + (": " + t if t else "")
                                       for v, t in zip(values, texts)],
                         padding=3, fontsize=8)
        if self.mark:
            ax.axvline(self.mark[1], color="black", linestyle="--", linewidth=1, label=self.mark[0])
        ax.set_yticks(range(n), self.labels, fontsize=9)
        ax.invert_yaxis()
        ax.set_xlabel(self.unit)
        ax.xaxis.set_major_locator(matplotlib.ticker.MaxNLocator(5))
        ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: "{:,.0f}".format(v)))
        ax.set_title(self.title, fontsize=10)
        # room for the longest text after a bar
        longest = max([len(t or "") for ts in self.texts.values() for t in ts] or [0])
        ax.margins(x=0.15 + 0.016 * longest)
        ax.legend(fontsize=8, loc="upper center", bbox_to_anchor=(0.5, -0.1), ncol=3, frameon=False)
        if note:
            fig.text(0.01, 0.01, "\n".join(note), fontsize=7, va="bottom", ha="left")
        fig.tight_layout(rect=(0, (0.05 + 0.11 * len(note)) / fig.get_figheight() if note else 0, 1, 1))
        fig.savefig(path, format="svg", metadata={"Date": None, "Description": stamp})
        plt.close(fig)


class Table:
    def __init__(self, name, caption, header, rows):
        self.name, self.caption, self.header, self.rows = name, caption, header, rows

    def markdown(self):
        """Columns of numbers aligned right."""
        def numeric(i):
            cells = [str(r[i]) for r in self.rows if str(r[i]) not in ("", "-")]
            return cells and all(re.match(r"^[\d,.%/= -]+$", c) for c in cells)
        lines = ["| " + " | ".join(self.header) + " |",
                 "|" + "|".join("---:" if i and numeric(i) else "---"
                                for i in range(len(self.header))) + "|"]
        lines += ["| " + " | ".join(str(c) for c in r) + " |" for r in self.rows]
        return "\n".join(lines)


def _first_line(cmd):
    try:
        r = subprocess.run(cmd, capture_output=True, text=True)
    except OSError:
        return None
    out = (r.stdout or r.stderr).strip().splitlines()
    return out[0] if r.returncode == 0 and out else None


def machine(tools):
    """The machine as a run names it: cores, CPU, system, the tools' versions."""
    cpu = "unknown"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    try:
        debian = "Debian " + open("/etc/debian_version").read().strip()
    except OSError:
        debian = platform.platform()
    facts = ["%d cores (`nproc`)" % len(os.sched_getaffinity(0)), "CPU %s" % cpu, debian,
             "kernel %s" % platform.release(), "Python %s" % platform.python_version()]
    for t in tools:
        v = _first_line([t, "--version"])
        facts.append("`%s`: %s" % (t, v) if v else "`%s`: not found" % t)
    return facts


def _commit():
    """HEAD, and whether files other than the figures differ from it."""
    c = _first_line(["git", "-C", TOP, "rev-parse", "--short", "HEAD"])
    if not c:
        return "unknown (not a git checkout)"
    r = subprocess.run(["git", "-C", TOP, "status", "--porcelain", "--untracked-files=no", "--",
                        ".", ":(exclude)bench/results", ":(exclude)*.md"],
                       capture_output=True, text=True)
    return c + (" with changes" if r.stdout.strip() else "")


def pages():
    """Every Markdown page of the repository but the results themselves."""
    skip = {os.path.join(TOP, "build"), DIR}
    for d, dirs, files in os.walk(TOP):
        dirs[:] = sorted(x for x in dirs
                         if not x.startswith(".") and os.path.join(d, x) not in skip)
        for f in sorted(files):
            if f.endswith(".md"):
                yield os.path.join(d, f)


def write(bench, tables, tools=(), charts=()):
    """bench/results/BENCH.md from this run's tables, and BENCH-NAME.svg from
    each of its charts; then every region of a page that shows one of them."""
    now = datetime.datetime.now(datetime.timezone.utc)
    cmd = " ".join(shlex.quote(a) for a in
                   ["python3", os.path.relpath(os.path.abspath(sys.argv[0]), TOP)] + sys.argv[1:])
    text = ["# %s" % bench, "",
            "Written by the bench on each run; do not edit (see "
            "[../README.md](../README.md#the-results)).", "",
            "- command: `%s`" % cmd,
            "- date: %s" % now.strftime("%-d %B %Y, %H:%M UTC"),
            "- commit: `%s`" % _commit(),
            "- machine: " + ", ".join(machine(tools))]
    for t in tables:
        text += ["", "## %s" % t.name, ""]
        if t.caption:
            text += [t.caption, ""]
        text.append(t.markdown())
    os.makedirs(DIR, exist_ok=True)
    path = os.path.join(DIR, bench + ".md")
    with open(path + ".tmp", "w") as f:
        f.write("\n".join(text) + "\n")
    os.replace(path + ".tmp", path)
    print("written: %s" % os.path.relpath(path, TOP))
    for c in charts:
        svg = os.path.join(DIR, "%s-%s.svg" % (bench, c.name))
        c.svg(svg + ".tmp", _stamp(text))
        os.replace(svg + ".tmp", svg)
        print("written: %s" % os.path.relpath(svg, TOP))

    by_name = {t.name: t.markdown() for t in tables}
    for t in tables:
        if t.name == "figures":
            by_name.update({r[0]: str(r[1]) for r in t.rows})

    # Two benches ending at once would each rewrite a page from what it read.
    lock = os.open(DIR, os.O_RDONLY)
    fcntl.flock(lock, fcntl.LOCK_EX)
    try:
        _fill(bench, by_name)
    finally:
        os.close(lock)


class Recorded:
    """What bench/results/BENCH.md holds: the command as run (as its words),
    the stamp that ties a chart to it, and each table's rows, a list of
    cells each, by the table's name."""
    def __init__(self, bench):
        self.bench = bench
        text = open(os.path.join(DIR, bench + ".md")).read()
        self.stamp = _stamp(text)
        m = re.search(r"^- command: `(.*)`$", text, re.M)
        self.command = shlex.split(m.group(1)) if m else []
        self.tables = {}
        for name, body in re.findall(r"^## ([\w-]+)\n(.*?)(?=^## |\Z)", text, re.M | re.S):
            rows = [l for l in body.splitlines() if l.startswith("| ")][1:]
            self.tables[name] = [[c.strip().replace("\\|", "|")
                                  for c in re.split(r"(?<!\\)\|", r)[1:-1]] for r in rows]


def redraw(bench, charts):
    """BENCH-NAME.svg of each chart, drawn again from the figures of
    bench/results/BENCH.md, stamped as that run's."""
    stamp = Recorded(bench).stamp
    for c in charts:
        svg = os.path.join(DIR, "%s-%s.svg" % (bench, c.name))
        c.svg(svg + ".tmp", stamp)
        os.replace(svg + ".tmp", svg)
        print("drawn again: %s" % os.path.relpath(svg, TOP))


def benches(prefix):
    """The benches of bench/results whose name is PREFIX or starts with PREFIX-."""
    return sorted(f[:-3] for f in os.listdir(DIR) if f.endswith(".md") and
                  (f[:-3] == prefix or f.startswith(prefix + "-")))


def _stamp(text):
    """What ties a chart to its results file: that run's date and commit."""
    return " ".join(l for l in text if l.startswith(("- date:", "- commit:"))) \
        if isinstance(text, list) else \
        " ".join(re.findall(r"^- (?:date|commit):.*$", text, re.M))


def _fill(bench, by_name):
    """Each region of a page showing one of BENCH's tables or figures, from BY_NAME."""
    for p in pages():
        old = new = open(p).read()
        # From the last region back, so that the earlier ones stay in place.
        for m in reversed(list(REGION.finditer(uncode(old)))):
            if m.group(1) != bench + ".md":
                continue
            fig = by_name.get(m.group(2))
            if fig is None:
                print("results: %s: no %s#%s" % (os.path.relpath(p, TOP), m.group(1), m.group(2)))
                continue
            if "\n" in fig:
                fig = "\n" + fig + "\n"
            new = new[:m.start(3)] + fig + new[m.end(3):]
        if new != old:
            with open(p + ".tmp", "w") as f:
                f.write(new)
            os.replace(p + ".tmp", p)
            print("rewritten: %s" % os.path.relpath(p, TOP))


def _blank(s):
    """S with everything but its newlines blanked, so that line numbers stay."""
    return re.sub(r"[^\n]", " ", s)


def uncode(text):
    """TEXT with code blanked: fenced and indented blocks, `inline`."""
    blank = lambda m: _blank(m.group(0))
    text = re.sub(r"^```.*?^```", blank, text, flags=re.S | re.M)
    text = re.sub(r"(?:^(?: {4}|\t).*\n?)+", blank, text, flags=re.M)
    return re.sub(r"`[^`\n]*`", blank, text)


def prose(text):
    """TEXT with code, by-hand sections, comments and link targets blanked."""
    blank = lambda m: _blank(m.group(0))
    text = re.sub(r"<!-- (?:by hand:|figures: ).*?<!-- end -->", blank, uncode(text), flags=re.S)
    text = re.sub(r"<!--.*?-->", blank, text, flags=re.S)
    return re.sub(r"\]\([^)\s]*\)", blank, text)


def figures(text):
    """(line, figure) for each figure in TEXT's prose."""
    found = []
    for m in FIGURE.finditer(text):
        before = text[max(0, m.start() - 12):m.start()]
        if VERSION.search(before):
            continue
        found.append((text.count("\n", 0, m.start()) + 1, m.group(0)))
    return found


def check():
    held, stamps = {}, {}
    for f in sorted(os.listdir(DIR)) if os.path.isdir(DIR) else []:
        if not f.endswith(".md"):
            continue
        text = open(os.path.join(DIR, f)).read()
        stamps[f[:-3]] = _stamp(text)
        tables = dict(re.findall(r"^## ([\w-]+)\n(.*?)(?=^## |\Z)", text, re.M | re.S))
        for name, body in tables.items():
            body = body.strip()
            held[f, name] = body[body.find("\n| ") + 1:] if not body.startswith("|") else body
        for row in re.findall(r"^\| ([\w-]+) \| (.*?) \|", tables.get("figures", ""), re.M):
            held[f, row[0]] = row[1]
    bad = []
    for f in sorted(os.listdir(DIR)) if os.path.isdir(DIR) else []:
        m = re.match(r"(.+)-[\w-]+\.svg$", f)
        if not f.endswith(".svg"):
            continue
        svg = open(os.path.join(DIR, f)).read()
        if not m or m.group(1) not in stamps or stamps[m.group(1)] not in svg:
            bad.append("bench/results/%s: not drawn by the run its results file records" % f)
    shown = set()
    for p in pages():
        rel = os.path.relpath(p, TOP)
        text = open(p).read()
        shown |= {os.path.normpath(os.path.join(os.path.dirname(p), t))
                  for t in re.findall(r"\]\(([^)\s#]+\.svg)\)", text)}
        found = []
        for m in REGION.finditer(uncode(text)):
            want = held.get((m.group(1), m.group(2)))
            line = text.count("\n", 0, m.start()) + 1
            if want is None:
                found.append((line, "the region names %s#%s, which bench/results does not hold"
                              % m.group(1, 2)))
            elif m.group(3).strip() != want:
                found.append((line, "the region differs from %s#%s (python3 bench/%s.py "
                              "writes it)" % (m.group(1), m.group(2), m.group(1)[:-3])))
        found += [(line, "%s in a sentence: a figure stands in a region or a by-hand section"
                   % fig) for line, fig in figures(prose(text))]
        for m in re.finditer(r"!\[[^]]*\]\(([^)\s]+\.svg)\)", text):
            if not os.path.exists(os.path.join(os.path.dirname(p), m.group(1))):
                found.append((text.count("\n", 0, m.start()) + 1, "no chart %s" % m.group(1)))
        bad += ["%s:%d: %s" % (rel, line, what) for line, what in sorted(found)]
    bad += ["bench/results/%s: a chart no page shows or links" % f
            for f in (sorted(os.listdir(DIR)) if os.path.isdir(DIR) else [])
            if f.endswith(".svg") and os.path.join(DIR, f) not in shown]
    for b in bad:
        print(b)
    print("figures: %d out of place" % len(bad) if bad else
          "figures: every figure stands where its bench writes it")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(check())
