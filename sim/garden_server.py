#!/usr/bin/env python3
"""The walled-garden test sites on the WAN host (sbx/garden.py): every
request to any of the addresses is answered with the name the client asked
for (its Host header) and the address it reached, one line.

Usage: garden_server.py PORT
"""
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from sbx.garden import ADDRESSES  # noqa: E402


class Site(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        host = (self.headers.get("Host") or "").split(":")[0].lower()
        body = ("%s %s\n" % (host, self.server.server_address[0])).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))


def main():
    servers = [ThreadingHTTPServer((address, int(sys.argv[1])), Site) for address in ADDRESSES]
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    servers[0].serve_forever()


if __name__ == "__main__":
    main()
