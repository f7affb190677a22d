#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""FTP server for the network tests (Debian's python3-pyftpdlib): serves a directory read-only
on 127.0.0.1 to anonymous users and to --user/--password. The chosen port is printed on stdout
as "PORT <n>"; the server stops when its stdin closes.
"""

import argparse
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import ThreadedFTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    args = parser.parse_args()

    config_logging(level=logging.ERROR)
    root = os.path.abspath(args.root)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, root, perm="elr")
    authorizer.add_anonymous(root, perm="elr")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.passive_ports = None
    Handler.masquerade_address = None
    server = ThreadedFTPServer(("127.0.0.1", 0), Handler)
    server.max_cons = 64

    print("PORT %d" % server.address[1], flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
