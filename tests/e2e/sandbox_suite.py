#!/usr/bin/env python3
"""The sandbox itself: router file system and tools, the init's exit
records, the stand-ins, iptables-legacy inside the router, clean teardown;
a group of routers with their own memory sizes, the group key, clients on
any router and a client's move between routers. Uses a trivial program in
place of the daemon."""
import os
import signal
import subprocess
import time

from e2e import REPO, SANDBOX, Sandbox, Suite, main, wait_for

FAKE = os.path.join(REPO, "tests", "e2e", "fixtures", "fake_daemon")
suite = Suite("sandbox")
box = Sandbox("e2e-sbx")
broken = Sandbox("e2e-sbx-broken")
group = Sandbox("e2e-sbx-group")


def namespaces():
    return subprocess.run(["ip", "netns", "list"], text=True, stdout=subprocess.PIPE).stdout


def init_processes(name):
    marker = "/run/hotspotd-sandbox/%s/" % name
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if marker.encode() in f.read():
                    found.append(pid)
        except OSError:
            pass
    return found


def router_files():
    r = box.sh("router1", "grep -c hotspot.example /etc/hosts; grep MemTotal /proc/meminfo;"
               " grep machine /proc/cpuinfo; ls /www/tolvarinmesh; test -S /dev/log && echo devlog;"
               " ls /etc/ssl_cert.pem; grep -c '^rad_server = 192.0.2.1 ;' /etc/tolvarinmeshconfig.ini")
    suite.check("router sees its own /etc/hosts, /proc views, pages, /dev/log, certificate, ini",
                r.rc == 0 and "MemTotal:          65536 kB" in r.out and "Test Model X" in r.out
                and "login.html" in r.out and "admin.html" in r.out and "devlog" in r.out
                and "/etc/ssl_cert.pem" in r.out, r)
    with open("/etc/hosts") as f:
        suite.check("machine's /etc/hosts is untouched", "hotspot.example" not in f.read())
    suite.check("machine has no /www", not os.path.exists("/www"))


def uci_standin():
    r = box.sh("router1", "uci set network.lan.netmask=255.255.240.0;"
               " uci get network.lan.netmask; grep -c 255.255.240.0 /etc/config/network;"
               " uci commit network; grep -c 255.255.240.0 /etc/config/network")
    suite.check("uci get sees an uncommitted value; commit writes the file",
                r.out.split() == ["255.255.240.0", "0", "1"], r)
    cases = [
        ("uci get firewall.@rule[-1].name", "BlockAll", 0),
        ("uci get firewall.@zone[1].name", "wan", 0),
        ("uci get wireless.radio0.htmode", "HT40+", 0),
        ("uci get dhcp.@dnsmasq[0].server", "/ap.hotspot.example/10.200.0.1", 0),
        ("uci -q get network.lan.nothing", "", 1),
        ("uci -q get nosuchpackage.x.y", "", 1),
    ]
    for command, want, want_rc in cases:
        r = box.sh("router1", command)
        suite.check("%s -> %r" % (command, want), r.out.strip() == want and r.rc == want_rc, r)
    r = box.sh("router1", "id=$(uci add firewall rule); uci set firewall.@rule[-1].name='Allow X';"
               " uci get firewall.$id.name; uci delete firewall.@rule[-1];"
               " uci get firewall.@rule[-1].name")
    suite.check("uci add, @type[-1] and delete", r.out.split("\n")[:2] == ["Allow X", "BlockAll"], r)
    calls = box.calls("uci")
    suite.check("each uci call is recorded", "uci set network.lan.netmask=255.255.240.0" in calls
                and "uci -q get network.lan.nothing" in calls, calls)


def platform_standins():
    r = box.sh("router1", "date --set=\"2020-01-01 10:00:00\" 2>&1; date --set=\"garbage\" 2>&1;"
               " date +%Y; iwinfo | grep -v '^ ' | awk '{print $1}' | grep -v '^$';"
               " ubus call network.interface.wan status | jsonfilter -e '@[\"ipv4-address\"][0].address';"
               " killall uqmi; service network restart; /etc/init.d/odhcpd restart; echo rc=$?")
    lines = r.out.splitlines()
    suite.check("date --set answers like the tool but leaves the clock alone",
                len(lines) > 2 and "2020" in lines[0] and "date: invalid date" in lines[1]
                and lines[2] == time.strftime("%Y"), r)
    suite.check("iwinfo lists wlan0 then its virtual interface; ubus gives the WAN address",
                lines[3:6] == ["wlan0", "wlan0-1", "192.0.2.2"], r)
    r = box.sh("router1", "ls /sys/class/ieee80211; iw phy phy0 info | grep -c ' MHz .*dBm';"
               " iwinfo phy0 info | grep -c Tx-Power; ls /sys/class/net | grep -c br-lan")
    suite.check("the router has one radio, phy0, with 11 channels, and its own net class",
                r.out.split() == ["phy0", "11", "1", "1"], r)
    calls = box.calls()
    suite.check("service and init-script calls are recorded and succeed", "rc=0" in lines
                and "service network restart" in calls and "/etc/init.d/odhcpd restart" in calls
                and "killall uqmi" in calls, calls)


def router_firewall():
    r = box.sh("router1", "iptables -V; iptables -L zone_lan_forward -n;"
               " iptables -t nat -L PRE_WHITELIST -nv")
    suite.check("router's iptables is the legacy tool with the router firewall's chains",
                "legacy" in r.out and "!fw3: BlockAll" in r.out
                and "No chain/target/match by that name" in r.err, r)
    r = box.sh("router1", "iptables -t nat -N PRE_WHITELIST && iptables -t nat -L PRE_WHITELIST -n")
    suite.check("router's iptables creates chains", r.rc == 0 and "Chain PRE_WHITELIST" in r.out, r)


def wan_services():
    r = box.sh("router1", "curl -s -o /dev/null -w '%{size_download}' http://198.51.100.10/1m.bin;"
               " echo; curl -s http://192.0.2.1:8888/ap/utctime;"
               " curl -s -o /dev/null -w '%{http_code}' http://login.hotspot.example/public-ip")
    lines = r.out.splitlines()
    suite.check("router reaches the WAN files and the time service; without --controller the"
                " public-address echo is silent",
                len(lines) == 3 and lines[0] == "1048576" and lines[1].startswith(time.strftime("%Y-"))
                and lines[2] == "404", r)
    r = box.sh("client1", "ip -br link show eth0; ip -4 -br addr show eth0")
    suite.check("client1 has its MAC and its reserved address from router1's DHCP server",
                "02:00:00:00:01:01" in r.out and "10.200.0.10/24" in r.out, r)
    r = box.sh("router1", "ip -br link | awk '{print $3}' | sort | uniq -d")
    suite.check("no two of the router's interfaces share a MAC", r.rc == 0 and r.out.strip() == "", r)
    r = box.sh("router1", "ping -c 1 -W 2 10.200.0.10 >/dev/null 2>&1 || curl -s -m 2 http://10.200.0.10/;"
               " ip neigh show 10.200.0.10")
    suite.check("the router reaches client1 by its MAC", "02:00:00:00:01:01" in r.out, r)
    r = box.sh("guest1", "ip -4 -br addr show eth0; curl -s -m 2 http://192.168.55.1/;"
               " ip neigh show 192.168.55.1")
    suite.check("guest1 sits on the router's guest network wlan0-1",
                "192.168.55.10/24" in r.out and "02:00:00:10:01:11" in r.out, r)


def radius_server():
    r = box.run("user", "alice", "pw1", "Session-Timeout=3600", "WISPr-Bandwidth-Max-Down=512000")
    secret = r.out.split("secret ")[-1].rstrip(")\n")
    r = box.sh("router1", "echo 'User-Name=alice,User-Password=pw1' | radclient -x 192.0.2.1 auth %s;"
               " echo 'User-Name=alice,User-Password=bad' | radclient 192.0.2.1 auth %s;"
               " echo 'User-Name=alice,Acct-Status-Type=Start,Acct-Session-Id=s1' |"
               " radclient 192.0.2.1 acct %s" % (secret, secret, secret))
    suite.check("the WAN's RADIUS server accepts a user added by `user`, with its reply attributes",
                "Access-Accept" in r.out and "Session-Timeout = 3600" in r.out
                and "WISPr-Bandwidth-Max-Down = 512000" in r.out, r)
    suite.check("a wrong password is rejected", "Access-Reject" in r.out, r)
    suite.check("accounting is answered", "Accounting-Response" in r.out, r)


def init_records():
    r = box.start("--wait-log", "never logged", "--timeout", "20", daemon=FAKE,
                  daemon_args=["exit", "3"], direct=True)
    suite.check("start fails at once when the program exits first, with its status and output",
                r.rc == 1 and " 3 fake_daemon" in r.err and "fake daemon: exit 3" in r.err, r)
    r = box.start("--wait-log", "fake: child ready", "--timeout", "20", daemon=FAKE,
                  daemon_args=["fork"], direct=True)
    suite.check("start follows the child after the parent exited", r.rc == 0, r)
    status = box.status()
    suite.check("status shows the parent's exit 0, the running child and output after the fork",
                " 0 fake_daemon" in status and "running: " in status and "fake_daemon" in status
                and "fake child: still printing after the fork" in status, status)
    log = box.log()
    suite.check("syslog records are captured verbatim", "fake: started fork" in log
                and log.splitlines()[0].startswith("<14>"), log)
    r = box.start("--wait-log", "x", "--timeout", "5", daemon=FAKE, direct=True)
    suite.check("a second start while running is refused", r.rc == 1 and "already runs" in r.err, r)
    r = box.stop()
    suite.check("stop ends the program", r.rc == 0 and "running: none" in box.status(), r)
    r = box.start("--wait-port", "8099", "--timeout", "20", daemon=FAKE,
                  daemon_args=["listen", "8099"], direct=True)
    listening = box.sh("router1", "curl -s -o /dev/null -w '%{http_code}' http://10.200.0.1:8099/")
    suite.check("--wait-port returns once the port listens", r.rc == 0 and listening.out == "200",
                "%s\n%s" % (r, listening))
    box.stop()
    r = box.start("--wait-exit", "--timeout", "20", daemon=FAKE, daemon_args=["exit", "7"],
                  direct=True)
    suite.check("--wait-exit reports the exit status", r.rc == 0 and " 7 fake_daemon" in r.out, r)


def interrupted_up():
    """An `up` killed once its router runs still leaves nothing after `down`."""
    broken.down()
    up = subprocess.Popen([SANDBOX, "up", "--name", broken.name, "--clients", "3"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ready = "/run/hotspotd-sandbox/%s/router1/ready" % broken.name
    deadline = time.monotonic() + 30
    while not os.path.exists(ready) and time.monotonic() < deadline and up.poll() is None:
        time.sleep(0.02)
    if up.poll() is None:
        os.kill(up.pid, signal.SIGKILL)
    up.wait()
    r = broken.down()
    suite.check("down cleans up after an interrupted up",
                r.rc == 0 and "hsb-%s-" % broken.name not in namespaces()
                and not init_processes(broken.name)
                and not os.path.exists("/run/hotspotd-sandbox/" + broken.name), r)


def teardown():
    broken.down()
    r = broken.run("up", "--uci", "nosuchpackage.x.y=1")
    suite.check("a failed up tears itself down", r.rc != 0 and "hsb-%s-" % broken.name not in namespaces()
                and not os.path.exists("/run/hotspotd-sandbox/" + broken.name), r)
    interrupted_up()
    r = box.down()
    suite.check("down removes namespaces, processes and state",
                r.rc == 0 and "hsb-%s-" % box.name not in namespaces() and not init_processes(box.name)
                and not os.path.exists("/run/hotspotd-sandbox/" + box.name), r)
    r = box.down()
    suite.check("down of an absent sandbox succeeds", r.rc == 0, r)


def router_link(host, port):
    return group.sh(host, "ip -br link show %s" % port).rc == 0


def group_of_routers():
    group.up("--routers", "2", "--memory", "64,1024", "--clients", "2", "--clients-on", "2",
             "--controller")
    keys = [group.sh("router%d" % k, "stat -c '%U %a' /etc/tolvarinmesh_group.key;"
                     " cat /etc/tolvarinmesh_group.key; grep MemTotal /proc/meminfo;"
                     " grep -c '^master_slave = 1 ;' /etc/tolvarinmeshconfig.ini").out.splitlines()
            for k in (1, 2)]
    with open(os.path.join(group.dir, "group.key")) as f:
        standin_key = f.read().strip()
    suite.check("every router and the stand-in share one group key, 64 hex digits, root-only",
                keys[0][:2] == keys[1][:2] == ["root 600", standin_key]
                and len(standin_key) == 64 and all(c in "0123456789abcdef" for c in standin_key),
                keys)
    suite.check("each router has its own memory size and master_slave = 1",
                "65536 kB" in keys[0][2] and "1048576 kB" in keys[1][2]
                and keys[0][3] == keys[1][3] == "1", keys)
    r = group.controller("aps")
    suite.check("the central controller stand-in listens on the WAN host and takes commands",
                r.rc == 0 and r.out.strip() == "0 AP(s)"
                and group.controller_records()[0].get("listening") == "192.0.2.1:4446"
                and group.controller("reboot").rc == 1, r)
    r = group.sh("router2", "wget -q -O - http://192.0.2.1/public-ip")
    suite.check("with --controller the public-address echo answers", r.out.strip() == "203.0.113.7", r)
    suite.check("--clients-on puts client1 on router2's LAN, client2 on router1's",
                router_link("router2", "c1") and router_link("router1", "c2")
                and not router_link("router1", "c1"))

    group.start("--router", "1", "--wait-log", "fake: reading", daemon=FAKE, daemon_args=["hostapd"],
                direct=True)
    r = group.run("move", "--client", "2", "--router", "2")
    suite.check("a move fails plainly while nothing reads the new router's event FIFO",
                r.rc == 1 and "cannot write the association event" in r.err
                and router_link("router2", "c2")
                and group.sh("router2", "test -e /tmp/hostapd_macs").rc != 0, r)
    r = group.run("move", "--client", "1", "--router", "1")
    seen = lambda: "fake: association |02-00-00-00-01-01|" in group.run("log", "--router", "1").out
    suite.check("move writes the association event into the new router's FIFO",
                r.rc == 0 and wait_for(seen, 3), r)
    suite.check("the client's link is now on router1's br-lan",
                router_link("router1", "c1") and not router_link("router2", "c1")
                and "master br-lan" in group.sh("router1", "ip link show c1").out)
    r = group.sh("router1", "ip neigh show 10.200.0.10")
    suite.check("router1 has learnt the client", "02:00:00:00:01:01" in r.out, r)
    r = group.sh("client1", "ip neigh show 10.200.0.1")
    suite.check("the client forgot router2 and found router1's bridge",
                "02:00:00:10:01:01" in r.out and "02:00:00:10:02:01" not in r.out, r)
    group.down()


def release_profile():
    """The default release (24.10): dnsmasq's conf-dir per section, a uci
    `confdir` honoured; the stock dnsmasq stand-in refuses what it lacks."""
    conf = "grep conf-dir= /var/etc/dnsmasq.conf.cfg01411c"
    r = box.sh("router1", "cat /etc/openwrt_release; " + conf)
    moved = box.sh("router1", "uci set dhcp.@dnsmasq[0].confdir=/tmp/dnsmasq.other.d && uci commit"
                   " && /etc/init.d/dnsmasq restart && %s; uci delete dhcp.@dnsmasq[0].confdir;"
                   " uci commit; /etc/init.d/dnsmasq restart" % conf)
    suite.check("24.10 by default: conf-dir per dnsmasq section, or the section's confdir",
                "DISTRIB_RELEASE='24.10.0'" in r.out and "conf-dir=/tmp/dnsmasq.cfg01411c.d" in r.out
                and "conf-dir=/tmp/dnsmasq.other.d" in moved.out and moved.rc == 0, (r, moved))
    stock = os.path.join(REPO, "sim", "standins", "dnsmasq-stock")
    r = box.sh("router1", "exec 2>&1; %s --version; printf 'no-hosts\nnftset=/a.test/4#inet#t#s\n' > /tmp/n.conf;"
               " %s --test --conf-file=/tmp/n.conf; echo status $?; sed -i /nftset/d /tmp/n.conf;"
               " %s --test --conf-file=/tmp/n.conf; echo status $?" % (stock, stock, stock))
    suite.check("the stock dnsmasq: no ipset or nftset, refuses an nftset line, takes the rest",
                "no-ipset" in r.out and "no-nftset" in r.out
                and "enable nftset directives at line 2 of /tmp/n.conf\nstatus 1" in r.out
                and r.out.rstrip().endswith("status 0"), r)


def body():
    box.up("--memory", "64", "--model", "Test Model X", "--clients", "1", "--guests", "1")
    router_files()
    release_profile()
    uci_standin()
    platform_standins()
    router_firewall()
    wan_services()
    radius_server()
    init_records()
    group_of_routers()
    teardown()


if __name__ == "__main__":
    main(suite, body, [box, broken, group])
