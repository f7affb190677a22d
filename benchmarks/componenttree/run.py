#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Times building the component tree from local repository data and one check click on the
model, for growing numbers of components, without and with a one-line script per component."""
import argparse
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
parser = argparse.ArgumentParser(description=__doc__)
parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
parser.add_argument("--counts", default="1000,2000,5000,10000")
args = parser.parse_args()

driver = os.path.join(args.build, "benchmarks", "componenttreebench")
if not os.path.exists(driver):
    sys.exit("build the benchmarks first: %s is missing" % driver)
env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
print("%10s %8s %10s %10s %10s" % ("components", "scripts", "find ms", "build ms", "click ms"))
for count in [int(c) for c in args.counts.split(",")]:
    for scripts in ("", "scripts"):
        out = subprocess.run([driver, str(count), scripts], env=env, capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit(out.stderr)
        line = [l for l in out.stdout.splitlines() if l.startswith("components=")][-1]
        fields = dict(part.split("=") for part in line.split())
        print("%10s %8s %10s %10s %10s" % (fields["components"], fields["scripts"], fields["find_ms"],
                                          fields["build_ms"], fields["click_ms"]))
