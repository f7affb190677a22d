#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Floods the progress page's details view with lines of output from another thread and
measures how long the window's event loop keeps events waiting meanwhile (a probe every 5 ms),
for the details view and, as the peer, a plain text view that takes every line at once. Prints
the medians over the runs and the ratios peer / details view. It writes no files."""
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

TARGET = "with 10,000 lines flooding the details view, events wait at most 100 ms (worst wait under 100 ms)"
LIMIT_MS = 100

parser = benchlib.parser("details", __doc__, TARGET)
parser.add_argument("--lines", type=int, default=10000, metavar="N", help="lines of output sent to the view")
parser.add_argument("--runs", type=int, default=5, metavar="N", help="runs of each view")
args = parser.parse_args()

driver = benchlib.require(args.build, "detailsbench")
if args.lines < 1 or args.runs < 1:
    benchlib.fail("--lines and --runs take numbers above 0")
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
            benchlib.fail("the driver failed: %s" % (out.stderr.strip() or out.returncode))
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
worst = medians["lazy"]["wait_max_ms"]
verdict = "keeps up" if worst < LIMIT_MS else "TOO SLOW"
print("details view: worst wait %.1f ms for %d lines: %s" % (worst, args.lines, verdict))
peer = medians["eager"]["wait_max_ms"]
benchlib.Summary(args.summary, "details").add(
    "%d lines: worst wait %.1f ms, all shown after %.0f ms" % (args.lines, worst, medians["lazy"]["shown_ms"]),
    "< %d ms" % LIMIT_MS, worst < LIMIT_MS, "plain text view %.1f ms" % peer, worst / peer if peer > 0 else None)
