# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
"""The Python checks' own part: their options and a table of cases,
beside all of ../procs/procs.py (processes, the FIFO reader, marks,
builds), which this module holds too.

    sys.exit(harness.run(main))
"""
import argparse
import re
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "procs"))
from procs import *  # noqa: E402,F401,F403
from procs import Interrupted  # noqa: E402

def count(text):
    """An option's whole number, 1 or more (argparse's type)."""
    if not re.fullmatch(r"[1-9][0-9]{0,8}", text):
        raise argparse.ArgumentTypeError("%r: not a whole number (1 or more)" % text)
    return int(text)


def fifo_path(text):
    """The FIFO's path, made absolute: one a line in an owner file, so no
    newline (argparse's type)."""
    if "\n" in text:
        raise argparse.ArgumentTypeError("%r: the path holds a newline, which PATH.owner cannot keep" % text)
    return os.path.abspath(text)




def check(what, got, want):
    if got != want:
        raise AssertionError("%s: got %r, want %r" % (what, got, want))


def run_cases(cases, after=None):
    """Each (name, function) of CASES run in turn, then AFTER() if given:
    "PASS: NAME" (and what the function returned, if anything) or "FAIL:
    NAME: why" (an AssertionError or a time-out), then "N passed, N
    failed"; the exit status, 1 if one failed."""
    passed = failed = 0
    for name, fn in cases:
        try:
            said = fn()
        except (AssertionError, subprocess.TimeoutExpired) as e:
            print("FAIL: %s: %s" % (name, e))
            failed += 1
        except Interrupted as e:
            sys.stdout.flush()
            sys.stderr.write("%s: stopped by %s in the case: %s\n"
                             % (os.path.basename(sys.argv[0]), e, name))
            raise
        else:
            print("PASS: %s%s" % (name, ": " + said if said else ""))
            passed += 1
        finally:
            if after:
                after()
        sys.stdout.flush()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0

