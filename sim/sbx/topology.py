"""Network namespaces and links of a sandbox. Every command runs inside a
namespace the sandbox created; nothing touches the machine's own network."""
import os
import re
import signal
import subprocess

from . import garden, ipv6, paths, probes


def run(*argv, check=True, input=None):
    return subprocess.run(argv, check=check, input=input, text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def ip(ns, *args):
    run("ip", "-n", ns, *args)


class Topology:
    def __init__(self, name, state):
        self.name = name
        self.state = state  # State object; namespaces are recorded before use

    def add_namespace(self, host):
        ns = paths.netns(self.name, host)
        self.state.add_netns(ns)
        run("ip", "netns", "add", ns)
        ip(ns, "link", "set", "lo", "up")
        return ns

    def build_wan(self):
        ns = self.add_namespace("wan")
        for address in ["198.51.100.10", "198.51.100.20", probes.ADDRESS,
                        "203.0.113.53"] + garden.ADDRESSES:
            ip(ns, "addr", "add", address + "/32", "dev", "lo")
        ip(ns, "addr", "add", ipv6.WEB_SITE + "/128", "dev", "lo", "nodad")
        ip(ns, "link", "add", "eth0", "type", "bridge")
        ip(ns, "addr", "add", "192.0.2.1/24", "dev", "eth0")
        ip(ns, "addr", "add", ipv6.WAN_HOST + "/64", "dev", "eth0", "nodad")
        ip(ns, "link", "set", "eth0", "up")
        return ns

    def build_router(self, k, wan, guest_device="wlan0-1"):
        ns = self.add_namespace("router%d" % k)
        # eth1 first, so it is the router's first non-LAN address.
        ip(ns, "link", "add", "eth1", "type", "veth", "peer", "name", "r%d" % k, "netns", wan)
        ip(wan, "link", "set", "r%d" % k, "master", "eth0", "up")
        ip(ns, "link", "set", "eth1", "address", "02:00:00:10:%02x:02" % k)
        ip(ns, "addr", "add", "192.0.2.%d/24" % (1 + k), "dev", "eth1")
        ip(ns, "addr", "add", ipv6.router_wan(k) + "/64", "dev", "eth1", "nodad")
        ip(ns, "link", "set", "eth1", "up")
        ip(ns, "route", "add", "default", "via", "192.0.2.1")
        ip(ns, "-6", "route", "add", "default", "via", ipv6.WAN_HOST)
        ip(wan, "-6", "route", "add", ipv6.lan_prefix(k) + "/64", "via", ipv6.router_wan(k))
        for bridge, mac, address in (("br-lan", "02:00:00:10:%02x:01" % k, "10.200.0.1/18"),
                                     (guest_device, "02:00:00:10:%02x:11" % k, "192.168.55.1/24")):
            ip(ns, "link", "add", bridge, "type", "bridge")
            ip(ns, "link", "set", bridge, "address", mac)
            ip(ns, "addr", "add", address, "dev", bridge)
            ip(ns, "link", "set", bridge, "up")
        ip(ns, "addr", "add", ipv6.router_lan(k) + "/64", "dev", "br-lan", "nodad")
        run("ip", "netns", "exec", ns, "sysctl", "-q", "-w", "net.ipv4.ip_forward=1",
            "net.ipv6.conf.all.forwarding=1")
        return ns

    def seed_firewall(self, ns, rules):
        run("ip", "netns", "exec", ns, "iptables-legacy-restore", input=rules)

    def seed_fw4(self, ns, ruleset):
        run("ip", "netns", "exec", ns, "nft", "-f", "-", input=ruleset)

    def build_lan_host(self, host, i, router_ns, bridge, address, gateway, mac):
        ns = self.add_namespace(host)
        # SLAAC addresses are usable at once: nothing else on the link
        # could hold them.
        run("ip", "netns", "exec", ns, "sysctl", "-q", "-w", "net.ipv6.conf.default.accept_dad=0")
        port = ("c%d" if bridge == "br-lan" else "g%d") % i
        ip(ns, "link", "add", "eth0", "type", "veth", "peer", "name", port, "netns", router_ns)
        ip(router_ns, "link", "set", port, "master", bridge, "up")
        if mac:
            ip(ns, "link", "set", "eth0", "address", mac)
        ip(ns, "link", "set", "eth0", "up")
        if address:  # else the host takes its address by DHCP
            ip(ns, "addr", "add", address, "dev", "eth0")
            ip(ns, "route", "add", "default", "via", gateway)
        return ns


def delete_namespaces(name, recorded):
    listed = run("ip", "netns", "list", check=False).stdout.split("\n")
    # Exactly this sandbox's host names: sandbox "a" must not match "a-b".
    pattern = re.compile(re.escape(paths.netns(name, "")) + r"(wan|router\d+|client\d+|guest\d+)$")
    ours = {line.split()[0] for line in listed if line and pattern.match(line.split()[0])}
    for ns in sorted(ours | set(recorded)):
        end_processes_in(ns)
        run("ip", "netns", "delete", ns, check=False)


def end_processes_in(ns):
    """What still runs in one of the sandbox's namespaces ends with it: a
    dhclient that a suite started itself keeps renewing otherwise, in a
    namespace nobody can name any more."""
    for pid in run("ip", "netns", "pids", ns, check=False).stdout.split():
        try:
            os.kill(int(pid), signal.SIGKILL)
        except OSError:
            pass
