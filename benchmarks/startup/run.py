#!/usr/bin/env python3
"""Start-up of an installer whose data holds large archives, to the moment the engine is ready.

Writes a product of four components with M MiB of random files together (stored, not
compressed), builds its offline installer with the installer builder, and starts the installer
with the test-hooks build of the program in its bundle (OVRIN_TEST_STARTUP=hold, platform
offscreen): the program takes its lock, reads its data, mounts the meta resources, creates the
engine and registers the archives as installer:// files, then prints "ready read=<bytes read>".
Prints, over N runs, the wall time from starting the process to that line (median, minimum,
maximum), the bytes the process had read by then (against the size of the data file) and the
same for the sample product, whose data holds a few KiB; the target is under 100 ms without
reading the archives.

Usage: benchmarks/startup/run.py [--build DIR] [--work DIR] [--runs N] [--megabytes M]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NAME = "OvrinSampleInstaller"

CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<Installer>
    <Name>Ovrin Sample</Name>
    <Version>1.0.0</Version>
    <Title>Start-up benchmark</Title>
    <TargetDir>@HomeDir@/StartupBenchmark</TargetDir>
    <MaintenanceToolName>BenchmarkMaintenanceTool</MaintenanceToolName>
</Installer>
"""

ENTRY = ("<PackageUpdate><Name>%s</Name><DisplayName>%s</DisplayName><Version>%s</Version>"
         "<ReleaseDate>2026-01-15</ReleaseDate><Default>true</Default></PackageUpdate>\n")


def write_product(product, config, names, version, write_files):
    """A product directory for the installer builder: the configuration, and one component per
    name at the version, whose files/ folder write_files(folder, name) fills."""
    os.makedirs(os.path.join(product, "installer-config"), exist_ok=True)
    with open(os.path.join(product, "installer-config", "config.xml"), "w") as f:
        f.write(config)
    for name in names:
        folder = os.path.join(product, "components", name)
        os.makedirs(os.path.join(folder, "files"), exist_ok=True)
        with open(os.path.join(folder, "entry.xml"), "w") as f:
            f.write(ENTRY % (name, name, version))
        write_files(os.path.join(folder, "files"), name)


def write_random(path, size):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            chunk = min(left, 16 * 1024 * 1024)
            f.write(os.urandom(chunk))
            left -= chunk


def build(builder, product, output, extra=()):
    subprocess.run([builder, "--repository-url", "http://127.0.0.1:9/repository", *extra, product, output],
                   check=True, stdout=subprocess.DEVNULL)


def hooks_bundle(bundle, hooks, target):
    """The bundle with the test-hooks build as its program; its data is linked, not copied."""
    shutil.rmtree(target, ignore_errors=True)
    contents = os.path.join(target, "Contents")
    os.makedirs(os.path.join(contents, "MacOS"))
    os.makedirs(os.path.join(contents, "Resources"))
    for name in ("Info.plist", "PkgInfo"):
        shutil.copy(os.path.join(bundle, "Contents", name), os.path.join(contents, name))
    os.link(os.path.join(bundle, "Contents", "Resources", "installer.dat"),
            os.path.join(contents, "Resources", "installer.dat"))
    program = os.path.join(contents, "MacOS", NAME)
    shutil.copy(hooks, program)
    return program


def start_up(program, env):
    start = time.perf_counter()
    process = subprocess.Popen([program, "--platform", "offscreen"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
    line = process.stdout.readline()
    elapsed = time.perf_counter() - start
    process.stdin.close()
    process.wait(timeout=60)
    if not line.startswith("ready read="):
        raise RuntimeError("no start-up: %s %s" % (line, process.stderr.read()))
    return elapsed, int(line.split("=")[1])


def measure(label, program, data, runs, env):
    times = []
    read = 0
    start_up(program, env)  # the program and its libraries in the page cache
    for _ in range(runs):
        elapsed, read = start_up(program, env)
        times.append(elapsed * 1000)
    size = os.path.getsize(data)
    print("%-20s data file %9.1f MiB: ready after %6.1f ms median (min %.1f, max %.1f), %d KiB read"
          % (label, size / 1048576.0, statistics.median(times), min(times), max(times), read // 1024))
    return statistics.median(times), read, size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--work")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--megabytes", type=int, default=200)
    args = parser.parse_args()

    builder = os.path.join(args.build, "tools", "installerbuilder", "installerbuilder")
    hooks = os.path.join(args.build, "stubhost", "stubhost_testhooks")
    for path in (builder, hooks):
        if not os.path.exists(path):
            sys.exit("build it first: %s" % path)

    work = args.work or tempfile.mkdtemp(prefix="startupbench-")
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ, OVRIN_TEST_STARTUP="hold", XDG_RUNTIME_DIR=runtime, TMPDIR=work,
               HOME=work, QT_QPA_PLATFORM="offscreen")
    print("load average before: %.2f %.2f %.2f" % os.getloadavg())

    product = os.path.join(work, "product")
    per_component = args.megabytes * 1024 * 1024 // 4
    write_product(product, CONFIG, ["bench.large%d" % i for i in range(4)], "1.0.0",
                  lambda files, name: write_random(os.path.join(files, "payload.bin"), per_component))
    large = os.path.join(work, "large")
    build(builder, product, large, ["--compression", "store"])
    sample = os.path.join(work, "sample")
    build(builder, os.path.join(ROOT, "examples", "sample"), sample)

    offline = os.path.join("offline", NAME + ".app")
    small_program = hooks_bundle(os.path.join(sample, offline), hooks, os.path.join(work, "small.app"))
    large_program = hooks_bundle(os.path.join(large, offline), hooks, os.path.join(work, "large.app"))
    small = measure("sample product", small_program,
                    os.path.join(work, "small.app", "Contents", "Resources", "installer.dat"), args.runs, env)
    big = measure("%d MiB of archives" % args.megabytes, large_program,
                  os.path.join(work, "large.app", "Contents", "Resources", "installer.dat"), args.runs, env)
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    print("start-up with %d MiB of archives: %.1f ms (target under 100 ms), %.1f ms more than the sample; "
          "%d KiB read of %d MiB"
          % (args.megabytes, big[0], big[0] - small[0], big[1] // 1024, big[2] // 1048576))
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
