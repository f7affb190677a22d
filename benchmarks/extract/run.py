#!/usr/bin/env python3
"""Extraction throughput of the Extract operation against `7z x` on the same archive.

Builds a large mixed tree (compressible and random files, small and large, symbolic links),
packs it once with `7z a -snl`, or takes a given archive, then extracts it alternately through
the program's Extract operation (the extractbench driver) and through `7z x`, and prints wall
time, CPU time (user + system), throughput and peak memory of each, and the ratios of the medians.
With --syscalls it also extracts once under `strace -c -f` each and prints the system-call counts.
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

TARGET = "wall time at most 0.85, CPU time at most 0.97 and peak memory at most 1.1 of `7z x`"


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


def run_measured(cmd, peer, work):
    # GNU time reports the command's own peak memory; the rusage of a child forked from this
    # script would include the script's memory at the fork. Its CPU time includes the command's.
    report = os.path.join(work, "time.txt")
    start = time.perf_counter()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report] + cmd,
                            stdout=subprocess.PIPE if peer else subprocess.DEVNULL,
                            stderr=subprocess.STDOUT if peer else subprocess.PIPE)
    # Read while it runs: a full pipe would stall it.
    out = (proc.stdout if peer else proc.stderr).read().decode(errors="replace")
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    skipped = 0
    if code != 0:
        skipped = benchlib.skipped_links(code, out) if peer else None
        if skipped is None:
            sys.exit("failed: %s\n%s" % (" ".join(cmd), out))
    with open(report) as f:
        rss = int(f.read().split()[-1])
    return elapsed, usage.ru_utime + usage.ru_stime, rss, skipped  # s, s, KiB, links


def syscall_counts(cmd):
    """Calls and errors per system call of one run under `strace -c -f`."""
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as summary:
        subprocess.run(["strace", "-c", "-f", "-o", summary.name] + cmd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        counts = {}
        for line in summary.read().splitlines():
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                errors = int(fields[4]) if len(fields) == 6 else 0
                counts[fields[-1]] = (int(fields[3]), errors)
        return counts


def main():
    parser = benchlib.parser("extract", __doc__, TARGET)
    parser.add_argument("--runs", type=int, default=5, metavar="N", help="alternating runs of each extractor")
    parser.add_argument("--megabytes", type=int, default=400, metavar="M",
                        help="size of the generated tree (its archive is kept in the work directory)")
    parser.add_argument("--archive", metavar="FILE", help="extract this archive instead of the generated one")
    parser.add_argument("--syscalls", action="store_true", help="also count system calls with strace")
    args = parser.parse_args()

    tools = ("7z", "time", "strace") if args.syscalls else ("7z", "time")
    driver = benchlib.require(args.build, "extractbench", tools)
    if args.archive and not os.path.isfile(args.archive):
        benchlib.fail("no archive %s" % args.archive)
    work = benchlib.WorkDirectory(args.work)
    archive = os.path.abspath(args.archive) if args.archive else os.path.join(
        work.kept("archives"), "mixed-%d.7z" % args.megabytes)
    if not os.path.exists(archive):
        src = work.scratch("src")
        count, total = make_tree(src, args.megabytes)
        print("tree: %d files, %.0f MB" % (count, total / 1e6))
        subprocess.run(["7z", "a", "-t7z", "-snl", "-bd", "-mx=3", archive + ".part", "."], cwd=src, check=True,
                       stdout=subprocess.DEVNULL)
        os.replace(archive + ".part", archive)
        work.drop(src)
    listing = subprocess.run(["7z", "l", archive], capture_output=True, text=True, check=True).stdout
    total_line = [l for l in listing.splitlines() if l.strip()][-1].split()
    unpacked = int(total_line[2])
    print("archive: %s, %.0f MB packed, %.0f MB unpacked" % (archive, os.path.getsize(archive) / 1e6,
                                                            unpacked / 1e6))

    target = os.path.join(work.scratch("run"), "out")

    def command(name):
        if name == "facade":
            return [driver, archive, target]
        return ["7z", "x", "-snl", "-bd", "-y", "-o" + target, archive]

    names = ("facade", "7z")
    wall = {k: [] for k in names}
    cpu = {k: [] for k in names}
    memory = {k: [] for k in names}
    skipped = 0
    for run in range(args.runs):
        for name in (names if run % 2 == 0 else reversed(names)):
            shutil.rmtree(target, ignore_errors=True)
            os.sync()
            seconds, cpu_seconds, rss, links = run_measured(command(name), name == "7z", os.path.dirname(target))
            skipped = max(skipped, links)
            wall[name].append(seconds)
            cpu[name].append(cpu_seconds)
            memory[name].append(rss)
            print("run %d %-6s %7.3f s wall %7.3f s CPU %8.1f MB/s  peak %6.1f MiB" % (
                run + 1, name, seconds, cpu_seconds, unpacked / seconds / 1e6, rss / 1024))
    if skipped:
        print("note: 7z x skipped %d links it calls dangerous; the facade made them" % skipped)
    med = {k: statistics.median(v) for k, v in wall.items()}
    med_cpu = {k: statistics.median(v) for k, v in cpu.items()}
    peak = {k: max(v) for k, v in memory.items()}
    print("median of %d runs: facade %.3f s wall, %.3f s CPU (%.1f MB/s); "
          "7z %.3f s wall, %.3f s CPU (%.1f MB/s)" % (
              args.runs, med["facade"], med_cpu["facade"], unpacked / med["facade"] / 1e6,
              med["7z"], med_cpu["7z"], unpacked / med["7z"] / 1e6))
    print("peak memory facade %.1f MiB, 7z %.1f MiB" % (peak["facade"] / 1024, peak["7z"] / 1024))
    print("wall time ratio facade/7z: %.3f" % (med["facade"] / med["7z"]))
    print("CPU time ratio facade/7z: %.3f" % (med_cpu["facade"] / med_cpu["7z"]))
    print("throughput ratio facade/7z: %.3f" % (med["7z"] / med["facade"]))
    summary = benchlib.Summary(args.summary, "extract")
    shown = os.path.basename(archive)
    for figure, values, limit in (("wall", med, 0.85), ("CPU", med_cpu, 0.97), ("peak memory", peak, 1.1)):
        ratio = values["facade"] / values["7z"]
        summary.add("%s %s" % (shown, figure), "<= %.2f" % limit, ratio <= limit, "7z x", ratio)

    if args.syscalls:
        counts = {}
        for name in names:
            shutil.rmtree(target, ignore_errors=True)
            counts[name] = syscall_counts(command(name))
        calls = sorted(set(counts["facade"]) | set(counts["7z"]),
                       key=lambda c: -max(counts["facade"].get(c, (0, 0))[0], counts["7z"].get(c, (0, 0))[0]))
        print("%-16s %15s %15s" % ("system call", "facade (failed)", "7z (failed)"))
        for call in calls:
            cells = ["%8d (%d)" % counts[n][call] if call in counts[n] else "-" for n in names]
            print("%-16s %15s %15s" % (call, cells[0], cells[1]))
        print("%-16s %15d %15d" % ("total", sum(c for c, _ in counts["facade"].values()),
                                   sum(c for c, _ in counts["7z"].values())))
    shutil.rmtree(target, ignore_errors=True)

if __name__ == "__main__":
    main()
