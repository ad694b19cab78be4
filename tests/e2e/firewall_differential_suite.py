#!/usr/bin/env python3
"""The daemon's per-client rule changes against the command sequences as
first defined: one random sequence of logins, logouts, throttles, releases,
whitelisted-device moves and roaming re-adds goes to two routers, one
firewall_tool process each (the daemon's rule changes in one, the reference
sequences in the other). The daemon holds its clients as set elements, the
reference as rules and filters of their own; who passes, with which MAC,
into which download class, must be the same at checkpoints along the way
and at the end, and so must every rule, class and filter that names no
single client (without counters and kernel-chosen handles).

The reference throttle deletes every filter on the bridge (tc deletes a
whole priority) and a logout brings them back, undoing the throttle too.
So checkpoints fall where the reference has rebuilt its shaping since its
last throttle or release, and the class of a client throttled at that time
is left out of the comparison; the suite checks the throttle difference on
its own at the end. FW_DIFF_SEED chooses the sequence."""
import difflib
import os
import pprint
import random

from e2e import Sandbox, Suite, main
from firewall_router import ToolSession, class_line, class_of, dump, passes, prepare

suite = Suite("firewall-differential")
new_box = Sandbox("e2e-fwd-new")
ref_box = Sandbox("e2e-fwd-ref")

SEED = int(os.environ.get("FW_DIFF_SEED", random.randrange(1 << 30)))
OPERATIONS = 220
MOST_ACTIVE = 20
CHECK_EVERY = 15
LAN = ["10.200.0.%d" % n for n in range(10, 40)]
GUESTS = ["192.168.55.%d" % n for n in range(10, 16)]
DEVICE_ADDRESSES = ["10.200.3.%d" % n for n in range(1, 9)]
RATES = ["512kbit", "1024kbit", "2048kbit", "4096kbit", "8000kbit"]


class Pair:
    """The same command to both routers, fed together, answered together."""

    def __init__(self):
        self.new = ToolSession(new_box)
        self.ref = ToolSession(ref_box, reference=True)

    def do(self, line):
        self.new.send(line)
        self.ref.send(line)
        self.new.answer()
        self.ref.answer()

    def close(self):
        self.new.close()
        self.ref.close()


def without_classes(state, classids):
    state = dict(state, tc={d: dict(v) for d, v in state["tc"].items()})
    br = state["tc"]["br-lan"]
    br["class"] = [l for l in br["class"] if not any(l.startswith("class htb %s " % c)
                                                     for c in classids)]
    return state


def difference(a, b):
    lines = difflib.unified_diff(pprint.pformat(a, width=120).splitlines(),
                                 pprint.pformat(b, width=120).splitlines(),
                                 "daemon rules", "reference", lineterm="", n=1)
    return "\n".join(list(lines)[:60])


class Sequence:
    def __init__(self, pair, rng):
        self.pair, self.rng = pair, rng
        self.active = []          # addresses in login order
        self.throttled = set()
        self.devices = {}         # device number -> address
        self.rebuilt = True       # the reference rebuilt its shaping since its last throttle
        self.checkpoints = 0
        self.log = []

    def do(self, line):
        self.log.append(line)
        self.pair.do(line)

    def step(self):
        rng, active = self.rng, self.active
        lan_active = [a for a in active if a.startswith("10.200.")]
        choices = []
        if len(active) < MOST_ACTIVE:
            choices += ["login"] * (6 if len(active) > MOST_ACTIVE // 2 else 9)
        if active:
            choices += ["logout"] * 4 + ["readd"]
        if [a for a in lan_active if a not in self.throttled]:
            choices += ["throttle"] * 2
        if self.throttled:
            choices += ["release"] * 2
        choices += ["device"] * 2
        what = rng.choice(choices)
        if what == "login":
            free = [a for a in LAN + GUESTS if a not in active]
            address = rng.choice(free)
            self.do("login %s %s %s" % (address, rng.choice(RATES), rng.choice(RATES)))
            active.append(address)
        elif what in ("logout", "readd"):
            address = rng.choice(active)
            self.do("%s %s" % (what, address))
            if what == "logout":
                active.remove(address)
            self.throttled.discard(address)
            self.rebuilt = True
        elif what == "throttle":
            address = rng.choice([a for a in lan_active if a not in self.throttled])
            self.do("throttle " + address)
            self.throttled.add(address)
            self.rebuilt = False
        elif what == "release":
            address = rng.choice(sorted(self.throttled))
            self.do("release " + address)
            self.throttled.discard(address)
            self.rebuilt = False
        else:
            device = rng.randrange(3)
            address = rng.choice(DEVICE_ADDRESSES)
            if self.devices.get(device):
                self.do("undevice " + self.devices[device])
            self.do("device " + address)
            self.devices[device] = address

    def compare(self, when):
        new, ref = dump(new_box), dump(ref_box)
        classes = [class_of(new, a) for a in self.throttled]
        a, b = passes(without_classes(new, classes)), passes(without_classes(ref, classes))
        self.checkpoints += 1
        unshaped = [c for c in self.active if c.startswith("10.200.") and not class_of(new, c)]
        return suite.check("%s: both routers let the same clients through, in the same classes,"
                           " with the same other rules and shaping (%d active, %d throttled)" % (when, len(self.active), len(self.throttled)),
                           a == b and not unshaped,
                           difference(a, b) + "\nwithout a filter: %s\nlast operations: %s"
                           % (unshaped, self.log[-8:]))


def throttle_difference(pair):
    """A throttle lasts until release here; the reference loses it (and every
    other client's filter) along the way."""
    a, b = "10.200.2.1", "10.200.2.2"
    pair.do("login %s 2048kbit 2048kbit" % a)
    pair.do("login %s 1024kbit 1024kbit" % b)
    pair.do("throttle " + a)
    new, ref = dump(new_box), dump(ref_box)
    suite.check("a throttle leaves the other client's filter in place (the reference deletes it)",
                class_of(new, b) is not None and class_of(ref, b) is None,
                "daemon: %s, reference: %s" % (class_of(new, b), class_of(ref, b)))
    pair.do("logout " + b)
    new, ref = dump(new_box), dump(ref_box)
    new_line = class_line(new, class_of(new, a)) or ""
    ref_line = class_line(ref, class_of(ref, a)) or ""
    suite.check("another client's logout leaves the throttle at 512kbit (the reference restores"
                " the own rate)",
                " rate 512Kbit ceil 512Kbit " in new_line and " rate 2048Kbit ceil 2048Kbit " in ref_line,
                "daemon: %s\nreference: %s" % (new_line, ref_line))
    pair.do("release " + a)
    new_line = class_line(dump(new_box), class_of(new, a)) or ""
    suite.check("release brings the own rate back", " rate 2048Kbit ceil 2048Kbit " in new_line,
                new_line)
    pair.do("logout " + a)


def body():
    print("seed %d (FW_DIFF_SEED=%d repeats this sequence)" % (SEED, SEED), flush=True)
    prepare(new_box, "--memory", "128", "--guests", "1")
    prepare(ref_box, "--memory", "128", "--guests", "1")
    pair = Pair()
    try:
        pair.do("donat")
        sequence = Sequence(pair, random.Random(SEED))
        since_check = 0
        for n in range(OPERATIONS):
            sequence.step()
            since_check += 1
            if since_check >= CHECK_EVERY and sequence.rebuilt:
                sequence.compare("after operation %d" % (n + 1))
                since_check = 0
        while not sequence.rebuilt:
            sequence.do("readd " + sequence.active[0])
            sequence.throttled.discard(sequence.active[0])
            sequence.rebuilt = True
        sequence.compare("at the end, %d operations" % len(sequence.log))
        suite.check("the sequence reached %d active clients and had %d checkpoints" % (
            max_active(sequence.log), sequence.checkpoints),
            sequence.checkpoints >= 5 and len(sequence.log) >= 200)
        throttle_difference(pair)
    finally:
        pair.close()


def max_active(log):
    active = most = 0
    for line in log:
        active += line.startswith("login ") - line.startswith("logout ")
        most = max(most, active)
    return most


if __name__ == "__main__":
    main(suite, body, [new_box, ref_box])
