#!/usr/bin/env python3
"""Download throughput and memory of the program's downloaders against curl on the same URLs.

Starts the test HTTP server (tests/support/testhttpserver.py) on 127.0.0.1 over a directory with
(a) 1000 files of 2 to 20 KiB and (b) one 1 GiB file, then fetches each set in turn with the
downloadbench driver and with `curl --parallel --parallel-max 6`, and prints wall time, peak
connections seen by the server and peak memory of each client, and the wall-time ratio
client/curl. The small files go through one network download task ("task"); the big file also
through the HTTP downloader ("http"), the local-file downloader from a file: URL ("local") and
the archive download job with its .sha1 check ("archives"). Every client of the program checks
the SHA-1 of what it fetched; curl does not.
"""
import hashlib
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

TARGET = ("each client at most 1.0 of curl's median wall time; peak memory of every client "
          "that fetches the big file under 64 MiB")


def sha1_of(path):
    digest = hashlib.sha1()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def big_name(big_mib):
    return "big-%d.bin" % big_mib


def make_files(root, big_mib, seed=17):
    rng = random.Random(seed)
    small = os.path.join(root, "small")
    if not os.path.isdir(small):
        os.makedirs(small)
        for i in range(1000):
            with open(os.path.join(small, "f%04d.bin" % i), "wb") as f:
                f.write(rng.randbytes(rng.randint(2 * 1024, 20 * 1024)))
    # One file per size, so that runs with another size keep it.
    big = os.path.join(root, big_name(big_mib))
    if not os.path.exists(big) or os.path.getsize(big) != big_mib * 1024 * 1024:
        block = rng.randbytes(16 * 1024 * 1024)
        with open(big, "wb") as f:
            written = 0
            while written < big_mib * 1024 * 1024:
                f.write(block)
                written += len(block)
            f.truncate(big_mib * 1024 * 1024)
    # The same file as the archive of a component, with its published digest.
    archive_dir = os.path.join(root, "bench.big%d" % big_mib)
    os.makedirs(archive_dir, exist_ok=True)
    archive = os.path.join(archive_dir, "1.0data.7z")
    if not os.path.islink(archive):
        os.symlink(os.path.join("..", big_name(big_mib)), archive)
    digest = archive + ".sha1"
    if not os.path.exists(digest) or os.path.getmtime(digest) < os.path.getmtime(big):
        with open(digest, "w") as f:
            f.write(sha1_of(big))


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
        benchlib.fail("failed: %s\n%s" % (" ".join(cmd[:4]), proc.stderr.decode(errors="replace")))
    with open(report) as f:
        return elapsed, int(f.read().split()[-1])  # KiB


def main():
    parser = benchlib.parser("download", __doc__, TARGET)
    parser.add_argument("--runs", type=int, default=3, metavar="N", help="alternating runs of each client per file set")
    parser.add_argument("--big-mib", type=int, default=1024, metavar="MIB", help="size of the big file in MiB")
    args = parser.parse_args()

    driver = benchlib.require(args.build, "downloadbench", ("curl", "time"))
    curl = shutil.which("curl")
    work = benchlib.WorkDirectory(args.work)
    served = work.kept("files")
    make_files(served, args.big_mib)
    scratch = work.scratch("run")
    server, port = benchlib.start_server(served)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    base = "http://127.0.0.1:%d" % port
    big_http = [base + "/" + big_name(args.big_mib)]
    # Set name -> the URLs curl fetches, and each client of the driver with its own URLs.
    sets = {
        "1000 small": (["%s/small/f%04d.bin" % (base, i) for i in range(1000)],
                       {"task": None}),
        "1 big": (big_http,
                  {"task": None, "http": None,
                   "local": ["file://" + os.path.abspath(os.path.join(served, big_name(args.big_mib)))],
                   "archives": [base + "/bench.big%d/1.0data.7z" % args.big_mib]}),
    }
    out = os.path.join(scratch, "out")
    figures = {}
    try:
        for name, (urls, drivers) in sets.items():
            config = os.path.join(scratch, "curl.cfg")
            with open(config, "w") as f:
                for i, url in enumerate(urls):
                    f.write('url = "%s"\noutput = "%s"\n' % (url, os.path.join(out, str(i))))
            clients = list(drivers) + ["curl"]
            for run in range(args.runs):
                for client in (clients if run % 2 == 0 else clients[::-1]):
                    shutil.rmtree(out, ignore_errors=True)
                    os.makedirs(out)
                    server_json(opener, port, "/_stats/reset")
                    os.sync()
                    if client == "curl":
                        cmd = [curl, "--parallel", "--parallel-max", "6", "--silent", "--show-error",
                               "--fail", "--noproxy", "*", "--config", config]
                    else:
                        listing = os.path.join(scratch, "urls.txt")
                        with open(listing, "w") as f:
                            f.write("\n".join(drivers[client] or urls) + "\n")
                        via = {"task": "task", "http": "downloader", "local": "downloader",
                               "archives": "archives"}[client]
                        cmd = [driver, "--via", via, listing, out]
                    seconds, rss = run_measured(cmd, scratch)
                    peak = server_json(opener, port, "/_stats")["peak"]
                    figures.setdefault((name, client), []).append((seconds, peak, rss))
                    print("%-10s run %d %-8s %8.3f s  peak connections %2d  peak memory %7.1f MiB"
                          % (name, run + 1, client, seconds, peak, rss / 1024), flush=True)
    finally:
        shutil.rmtree(out, ignore_errors=True)
        server.stdin.close()
        server.wait(timeout=10)

    print()
    summary = benchlib.Summary(args.summary, "download")
    for name, (_, drivers) in sets.items():
        curl_median = statistics.median(s for s, _, _ in figures[(name, "curl")])
        for client in list(drivers) + ["curl"]:
            runs = figures[(name, client)]
            median = statistics.median(s for s, _, _ in runs)
            memory = max(m for _, _, m in runs) / 1024
            print("%-10s %-8s median %8.3f s, ratio to curl %.3f; peak connections %d; peak memory %.1f MiB"
                  % (name, client, median, median / curl_median, max(p for _, p, _ in runs), memory))
            if client == "curl":
                continue
            label = "1000 small files" if name == "1000 small" else "1 file of %d MiB" % args.big_mib
            summary.add("%s, %s: %.3f s" % (label, client, median), "<= 1.0",
                        median <= curl_median, "curl %.3f s" % curl_median, median / curl_median)
            if name == "1 big":
                summary.add("%s, %s: peak memory %.1f MiB" % (label, client, memory), "< 64 MiB",
                            memory < 64)


if __name__ == "__main__":
    main()
