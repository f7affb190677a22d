#!/usr/bin/env python3
"""Wall time of one metadata fetch against curl and 7z doing the same work.

Builds a repository of N packages (the index plus one small metadata archive per package,
made by Debian's 7z; kept in the work directory and reused), serves it with the test HTTP
server, once without added delay and once with a delay per response, and for each setting runs
  - the metadata job (the metadatabench driver): index, archives, unpacking;
  - `curl --parallel --parallel-max 6` fetching the same files, then `7z x` unpacking every
    archive (six at a time);
and prints the wall times (the job's from its start to its end, and of its process, which also
removes the job's temporary files; curl's alone and with 7z) and the ratio job / (curl + 7z);
the target is at most 1.3.

Usage: benchmarks/metadata/run.py [--build DIR] [--work DIR] [--packages N] [--delays 0,0.05]
"""
import argparse
import concurrent.futures
import hashlib
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVER = os.path.join(ROOT, "tests", "support", "testhttpserver.py")


def make_archive(repo, staging, name, version="1.0"):
    folder = os.path.join(staging, name)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "installscript.qs"), "w") as f:
        f.write("function Component() { /* %s */ }\n" % name)
    with open(os.path.join(folder, "license.txt"), "w") as f:
        f.write(("Licence text of %s.\n" % name) * 20)
    target_dir = os.path.join(repo, name)
    os.makedirs(target_dir, exist_ok=True)
    archive = os.path.join(target_dir, version + "meta.7z")
    subprocess.run(["7z", "a", "-t7z", archive, name], cwd=staging, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(archive, "rb") as f:
        return name, hashlib.sha1(f.read()).hexdigest()


def make_repository(repo, count, version="1.0"):
    names = ["org.bench.package%05d" % i for i in range(count)]
    index = os.path.join(repo, "Updates.xml")
    archive = version + "meta.7z"
    if os.path.exists(index) and all(os.path.exists(os.path.join(repo, n, archive)) for n in names):
        return names
    shutil.rmtree(repo, ignore_errors=True)
    staging = repo + "-staging"
    shutil.rmtree(staging, ignore_errors=True)
    os.makedirs(repo, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 4) as pool:
        sums = dict(pool.map(lambda n: make_archive(repo, staging, n, version), names))
    shutil.rmtree(staging)
    with open(index + ".part", "w") as f:
        f.write("<Updates>\n <ApplicationName>{AnyApplication}</ApplicationName>\n"
                " <ApplicationVersion>1.0.0</ApplicationVersion>\n")
        for name in names:
            f.write(" <PackageUpdate><Name>%s</Name><DisplayName>%s</DisplayName><Version>%s</Version>"
                    "<ReleaseDate>2026-01-01</ReleaseDate><SHA1>%s</SHA1></PackageUpdate>\n"
                    % (name, name, version, sums[name]))
        f.write("</Updates>\n")
    os.replace(index + ".part", index)
    return names


def start_server(root, delay, port=0):
    proc = subprocess.Popen([sys.executable, SERVER, "--root", root, "--delay", str(delay), "--port", str(port)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if not line.startswith("PORT "):
        proc.kill()
        raise RuntimeError("test server did not start")
    return proc, int(line.split()[1])


def timed(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def run_job(driver, url, tmp):
    env = dict(os.environ, TMPDIR=tmp)
    out = subprocess.run([driver, url], env=env, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("the metadata job failed: %s" % (out.stderr.strip() or out.returncode))
    return out.stdout.strip()


def fetch_peer(base, names, work, version="1.0"):
    out = os.path.join(work, "peer")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    config = os.path.join(work, "curl.cfg")
    with open(config, "w") as f:
        f.write('url = "%s/Updates.xml"\noutput = "%s"\n' % (base, os.path.join(out, "Updates.xml")))
        for name in names:
            f.write('url = "%s/%s/%smeta.7z"\noutput = "%s"\n'
                    % (base, name, version, os.path.join(out, "%s-%s-meta.7z" % (name, version))))
    subprocess.run(["curl", "--silent", "--no-progress-meter", "--fail", "--noproxy", "*", "--parallel",
                    "--parallel-max", "6", "--config", config], check=True)
    return out


def unpack_peer(out, names, version="1.0"):
    def unpack(name):
        subprocess.run(["7z", "x", "-y", "-o" + out, os.path.join(out, "%s-%s-meta.7z" % (name, version))],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        list(pool.map(unpack, names))


def run_peer(base, names, work, version="1.0"):
    unpack_peer(fetch_peer(base, names, work, version), names, version)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench-metadata"))
    parser.add_argument("--packages", type=int, default=1000)
    parser.add_argument("--delays", default="0,0.05")
    args = parser.parse_args()

    driver = os.path.join(args.build, "benchmarks", "metadatabench")
    if not os.path.exists(driver):
        sys.exit("build the metadatabench target first: %s" % driver)
    for tool in ("curl", "7z"):
        if not shutil.which(tool):
            sys.exit("%s is needed" % tool)

    work = args.work
    served = os.path.join(work, "served-%d" % args.packages)
    tmp = os.path.join(work, "tmp")
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    names = make_repository(os.path.join(served, "repo"), args.packages)
    print("repository: %d packages, index %d bytes" % (len(names), os.path.getsize(os.path.join(served, "repo", "Updates.xml"))))

    for delay in [float(d) for d in args.delays.split(",")]:
        server, port = start_server(served, delay)
        try:
            base = "http://127.0.0.1:%d/repo" % port
            report = []
            process_time = timed(lambda: report.append(run_job(driver, base, tmp)))
            job_time = int(report[0].split()[1]) / 1000.0
            fetched = []
            curl_time = timed(lambda: fetched.append(fetch_peer(base, names, work)))
            unpack_time = timed(lambda: unpack_peer(fetched[0], names))
            peer_time = curl_time + unpack_time
            print("delay %3d ms: metadata job %.2f s (process %.2f s; %s); curl --parallel %.2f s, "
                  "with 7z x %.2f s; ratio job / (curl + 7z) %.2f"
                  % (delay * 1000, job_time, process_time, report[0], curl_time, peer_time,
                     job_time / peer_time), flush=True)
        finally:
            server.stdin.close()
            server.wait(timeout=10)
            shutil.rmtree(os.path.join(work, "peer"), ignore_errors=True)
            shutil.rmtree(tmp, ignore_errors=True)
            os.makedirs(tmp)


if __name__ == "__main__":
    main()
