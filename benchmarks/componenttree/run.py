#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Times building the component tree from local repository data and one check click on the
model, for growing numbers of components, without and with a one-line script per component and
without and with dependencies (two per child, one child in twenty with automatic dependencies).
Ends with the growth of each time from the smallest to the largest tree."""
import argparse
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
parser = argparse.ArgumentParser(description=__doc__)
parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
parser.add_argument("--counts", default="1000,2000,5000,10000")
parser.add_argument("--dependencies", choices=("both", "yes", "no"), default="both",
                    help="trees without dependencies, with them, or both (default)")
parser.add_argument("--tmpdir", default="/dev/shm" if os.access("/dev/shm", os.W_OK) else None,
                    help="where the repositories are written (default: /dev/shm when writable, so that "
                         "writing and removing thousands of directories does not wait on the disk)")
args = parser.parse_args()

driver = os.path.join(args.build, "benchmarks", "componenttreebench")
if not os.path.exists(driver):
    sys.exit("build the benchmarks first: %s is missing" % driver)
env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
if args.tmpdir:
    env["TMPDIR"] = args.tmpdir
counts = [int(c) for c in args.counts.split(",")]
shapes = {"both": ("", "dependencies"), "yes": ("dependencies",), "no": ("",)}[args.dependencies]
results = {}
print("%10s %8s %12s %10s %10s %10s" % ("components", "scripts", "dependencies", "find ms", "build ms", "click ms"))
for count in counts:
    for dependencies in shapes:
        for scripts in ("", "scripts"):
            out = subprocess.run([driver, str(count), scripts or "-", dependencies], env=env,
                                 capture_output=True, text=True)
            if out.returncode != 0:
                sys.exit(out.stderr)
            line = [l for l in out.stdout.splitlines() if l.startswith("components=")][-1]
            fields = dict(part.split("=") for part in line.split())
            results[(count, scripts, dependencies)] = fields
            print("%10s %8s %12s %10s %10s %10s" % (fields["components"], fields["scripts"],
                                                    fields["dependencies"], fields["find_ms"],
                                                    fields["build_ms"], fields["click_ms"]))

if len(counts) > 1:
    low, high = min(counts), max(counts)
    print("\ngrowth %d -> %d components (%.0fx as many):" % (low, high, high / low))
    for dependencies in shapes:
        for scripts in ("", "scripts"):
            a, b = results[(low, scripts, dependencies)], results[(high, scripts, dependencies)]
            ratios = []
            for key in ("find_ms", "build_ms", "click_ms"):
                before, after = float(a[key]), float(b[key])
                ratios.append("%s %s" % (key[:-3], "%.1fx" % (after / before) if before > 0 else "n/a"))
            print("  scripts=%-3s dependencies=%-3s %s" % (a["scripts"], "yes" if dependencies else "no",
                                                           ", ".join(ratios)))
