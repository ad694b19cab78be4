#!/usr/bin/env python3
"""The walled garden by name. Names and "*." patterns of the walled-garden
file (a group switched on and the custom list, saved by the admin page while
the daemon runs) become the router's dnsmasq set lines; a captive client
reaches an allowed name and a name under an allowed pattern, each at the
address the WAN resolver gives it now, and not a name outside the list. The
captive client's DNS queries to any server go to the daemon's captive DNS
server: a name of the list on to the router's dnsmasq (which fills the set),
every other name answered with the router's own address, so that a query
carrying data never reaches the WAN resolver, over IPv4 or IPv6; a
logged-in client's go to its own server. With the shortest name timeout, an
address the name no longer resolves to leaves the set and passes no more."""
import random
import re
import time
import urllib.parse

from e2e import DNSMASQ_FILE, FIREWALL, Sandbox, Suite, main, wait_for

suite = Suite("walled-garden-names")
box = Sandbox("e2e-garden")

CAPTIVE, LOGGED_IN = box.client(2), box.client(3)
ROUTER, ROUTER6 = "10.200.0.1", "2001:db8:10:1::1"
WAN6 = "2001:db8:2::1"  # the WAN host: no name server there
TXT, AAAA = 16, 28
LOGIN_PAGE = "http://login.hotspot.example/login?"
ADMIN_PASSWORD = "admin-pass-21"
NAME_TIMEOUT = 60
MADE_UP_RESOLVER = "9.9.9.9"  # nothing answers there
# A group switched on whose block holds a test pattern, and the custom list;
# the admin page codes "#" as "@" and line breaks as "|".
GARDEN = ("#GOOGLE\n*.cdn.garden.test\n\n#TOLVARINMESH\nhotspot.example\n*.hotspot.example\n\n"
          "#########\n198.51.100.20\nAllowed.Garden.test\nmoving.garden.test\nbad_name.garden.test\n")
# Where the router's dnsmasq puts the names' addresses, in each firewall:
# its set line's form, the set's listing and what its header says of the
# timeout, and the rule that lets the set's members through.
NAME_SETS = {
    "iptables": {"line": "ipset=/%s/HS_WG_NAMES", "listing": "ipset list HS_WG_NAMES",
                 "timeout": "timeout %d " % NAME_TIMEOUT,
                 "rules": "iptables -t nat -L PRE_WHITELIST -n", "rule": "match-set HS_WG_NAMES dst"},
    "nftables": {"line": "nftset=/%s/4#inet#hotspotd#wg_names4,6#inet#hotspotd#wg_names6",
                 "listing": "nft list set inet hotspotd wg_names4",
                 "timeout": "timeout 1m",  # NAME_TIMEOUT as nft writes it
                 "rules": "nft list chain inet hotspotd walled_garden",
                 "rule": "ip daddr @wg_names4 accept"},
}[FIREWALL]
NAMES_LINE = NAME_SETS["line"] % ("cdn.garden.test/hotspot.example/allowed.garden.test/"
                                  "moving.garden.test")



def router(script):
    return box.sh("router1", script).out


def set_members():
    """The addresses in the name set."""
    return re.findall(r"(?<![\d.])(\d+\.\d+\.\d+\.\d+) (?:timeout|expires) ",
                      router(NAME_SETS["listing"]))


def in_set(address):
    return address in set_members()


def dns(c, server, name, transport="udp", qtype=1):
    return box.dns_query(c.host, server, name, transport, qtype)


def fetch(c, url, *args):
    """The status line's code and the body of one GET (0 when nothing came)."""
    r = c.curl("-i", *args, url, timeout=8)
    head, _, body = r.out.partition("\n\n")
    words = head.split()
    return (int(words[1]) if len(words) > 1 and words[1].isdigit() else 0), body, head


def router_dns_log():
    with open("%s/router1/dnsmasq.log" % box.dir, errors="replace") as f:
        return f.read()


def wan_dns_log():
    with open("%s/wan-dns.log" % box.dir, errors="replace") as f:
        return f.read()


def global_address(c):
    out = box.exec(c.host, "ip", "-6", "-o", "addr", "show", "dev", "eth0", "scope",
                   "global").out
    return out.split()[3].split("/")[0] if out.strip() else None


def restarts_of_dnsmasq():
    return sum(1 for line in box.calls() if line.startswith("/etc/init.d/dnsmasq restart"))


def set_whitelist(token, text):
    coded = text.replace("#", "@").replace("\n", "|")
    query = urllib.parse.urlencode({"sessauth": token, "white_list": coded})
    return box.admin("/set_whitelist?" + query).out


def admin(token, path):
    return box.admin("%s?%s" % (path, urllib.parse.urlencode({"sessauth": token}))).out


def start_up_names():
    suite.check("at start-up the router's dnsmasq file holds the file's names",
                router("cat %s" % DNSMASQ_FILE).endswith(
                    "# walled-garden\n%s\n" % (NAME_SETS["line"] % "hotspot.example")),
                router("cat %s" % DNSMASQ_FILE))
    header = router(NAME_SETS["listing"])
    suite.check("the name set ages its addresses out after walled_garden_name_timeout",
                NAME_SETS["timeout"] in header, header)
    status, body, head = fetch(CAPTIVE, "http://allowed.garden.test/")
    suite.check("before the name is in the walled garden a captive client is sent to the portal",
                status == 302 and LOGIN_PAGE in head, head + body)


def admin_change(token):
    restarts = restarts_of_dnsmasq()
    answer = set_whitelist(token, GARDEN)
    suite.check("the admin page saves the walled garden and names the line it skips",
                answer == "ok; skipped, neither an address nor a host name: bad_name.garden.test",
                answer)
    text = router("cat %s" % DNSMASQ_FILE)
    suite.check("the group's pattern and the custom list's names become one set line",
                text.endswith("# walled-garden\n%s\n" % NAMES_LINE), text)
    suite.check("dnsmasq restarts once for the change",
                wait_for(lambda: restarts_of_dnsmasq() == restarts + 1)
                and restarts_of_dnsmasq() == restarts + 1, restarts_of_dnsmasq() - restarts)
    suite.check("the junk line is skipped with one log line",
                box.log().count("1 lines of /etc/whitelist.txt are neither an address nor a "
                                "host name: skipped") == 1, box.log()[-2000:])
    suite.check("the daemon was not restarted for it", "hotspotd" in box.status())


def captive_garden_names_reach_the_router():
    answer = dns(CAPTIVE, MADE_UP_RESOLVER, "allowed.garden.test")
    suite.check("a captive client's query to another server for a garden name is answered",
                answer == "rcode 0 198.51.100.41", answer)
    suite.check("by the router's dnsmasq, asked by the captive DNS server, which puts the"
                " name's address in the set",
                "allowed.garden.test from 127.0.0.1" in router_dns_log()
                and in_set("198.51.100.41"), set_members())
    answer = dns(CAPTIVE, ROUTER, "img.cdn.garden.test")
    suite.check("so is its query to the router, for a name under an allowed pattern",
                answer == "rcode 0 198.51.100.42" and in_set("198.51.100.42"),
                (answer, set_members()))
    answer = dns(CAPTIVE, MADE_UP_RESOLVER, "allowed.garden.test", "tcp")
    suite.check("its DNS over TCP is refused", answer.startswith("no answer"), answer)


def captive_dns_stays_on_the_router():
    data = "".join(random.choice("abcdefghijklmnopqrstuvwxyz234567") for _ in range(120))
    name = "%s.%s.web.test" % (data[:60], data[60:])
    answers = {"to the router": dns(CAPTIVE, ROUTER, name, qtype=TXT),
               "to another server": dns(CAPTIVE, MADE_UP_RESOLVER, name, qtype=TXT)}
    suite.check("a captive client's TXT queries carrying data are answered without data",
                set(answers.values()) == {"rcode 0"}, answers)
    if wait_for(lambda: global_address(CAPTIVE), 15):
        answers = {"to the router over IPv6": dns(CAPTIVE, ROUTER6, name, qtype=TXT),
                   "to another server over IPv6": dns(CAPTIVE, WAN6, name, qtype=TXT)}
        suite.check("and over IPv6 refused", set(answers.values()) == {"rcode 5"}, answers)
    else:
        suite.check("the captive client has an IPv6 address", False)
    suite.check("none of them reaches the WAN resolver, nor the router's dnsmasq",
                data[:60] not in wan_dns_log() and data[:60] not in router_dns_log(),
                wan_dns_log()[-600:])
    answer = box.dns_answer(CAPTIVE.host, MADE_UP_RESOLVER, "web.test")
    suite.check("a name outside the garden gets the router's LAN address for a few seconds",
                answer is not None and answer["answers"] == [[1, 5, ROUTER]], answer)
    answer = box.dns_answer(CAPTIVE.host, ROUTER, "web.test", AAAA)
    suite.check("and its IPv6 address",
                answer is not None and answer["answers"] == [[AAAA, 5, ROUTER6]], answer)
    status, body, head = fetch(CAPTIVE, "http://web.test/")
    suite.check("a fetch by that name lands on the portal's redirect",
                status == 302 and LOGIN_PAGE in head and "link-orig=web.test" in head,
                head + body)


def captive_reaches_allowed_names():
    for name, address in (("allowed.garden.test", "198.51.100.41"),
                          ("img.cdn.garden.test", "198.51.100.42")):
        status, body, _ = fetch(CAPTIVE, "http://%s/" % name)
        suite.check("a captive client reaches %s" % name,
                    status == 200 and body == "%s %s\n" % (name, address), (status, body))
    status, body, head = fetch(CAPTIVE, "http://blocked.garden.test/")
    suite.check("a name outside the list gets the portal's redirect",
                status == 302 and LOGIN_PAGE in head and not in_set("198.51.100.43"),
                (head, body, set_members()))


def moving_name():
    """Returns when the name moved; the old address is watched later."""
    status, body, _ = fetch(CAPTIVE, "http://moving.garden.test/")
    suite.check("a captive client reaches the moving name at its first address",
                status == 200 and body == "moving.garden.test 198.51.100.44\n", (status, body))
    r = box.run("dns", "moving.garden.test", "198.51.100.45")
    suite.check("the WAN resolver moves the name", r.rc == 0, r)
    status, body, _ = fetch(CAPTIVE, "http://moving.garden.test/")
    suite.check("and the captive client reaches it at its new address at once",
                status == 200 and body == "moving.garden.test 198.51.100.45\n"
                and in_set("198.51.100.45"), (status, body, set_members()))
    return time.monotonic()


# A resolver that asks from one port keeps its flow, redirected before the
# login, for as long as it asks.
FIXED_PORT = 40404


def logged_in_keeps_its_servers():
    r = box.run("user", "garden", "secret-g")
    suite.check("a RADIUS user is added", r.rc == 0, r)
    answer = box.dns_query(LOGGED_IN.host, ROUTER, "web.test", source_port=FIXED_PORT)
    suite.check("before its login a client asking from one port gets the router's address",
                answer == "rcode 0 " + ROUTER, answer)
    r = LOGGED_IN.login("garden", "secret-g", dst="http://web.test/")
    suite.check("a client logs in", "URL=http://web.test/" in r.out, r)
    # Its flow ends with the query that still reached the captive DNS
    # server; the resolver asks again, as it does when no answer comes.
    first = box.dns_query(LOGGED_IN.host, ROUTER, "web.test", source_port=FIXED_PORT)
    answer = box.dns_query(LOGGED_IN.host, ROUTER, "web.test", source_port=FIXED_PORT)
    suite.check("after it, from the same port, the real address when it asks again",
                first.startswith("no answer") and answer == "rcode 0 198.51.100.10",
                (first, answer))
    # Another device that forges the address: redirected, its queries end
    # their own flows and get nothing.
    name = "forged-%d.web.test" % random.randrange(1 << 30)
    box.exec(CAPTIVE.host, "ip", "addr", "add", LOGGED_IN.ip + "/32", "dev", "eth0")
    box.dns_query(CAPTIVE.host, ROUTER, name, qtype=16, source_address=LOGGED_IN.ip)
    box.exec(CAPTIVE.host, "ip", "addr", "del", LOGGED_IN.ip + "/32", "dev", "eth0")
    suite.check("a captive device forging its address sends no name past the router",
                name not in router_dns_log() and name not in wan_dns_log(), name)
    answer = dns(LOGGED_IN, MADE_UP_RESOLVER, "allowed.garden.test")
    suite.check("a logged-in client's query to another server is not redirected",
                answer.startswith("no answer"), answer)
    name = "logged-in-%d.garden.test" % random.randrange(1 << 30)
    answer = dns(LOGGED_IN, "192.0.2.1", name)
    suite.check("it reaches the server it names, past the router's dnsmasq",
                answer.startswith("rcode 3") and name not in router_dns_log()
                and name in wan_dns_log(), answer)
    name = "logged-in-%d.web.test" % random.randrange(1 << 30)
    answer = dns(LOGGED_IN, ROUTER, name)
    suite.check("its query to the router goes to the router's dnsmasq and on to the WAN",
                answer.startswith("rcode 3") and name in router_dns_log()
                and name in wan_dns_log(), answer)
    answer = dns(LOGGED_IN, ROUTER, "web.test")
    suite.check("which answers a name outside the garden with its real address",
                answer == "rcode 0 198.51.100.10", answer)


def old_address_ages_out(moved_at):
    # The old address was resolved last just before the move.
    aged = wait_for(lambda: not in_set("198.51.100.44"),
                    NAME_TIMEOUT + 15 - (time.monotonic() - moved_at))
    suite.check("the name's old address leaves the set within the name timeout", aged,
                set_members())
    status, _, head = fetch(CAPTIVE, "http://198.51.100.44/",
                            "-H", "Host: moving.garden.test")
    suite.check("then the old address passes no more: the portal's redirect",
                status == 302 and LOGIN_PAGE in head, head)
    status, body, _ = fetch(CAPTIVE, "http://moving.garden.test/")
    suite.check("while the name, resolved again, still passes at its new address",
                status == 200 and body == "moving.garden.test 198.51.100.45\n", (status, body))


def stop_keeps_the_set(token):
    suite.check("the hotspot stops", admin(token, "/stop_hs") == "ok")
    suite.check("the name set and its rules outlive the captive chains",
                NAME_SETS["rule"] in router(NAME_SETS["rules"])
                and NAME_SETS["timeout"] in router(NAME_SETS["listing"])
                and NAMES_LINE.split("=")[0] + "=/" in router("cat %s" % DNSMASQ_FILE),
                router(NAME_SETS["rules"] + "; " + NAME_SETS["listing"]))
    suite.check("the hotspot switched off leaves a plain router: a client without a session"
                " reaches the WAN", CAPTIVE.reaches_wan())
    suite.check("and the hotspot starts again", admin(token, "/start_hs") == "ok")


def body():
    box.up("--memory", "64", "--clients", "3", "--autostart", "1",
           "--ini", "walled_garden_name_timeout=%d" % NAME_TIMEOUT)
    box.admin_account(ADMIN_PASSWORD)
    r = box.start("--wait-port", "8081", "--timeout", "90", daemon_args=["-r"])
    if not suite.check("the daemon starts with the hotspot enabled", r.rc == 0, r):
        return
    token = box.admin_token(ADMIN_PASSWORD)
    if not suite.check("the administrator logs in", token != ""):
        return
    start_up_names()
    admin_change(token)
    captive_garden_names_reach_the_router()
    captive_dns_stays_on_the_router()
    captive_reaches_allowed_names()
    moved_at = moving_name()
    logged_in_keeps_its_servers()
    old_address_ages_out(moved_at)
    stop_keeps_the_set(token)


if __name__ == "__main__":
    main(suite, body, [box])
