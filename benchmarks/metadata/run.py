#!/usr/bin/env python3
"""Wall time of one metadata fetch against curl and 7z doing the same work.

Builds a repository of N packages (the index plus one small metadata archive per package,
made by Debian's 7z; kept in the work directory and reused), serves it with the test HTTP
server, once without added delay and once with a delay per response, and for each setting runs
  - the metadata job (the metadatabench driver): index, archives, unpacking;
  - `curl --parallel --parallel-max 6` fetching the same files, then `7z x` unpacking every
    archive (six at a time);
and prints the wall times (the job's from its start to its end, and of its process, which also
removes the job's temporary files; curl's alone and with 7z) and the ratio job / (curl + 7z).
"""
import concurrent.futures
import hashlib
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

TARGET = "the metadata job at most 1.3 of curl --parallel plus 7z x doing the same work"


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


def make_repository(work, served, count):
    names = ["org.bench.package%05d" % i for i in range(count)]
    repo = os.path.join(served, "repo")
    index = os.path.join(repo, "Updates.xml")
    if os.path.exists(index) and all(os.path.exists(os.path.join(repo, n, "1.0meta.7z")) for n in names):
        return names
    # An incomplete repository of an earlier run is made anew.
    work.renew(os.path.basename(served))
    staging = work.scratch("staging")
    write_repository(repo, staging, names)
    work.drop(staging)
    return names


def write_repository(repo, staging, names, version="1.0"):
    """Writes the index and one metadata archive per name into repo, staging files in staging."""
    os.makedirs(repo, exist_ok=True)
    index = os.path.join(repo, "Updates.xml")
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 4) as pool:
        sums = dict(pool.map(lambda n: make_archive(repo, staging, n, version), names))
    with open(index + ".part", "w") as f:
        f.write("<Updates>\n <ApplicationName>{AnyApplication}</ApplicationName>\n"
                " <ApplicationVersion>1.0.0</ApplicationVersion>\n")
        for name in names:
            f.write(" <PackageUpdate><Name>%s</Name><DisplayName>%s</DisplayName><Version>%s</Version>"
                    "<ReleaseDate>2026-01-01</ReleaseDate><SHA1>%s</SHA1></PackageUpdate>\n"
                    % (name, name, version, sums[name]))
        f.write("</Updates>\n")
    os.replace(index + ".part", index)


def start_server(root, delay, port=0):
    return benchlib.start_server(root, delay, port)


def timed(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def run_job(driver, url, tmp):
    env = dict(os.environ, TMPDIR=tmp)
    out = subprocess.run([driver, url], env=env, capture_output=True, text=True)
    if out.returncode != 0:
        benchlib.fail("the metadata job failed: %s" % (out.stderr.strip() or out.returncode))
    return out.stdout.strip()


def fetch_peer(base, names, scratch, version="1.0"):
    out = os.path.join(scratch, "peer")
    os.makedirs(out)
    config = os.path.join(scratch, "curl.cfg")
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


def run_peer(base, names, scratch, version="1.0"):
    out = fetch_peer(base, names, scratch, version)
    unpack_peer(out, names, version)
    shutil.rmtree(out)


def main():
    parser = benchlib.parser("metadata", __doc__, TARGET)
    parser.add_argument("--packages", type=int, default=1000, metavar="N",
                        help="packages in the repository (kept in the work directory for the next run)")
    parser.add_argument("--delays", default="0,0.05", metavar="SECONDS,...",
                        help="delay the server adds to every response, one fetch each")
    args = parser.parse_args()

    driver = benchlib.require(args.build, "metadatabench", ("curl", "7z"))
    delays = benchlib.numbers(args.delays, "--delays", "seconds", float)

    work = benchlib.WorkDirectory(args.work)
    served = work.kept("repository-%d" % args.packages)
    names = make_repository(work, served, args.packages)
    print("repository: %d packages, index %d bytes" % (len(names), os.path.getsize(os.path.join(served, "repo", "Updates.xml"))))

    summary = benchlib.Summary(args.summary, "metadata")
    for delay in delays:
        server, port = start_server(served, delay)
        scratch = work.scratch("run")
        tmp = os.path.join(scratch, "tmp")
        os.makedirs(tmp)
        try:
            base = "http://127.0.0.1:%d/repo" % port
            report = []
            process_time = timed(lambda: report.append(run_job(driver, base, tmp)))
            job_time = int(report[0].split()[1]) / 1000.0
            fetched = []
            curl_time = timed(lambda: fetched.append(fetch_peer(base, names, scratch)))
            unpack_time = timed(lambda: unpack_peer(fetched[0], names))
            peer_time = curl_time + unpack_time
            print("delay %3d ms: metadata job %.2f s (process %.2f s; %s); curl --parallel %.2f s, "
                  "with 7z x %.2f s; ratio job / (curl + 7z) %.2f"
                  % (delay * 1000, job_time, process_time, report[0], curl_time, peer_time,
                     job_time / peer_time), flush=True)
            summary.add("%d packages, delay %d ms: job %.2f s" % (args.packages, delay * 1000, job_time),
                        "<= 1.3", job_time / peer_time <= 1.3, "curl + 7z %.2f s" % peer_time,
                        job_time / peer_time)
        finally:
            server.stdin.close()
            server.wait(timeout=10)
            work.drop(scratch)


if __name__ == "__main__":
    main()
