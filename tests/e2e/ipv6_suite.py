#!/usr/bin/env python3
"""IPv6 on the hotspot LAN. The router announces a prefix of its own
(router advertisements, stateless DHCPv6) and its clients take addresses
by SLAAC, as on a stock router; the WAN host serves the test files on an
IPv6 address too. While the hotspot is on, nothing on the LAN reaches past
the router over IPv6, logged in or not (before, a client that was not
logged in reached the internet directly, around the portal); the router
itself still answers over IPv6, and a logged-in client browses over IPv4.
Once the service stops, IPv6 forwards again."""
import urllib.parse

from e2e import FIREWALL, Sandbox, Suite, main, wait_for

suite = Suite("ipv6")
box = Sandbox("e2e-ipv6")

CLIENT = {"host": "client2", "ip": "10.200.0.11"}  # client1 shares the bridge's MAC
LOGIN_URL = "http://ap.hotspot.example/linkloginonly"
WEB6 = "http://[2001:db8:100::10]/1k.bin"
ROUTER6 = "2001:db8:10:1::1"


def curl(c, *args, timeout=5):
    return box.exec(c["host"], "curl", "-s", "-m", str(timeout), *args)


def global_address(c):
    out = box.exec(c["host"], "ip", "-6", "-o", "addr", "show", "dev", "eth0", "scope",
                   "global").out
    return out.split()[3].split("/")[0] if out.strip() else None


def reaches_wan6(c):
    return curl(c, "-o", "/dev/null", "-w", "%{http_code}", WEB6).out == "200"


def router_answers(c):
    """The router's DNS server answers the client over IPv6."""
    return box.dns_query(c["host"], ROUTER6, "web.test") == "rcode 0 198.51.100.10"


def login(c):
    form = urllib.parse.urlencode({"username": "alice", "password": "secret-a",
                                   "dst": "http://198.51.100.10/"})
    return curl(c, "-i", "--data", form, LOGIN_URL, timeout=15).out.startswith("HTTP/1.0 200 OK")


def body():
    box.up("--memory", "64", "--clients", "2", "--autostart", "1")
    box.run("user", "alice", "secret-a", "Session-Timeout=3600")
    suite.check("the client takes an address of the router's prefix by SLAAC",
                wait_for(lambda: global_address(CLIENT), 15), global_address(CLIENT))
    # A router that filters with iptables blocks the LAN's IPv4 alone until
    # the daemon runs (its BlockAll rules), so its LAN reaches the internet
    # over IPv6 then; fw4's BlockAll blocks both, and the daemon takes it
    # away at start-up: there the bypass would open with the daemon.
    if FIREWALL == "iptables":
        suite.check("without the daemon the LAN reaches the WAN host over IPv6",
                    reaches_wan6(CLIENT))
    r = box.start("--wait-port", "8081")
    if not suite.check("the daemon starts with the hotspot enabled", r.rc == 0, r):
        return
    suite.check("a client that is not logged in reaches nothing past the router over IPv6",
                not reaches_wan6(CLIENT))
    suite.check("and the router itself still answers it over IPv6", router_answers(CLIENT))
    suite.check("a logged-in client reaches the WAN over IPv4 and nothing over IPv6 (neither"
                " counted nor shaped there)",
                login(CLIENT) and curl(CLIENT, "-o", "/dev/null", "-w", "%{http_code}",
                                       "http://198.51.100.10/1k.bin").out == "200"
                and not reaches_wan6(CLIENT))
    box.stop()
    if FIREWALL == "iptables":
        suite.check("once the service stops the LAN reaches the WAN host over IPv6 again",
                    wait_for(lambda: reaches_wan6(CLIENT), 10))


if __name__ == "__main__":
    main(suite, body, [box])
