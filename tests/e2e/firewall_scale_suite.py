#!/usr/bin/env python3
"""The real daemon with 250 active sessions (large memory class). The
sessions come from a backup file the daemon takes over at start, with the
chains and set elements that firewall_tool installs as an earlier run of
the daemon would have left them. A wrapper in front of tc, ipset and
iptables counts the processes each operation starts:
a logout, a login and a Disconnect-Request each complete with a handful of
them, a login started while another client logs out reaches the WAN right
after its success page, a throttle through /api_speed_limit outlasts
another client's logout, and UndoNAT with the 250 sessions leaves nothing
of theirs."""
import re
import threading

from e2e import FIREWALL, Sandbox, Suite, main, wait_for
from firewall_router import TOOL

suite = Suite("firewall-scale")
box = Sandbox("e2e-fw-scale")

SESSIONS = 250
# The throttle takes the operator's key, which the router's configuration holds.
OPERATOR_KEY = "0f1e2d3c4b5a69788796a5b4c3d2e1f0"
# The most tc, ipset and iptables processes one client's change may start.
FEW = 6
COUNTED = {"tc": "/usr/sbin/tc", "ipset": "/usr/sbin/ipset",
           "iptables": "/usr/sbin/iptables-legacy",
           "iptables-save": "/usr/sbin/iptables-legacy-save",
           "iptables-restore": "/usr/sbin/iptables-legacy-restore"}
if FIREWALL == "nftables":
    COUNTED = {"tc": "/usr/sbin/tc", "nft": "/usr/sbin/nft"}
# The accounting pass's counter listings ("ipset save", "nft -j list table",
# and "iptables ... -L" of the captive chains' checks) run whatever the
# operation: they are not counted.
WRAP = ("rm -f /sandbox/bin/{name}; printf '#!/bin/sh\\ncase \" $* \" in *\" -L \"*|*\" save \"*|*\" list \"*) ;;"
        " *) echo {name} >> /tmp/process-starts;; esac\\n"
        "exec {real} \"$@\"\\n' > /sandbox/bin/{name}; chmod +x /sandbox/bin/{name}")
# Past the counting wrappers: the suite's own listings are not counted.
NFT_TABLE = "/usr/sbin/nft list table inet hotspotd"


def router(script):
    return box.sh("router1", script)


def rule_lines(address):
    """The rules, set elements and filters that name the address."""
    if FIREWALL == "nftables":
        return box.client_rules(address)
    hexed = "".join("%02x" % int(p) for p in address.split("."))
    # Past the counting wrappers: the checks are not counted.
    out = router("/usr/sbin/iptables-legacy-save; /usr/sbin/ipset save;"
                 " /usr/sbin/tc filter show dev br-lan;"
                 " /usr/sbin/tc filter show dev br-lan parent ffff:").out
    return [line for line in out.splitlines()
            if address + "/" in line or hexed in line or re.search(r" %s[ ,]|%s$" % (
                re.escape(address), re.escape(address)), line)]


# Elements a logged-in client holds: its upload and download set elements;
# in the nftables table also its authorised and upload limit elements.
PER_SESSION = 4 if FIREWALL == "nftables" else 2


def elements(pattern):
    """The client set elements whose address starts with the pattern (in
    the nftables table: each address of an element)."""
    if FIREWALL == "nftables":
        return re.findall(r"(?<![\d.])%s\d*(?!\d)" % re.escape(pattern), router(NFT_TABLE).out)
    out = router("/usr/sbin/ipset save").out
    return [line for line in out.splitlines()
            if re.match(r"add HS_(UP_LAN|UP_GUEST|DOWN) %s" % re.escape(pattern), line)]


class Starts:
    """The tc and iptables processes started from here to done()."""

    def __init__(self):
        router("rm -f /tmp/process-starts")

    def done(self):
        out = router("cat /tmp/process-starts 2>/dev/null").out.split()
        return {name: out.count(name) for name in COUNTED if out.count(name)}, len(out)


def logout_login_and_disconnect():
    c2, c3 = box.client(2), box.client(3)
    starts = Starts()
    r = c2.login("alice", "secret-a")
    wait_for(lambda: rule_lines(c2.ip), 5)
    counts, total = starts.done()
    suite.check("a login with %d active sessions completes with %d tc/ipset/iptables processes %s"
                % (SESSIONS, total, counts),
                r.out.startswith("HTTP/1.0 200 OK") and c2.reaches_wan(timeout=5)
                and 0 < total <= FEW, r)

    starts = Starts()
    r = c2.logout()
    gone = wait_for(lambda: not rule_lines(c2.ip), 10)
    counts, total = starts.done()
    suite.check("a logout with %d active sessions completes with %d tc/ipset/iptables processes %s"
                % (SESSIONS, total, counts),
                c2.logged_out(r) and gone and 0 < total <= FEW,
                "%s\n%s" % (r, rule_lines(c2.ip)))

    victim = "10.200.1.7"
    before = len(rule_lines(victim))
    starts = Starts()
    r = box.sh("wan", "echo 'Framed-IP-Address=%s' | radclient -r 1 -t 3 -x 192.0.2.2:3799"
               " disconnect %s" % (victim, box.secret()))
    gone = wait_for(lambda: not rule_lines(victim), 10)
    counts, total = starts.done()
    suite.check("a Disconnect-Request for one of them completes with %d tc/ipset/iptables processes %s"
                % (total, counts),
                "Received Disconnect-ACK" in r.out and before > 0 and gone and 0 < total <= FEW,
                "%s\nrules before: %d, after: %s" % (r, before, rule_lines(victim)))

    # client2 logs in again and out while client3 logs in.
    c2.login("alice", "secret-a")
    wait_for(lambda: rule_lines(c2.ip), 5)
    results = {}
    logout = threading.Thread(target=lambda: results.update(logout=c2.logout()))
    logout.start()
    r = c3.login("alice", "secret-a")
    reached = c3.reaches_wan(timeout=5)
    logout.join()
    suite.check("a login started while another client logs out reaches the WAN right after its"
                " success page",
                r.out.startswith("HTTP/1.0 200 OK") and reached
                and c2.logged_out(results["logout"]), r)


def client_class(c):
    """The rate line of the class the client's download element names."""
    matched = None
    if FIREWALL == "nftables":
        element = re.search(r"(?<![\d.])%s counter packets \d+ bytes \d+ : ([0-9a-f]+:[0-9a-f]+)"
                            % re.escape(c.ip), router(NFT_TABLE).out)
        matched = element.group(1) if element else None
    else:
        for line in elements(c.ip + " "):
            found = re.search(r" skbprio (\S+)", line)
            matched = found.group(1) if found and line.startswith("add HS_DOWN ") else matched
    if matched is None:
        return ""
    return router("/usr/sbin/tc class show dev br-lan classid %s" % matched).out.strip()


def throttle_lasts_until_released():
    c2, c3 = box.client(2), box.client(3)
    api = "http://10.200.0.1/api_speed_limit?limit_speed=%d"
    starts = Starts()
    r = c3.curl("-H", "Secret-Key: " + OPERATOR_KEY, api % 1)
    counts, total = starts.done()
    suite.check("/api_speed_limit throttles the client to 512kbit with %d tc processes %s"
                % (total, counts),
                '"Success":true' in r.out and " rate 512Kbit ceil 512Kbit " in client_class(c3)
                and 0 < total <= 2, "%s\n%s" % (r, client_class(c3)))
    c2.login("alice", "secret-a")
    c2.logout()
    suite.check("another client's login and logout leave the throttle in place",
                " rate 512Kbit ceil 512Kbit " in client_class(c3), client_class(c3))
    r = c3.curl("-H", "Secret-Key: " + OPERATOR_KEY, api % 0)
    suite.check("its release brings the session's own rate back",
                '"Success":true' in r.out and " rate 2048Kbit ceil 2048Kbit " in client_class(c3),
                "%s\n%s" % (r, client_class(c3)))


def undonat_leaves_nothing():
    # Killed, so that the daemon's own UndoNAT (its SIGTERM) does not run.
    for pid in re.findall(r"running: (\d+) hotspotd", box.status()):
        router("kill -9 %s" % pid)
    wait_for(lambda: "hotspotd" not in box.status().split("exits")[0], 10)
    held = elements("10.200.1.")
    suite.check("the %d sessions' set elements are still in place before UndoNAT (%d)"
                % (SESSIONS, len(held)), len(held) >= PER_SESSION * (SESSIONS - 1), len(held))
    router("cp /tmp/sessions-%d.txt /tmp/firewall_tool_sessions.txt" % SESSIONS)
    starts = Starts()
    r = box.exec("router1", TOOL, "undonat")
    counts, total = starts.done()
    listing = NFT_TABLE if FIREWALL == "nftables" else "/usr/sbin/iptables-legacy-save; /usr/sbin/ipset save"
    left = [l for l in router(listing + "; /usr/sbin/tc class show dev br-lan;"
                              " /usr/sbin/tc filter show dev br-lan").out.splitlines()
            if "10.200.1." in l or "0ac801" in l or l.startswith("class")]
    suite.check("UndoNAT with %d sessions leaves nothing of theirs" % SESSIONS,
                r.rc == 0 and not left, "%s\n%s" % (r, left[:20]))
    suite.check("UndoNAT starts %d tc/ipset/iptables processes %s: linear in the sessions"
                % (total, counts), total <= 4 * SESSIONS + 150)


def body():
    box.up("--memory", "128", "--clients", "3", "--autostart", "1",
           "--ini", "api_operator_key=" + OPERATOR_KEY)
    box.run("user", "alice", "secret-a", "Session-Timeout=3600",
            "WISPr-Bandwidth-Max-Up=1048576", "WISPr-Bandwidth-Max-Down=2097152")
    r = box.exec("router1", TOOL, "backup-of-fill", str(SESSIONS), "2048kbit", "1024kbit",
                 "/tmp/sessions-%d.txt" % SESSIONS)
    suite.check("a backup file of %d sessions is written" % SESSIONS, r.rc == 0, r)
    router("cp /tmp/sessions-%d.txt /tmp/backup_users.txt" % SESSIONS)
    # What an earlier run left: its chains and its sessions' rules.
    chains = box.exec("router1", TOOL, "donat")
    r = box.exec("router1", TOOL, "rules-of-backup", "/tmp/sessions-%d.txt" % SESSIONS)
    suite.check("an earlier run's chains and its sessions' rules are in place",
                chains.rc == 0 and r.rc == 0, "%s\n%s" % (chains, r))
    router("; ".join(WRAP.format(name=n, real=real) for n, real in COUNTED.items()))
    r = box.start("--wait-port", "8081", "--timeout", "120", daemon_args=["-r"])
    if not suite.check("the daemon starts with the hotspot enabled", r.rc == 0, r):
        return
    held = len(elements("10.200.1."))
    suite.check("the sessions are taken over with their set elements (%d)" % held,
                held == PER_SESSION * SESSIONS and "%d sessions restored" % SESSIONS in box.log(),
                held)
    logout_login_and_disconnect()
    throttle_lasts_until_released()
    undonat_leaves_nothing()


if __name__ == "__main__":
    main(suite, body, [box])
