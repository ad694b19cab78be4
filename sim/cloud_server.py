#!/usr/bin/env python3
"""The operator's cloud as seen from a sandbox: login page, cloud API,
public-address echo, time service and latest-version file, on 192.0.2.1.

Every request is appended as one JSON line to STATE_DIR/cloud-requests.jsonl
(method, path, raw and decoded query, headers, body), so tests can check what
arrived. A file STATE_DIR/cloud-answers/<user-new|ad|internetplan> replaces
that API answer with its contents.

The public-address echo /public-ip (the sandbox's deployment file names it)
answers only with --public-ip; otherwise it is silent (404, empty), as for a
router that cannot learn its public address.

Usage: cloud_server.py [--public-ip] STATE_DIR ADDRESS PORT...
"""
import json
import os
import re
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PUBLIC_ADDRESS = "203.0.113.7"
LATEST_VERSION = "1.0.22"
LOGIN_PAGE = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))),
                          "www", "portal.html")
MAX_BODY = 1 << 20
RECORDS = "cloud-requests.jsonl"
ANSWERS = "cloud-answers"


def decoded(text):
    """Query or form pairs in order, percent-encoding and '+' decoded; bytes
    that are not UTF-8 survive as surrogates so nothing is lost."""
    return [list(pair) for pair in
            urllib.parse.parse_qsl(text, keep_blank_values=True, errors="surrogateescape")]


def one_line(document):
    return json.dumps(document, separators=(",", ":"))


def api_answer(endpoint, params):
    """The cloud's one-line JSON answer for an API call, or None."""
    first = dict(reversed(params))
    if endpoint == "user/new":
        return one_line({"Success": True, "Response": {
            "UserName": first.get("username", ""), "Password": first.get("password", ""),
            "Mac": first.get("mac", ""), "InternetPlanId": first.get("internetPlanId", "")}})
    if endpoint == "ad":
        return one_line({"Success": True, "Response": {
            "Id": "sandbox-ad-1", "TypeAdvert": 2, "AdvertSeconds": 20,
            "AdvertUrl": "http://198.51.100.20/advert.mp4",
            "HotspotMac": first.get("hotspotMAC", ""), "UserMac": first.get("userMAC", "")}})
    if endpoint == "internetplan":
        return one_line({"Success": True, "Response": [
            {"Id": "1", "Name": "Sandbox Plan", "DownloadKbit": 2048, "UploadKbit": 1024,
             "TimeMinutes": 60, "QuotaMB": 1024}]})
    return None


def posted_block(fields):
    """The redirect form's fields as a JSON block the page reads; '<', '>' and
    '&' escaped so no value can end the element."""
    text = json.dumps(dict(fields)).replace("<", "\\u003c").replace(">", "\\u003e")
    return '<script type="application/json" id="posted">%s</script>\n' % text.replace("&", "\\u0026")


class Cloud(BaseHTTPRequestHandler):
    server_version = "SandboxCloud/1"

    def answer(self, status, body, content_type="text/plain"):
        data = body.encode("utf-8", "surrogateescape") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def record(self, url, body):
        entry = {
            "time": round(time.time(), 3),
            "client": self.client_address[0],
            "method": self.command,
            "path": url.path,
            "query": url.query,
            "params": decoded(url.query),
            "headers": [[k, v] for k, v in self.headers.items()],
        }
        if body is not None:
            entry["body"] = body.decode("utf-8", "surrogateescape")
            entry["form"] = decoded(entry["body"])
        line = (json.dumps(entry) + "\n").encode()
        with self.server.record_lock:
            with open(self.server.records, "ab") as f:
                f.write(line)
        return entry

    def do_GET(self):
        self.route(None)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.route(self.rfile.read(min(length, MAX_BODY)))

    def route(self, body):
        url = urllib.parse.urlsplit(self.path)
        entry = self.record(url, body)
        path = re.sub("/+", "/", url.path)
        if path == "/public-ip":
            if self.server.public_ip:
                self.answer(200, PUBLIC_ADDRESS + "\n")
            else:
                self.answer(404, "")
        elif path == "/ap/utctime":
            self.answer(200, time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime()) + "\n")
        elif path in ("/latest_version", "/firmware/latest_version"):
            self.answer(200, LATEST_VERSION + "\n")
        elif path.startswith("/login"):
            self.login_page(entry.get("form"))
        elif path == "/echo":
            self.answer(200, json.dumps(entry), "application/json")
        elif path.startswith("/api/"):
            self.api(path[len("/api/"):].strip("/"), entry["params"])
        else:
            self.answer(404, "not found\n")

    def login_page(self, form):
        with open(LOGIN_PAGE, encoding="utf-8") as f:
            page = f.read()
        if form is not None:
            page = page.replace("</head>", posted_block(form) + "</head>", 1)
        self.answer(200, page, "text/html; charset=utf-8")

    def api(self, endpoint, params):
        override = os.path.join(self.server.state_dir, ANSWERS, endpoint.replace("/", "-"))
        if endpoint in ("user/new", "ad", "internetplan") and os.path.isfile(override):
            with open(override, "rb") as f:
                self.answer(200, f.read(), "application/json")
            return
        answer = api_answer(endpoint, params)
        if answer is None:
            self.answer(404, one_line({"Success": False}) + "\n", "application/json")
        else:
            self.answer(200, answer + "\n", "application/json")

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))


def main():
    args = sys.argv[1:]
    public_ip = args[:1] == ["--public-ip"]
    if public_ip:
        args = args[1:]
    state_dir, address, ports = args[0], args[1], [int(p) for p in args[2:]]
    servers = []
    record_lock = threading.Lock()
    for port in ports:
        server = ThreadingHTTPServer((address, port), Cloud)
        server.state_dir = state_dir
        server.records = os.path.join(state_dir, RECORDS)
        server.record_lock = record_lock
        server.public_ip = public_ip
        servers.append(server)
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    servers[0].serve_forever()


if __name__ == "__main__":
    main()
