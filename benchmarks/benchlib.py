# SPDX-License-Identifier: LGPL-2.1-or-later
"""What the benchmark scripts share: their common options (--build, --work, --summary), the check
of the driver and the tools they need before anything is timed, a work directory in which they
remove only what they made themselves, and the summary rows that benchmarks/run-all.py prints."""

import argparse
import atexit
import json
import os
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Marks a directory that a benchmark made; only such directories are ever removed or rebuilt.
MARKER = ".ovrin-benchmark"

# Tool -> (how it is found, the Debian package that brings it).
TOOLS = {
    "curl": ("curl", "curl"),
    "time": ("/usr/bin/time", "time"),
    "strace": ("strace", "strace"),
    "7z": ("7z", "7zip"),
}


class HelpFormatter(argparse.ArgumentDefaultsHelpFormatter, argparse.RawDescriptionHelpFormatter):
    """Shows every option's default and keeps the description's lines as written."""

    def _get_help_string(self, action):
        if action.default is None and action.help and "%(default)" not in action.help:
            return action.help + " (default: none)"
        return super()._get_help_string(action)


def parser(name, description, target, work_default=None):
    """The options every benchmark has. name: the benchmark's folder; target: what it measures
    against, shown by --help."""
    result = argparse.ArgumentParser(prog="benchmarks/%s/run.py" % name, description=description,
                                     epilog="Target: " + target, formatter_class=HelpFormatter)
    result.add_argument("--build", metavar="DIR", default=os.path.join(TOP, "build"),
                        help="build directory that holds the benchmark's driver (in its benchmarks/ folder) "
                             "and the programs it starts")
    result.add_argument("--work", metavar="DIR", default=work_default or os.path.join(TOP, "build", "bench-" + name),
                        help="directory for the benchmark's files; it keeps its data for the next run "
                             "there and removes nothing that it did not make")
    result.add_argument("--summary", metavar="FILE",
                        help="also append each figure with its target as one JSON line to FILE "
                             "(benchmarks/run-all.py reads them)")
    return result


def memory_work(name):
    """The default --work of a benchmark that writes many small files: in /dev/shm when writable,
    so that writing and removing them does not wait on the disk."""
    return "/dev/shm/ovrin-bench-" + name if os.access("/dev/shm", os.W_OK) else None


def numbers(text, option, what="numbers", kind=int):
    """The values of an option that takes a list separated by commas; ends with one line when one
    is not a number."""
    try:
        return [kind(value) for value in text.split(",")]
    except ValueError:
        fail("%s takes %s separated by commas, not %r" % (option, what, text))


def fail(message):
    """Ends the benchmark with one line, named after the benchmark's folder (or the script)."""
    script = os.path.abspath(sys.argv[0])
    name = os.path.splitext(os.path.basename(script))[0]
    if name == "run":
        name = os.path.basename(os.path.dirname(script))
    sys.exit("%s: %s" % (name, message))


def is_gnu_time(path):
    try:
        out = subprocess.run([path, "--version"], capture_output=True, text=True, timeout=10)
    except OSError:
        return False
    return "GNU" in out.stdout + out.stderr


def tool_present(tool):
    where = TOOLS[tool][0]
    if tool == "time":
        return os.access(where, os.X_OK) and is_gnu_time(where)
    return shutil.which(where) is not None


def require(build, drivers, tools=()):
    """The path of the driver (or of each of a list of drivers); ends with one line when a driver
    or a tool is missing. A driver's name is a file in the build's benchmarks/ folder; a name with
    a slash is a path below the build directory (a program the benchmark starts)."""
    paths = [os.path.join(os.path.abspath(build), *([] if "/" in driver else ["benchmarks"]), driver)
             for driver in ([drivers] if isinstance(drivers, str) else drivers)]
    absent = [path for path in paths if not os.access(path, os.X_OK)]
    if absent:
        fail("no %s: build the project first (scripts/build-and-test.sh), or give --build"
             % ", ".join(absent))
    missing = [tool for tool in dict.fromkeys(tools) if not tool_present(tool)]
    if missing:
        names = ", ".join("GNU time" if tool == "time" else tool for tool in missing)
        fail("%s missing: apt-get install %s (scripts/build-and-test.sh installs them)"
             % (names, " ".join(TOOLS[tool][1] for tool in missing)))
    return paths[0] if isinstance(drivers, str) else paths


class WorkDirectory:
    """The --work directory. Data kept between runs lives in marked subdirectories; scratch
    directories are new ones of this run, removed when the script ends. Nothing else in the
    directory is touched."""

    def __init__(self, path):
        self.path = os.path.abspath(path)
        if os.path.exists(self.path) and not os.path.isdir(self.path):
            fail("--work %s is not a directory" % self.path)
        os.makedirs(self.path, exist_ok=True)
        self._scratch = []
        atexit.register(self.clean)

    def kept(self, name):
        """A subdirectory for data the next run reuses; made and marked when missing. A directory
        of that name that this benchmark did not make ends the run instead."""
        path = os.path.join(self.path, name)
        if os.path.lexists(path):
            if not os.path.isdir(path) or os.path.islink(path) or not os.path.exists(os.path.join(path, MARKER)):
                fail("%s exists and was not made by a benchmark: give another --work" % path)
            return path
        os.makedirs(path)
        open(os.path.join(path, MARKER), "w").close()
        return path

    def renew(self, name):
        """Empties the kept subdirectory (only ever one that holds the marker) and returns it."""
        path = self.kept(name)
        for entry in os.listdir(path):
            if entry != MARKER:
                remove(os.path.join(path, entry))
        return path

    def scratch(self, name):
        """A new directory of this run, removed when the script ends."""
        path = tempfile.mkdtemp(prefix=name + "-", dir=self.path)
        self._scratch.append(path)
        return path

    def drop(self, path):
        """Removes a scratch directory before the script ends."""
        if path in self._scratch:
            self._scratch.remove(path)
            shutil.rmtree(path, ignore_errors=True)

    def clean(self):
        for path in self._scratch:
            shutil.rmtree(path, ignore_errors=True)
        self._scratch.clear()


def start_server(root, delay=0, port=0):
    """The test HTTP server (tests/support/testhttpserver.py) on 127.0.0.1 over root, with a delay
    per response: its process and port. It ends when its standard input closes."""
    script = os.path.join(TOP, "tests", "support", "testhttpserver.py")
    proc = subprocess.Popen([sys.executable, script, "--root", root, "--delay", str(delay), "--port", str(port)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if not line.startswith("PORT "):
        proc.kill()
        fail("the test server did not start")
    return proc, int(line.split()[1])


def refused_links(code, output):
    """The paths of the links that `7z x` refused as dangerous (it exits with 2 then), or None when
    it failed otherwise."""
    errors = [l for l in output.splitlines() if l.startswith("ERROR:")]
    if code != 2 or not errors or any("Dangerous link" not in l for l in errors):
        return None
    # "ERROR: Dangerous link path was ignored : PATH : TARGET"
    return [l.split(" : ")[1] if l.count(" : ") >= 2 else l for l in errors]


def skipped_links(code, output):
    """How many links `7z x` refused (0 when it succeeded), or None when it failed otherwise."""
    if code == 0:
        return 0
    refused = refused_links(code, output)
    return None if refused is None else len(refused)


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


class Summary:
    """The figures of one benchmark against their targets, appended to the --summary file."""

    def __init__(self, path, benchmark):
        self.path = path
        self.benchmark = benchmark

    def add(self, figure, target, met, peer="-", ratio=None):
        """figure: what was measured, with its value; ratio: figure/peer when there is a peer."""
        if not self.path:
            return
        row = {"benchmark": self.benchmark, "figure": figure, "peer": peer,
               "ratio": None if ratio is None else round(ratio, 3), "target": target, "met": bool(met)}
        with open(self.path, "a") as f:
            f.write(json.dumps(row) + "\n")
