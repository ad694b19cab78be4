#!/usr/bin/env python3
"""The nftables firewall end to end, whatever backend the other suites run:
a router that filters with fw4's table and the daemon with its own table
beside it. The router firewall's BlockAll rule goes at the start; a
captive client's web traffic reaches the portal, its other traffic is
refused and its DNS to any server is answered by the daemon's captive DNS
server, the router's address for a name outside the walled garden; a
logged-in client passes, its upload policed by its element's limit; a
captive client that forges a walled-garden source address sends nothing
out; a reload of the router's firewall (fw4 replacing its table) keeps
every client as it was; a flush of it (`firewall stop`, every table
deleted) has the daemon make its table anew, clients and accounting as
they were; flow offloading switched on goes off again; UndoNAT (the service's stop) leaves nothing of the
captive chains and the clients, and keeps the walled garden."""
import re
import threading
import time

from e2e import WEB, Sandbox, Suite, main, wait_for

suite = Suite("nftables")
box = Sandbox("e2e-nft")

# 1024 kbit/s up: the client's limit lets 128000 bytes a second through.
UPLOAD_RATE = 128000

# A DNS query for the name, sent to the server: "answers N", or "timeout".
DNS_QUERY = r"""
import socket, struct, sys
name, server = sys.argv[1], sys.argv[2]
question = b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\0"
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(3)
s.sendto(struct.pack(">HHHHHH", 0x2121, 0x0100, 1, 0, 0, 0) + question + b"\0\1\0\1", (server, 53))
try:
    print("answers %d" % struct.unpack(">H", s.recvfrom(512)[0][6:8])[0])
except OSError:
    print("timeout")
"""

# A TCP sink on the WAN host for one connection, at most 40 s: what it
# received and how fast.
SINK = r"""
import socket, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("%s", 9000))
s.listen(1)
s.settimeout(40)
c, _ = s.accept()
c.settimeout(40)
total, started = 0, time.monotonic()
while True:
    data = c.recv(65536)
    if not data:
        break
    total += len(data)
print("%%d %%.2f" %% (total, time.monotonic() - started))
""" % WEB


def table():
    return box.sh("router1", "nft list table inet hotspotd").out


def blockall():
    return box.sh("router1", "nft list table inet fw4 | grep -c 'BlockAll'").out.strip()


def dns(c, name, server):
    return box.exec(c.host, "python3", "-c", DNS_QUERY, name, server).out.strip()


def router_dns_log():
    return box.sh("router1", "cat /run/sandbox/dnsmasq.log").out


def captive_and_logged_in(inside, captive):
    suite.check("the logged-in client reaches the WAN host", inside.http_code(timeout=5) == "200")
    suite.check("the captive client is sent to the login page",
                captive.http_code(timeout=5) == "302")
    r = captive.curl("-o", "/dev/null", "-w", "%{http_code}", "https://%s/" % WEB, timeout=5)
    suite.check("the captive client's HTTPS to the WAN is refused at once", r.out == "000", r)


def captive_dns(inside, captive):
    suite.check("a captive client's DNS to another server is answered by the captive DNS server,"
                " and nothing of it reaches the router's dnsmasq",
                dns(captive, "captive-nft.web.test", "8.8.8.8") == "answers 1"
                and "captive-nft.web.test" not in router_dns_log(),
                router_dns_log()[-400:])
    suite.check("a logged-in client keeps its own DNS server",
                dns(inside, "web.test", "203.0.113.53") == "answers 1"
                and dns(inside, "inside-nft.web.test", "203.0.113.53") == "answers 0"
                and "inside-nft.web.test" not in router_dns_log())


def garden_source_forged(inside, captive):
    """The walled garden's addresses pass as sources towards the LAN alone:
    a captive client's datagram that claims one goes nowhere, while the
    logged-in client's own gets through."""
    captured = box.wan_capture(lambda: (
        captive.send_raw("udp", "198.51.100.20", WEB, "9999", "forged-garden-source"),
        inside.send_raw("udp", inside.ip, WEB, "9999", "logged-in-source")))
    texts = [line.split(" ", 3)[-1] for line in captured or []]
    suite.check("a captive client's datagram with a walled-garden source address goes nowhere",
                captured is not None and "logged-in-source" in texts
                and "forged-garden-source" not in texts, captured)


def upload_policed(c):
    result = {}
    listener = threading.Thread(
        target=lambda: result.update(r=box.exec("wan", "python3", "-c", SINK)))
    listener.start()
    time.sleep(0.5)
    sent = 1000000
    box.exec(c.host, "timeout", "40", "python3", "-c",
             "import socket\ns = socket.create_connection(('%s', 9000))\n"
             "s.sendall(b'u' * %d)\ns.close()" % (WEB, sent))
    listener.join(45)
    got = result.get("r")
    total, seconds = (got.out.split() + ["0", "0"])[:2] if got else ("0", "0")
    # The bucket holds one second of the rate and the burst: what is beyond
    # it takes its time.
    suite.check("the upload is held to the client's rate by its element's limit (%s bytes in %s s)"
                % (total, seconds),
                int(total) == sent and float(seconds) >= (sent - 2 * UPLOAD_RATE) / UPLOAD_RATE / 1.5,
                got)


def fw4_reload(inside, captive):
    elements = lambda: sorted(re.sub(r" counter packets \d+ bytes \d+", "", line)
                              for line in table().splitlines())
    before = elements()
    r = box.run("fw4-reload")
    suite.check("the router firewall reloads its table", r.rc == 0, r)
    suite.check("its BlockAll rule is taken out again after the reload", blockall() == "0",
                box.sh("router1", "nft list chain inet fw4 forward_lan").out)
    suite.check("the daemon's table is untouched by the reload", elements() == before,
                "\n".join(sorted(set(elements()) ^ set(before))))
    captive_and_logged_in(inside, captive)
    counted = box.nft_counters(inside.ip)
    r = inside.curl("-o", "/dev/null", "-w", "%{size_download}", "http://%s/100k.bin" % WEB)
    suite.check("the logged-in client's download is still counted",
                r.out == str(100 << 10) and box.nft_counters(inside.ip)[0] - counted[0]
                >= 100 << 10, (counted, box.nft_counters(inside.ip)))


def firewall_flushed(inside, captive):
    """`firewall stop` deletes every nftables table (fw4 flush), the
    daemon's too, and a `start` at once loads fw4's alone, BlockAll kept (the
    include finds no table of the daemon's): within a few seconds the daemon
    makes its table anew with its clients, takes BlockAll out again, and its
    accounting goes on from what it had counted."""
    got = inside.curl("-o", "/dev/null", "-w", "%{size_download}", "http://%s/100k.bin" % WEB)
    suite.check("the logged-in client downloads before the flush", got.out == str(100 << 10), got)
    # The accounting pass reads the counters every second.
    time.sleep(2)
    before = box.nft_counters(inside.ip)[0]
    r = box.sh("router1", "/etc/init.d/firewall stop && nft list tables"
                          " && /etc/init.d/firewall start")
    suite.check("`firewall stop` deletes every table and `start` brings back fw4's alone",
                r.rc == 0 and r.out.strip() == "" and blockall() == "1", r)
    restored = lambda: "chain captive_forward " in table() and blockall() == "0"
    suite.check("within a few seconds the daemon's table stands again and BlockAll is out",
                wait_for(restored, 8), table()[-600:])
    flushed = [line for line in box.log().splitlines() if "firewall was flushed" in line]
    suite.check("one log line says so, with the one logged-in client",
                len(flushed) == 1 and "made anew with 1 logged-in clients" in flushed[0], flushed)
    suite.check("the client keeps its elements and its class",
                inside.ip in table() and inside.htb_class in box.sh(
                    "router1", "nft list map inet hotspotd download4").out)
    captive_and_logged_in(inside, captive)
    got = inside.curl("-o", "/dev/null", "-w", "%{size_download}", "http://%s/100k.bin" % WEB)
    suite.check("the logged-in client downloads after it", got.out == str(100 << 10), got)
    time.sleep(2)
    logged_out = inside.logout()
    suite.check("the client logs out", inside.logged_out(logged_out), logged_out)
    stops = lambda: inside.accounting("Stop")
    wait_for(lambda: stops(), 5)
    octets = int((stops() or [{}])[-1].get("Acct-Output-Octets", -1))
    # What the checks between sent it: a few small pages at most.
    after = before + (100 << 10)
    suite.check("its Stop counts on from before the flush, neither restarted nor doubled "
                "(%d octets, %d before and after)" % (octets, after),
                after <= octets < after + (32 << 10), stops())
    suite.check("it logs in again", inside.logs_in("alice", "secret-a"))


def flow_offloading_refused():
    key = "firewall.@defaults[0].flow_offloading"
    box.sh("router1", "uci set %s=1 && uci commit firewall" % key)
    suite.check("flow offloading switched on while the hotspot runs goes off again",
                wait_for(lambda: box.sh("router1", "uci -q get %s" % key).out.strip() == "0", 20))
    suite.check("the router firewall reloads, and the log says why",
                wait_for(lambda: "Flow offloading of the router firewall switched off"
                         in box.log(), 5)
                and any("firewall reload" in line for line in box.calls()),
                box.calls()[-10:])
    suite.check("BlockAll stays out after that reload", blockall() == "0")


def undonat_leaves_nothing(inside):
    box.stop()
    left = table()
    captive_chains = [name for name in ("captive_redirects", "captive_forward", "captive_input",
                                        "captive_output", "upload_police", "from_lan", "to_lan")
                      if "chain %s " % name in left]
    suite.check("UndoNAT leaves no captive chain", not captive_chains, left)
    suite.check("and no client element",
                inside.ip not in left and "set upload_limits4" not in left
                and "set clients4" not in left and "map download4" not in left, left)
    suite.check("the walled garden stays", "chain walled_garden" in left and "set garden4" in left,
                left)
    suite.check("and the LAN's guard stands, the hotspot still enabled", "chain lan_closed" in left,
                left)
    suite.check("no class of the client is left on the LAN bridge",
                box.sh("router1", "tc class show dev br-lan").out.strip() == "")


def body():
    box.up("--firewall", "nftables", "--memory", "128", "--clients", "3", "--autostart", "1")
    box.run("user", "alice", "secret-a", "WISPr-Bandwidth-Max-Up=1048576",
            "WISPr-Bandwidth-Max-Down=2097152")
    suite.check("the router's fw4 table holds the BlockAll rule before the start",
                blockall() == "1")
    r = box.start("--wait-port", "8081", "--timeout", "90", daemon_args=["-r"])
    if not suite.check("the daemon starts with the hotspot enabled", r.rc == 0, r):
        return
    suite.check("the start takes the BlockAll rule out of fw4's table",
                wait_for(lambda: blockall() == "0", 5))
    inside, captive = box.client(2), box.client(3)
    suite.check("a client logs in", inside.logs_in("alice", "secret-a"))
    captive_and_logged_in(inside, captive)
    captive_dns(inside, captive)
    garden_source_forged(inside, captive)
    upload_policed(inside)
    fw4_reload(inside, captive)
    firewall_flushed(inside, captive)
    flow_offloading_refused()
    undonat_leaves_nothing(inside)


if __name__ == "__main__":
    main(suite, body, [box])
