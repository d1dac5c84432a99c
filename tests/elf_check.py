#!/usr/bin/env python3
# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
"""Check what the built wpipe needs on the device, and print its size.

    elf_check.py --readelf R --strip S [--arch v5TE] [--interp P --needed L | --static]
                 [--max-size BYTES] FILE

It always checks that the binary needs no library beyond the C library (no
libstdc++, libgcc_s or libm); the presets link with --no-as-needed, so a
library on the link line shows here even when nothing uses it.  The stripped
size is printed, and checked against --max-size where given.  A TMPDIR
without room for the stripped copy stops it with exit 2, saying so.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

import harness


def readelf(r, *args):
    return subprocess.run([r, "-W"] + list(args), check=True,
                          capture_output=True, text=True).stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--readelf", required=True)
    ap.add_argument("--strip", required=True)
    ap.add_argument("--arch")
    ap.add_argument("--interp")
    ap.add_argument("--needed", help="the exact NEEDED list, comma-separated")
    ap.add_argument("--static", action="store_true")
    ap.add_argument("--max-size", type=harness.count)
    ap.add_argument("file")
    a = ap.parse_args()

    fails = []
    hdr = readelf(a.readelf, "-h", "-l", "-d", a.file)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*?)\]", hdr)
    interp = re.findall(r"Requesting program interpreter: (.*?)\]", hdr)
    extra = [n for n in needed if not re.match(r"(libc\.so|ld-)", n)]
    if extra:
        fails.append("needs more than the C library: %s" % ", ".join(extra))
    if a.needed is not None and needed != a.needed.split(","):
        fails.append("NEEDED %s, want %s" % (needed, a.needed))
    if a.static and (needed or interp):
        fails.append("not static: NEEDED %s, interpreter %s" % (needed, interp))
    if a.interp and interp != [a.interp]:
        fails.append("interpreter %s, want %s" % (interp, a.interp))
    if a.arch:
        attrs = readelf(a.readelf, "-A", a.file)
        arch = re.findall(r"Tag_CPU_arch: (\S+)", attrs)
        if arch != [a.arch]:
            fails.append("Tag_CPU_arch %s, want %s" % (arch, a.arch))
        if "Version5 EABI" not in hdr:
            fails.append("not ARM EABI version 5")

    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "stripped")
        room = os.statvfs(d)
        if room.f_bavail * room.f_frsize < os.path.getsize(a.file):
            harness.refuse("no room for a stripped copy of %s in %s (%d bytes)"
                           % (a.file, os.path.dirname(d), os.path.getsize(a.file)))
        subprocess.run([a.strip, "-o", out, a.file], check=True)
        size = os.path.getsize(out)
    cap = " (at most %d)" % a.max_size if a.max_size else ""
    print("%s: %d bytes stripped%s; NEEDED: %s; interpreter: %s"
          % (os.path.basename(a.file), size, cap, " ".join(needed) or "none",
             " ".join(interp) or "none"))
    if a.max_size and size > a.max_size:
        fails.append("stripped size %d over %d" % (size, a.max_size))
    for f in fails:
        print("FAIL " + f)
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(harness.run(main))
