#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Start-up of an installer whose data holds large archives, to the moment the engine is ready.

Writes a product of four components with M MiB of random files together (stored, not
compressed), builds its offline installer with the installer builder, and starts the installer
with the test-hooks build of the program in its bundle (OVRIN_TEST_STARTUP=hold, platform
offscreen): the program takes its lock, reads its data, mounts the meta resources, creates the
engine and registers the archives as installer:// files, then prints "ready read=<bytes read>".
Prints, over N runs, the wall time from starting the process to that line (median, minimum,
maximum), the bytes the process had read by then (against the size of the data file) and the
same for the sample product, whose data holds a few KiB. Everything it writes goes to a new
directory in the work directory, removed at the end.
"""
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
TARGET = ("start-up with large archives in the data under 100 ms, reading at most 1 MiB more "
          "than the sample product (not the archives)")
LIMIT_MS = 100
# Bytes the large installer may read beyond what the sample reads: its index, not its archives.
READ_MARGIN = 1024 * 1024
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
    out = subprocess.run([builder, "--repository-url", "http://127.0.0.1:9/repository", *extra, product, output],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if out.returncode != 0:
        benchlib.fail("the installer builder failed: %s" % (out.stderr.strip() or out.returncode))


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
        benchlib.fail("the installer did not start: %s" % (line.strip() or process.stderr.read().strip()))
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
    parser = benchlib.parser("startup", __doc__, TARGET)
    parser.add_argument("--runs", type=int, default=20, metavar="N", help="start-ups of each installer")
    parser.add_argument("--megabytes", type=int, default=200, metavar="M",
                        help="MiB of stored archives in the large installer's data")
    args = parser.parse_args()

    builder, hooks = benchlib.require(args.build, [BUILDER, HOOKS])
    if args.runs < 1 or args.megabytes < 1:
        benchlib.fail("--runs and --megabytes take numbers above 0")
    work = benchlib.WorkDirectory(args.work)
    scratch = work.scratch("run")
    runtime = os.path.join(scratch, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, OVRIN_TEST_STARTUP="hold", XDG_RUNTIME_DIR=runtime, TMPDIR=scratch,
               HOME=scratch, QT_QPA_PLATFORM="offscreen")
    print("load average before: %.2f %.2f %.2f" % os.getloadavg())

    product = os.path.join(scratch, "product")
    per_component = args.megabytes * 1024 * 1024 // 4
    write_product(product, CONFIG, ["bench.large%d" % i for i in range(4)], "1.0.0",
                  lambda files, name: write_random(os.path.join(files, "payload.bin"), per_component))
    large = os.path.join(scratch, "large")
    build(builder, product, large, ["--compression", "store"])
    shutil.rmtree(product)
    sample = os.path.join(scratch, "sample")
    build(builder, os.path.join(ROOT, "examples", "sample"), sample)

    offline = os.path.join("offline", NAME + ".app")
    small_program = hooks_bundle(os.path.join(sample, offline), hooks, os.path.join(scratch, "small.app"))
    large_program = hooks_bundle(os.path.join(large, offline), hooks, os.path.join(scratch, "large.app"))
    small = measure("sample product", small_program,
                    os.path.join(scratch, "small.app", "Contents", "Resources", "installer.dat"), args.runs, env)
    big = measure("%d MiB of archives" % args.megabytes, large_program,
                  os.path.join(scratch, "large.app", "Contents", "Resources", "installer.dat"), args.runs, env)
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    print("start-up with %d MiB of archives: %.1f ms (target under %d ms), %.1f ms more than the sample; "
          "%d KiB read of %d MiB"
          % (args.megabytes, big[0], LIMIT_MS, big[0] - small[0], big[1] // 1024, big[2] // 1048576))
    summary = benchlib.Summary(args.summary, "startup")
    summary.add("%d MiB of archives: ready after %.1f ms" % (args.megabytes, big[0]), "< %d ms" % LIMIT_MS,
                big[0] < LIMIT_MS, "sample product %.1f ms" % small[0], big[0] / small[0])
    summary.add("%d MiB of archives: %d KiB read (sample %d KiB)" % (args.megabytes, big[1] // 1024, small[1] // 1024),
                "archives not read", big[1] - small[1] <= READ_MARGIN)


if __name__ == "__main__":
    main()
