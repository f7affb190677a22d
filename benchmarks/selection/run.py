#!/usr/bin/env python3
"""Selection calculations over generated trees of 1,000 to 10,000 components.

Runs the selectionbench driver for 10, 25, 50 and 100 parents of 100 children (each child with
two dependencies, one child in twenty with automatic dependencies) in installer and
package-manager mode, and prints per mode and size the best and median milliseconds of
  - the install calculation of every component,
  - the uninstall calculation of a quarter of them,
  - the recalculation after one check change,
then how each median grows from the smallest to the largest tree (10 would be linear).
It writes no files.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

TARGET = ("on 10,100 components, in installer and package-manager mode, the recalculation after "
          "one check change at most 16 ms, the install and uninstall calculations under 50 ms")
# Figure -> (its target in ms, whether the limit itself still meets it).
LIMITS = {"install_ms": (50, False), "uninstall_ms": (50, False), "recalculation_ms": (16, True)}
FIGURES = ("install_ms", "uninstall_ms", "recalculation_ms")


def run(driver, mode, parents, runs):
    line = subprocess.run([driver, "--mode", mode, "--parents", str(parents), "--children", "100",
                           "--runs", str(runs)], check=True, capture_output=True, text=True).stdout
    return dict(field.split("=", 1) for field in line.split())


def main():
    parser = benchlib.parser("selection", __doc__, TARGET)
    parser.add_argument("--runs", type=int, default=7, metavar="N", help="runs of each calculation per tree")
    parser.add_argument("--parents", default="10,25,50,100", metavar="P,...",
                        help="trees of P parents with 100 children each")
    args = parser.parse_args()
    driver = benchlib.require(args.build, "selectionbench")
    sizes = benchlib.numbers(args.parents, "--parents")
    summary = benchlib.Summary(args.summary, "selection")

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
        for f in FIGURES:
            median = float(last[f].split("/")[1])
            limit, inclusive = LIMITS[f]
            summary.add("%s %s components %s: %.1f ms" % (mode, last["components"], f[:-3], median),
                        "%s %d ms" % ("<=" if inclusive else "<", limit),
                        median <= limit if inclusive else median < limit)


if __name__ == "__main__":
    main()
