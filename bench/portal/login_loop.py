#!/usr/bin/env python3
"""Runs in a client's namespace: logs in and out COUNT times through the
gateway and prints one line per login: "ok|fail first_byte_ms complete_ms"."""
import http.client
import sys
import time
import urllib.parse

GATEWAY = "10.200.0.1"


def login(user, password):
    body = urllib.parse.urlencode({"username": user, "password": password,
                                   "dst": "http://198.51.100.10/"})
    conn = http.client.HTTPConnection(GATEWAY, 80, timeout=30)
    started = time.monotonic()
    conn.request("POST", "/linkloginonly", body,
                 {"Content-Type": "application/x-www-form-urlencoded"})
    response = conn.getresponse()
    first = time.monotonic()
    page = response.read().decode(errors="replace")
    complete = time.monotonic()
    conn.close()
    ok = "URL=http://198.51.100.10/" in page
    return ok, (first - started) * 1000, (complete - started) * 1000


def logout():
    conn = http.client.HTTPConnection("1.0.0.0", 80, timeout=30)
    conn.request("GET", "/logout")
    conn.getresponse().read()
    conn.close()


def main():
    user, password, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    for _ in range(count):
        ok, first, complete = login(user, password)
        print("%s %.2f %.2f" % ("ok" if ok else "fail", first, complete), flush=True)
        if ok:
            logout()


if __name__ == "__main__":
    main()
