#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Wall time of the headless update check against curl and 7z doing the same work.

Writes a product of N components (org.bench.package0000 ...), builds it with the installer
builder, serves it with the test HTTP server and installs it from its online installer with
the test-hooks build of the program, which writes the maintenance tool. Then the repository is
replaced by the metadata benchmark's (benchmarks/metadata/run.py: the index and one small
metadata archive per package, made by Debian's 7z) with every package at version 2.0, and for
each server delay the script runs, alternately and R times each,
  - the maintenance tool with --checkupdates (the release program: reading its data, the
    engine, the index, every metadata archive fetched and unpacked, N updates printed);
  - `curl --parallel --parallel-max 6` fetching the same files, then `7z x` unpacking every
    archive (six at a time);
and prints the medians and their ratio (check / peer). Everything it writes goes to a new
directory in the work directory, removed at the end.
"""
import importlib.util
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

ROOT = benchlib.TOP
BUILDER = "tools/installerbuilder/installerbuilder"
HOOKS = "stubhost/stubhost_testhooks"
PROGRAM = "stubhost/stubhost"
TARGET = "the update check at most 1.0 of curl --parallel --parallel-max 6 plus 7z x doing the same work"
LIMIT = 1.0


def benchmark(name):
    """The functions of another benchmark's script."""
    path = os.path.join(ROOT, "benchmarks", name, "run.py")
    spec = importlib.util.spec_from_file_location(name + "bench", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<Installer>
    <Name>Update check benchmark</Name>
    <Version>1.0.0</Version>
    <TargetDir>@HomeDir@/UpdateCheckBenchmark</TargetDir>
    <MaintenanceToolName>BenchmarkMaintenanceTool</MaintenanceToolName>
</Installer>
"""


def write_file(files, name):
    with open(os.path.join(files, name + ".txt"), "w") as f:
        f.write("Installed by %s.\n" % name)


def run(what, cmd, env):
    out = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if out.returncode != 0:
        benchlib.fail("%s failed: %s" % (what, out.stderr.strip() or out.returncode))


def main():
    parser = benchlib.parser("updatecheck", __doc__, TARGET)
    parser.add_argument("--packages", type=int, default=1000, metavar="N", help="packages of the product")
    parser.add_argument("--runs", type=int, default=5, metavar="R", help="runs of the check and of the peer")
    parser.add_argument("--delays", default="0", metavar="SECONDS,...",
                        help="delay the server adds to every response, R runs each")
    args = parser.parse_args()

    builder, hooks, program = benchlib.require(args.build, [BUILDER, HOOKS, PROGRAM], ("curl", "7z"))
    delays = benchlib.numbers(args.delays, "--delays", "seconds", float)
    if args.packages < 1 or args.runs < 1:
        benchlib.fail("--packages and --runs take numbers above 0")
    metadata = benchmark("metadata")
    startup = benchmark("startup")

    work = benchlib.WorkDirectory(args.work)
    scratch = work.scratch("run")
    served = os.path.join(scratch, "served")
    tmp = os.path.join(scratch, "tmp")
    runtime = os.path.join(scratch, "runtime")
    for directory in (served, tmp):
        os.makedirs(directory)
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, TMPDIR=tmp, HOME=scratch, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen")
    names = ["org.bench.package%04d" % i for i in range(args.packages)]
    print("load average before: %.2f %.2f %.2f" % os.getloadavg())

    # The maintenance tool of a product of these packages at version 1.0; its configuration
    # names the repository with the port of this server, which every later one takes again.
    server, port = metadata.start_server(served, 0)
    base = "http://127.0.0.1:%d/repository" % port
    try:
        product = os.path.join(scratch, "product")
        startup.write_product(product, CONFIG, names, "1.0", write_file)
        run("the installer builder", [builder, "--repository-url", base, "--name", "BenchmarkInstaller", product,
                                      served], env)
        bundle = os.path.join(scratch, "BenchmarkInstaller.app")
        shutil.copytree(os.path.join(served, "online", "BenchmarkInstaller.app"), bundle)
        shutil.copy(hooks, os.path.join(bundle, "Contents", "MacOS", "BenchmarkInstaller"))
        target = os.path.join(scratch, "target")
        started = time.perf_counter()
        run("the installation", [os.path.join(bundle, "Contents", "MacOS", "BenchmarkInstaller"),
                                 "TargetDir=" + target], dict(env, OVRIN_TEST_INSTALL=program))
        print("installed %d packages from the online installer in %.1f s" % (len(names), time.perf_counter() - started))
    finally:
        server.stdin.close()
        server.wait(timeout=10)
    tool = os.path.join(target, "BenchmarkMaintenanceTool.app", "Contents", "MacOS", "BenchmarkMaintenanceTool")

    # The metadata benchmark's repository in its place, every package at version 2.0.
    shutil.rmtree(os.path.join(served, "repository"))
    staging = os.path.join(scratch, "staging")
    metadata.write_repository(os.path.join(served, "repository"), staging, names, "2.0")
    shutil.rmtree(staging)
    print("repository: %d packages, index %d bytes"
          % (len(names), os.path.getsize(os.path.join(served, "repository", "Updates.xml"))))

    def check():
        out = subprocess.run([tool, "--checkupdates"], env=env, capture_output=True, text=True)
        updates = out.stdout.count("<update ")
        if out.returncode != 0 or updates != len(names):
            benchlib.fail("the update check: exit code %d, %d of %d updates: %s"
                          % (out.returncode, updates, len(names), out.stderr.strip()))

    summary = benchlib.Summary(args.summary, "updatecheck")
    for delay in delays:
        server, _ = metadata.start_server(served, delay, port)
        try:
            checks, peers = [], []
            for _ in range(args.runs):
                checks.append(metadata.timed(check))
                peers.append(metadata.timed(lambda: metadata.run_peer(base, names, scratch, "2.0")))
            ratio = statistics.median(checks) / statistics.median(peers)
            print("delay %3d ms: update check %.2f s (min %.2f), curl + 7z x %.2f s (min %.2f), ratio %.2f"
                  % (delay * 1000, statistics.median(checks), min(checks), statistics.median(peers), min(peers),
                     ratio), flush=True)
            summary.add("%d packages, delay %d ms: check %.2f s" % (len(names), delay * 1000, statistics.median(checks)),
                        "<= %.1f" % LIMIT, ratio <= LIMIT, "curl + 7z %.2f s" % statistics.median(peers), ratio)
        finally:
            server.stdin.close()
            server.wait(timeout=10)
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
