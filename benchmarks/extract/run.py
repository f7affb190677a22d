#!/usr/bin/env python3
"""Extraction throughput of the Extract operation against `7z x` on the same archive.

Builds a large mixed tree (compressible and random files, small and large, symbolic links),
packs it once with `7z a -snl`, then extracts it alternately through the program's Extract
operation (the extractbench driver) and through `7z x`, and prints wall time, throughput and
peak memory of each and the throughput ratio.

Usage: benchmarks/extract/run.py [--build DIR] [--work DIR] [--runs N] [--megabytes M]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time


def make_tree(root, megabytes, seed=7):
    rng = random.Random(seed)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(2000)]
    corpus = b" ".join(rng.choice(words) for _ in range(2000000))  # about 12 MB of text
    total = 0
    target = megabytes * 1024 * 1024
    index = 0
    files = []
    while total < target:
        sub = os.path.join(root, "dir%02d" % (index % 40), "sub%d" % (index % 7))
        os.makedirs(sub, exist_ok=True)
        kind = index % 10
        if kind < 8:  # small text
            size = rng.randint(200, 60000)
        elif kind < 9:  # medium, half random
            size = rng.randint(100000, 900000)
        else:  # large text
            size = rng.randint(400000, 1600000)
        start = rng.randint(0, len(corpus) - size - 1)
        data = corpus[start:start + size]
        if kind == 8:
            data = os.urandom(size // 2) + data[size // 2:]
        path = os.path.join(sub, "file%05d.dat" % index)
        with open(path, "wb") as f:
            f.write(data)
        files.append(path)
        total += len(data)
        index += 1
    for i in range(0, len(files), 5):  # links to files, relative
        os.symlink(os.path.basename(files[i]), files[i] + ".lnk")
    os.makedirs(os.path.join(root, "empty", "deeper"), exist_ok=True)
    return index, total


def run_measured(cmd):
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), err))
    return elapsed, usage.ru_maxrss  # KiB


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    top = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(top, "build"))
    parser.add_argument("--work", default=os.path.join(top, "build", "bench-extract"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--megabytes", type=int, default=400)
    args = parser.parse_args()

    driver = os.path.join(args.build, "benchmarks", "extractbench")
    if not os.access(driver, os.X_OK):
        sys.exit("no %s: build the project first (scripts/build-and-test.sh)" % driver)
    os.makedirs(args.work, exist_ok=True)
    archive = os.path.join(args.work, "mixed-%d.7z" % args.megabytes)
    if not os.path.exists(archive):
        src = os.path.join(args.work, "src")
        shutil.rmtree(src, ignore_errors=True)
        count, total = make_tree(src, args.megabytes)
        print("tree: %d files, %.0f MB" % (count, total / 1e6))
        subprocess.run(["7z", "a", "-snl", "-bd", "-mx=3", archive, "."], cwd=src, check=True,
                       stdout=subprocess.DEVNULL)
        shutil.rmtree(src)
    listing = subprocess.run(["7z", "l", archive], capture_output=True, text=True, check=True).stdout
    total_line = [l for l in listing.splitlines() if l.strip()][-1].split()
    unpacked = int(total_line[2])
    print("archive: %s, %.0f MB packed, %.0f MB unpacked" % (archive, os.path.getsize(archive) / 1e6,
                                                            unpacked / 1e6))

    target = os.path.join(args.work, "out")
    results = {"facade": [], "7z": []}
    memory = {"facade": [], "7z": []}
    for run in range(args.runs):
        for name in (("facade", "7z") if run % 2 == 0 else ("7z", "facade")):
            shutil.rmtree(target, ignore_errors=True)
            os.sync()
            if name == "facade":
                cmd = [driver, archive, target]
            else:
                cmd = ["7z", "x", "-snl", "-bd", "-y", "-o" + target, archive]
            seconds, rss = run_measured(cmd)
            results[name].append(seconds)
            memory[name].append(rss)
            print("run %d %-6s %7.3f s %8.1f MB/s  peak %6.1f MiB" % (run + 1, name, seconds,
                                                                     unpacked / seconds / 1e6, rss / 1024))
    shutil.rmtree(target, ignore_errors=True)
    med = {k: statistics.median(v) for k, v in results.items()}
    peak = {k: max(v) for k, v in memory.items()}
    ratio = med["7z"] / med["facade"]
    print("median facade %.3f s (%.1f MB/s), 7z %.3f s (%.1f MB/s)" % (
        med["facade"], unpacked / med["facade"] / 1e6, med["7z"], unpacked / med["7z"] / 1e6))
    print("peak memory facade %.1f MiB, 7z %.1f MiB" % (peak["facade"] / 1024, peak["7z"] / 1024))
    print("throughput ratio facade/7z: %.3f" % ratio)


if __name__ == "__main__":
    main()
