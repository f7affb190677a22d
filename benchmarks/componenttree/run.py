#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Times building the component tree from local repository data and one check click on the
model, for growing numbers of components, without and with a one-line script per component and
without and with dependencies (two per child, one child in twenty with automatic dependencies).
Ends with the growth of each time from the smallest to the largest tree.
The repositories are written to a new directory in the work directory (by default in /dev/shm
when writable, so that writing and removing thousands of directories does not wait on the
disk) and removed at the end."""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

TARGET = ("10,000 components build in at most 0.25 s without scripts and 0.8 s with a one-line "
          "script each; from 1,000 to 10,000 components the time grows at most 12 times")
LIMITS_MS = {"": 250, "scripts": 800}
GROWTH = 12

parser = benchlib.parser("componenttree", __doc__, TARGET,
                         work_default=benchlib.memory_work("componenttree"))
parser.add_argument("--counts", default="1000,2000,5000,10000", metavar="N,...",
                    help="numbers of components of the trees")
parser.add_argument("--dependencies", choices=("both", "yes", "no"), default="both",
                    help="trees without dependencies, with them, or both")
# The option's earlier name.
parser.add_argument("--tmpdir", dest="work", help=argparse.SUPPRESS)
args = parser.parse_args()

driver = benchlib.require(args.build, "componenttreebench")
counts = benchlib.numbers(args.counts, "--counts")
work = benchlib.WorkDirectory(args.work)
env = dict(os.environ, QT_QPA_PLATFORM="offscreen", TMPDIR=work.scratch("trees"))
summary = benchlib.Summary(args.summary, "componenttree")
shapes = {"both": ("", "dependencies"), "yes": ("dependencies",), "no": ("",)}[args.dependencies]
results = {}
print("%10s %8s %12s %10s %10s %10s" % ("components", "scripts", "dependencies", "find ms", "build ms", "click ms"))
for count in counts:
    for dependencies in shapes:
        for scripts in ("", "scripts"):
            out = subprocess.run([driver, str(count), scripts or "-", dependencies], env=env,
                                 capture_output=True, text=True)
            if out.returncode != 0:
                benchlib.fail("the driver failed: %s" % (out.stderr.strip() or out.returncode))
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

largest = max(counts)
for dependencies in shapes:
    for scripts in ("", "scripts"):
        fields = results[(largest, scripts, dependencies)]
        shape = "%s scripts, %s dependencies" % ("with" if scripts else "no", "with" if dependencies else "no")
        milliseconds = float(fields["build_ms"])
        summary.add("%d components, %s: build %.0f ms" % (largest, shape, milliseconds),
                    "<= %d ms" % LIMITS_MS[scripts], milliseconds <= LIMITS_MS[scripts])
        if len(counts) > 1:
            smallest = min(counts)
            before = float(results[(smallest, scripts, dependencies)]["build_ms"])
            growth = milliseconds / before if before > 0 else float("inf")
            summary.add("%d -> %d components, %s: build grows %.1fx" % (smallest, largest, shape, growth),
                        "<= %dx" % GROWTH, growth <= GROWTH)
