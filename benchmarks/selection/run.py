#!/usr/bin/env python3
"""Selection calculations over generated trees of 1,000 to 10,000 components.

Runs the selectionbench driver for 10, 25, 50 and 100 parents of 100 children (each child with
two dependencies, one child in twenty with automatic dependencies) in installer and
package-manager mode, and prints per mode and size the best and median milliseconds of
  - the install calculation of every component,
  - the uninstall calculation of a quarter of them,
  - the recalculation after one check change,
then how each median grows from the smallest to the largest tree (10 would be linear).
Targets: the recalculation within 50 ms, each full calculation within 1 s.

Usage: benchmarks/selection/run.py [--build DIR] [--runs N] [--parents 10,25,50,100]
"""
import argparse
import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIGURES = ("install_ms", "uninstall_ms", "recalculation_ms")


def run(driver, mode, parents, runs):
    line = subprocess.run([driver, "--mode", mode, "--parents", str(parents), "--children", "100",
                           "--runs", str(runs)], check=True, capture_output=True, text=True).stdout
    return dict(field.split("=", 1) for field in line.split())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--parents", default="10,25,50,100")
    args = parser.parse_args()
    driver = os.path.join(args.build, "benchmarks", "selectionbench")
    sizes = [int(p) for p in args.parents.split(",")]

    for mode in ("installer", "packagemanager"):
        print("%s (best/median ms)" % mode)
        print("%10s %12s %16s %16s %18s" % ("components", "dependencies", *FIGURES))
        results = []
        for parents in sizes:
            r = run(driver, mode, parents, args.runs)
            results.append(r)
            print("%10s %12s %16s %16s %18s" % (r["components"], r["dependencies"],
                                                *(r[f] for f in FIGURES)))
        first, last = results[0], results[-1]
        growth = []
        for f in FIGURES:
            a = float(first[f].split("/")[1])
            b = float(last[f].split("/")[1])
            growth.append("%s x%.1f" % (f, b / a if a else float("inf")))
        print("growth %s -> %s components: %s\n" % (first["components"], last["components"], ", ".join(growth)))


if __name__ == "__main__":
    main()
