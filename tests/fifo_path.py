#!/usr/bin/env python3
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
"""The FIFO path configure is given is the one the build uses, byte for byte.

    fifo_path.py man --default PATH --groff GROFF --mandoc MANDOC PAGE PATHFILE [PAGE PATHFILE]...
    fifo_path.py builds --default PATH --groff GROFF --source DIR [--cmake CMAKE] [-- CMAKE-ARG...]

PATH is the default FIFO path (CMake's WPIPE_FIFO_DEFAULT).

man: each man page, rendered by groff, must give no warning, name in its
FILES section the path that PATHFILE holds (a control character, and a
space at its end, shown as \\ and three octal digits), the default path
nowhere unless it is the one, and doc/wpipe.1's placeholder for it
nowhere; and mandoc -Tlint must find nothing at its warning level or
above in it (sections out of mdoc's order, say).

builds: for each awkward path in the table, a build of the source tree
(configured with CMAKE-ARGs, the tool's own build's compilers and flags,
say) must refuse it at configure time with the reason given, or build a
binary that holds exactly that path and not the default one, and an
installed man page that names it; where the table says so, the installed
run-ptest, which runs the installed suite with -p naming the path against
the installed binary, must pass.  Its builds and roots are in a scratch
directory of its own, TMPDIR/wpipe-fifo-path.*, marked as the run's; a run
killed outright leaves it, and the next run removes it.

Each prints PASS:/FAIL: lines and "N passed, N failed".
"""
import argparse
import functools
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

import harness

# What doc/wpipe.1 says where the build puts its FIFO path.
PLACEHOLDER = "@WPIPE_FIFO_PATH@"
# The scratch of a run, TMPDIR/SCRATCH.*: its builds, roots and FIFOs.
SCRATCH = "wpipe-fifo-path"

# name, path (%s is a scratch directory), what configure does with it:
# "delivers" (built, and run-ptest passes), "built" (built; the suite cannot
# run there), or the reason it gives for refusing it.  Each is given as
# -DWPIPE_FIFO_PATH=PATH, but a path ending in white space, which -D drops,
# in single quotes, which -D takes off.
TABLE = [
    ("#, a comment to make", b"%s/wpipe#0", "delivers"),
    ("$(x) and ${x}, references to make and CMake", b"%s/$(x)${x}", "delivers"),
    ("$<0:x> and @x@, to generator expressions and configure_file", b"%s/$<0:x>@x@", "delivers"),
    ("; a CMake list separator", b"%s/a;b", "delivers"),
    ("' in a shell word", b"%s/it's", "delivers"),
    ('" and ??=, a trigraph', b'%s/say "hi" ??=', "delivers"),
    ("\\ and \\n, C's escapes", b"%s/back\\slash\\n", "delivers"),
    ("spaces", b"%s/two  words", "delivers"),
    ("UTF-8", b"%s/caf\xc3\xa9-\xe2\x82\xac", "delivers"),
    ("a byte that is not UTF-8", b"%s/\xff", "delivers"),
    ("control characters: tab, \\001, DEL", b"%s/tab\tone\x01del\x7f", "delivers"),
    ("4095 bytes, the longest path", b"/" + b"x" * 4094, "built"),
    ("4096 bytes: too long", b"/" + b"x" * 4095, "PATH_MAX"),
    ("a relative path", b"run/fifo", "not absolute"),
    ("a trailing /", b"%s/fifo/", "names a directory"),
    ("a trailing /.", b"%s/.", "names a directory"),
    ("a trailing /..", b"%s/fifo/..", "names a directory"),
    ("/ itself", b"/", "names a directory"),
    ("a newline", b"%s/new\nline", "newline"),
    ("a space at its end", b"%s/a b ", "delivers"),
    ("a tab at its end", b"%s/tab\t", "delivers"),
    ("a carriage return at its end", b"%s/cr\r", "delivers"),
    ("empty", b"", "is empty"),
]


def shown(path):
    """The path as a rendered man page shows it: each control character,
    and each space at its end, as \\ and three octal digits."""
    body = path.rstrip(b" ")
    return (b"".join(b"\\%03o" % c if c < 32 or c == 127 else bytes([c]) for c in body) +
            b"\\040" * (len(path) - len(body))).decode("utf-8", "replace")


def ascii_only(s):
    return re.sub(r"[^\x00-\x7f]", "", s)


def check_man(groff, page, path, default):
    """The page renders with no warning and names PATH as the FIFO."""
    r = subprocess.run([groff, "-k", "-mandoc", "-Tutf8", "-ww", "-rLL=20000n", "-P-cbou", page],
                       capture_output=True)
    harness.check("groff's warnings on %s" % page, r.stderr.decode(errors="replace"), "")
    lines = r.stdout.decode("utf-8", "replace").splitlines()
    files = lines.index("FILES") if "FILES" in lines else len(lines)
    entry = next((x.lstrip() for x in lines[files + 1:] if x.strip()), None)
    want = shown(path)
    if "\ufffd" in want:
        # Not UTF-8: how groff's preconv takes it is its own guess.
        entry, want = ascii_only(entry or ""), ascii_only(want)
    harness.check("the FILES entry of %s" % page, entry, want)
    text = "\n".join(lines)
    if path != default and default.decode("utf-8", "replace") in text:
        raise AssertionError("%s names the default path" % page)
    if PLACEHOLDER in text:
        raise AssertionError("%s holds the placeholder %s" % (page, PLACEHOLDER))


def lint(mandoc, page):
    """mandoc -Tlint finds nothing in the page, style notes included, but
    for those on this machine's man database (a page it lacks or an
    outdated mandoc.db), which are not the page's faults."""
    r = subprocess.run([mandoc, "-Tlint", "-W", "style", page], capture_output=True)
    said = [l for l in (r.stdout + r.stderr).decode(errors="replace").splitlines()
            if "mandoc.db" not in l and "referenced manual not found" not in l]
    harness.check("mandoc -Tlint's notes on %s" % page, said, [])


def man(a):
    if len(a.pairs) % 2:
        sys.exit("fifo_path.py man: PAGE PATHFILE pairs")

    def case(page, pathfile):
        with open(pathfile, "rb") as f:
            path = f.read()
        check_man(a.groff, page, path, a.default)
        lint(a.mandoc, page)
        return "names %r" % path
    return harness.run_cases((page, functools.partial(case, page, pathfile))
                             for page, pathfile in zip(a.pairs[::2], a.pairs[1::2]))


def run(cmd, **kw):
    return subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, **kw)


def case(a, tmp, n, path, outcome):
    build, root = os.path.join(tmp, "build%d" % n), os.path.join(tmp, "root%d" % n)
    given = b"'" + path + b"'" if path[-1:] in (b" ", b"\t", b"\r") else path
    # The compilers' temporary files in the scratch too, so that a run
    # killed outright leaves none of them in TMPDIR.
    env = dict(os.environ, TMPDIR=tmp)
    r = run([a.cmake, "-S", a.source, "-B", build, b"-DWPIPE_FIFO_PATH=" + given,
             "-DWPIPE_PTEST=ON", "-DBUILD_TESTING=OFF"] + a.args, env=env)
    err = r.stderr.decode(errors="replace")
    if outcome not in ("delivers", "built"):
        if r.returncode == 0:
            raise AssertionError("configure took it")
        said = " ".join(err.split())
        if not re.search(r"CMake Error at \S+ \(message\): FIFO path \(WPIPE_FIFO_PATH\) .*%s"
                         % re.escape(outcome), said):
            raise AssertionError("configure refused it without naming %r:\n%s" % (outcome, err))
        return
    if r.returncode != 0:
        raise AssertionError("configure failed:\n" + err)
    for cmd in ([a.cmake, "--build", build], [a.cmake, "--install", build, "--prefix", root]):
        r = run(cmd, env=env)
        if r.returncode != 0:
            raise AssertionError("%s failed:\n%s" % (cmd[1], (r.stdout + r.stderr).decode()))
    with open(os.path.join(root, "bin", "wpipe"), "rb") as f:
        binary = f.read()
    if path + b"\0" not in binary:
        raise AssertionError("the binary does not hold the path")
    if a.default in binary:
        raise AssertionError("the binary holds the default path")
    check_man(a.groff, os.path.join(root, "share", "man", "man1", "wpipe.1"), path, a.default)
    if outcome == "delivers":
        ptest = glob.glob(os.path.join(root, "lib*", "**", "run-ptest"), recursive=True)
        r = run(["sh"] + ptest[:1], timeout=harness.limit(300))
        out = r.stdout.decode(errors="replace")
        if r.returncode != 0 or not re.search(r"\n\d+ passed, 0 failed", out):
            raise AssertionError("run-ptest exit %d:\n%s%s" % (r.returncode, out, r.stderr.decode()))


def sweep(tmp):
    """Remove what a run killed outright left: each TMPDIR/SCRATCH.* whose
    owner file (harness.claim) names a run that has ended (procs.sh's sweep,
    given a FIFO path in this run's new scratch, beside which nothing is)."""
    r = subprocess.run(["sh", "-c", '. "$0/procs.sh" && sweep "$1" "$2"',
                        os.path.join(harness.TOP, "procs"), os.path.join(tmp, "fifos", "fifo"),
                        SCRATCH])
    if r.returncode:
        harness.refuse("procs.sh's sweep failed (exit %d)" % r.returncode)


def remove(tmp):
    """Remove TMP, its owner file last, so that a run killed meanwhile
    leaves it marked."""
    for f in os.listdir(tmp):
        f = os.path.join(tmp, f)
        if os.path.isdir(f) and not os.path.islink(f):
            shutil.rmtree(f, ignore_errors=True)
        elif not f.endswith("/owner"):
            os.unlink(f)
    shutil.rmtree(tmp, ignore_errors=True)


def builds(a):
    tmp = tempfile.mkdtemp(prefix=SCRATCH + ".", dir=os.environ.get("TMPDIR") or "/tmp")
    try:
        harness.claim(os.path.join(tmp, "owner"))
        sweep(tmp)
        base = os.fsencode(os.path.join(tmp, "fifos"))
        os.mkdir(base)

        def one(n, path, outcome):
            case(a, tmp, n, path % base if b"%s" in path else path, outcome)
            return outcome if outcome in ("delivers", "built") else "refused"
        return harness.run_cases((name, functools.partial(one, n, path, outcome))
                                 for n, (name, path, outcome) in enumerate(TABLE))
    finally:
        remove(tmp)


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="what", required=True)
    m = sub.add_parser("man")
    m.add_argument("--default", type=os.fsencode, required=True)
    m.add_argument("--groff", default="groff")
    m.add_argument("--mandoc", default="mandoc")
    m.add_argument("pairs", nargs="+")
    b = sub.add_parser("builds")
    b.add_argument("--default", type=os.fsencode, required=True)
    b.add_argument("--groff", default="groff")
    b.add_argument("--source", required=True)
    b.add_argument("--cmake", default="cmake")
    b.add_argument("args", nargs="*")
    a = ap.parse_args()
    return man(a) if a.what == "man" else builds(a)


if __name__ == "__main__":
    sys.exit(harness.run(main))
