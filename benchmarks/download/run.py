#!/usr/bin/env python3
"""Download throughput of the network download task against curl on the same URLs.

Starts the test HTTP server (tests/support/testhttpserver.py) on 127.0.0.1 over a directory with
(a) 1000 files of 2 to 20 KiB and (b) one 1 GiB file, then fetches each set alternately with the
downloadbench driver (one download task over all URLs) and with
`curl --parallel --parallel-max 6`, and prints wall time, peak connections seen by the server
and peak memory of each client, and the wall-time ratio driver/curl.

Usage: benchmarks/download/run.py [--build DIR] [--work DIR] [--runs N] [--big-mib M]
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
import urllib.request


def make_files(root, big_mib, seed=17):
    rng = random.Random(seed)
    small = os.path.join(root, "small")
    if not os.path.isdir(small):
        os.makedirs(small)
        for i in range(1000):
            with open(os.path.join(small, "f%04d.bin" % i), "wb") as f:
                f.write(rng.randbytes(rng.randint(2 * 1024, 20 * 1024)))
    big = os.path.join(root, "big.bin")
    if not os.path.exists(big) or os.path.getsize(big) != big_mib * 1024 * 1024:
        block = rng.randbytes(16 * 1024 * 1024)
        with open(big, "wb") as f:
            written = 0
            while written < big_mib * 1024 * 1024:
                f.write(block)
                written += len(block)
            f.truncate(big_mib * 1024 * 1024)


def start_server(script, root):
    proc = subprocess.Popen([sys.executable, script, "--root", root], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if not line.startswith("PORT "):
        proc.kill()
        sys.exit("the test server did not start")
    return proc, int(line.split()[1])


def server_json(opener, port, path):
    with opener.open("http://127.0.0.1:%d%s" % (port, path), timeout=30) as reply:
        return json.loads(reply.read())


def run_measured(cmd, work):
    # GNU time reports the client's own peak memory; the rusage of a child forked from this
    # script would include the script's memory at the fork.
    report = os.path.join(work, "time.txt")
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + cmd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd[:4]), proc.stderr.decode(errors="replace")))
    with open(report) as f:
        return elapsed, int(f.read().split()[-1])  # KiB


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    top = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(top, "build"))
    parser.add_argument("--work", default=os.path.join(top, "build", "bench-download"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--big-mib", type=int, default=1024)
    args = parser.parse_args()

    driver = os.path.join(args.build, "benchmarks", "downloadbench")
    if not os.access(driver, os.X_OK):
        sys.exit("no %s: build the project first (scripts/build-and-test.sh)" % driver)
    curl = shutil.which("curl")
    if not curl or not os.access("/usr/bin/time", os.X_OK):
        sys.exit("curl or GNU time is missing: apt-get install curl time")
    served = os.path.join(args.work, "served")
    make_files(served, args.big_mib)
    server, port = start_server(os.path.join(top, "tests", "support", "testhttpserver.py"), served)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    sets = {
        "1000 small": ["http://127.0.0.1:%d/small/f%04d.bin" % (port, i) for i in range(1000)],
        "1 big": ["http://127.0.0.1:%d/big.bin" % port],
    }
    out = os.path.join(args.work, "out")
    figures = {}
    try:
        for name, urls in sets.items():
            listing = os.path.join(args.work, "urls.txt")
            with open(listing, "w") as f:
                f.write("\n".join(urls) + "\n")
            config = os.path.join(args.work, "curl.cfg")
            with open(config, "w") as f:
                for i, url in enumerate(urls):
                    f.write('url = "%s"\noutput = "%s"\n' % (url, os.path.join(out, str(i))))
            for run in range(args.runs):
                for client in (("task", "curl") if run % 2 == 0 else ("curl", "task")):
                    shutil.rmtree(out, ignore_errors=True)
                    os.makedirs(out)
                    server_json(opener, port, "/_stats/reset")
                    os.sync()
                    if client == "task":
                        cmd = [driver, listing, out]
                    else:
                        cmd = [curl, "--parallel", "--parallel-max", "6", "--silent", "--show-error",
                               "--fail", "--noproxy", "*", "--config", config]
                    seconds, rss = run_measured(cmd, args.work)
                    peak = server_json(opener, port, "/_stats")["peak"]
                    figures.setdefault((name, client), []).append((seconds, peak, rss))
                    print("%-10s run %d %-4s %8.3f s  peak connections %2d  peak memory %7.1f MiB"
                          % (name, run + 1, client, seconds, peak, rss / 1024), flush=True)
    finally:
        shutil.rmtree(out, ignore_errors=True)
        server.stdin.close()
        server.wait(timeout=10)

    print()
    for name in sets:
        med = {c: statistics.median(s for s, _, _ in figures[(name, c)]) for c in ("task", "curl")}
        peak = {c: max(p for _, p, _ in figures[(name, c)]) for c in ("task", "curl")}
        mem = {c: max(m for _, _, m in figures[(name, c)]) / 1024 for c in ("task", "curl")}
        print("%-10s median task %.3f s, curl %.3f s, ratio task/curl %.3f; peak connections task %d, "
              "curl %d; peak memory task %.1f MiB, curl %.1f MiB"
              % (name, med["task"], med["curl"], med["task"] / med["curl"], peak["task"], peak["curl"],
                 mem["task"], mem["curl"]))


if __name__ == "__main__":
    main()
