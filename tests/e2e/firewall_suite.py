#!/usr/bin/env python3
"""Captive chains, per-client rules and shaping with the router's real
iptables and tc. The daemon starts with autostart = 1 and installs the
chains; the per-client operations and the teardown are triggered by
firewall_tool run inside the router. Until the daemon's web server answers
on 8081, a stand-in listener there shows where redirected requests land.
Nothing else of a captive client leaves (what reaches the WAN host is
captured there), and no host on the WAN side connects to a LAN client."""
import os
import re
import threading
import time

from e2e import DAEMON, REPO, WEB, Sandbox, Suite, main

TOOL = os.environ.get("FIREWALL_TOOL",
                      os.path.join(REPO, "build", "tests", "firewall", "firewall_tool"))
suite = Suite("firewall")
box = Sandbox("e2e-fw")

# client2: client1 shares its MAC with router1's bridge in the sandbox.
CLIENT = box.client(2)
CLIENT_HEX = "0ac8000b"  # its address as tc's u32 prints it
RATE_KBIT = 4096
PORTAL = ("mkdir -p /tmp/portal && echo PORTAL-8081 > /tmp/portal/index.html &&"
          " (nohup python3 -m http.server --directory /tmp/portal 8081 >/dev/null 2>&1 &)")


def tool(*args):
    return box.exec("router1", TOOL, *args)


def router(script):
    return box.sh("router1", script)


def fetch(url, *args, timeout=5):
    return CLIENT.curl(*args, url, timeout=timeout)


def fetch_head(url):
    return fetch(url, "-i")


def listening_8081():
    return ":8081 " in router("ss -Hltn").out


def portal_listener():
    if listening_8081():
        return
    router(PORTAL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not listening_8081():
        time.sleep(0.1)


def at_portal(result):
    """The answer came from port 8081: the daemon's captive redirect, or the
    stand-in's page when the daemon's web server is not listening."""
    return "PORTAL-8081" in result.out or result.out.startswith("HTTP/1.0 302 Moved Temporarily")


def nat_counter(rule_text):
    listing = router("iptables -t nat -L PRE_HSINIT -nvx").out
    for line in listing.splitlines():
        if rule_text in line:
            return int(line.split()[0])
    return -1


def class_bytes(classid):
    listing = router("tc -s class show dev br-lan").out
    match = re.search(r"class htb %s .*?\n\s*Sent (\d+) bytes" % re.escape(classid), listing)
    return int(match.group(1)) if match else -1


def captive_before_login():
    r = fetch_head("http://198.51.100.10/")
    suite.check("web request of an unauthorised client reaches the portal port 8081",
                at_portal(r), r)
    before = nat_counter("tcp dpts:444:8080 redir ports 84")
    r = fetch("http://198.51.100.10:8000/")
    suite.check("other ports are redirected to 84 and refused",
                r.rc == 7 and nat_counter("tcp dpts:444:8080 redir ports 84") > before, r)
    r = fetch("http://198.51.100.20/")
    suite.check("walled-garden address is reachable without login",
                "plain web server" in r.out, r)
    captive_sends_nothing_else()


def captive_sends_nothing_else():
    """What the redirections leave alone (ICMP, TCP to the portal's own port
    numbers) goes nowhere, nor does a packet that forges a walled-garden
    address as its source."""
    def send():
        CLIENT.pings()
        fetch("http://%s:8081/" % WEB, timeout=2)
        CLIENT.send_raw("icmp", "198.51.100.20", WEB, "forged-garden-source")
    captured = box.wan_capture(send, seconds=7)
    suite.check("a captive client's ping, TCP to port 8081 and forged walled-garden source reach"
                " nothing on the WAN", captured == [], captured)


def wan_host_connects(port=22):
    """A WAN host that routes the LAN's prefix via the router opens a TCP
    connection to the client's port: "connected" or why not."""
    listening = {}
    listener = threading.Thread(target=lambda: listening.update(r=box.exec(
        CLIENT.host, "timeout", "8", "python3", "-c",
        "import socket\ns = socket.socket()\ns.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind(('', %d))\ns.listen(1)\ns.settimeout(6)\ns.accept()" % port)))
    listener.start()
    time.sleep(0.5)
    box.exec("wan", "ip", "route", "replace", "10.200.0.0/16", "via", "192.0.2.2")
    r = box.exec("wan", "python3", "-c",
                 "import socket\ntry:\n    socket.create_connection(('%s', %d), timeout=3)\n"
                 "    print('connected')\nexcept OSError as e:\n    print(e)" % (CLIENT.ip, port))
    box.exec("wan", "ip", "route", "del", "10.200.0.0/16", "via", "192.0.2.2")
    listener.join(10)
    return r.out.strip()


def authorised_and_shaped():
    r = tool("add", CLIENT.ip, "%dkbit" % RATE_KBIT, "%dkbit" % RATE_KBIT)
    suite.check("client_rules_add runs although the police action cannot load", r.rc == 0, r)
    r = fetch("http://198.51.100.10/")
    suite.check("authorised client reaches the web server directly",
                "plain web server" in r.out, r)
    size = 1 << 20
    start = time.monotonic()
    r = fetch("http://198.51.100.10/1m.bin", "-o", "/dev/null", "-w", "%{size_download}",
              timeout=30)
    elapsed = time.monotonic() - start
    floor = 0.8 * size * 8 / (RATE_KBIT * 1000)
    suite.check("download is held to the class rate (%.2f s >= %.2f s)" % (elapsed, floor),
                r.out.strip() == str(size) and elapsed >= floor, r)
    counted = class_bytes(CLIENT.htb_class)
    suite.check("the client's HTB class counted the download (%d bytes)" % counted,
                counted >= size, router("tc -s class show dev br-lan"))
    captured = box.wan_capture(CLIENT.pings)
    suite.check("the authorised client's ping reaches the WAN host",
                captured and captured[0].startswith("icmp-echo "), captured)
    answer = wan_host_connects()
    suite.check("a WAN host that routes the LAN via the router cannot open the authorised"
                " client's port 22", answer != "connected", answer)


def removed():
    r = tool("remove", CLIENT.ip)
    suite.check("client_rules_remove runs", r.rc == 0, r)
    r = fetch_head("http://198.51.100.10/")
    suite.check("removed client is redirected to the portal again", at_portal(r), r)
    classes = router("tc class show dev br-lan").out
    filters = router("tc filter show dev br-lan; tc filter show dev br-lan parent ffff:").out
    suite.check("no class or filter is left for the client",
                CLIENT.htb_class + " " not in classes and CLIENT_HEX not in filters,
                classes + filters)
    left = box.client_rules(CLIENT.ip)
    suite.check("no rule or set element is left for the client", not left, left)


def undone():
    tool("add", CLIENT.ip, "1024kbit", "1024kbit")
    r = tool("undonat")
    suite.check("UndoNAT runs", r.rc == 0, r)
    r = router("for c in PRE_HSINIT PRE_LOGOFF PRE_HSDEV POST_HSDEV; do"
               " iptables -t nat -L $c -n >/dev/null 2>&1 && echo left $c; done;"
               " for c in FORW_HSINIT FORW_HSDEV; do"
               " iptables -L $c -n >/dev/null 2>&1 && echo left $c; done;"
               " iptables -S FORWARD | head -1")
    suite.check("captive chains are gone and the FORWARD policy is ACCEPT",
                "left" not in r.out and r.out.strip().endswith("-P FORWARD ACCEPT"), r)
    r = router("iptables -S FORWARD")
    suite.check("UndoNAT restores each of the router firewall's FORWARD rules once",
                r.out.count("-j forwarding_rule") == 1 and r.out.count("-j zone_lan_forward") == 1
                and r.out.count("-j reject") == 1, r)
    r = router("tc qdisc show dev br-lan")
    suite.check("UndoNAT ended the session's rules and the shaping roots",
                "htb 1:" not in r.out and not box.client_rules(CLIENT.ip),
                (r, box.client_rules(CLIENT.ip)))
    r = fetch("http://198.51.100.10/")
    suite.check("after UndoNAT the client browses without the portal",
                "plain web server" in r.out, r)


def body():
    box.up("--memory", "64", "--clients", "2", "--autostart", "1")
    r = box.start("--wait-log", "End DoNAT()", "--timeout", "150", daemon=DAEMON)
    suite.check("daemon started with autostart = 1 installs the captive chains",
                r.rc == 0 and "PRE_HSINIT" in router("iptables -t nat -S PREROUTING").out, r)
    portal_listener()
    captive_before_login()
    authorised_and_shaped()
    removed()
    undone()


if __name__ == "__main__":
    main(suite, body, [box])
