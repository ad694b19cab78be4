#!/usr/bin/env python3
"""IPv6 on the hotspot LAN. The router announces a prefix of its own
(router advertisements, stateless DHCPv6) and its clients take addresses
by SLAAC, as on a stock router; the WAN host serves the test files on an
IPv6 address too. While the hotspot is on, a client that is not logged in
reaches nothing past the router over IPv6 (before, it reached the internet
directly, around the portal); the router itself still answers it over
IPv6.

With the iptables backend nothing on the LAN forwards IPv6, logged in or
not, and a logged-in client browses over IPv4; once the service stops, with
the hotspot still enabled, nothing forwards IPv6 either, as nothing forwards
IPv4. With the nftables backend a captive client's IPv6
web request is answered by the portal with the same redirect as over IPv4
(its MAC and its IPv4 address), a client without an IPv4 address is told
that the login needs one, and a logged-in client passes over IPv6 too:
shaped in its class, counted in its accounting, through a reload of the
router firewall; the service's stop leaves none of it, and the LAN closed
over IPv6 as over IPv4."""
import re
import time
import urllib.parse

from e2e import FIREWALL, WEB, Sandbox, Suite, main, wait_for

suite = Suite("ipv6")
box = Sandbox("e2e-ipv6")

WEB6 = "2001:db8:100::10"
ROUTER6 = "2001:db8:10:1::1"
# 2048 kbit/s down, 1024 kbit/s up.
DOWNLOAD_RATE = 2048000 // 8


INSIDE, CAPTIVE, NO_IPV4 = box.client(2), box.client(3), box.client(4)


def global_address(c):
    out = box.exec(c.host, "ip", "-6", "-o", "addr", "show", "dev", "eth0", "scope",
                   "global").out
    return out.split()[3].split("/")[0] if out.strip() else None


def reaches_wan6(c):
    return c.http_code("http://[%s]/1k.bin" % WEB6, timeout=5) == "200"


def router_answers(c):
    """The router answers the client's DNS over IPv6: a name of the walled
    garden (the cloud's) with its address, another one refused, so that
    the client asks over IPv4."""
    return (box.dns_query(c.host, ROUTER6, "login.hotspot.example") == "rcode 0 192.0.2.1"
            and box.dns_query(c.host, ROUTER6, "web.test") == "rcode 5")


def dns_after_stop():
    answer = box.dns_query(CAPTIVE.host, ROUTER6, "web.test")
    suite.check("and the router's own DNS server answers every name over IPv6 again",
                answer == "rcode 0 198.51.100.10", answer)


def login(c):
    return c.login("alice", "secret-a").out.startswith("HTTP/1.0 200 OK")


def redirect_query(c, url):
    """The query of the Location the portal answers the request with."""
    r = c.curl("-i", url, timeout=5)
    m = re.search(r"^Location: (\S+)", r.out, re.M)
    if not r.out.startswith("HTTP/1.0 302 ") or not m:
        return None
    return dict(urllib.parse.parse_qsl(m.group(1).split("?", 1)[-1], keep_blank_values=True))


def client_class(c):
    """The HTB class of a logged-in client, from its download element."""
    m = re.search(r"\b%s\b[^,}]* : (1:[0-9a-f]+)" % re.escape(c.ip),
                  box.sh("router1", "nft list map inet hotspotd download4").out)
    return m.group(1) if m else None


def class_sent(klass):
    out = box.sh("router1", "tc -s class show dev br-lan classid %s" % klass).out
    m = re.search(r"Sent (\d+) bytes", out)
    return int(m.group(1)) if m else -1


def upload6(c, datagrams, size=1000):
    """UDP datagrams to the WAN host's IPv6 address, 50 a second: below the
    client's upload rate."""
    script = ("import socket, time\ns = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)\n"
              "for _ in range(%d):\n    s.sendto(b'u' * %d, ('%s', 9))\n    time.sleep(0.02)\n"
              % (datagrams, size, WEB6))
    return box.exec(c.host, "python3", "-c", script)


def table():
    return box.sh("router1", "nft list table inet hotspotd").out


def captive_over_ipv6():
    query = redirect_query(CAPTIVE, "http://[%s]/1k.bin" % WEB6)
    ipv4 = redirect_query(CAPTIVE, "http://%s/1k.bin" % WEB)
    suite.check("a captive client's IPv6 web request gets the portal's redirect, with its MAC and"
                " IPv4 address as over IPv4",
                query is not None and query.get("mac") == CAPTIVE.mac
                and query.get("ip") == CAPTIVE.ip and ipv4 is not None
                and {k: v for k, v in query.items() if k != "link-orig"}
                == {k: v for k, v in ipv4.items() if k != "link-orig"}, (query, ipv4))
    # Without its IPv4 address (nor the router's ARP entry of it) the
    # client has nothing to log in with.
    box.exec(NO_IPV4.host, "ip", "-4", "addr", "flush", "dev", "eth0")
    box.exec("router1", "ip", "-4", "neigh", "del", NO_IPV4.ip, "dev", "br-lan")
    r = NO_IPV4.curl("-i", "http://[%s]/" % WEB6, timeout=5)
    suite.check("a client without an IPv4 address is told that the login needs one",
                r.out.startswith("HTTP/1.1 200 OK") and "<h1>IPv4 needed</h1>" in r.out, r)


def logged_in_over_ipv6():
    """The monotonic times before and after the login."""
    before_login = time.monotonic()
    suite.check("a client logs in over IPv4", login(INSIDE))
    logged_in = time.monotonic()
    suite.check("and reaches the WAN host over IPv6", wait_for(lambda: reaches_wan6(INSIDE), 5))
    klass = client_class(INSIDE)
    sent = class_sent(klass) if klass else -1
    before = time.monotonic()
    r = INSIDE.curl("-o", "/dev/null", "-w", "%{size_download}", "http://[%s]/1m.bin" % WEB6,
                    timeout=60)
    took = time.monotonic() - before
    shaped = class_sent(klass) - sent if klass else -1
    # 1 MiB at 2048 kbit/s takes about 4 s.
    suite.check("its IPv6 download is held to its rate in its own class (%.1f s, %d bytes through"
                " class %s)" % (took, shaped, klass),
                r.out == "1048576" and took >= 2.5 and shaped >= 1 << 20, r)
    upload6(INSIDE, 100)
    limits = box.sh("router1", "nft list set inet hotspotd upload_limits6").out
    m = re.search(r"%s limit rate over (\d+) (k?)bytes/second" % INSIDE.mac, limits)
    suite.check("its IPv6 upload is policed at its rate (1024 kbit/s) by its MAC's element",
                m and int(m.group(1)) * (1024 if m.group(2) else 1) == 128000, limits)
    suite.check("a captive client still reaches nothing past the router over IPv6",
                not reaches_wan6(CAPTIVE))
    return before_login, logged_in


def through_fw4_reload():
    r = box.run("fw4-reload")
    suite.check("the router firewall reloads its table", r.rc == 0, r)
    suite.check("after it the logged-in client still passes over IPv6 and the captive one not",
                wait_for(lambda: reaches_wan6(INSIDE), 5) and not reaches_wan6(CAPTIVE))


def logout_counts_ipv6(login_times):
    # What the table counted for it, both families, right before the logout:
    # the Stop reads its elements once more then, however far the
    # accounting passes lag behind on a loaded machine.
    counted = box.nft_counters(INSIDE.ip)
    before_logout = time.monotonic()
    r = INSIDE.logout(timeout=5)
    after_logout = time.monotonic()
    suite.check("the client logs out", INSIDE.logged_out(r), r)
    wait_for(lambda: INSIDE.accounting("Stop"), 10)
    stop = (INSIDE.accounting("Stop") or [{}])[-1]
    down, up = int(stop.get("Acct-Output-Octets", 0)), int(stop.get("Acct-Input-Octets", 0))
    suite.check("its Stop counts its IPv6 download and upload (%d and %d octets), all that its"
                " elements counted up to the logout (%d and %d)" % (down, up, *counted),
                down >= 1 << 20 and up >= 100 * 1000 and down >= counted[0] >= 0
                and up >= counted[1] >= 0, INSIDE.accounting("Stop"))
    before_login, logged_in = login_times
    seconds = int(stop.get("Acct-Session-Time", -1))
    suite.check("and the session's whole time (%d s in %.1f to %.1f s)"
                % (seconds, before_logout - logged_in, after_logout - before_login),
                before_logout - logged_in - 1 <= seconds <= after_logout - before_login + 1, stop)
    suite.check("and it reaches nothing past the router over IPv6 any more",
                not reaches_wan6(INSIDE))
    left = table()
    suite.check("no IPv6 element of it is left", INSIDE.mac not in left, left)


def body():
    box.up("--memory", "64", "--clients", "4", "--autostart", "1")
    box.run("user", "alice", "secret-a", "Session-Timeout=3600",
            "WISPr-Bandwidth-Max-Down=2097152", "WISPr-Bandwidth-Max-Up=1048576")
    suite.check("the clients take addresses of the router's prefix by SLAAC",
                wait_for(lambda: all(global_address(c) for c in (INSIDE, CAPTIVE, NO_IPV4)), 15),
                [global_address(c) for c in (INSIDE, CAPTIVE, NO_IPV4)])
    # A router that filters with iptables blocks the LAN's IPv4 alone until
    # the daemon runs (its BlockAll rules), so its LAN reaches the internet
    # over IPv6 then; fw4's BlockAll blocks both, and the daemon takes it
    # away at start-up: there the bypass would open with the daemon.
    if FIREWALL == "iptables":
        suite.check("without the daemon the LAN reaches the WAN host over IPv6",
                    reaches_wan6(INSIDE))
    r = box.start("--wait-port", "8081")
    if not suite.check("the daemon starts with the hotspot enabled", r.rc == 0, r):
        return
    suite.check("a client that is not logged in reaches nothing past the router over IPv6",
                not reaches_wan6(CAPTIVE))
    suite.check("and the router itself still answers its DNS over IPv6, but for the walled"
                " garden refusing", router_answers(CAPTIVE))
    if FIREWALL == "iptables":
        suite.check("a logged-in client reaches the WAN over IPv4 and nothing over IPv6"
                    " (neither counted nor shaped there)",
                    login(INSIDE) and INSIDE.http_code(timeout=5) == "200"
                    and not reaches_wan6(INSIDE))
        box.stop()
        suite.check("once the service stops, the hotspot still enabled, the LAN reaches nothing"
                    " over IPv6 nor IPv4", not reaches_wan6(INSIDE) and INSIDE.closed())
        dns_after_stop()
        return
    captive_over_ipv6()
    login_times = logged_in_over_ipv6()
    through_fw4_reload()
    logout_counts_ipv6(login_times)
    box.stop()
    dns_after_stop()
    left = table()
    suite.check("the service's stop leaves no IPv6 set of the clients",
                not re.search(r"\b(set|map) (clients6|upload6|download6|upload_limits6)\b", left),
                left)
    suite.check("and the LAN closed over IPv6 as over IPv4, the hotspot still enabled",
                not reaches_wan6(INSIDE) and INSIDE.closed())


if __name__ == "__main__":
    main(suite, body, [box])
