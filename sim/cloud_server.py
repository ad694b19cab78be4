#!/usr/bin/env python3
"""The operator's cloud as seen from a sandbox: login page, cloud API,
public-address echo, time service and latest-version file, on 192.0.2.1.

Usage: cloud_server.py ADDRESS PORT...
"""
import html
import json
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PUBLIC_ADDRESS = "203.0.113.7"
LATEST_VERSION = "1.0.22"

LOGIN_PAGE = """<!DOCTYPE html>
<html><head><title>Hotspot login</title></head><body>
<h1>Welcome</h1>
<form method="post" action="{action}">
<input type="hidden" name="dst" value="{dst}">
<label>User <input name="username"></label>
<label>Password <input type="password" name="password"></label>
<button type="submit">Log in</button>
</form></body></html>
"""


class Cloud(BaseHTTPRequestHandler):
    server_version = "SandboxCloud/1"

    def answer(self, status, body, content_type="text/plain"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/ip":
            self.answer(200, PUBLIC_ADDRESS + "\n")
        elif url.path == "/ap/utctime":
            self.answer(200, time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime()) + "\n")
        elif url.path in ("/latest_version", "/firmware/latest_version"):
            self.answer(200, LATEST_VERSION + "\n")
        elif url.path.startswith("/login"):
            action = query.get("link-login-only", ["http://10.200.0.1/linkloginonly"])[0]
            dst = query.get("link-orig", query.get("dst", ["http://198.51.100.10/"]))[0]
            page = LOGIN_PAGE.format(action=html.escape(action), dst=html.escape(dst))
            self.answer(200, page, "text/html")
        elif url.path.startswith("/api/"):
            self.answer(200, json.dumps({"status": "ok", "path": url.path}), "application/json")
        else:
            self.answer(404, "not found\n")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(min(length, 1 << 20))
        if self.path.startswith("/api/"):
            self.answer(200, json.dumps({"status": "ok"}), "application/json")
        else:
            self.answer(404, "not found\n")

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))


def main():
    address, ports = sys.argv[1], [int(p) for p in sys.argv[2:]]
    servers = [ThreadingHTTPServer((address, port), Cloud) for port in ports]
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    servers[0].serve_forever()


if __name__ == "__main__":
    main()
