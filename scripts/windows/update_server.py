#!/usr/bin/env python3
"""A local update server for the Windows runs: answers the newest-version
request with the given update info (or 404 when none is given) after an
optional delay, and serves the given archive. Listens on 127.0.0.1 only.

usage: update_server.py PORT [--delay SECONDS] [--info JSON_FILE] [--archive PATH FILE]
"""
import argparse
import http.server
import time

parser = argparse.ArgumentParser()
parser.add_argument("port", type=int)
parser.add_argument("--delay", type=float, default=0)
parser.add_argument("--info")
parser.add_argument("--archive", nargs=2, metavar=("PATH", "FILE"))
args = parser.parse_args()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.endswith("/latest"):
            time.sleep(args.delay)
            body = open(args.info, "rb").read() if args.info else None
        elif args.archive and self.path == args.archive[0]:
            body = open(args.archive[1], "rb").read()
        else:
            body = None
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *values):
        print("update server: " + fmt % values, flush=True)


http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler).serve_forever()
