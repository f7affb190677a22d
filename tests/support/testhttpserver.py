#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""HTTP(S) server for the network tests: serves a directory on 127.0.0.1 and misbehaves on
request, per path prefix:

  /auth/<path>        Basic authentication (--user/--password, realm "Test Realm"), then <path>
  /stall/<path>       announces the whole file, sends half of it, then holds the connection
  /slow/<path>        sends the file in 4 KiB pieces, pausing --slow-delay seconds between them
  /stall-once/<path>  like /stall/ for a request without Range; a ranged request is answered
                      as asked, or with the whole file (200) given ?range=ignore, or with a part
                      from byte 0 (206) given ?range=wrong
  /status/<code>      answers <code> with a small HTML page
  /silent/<path>      reads the request and never answers, holding the connection
  /redirect?to=<url>  302 to <url> (any scheme, file: too)
  /many/<n>           302 to /many/<n+1>, for ever
  <path>.redirect     a file of that name makes <path> a 302 to the URL the file holds
  /_stats             JSON: requests, current and peak connections (status queries not counted);
                      /_stats/reset clears them
  /_requests          JSON list of the requests seen: path, host header, authorization present
  http://host/<path>  a request for an absolute URL: acts as a proxy that asks for Basic
                      credentials (--user/--password, realm "Test Proxy"), then serves <path>

--delay adds that many seconds before every response. --workers N serves from N processes that
share the listening socket and the counts of /_stats (each keeps its own /_requests), for
benchmarks whose clients would otherwise wait on this one process.

Regular files honour "Range: bytes=N-" and "bytes=N-M". Missing files give 404 with an HTML
page. The chosen port is printed on stdout as "PORT <n>".
"""

import argparse
import base64
import http.server
import json
import multiprocessing
import os
import shutil
import socket
import ssl
import sys
import threading
import time
import urllib.parse


class Stats:
    """Counts of requests and of current and peak connections, shared with forked workers."""

    FIELDS = ("requests", "current", "peak")

    def __init__(self):
        self.values = multiprocessing.RawArray("q", len(self.FIELDS))
        self.lock = multiprocessing.Lock()

    def add(self, field, delta):
        index = self.FIELDS.index(field)
        with self.lock:
            self.values[index] += delta
            if field == "current":
                self.values[2] = max(self.values[2], self.values[1])

    def reset(self):
        with self.lock:
            self.values[0] = 0
            self.values[2] = self.values[1]  # connections still open

    def json(self):
        with self.lock:
            return json.dumps(dict(zip(self.FIELDS, self.values[:])))


LOCK = threading.Lock()  # guards REQUESTS
STATS = Stats()
REQUESTS = []
MAX_RECORDED = 20000
STALL_SECONDS = 60


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TestHttpServer"
    # Headers and body go out in separate writes; without this every keep-alive answer waits
    # for the client's delayed acknowledgement.
    disable_nagle_algorithm = True

    def log_message(self, format, *args):
        pass

    counted = False

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            # Handshake here, on the connection's thread, so one bad client blocks nobody.
            self.request.settimeout(10)
            self.request.do_handshake()
            self.request.settimeout(None)
        super().setup()

    def count_connection(self, path):
        # A connection counts from its first request that is not a status query.
        if self.counted or path.startswith("/_"):
            return
        self.counted = True
        STATS.add("current", 1)

    def finish(self):
        try:
            super().finish()
        finally:
            if self.counted:
                STATS.add("current", -1)

    # -- helpers

    def send_body(self, code, body, content_type="text/html", headers=()):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_page(self, code, title, headers=()):
        body = ("<html><head><title>%d %s</title></head><body><h1>%s</h1></body></html>\n"
                % (code, title, title)).encode()
        self.send_body(code, body, headers=headers)

    def basic_credentials(self):
        return "Basic " + base64.b64encode(
            ("%s:%s" % (self.server.user, self.server.password)).encode()).decode()

    def redirect(self, location):
        self.send_page(302, "Found", headers=(("Location", location),))

    def local_path(self, path):
        parts = [p for p in urllib.parse.unquote(path).split("/") if p not in ("", ".", "..")]
        return os.path.join(self.server.root, *parts)

    # -- dispatch

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        proxied = bool(url.scheme)
        self.count_connection(path)
        STATS.add("requests", 1)
        with LOCK:
            if len(REQUESTS) < MAX_RECORDED:
                REQUESTS.append({"path": self.path, "host": self.headers.get("Host", ""),
                                 "authorization": "Authorization" in self.headers,
                                 "range": self.headers.get("Range", ""),
                                 "proxied": proxied})
        if self.server.delay > 0 and not path.startswith("/_"):
            time.sleep(self.server.delay)

        if proxied:
            if self.headers.get("Proxy-Authorization", "") != self.basic_credentials():
                return self.send_page(407, "Proxy Authentication Required",
                                      headers=(("Proxy-Authenticate", 'Basic realm="Test Proxy"'),))
            if url.query:
                path = path + "?" + url.query
            url = urllib.parse.urlsplit(path)
            path = url.path

        if path == "/_stats":
            return self.send_body(200, STATS.json().encode(), "application/json")
        if path == "/_stats/reset":
            STATS.reset()
            with LOCK:
                REQUESTS.clear()
            return self.send_body(200, b"{}", "application/json")
        if path == "/_requests":
            with LOCK:
                body = json.dumps(REQUESTS).encode()
            return self.send_body(200, body, "application/json")

        if path == "/redirect":
            target = urllib.parse.parse_qs(url.query).get("to", [""])[0]
            return self.redirect(target)
        if path.startswith("/many/"):
            try:
                n = int(path[len("/many/"):])
            except ValueError:
                n = 0
            return self.redirect("/many/%d" % (n + 1))
        if path.startswith("/status/"):
            try:
                code = int(path[len("/status/"):])
            except ValueError:
                code = 500
            return self.send_page(code, "Status %d" % code)
        if path.startswith("/auth/"):
            if self.headers.get("Authorization", "") != self.basic_credentials():
                return self.send_page(401, "Unauthorized",
                                      headers=(("WWW-Authenticate", 'Basic realm="Test Realm"'),))
            return self.serve_file(path[len("/auth"):], "plain")
        if path.startswith("/silent/"):
            return self.hold()
        if path.startswith("/stall/"):
            return self.serve_file(path[len("/stall"):], "stall")
        if path.startswith("/slow/"):
            return self.serve_file(path[len("/slow"):], "slow")
        if path.startswith("/stall-once/"):
            ranged = self.headers.get("Range", "")
            if not ranged:
                return self.serve_file(path[len("/stall-once"):], "stall")
            answer = urllib.parse.parse_qs(url.query).get("range", [""])[0]
            return self.serve_file(path[len("/stall-once"):], "plain", range_answer=answer)
        return self.serve_file(path, "plain")

    def serve_file(self, path, mode, range_answer=""):
        local = self.local_path(path)
        if not os.path.isfile(local):
            if os.path.isfile(local + ".redirect"):
                with open(local + ".redirect", encoding="utf-8") as f:
                    return self.redirect(f.read().strip())
            return self.send_page(404, "Not Found")

        size = os.path.getsize(local)
        start, end = 0, size - 1
        code = 200
        headers = [("Accept-Ranges", "bytes")]
        ranges = self.headers.get("Range", "")
        if range_answer == "ignore":
            ranges = ""
        if range_answer == "wrong" and ranges:
            ranges = "bytes=0-"
        if ranges.startswith("bytes=") and "," not in ranges:
            first, _, last = ranges[len("bytes="):].partition("-")
            try:
                start = int(first)
                end = int(last) if last else size - 1
            except ValueError:
                start, end = 0, size - 1
            else:
                if start >= size or end < start:
                    return self.send_page(416, "Range Not Satisfiable",
                                          headers=(("Content-Range", "bytes */%d" % size),))
                end = min(end, size - 1)
                code = 206
                headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end, size)))
        length = max(0, end - start + 1)

        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command == "HEAD":
            return

        with open(local, "rb") as f:
            f.seek(start)
            if mode == "plain":
                remaining = length
                while remaining > 0:
                    chunk = f.read(min(remaining, 1 << 20))
                    if not chunk:
                        break
                    self.wfile.write(chunk)
                    remaining -= len(chunk)
            elif mode == "stall":
                self.wfile.write(f.read(length // 2))
                self.wfile.flush()
                self.hold()
            elif mode == "slow":
                remaining = length
                while remaining > 0:
                    chunk = f.read(min(remaining, 4096))
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    remaining -= len(chunk)
                    time.sleep(self.server.slow_delay)

    def hold(self):
        # Keeps the connection open without sending, until the client leaves or time runs out.
        self.connection.settimeout(0.2)
        deadline = time.monotonic() + STALL_SECONDS
        while time.monotonic() < deadline:
            try:
                if not self.connection.recv(1, socket.MSG_PEEK):
                    break
            except socket.timeout:
                continue
            except (OSError, ssl.SSLError):
                break
        self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def handle_error(self, request, client_address):
        # Clients that hang up or refuse the certificate are part of the tests.
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--slow-delay", type=float, default=0.05)
    parser.add_argument("--delay", type=float, default=0)
    parser.add_argument("--workers", type=int, default=1)
    args = parser.parse_args()

    server = Server(("127.0.0.1", args.port), Handler)
    server.root = os.path.abspath(args.root)
    server.user = args.user
    server.password = args.password
    server.slow_delay = args.slow_delay
    server.delay = args.delay
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                             do_handshake_on_connect=False)

    print("PORT %d" % server.server_address[1], flush=True)
    if args.workers > 1:
        # Every worker waits on the socket; the ones that lose the race for a connection go
        # back to waiting instead of blocking in accept().
        server.socket.setblocking(False)
        for _ in range(args.workers - 1):
            if os.fork() == 0:
                break
    # The parent closes our stdin when it goes away; stop then, so no server outlives a test.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
