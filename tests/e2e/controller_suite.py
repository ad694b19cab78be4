#!/usr/bin/env python3
"""A group of three routers end to end: memory sizes far apart decide the
election by "BENCH POINTS"; the slaves link up to the master and the master
to the central controller stand-in, which receives AP records and status
reports. A client logs in at router1; another device at router2 that takes
its address gets the login page there, and the rules router3 made ready
for a roam go when the client does not associate there. The client roams to router2 without
a second login, keeping its rate, with the accounting following it and no
rule of it left at router1; it logs out there and is captive at both. With
the master killed the others elect a new one and a second roam works. The stand-in's remote logout ends a session where it
is held, its Wi-Fi settings change the one AP they name, and its
walled-garden change reaches every AP's file and chains."""
import os
import re
import threading
import time

from e2e import FIREWALL, Sandbox, Suite, main, wait_for

suite = Suite("controller")
box = Sandbox("e2e-ctl")

MEMORY = {1: 1024, 2: 8192, 3: 4096}
ROUTERS = sorted(MEMORY)
GARDEN_ADDRESS = "198.51.100.30"
# Long enough for the first roam to come while router2's rules are ready.
ROAM_READY_TIMEOUT = 20
DOWN_RATE = "rate 2048Kbit"


def wan_ip(k):
    return "192.0.2.%d" % (1 + k)


def ap_mac(k):
    """The AP MAC: the router's br-lan address as the controller writes it."""
    return "02-00-00-10-%02X-01" % k


def syslog(k):
    try:
        with open(os.path.join(box.dir, "router%d" % k, "syslog.log"), errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def bench_points(k):
    found = re.findall(r"BENCH POINTS: ([0-9.]+)", syslog(k))
    return float(found[-1]) if found else None


def last_master(k):
    """The master router k elected last, by its WAN IP."""
    found = re.findall(r"MASTER IS : (\S+) - POINTS", syslog(k))
    return found[-1] if found else None


def http_code(c):
    return c.http_code(timeout=3)


def captive_for(c, seconds=3):
    """Every request within the seconds is sent to the login page."""
    deadline = time.monotonic() + seconds
    codes = []
    while time.monotonic() < deadline:
        codes.append(http_code(c))
        time.sleep(0.3)
    return codes and all(code == "302" for code in codes), codes


def rules_of(c, k):
    """router k's firewall rules and elements of the client's address."""
    return "\n".join(line for line in box.client_rules(c.ip, router="router%d" % k)
                     if not line.startswith("class "))


def take_address(c, address):
    """Gives client c the address in place of its own (same prefix); its own."""
    own = re.search(r"inet (\S+)", box.sh(c.host, "ip -4 -o addr show dev eth0").out).group(1)
    box.sh(c.host, "ip addr flush dev eth0 && ip addr add %s/%s dev eth0 && "
           "ip route add default via 10.200.0.1" % (address, own.split("/")[1]))
    return own.split("/")[0]


def address_taken_at_router2(c, other):
    """While c is logged in at router1 (and ready at router2), the other
    device at router2 takes c's address: it is still captive there."""
    own = take_address(other, c.ip)
    try:
        suite.check("a device at router2 with %s's address gets the login page" % c.host,
                    http_code(other) == "302", rules_of(c, 2))
        r = other.curl("http://10.200.0.1/api_get_logged", timeout=3)
        suite.check("and is told IsLogged: false", '"IsLogged": false' in r.out, r)
    finally:
        take_address(other, own)
        box.sh("router2", "ip neigh del %s dev br-lan" % c.ip)


def move(c, k):
    r = c.move(k)
    suite.check("%s moves to router%d" % (c.host, k), r.rc == 0, r)
    return r.rc == 0


def roam_and_reach(c, k):
    """Moves the client to router k; its first requests there reach the WAN
    host and none of them gets the login page."""
    if not move(c, k):
        return False
    codes = []
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and "200" not in codes:
        codes.append(http_code(c))
    suite.check("%s reaches the WAN host at router%d without a second login" % (c.host, k),
                "200" in codes, codes)
    suite.check("%s never sees the login page while it roams" % c.host, "302" not in codes, codes)
    return "200" in codes


def accounting(c, status, k):
    return [r for r in box.detail_records() if r.get("User-Name") == c.user
            and r.get("Acct-Status-Type") == status and r.get("NAS-Identifier") == ap_mac(k)]


def accounting_follows(c, old, new, starts_before):
    """A Stop at the old router and a new Start at the new one."""
    suite.check("the accounting follows %s: Stop at router%d, Start at router%d"
                % (c.host, old, new),
                wait_for(lambda: accounting(c, "Stop", old)
                         and len(accounting(c, "Start", new)) > starts_before, 10),
                [r for r in box.detail_records() if r.get("User-Name") == c.user])


def received(kind=None, type_=None):
    return [r for r in box.controller_records()
            if "type" in r and (type_ is None or r["type"] == type_)
            and (kind is None or r["kind"] == kind)]


def standin_has_link_from(k):
    return any(r.get("link") == "connected" and r["from"].startswith(wan_ip(k) + ":")
               for r in box.controller_records())


def held_uplinks(master):
    """The slaves whose link to the master's port 4445 the master's
    connection tracking has seen answered."""
    table = box.sh("router%d" % master, "cat /proc/net/nf_conntrack").out
    return {k for k in ROUTERS if k != master and re.search(
        r"udp .* src=%s dst=%s .* dport=4445 .*ASSURED" % (re.escape(wan_ip(k)),
                                                            re.escape(wan_ip(master))), table)}


def start_routers():
    results = {}

    def start(k):
        results[k] = box.start("--router", str(k), "--wait-log", "End scontroller_setup()",
                               "--timeout", "180", daemon_args=["-r"])

    threads = [threading.Thread(target=start, args=(k,)) for k in ROUTERS]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    # The web server comes up after the controller's set-up.
    serving = lambda: all(box.sh("router%d" % k, "ss -Hltn 'sport = :8081'").out.strip()
                          for k in ROUTERS)
    ok = all(r.rc == 0 for r in results.values()) and wait_for(serving, 60)
    suite.check("three routers start with the controller set up", ok,
                "\n".join(str(r) for r in results.values()))
    return ok


def election():
    points = {k: bench_points(k) for k in ROUTERS}
    suite.check("every router logs its BENCH POINTS", None not in points.values(), points)
    if None in points.values():
        return False
    best = max(points, key=points.get)
    suite.check("memory decides: router2 (8192 MB) has the highest BENCH POINTS", best == 2, points)
    elected = lambda: all(last_master(k) == wan_ip(best) for k in ROUTERS)
    suite.check("every router elects the one with the highest points",
                wait_for(elected, 90), {k: last_master(k) for k in ROUTERS})
    suite.check("the slaves hold an uplink to the master",
                wait_for(lambda: held_uplinks(best) == set(ROUTERS) - {best}, 30),
                held_uplinks(best))
    suite.check("the master links up to the central controller stand-in",
                wait_for(lambda: standin_has_link_from(best), 60), box.controller_records()[-5:])
    r = box.controller("control", "on", "15", "30")
    suite.check("the stand-in turns reporting on", r.rc == 0 and "sent to 1 link" in r.out, r)
    ap_ips = lambda: {r["fields"].get("014") for r in received("3", "004") if "011" in r["fields"]}
    suite.check("the stand-in receives the AP records of all three routers",
                wait_for(lambda: ap_ips() >= {wan_ip(k) for k in ROUTERS}, 45), ap_ips())
    reporters = lambda: {r["fields"].get("012") for r in received(None, "071")}
    suite.check("the stand-in receives status reports of every router",
                wait_for(lambda: reporters() >= {ap_mac(k) for k in ROUTERS}, 45), reporters())
    refused = [r for r in box.controller_records() if "refused" in r]
    suite.check("every record the stand-in received parses", not refused, refused)
    return best == 2


def first_roam(c):
    suite.check("%s logs in at router1 and reaches the WAN host" % c.host,
                c.logs_in(c.user, "pw") and http_code(c) == "200")
    announced = lambda: all("READY ACCEPT DEVICE - USER:%s " % c.user in syslog(k) for k in (2, 3))
    suite.check("the login is announced to the other routers", wait_for(announced, 10),
                {k: re.findall(r".*ACCEPT DEVICE.*", syslog(k)) for k in (2, 3)})
    suite.check("router3 holds %s's rules ready for a roam" % c.host,
                wait_for(lambda: rules_of(c, 3) != "", 3))
    address_taken_at_router2(c, box.client(5, router="router2"))
    starts = len(accounting(c, "Start", 2))
    if not roam_and_reach(c, 2):
        return
    classes = box.sh("router2", "tc class show dev br-lan").out
    suite.check("%s keeps its rate at router2" % c.host, DOWN_RATE in classes, classes)
    accounting_follows(c, 1, 2, starts)
    suite.check("after the hand-over router1 holds no rule of %s" % c.host,
                wait_for(lambda: rules_of(c, 1) == "", 5), rules_of(c, 1))
    # The client never associated with router3: what the login made ready
    # there goes (before the logout, which would take it too).
    expired = "NO ASSOCIATION FOR MAC: %s IP: %s " % (c.mac_dashed, c.ip)
    suite.check("router3's ready rules go after roam_ready_timeout without an association",
                wait_for(lambda: rules_of(c, 3) == "" and expired in syslog(3),
                         ROAM_READY_TIMEOUT + 5), rules_of(c, 3))

    c.logout(timeout=5)
    suite.check("%s logs out at router2 and is captive there" % c.host, *captive_for(c))
    suite.check("the logout at router2 is accounted there",
                wait_for(lambda: accounting(c, "Stop", 2), 5))
    if move(c, 1):
        ok, codes = captive_for(c)
        about = [line for line in syslog(1).splitlines() if c.mac_dashed in line or c.ip in line]
        rules = rules_of(c, 1)
        suite.check("%s is captive at router1 too" % c.host, ok,
                    "%s\nrouter1's log of the client:\n%s\nits rules at router1:\n%s"
                    % (codes, "\n".join(about[-12:]), rules))


def master_killed(c):
    # The master's router goes away: SIGKILL and no respawn, which would
    # bring back the router with the most points and its election.
    box.stop("--kill", "--router", "2")
    elected = lambda: last_master(1) == last_master(3) == wan_ip(3)
    suite.check("with the master killed the others elect router3",
                wait_for(elected, 90), {k: last_master(k) for k in (1, 3)})
    suite.check("the new master links up to the central controller stand-in",
                wait_for(lambda: standin_has_link_from(3), 90), box.controller_records()[-5:])
    suite.check("%s logs in at router1" % c.host, c.logs_in(c.user, "pw") and http_code(c) == "200")
    announced = lambda: "READY ACCEPT DEVICE - USER:%s " % c.user in syslog(3)
    suite.check("the login is announced through the new master", wait_for(announced, 10))
    starts = len(accounting(c, "Start", 3))
    if roam_and_reach(c, 3):
        accounting_follows(c, 1, 3, starts)


def remote_logouts(held_at_slave, held_at_master):
    c = held_at_slave
    suite.check("%s logs in at router1" % c.host, c.logs_in(c.user, "pw") and http_code(c) == "200")
    stops = len(accounting(c, "Stop", 1))
    r = box.controller("logout", ap_mac(1), c.mac_dashed)
    suite.check("the stand-in sends a remote logout for router1's client", r.rc == 0, r)
    suite.check("router1 ends the session (through the master) with a Stop",
                wait_for(lambda: len(accounting(c, "Stop", 1)) > stops, 10))
    suite.check("%s is captive at router1" % c.host, *captive_for(c))

    c = held_at_master
    stops = len(accounting(c, "Stop", 3))
    box.controller("logout", ap_mac(3), c.mac_dashed)
    suite.check("a remote logout for the master's own client ends it there",
                wait_for(lambda: len(accounting(c, "Stop", 3)) > stops, 10))
    suite.check("%s is captive at router3" % c.host, *captive_for(c))


def ssid(k):
    return box.sh("router%d" % k, "uci -q get wireless.default_radio0.ssid").out.strip()


def wifi_settings():
    r = box.controller("wifi", ap_mac(1), "017=Roam%20Test")
    suite.check("the stand-in sends Wi-Fi settings for router1", r.rc == 0, r)
    suite.check("router1's default SSID changes", wait_for(lambda: ssid(1) == "Roam Test", 10),
                ssid(1))
    suite.check("router3's does not", ssid(3) == "TolvarinMesh", ssid(3))


def walled_garden():
    r = box.controller("walled-garden", "040=1", "048=%s%%0A" % GARDEN_ADDRESS)
    suite.check("the stand-in sends the walled-garden change to every AP it knows",
                r.rc == 0 and r.out.startswith("sent for 3 AP(s)"), r)
    for k in (1, 3):
        text = lambda: box.sh("router%d" % k, "cat /etc/whitelist.txt").out
        want = lambda: ("#FACEBOOK\n" in text().split("#########")[0]
                        and text().split("#########\n")[-1] == GARDEN_ADDRESS + "\n")
        suite.check("router%d's whitelist file has the group and the new custom list" % k,
                    wait_for(want, 10), text())
        if FIREWALL == "nftables":
            chains = lambda: box.sh("router%d" % k, "nft list set inet hotspotd garden4").out
            passes = lambda: re.search(r"(?<![\d.])%s(?!\d)" % re.escape(GARDEN_ADDRESS), chains())
        else:
            chains = lambda: box.sh("router%d" % k, "iptables -t nat -S PRE_WHITELIST;"
                                    " iptables -S FORW_WHITELIST").out
            passes = lambda: chains().count(GARDEN_ADDRESS) >= 2
        suite.check("router%d's walled garden lets the new address through" % k,
                    wait_for(passes, 10), chains())


def body():
    started = time.monotonic()
    box.up("--routers", "3", "--memory", ",".join(str(MEMORY[k]) for k in ROUTERS),
           "--clients", "5", "--clients-on", "1,1,1,1,2", "--controller",
           "--ini", "roam_ready_timeout=%d" % ROAM_READY_TIMEOUT)
    for user in ("roam", "again", "remote"):
        box.run("user", user, "pw", "WISPr-Bandwidth-Max-Down=2097152",
                "WISPr-Bandwidth-Max-Up=1048576", "Acct-Interim-Interval=60")
    if not start_routers() or not election():
        return
    roaming, second, remote = (box.client(2, "roam"), box.client(3, "again"),
                               box.client(4, "remote"))
    first_roam(roaming)
    master_killed(second)
    remote_logouts(remote, second)
    walled_garden()
    # Last: applying Wi-Fi settings holds router1's uplink thread for 15 s.
    wifi_settings()
    print("controller suite took %.0f s" % (time.monotonic() - started))


if __name__ == "__main__":
    main(suite, body, [box])
