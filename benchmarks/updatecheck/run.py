#!/usr/bin/env python3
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
and prints the medians and their ratio (check / peer; the target is at most 1.0).

Usage: benchmarks/updatecheck/run.py [--build DIR] [--work DIR] [--packages N] [--runs R] [--delays 0]
"""
import argparse
import importlib.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--work")
    parser.add_argument("--packages", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--delays", default="0")
    args = parser.parse_args()

    builder = os.path.join(args.build, "tools", "installerbuilder", "installerbuilder")
    hooks = os.path.join(args.build, "stubhost", "stubhost_testhooks")
    program = os.path.join(args.build, "stubhost", "stubhost")
    for path in (builder, hooks, program):
        if not os.path.exists(path):
            sys.exit("build it first: %s" % path)
    for tool in ("curl", "7z"):
        if not shutil.which(tool):
            sys.exit("%s is needed" % tool)
    metadata = benchmark("metadata")
    startup = benchmark("startup")

    work = args.work or tempfile.mkdtemp(prefix="updatecheckbench-")
    served = os.path.join(work, "served")
    tmp = os.path.join(work, "tmp")
    runtime = os.path.join(work, "runtime")
    for directory in (served, tmp):
        os.makedirs(directory, exist_ok=True)
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ, TMPDIR=tmp, HOME=work, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen")
    names = ["org.bench.package%04d" % i for i in range(args.packages)]
    print("load average before: %.2f %.2f %.2f" % os.getloadavg())

    # The maintenance tool of a product of these packages at version 1.0; its configuration
    # names the repository with the port of this server, which every later one takes again.
    server, port = metadata.start_server(served, 0)
    base = "http://127.0.0.1:%d/repository" % port
    try:
        product = os.path.join(work, "product")
        startup.write_product(product, CONFIG, names, "1.0", write_file)
        subprocess.run([builder, "--repository-url", base, "--name", "BenchmarkInstaller", product, served],
                       check=True, stdout=subprocess.DEVNULL)
        bundle = os.path.join(work, "BenchmarkInstaller.app")
        shutil.rmtree(bundle, ignore_errors=True)
        shutil.copytree(os.path.join(served, "online", "BenchmarkInstaller.app"), bundle)
        shutil.copy(hooks, os.path.join(bundle, "Contents", "MacOS", "BenchmarkInstaller"))
        target = os.path.join(work, "target")
        started = time.perf_counter()
        subprocess.run([os.path.join(bundle, "Contents", "MacOS", "BenchmarkInstaller"), "TargetDir=" + target],
                       env=dict(env, OVRIN_TEST_INSTALL=program), check=True, stdout=subprocess.DEVNULL)
        print("installed %d packages from the online installer in %.1f s" % (len(names), time.perf_counter() - started))
    finally:
        server.stdin.close()
        server.wait(timeout=10)
    tool = os.path.join(target, "BenchmarkMaintenanceTool.app", "Contents", "MacOS", "BenchmarkMaintenanceTool")

    # The metadata benchmark's repository in its place, every package at version 2.0.
    shutil.rmtree(os.path.join(served, "repository"))
    staging = os.path.join(work, "staging")
    metadata.write_repository(os.path.join(served, "repository"), staging, names, "2.0")
    shutil.rmtree(staging)
    print("repository: %d packages, index %d bytes"
          % (len(names), os.path.getsize(os.path.join(served, "repository", "Updates.xml"))))

    def check():
        out = subprocess.run([tool, "--checkupdates"], env=env, capture_output=True, text=True)
        updates = out.stdout.count("<update ")
        if out.returncode != 0 or updates != len(names):
            raise RuntimeError("check: exit code %d, %d updates: %s" % (out.returncode, updates, out.stderr))

    for delay in [float(d) for d in args.delays.split(",")]:
        server, _ = metadata.start_server(served, delay, port)
        try:
            checks, peers = [], []
            for _ in range(args.runs):
                checks.append(metadata.timed(check))
                peers.append(metadata.timed(lambda: metadata.run_peer(base, names, work, "2.0")))
            ratio = statistics.median(checks) / statistics.median(peers)
            print("delay %3d ms: update check %.2f s (min %.2f), curl + 7z x %.2f s (min %.2f), ratio %.2f"
                  % (delay * 1000, statistics.median(checks), min(checks), statistics.median(peers), min(peers),
                     ratio))
        finally:
            server.stdin.close()
        server.wait(timeout=10)
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
