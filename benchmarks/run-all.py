#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Runs every benchmark, by default with small settings that take a few minutes in all, and prints
one table of their figures: benchmark, figure, peer, ratio, target, met or not. The output of each
benchmark is shown as it runs; the machine's load is printed before and after, since every figure
depends on it. With --full each benchmark runs with its own defaults instead.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

# The programs of the build that the benchmarks start.
BUILDER = "tools/installerbuilder/installerbuilder"
PROGRAM = "stubhost/stubhost"
HOOKS = "stubhost/stubhost_testhooks"

# Benchmark -> (its driver or drivers, the tools it needs, its small settings).
BENCHMARKS = {
    "selection": ("selectionbench", (), ["--runs", "3", "--parents", "10,100"]),
    "componenttree": ("componenttreebench", (), ["--counts", "1000,10000"]),
    "extract": ("extractbench", ("7z",), ["--runs", "3", "--megabytes", "50"]),
    "download": ("downloadbench", ("curl", "time"), ["--runs", "3", "--big-mib", "256"]),
    "metadata": ("metadatabench", ("curl", "7z"), ["--packages", "300"]),
    "startup": ((BUILDER, HOOKS), (), ["--runs", "5", "--megabytes", "50"]),
    "updatecheck": ((BUILDER, HOOKS, PROGRAM), ("curl", "7z"), ["--packages", "200", "--runs", "3"]),
    "details": ("detailsbench", (), ["--lines", "10000", "--runs", "3"]),
    "componentselection": ("componenttreebench", (), ["--counts", "10000", "--runs", "3"]),
    "install": ((BUILDER, PROGRAM, os.path.join("benchmarks", "installbench.app", "Contents", "MacOS", "installbench")),
                ("curl", "7z"), ["--runs", "3"]),
    "server": ((PROGRAM,), (), ["--connections", "50", "--calls", "2000", "--attempts", "200"]),
}


def drivers(entry):
    return [entry] if isinstance(entry, str) else list(entry)


def load():
    with open("/proc/loadavg") as f:
        return "load average %s" % " ".join(f.read().split()[:3])


def table(rows):
    header = ("benchmark", "figure", "peer", "ratio", "target", "met")
    cells = [header] + [(r["benchmark"], r["figure"], r["peer"], "-" if r["ratio"] is None else "%.3f" % r["ratio"],
                         r["target"], "yes" if r["met"] else "NO") for r in rows]
    widths = [max(len(row[i]) for row in cells) for i in range(len(header))]
    lines = []
    for n, row in enumerate(cells):
        lines.append("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
        if n == 0:
            lines.append("  ".join("-" * width for width in widths))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(prog="benchmarks/run-all.py", description=__doc__,
                                     formatter_class=benchlib.HelpFormatter,
                                     epilog="Targets: each benchmark's --help names its own.")
    parser.add_argument("--build", metavar="DIR", default=os.path.join(benchlib.TOP, "build"),
                        help="build directory whose benchmarks/ folder holds the drivers")
    parser.add_argument("--work", metavar="DIR",
                        help="parent of the benchmarks' work directories, one subdirectory each; by "
                             "default each benchmark uses its own default")
    parser.add_argument("--full", action="store_true", help="run each benchmark with its own defaults")
    parser.add_argument("--only", metavar="NAME,...", default=",".join(BENCHMARKS),
                        help="the benchmarks to run")
    args = parser.parse_args()

    names = [n for n in args.only.split(",") if n]
    unknown = [n for n in names if n not in BENCHMARKS]
    if unknown:
        benchlib.fail("no benchmark %s; there are %s" % (", ".join(unknown), ", ".join(BENCHMARKS)))
    # Everything that is missing ends the run here, before anything is timed.
    benchlib.require(args.build, [driver for n in names for driver in drivers(BENCHMARKS[n][0])],
                     [tool for n in names for tool in BENCHMARKS[n][1]])

    here = os.path.dirname(os.path.abspath(__file__))
    failed = []
    with tempfile.TemporaryDirectory(prefix="ovrin-run-all-") as scratch:
        summary = os.path.join(scratch, "summary.jsonl")
        print(load(), flush=True)
        for name in names:
            _, _, small = BENCHMARKS[name]
            cmd = [sys.executable, os.path.join(here, name, "run.py"), "--build", args.build,
                   "--summary", summary] + ([] if args.full else small)
            if args.work:
                cmd += ["--work", os.path.join(args.work, name)]
            print("\n== %s: %s" % (name, " ".join(cmd[2:])), flush=True)
            if subprocess.run(cmd).returncode != 0:
                failed.append(name)
        print("\n" + load())
        rows = []
        if os.path.exists(summary):
            with open(summary) as f:
                rows = [json.loads(line) for line in f if line.strip()]
    print()
    print(table(rows))
    if failed:
        print("\nfailed: %s" % ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
