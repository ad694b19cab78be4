#!/usr/bin/env python3
"""Start-up of the real daemon in the simulated router: the progress texts,
LAN sizing per memory class (with and without the DHCP settings in place),
the whitelist and admin bootstrap chains in the router's real iptables,
reload mode, "--version" without a configuration file, a web port held by
another program and a fatal exit."""
import re
import time

from e2e import DAEMON, Sandbox, Suite, main, wait_for

suite = Suite("foundation")
small = Sandbox("e2e-fnd32")
middle = Sandbox("e2e-fnd64")
large = Sandbox("e2e-fnd128")

PROGRESS = ["Start 0"] + ["Step %d" % n for n in range(1, 10)] + ["Step %d" % n for n in range(11, 18)]
ADMIN_DNAT = [
    ("10.200.1.1", "dpt:80", "to:10.200.0.1:80"),
    ("10.200.0.1", "dpt:8089", "to:10.200.0.1:80"),
    ("10.200.2.1", "dpt:80", "to:10.200.0.1:8080"),
]
RESTART_CALLS = ["service network restart", "/etc/init.d/odhcpd restart"]


def messages(box):
    """The daemon's progress messages (tag TolvarinMeshInf, line 0) in order."""
    found = []
    for record in box.log().splitlines():
        m = re.search(r"TolvarinMeshInf: 0: (.*)$", record)
        if m:
            found.append(m.group(1))
    return found


def exits(box):
    status = box.status()
    part = status.split("exits (pid status name):\n", 1)[-1].split("output:\n", 1)[0]
    return [line.split() for line in part.splitlines() if line.strip()]


def daemon_exit_statuses(box):
    return [e[1] for e in exits(box) if len(e) == 3 and e[2] == "hotspotd"]


def restart_calls(box):
    return [c for c in box.calls() if c in RESTART_CALLS]


def timed_start(box, *args, daemon_args=(), direct=False):
    began = time.monotonic()
    result = box.start(*args, daemon_args=daemon_args, direct=direct)
    return result, time.monotonic() - began


def version_without_config():
    r = small.sh("router1", "mv /etc/tolvarinmeshconfig.ini /tmp/ini.saved; %s -v; echo rc=$?;"
                 " %s --version; mv /tmp/ini.saved /etc/tolvarinmeshconfig.ini" % (DAEMON, DAEMON))
    suite.check("-v and --version print 1.0.22 and exit 0 without a configuration file",
                r.out.split() == ["1.0.22", "rc=0", "1.0.22"], r)


def normal_start_small():
    # Run by hand, without the service manager's -f: is_service = 1 forks.
    r, normal_seconds = timed_start(small, "--wait-log", "Step 17", "--timeout", "120",
                                    direct=True)
    if not suite.check("32 MiB: a normal start reaches Step 17", r.rc == 0, r):
        return None
    got = [m for m in messages(small) if m in PROGRESS]
    suite.check("progress texts come in order, without Step 10", got == PROGRESS, got)
    suite.check("32 MiB: no network restart", restart_calls(small) == [], small.calls())
    log = small.log()
    suite.check("total memory is read from the router's /proc/meminfo",
                "TOTAL MEMORY = 32.000000" in log, log[-2000:])
    suite.check("as a service the parent exits 0 and the child goes on",
                "Exit parent proc" in log and daemon_exit_statuses(small) == ["0"]
                and "running: " in small.status() and "hotspotd" in small.status(),
                small.status())
    chains_after_normal_start()
    return normal_seconds


def chains_after_normal_start():
    cases = [
        ("nat chain PRE_WHITELIST exists", "iptables -t nat -L PRE_WHITELIST -nv", "Chain PRE_WHITELIST"),
        ("nat PREROUTING jumps to PRE_WHITELIST", "iptables -t nat -L PREROUTING -nv", "PRE_WHITELIST"),
        ("filter chain FORW_WHITELIST exists", "iptables -L FORW_WHITELIST -nv", "Chain FORW_WHITELIST"),
        ("FORWARD jumps to FORW_WHITELIST", "iptables -L FORWARD -nv", "FORW_WHITELIST"),
        ("nat chain PRE_ADMIN exists", "iptables -t nat -L PRE_ADMIN -nv", "Chain PRE_ADMIN"),
        ("nat PREROUTING jumps to PRE_ADMIN", "iptables -t nat -L PREROUTING -nv", "PRE_ADMIN"),
    ]
    for case, command, want in cases:
        r = small.sh("router1", command)
        suite.check(case, r.rc == 0 and want in r.out, r)
    r = small.sh("router1", "iptables -t nat -S PREROUTING | grep -c -- '-j PRE_WHITELIST$';"
                 " iptables -t nat -S PREROUTING | grep -c -- '-j PRE_ADMIN$';"
                 " iptables -S FORWARD | grep -c -- '-j FORW_WHITELIST$'")
    suite.check("each jump exists exactly once", r.out.split() == ["1", "1", "1"], r)
    r = small.sh("router1", "iptables -t nat -L PRE_ADMIN -n")
    rules = [line for line in r.out.splitlines() if line.startswith("DNAT")]
    suite.check("PRE_ADMIN holds the three admin DNAT rules",
                len(rules) == 3 and all(any(all(p in rule for p in want) for rule in rules)
                                        for want in ADMIN_DNAT), r)
    # They keep the LAN closed until the captive chains stand.
    standing = wait_for(lambda: "End DoNAT()" in small.log(), 60)
    r = small.sh("router1", "iptables -S zone_lan_forward")
    suite.check("the router firewall's run-time BlockAll rules are removed once the captive"
                " chains stand", standing and r.rc == 0 and "BlockAll" not in r.out, r)


def reload_start_small(normal_seconds):
    small.stop()
    small.sh("router1", "iptables -t nat -A PRE_ADMIN -d 10.200.9.9 -j ACCEPT")
    r, reload_seconds = timed_start(small, "--wait-log", "Step 17", "--timeout", "120",
                                    daemon_args=["-r"])
    if not suite.check("reload mode reaches Step 17", r.rc == 0, r):
        return
    if normal_seconds is not None:
        # A normal start sleeps 10 s plus thirteen 1-s pauses; reload skips them.
        suite.check("reload mode skips the start-up pauses",
                    reload_seconds < normal_seconds - 15,
                    "reload %.1f s, normal %.1f s" % (reload_seconds, normal_seconds))
    r = small.sh("router1", "iptables -t nat -L PRE_ADMIN -n")
    suite.check("reload mode does not rebuild the admin chain", "10.200.9.9" in r.out, r)
    r = small.sh("router1", "iptables -t nat -S PREROUTING | grep -c -- '-j PRE_WHITELIST$'")
    suite.check("reload mode adds no second whitelist jump", r.out.strip() == "1", r)


def web_port_held():
    """Port 80 held by another web server (LuCI's on a stock router): the
    start names the port and its holder, takes the captive chains out again
    and leaves the LAN closed."""
    small.stop()
    small.sh("router1", "python3 -m http.server 80 --bind 0.0.0.0 >/dev/null 2>&1 &"
             " echo $! > /tmp/holder.pid; sleep 1")
    holder = small.sh("router1", "cat /tmp/holder.pid").out.strip()
    r = small.start("--wait-exit", "--timeout", "90", daemon_args=["-r"])
    suite.check("port 80 held: the start fails", r.rc == 0 and "255" in daemon_exit_statuses(small),
                "%s\n%s" % (r, small.status()))
    suite.check("port 80 held: a log line names the port and its holder",
                "Cannot listen on port 80: held by python3 (pid %s)" % holder in small.log(),
                small.log()[-1500:])
    suite.check("port 80 held: the captive chains are out and nothing passes from the LAN",
                not small.captive_chains_standing() and small.client(1).closed())
    small.sh("router1", "kill %s" % holder)


def fatal_unresolvable_gateway():
    small.stop()
    small.sh("router1", "sed -i 's/^gw_addr = .*/gw_addr = no-such-host.invalid ;/'"
             " /etc/tolvarinmeshconfig.ini")
    r = small.start("--wait-log", "Step 17", "--timeout", "60", daemon_args=["-r"])
    suite.check("an unresolvable gw_addr makes start fail at once", r.rc == 1
                and "255 hotspotd" in r.err, r)
    status = small.status()
    suite.check("status shows exit status 255 and the printed line",
                "255" in daemon_exit_statuses(small)
                and "Invalid nasip address: no-such-host.invalid!" in status, status)


def lan_resize(box, memory, want_calls, want_log, absent_calls):
    r = box.start("--wait-exit", "--timeout", "90", daemon_args=["-r"])
    suite.check("%d MiB, DHCP settings not in place: the first start exits 0" % memory,
                r.rc == 0 and daemon_exit_statuses(box) and set(daemon_exit_statuses(box)) == {"0"},
                "%s\n%s" % (r, box.status()))
    calls = box.calls()
    missing = [c for c in want_calls if c not in calls]
    suite.check("%d MiB: the first start makes the uci changes and restarts" % memory,
                not missing and not [c for c in absent_calls if c in calls],
                "missing %s\n%s" % (missing, "\n".join(calls)))
    suite.check("%d MiB: the restart is logged" % memory, want_log in messages(box), box.log()[-1500:])
    before = len(restart_calls(box))
    # As on a router, the service manager starts the daemon again, with -r.
    exited = [e[0] for e in exits(box) if len(e) == 3 and e[2] == "hotspotd"]
    r = box.respawned(exited[-1] if exited else 0, "--wait-log", "Step 17", "--timeout", "90")
    suite.check("%d MiB: the second start reaches Step 17" % memory, r.rc == 0, r)
    suite.check("%d MiB: the second start restarts nothing" % memory,
                len(restart_calls(box)) == before, box.calls())
    box.stop()


def foreground_start(box):
    box.sh("router1", "sed -i 's/^is_service = .*/is_service = 0 ;/' /etc/tolvarinmeshconfig.ini")
    log_before = len(box.log().splitlines())
    r = box.start("--wait-log", "Step 9", "--timeout", "60", daemon_args=["-r"])
    launched = re.search(r"pid (\d+)", r.out)
    time.sleep(1)
    status = box.status()
    new_log = "\n".join(box.log().splitlines()[log_before:])
    suite.check("with is_service = 0 the daemon stays in the foreground",
                r.rc == 0 and launched is not None
                and "running: %s hotspotd" % launched.group(1) in status
                and "Exit parent proc" not in new_log, "%s\n%s\n%s" % (r, status, new_log))
    box.stop()


def body():
    small.up("--memory", "32")
    version_without_config()
    normal_seconds = normal_start_small()
    reload_start_small(normal_seconds)
    web_port_held()
    fatal_unresolvable_gateway()
    small.down()

    middle.up("--memory", "64", "--dhcp", "stock")
    lan_resize(middle, 64, [
        "uci set dhcp.lan.limit=1022", "uci set dhcp.lan.start=3232246785",
        "uci set network.lan.netmask=255.255.252.0", "uci commit dhcp",
        "/etc/init.d/odhcpd restart", "uci commit", "service network restart",
    ], "service network restart", [])
    foreground_start(middle)
    middle.down()

    large.up("--memory", "128", "--dhcp", "stock")
    lan_resize(large, 128, [
        "uci set dhcp.lan.limit=16382", "uci set dhcp.lan.start=180879361", "uci commit dhcp",
        "/etc/init.d/odhcpd restart",
    ], "odhcpd restart", ["service network restart"])
    large.down()


if __name__ == "__main__":
    main(suite, body, [small, middle, large])
