#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Load on the privileged server: the real program started with --startserver on a socket.

1. --connections connections are opened and authorized, and stay open together; then every one
   makes its share of --calls file-engine calls at the same time (one thread per connection),
   each reply read and checked (the server's engine names the file it was given, and its size).
   The figure to compare with is the calls per second; the server serves each connection on a
   thread of its own.
2. --attempts connections that never send the key (a command before the key, a packet too
   large, nothing at all) are each closed by the server without a byte of reply; afterwards the
   server runs as many threads as before and its folder holds nothing new.
Prints the figures, the calls per second and the machine's load before and after. The server's
folder is a new directory in the work directory, removed at the end. Runs as root or any user.
"""
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

TARGET = ("every authorized connection stays open and every call is answered right (no wrong or lost "
          "reply); every attempt without the key is closed without a byte and leaves no thread or file "
          "behind; the server answers Shutdown and ends with 0")
# A socket's path must fit the address of a local socket.
MAX_SOCKET_PATH = 107


def qstring(text):
    data = text.encode("utf-16-be")
    return struct.pack(">I", len(data)) + data


def packet(command, data=b""):
    body = command.encode("latin-1") + b"\0" + data
    return struct.pack("=i", len(body)) + body


def receive(sock):
    """One whole packet: (command, data); None when the connection ends first."""
    def exactly(count):
        chunks = b""
        while len(chunks) < count:
            chunk = sock.recv(count - len(chunks))
            if not chunk:
                return None
            chunks += chunk
        return chunks
    size = exactly(4)
    if size is None:
        return None
    body = exactly(struct.unpack("=i", size)[0])
    if body is None:
        return None
    command, _, data = body.partition(b"\0")
    return command.decode("latin-1"), data


def connect(path):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(path)
    return sock


def authorize(path, key):
    sock = connect(path)
    sock.sendall(packet("Authorize", qstring(key)))
    reply = receive(sock)
    if reply != ("Reply", b"\x01"):
        raise RuntimeError("authorization refused: %r" % (reply,))
    return sock


def threads_of(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return -1


def serve_calls(sock, name, calls, failures):
    try:
        sock.sendall(packet("Create", qstring("QAbstractFileEngine")))
        sock.sendall(packet("QAbstractFileEngine::setFileName", qstring(name)))
        expected_name = ("Reply", qstring(name))
        expected_size = ("Reply", struct.pack(">q", len(name)))
        for index in range(calls):
            if index % 2 == 0:
                sock.sendall(packet("QAbstractFileEngine::fileName", struct.pack(">i", 0)))
                expected = expected_name
            else:
                sock.sendall(packet("QAbstractFileEngine::size"))
                expected = expected_size
            if receive(sock) != expected:
                failures.append(name)
                return
        sock.sendall(packet("Destroy", qstring("QAbstractFileEngine")))
    except OSError as error:
        failures.append("%s: %s" % (name, error))


def closed_without_reply(path, kind):
    sock = connect(path)
    try:
        if kind == 0:
            sock.sendall(packet("Create", qstring("QProcess")))
        elif kind == 1:
            sock.sendall(struct.pack("=i", 1 << 20) + b"Authorize\0")
        sock.settimeout(30)
        if kind == 2:
            sock.shutdown(socket.SHUT_WR)
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    finally:
        sock.close()


def main():
    parser = benchlib.parser("server", __doc__, TARGET)
    parser.add_argument("--connections", type=int, default=200, metavar="N",
                        help="authorized connections held open together")
    parser.add_argument("--calls", type=int, default=10000, metavar="N",
                        help="file-engine calls made over them at once")
    parser.add_argument("--attempts", type=int, default=1000, metavar="N",
                        help="connections that never send the key")
    args = parser.parse_args()
    if args.connections < 1 or args.calls < 0 or args.attempts < 0:
        benchlib.fail("--connections takes a number above 0, --calls and --attempts numbers from 0")
    program = benchlib.require(args.build, "stubhost/stubhost")
    work = benchlib.WorkDirectory(args.work)

    # A new directory of mode 0700: the key file must sit in a folder only its owner enters.
    folder = work.scratch("server")
    path = os.path.join(folder, "server")
    if len(os.fsencode(path)) > MAX_SOCKET_PATH:
        benchlib.fail("the socket path %s is too long for a local socket: give a shorter --work" % path)
    keys = os.path.join(folder, "keys")
    os.mkdir(keys, 0o700)
    key = str(uuid.uuid4())
    key_file = os.path.join(keys, "key")
    with open(os.open(key_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as out:
        out.write(key)
    summary = benchlib.Summary(args.summary, "server")
    print("load average before: %s" % " ".join(open("/proc/loadavg").read().split()[:3]), flush=True)
    server = subprocess.Popen([program, "--startserver", "PRODUCTION,%s,%s" % (path, key_file)],
                              stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 30
        while not os.path.exists(path):
            if server.poll() is not None or time.monotonic() > deadline:
                benchlib.fail("the server did not start: %s" % server.stderr.read().decode().strip())
            time.sleep(0.02)
        entries = sorted(os.listdir(folder))

        # Authorized load.
        started = time.monotonic()
        sockets = [authorize(path, key) for _ in range(args.connections)]
        authorized = time.monotonic() - started
        peak_threads = threads_of(server.pid)
        per = [args.calls // args.connections + (1 if i < args.calls % args.connections else 0)
               for i in range(args.connections)]
        failures = []
        for i in range(args.connections):
            name = os.path.join(folder, "file-%04d" % i)
            with open(name, "w") as out:
                out.write(name)
        workers = [threading.Thread(target=serve_calls,
                                    args=(sock, os.path.join(folder, "file-%04d" % i), per[i], failures))
                   for i, sock in enumerate(sockets)]
        started = time.monotonic()
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        elapsed = time.monotonic() - started
        for sock in sockets:
            sock.close()
        print("authorized: %d connections open at once (%.2f s to authorize all), server threads %d"
              % (args.connections, authorized, peak_threads))
        print("calls: %d served in %.2f s, %.0f calls per second, %d wrong or lost replies"
              % (sum(per), elapsed, sum(per) / elapsed, len(failures)))

        # The threads the server keeps when it serves nobody: its own and the listener's.
        deadline = time.monotonic() + 30
        while threads_of(server.pid) > 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        idle_threads = threads_of(server.pid)

        # Unauthenticated attempts, 50 at a time.
        refused = 0
        started = time.monotonic()
        for first in range(0, args.attempts, 50):
            results = [None] * min(50, args.attempts - first)

            def attempt(slot, kind):
                results[slot] = closed_without_reply(path, kind)
            batch = [threading.Thread(target=attempt, args=(slot, (first + slot) % 3))
                     for slot in range(len(results))]
            for thread in batch:
                thread.start()
            for thread in batch:
                thread.join()
            refused += sum(1 for result in results if result)
        unauthenticated = time.monotonic() - started
        deadline = time.monotonic() + 30
        while threads_of(server.pid) > idle_threads and time.monotonic() < deadline:
            time.sleep(0.05)
        after_threads = threads_of(server.pid)
        new_entries = sorted(entry for entry in set(os.listdir(folder)) - set(entries)
                             if not entry.startswith("file-"))
        print("unauthenticated: %d of %d attempts closed without a byte in %.2f s; server threads %d "
              "(idle %d); new files in its folder: %s"
              % (refused, args.attempts, unauthenticated, after_threads, idle_threads, new_entries or "none"))

        stop = authorize(path, key)
        stop.sendall(packet("Shutdown"))
        stopped = receive(stop) == ("Reply", b"\x01")
        server.wait(timeout=30)
        print("shutdown: %s, exit code %d" % ("answered" if stopped else "no answer", server.returncode))
        print("load average after: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
        calls_ok = not failures
        attempts_ok = refused == args.attempts and after_threads <= idle_threads and not new_entries
        stop_ok = stopped and server.returncode == 0
        summary.add("%d connections, %d calls: %.0f calls per second, %d wrong or lost"
                    % (args.connections, sum(per), sum(per) / elapsed, len(failures)),
                    "no wrong or lost reply", calls_ok)
        summary.add("%d attempts without the key: %d closed without a byte, threads %d (idle %d), new files %d"
                    % (args.attempts, refused, after_threads, idle_threads, len(new_entries)),
                    "all closed, nothing left", attempts_ok)
        summary.add("shutdown: %s, exit code %d" % ("answered" if stopped else "no answer", server.returncode),
                    "answered, 0", stop_ok)
        return 0 if calls_ok and attempts_ok and stop_ok else 1
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


if __name__ == "__main__":
    sys.exit(main())
