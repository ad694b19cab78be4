#!/usr/bin/env python3
"""How long a fresh client waits for its answer while slow clients are
connected: opens COUNT connections from SLOW_SOURCE (another loopback
address, so that they count as one client of their own), sends half a
request head on each and keeps them open; then times ROUNDS fresh requests
for PATH from 127.0.0.1, one after another, each given at most 60 s.
Prints "median_ms max_ms answered/ROUNDS".

usage: slow_clients.py PORT PATH [COUNT] [ROUNDS] [SLOW_SOURCE]"""
import socket
import statistics
import sys
import time


def slow_connection(port, source):
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(5)
    try:
        s.connect(("127.0.0.1", port))
        s.sendall(b"GET / HTTP/1.1\r\nHost: slow")
    except OSError:
        pass
    return s


def fresh_request(port, path):
    started = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    try:
        s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n")
        answer = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
    except OSError:
        answer = b""
    finally:
        s.close()
    return time.monotonic() - started, answer.startswith(b"HTTP/1.1 ")


def main():
    port = int(sys.argv[1])
    path = sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    source = sys.argv[5] if len(sys.argv) > 5 else "127.0.0.2"
    slow = [slow_connection(port, source) for _ in range(count)]
    time.sleep(0.5)
    times, answered = [], 0
    for _ in range(rounds):
        seconds, ok = fresh_request(port, path)
        times.append(seconds * 1000)
        answered += ok
    for s in slow:
        s.close()
    print("%.1f %.1f %d/%d" % (statistics.median(times), max(times), answered, rounds))


if __name__ == "__main__":
    main()
