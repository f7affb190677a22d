#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Times the component page on the component tree benchmark's trees: the page opening (shown and
painted) and one click on a check box in its tree until the view has painted the change (the
engine's recalculation included), as wall time and as CPU time of the GUI thread, against a
budget of 50 ms each. Prints the median of several runs per tree and the machine's load. The
driver's repositories go to a new directory in the work directory (by default in /dev/shm when
writable), removed at the end."""
import argparse
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

TARGET = ("on 10,000 components the component page opens and one click is reflected in the view "
          "within 50 ms each (wall time)")

parser = benchlib.parser("componentselection", __doc__, TARGET,
                         work_default=benchlib.memory_work("componentselection"))
parser.add_argument("--counts", default="1000,10000", metavar="N,...", help="numbers of components of the trees")
parser.add_argument("--runs", type=int, default=5, metavar="N", help="runs per tree")
parser.add_argument("--budget", type=float, default=50.0, metavar="MS", help="milliseconds for opening and for a click")
# The option's earlier name.
parser.add_argument("--tmpdir", dest="work", help=argparse.SUPPRESS)
args = parser.parse_args()

driver = benchlib.require(args.build, "componenttreebench")
counts = benchlib.numbers(args.counts, "--counts")
if args.runs < 1:
    benchlib.fail("--runs takes a number above 0")
work = benchlib.WorkDirectory(args.work)
env = dict(os.environ, QT_QPA_PLATFORM="offscreen", TMPDIR=work.scratch("trees"))
keys = ("page_open_ms", "page_open_cpu_ms", "page_click_ms", "page_click_cpu_ms")
print("load average before: %.2f %.2f %.2f on %d cores" % (os.getloadavg() + (os.cpu_count(),)))
print("%10s %12s %10s %10s %10s %10s" % ("components", "dependencies", "open ms", "open cpu", "click ms",
                                          "click cpu"))
verdicts = []
for count in counts:
    for dependencies in ("-", "dependencies"):
        samples = {key: [] for key in keys}
        for _ in range(args.runs):
            out = subprocess.run([driver, str(count), "-", dependencies, "page"], env=env,
                                 capture_output=True, text=True)
            if out.returncode != 0:
                benchlib.fail("the driver failed: %s" % (out.stderr.strip() or out.returncode))
            line = [l for l in out.stdout.splitlines() if l.startswith("components=")][-1]
            fields = dict(part.split("=") for part in line.split())
            for key in keys:
                samples[key].append(float(fields[key]))
        medians = {key: statistics.median(values) for key, values in samples.items()}
        print("%10d %12s %10.1f %10.1f %10.1f %10.1f" % (count, "yes" if dependencies != "-" else "no",
                                                        *(medians[key] for key in keys)))
        verdicts.append((count, dependencies != "-", medians))
print("load average after: %.2f %.2f %.2f" % os.getloadavg())
print("\nbudget %.0f ms (median wall time / CPU time):" % args.budget)
for count, dependencies, medians in verdicts:
    parts = []
    for what in ("open", "click"):
        wall, cpu = medians["page_%s_ms" % what], medians["page_%s_cpu_ms" % what]
        parts.append("%s %s/%s" % (what, "ok" if wall <= args.budget else "over",
                                   "ok" if cpu <= args.budget else "over"))
    print("  %5d components, dependencies %-3s: %s" % (count, "yes" if dependencies else "no", ", ".join(parts)))
summary = benchlib.Summary(args.summary, "componentselection")
largest = max(counts)
for count, dependencies, medians in verdicts:
    if count != largest:
        continue
    for what in ("open", "click"):
        wall, cpu = medians["page_%s_ms" % what], medians["page_%s_cpu_ms" % what]
        summary.add("%d components, %s dependencies: %s %.1f ms (CPU %.1f ms)"
                    % (count, "with" if dependencies else "no", what, wall, cpu),
                    "<= %.0f ms" % args.budget, wall <= args.budget)
