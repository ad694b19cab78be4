#!/usr/bin/env python3
"""Slow and stalling clients against the daemon's web server in the small
memory class (3 workers): a hundred stalled connections from one client do
not keep another from its redirect; stalled connections from several clients
are all closed once the request deadline has passed, and the workers serve
again; a large page reaches a client that reads it slowly, whole."""
import json
import os
import threading
import time

from e2e import REPO, WEB, Sandbox, Suite, main

suite = Suite("web-bounds")
box = Sandbox("e2e-web-bounds")

STALL = os.path.join(REPO, "tests", "e2e", "fixtures", "stalling_clients.py")
READER = os.path.join(REPO, "tests", "e2e", "fixtures", "slow_reader.py")
PER_ADDRESS = 16
DEADLINE = 10


def stall(host, count, hold, results, key):
    r = box.exec(host, "python3", STALL, WEB, "80", str(count), str(hold))
    try:
        results[key] = json.loads(r.out.strip().splitlines()[-1])
    except (ValueError, IndexError):
        results[key] = {"error": str(r)}


def redirected(c, timeout):
    """A captive client's page request, given a generous time: the 302."""
    r = c.curl("-i", "http://%s/1k.bin" % WEB, timeout=timeout)
    return r.out.startswith("HTTP/1.0 302 "), r


def daemon_connections(clients):
    """Connections the daemon still has open with the given client addresses."""
    r = box.sh("router1", "ss -Htn state established '( sport = :8081 or sport = :80 )'")
    return [line for line in r.out.splitlines() if any(" %s:" % c in line for c in clients)]


def hundred_from_one_address():
    # The stalling client stays longer than the other one waits; it leaves
    # as soon as the server has closed all its connections.
    results = {}
    staller = threading.Thread(target=stall, args=("client2", 100, 45, results, "one"))
    staller.start()
    time.sleep(3)
    ok, r = redirected(box.client(3), timeout=30)
    suite.check("with 100 stalled connections from one client, another gets its redirect", ok, r)
    staller.join()
    one = results.get("one", {})
    suite.check("beyond its %d connections the stalling client is closed at once" % PER_ADDRESS,
                one.get("opened") == 100 and one.get("closed_at_once", 0) >= 100 - PER_ADDRESS,
                one)
    suite.check("its last stalled connection is closed after the deadline",
                one.get("all_closed_after") is not None
                and one["all_closed_after"] <= DEADLINE + 4, one)


def several_addresses():
    clients = [box.client(n) for n in range(2, 6)]
    hosts = [c.host for c in clients]
    addresses = [c.ip for c in clients]
    results = {}
    stallers = [threading.Thread(target=stall, args=(h, PER_ADDRESS, DEADLINE + 8, results, h))
                for h in hosts]
    for t in stallers:
        t.start()
    time.sleep(2)
    held = daemon_connections(addresses)
    for t in stallers:
        t.join()
    suite.check("stalled connections from several clients are held at first",
                len(held) >= len(hosts), held)
    suite.check("every stalled connection is closed after the deadline",
                all(results.get(h, {}).get("all_closed_after") is not None for h in hosts),
                results)
    suite.check("the daemon keeps none of them", daemon_connections(addresses) == [],
                daemon_connections(addresses))
    answers = {}

    def fetch(c):
        answers[c.host] = redirected(c, timeout=15)[0]

    fetchers = [threading.Thread(target=fetch, args=(c,)) for c in clients + [box.client(6)]]
    for t in fetchers:
        t.start()
    for t in fetchers:
        t.join()
    suite.check("the workers answer every client again", all(answers.values()), answers)


def slow_reader():
    # 16 KiB every 50 ms at most: 4 MiB take longer than any of the bounds.
    size = 4 << 20
    r = box.sh("router1", "head -c %d /dev/urandom > /www/tolvarinmesh/big.bin &&"
               " md5sum < /www/tolvarinmesh/big.bin" % size)
    want = r.out.split()[0] if r.out else "?"
    r = box.exec("client6", "python3", READER, "10.200.0.1", "/big.bin", "16384", "0.05")
    got = r.out.split()
    suite.check("a 4 MiB page reaches a client that reads it slowly, whole",
                len(got) == 2 and got[0] == want and float(got[1]) > DEADLINE, r)


def body():
    box.up("--memory", "32", "--clients", "6", "--autostart", "1")
    r = box.start("--wait-port", "8081", "--timeout", "90", daemon_args=["-r"])
    if not suite.check("the daemon starts with the hotspot enabled", r.rc == 0, r):
        return
    ok, r = redirected(box.client(3), timeout=15)
    if not suite.check("a captive client is redirected", ok, r):
        return
    hundred_from_one_address()
    several_addresses()
    slow_reader()


if __name__ == "__main__":
    main(suite, body, [box])
