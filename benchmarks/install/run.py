#!/usr/bin/env python3
"""A whole installation and removal of one large package against `curl` + `7z x -snl` and `rm -rf`.

Packs a real tree of the machine (the system's C headers, /usr/include, by default) once with
`7z a -snl -mx=5` into a repository, serves it with the test HTTP server (tests/support/
testhttpserver.py) on 127.0.0.1, then alternately installs it as the installer does (download,
check, extraction, record and maintenance tool; the installbench driver, started as a process)
against `curl` of the same archive followed by `7z x -snl`, and removes it again as the maintenance
tool does against `rm -rf` of the tree `7z x` made. Prints the wall time of each run, the medians
and their ratios; the installed tree is compared with what `7z x` unpacks (names, sizes, modes,
links) and the removal must leave nothing.
"""
import hashlib
import os
import shutil
import statistics
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

TARGET = "installation at most 1.0 of `curl` + `7z x -snl`, removal at most 1.2 of `rm -rf`"
DRIVER = os.path.join("installbench.app", "Contents", "MacOS", "installbench")
PACKAGE = "pkg"
# What the installation adds beside the package's files.
OWN = ("DemoMaintenance.app", "DemoMaintenance.dat", "components.xml", "demo.ini", "InstallationLog.txt", "network.xml")


def tree_of(root, skip=()):
    """Relative path -> (kind, size or link target, mode) of every entry below root."""
    entries = {}
    for base, dirs, files in os.walk(root):
        rel_base = os.path.relpath(base, root)
        if rel_base == ".":
            dirs[:] = [d for d in dirs if d not in skip]
            files = [f for f in files if f not in skip]
        for name in dirs + files:
            path = os.path.join(base, name)
            info = os.lstat(path)
            rel = os.path.normpath(os.path.join(rel_base, name))
            if stat.S_ISLNK(info.st_mode):
                entries[rel] = ("link", os.readlink(path), None)
            elif stat.S_ISDIR(info.st_mode):
                entries[rel] = ("dir", None, stat.S_IMODE(info.st_mode))
            else:
                entries[rel] = ("file", info.st_size, stat.S_IMODE(info.st_mode))
    return entries


def check_tree(installed, unpacked, refused):
    """The installed tree is what `7z x` unpacks; the links it refused are links in ours."""
    ours = tree_of(installed, OWN)
    peer = tree_of(unpacked)
    # `7z x` puts absolute link targets below its output directory; the installation keeps them.
    absolute = 0
    for path, (kind, value, mode) in list(peer.items()):
        if kind == "link" and value.startswith(unpacked + "/"):
            peer[path] = (kind, value[len(unpacked):], mode)
            absolute += 1
    # `7z x` leaves an empty file in place of a link it refuses.
    kinds = {}
    for path in refused:
        kind = ours.pop(os.path.normpath(path), ("none",))[0]
        kinds[kind] = kinds.get(kind, 0) + 1
        peer.pop(os.path.normpath(path), None)
    if ours != peer:
        differing = sorted(k for k in set(ours) | set(peer) if ours.get(k) != peer.get(k))
        benchlib.fail("the installed tree differs from what 7z x unpacks: %s" % ", ".join(
            "%s (ours %s, 7z %s)" % (k, ours.get(k), peer.get(k)) for k in differing[:10]))
    print("installed tree: %d entries as 7z x unpacks them; of the %d links it refuses, the installation "
          "made %s; %d absolute links" % (len(peer), len(refused),
                                          ", ".join("%d as %s" % (n, k) for k, n in sorted(kinds.items())), absolute))


def timed(cmd, **kwargs):
    start = time.perf_counter()
    proc = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kwargs)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), proc.stderr.decode(errors="replace")))
    return elapsed


def main():
    parser = benchlib.parser("install", __doc__, TARGET)
    parser.add_argument("--runs", type=int, default=3, metavar="N", help="alternating rounds of each")
    parser.add_argument("--tree", metavar="DIR", default="/usr/include", help="the tree to package")
    args = parser.parse_args()

    driver = benchlib.require(args.build, DRIVER, ("7z", "curl"))
    tree = os.path.abspath(args.tree)
    if not os.path.isdir(tree):
        benchlib.fail("no directory %s" % tree)
    work = benchlib.WorkDirectory(args.work)
    served = work.kept("served-" + hashlib.sha1(tree.encode()).hexdigest()[:12])
    archive = os.path.join(served, PACKAGE, "1.0data.7z")
    if not os.path.exists(archive):
        os.makedirs(os.path.dirname(archive), exist_ok=True)
        subprocess.run(["7z", "a", "-t7z", "-snl", "-bd", "-mx=5", archive + ".part", "."], cwd=tree, check=True,
                       stdout=subprocess.DEVNULL)
        with open(archive + ".part", "rb") as f:
            digest = hashlib.sha1(f.read()).hexdigest()
        with open(archive + ".sha1", "w") as f:
            f.write(digest)
        os.replace(archive + ".part", archive)
    listing = subprocess.run(["7z", "l", archive], capture_output=True, text=True, check=True).stdout
    total = [l for l in listing.splitlines() if l.strip()][-1]
    print("package: %s of %s, %.1f MB packed, %.0f MB unpacked, %s" % (
        archive, tree, os.path.getsize(archive) / 1e6, int(total.split()[2]) / 1e6, total.split(None, 4)[4]))

    server, port = benchlib.start_server(served)
    url = "http://127.0.0.1:%d/" % port
    run_dir = work.scratch("run")
    target = os.path.join(run_dir, "target")
    peer_target = os.path.join(run_dir, "peer")
    download = os.path.join(run_dir, "data.7z")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", no_proxy="127.0.0.1", NO_PROXY="127.0.0.1")
    for key in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(key, None)

    def unpack(path):
        """`7z x -snl` into the peer's target; the links it refuses as dangerous."""
        proc = subprocess.run(["7z", "x", "-snl", "-bd", "-y", "-o" + peer_target, path],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = proc.stdout.decode(errors="replace")
        refused = [] if proc.returncode == 0 else benchlib.refused_links(proc.returncode, output)
        if refused is None:
            sys.exit("failed: 7z x %s\n%s" % (path, output))
        return refused

    def install():
        scratch = os.path.join(run_dir, "scratch")
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(scratch)
        return timed([driver, "install", url, PACKAGE, target, scratch], env=env)

    def peer_install():
        start = time.perf_counter()
        subprocess.run(["curl", "-sSf", "--noproxy", "*", "-o", download, url + PACKAGE + "/1.0data.7z"],
                       check=True)
        unpack(download)
        return time.perf_counter() - start

    times = {k: [] for k in ("install", "curl+7z", "remove", "rm -rf")}
    try:
        for run in range(args.runs):
            order = ("ours", "peer") if run % 2 == 0 else ("peer", "ours")
            for who in order:
                shutil.rmtree(target, ignore_errors=True)
                shutil.rmtree(peer_target, ignore_errors=True)
                os.sync()
                if who == "ours":
                    times["install"].append(install())
                    if run == 0:
                        check_tree(target, peer_target, unpack(archive))
                    os.sync()
                    times["remove"].append(timed([driver, "remove", target], env=env))
                    if os.path.lexists(target):
                        benchlib.fail("the removal left %s" % target)
                else:
                    times["curl+7z"].append(peer_install())
                    os.sync()
                    times["rm -rf"].append(timed(["rm", "-rf", peer_target]))
                print("round %d %-5s " % (run + 1, who) + "  ".join(
                    "%s %.3f s" % (k, v[-1]) for k, v in times.items()
                    if v and (k in ("install", "remove")) == (who == "ours")))
    finally:
        server.stdin.close()
        server.wait(timeout=10)
    med = {k: statistics.median(v) for k, v in times.items()}
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print("median of %d rounds: installation %.3f s, curl + 7z x %.3f s; removal %.3f s, rm -rf %.3f s"
          % (args.runs, med["install"], med["curl+7z"], med["remove"], med["rm -rf"]))
    print("installation / (curl + 7z x): %.3f" % (med["install"] / med["curl+7z"]))
    print("removal / rm -rf: %.3f" % (med["remove"] / med["rm -rf"]))
    print("load average: %s" % load)
    summary = benchlib.Summary(args.summary, "install")
    shown = os.path.basename(tree)
    for figure, ours, peer, peer_name, limit in (
            ("installation", "install", "curl+7z", "curl + 7z x", 1.0),
            ("removal", "remove", "rm -rf", "rm -rf", 1.2)):
        ratio = med[ours] / med[peer]
        summary.add("%s %s" % (shown, figure), "<= %.1f" % limit, ratio <= limit, peer_name, ratio)


if __name__ == "__main__":
    main()
