"""Name resolution of a sandbox: a resolver on the WAN host that answers the
cloud names, and the router's own dnsmasq for its LAN, configured the way the
router's init script does it (from uci's dhcp package and /etc/dnsmasq.conf,
which the daemon edits), forwarding every other name to the WAN resolver."""
import os

from . import ipv6, probes

WAN_RESOLVER = "192.0.2.1"
# The default filtering DNS server of the daemon's settings answers as well,
# so a router with DNS filtering switched on still resolves.
FILTER_RESOLVER = "203.0.113.53"
CLOUD_ADDRESS = "192.0.2.1"
CLOUD_HOSTS = [
    "hotspot.example",
    "login.hotspot.example",
    "api.hotspot.example",
    "ap.hotspot.example",
    "controller.hotspot.example",
    "portal.old.hotspot.example",
    "update.hotspot.example",
    "time.hotspot.example",
]
# A named test site, so that a captive client's Host can be a name.
WEB_SITE = ("web.test", "198.51.100.10")

# Inside the router (/tmp is the router's own). The init script writes the
# configuration of the stock, anonymous dnsmasq section where OpenWrt does.
ROUTER_CONF = "/var/etc/dnsmasq.conf.cfg01411c"
ROUTER_UPSTREAM = "/tmp/resolv.conf.auto"
ROUTER_LOG = "/run/sandbox/dnsmasq.log"
# Every file in the conf-dir is read too; the daemon keeps its own one there.
# 23.05 has one folder for every instance, 24.10 one per dnsmasq section;
# the section's `confdir` option names another.
RELEASE_CONF_DIRS = {"23.05": "/tmp/dnsmasq.d", "24.10": "/tmp/dnsmasq.cfg01411c.d"}
DEFAULT_RELEASE = "24.10"
RELEASE_FILE = "/etc/openwrt_release"
ROUTER_LAN_INTERFACES = ("br-lan", "wlan0-1", "lo")

# uci dhcp.@dnsmasq[0] flags and values as the router's init script turns
# them into dnsmasq options.
UCI_FLAGS = {
    "domainneeded": "domain-needed",
    "boguspriv": "bogus-priv",
    "localise_queries": "localise-queries",
    "rebind_protection": "stop-dns-rebind",
    "expandhosts": "expand-hosts",
    "strictorder": "strict-order",
}
UCI_VALUES = {"local": "local", "domain": "domain", "server": "server", "address": "address"}


def wan_resolver_config(log_path, garden_hosts):
    # Host records, not address=: a name that exists has no IPv6 address
    # (an empty answer), while every other name does not exist.
    records = ["host-record=%s,%s" % (host, CLOUD_ADDRESS) for host in CLOUD_HOSTS]
    records += ["host-record=%s,%s" % (host, probes.ADDRESS) for host in probes.HOSTS]
    return "\n".join([
        "# The sandbox's WAN resolver: cloud names and the test site; no other name exists.",
        "no-resolv",
        "no-hosts",
        "bind-interfaces",
        "listen-address=%s" % WAN_RESOLVER,
        "listen-address=%s" % FILTER_RESOLVER,
        "address=/#/",
    ] + records + [
        "host-record=%s,%s" % WEB_SITE,
        # The walled-garden test names, re-read on SIGHUP (`sim/sandbox dns`).
        "addn-hosts=%s" % garden_hosts,
        "user=root",
        "pid-file=",
        "log-facility=%s" % log_path,
        "log-queries",
        "",
    ])


def wan_resolver_argv(conf_path):
    return ["dnsmasq", "--keep-in-foreground", "--conf-file=" + conf_path]


# DHCP on the LAN: every client has its reservation (the sandbox's hosts
# file, re-read on SIGHUP), and each lease event runs the router's
# dhcp-script, which calls the hotplug scripts as the router's own does.
DHCP_HOSTS = "/etc/sandbox-dhcp-hosts"
DHCP_SCRIPT = "/sandbox/bin/dhcp-script"
DHCP_LEASES = "/tmp/dhcp.leases"


def release_file(release):
    """/etc/openwrt_release as the release ships it."""
    return "DISTRIB_ID='OpenWrt'\nDISTRIB_RELEASE='%s.0'\n" % release


def release_of(text):
    """The major release ("24.10") that an /etc/openwrt_release states."""
    for line in text.splitlines():
        if line.startswith("DISTRIB_RELEASE="):
            return ".".join(line.split("=", 1)[1].strip("'\"").split(".")[:2])
    return DEFAULT_RELEASE


def conf_dir(release, dnsmasq_section):
    return dnsmasq_section.get("confdir") or RELEASE_CONF_DIRS[release]


def router_config(dnsmasq_section, conf_dir, extra_conf="/etc/dnsmasq.conf"):
    """The router's dnsmasq configuration from the options of uci's first
    dnsmasq section (a dict of texts and lists), with DHCP on br-lan for
    the reserved clients only, reading CONF_DIR."""
    lines = [
        "# Written by the router's dnsmasq init script from uci dhcp and %s." % extra_conf,
        "bind-dynamic",
        "dhcp-range=10.200.0.10,10.200.0.250,255.255.255.0,12h",
        "dhcp-hostsfile=%s" % DHCP_HOSTS,
        "dhcp-script=%s" % DHCP_SCRIPT,
        "dhcp-leasefile=%s" % DHCP_LEASES,
        "dhcp-authoritative",
        "no-ping",
    ]
    lines += ["interface=%s" % name for name in ROUTER_LAN_INTERFACES]
    lines += ipv6.DNSMASQ_LINES
    lines += [
        "no-hosts",
        "resolv-file=%s" % ROUTER_UPSTREAM,
        "user=root",
        "pid-file=",
        "log-facility=%s" % ROUTER_LOG,
        "log-queries",
        "conf-dir=%s" % conf_dir,
    ]
    for key, flag in UCI_FLAGS.items():
        if dnsmasq_section.get(key) == "1":
            lines.append(flag)
    for key, option in UCI_VALUES.items():
        value = dnsmasq_section.get(key)
        for item in value if isinstance(value, list) else [value] if value else []:
            lines.append("%s=%s" % (option, item))
    if os.path.exists(extra_conf):
        lines.append("conf-file=%s" % extra_conf)
    return "\n".join(lines) + "\n"


def router_upstream():
    return "nameserver %s\n" % WAN_RESOLVER


def router_argv():
    return ["dnsmasq", "--keep-in-foreground", "--conf-file=" + ROUTER_CONF]


def client_resolv_conf(gateway):
    return "nameserver %s\n" % gateway
