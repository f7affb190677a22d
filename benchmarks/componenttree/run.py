#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Times building the component tree from local repository data and one check click on the
model, for growing numbers of components, without and with a one-line script per component and
without and with dependencies (two per child, one child in twenty with automatic dependencies).
Each tree is built --runs times; the runs alternate between all trees, so a change of the
machine's load meets every tree alike, and the figures are the medians, as wall time and as CPU
time of the building thread. Prints the machine's load before and after, and ends with the growth
of each time from the smallest to the largest tree.
The repositories are written to a new directory in the work directory (by default in /dev/shm
when writable, so that writing and removing thousands of directories does not wait on the
disk) and removed at the end."""
import argparse
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

TARGET = ("10,000 components build in at most 0.25 s without scripts and 0.8 s with a one-line "
          "script each; from 1,000 to 10,000 components the time grows at most 12 times")
LIMITS_MS = {"": 250, "scripts": 800}
GROWTH = 12
KEYS = ("find_ms", "build_ms", "build_cpu_ms", "click_ms")

parser = benchlib.parser("componenttree", __doc__, TARGET,
                         work_default=benchlib.memory_work("componenttree"))
parser.add_argument("--counts", default="1000,2000,5000,10000", metavar="N,...",
                    help="numbers of components of the trees")
parser.add_argument("--dependencies", choices=("both", "yes", "no"), default="both",
                    help="trees without dependencies, with them, or both")
parser.add_argument("--runs", type=int, default=5, metavar="N", help="runs per tree")
# The option's earlier name.
parser.add_argument("--tmpdir", dest="work", help=argparse.SUPPRESS)
args = parser.parse_args()

driver = benchlib.require(args.build, "componenttreebench")
counts = benchlib.numbers(args.counts, "--counts")
if args.runs < 1:
    benchlib.fail("--runs takes a number above 0")
work = benchlib.WorkDirectory(args.work)
env = dict(os.environ, QT_QPA_PLATFORM="offscreen", TMPDIR=work.scratch("trees"))
summary = benchlib.Summary(args.summary, "componenttree")
shapes = {"both": ("", "dependencies"), "yes": ("dependencies",), "no": ("",)}[args.dependencies]
trees = [(count, scripts, dependencies) for count in counts for dependencies in shapes for scripts in ("", "scripts")]
samples = {tree: {key: [] for key in KEYS} for tree in trees}
described = {}
print("load average before: %.2f %.2f %.2f on %d cores" % (os.getloadavg() + (os.cpu_count(),)))
for _ in range(args.runs):
    for tree in trees:
        count, scripts, dependencies = tree
        out = subprocess.run([driver, str(count), scripts or "-", dependencies or "-"], env=env,
                             capture_output=True, text=True)
        if out.returncode != 0:
            benchlib.fail("the driver failed: %s" % (out.stderr.strip() or out.returncode))
        line = [l for l in out.stdout.splitlines() if l.startswith("components=")][-1]
        fields = dict(part.split("=") for part in line.split())
        described[tree] = fields
        for key in KEYS:
            samples[tree][key].append(float(fields[key]))
print("load average after: %.2f %.2f %.2f" % os.getloadavg())

results = {tree: {key: statistics.median(values) for key, values in samples[tree].items()} for tree in trees}
print("\nmedians of %d runs:" % args.runs)
print("%10s %8s %12s %10s %10s %10s %10s" % ("components", "scripts", "dependencies", "find ms", "build ms",
                                             "build cpu", "click ms"))
for tree in trees:
    fields, medians = described[tree], results[tree]
    print("%10s %8s %12s %10.1f %10.1f %10.1f %10.2f" % (fields["components"], fields["scripts"],
                                                         fields["dependencies"], *(medians[key] for key in KEYS)))

if len(counts) > 1:
    low, high = min(counts), max(counts)
    print("\ngrowth %d -> %d components (%.0fx as many):" % (low, high, high / low))
    for dependencies in shapes:
        for scripts in ("", "scripts"):
            a, b = results[(low, scripts, dependencies)], results[(high, scripts, dependencies)]
            ratios = ["%s %s" % (key[:-3], "%.1fx" % (b[key] / a[key]) if a[key] > 0 else "n/a") for key in KEYS]
            print("  scripts=%-3s dependencies=%-3s %s" % ("yes" if scripts else "no", "yes" if dependencies else "no",
                                                           ", ".join(ratios)))

largest = max(counts)
for dependencies in shapes:
    for scripts in ("", "scripts"):
        medians = results[(largest, scripts, dependencies)]
        shape = "%s scripts, %s dependencies" % ("with" if scripts else "no", "with" if dependencies else "no")
        milliseconds = medians["build_ms"]
        summary.add("%d components, %s: build %.0f ms (CPU %.0f ms)" % (largest, shape, milliseconds,
                                                                      medians["build_cpu_ms"]),
                    "<= %d ms" % LIMITS_MS[scripts], milliseconds <= LIMITS_MS[scripts])
        if len(counts) > 1:
            smallest = min(counts)
            before = results[(smallest, scripts, dependencies)]["build_ms"]
            growth = milliseconds / before if before > 0 else float("inf")
            summary.add("%d -> %d components, %s: build grows %.1fx" % (smallest, largest, shape, growth),
                        "<= %dx" % GROWTH, growth <= GROWTH)
