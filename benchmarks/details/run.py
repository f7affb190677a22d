#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Floods the progress page's details view with lines of output from another thread and
measures how long the window's event loop keeps events waiting meanwhile (a probe every 5 ms),
for the details view and, as the peer, a plain text view that takes every line at once. Prints
the medians over the runs and the ratios peer / details view; the details view keeps up when its
worst wait stays under 100 ms."""
import argparse
import os
import statistics
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
parser = argparse.ArgumentParser(description=__doc__)
parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
parser.add_argument("--lines", type=int, default=10000)
parser.add_argument("--runs", type=int, default=5)
args = parser.parse_args()

driver = os.path.join(args.build, "benchmarks", "detailsbench")
if not os.path.exists(driver):
    sys.exit("build the benchmarks first: %s is missing" % driver)
env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
keys = ("shown_ms", "wait_median_ms", "wait_p99_ms", "wait_max_ms")
medians = {}
print("%6s %7s %10s %12s %10s %10s" % ("view", "lines", "shown ms", "median wait", "p99 wait", "max wait"))
for view in ("lazy", "eager"):
    rows = []
    for _ in range(args.runs):
        out = subprocess.run([driver, "--lines", str(args.lines), "--view", view], env=env,
                             capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit(out.stderr)
        line = [l for l in out.stdout.splitlines() if l.startswith("view=")][-1]
        fields = dict(part.split("=") for part in line.split())
        rows.append(fields)
        print("%6s %7s %10s %12s %10s %10s" % (view, fields["lines"], fields["shown_ms"], fields["wait_median_ms"],
                                               fields["wait_p99_ms"], fields["wait_max_ms"]))
    medians[view] = {key: statistics.median(float(row[key]) for row in rows) for key in keys}

print("\nmedians of %d runs:" % args.runs)
for view in ("lazy", "eager"):
    print("  %-5s %s" % (view, ", ".join("%s %.2f" % (key, medians[view][key]) for key in keys)))
print("ratios eager / lazy: " + ", ".join(
    "%s %.1fx" % (key, medians["eager"][key] / medians["lazy"][key]) if medians["lazy"][key] > 0 else "%s n/a" % key
    for key in keys))
verdict = "keeps up" if medians["lazy"]["wait_max_ms"] < 100 else "TOO SLOW"
print("details view: worst wait %.1f ms for %d lines: %s" % (medians["lazy"]["wait_max_ms"], args.lines, verdict))
