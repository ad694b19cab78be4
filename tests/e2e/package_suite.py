#!/usr/bin/env python3
"""The OpenWrt package's own files in the simulated router: its installation
step (uci-defaults) on a stock router's configuration, the init script
under the service manager stand-in, the DHCP hotplug hook called by the
router's dnsmasq, the access points' listeners and their action hook, the
deployment file, on a router that names its access points as 23.05 does
(phy0-ap0, guest phy0-ap1). The access points' control sockets appear after
the service started and each gets a listener; a roam reaches the daemon
through the socket, the listener and the association hook, also after
`wifi` made the sockets anew and on a radio that came up later; the guest
network's rules are on phy0-ap1;
`service reload` keeps every session; a killed daemon is respawned and
restores its sessions; a lease that gives a logged-in client's address to
another device ends that session with its Stop through the DHCP hook;
`service stop` ends the rest with their Stops. The routers model the
OpenWrt release E2E_OPENWRT names (24.10 unless set); a second router keeps
the stock dnsmasq, without ipset and nftset."""
import os
import re
import subprocess
import time

from e2e import REPO, Sandbox, Suite, main, wait_for

suite = Suite("package")
box = Sandbox("e2e-pkg")
stock_box = Sandbox("e2e-pkg-stock")
# The OpenWrt release the routers model (sim/sandbox up --openwrt), and
# where its dnsmasq reads the daemon's file.
RELEASE = os.environ.get("E2E_OPENWRT", "24.10")
CONF_DIRS = {"23.05": "/tmp/dnsmasq.d", "24.10": "/tmp/dnsmasq.cfg01411c.d"}

DHCLIENT_SCRIPT = os.path.join(REPO, "sim", "standins", "dhclient-script")


ANN, BOB = box.client(1, "user1"), box.client(2, "user2")


def rules_of(address):
    return box.client_rules(address)


def daemon_pids():
    return re.findall(r"running: (\d+) hotspotd", box.status())


def dhclient(c, *extra):
    """The client's own dhclient, with the files `up` gave it."""
    base = os.path.join(box.dir, c.host)
    return subprocess.run(["ip", "netns", "exec", c.namespace, "dhclient",
                           "-4", "-sf", DHCLIENT_SCRIPT, "-cf", base + ".dhclient.conf",
                           "-lf", base + ".leases", "-pf", base + ".dhclient.pid"]
                          + list(extra) + ["eth0"], text=True, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=60)


def deployment_file():
    requests = box.cloud_requests()
    times = [r for r in requests if r["path"] == "/ap/utctime"]
    echoes = [r for r in requests if r["path"] == "/public-ip"]
    suite.check("the deployment file's time service and public-address echo are asked",
                times and dict(times[0]["headers"]).get("Host") == "time.hotspot.example:8888"
                and echoes, [(r["path"], r["headers"]) for r in requests][:5])


def listener(ifname):
    return "hostapd_cli -r -p /var/run/hostapd -i %s -a /usr/libexec/hotspotd/hostapd-event" % ifname


def listeners_follow_sockets():
    """The sockets appear a few seconds after the service started; the
    listeners' script looks every 5 s."""
    suite.check("each access point's socket, there only after the start, gets one hostapd_cli -r",
                wait_for(lambda: len(box.calls("hostapd_cli")) >= 2, 15)
                and sorted(box.calls("hostapd_cli")) == [listener("phy0-ap0"), listener("phy0-ap1")],
                box.calls("hostapd_cli"))


def roam():
    r = BOB.move(1)
    suite.check("a roam reaches the daemon's FIFO through the listener and the association hook",
                r.rc == 0 and "association of 02-00-00-00-01-02 written" in r.out, r)


def roam_after_wifi():
    r = box.sh("router1", "wifi")
    moved = BOB.move(1)
    suite.check("after `wifi` made the sockets anew the listeners reconnect (no new one started)"
                " and a roam reaches the daemon",
                r.rc == 0 and moved.rc == 0 and "association of 02-00-00-00-01-02 written" in moved.out
                and len(box.calls("hostapd_cli")) == 2, (r, moved, box.calls("hostapd_cli")))


def late_radio():
    r = box.run("radio", "phy1-ap0")
    suite.check("a radio that comes up after the start gets its listener",
                r.rc == 0 and wait_for(lambda: listener("phy1-ap0") in box.calls("hostapd_cli"), 10),
                (r, box.calls("hostapd_cli")))
    moved = box.run("move", "--client", "1", "--router", "1", "--ap", "phy1-ap0")
    suite.check("a roam on the late radio reaches the daemon",
                moved.rc == 0 and "association of 02-00-00-00-01-01 written" in moved.out, moved)


def guest_device_rules():
    rules = box.sh("router1", "iptables-save; tc qdisc show dev phy0-ap1").out
    suite.check("the guest network's rules and shaping roots are on phy0-ap1, none on wlan0-1",
                "-s 192.168.55.0/24 -i phy0-ap1 -j ACCEPT" in rules
                and "! -s 192.168.55.0/24 -i phy0-ap1 -j DROP" in rules
                and "qdisc htb 1: root" in rules and "wlan0-1" not in rules, rules)


def reload_keeps():
    pids, stops = daemon_pids(), len(box.detail_records())
    r = box.sh("router1", "/etc/init.d/hotspotd reload")
    suite.check("service reload: SIGHUP, the same process, every session kept, no Stop",
                r.rc == 0 and wait_for(lambda: "End ReloadHS()" in box.log().split("SIGHUP")[-1], 45)
                and daemon_pids() == pids and ANN.reaches_wan() and BOB.reaches_wan()
                and not ANN.accounting("Stop") and not BOB.accounting("Stop"),
                (r, pids, daemon_pids(), len(box.detail_records()) - stops))


def crash_respawns():
    pids = daemon_pids()
    box.sh("router1", "kill -KILL %s" % pids[0])
    # The new run's own log: the earlier runs logged End ReloadHS() too.
    r = box.respawned(pids[0], "--wait-log", "End ReloadHS()", "--timeout", "45")
    suite.check("a killed daemon is respawned and restores its sessions",
                r.rc == 0 and daemon_pids() and daemon_pids() != pids
                and wait_for(lambda: ANN.reaches_wan() and BOB.reaches_wan(), 15)
                and not ANN.accounting("Stop"), (r, pids, daemon_pids(), box.status()[-800:]))


def lease_conflict():
    r = dhclient(ANN, "-r")
    box.sh("router1", "sed -i 's/^%s,.*/%s,%s/; /^%s,/d' /etc/sandbox-dhcp-hosts;"
           " kill -HUP $(pidof dnsmasq)" % (BOB.mac, BOB.mac, ANN.ip, ANN.mac))
    dhclient(BOB, "-r")
    got = dhclient(BOB, "-1")
    given = box.sh(BOB.host, "ip -4 -br addr show eth0").out
    suite.check("the released address is given to another device",
                r.returncode == 0 and got.returncode == 0 and ANN.ip + "/" in given,
                (r.stdout, got.stdout, given))
    ended = wait_for(lambda: ANN.accounting("Stop") and not rules_of(ANN.ip), 10)
    suite.check("the DHCP hook's lease event ends the old client's session with its Stop, rules"
                " gone", ended, (ANN.accounting("Stop"), rules_of(ANN.ip), box.log()[-1500:]))


def service_stop():
    began = time.monotonic()
    r = box.sh("router1", "/etc/init.d/hotspotd stop")
    took = time.monotonic() - began
    suite.check("service stop: SIGTERM, every session's Stop, an exit within the term_timeout",
                r.rc == 0 and not daemon_pids() and took < 15
                and wait_for(lambda: BOB.accounting("Stop"), 5)
                and BOB.accounting("Stop")[-1].get("Acct-Terminate-Cause") == "Admin-Reset"
                and not rules_of(BOB.ip) and re.search(r" 0 hotspotd$", box.status(), re.M),
                (r, took, BOB.accounting("Stop"), box.status()[-600:]))
    r = box.sh("router1", "pgrep -f '[h]ostapd_cli'")
    suite.check("service stop ends the access points' listeners too", r.rc == 1, r)


UCI_DEFAULTS = os.path.join(REPO, "openwrt", "hotspotd", "files", "hotspotd.uci-defaults")
# A stock image's web server (LuCI's) and LAN address, in a copy of the
# router's configuration the installation step works on.
STOCK = ("mkdir -p /tmp/stock/save && cp -r /etc/config /tmp/stock/config &&"
         " printf \"config uhttpd 'main'\\n\\tlist listen_http '0.0.0.0:80'\\n"
         "\\tlist listen_http '[::]:80'\\n\\tlist listen_https '0.0.0.0:443'\\n\""
         " > /tmp/stock/config/uhttpd && export SANDBOX_UCI_CONFDIR=/tmp/stock/config"
         " SANDBOX_UCI_SAVEDIR=/tmp/stock/save && uci set network.lan.ipaddr=192.168.1.1 &&"
         " uci set firewall.@defaults[0].flow_offloading=1 && uci commit")


def install_step():
    """The package's uci-defaults script as the installation runs it, on a
    stock router's configuration: LuCI's web server leaves port 80, the LAN
    moves to 10.200.0.1, flow offloading goes off, dnsmasq restarts; a
    second run changes nothing more."""
    uci = "SANDBOX_UCI_CONFDIR=/tmp/stock/config SANDBOX_UCI_SAVEDIR=/tmp/stock/save uci -q get "
    r = box.sh("router1", STOCK)
    suite.check("a stock configuration to install on", r.rc == 0, r)
    for run in ("first", "second"):
        calls_before = len(box.calls())
        r = box.sh("router1", "SANDBOX_UCI_CONFDIR=/tmp/stock/config"
                   " SANDBOX_UCI_SAVEDIR=/tmp/stock/save sh %s" % UCI_DEFAULTS)
        got = [box.sh("router1", uci + key).out.strip() for key in (
            "uhttpd.main.listen_http", "uhttpd.main.listen_https", "network.lan.ipaddr",
            "firewall.@defaults[0].flow_offloading")]
        calls = box.calls()[calls_before:]
        suite.check("install step (%s run): LuCI on 8080, the LAN at 10.200.0.1, no flow"
                    " offloading" % run, r.rc == 0 and got == [
                        "0.0.0.0:8080 [::]:8080", "0.0.0.0:443", "10.200.0.1", "0"], (r, got))
        restarted = [c for c in calls if c.endswith(" restart")]
        want = (["/etc/init.d/uhttpd restart", "/etc/init.d/dnsmasq restart"] if run == "first"
                else ["/etc/init.d/dnsmasq restart"])
        suite.check("install step (%s run): restarts %s" % (run, ", ".join(want)), restarted == want,
                    calls)


def conf_dir_found():
    text = box.sh("router1", "cat %s/hotspotd.conf" % CONF_DIRS[RELEASE]).out
    suite.check("the daemon's dnsmasq file is in %s's conf-dir" % RELEASE,
                text.startswith("# Written whole by hotspotd"), text)


def stock_dnsmasq():
    """A router that kept the stock dnsmasq (no ipset, no nftset): the
    daemon says the walled garden by name is off and writes nothing that
    dnsmasq would refuse; DNS and DHCP keep working."""
    stock_box.up("--memory", "64", "--clients", "1", "--openwrt", RELEASE, "--dnsmasq", "stock")
    client = stock_box.client(1, "user1")
    stock_box.run("user", client.user, "pw")
    r = stock_box.start("--wait-log", "End DoNAT()", "--timeout", "90")
    restarted = stock_box.sh("router1", "/etc/init.d/dnsmasq restart")
    answer = stock_box.dns_answer(client.host, "10.200.0.1", "hotspot.example")
    conf = stock_box.sh("router1", "cat %s/hotspotd.conf 2>/dev/null" % CONF_DIRS[RELEASE]).out
    suite.check("stock dnsmasq: one log line says the walled garden by name is off, and why",
                r.rc == 0 and "Walled garden by name off: the router's dnsmasq has no ipset"
                in stock_box.log(), stock_box.log()[-1500:])
    suite.check("stock dnsmasq: no line it would refuse; it restarts and still answers names",
                "ipset=" not in conf and "nftset=" not in conf and restarted.rc == 0
                and answer and answer["rcode"] == 0 and answer["answers"],
                (conf, restarted, answer))
    renewed = stock_box.sh(client.host, "ip -4 -br addr show eth0")
    suite.check("stock dnsmasq: the client keeps its lease and logs in",
                client.ip + "/" in renewed.out and client.logs_in(client.user, "pw"), renewed)
    stock_box.down()


def luci_leaves_port_80():
    """A stock image's uhttpd (LuCI) holds port 80 and 443; the package's
    installation step moves it to 8080 on the router itself, so the portal
    gets port 80."""
    box.sh("router1", "printf \"config uhttpd 'main'\\n\\tlist listen_http '0.0.0.0:80'\\n"
           "\\tlist listen_http '[::]:80'\\n\\tlist listen_https '0.0.0.0:443'\\n\""
           " > /etc/config/uhttpd && /etc/init.d/uhttpd start")
    listening = "ss -ltnp | grep -E ':(80|443|8080) ' | sort"
    before = box.sh("router1", listening).out
    r = box.sh("router1", "sh %s" % UCI_DEFAULTS)
    after = box.sh("router1", listening).out
    suite.check("a stock uhttpd holds port 80; the installation step moves it to 8080 and 443 stays",
                re.search(r":80 .*uhttpd", before) and r.rc == 0
                and not re.search(r":80 ", after) and re.search(r":8080 .*uhttpd", after)
                and re.search(r":443 .*uhttpd", after), (before, r, after))


def body():
    started = time.monotonic()
    box.up("--memory", "64", "--clients", "2", "--autostart", "1", "--controller",
           "--openwrt", RELEASE, "--wifi-names", "phy")
    install_step()
    luci_leaves_port_80()
    r = box.sh("router1", "ls -A /var/run/hostapd")
    suite.check("no access point's control socket before the service starts",
                r.rc == 0 and not r.out.strip(), r)
    for c in (ANN, BOB):
        box.run("user", c.user, "pw", "Session-Timeout=86400")
    r = box.start("--wait-log", "End scontroller_setup()", "--timeout", "90", daemon_args=["-r"])
    if not suite.check("the init script starts the daemon under the service manager",
                       r.rc == 0 and wait_for(lambda: box.sh("router1", "ss -ltn | grep -q ':8081 '").rc == 0, 20)
                       and "hotspotd" in box.sh("router1", "ss -ltnp | grep '0.0.0.0:80 '").out,
                       r):
        return
    deployment_file()
    conf_dir_found()
    listeners_follow_sockets()
    suite.check("two clients with their leases log in",
                all(c.logs_in(c.user, "pw") for c in (ANN, BOB))
                and ANN.reaches_wan() and BOB.reaches_wan())
    roam()
    roam_after_wifi()
    late_radio()
    guest_device_rules()
    reload_keeps()
    crash_respawns()
    lease_conflict()
    service_stop()
    box.down()
    stock_dnsmasq()
    print("package suite took %.0f s" % (time.monotonic() - started), flush=True)


if __name__ == "__main__":
    main(suite, body, [box, stock_box])
