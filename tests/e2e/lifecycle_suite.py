#!/usr/bin/env python3
"""The daemon's life cycle end to end, with real FreeRADIUS writing its
detail file and the daemon under libfaketime: the wall clock stepped a year
forward and back changes no session's time; SIGHUP re-executes the daemon in
place with every session kept; SIGTERM ends every session with its Stop and
leaves no rule; a daemon killed with SIGKILL is followed by a plain start
that takes over its sessions (a young backup) or stops them (an old one),
and removes the rules no session owns: never access without a session.
While the hotspot is enabled, a client without a session forwards nothing
while the daemon is stopped (also after a reload of fw4), while it starts,
across a restart it asks for and once the service manager gave up on it,
and the router still answers the LAN; with the hotspot off by its setting
a stop leaves a plain router. A healthy start, login, logout and stop
print nothing that looks like a failure and log nothing at error level."""
import re
import threading
import time

from e2e import FIREWALL, Sandbox, Suite, main, wait_for

suite = Suite("lifecycle")
box = Sandbox("e2e-life")

BACKUP = "/tmp/backup_users.txt"
CONFIG = "/etc/tolvarinmeshconfig.ini"
YEAR = 365 * 24 * 3600
STRAY = "10.200.0.77"  # an address no session ever had
# A client's access as each firewall holds it, for the stray address.
STRAY_RULES = {
    "iptables": "ipset add HS_UP_LAN %s,02:00:00:00:00:77; ipset add HS_DOWN %s",
    "nftables": "nft add element inet hotspotd upload4 '{ %s . 02:00:00:00:00:77 }';"
                " nft add element inet hotspotd download4 '{ %s : 1:77 }'",
}


ANN, BOB, CID, DEE = (box.client(n, "user%d" % n) for n in (2, 3, 4, 5))
# What iptables, nft and tc print when a delete finds nothing to delete,
# and iptables' other complaints of a command gone wrong.
FAILURE_LOOKS = ("Bad rule", "Error:", "No chain/target/match", "Couldn't load target")


def login(c):
    return c.logs_in(c.user, "pw")


def rules_of(address):
    return box.client_rules(address)


def backup_fields(c):
    """The client's backup line split at its bars, or None."""
    lines = [line for line in box.sh("router1", "cat %s" % BACKUP).out.splitlines()
             if line.split("|")[1:2] == [c.ip]]
    return lines[0].split("|") if lines else None


def backup_snapshot(c):
    """The client's backup fields and the file's time stamp (the kernel's
    clock, which libfaketime does not touch)."""
    out = box.sh("router1", "stat -c %%Y %s; cat %s" % (BACKUP, BACKUP)).out.splitlines()
    lines = [line for line in out[1:] if line.split("|")[1:2] == [c.ip]]
    return (lines[0].split("|"), int(out[0])) if out and lines else (None, None)


def next_backup(c, after_stamp):
    """The first snapshot written after the time stamp (within 12 s)."""
    deadline = time.monotonic() + 12
    while time.monotonic() < deadline:
        fields, stamp = backup_snapshot(c)
        if stamp is not None and stamp > after_stamp:
            return fields, stamp
        time.sleep(0.3)
    return None, None


def daemon_pids():
    return re.findall(r"running: (\d+) hotspotd", box.status())


def exits():
    return box.status().split("exits (pid status name):")[1].split("output:")[0]


def printed():
    """What the daemon has printed since the router came up."""
    return box.status().split("output:\n", 1)[-1]


def error_records(log_lines):
    """The syslog records of error level or worse (<PRI>: facility * 8 + level)."""
    return [line for line in log_lines
            if (m := re.match(r"<(\d+)>", line)) and int(m.group(1)) % 8 <= 3]


def start(plain=False):
    r = box.start("--faketime", "--wait-log", "End ReloadHS()" if not plain else "End DoNAT()",
                  "--timeout", "90", daemon_args=[] if plain else ["-r"])
    return r.rc == 0 and wait_for(lambda: box.sh("router1", "ss -ltn | grep -q ':8081 '").rc == 0, 10)


def router_answers(c):
    """The router's own services answer the client: its DNS server, its
    administration on 10.200.0.1:8080 (a stand-in page for 30 s: the
    service manager's stop ends what the router's init runs) and its DHCP.
    What did not answer, or ""."""
    box.sh("router1", "mkdir -p /tmp/admin && echo ROUTER-ADMIN > /tmp/admin/index.html &&"
           " (setsid timeout 30 python3 -m http.server --bind 10.200.0.1 --directory /tmp/admin"
           " 8080 >/dev/null 2>&1 < /dev/null &)")
    wait_for(lambda: box.sh("router1", "ss -ltn | grep -q '10.200.0.1:8080 '").rc == 0, 5)
    lease = box.run("renew", "--client", str(c.n))
    missing = {
        "DNS": box.dns_query(c.host, "10.200.0.1", "web.test") != "rcode 0 198.51.100.10",
        "administration": c.http_code("http://10.200.0.1:8080/", timeout=5) != "200",
        "DHCP": lease.rc != 0 or "fixed-address %s;" % c.ip not in lease.out,
    }
    return " ".join(name for name, failed in missing.items() if failed)


def stopped_and_closed(when):
    suite.check("%s: a client without a session forwards nothing (no file, no ping)" % when,
                ANN.closed())
    missing = router_answers(ANN)
    suite.check("%s: the router still answers it (DNS, its administration, DHCP)" % when,
                not missing, missing)


def probes_while(action):
    """Runs action() on a thread while the client without a session fetches
    the WAN host's file, a try every half second at most (at most 200 of
    them); the action's result and the HTTP codes got."""
    result, codes = {}, []
    worker = threading.Thread(target=lambda: result.update(r=action()))
    worker.start()
    while worker.is_alive() and len(codes) < 200:
        began = time.monotonic()
        codes.append(ANN.http_code(timeout=2))
        time.sleep(max(0.0, 0.5 - (time.monotonic() - began)))
    worker.join()
    return result.get("r"), codes


def log_in_all(clients):
    return all(login(c) for c in clients) and all(c.reaches_wan() for c in clients)


def clock_steps():
    """The daemon's clock a year ahead, then a year behind the machine's."""
    suite.check("two clients log in", log_in_all([ANN, BOB]))
    start_id = wait_for(lambda: ANN.accounting("Start"), 5) and ANN.accounting("Start")[-1]
    for name, offset in (("a year forward", YEAR), ("a year back", -YEAR)):
        # Times between two writes of the backup (every ten seconds), the
        # clock stepped in between.
        before, written = next_backup(ANN, backup_snapshot(ANN)[1] or 0)
        box.exec("router1", "date", "--set", "@%d" % (int(time.time()) + offset))
        # At once: the daemon's own time service (retried with its
        # controller set-up every 33 s) sets the real time again.
        logged_in_back = offset < 0 and login(CID)
        after, rewritten = next_backup(ANN, written or 0)
        elapsed = rewritten - written if after and before else None
        ok = before and after and after[8] == before[8]
        spent = int(before[5]) - int(after[5]) if ok else None
        used = int(after[10]) - int(before[10]) if ok else None
        suite.check("%s: the session goes on with its own id" % name,
                    ok and ANN.reaches_wan(), (before, after))
        suite.check("%s: remaining time fell by the time that passed, no more, no less" % name,
                    spent is not None and abs(spent - elapsed) <= 2, (spent, elapsed))
        suite.check("%s: the time used grew by as much" % name,
                    used is not None and abs(used - elapsed) <= 2, (used, elapsed))
    # The daemon's own wall clock was stepped: the login right after the step
    # back got a session id stamped a year back.
    suite.check("a login after the step back is stamped with the stepped clock",
                logged_in_back and wait_for(lambda: CID.accounting("Start"), 5)
                and CID.accounting("Start")[-1].get("Acct-Session-Id", "")[4:6]
                == time.strftime("%y", time.gmtime(time.time() - YEAR)),
                CID.accounting("Start"))
    box.exec("router1", "date", "--set", "@%d" % int(time.time()))
    return start_id


def hangup():
    pids, exited = daemon_pids(), exits()
    ids = {c.ip: backup_fields(c)[8] for c in (ANN, BOB, CID) if backup_fields(c)}
    box.sh("router1", "kill -HUP %s" % pids[0])
    suite.check("SIGHUP: the daemon reloads in place (the same pid, no exit)",
                wait_for(lambda: "End ReloadHS()" in box.log().split("SIGHUP")[-1], 20)
                and daemon_pids() == pids and exits() == exited, (pids, exited, exits()))
    suite.check("SIGHUP: every session is kept with its rules and its id",
                wait_for(lambda: all(c.reaches_wan() for c in (ANN, BOB, CID)), 10)
                and {c.ip: (backup_fields(c) or [""] * 9)[8] for c in (ANN, BOB, CID)} == ids,
                ids)
    suite.check("SIGHUP: no Stop was sent",
                not any(c.accounting("Stop") for c in (ANN, BOB, CID)))


def terminate(start_record):
    pids = daemon_pids()
    stopped_at = time.monotonic()
    # The service manager's SIGTERM: a SIGTERM from anyone else ends in a
    # respawn.
    box.stop()
    gone = wait_for(lambda: not daemon_pids(), 12)
    took = time.monotonic() - stopped_at
    print("SIGTERM to exit: %.1f s" % took, flush=True)
    suite.check("SIGTERM: the daemon exits with status 0 within 10 s",
                gone and took <= 10 and re.search(r"^%s 0 hotspotd$" % pids[-1], exits(), re.M),
                (took, exits()))
    stops = {c.ip: c.accounting("Stop") for c in (ANN, BOB, CID)}
    suite.check("SIGTERM: every session's Stop is in the detail file",
                all(len(s) == 1 for s in stops.values()), stops)
    ann = stops[ANN.ip]
    suite.check("SIGTERM: the Stop carries the Start's id and the whole session's time",
                start_record and ann and ann[0].get("Acct-Session-Id")
                == start_record.get("Acct-Session-Id")
                and int(ann[0].get("Acct-Session-Time", 0)) >= 30, (start_record, ann))
    suite.check("SIGTERM: no per-client rule is left",
                not any(rules_of(c.ip) for c in (ANN, BOB, CID)),
                [rules_of(c.ip) for c in (ANN, BOB, CID)])
    stopped_and_closed("stopped")
    if FIREWALL == "nftables":
        r = box.run("fw4-reload")
        suite.check("stopped, after a reload of fw4: still nothing forwards",
                    r.rc == 0 and ANN.closed(), r)


def start_probed():
    """The first start after the stop, tried from a client without a
    session all along: nothing passes before its captive chains stand."""
    started, codes = probes_while(start)
    suite.check("during a start after the stop nothing forwards (%d tries)" % len(codes),
                started and codes and "200" not in codes, codes)
    return started


def killed_then_plain_start(young):
    what = "a young backup" if young else "an old backup"
    started = start_probed() if young else start()
    suite.check("%s: two clients log in" % what, started and log_in_all([ANN, BOB]))
    ids = {c.ip: wait_for(lambda: backup_fields(c), 12) and backup_fields(c)[8]
           for c in (ANN, BOB)}
    stops_before = {c.ip: len(c.accounting("Stop")) for c in (ANN, BOB)}
    # A crash the service manager does not follow up: the plain start below
    # is the next run.
    box.stop("--kill")
    box.sh("router1", STRAY_RULES[FIREWALL] % (STRAY, STRAY))
    if not young:
        box.sh("router1", "touch -d '-300 seconds' %s" % BACKUP)
    suite.check("%s: after SIGKILL a plain start keeps the earlier chains" % what,
                start(plain=True), box.log()[-2000:])
    log = box.log().split("End DoNAT()")[-2] if box.log().count("End DoNAT()") > 1 else box.log()
    new_stops = {c.ip: c.accounting("Stop")[stops_before[c.ip]:] for c in (ANN, BOB)}
    if young:
        suite.check("%s: every session is restored with its id and its access" % what,
                    all(c.reaches_wan() for c in (ANN, BOB))
                    and {c.ip: backup_fields(c) and backup_fields(c)[8] for c in (ANN, BOB)}
                    == ids and not any(new_stops.values()), (ids, new_stops))
    else:
        suite.check("%s: every session ends with a Stop (NAS-Reboot) under its id" % what,
                    wait_for(lambda: all(c.accounting("Stop")[stops_before[c.ip]:]
                                         for c in (ANN, BOB)), 5)
                    and all(c.accounting("Stop")[-1].get("Acct-Terminate-Cause") == "NAS-Reboot"
                            and c.accounting("Stop")[-1].get("Acct-Session-Id") == ids[c.ip]
                            for c in (ANN, BOB)),
                    {c.ip: c.accounting("Stop") for c in (ANN, BOB)})
        suite.check("%s: and its clients are captive with no rule left" % what,
                    all(c.captive() and not rules_of(c.ip) for c in (ANN, BOB)),
                    [rules_of(c.ip) for c in (ANN, BOB)])
    suite.check("%s: the rule no session owned is removed and logged" % what,
                not rules_of(STRAY) and "Rules of %s removed" % STRAY in box.log(),
                (rules_of(STRAY), log[-1500:]))
    box.stop()


def firewall_switched_after_kill():
    """A run killed on one firewall, the next started on the other: the
    first one's captive chains, which would still drop what the second lets
    pass, are gone."""
    other = "nftables" if FIREWALL == "iptables" else "iptables"
    setting = "sed -i 's/^firewall_backend = .*/firewall_backend = %s ;/' " + CONFIG
    suite.check("switch: a client logs in on %s" % FIREWALL,
                start() and login(CID) and CID.reaches_wan())
    stops_before = len(CID.accounting("Stop"))
    box.stop("--kill")
    box.sh("router1", setting % other)
    # The client without a session meets the killed run's chains, then the
    # new run's guard: it forwards nothing until the new chains stand.
    started, codes = probes_while(lambda: start(plain=True))
    suite.check("switch: nothing forwards during the start on %s (%d tries)" % (other, len(codes)),
                codes and "200" not in codes, codes)
    suite.check("switch: started on %s, the chains of %s are gone" % (other, FIREWALL),
                started and not box.captive_chains_standing(firewall=FIREWALL)
                and "The captive firewall an earlier run left on %s is removed" % FIREWALL
                in box.log(), box.log()[-1500:])
    suite.check("switch: the earlier run's session ends with a Stop, its client captive",
                wait_for(lambda: len(CID.accounting("Stop")) > stops_before, 5) and CID.captive(),
                CID.accounting("Stop"))
    box.stop()
    box.sh("router1", setting % FIREWALL)


def requested_restart_and_given_up():
    """A restart the daemon asks for (a SIGTERM that is not the service
    manager's ends through the same exit as a certificate upload or a WAN
    change), then a daemon that keeps failing (its configuration gone)
    until the service manager gives up. The service manager's pace is not
    what is tested: its respawn timeout is cut to 1 s here."""
    box.sh("router1", "sed -i 's/respawn 3600 5 5/respawn 3600 1 5/' /etc/init.d/hotspotd")
    if not suite.check("restart: the daemon runs", start()):
        return
    pid = daemon_pids()[0]
    box.sh("router1", "kill -TERM %s" % pid)
    respawned, codes = probes_while(
        lambda: box.respawned(pid, "--wait-log", "End ReloadHS()", "--timeout", "60"))
    suite.check("restart: from its exit until the next run's chains stand nothing forwards"
                " (%d tries)" % len(codes),
                respawned.rc == 0 and codes and "200" not in codes, (respawned, codes))
    suite.check("restart: then the client is sent to the portal", wait_for(ANN.captive, 10))
    box.sh("router1", "mv %s %s.kept" % (CONFIG, CONFIG))
    pid = daemon_pids()[0]
    box.sh("router1", "kill -TERM %s" % pid)
    given_up = None
    for _ in range(10):
        r = box.respawned(pid, "--timeout", "30")
        if r.rc != 0:
            given_up = "gave hotspotd up" in r.err
            break
        pid = int(r.out.split()[-1])
    suite.check("the service manager gives up on a daemon that keeps failing", given_up,
                box.status())
    stopped_and_closed("given up")
    box.stop()
    box.sh("router1", "mv %s.kept %s; sed -i 's/respawn 3600 1 5/respawn 3600 5 5/'"
           " /etc/init.d/hotspotd" % (CONFIG, CONFIG))


def hotspot_off():
    """With the hotspot disabled by its setting the router is a plain one,
    running or stopped."""
    box.sh("router1", "sed -i 's/^autostart = .*/autostart = 0 ;/' " + CONFIG)
    r = box.start("--faketime", "--wait-port", "8081", "--timeout", "90", daemon_args=["-r"])
    suite.check("hotspot off: the client without a session forwards while the daemon runs",
                r.rc == 0 and ANN.reaches_wan() and ANN.pings(), r)
    box.stop()
    suite.check("hotspot off: and after a stop", ANN.reaches_wan() and ANN.pings())
    if FIREWALL == "nftables":
        r = box.run("fw4-reload")
        suite.check("hotspot off: and after a reload of fw4", r.rc == 0 and ANN.reaches_wan(), r)
    box.sh("router1", "sed -i 's/^autostart = .*/autostart = 1 ;/' " + CONFIG)


def healthy_run_is_quiet():
    """A fresh router's plain start, a login, the logout and the service
    manager's stop: the deletes that clear what an earlier run may have
    left (or rows the chains never hold) print nothing, and no normal state
    (no group, no earlier run) is logged as an error."""
    printed_before, logged_before = len(printed()), len(box.log().splitlines())
    ran = start(plain=True) and login(DEE) and DEE.reaches_wan()
    ran = ran and DEE.logout().rc == 0 and wait_for(DEE.captive, 5)
    box.stop()
    suite.check("healthy run: a plain start, a login, the logout and a stop",
                ran and wait_for(lambda: not daemon_pids(), 12), box.log()[-2000:])
    output = printed()[printed_before:]
    noise = [line for line in output.splitlines() if any(p in line for p in FAILURE_LOOKS)]
    suite.check("healthy run: nothing printed looks like a failure (%s)" % ", ".join(FAILURE_LOOKS),
                not noise, output[-3000:])
    errors = error_records(box.log().splitlines()[logged_before:])
    suite.check("healthy run: nothing logged at error level", not errors, errors)


def body():
    started = time.monotonic()
    box.up("--memory", "64", "--clients", "5", "--autostart", "1")
    for c in (ANN, BOB, CID, DEE):
        box.run("user", c.user, "pw", "Session-Timeout=86400")
    healthy_run_is_quiet()
    if not suite.check("the daemon starts under libfaketime", start(), box.log()[-2000:]):
        return
    start_record = clock_steps()
    hangup()
    terminate(start_record)
    killed_then_plain_start(young=True)
    killed_then_plain_start(young=False)
    firewall_switched_after_kill()
    requested_restart_and_given_up()
    hotspot_off()
    print("lifecycle suite took %.0f s" % (time.monotonic() - started), flush=True)


if __name__ == "__main__":
    main(suite, body, [box])
