#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""A whole installation and removal of one large package, by the installer and the maintenance tool
it leaves, against `curl` + `7z x -snl` and `rm -rf`.

Packs a real tree of the machine (the system's C headers, /usr/include, by default) once with
`7z a -snl -mx=5` (kept in the work directory for the next run). Each run writes a product of one
component, builds its online installer with the installer builder (tools/installerbuilder) for a
repository served by the test HTTP server (tests/support/testhttpserver.py) on 127.0.0.1, and puts
the 7z archive into the repository as the component's data. Then, in alternating rounds, it times
as processes, from start to end:
  - the online installer (the release program on the offscreen platform, its wizard driven by the
    sample's control script: metadata fetch, download, check, extraction, record and maintenance
    tool) against `curl` of the same archive followed by `7z x -snl`;
  - the maintenance tool it left, removing the installation, against `rm -rf` of the tree that
    `7z x` made;
  - the engine alone doing the same (the installbench driver, run from inside a bundle as a setup
    program does), as extra rows.
Prints each round, the medians and their ratios and the load; the first round checks that the
installed tree is what `7z x` unpacks (names, sizes, modes, links), and every removal that
nothing is left.
"""
import hashlib
import os
import re
import shutil
import statistics
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

TARGET = "installation at most 1.0 of `curl` + `7z x -snl`, removal at most 1.2 of `rm -rf`"
DRIVER = os.path.join("benchmarks", "installbench.app", "Contents", "MacOS", "installbench")
BUILDER = "tools/installerbuilder/installerbuilder"
PROGRAM = "stubhost/stubhost"
PACKAGE = "pkg"
NAME = "BenchmarkInstaller"
TOOL = "BenchmarkMaintenanceTool"
CONTROL = os.path.join(benchlib.TOP, "examples", "sample", "installer-config", "control.qs")
LIMITS = {"installation": 1.0, "removal": 1.2}
# What an installation adds beside the package's files: the installer's, and the driver's.
OWN = (TOOL + ".app", TOOL + ".dat", TOOL + ".ini", "components.xml", "InstallationLog.txt", "network.xml")
DRIVER_OWN = ("DemoMaintenance.app", "DemoMaintenance.dat", "components.xml", "demo.ini", "InstallationLog.txt",
              "network.xml")

CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<Installer>
    <Name>Install benchmark</Name>
    <Version>1.0.0</Version>
    <Title>Install benchmark</Title>
    <TargetDir>@HomeDir@/InstallBenchmark</TargetDir>
    <MaintenanceToolName>%s</MaintenanceToolName>
    <RemoveTargetDir>true</RemoveTargetDir>
    <ControlScript>control.qs</ControlScript>
</Installer>
""" % TOOL

ENTRY = """<?xml version="1.0" encoding="UTF-8"?>
<PackageUpdate>
    <Name>%s</Name>
    <DisplayName>%s</DisplayName>
    <Version>1.0</Version>
    <ReleaseDate>2026-01-15</ReleaseDate>
    <Default>true</Default>
</PackageUpdate>
""" % (PACKAGE, PACKAGE)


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


def check_tree(installed, unpacked, refused, own):
    """The installed tree is what `7z x` unpacks; the links it refused are links in ours."""
    ours = tree_of(installed, own)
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
    return "%d entries as 7z x unpacks them; of the %d links it refuses, the installation made %s; %d absolute " \
           "links" % (len(peer), len(refused), ", ".join("%d as %s" % (n, k) for k, n in sorted(kinds.items())) or
                      "none", absolute)


def timed(what, cmd, **kwargs):
    start = time.perf_counter()
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=1200, **kwargs)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        benchlib.fail("%s failed with exit code %d: %s\n%s" % (what, proc.returncode, " ".join(cmd),
                                                               proc.stdout.decode(errors="replace")[-4000:]))
    return elapsed


def pack(tree, work):
    """The tree packed with `7z a -snl -mx=5`, kept for the next run, and its SHA-1."""
    kept = work.kept("packed-" + hashlib.sha1(tree.encode()).hexdigest()[:12])
    archive = os.path.join(kept, "data.7z")
    if not os.path.exists(archive):
        subprocess.run(["7z", "a", "-t7z", "-snl", "-bd", "-mx=5", archive + ".part", "."], cwd=tree, check=True,
                       stdout=subprocess.DEVNULL)
        os.replace(archive + ".part", archive)
    digest = os.path.join(kept, "data.7z.sha1")
    if not os.path.exists(digest) or os.path.getmtime(digest) < os.path.getmtime(archive):
        with open(archive, "rb") as f:
            value = hashlib.sha1(f.read()).hexdigest()
        with open(digest, "w") as f:
            f.write(value)
    with open(digest) as f:
        return archive, f.read().strip()


def build_product(builder, program, scratch, url, archive, sha1, unpacked_size, env):
    """The online installer of one component whose data is the archive, and its repository."""
    product = os.path.join(scratch, "product")
    os.makedirs(os.path.join(product, "installer-config"))
    with open(os.path.join(product, "installer-config", "config.xml"), "w") as f:
        f.write(CONFIG)
    shutil.copy(CONTROL, os.path.join(product, "installer-config", "control.qs"))
    files = os.path.join(product, "components", PACKAGE, "files")
    os.makedirs(files)
    with open(os.path.join(product, "components", PACKAGE, "entry.xml"), "w") as f:
        f.write(ENTRY)
    # A stand-in that makes the builder write an archive entry; the packed tree replaces it.
    with open(os.path.join(files, "placeholder"), "w") as f:
        f.write("placeholder\n")
    output = os.path.join(scratch, "served")
    out = subprocess.run([builder, "--repository-url", url, "--name", NAME, "--compression", "store",
                          "--program", program, product, output], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if out.returncode != 0:
        benchlib.fail("the installer builder failed: %s" % (out.stderr.strip() or out.returncode))
    served = os.path.join(output, "repository", PACKAGE, "1.0data.7z")
    os.remove(served)
    try:
        os.link(archive, served)
    except OSError:
        shutil.copy(archive, served)
    with open(served + ".sha1", "w") as f:
        f.write(sha1)
    index = os.path.join(output, "repository", "Updates.xml")
    with open(index) as f:
        text = f.read()
    text = re.sub(r"<CompressedSize>\d+</CompressedSize>",
                  "<CompressedSize>%d</CompressedSize>" % os.path.getsize(archive), text)
    text = re.sub(r"<UncompressedSize>\d+</UncompressedSize>",
                  "<UncompressedSize>%d</UncompressedSize>" % unpacked_size, text)
    with open(index, "w") as f:
        f.write(text)
    return output, os.path.join(output, "online", NAME + ".app", "Contents", "MacOS", NAME)


def main():
    parser = benchlib.parser("install", __doc__, TARGET)
    parser.add_argument("--runs", type=int, default=3, metavar="N", help="alternating rounds of each")
    parser.add_argument("--tree", metavar="DIR", default="/usr/include", help="the tree to package")
    parser.add_argument("--program", metavar="FILE",
                        help="the program the installer runs (default: the build's stubhost/stubhost), to compare "
                             "another build of it")
    parser.add_argument("--without-engine", action="store_true",
                        help="time only the programs, not the engine alone (the installbench driver)")
    args = parser.parse_args()

    builder, program, driver = benchlib.require(args.build, [BUILDER, PROGRAM, DRIVER], ("7z", "curl"))
    if args.program:
        program = os.path.abspath(args.program)
        if not os.access(program, os.X_OK):
            benchlib.fail("no program %s" % program)
    tree = os.path.abspath(args.tree)
    if not os.path.isdir(tree):
        benchlib.fail("no directory %s" % tree)
    if args.runs < 1:
        benchlib.fail("--runs takes a number above 0")
    work = benchlib.WorkDirectory(args.work)
    archive, sha1 = pack(tree, work)
    listing = subprocess.run(["7z", "l", archive], capture_output=True, text=True, check=True).stdout
    total = [l for l in listing.splitlines() if l.strip()][-1]
    unpacked_size = int(total.split()[2])
    print("package: %s of %s, %.1f MB packed, %.0f MB unpacked, %s" % (
        archive, tree, os.path.getsize(archive) / 1e6, unpacked_size / 1e6, total.split(None, 4)[4]))
    print("load average before: %.2f %.2f %.2f" % os.getloadavg(), flush=True)

    scratch = work.scratch("run")
    home = os.path.join(scratch, "home")
    runtime = os.path.join(scratch, "runtime")
    tmp = os.path.join(scratch, "tmp")
    os.makedirs(home)
    os.makedirs(tmp)
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home, XDG_RUNTIME_DIR=runtime, TMPDIR=tmp,
               no_proxy="127.0.0.1", NO_PROXY="127.0.0.1")
    for key in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(key, None)
    target = os.path.join(scratch, "target")
    peer_target = os.path.join(scratch, "peer")
    download = os.path.join(scratch, "data.7z")
    tool = os.path.join(target, TOOL + ".app", "Contents", "MacOS", TOOL)

    def unpack(path):
        """`7z x -snl` into the peer's target; the links it refuses as dangerous."""
        proc = subprocess.run(["7z", "x", "-snl", "-bd", "-y", "-o" + peer_target, path],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = proc.stdout.decode(errors="replace")
        refused = [] if proc.returncode == 0 else benchlib.refused_links(proc.returncode, output)
        if refused is None:
            benchlib.fail("7z x %s failed:\n%s" % (path, output))
        return refused

    def gone(path, who):
        if os.path.lexists(path):
            left = sum(len(d) + len(f) for _, d, f in os.walk(path))
            benchlib.fail("the removal by %s left %s (%d entries inside)" % (who, path, left))

    server, port = benchlib.start_server(os.path.join(scratch, "served"))
    url = "http://127.0.0.1:%d/repository" % port
    try:
        served, installer = build_product(builder, program, scratch, url, archive, sha1, unpacked_size, env)

        def ours(first):
            times["installer"].append(timed("the installer", [installer, "TargetDir=" + target], env=env))
            if first:
                refused = unpack(archive)
                print("installed tree: " + check_tree(target, peer_target, refused, OWN), flush=True)
                shutil.rmtree(peer_target)
            if not os.access(tool, os.X_OK):
                benchlib.fail("the installer left no maintenance tool %s" % tool)
            os.sync()
            times["maintenance tool"].append(timed("the maintenance tool", [tool], env=env))
            gone(target, "the maintenance tool")

        def engine(first):
            bundle = os.path.join(scratch, "bundle")
            shutil.rmtree(bundle, ignore_errors=True)
            os.makedirs(bundle)
            times["engine install"].append(timed("the engine's installation",
                                                 [driver, "install", url + "/", PACKAGE, target, bundle], env=env))
            if first:
                refused = unpack(archive)
                check_tree(target, peer_target, refused, DRIVER_OWN)
                shutil.rmtree(peer_target)
            os.sync()
            times["engine remove"].append(timed("the engine's removal", [driver, "remove", target], env=env))
            gone(target, "the engine")

        def peer(first):
            start = time.perf_counter()
            subprocess.run(["curl", "-sSf", "--noproxy", "*", "-o", download, url + "/%s/1.0data.7z" % PACKAGE],
                           check=True)
            unpack(download)
            times["curl + 7z x"].append(time.perf_counter() - start)
            os.sync()
            times["rm -rf"].append(timed("rm -rf", ["rm", "-rf", peer_target]))
            gone(peer_target, "rm -rf")

        kinds = [("ours", ours), ("peer", peer)] + ([] if args.without_engine else [("engine", engine)])
        times = {k: [] for k in ("installer", "maintenance tool", "curl + 7z x", "rm -rf", "engine install",
                                 "engine remove")}
        for run in range(args.runs):
            order = kinds if run % 2 == 0 else kinds[::-1]
            for who, step in order:
                for path in (target, peer_target, download):
                    benchlib.remove(path)
                os.sync()
                before = {k: len(v) for k, v in times.items()}
                step(run == 0)
                print("round %d %-6s " % (run + 1, who) + "  ".join(
                    "%s %.3f s" % (k, v[-1]) for k, v in times.items() if len(v) > before[k]), flush=True)
    finally:
        server.stdin.close()
        server.wait(timeout=10)

    med = {k: statistics.median(v) for k, v in times.items() if v}
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    print("medians of %d rounds: %s" % (args.runs, ", ".join("%s %.3f s" % kv for kv in med.items())))
    summary = benchlib.Summary(args.summary, "install")
    shown = os.path.basename(tree)
    rows = [("installation by the installer", "installer", "curl + 7z x", LIMITS["installation"]),
            ("removal by the maintenance tool", "maintenance tool", "rm -rf", LIMITS["removal"])]
    if not args.without_engine:
        rows += [("installation by the engine", "engine install", "curl + 7z x", LIMITS["installation"]),
                 ("removal by the engine", "engine remove", "rm -rf", LIMITS["removal"])]
    for figure, mine, theirs, limit in rows:
        ratio = med[mine] / med[theirs]
        print("%s: %.3f s, %s %.3f s: ratio %.3f (target at most %.1f)" % (figure, med[mine], theirs, med[theirs],
                                                                             ratio, limit))
        summary.add("%s: %s %.2f s" % (shown, figure, med[mine]), "<= %.1f" % limit, ratio <= limit,
                    "%s %.2f s" % (theirs, med[theirs]), ratio)


if __name__ == "__main__":
    main()
