#!/usr/bin/env python3
"""Accounting and supervision end to end: the real daemon with the hotspot
enabled and real FreeRADIUS writing its detail file. Logged-in clients are
counted from their set elements' counters and reported in interim updates;
idle, timed and quota sessions end with their causes and leave no rule; a
session close to its quota is slowed once; a rate-limit text with bursts
shapes at its first pair; the backup file lets a daemon
killed with SIGKILL restore every session in reload mode without a rule
installed twice or a byte counted twice; an upload element deleted behind the
daemon's back is put back; a Stop carries the traffic right before the
logout and the session's whole time, however far the passes lag behind. A
file and a link planted at the event FIFOs' paths before the start are
replaced by FIFOs, and the reader does not spin. Two forged leases of
logged-in clients' addresses written together are both taken, and both
sessions go on (their clients still answer); a lease of the address of a
client that has left it ends its session with a Stop (Lost-Carrier)."""
import re
import threading
import time

from e2e import FIREWALL, SHAPING_LISTING, WEB, Sandbox, Suite, main, wait_for

suite = Suite("accounting")
box = Sandbox("e2e-acct")

IDLE_SECONDS = 20
BACKUP = "/tmp/backup_users.txt"


def download(c, name):
    r = c.curl("-o", "/dev/null", "-w", "%{size_download}", "http://%s/%s" % (WEB, name),
               timeout=60)
    return int(r.out or 0)


def upload(c, datagrams, size=1400):
    """UDP datagrams to the WAN host's discard port: upload bytes the ingress
    policer cannot hold back in the sandbox."""
    script = ("import socket\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
              "for _ in range(%d):\n    s.sendto(b'u' * %d, ('%s', 9))\n" % (datagrams, size, WEB))
    return box.exec(c.host, "python3", "-c", script)


def use_at_its_rates(c, seconds):
    """A download and an upload of 100 datagrams a second, side by side
    for at most the seconds."""
    script = ("import socket, time\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
              "for _ in range(%d):\n    s.sendto(b'u' * 1400, ('%s', 9))\n    time.sleep(0.01)\n"
              % (seconds * 100, WEB))
    threading.Thread(target=box.exec, args=(c.host, "python3", "-c", script), daemon=True).start()
    threading.Thread(target=c.curl, args=("-o", "/dev/null", "http://%s/10m.bin" % WEB),
                     kwargs={"timeout": seconds}, daemon=True).start()


def trickle_in_background(c, seconds, every=0.5):
    """A small datagram now and then, so that the client is not idle."""
    script = ("import socket, time\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
              "for _ in range(%d):\n    s.sendto(b't' * 32, ('%s', 9))\n    time.sleep(%s)\n"
              % (int(seconds / every), WEB, every))
    t = threading.Thread(target=box.exec, args=(c.host, "python3", "-c", script), daemon=True)
    t.start()
    return t


def set_counters(c):
    """Bytes the client's set elements (or the table's) counted: (download,
    upload), -1 for an element that is not there."""
    if FIREWALL == "nftables":
        return box.nft_counters(c.ip)
    out = box.sh("router1", "ipset save").out
    ip = re.escape(c.ip)
    down = re.search(r"^add HS_DOWN %s packets \d+ bytes (\d+)" % ip, out, re.M)
    up = re.search(r"^add HS_UP_LAN %s,\S+ packets \d+ bytes (\d+)" % ip, out, re.M)
    return (int(down.group(1)) if down else -1, int(up.group(1)) if up else -1)


def set_elements():
    """The client sets' elements, without counters."""
    out = box.sh("router1", "ipset save").out
    return [re.sub(r" packets \d+ bytes \d+", "", line) for line in out.splitlines()
            if line.startswith("add ")]


def ended_cleanly(c, cause, within):
    stops = lambda: [s for s in c.accounting("Stop") if s.get("Acct-Terminate-Cause") == cause]
    ok = wait_for(stops, within)
    suite.check("%s ends with %s" % (c.host, cause), ok, c.accounting("Stop"))
    suite.check("%s is captive again with none of its rules left" % c.host,
                wait_for(lambda: c.rules() == [], 3) and c.captive(), c.rules())
    return stops()


def firewall_state():
    """The firewall, the set elements and tc as the daemon left them,
    without counters."""
    if FIREWALL == "nftables":
        r = box.sh("router1", "nft list table inet hotspotd; " + SHAPING_LISTING)
        return sorted(re.sub(r" counter packets \d+ bytes \d+", "", line)
                      for line in r.out.splitlines())
    r = box.sh("router1", "iptables-save -t nat; iptables-save -t filter; iptables-save -t mangle;"
               " tc class show dev br-lan; tc filter show dev br-lan;"
               " tc filter show dev br-lan parent ffff:")
    return sorted([re.sub(r"\[\d+:\d+\]", "", line) for line in r.out.splitlines()
                   if not line.startswith("#")] + set_elements())


def backup_lines():
    return box.sh("router1", "cat %s" % BACKUP).out.splitlines()


# Police filters cannot load in the sandbox's kernel: what the daemon asks
# of tc is kept instead, every batch it feeds to "tc -force -batch -".
RECORD_TC_BATCHES = """cat > /sandbox/bin/tc <<'EOF'
#!/bin/sh
if [ "$2" = -batch ]; then tee -a /tmp/tc-batches | /usr/sbin/tc "$@"; exit; fi
exec /usr/sbin/tc "$@"
EOF
chmod +x /sandbox/bin/tc"""


# While the flag file exists, the full listings of the client sets (the
# accounting passes' one read a second) show no client: the passes lag as
# far behind as they can, as they do on a loaded router. What a client does
# meanwhile reaches its Stop through the read at its end alone.
PASSES_BLIND = "/tmp/passes-blind"
BLIND_LISTINGS = """cat > /sandbox/bin/ipset <<'EOF'
#!/bin/sh
if [ -e %(flag)s ] && [ "$*" = save ]; then exit 0; fi
exec /usr/sbin/ipset "$@"
EOF
cat > /sandbox/bin/nft <<'EOF'
#!/bin/sh
if [ -e %(flag)s ] && [ "$*" = "-j list table inet hotspotd" ]; then exit 0; fi
exec /usr/sbin/nft "$@"
EOF
chmod +x /sandbox/bin/ipset /sandbox/bin/nft""" % {"flag": PASSES_BLIND}

# A download, an upload and the logout in one process on the client, one
# right after the other: bytes no pass can have seen before the logout.
# Prints the bytes downloaded, the bytes sent and the logout's status.
LAST_TRAFFIC = r"""
import http.client, socket, sys
web, datagrams = sys.argv[1], int(sys.argv[2])
c = http.client.HTTPConnection(web, 80, timeout=10)
c.request("GET", "/100k.bin")
got = len(c.getresponse().read())
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for _ in range(datagrams):
    s.sendto(b"u" * 1000, (web, 9))
c = http.client.HTTPConnection("1.0.0.0", 80, timeout=10)
c.request("GET", "/logout")
print(got, datagrams * 1000, c.getresponse().status)
"""


def stop_counts_to_the_end(c):
    """The Stop carries a client's traffic right before its logout and the
    session's whole time, though no pass has seen any of it."""
    before_login = time.monotonic()
    if not suite.check("%s logs in" % c.host, c.logs_in("lastbytes", "pw")):
        return
    logged_in = time.monotonic()
    try:
        box.sh("router1", "touch %s" % PASSES_BLIND)
        # A session of a few seconds that no pass counts.
        time.sleep(5)
        before_logout = time.monotonic()
        r = box.exec(c.host, "python3", "-c", LAST_TRAFFIC, WEB, "100")
        after_logout = time.monotonic()
    finally:
        box.sh("router1", "rm -f %s" % PASSES_BLIND)
    got, sent, status = (r.out.split() + ["0", "0", "0"])[:3]
    suite.check("it downloads 100 KiB, sends 100 kB and logs out in one go",
                got == str(100 << 10) and status == "200", r)
    wait_for(lambda: c.accounting("Stop"), 10)
    stop = (c.accounting("Stop") or [{}])[-1]
    down, up = int(stop.get("Acct-Output-Octets", 0)), int(stop.get("Acct-Input-Octets", 0))
    suite.check("its Stop counts them although no pass saw them (%d and %d octets)" % (down, up),
                down >= int(got) and up >= int(sent), c.accounting("Stop"))
    seconds = int(stop.get("Acct-Session-Time", -1))
    suite.check("its session time is the session's length (%d s in %.1f to %.1f s)"
                % (seconds, before_logout - logged_in, after_logout - before_login),
                before_logout - logged_in - 1 <= seconds <= after_logout - before_login + 1, stop)


def daemon_pid():
    m = re.search(r"running: (\d+) hotspotd", box.status())
    return m.group(1) if m else None


def supervision():
    inter, idle, timed, quota = box.client(2), box.client(3), box.client(4), box.client(5)
    started = time.monotonic()
    ok = all(c.logs_in(u, "pw") for c, u in
             ((inter, "inter"), (idle, "idle"), (timed, "timed"), (quota, "quota")))
    if not suite.check("four clients log in", ok):
        return
    trickle_in_background(inter, 150)
    trickle_in_background(timed, 80)
    moved = download(inter, "1m.bin") == 1 << 20 and upload(inter, 200).rc == 0
    moved = download(idle, "100k.bin") == 100 << 10 and moved
    # The idle client's last traffic: its idle time counts from here, however
    # long the logins and downloads before took on a busy machine.
    idle_active_until = time.monotonic()
    suite.check("known amounts go down and up", moved)

    # 16384 kbit down and 1024 kbit up: two seconds of both are 4456448
    # bytes; after the 1 MiB download less than that is left of the quota.
    suite.check("the quota client downloads 1 MiB", download(quota, "1m.bin") == 1 << 20)
    throttled = lambda: "rate 512Kbit" in box.sh(
        "router1", "tc class show dev br-lan classid %s" % quota.htb_class).out
    suite.check("a quota close to the rates slows the client to 512kbit",
                wait_for(throttled, 3), quota.rules())
    if FIREWALL == "nftables":
        limits = box.sh("router1", "nft list set inet hotspotd upload_limits4").out
        suite.check("its upload is policed at 512kbit (its element's limit in the table)",
                    "%s limit rate over 64000 bytes/second" % quota.ip in limits, limits)
    else:
        police = "match ip src %s police rate 512kbit burst 96kbit" % quota.ip
        suite.check("its upload is policed at 512kbit (the batch given to tc)",
                    police in box.sh("router1", "cat /tmp/tc-batches").out)
    time.sleep(2)
    suite.check("once: the slowed session goes on", throttled() and quota.reaches_wan())
    if FIREWALL == "nftables":
        # The police holds the slowed upload back: the rest of the quota goes
        # both ways at 512kbit, in about half a minute.
        use_at_its_rates(quota, 55)
        within = 60
    else:
        upload(quota, 3300)
        within = 5
    stops = ended_cleanly(quota, "Session-Timeout", within)
    if stops:
        used = int(stops[-1]["Acct-Input-Octets"]) + int(stops[-1]["Acct-Output-Octets"])
        suite.check("the quota Stop reports at least the quota", used >= 5500000, stops[-1])

    ended_cleanly(idle, "Idle-Timeout", IDLE_SECONDS + 10)
    stop = (idle.accounting("Stop") or [{}])[-1]
    active = idle_active_until - started
    suite.check("after about the idle time from its last traffic (%.0f s after the logins began)"
                % active, IDLE_SECONDS <= int(stop.get("Acct-Session-Time", 0))
                <= active + IDLE_SECONDS + 8, stop)

    suite.check("the interim update arrives at the granted 60 s",
                wait_for(lambda: inter.accounting("Interim-Update"), 70 - (time.monotonic() - started)),
                inter.accounting("Interim-Update"))
    counted = set_counters(inter)
    interim = (inter.accounting("Interim-Update") or [{}])[0]
    down, up = int(interim.get("Acct-Output-Octets", -1)), int(interim.get("Acct-Input-Octets", -1))
    # The trickle goes on: the counters read now are a little ahead.
    suite.check("its octets are what the set counters saw",
                down >= 1 << 20 and up >= 200 * 1400 and 0 <= counted[0] - down < 4000
                and 0 <= counted[1] - up < 4000, (interim, counted))
    suite.check("at 60 s of session time", 59 <= int(interim.get("Acct-Session-Time", 0)) <= 62,
                interim)

    stops = ended_cleanly(timed, "Session-Timeout", 75 - (time.monotonic() - started))
    suite.check("the 60 s session ends at 60 s although traffic flows",
                stops and 59 <= int(stops[-1].get("Acct-Session-Time", 0)) <= 62, stops)


def burst_form_shapes(c):
    """A reply whose rate-limit text carries bursts shapes the client at its
    first pair: 1 Mbit/s up, 2 Mbit/s down."""
    if not suite.check("%s logs in with the burst form" % c.host, c.logs_in("burst", "pw")):
        return
    sent = lambda: int((re.search(r"Sent (\d+) bytes", box.sh(
        "router1", "tc -s class show dev br-lan classid %s" % c.htb_class).out) or [0, 0])[1])
    klass = box.sh("router1", "tc class show dev br-lan classid %s" % c.htb_class).out
    suite.check("its download class has the pair's download rate", "rate 2Mbit" in klass, klass)
    if FIREWALL == "nftables":
        limits = box.sh("router1", "nft list set inet hotspotd upload_limits4").out
        suite.check("its upload is limited at the pair's upload rate",
                    "%s limit rate over 125000 bytes/second" % c.ip in limits, limits)
    else:
        police = "match ip src %s police rate 1000kbit burst 187kbit" % c.ip
        suite.check("its upload is policed at the pair's upload rate (the batch given to tc)",
                    police in box.sh("router1", "cat /tmp/tc-batches").out)
    before, started = sent(), time.monotonic()
    got = download(c, "1m.bin")
    seconds = time.monotonic() - started
    # 1 MiB at 2 Mbit/s takes 4.2 s; unshaped it took a few milliseconds.
    suite.check("1 MiB takes its class 2 s at least", got == 1 << 20 and seconds >= 2
                and sent() - before >= 1 << 20, (got, seconds, before, sent()))
    c.logout()


def counting_rules_put_back(c):
    """An upload element deleted behind the daemon's back: the session
    would neither pass nor count, so the daemon puts its elements back."""
    def rules():
        return sorted(c.rules())
    before = rules()
    held = set_counters(c)[1] >= 0
    if FIREWALL == "nftables":
        element = "%s . %s" % (c.ip, c.mac)
        box.sh("router1", "nft delete element inet hotspotd upload4 '{ %s }'" % element)
    else:
        box.sh("router1", "ipset del HS_UP_LAN %s" % c.ip)
    suite.check("%s's upload element is deleted behind the daemon's back" % c.host,
                held and set_counters(c)[1] == -1, before)
    logged = "Counting rules of %s missing: restored" % c.ip
    suite.check("the daemon logs it and puts the elements back within seconds",
                wait_for(lambda: logged in box.log() and set_counters(c)[1] >= 0, 6),
                (set_counters(c), box.log()[-600:]))
    suite.check("each of them once", rules() == before,
                "\n".join(sorted(set(rules()) ^ set(before))))
    counted = set_counters(c)
    suite.check("and they count again",
                download(c, "100k.bin") == 100 << 10 and set_counters(c)[0] - counted[0] >= 100 << 10,
                (counted, set_counters(c)))


def backup_and_restore():
    kept, inter = box.client(6), box.client(2)
    suite.check("another quota client logs in and downloads",
                kept.logs_in("large", "pw") and download(kept, "100k.bin") == 100 << 10)
    trickle_in_background(kept, 60, every=2)
    mtimes = []
    for _ in range(3):
        mtimes.append(box.sh("router1", "stat -c %%Y %s" % BACKUP).out.strip())
        time.sleep(5.5)
    suite.check("the backup file is rewritten every ten seconds",
                len(set(mtimes)) >= 2 and len(set(mtimes)) <= 3, mtimes)
    suite.check("it names every active session",
                wait_for(lambda: any(kept.ip in line for line in backup_lines())
                         and any(inter.ip in line for line in backup_lines()), 11),
                backup_lines())
    line = [line for line in backup_lines() if kept.ip in line]
    before_state = firewall_state()
    pid = daemon_pid()
    killed_at = time.time()
    box.sh("router1", "kill -9 %s" % pid)
    suite.check("the daemon is killed with SIGKILL", pid and wait_for(lambda: daemon_pid() != pid, 5),
                box.status())
    # The service manager starts it again with its arguments (reload mode).
    r = box.respawned(pid, "--wait-port", "8081", "--timeout", "90")
    suite.check("and starts again in reload mode", r.rc == 0, r)
    first = [rec for rec in box.detail_records() if int(rec.get("Timestamp", 0)) >= int(killed_at)]
    suite.check("Accounting-On is the first accounting packet after the start",
                wait_for(lambda: [rec for rec in box.detail_records()
                                  if int(rec.get("Timestamp", 0)) >= int(killed_at)], 5)
                and [rec for rec in box.detail_records() if int(rec.get("Timestamp", 0))
                     >= int(killed_at)][0].get("Acct-Status-Type") == "Accounting-On", first)
    suite.check("the clients keep their access", kept.reaches_wan() and inter.reaches_wan())
    suite.check("no rule is installed twice", firewall_state() == before_state,
                "\n".join(sorted(set(firewall_state()) ^ set(before_state))))
    time.sleep(11)
    after = [line for line in backup_lines() if kept.ip in line]
    remaining = lambda lines: lines[0].split("|")[6] if lines else None
    # Only the trickle and reaches_wan's 1 KiB came since; counting the kept
    # rules' bytes again would take the 100 KiB download off once more.
    suite.check("the restored quota is not charged again for bytes counted before",
                remaining(line) and remaining(after)
                and 0 <= int(remaining(line)) - int(remaining(after)) < 20000, (line, after))
    return kept


PLANTED = "/tmp/planted-target"


def plant_at_fifo_paths():
    """What a local user could leave at the FIFOs' paths before a start."""
    box.sh("router1", "echo untouched > %s; echo '|02-00-00-00-01-01|' > /tmp/hostapd_macs;"
                      " ln -s %s /tmp/new_macs" % (PLANTED, PLANTED))


def cpu_ticks(pid):
    """User and system clock ticks the process has used."""
    fields = box.sh("router1", "cat /proc/%s/stat" % pid).out.rsplit(")", 1)[-1].split()
    return int(fields[11]) + int(fields[12]) if len(fields) > 12 else -1


def fifo_paths_replaced():
    modes = box.sh("router1", "stat -c '%F %a %u' /tmp/new_macs /tmp/hostapd_macs").out
    suite.check("a file and a link at the FIFOs' paths are replaced by root's FIFOs (0622)",
                modes.splitlines() == ["fifo 622 0"] * 2
                and box.sh("router1", "cat %s" % PLANTED).out == "untouched\n", modes)
    log = box.log()
    suite.check("each with a log line",
                "/tmp/hostapd_macs was a regular file, not a FIFO of root's: removed and made"
                " again" in log and "/tmp/new_macs was a symbolic link, not a FIFO of root's"
                in log, log[-1500:])
    pid = daemon_pid()
    before = cpu_ticks(pid)
    time.sleep(3)
    used = cpu_ticks(pid) - before
    # A reader spinning on a file took 300 ticks in 5 s.
    suite.check("the daemon does not spin (%d CPU ticks in 3 s)" % used, 0 <= used < 60, used)


def one_write(path, text):
    """The text written to the FIFO in a single write(2)."""
    return box.exec("router1", "python3", "-c",
                    "import os, sys\nfd = os.open(sys.argv[1], os.O_WRONLY | os.O_NONBLOCK)\n"
                    "os.write(fd, sys.argv[2].encode())", path, text)


def lease_conflicts(kept, inter):
    clients = (kept, inter)
    stops = [len(c.accounting("Stop")) for c in clients]
    forged = "".join("|02-00-00-00-09-%02X|%s|\n" % (i, c.ip) for i, c in enumerate(clients))
    r = one_write("/tmp/new_macs", forged)
    suite.check("two forged leases of logged-in clients' addresses in one write are both taken",
                r.rc == 0 and wait_for(lambda: all(
                    "Lease of %s to 02-00-00-00-09-%02X: the rules of its session go" % (c.ip, i)
                    in box.log() for i, c in enumerate(clients)), 3), (r, box.log()[-1500:]))
    suite.check("their clients still answer: both sessions go on, their rules back",
                wait_for(lambda: all("Lease of %s to 02-00-00-00-09-%02X not believed: %s still"
                                     " answers for it" % (c.ip, i, c.mac_dashed) in box.log()
                                     for i, c in enumerate(clients)), 10)
                and all(c.rules() and c.reaches_wan() for c in clients), box.log()[-1500:])
    time.sleep(2)
    suite.check("without a Stop", [len(c.accounting("Stop")) for c in clients] == stops,
                [c.accounting("Stop") for c in clients])

    # The client leaves its address; then the address is leased to another MAC.
    box.exec(kept.host, "ip", "-4", "addr", "flush", "dev", "eth0")
    box.sh("router1", "hotspotd --notify lease 02:00:00:00:09:09 %s" % kept.ip)
    stopped = lambda: kept.accounting("Stop")[stops[0]:]
    suite.check("a lease of the address of a client that has left it ends the session",
                wait_for(lambda: "%s no longer answers for %s" % (kept.mac_dashed, kept.ip)
                         in box.log() and kept.rules() == [], 10), (kept.rules(), box.log()[-800:]))
    suite.check("with a Stop of cause Lost-Carrier",
                wait_for(lambda: len(stopped()) == 1
                         and stopped()[0].get("Acct-Terminate-Cause") == "Lost-Carrier", 5),
                kept.accounting("Stop"))


def body():
    started = time.monotonic()
    box.up("--memory", "64", "--clients", "7", "--autostart", "1",
           "--ini", "max_inactive_time=%d" % IDLE_SECONDS)
    box.run("user", "inter", "pw", "Acct-Interim-Interval=60", "WISPr-Bandwidth-Max-Down=8388608",
            "WISPr-Bandwidth-Max-Up=8388608")
    box.run("user", "idle", "pw")
    box.run("user", "timed", "pw", "Session-Timeout=60")
    box.run("user", "quota", "pw", "WISPr-Bandwidth-Max-Down=16777216",
            "WISPr-Bandwidth-Max-Up=1048576", "Mikrotik-Total-Limit=5500000")
    box.run("user", "large", "pw", "Mikrotik-Total-Limit=500000000")
    box.run("user", "lastbytes", "pw", "WISPr-Bandwidth-Max-Down=8388608",
            "WISPr-Bandwidth-Max-Up=8388608")
    box.run("user", "burst", "pw", "Mikrotik-Rate-Limit=1M/2M 4M/8M 1M/2M 10/10")
    box.sh("router1", RECORD_TC_BATCHES)
    box.sh("router1", BLIND_LISTINGS)
    plant_at_fifo_paths()
    r = box.start("--wait-port", "8081", "--timeout", "90", daemon_args=["-r"])
    if not suite.check("the daemon starts with the hotspot enabled", r.rc == 0, r):
        return
    fifo_paths_replaced()
    records = box.detail_records()
    suite.check("Accounting-On is the first accounting packet",
                wait_for(lambda: box.detail_records(), 3)
                and box.detail_records()[0].get("Acct-Status-Type") == "Accounting-On", records)
    stop_counts_to_the_end(box.client(7))
    supervision()
    burst_form_shapes(box.client(3))
    counting_rules_put_back(box.client(2))
    lease_conflicts(backup_and_restore(), box.client(2))
    print("accounting suite took %.0f s" % (time.monotonic() - started), flush=True)


if __name__ == "__main__":
    main(suite, body, [box])
