#!/usr/bin/env python3
"""The connectivity probes' services on the WAN host (sbx/probes.py holds
their answers); any other host or path gets a 404.

Usage: probe_server.py ADDRESS PORT
"""
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from sbx.probes import ANSWERS  # noqa: E402


class Probes(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        host = (self.headers.get("Host") or "").split(":")[0].lower()
        status, content_type, body = ANSWERS.get((host, self.path.split("?")[0]),
                                                 (404, "text/plain", b"not found\n"))
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))


def main():
    ThreadingHTTPServer((sys.argv[1], int(sys.argv[2])), Probes).serve_forever()


if __name__ == "__main__":
    main()
