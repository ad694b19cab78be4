"""Files that `up` puts into a router: configuration, whitelists, pages, the
stand-in tools, the platform's /proc views and the firewall seed."""
import os
import shutil
import socket
import subprocess

from . import paths
from .dns import CLOUD_HOSTS, RELEASE_FILE, release_file

STANDIN_TOOLS = [
    "iwinfo", "iw", "wifi", "ubus", "jsonfilter", "usbmode", "uqmi", "sysupgrade",
    "ifup", "ifdown", "service", "insmod", "killall", "date", "passwd", "reboot",
]
INIT_SCRIPTS = ["dnsmasq", "network", "odhcpd", "hiddessid", "firewall", "uhttpd"]

# The router's own firewall generator leaves these chains and rules; the
# daemon deletes and restores some of them, so they must be real. Input from
# the WAN is rejected as on a router fresh from the box; the LAN may reach the
# router. The nat table's zone jumps matter too: the daemon inserts its
# per-client chain at a fixed position of PREROUTING, among them.
FIREWALL_SEED = """*nat
:PREROUTING ACCEPT [0:0]
:INPUT ACCEPT [0:0]
:OUTPUT ACCEPT [0:0]
:POSTROUTING ACCEPT [0:0]
:postrouting_lan_rule - [0:0]
:postrouting_rule - [0:0]
:postrouting_wan_rule - [0:0]
:prerouting_lan_rule - [0:0]
:prerouting_rule - [0:0]
:prerouting_wan_rule - [0:0]
:zone_lan_postrouting - [0:0]
:zone_lan_prerouting - [0:0]
:zone_wan_postrouting - [0:0]
:zone_wan_prerouting - [0:0]
-A PREROUTING -m comment --comment "!fw3: Custom prerouting rule chain" -j prerouting_rule
-A PREROUTING -i br-lan -m comment --comment "!fw3" -j zone_lan_prerouting
-A PREROUTING -i eth1 -m comment --comment "!fw3" -j zone_wan_prerouting
-A POSTROUTING -m comment --comment "!fw3: Custom postrouting rule chain" -j postrouting_rule
-A POSTROUTING -o br-lan -m comment --comment "!fw3" -j zone_lan_postrouting
-A POSTROUTING -o eth1 -m comment --comment "!fw3" -j zone_wan_postrouting
-A zone_lan_postrouting -m comment --comment "!fw3: Custom lan postrouting rule chain" -j postrouting_lan_rule
-A zone_lan_prerouting -m comment --comment "!fw3: Custom lan prerouting rule chain" -j prerouting_lan_rule
-A zone_wan_postrouting -m comment --comment "!fw3: Custom wan postrouting rule chain" -j postrouting_wan_rule
-A zone_wan_postrouting -m comment --comment "!fw3" -j MASQUERADE
-A zone_wan_prerouting -m comment --comment "!fw3: Custom wan prerouting rule chain" -j prerouting_wan_rule
COMMIT
*filter
:INPUT ACCEPT [0:0]
:FORWARD DROP [0:0]
:OUTPUT ACCEPT [0:0]
:input_rule - [0:0]
:input_lan_rule - [0:0]
:input_wan_rule - [0:0]
:zone_lan_input - [0:0]
:zone_lan_src_ACCEPT - [0:0]
:zone_wan_input - [0:0]
:zone_wan_src_REJECT - [0:0]
:forwarding_rule - [0:0]
:zone_lan_forward - [0:0]
:zone_wan_forward - [0:0]
:zone_wan_dest_ACCEPT - [0:0]
:zone_wan_dest_DROP - [0:0]
:reject - [0:0]
-A INPUT -i lo -m comment --comment "!fw3" -j ACCEPT
-A INPUT -m comment --comment "!fw3: user chain for input" -j input_rule
-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -m comment --comment "!fw3" -j ACCEPT
-A INPUT -i br-lan -m comment --comment "!fw3" -j zone_lan_input
-A INPUT -i eth1 -m comment --comment "!fw3" -j zone_wan_input
-A zone_lan_input -m comment --comment "!fw3: user chain for input" -j input_lan_rule
-A zone_lan_input -m conntrack --ctstate DNAT -m comment --comment "!fw3: Accept port redirections" -j ACCEPT
-A zone_lan_input -m comment --comment "!fw3" -j zone_lan_src_ACCEPT
-A zone_lan_src_ACCEPT -i br-lan -m conntrack --ctstate NEW,UNTRACKED -m comment --comment "!fw3" -j ACCEPT
-A zone_wan_input -m comment --comment "!fw3: user chain for input" -j input_wan_rule
-A zone_wan_input -p udp -m udp --dport 68 -m comment --comment "!fw3: Allow-DHCP-Renew" -j ACCEPT
-A zone_wan_input -p udp -m udp --dport 4445 -m comment --comment "!fw3: Allow-Group-Link" -j ACCEPT
-A zone_wan_input -p icmp -m icmp --icmp-type 8 -m comment --comment "!fw3: Allow-Ping" -j ACCEPT
-A zone_wan_input -m conntrack --ctstate DNAT -m comment --comment "!fw3: Accept port redirections" -j ACCEPT
-A zone_wan_input -m comment --comment "!fw3" -j zone_wan_src_REJECT
-A zone_wan_src_REJECT -i eth1 -m comment --comment "!fw3" -j reject
-A FORWARD -m conntrack --ctstate RELATED,ESTABLISHED -m comment --comment "!fw3" -j ACCEPT
-A FORWARD -m comment --comment "!fw3: user chain for forwarding" -j forwarding_rule
-A FORWARD -i br-lan -m comment --comment "!fw3" -j zone_lan_forward
-A FORWARD -i eth1 -m comment --comment "!fw3" -j zone_wan_forward
-A FORWARD -m comment --comment "!fw3" -j reject
-A zone_lan_forward -p tcp -m comment --comment "!fw3: BlockAll" -j zone_wan_dest_DROP
-A zone_lan_forward -p udp -m comment --comment "!fw3: BlockAll" -j zone_wan_dest_DROP
-A zone_lan_forward -m comment --comment "!fw3: Zone lan to wan forwarding policy" -j zone_wan_dest_ACCEPT
-A zone_wan_forward -m comment --comment "!fw3" -j reject
-A zone_wan_dest_ACCEPT -o eth1 -m comment --comment "!fw3" -j ACCEPT
-A zone_wan_dest_DROP -o eth1 -m comment --comment "!fw3" -j DROP
-A reject -p tcp -m comment --comment "!fw3" -j REJECT --reject-with tcp-reset
-A reject -m comment --comment "!fw3" -j REJECT --reject-with icmp-port-unreachable
COMMIT
"""

# The same zones as the router's fw4 renders them on an nftables router:
# one "table inet fw4" that fw4 replaces whole at each reload (the first two
# lines make the load do that). The guests' device forwards with the LAN's
# zone, as a guest network's zone forwarding to the WAN would. The WAN
# accepts RADIUS Disconnect-Requests by the rule the package adds, and the
# ICMPv6 of fw4's default rules (neighbour discovery among them: without
# it the router finds no IPv6 neighbour on the WAN).
FW4_SEED = """table inet fw4
delete table inet fw4
table inet fw4 {
	chain input {
		type filter hook input priority filter; policy accept;
		iifname "lo" accept comment "!fw4: Accept traffic from loopback"
		ct state established,related accept comment "!fw4: Allow inbound established and related flows"
		iifname "br-lan" jump input_lan comment "!fw4: Handle lan IPv4/IPv6 input traffic"
		iifname "eth1" jump input_wan comment "!fw4: Handle wan IPv4/IPv6 input traffic"
	}

	chain forward {
		type filter hook forward priority filter; policy drop;
		ct state established,related accept comment "!fw4: Allow forwarded established and related flows"
		iifname { "br-lan", "wlan0-1" } jump forward_lan comment "!fw4: Handle lan IPv4/IPv6 forward traffic"
		iifname "eth1" jump forward_wan comment "!fw4: Handle wan IPv4/IPv6 forward traffic"
		jump handle_reject
	}

	chain output {
		type filter hook output priority filter; policy accept;
	}

	chain handle_reject {
		meta l4proto tcp reject with tcp reset comment "!fw4: Reject TCP traffic"
		reject comment "!fw4: Reject any other traffic"
	}

	chain input_lan {
		ct status dnat accept comment "!fw4: Accept port redirections"
		jump accept_from_lan
	}

	chain forward_lan {
		meta l4proto { tcp, udp } jump drop_to_wan comment "!fw4: BlockAll"
		jump accept_to_wan comment "!fw4: Accept lan to wan forwarding"
	}

	chain input_wan {
		meta nfproto ipv4 udp dport 68 accept comment "!fw4: Allow-DHCP-Renew"
		udp dport 4445 accept comment "!fw4: Allow-Group-Link"
		udp dport 3799 accept comment "!fw4: Allow-RADIUS-Disconnect"
		meta nfproto ipv4 icmp type echo-request accept comment "!fw4: Allow-Ping"
		icmpv6 type { destination-unreachable, time-exceeded, echo-request, echo-reply, nd-router-solicit, nd-router-advert } limit rate 1000/second burst 5 packets accept comment "!fw4: Allow-ICMPv6-Input"
		icmpv6 type . icmpv6 code { packet-too-big . no-route, parameter-problem . no-route, nd-neighbor-solicit . no-route, nd-neighbor-advert . no-route, parameter-problem . admin-prohibited } limit rate 1000/second burst 5 packets accept comment "!fw4: Allow-ICMPv6-Input"
		ct status dnat accept comment "!fw4: Accept port redirections"
		jump reject_from_wan
	}

	chain forward_wan {
		icmpv6 type { destination-unreachable, time-exceeded, echo-request, echo-reply } limit rate 1000/second burst 5 packets accept comment "!fw4: Allow-ICMPv6-Forward"
		icmpv6 type . icmpv6 code { packet-too-big . no-route, parameter-problem . no-route, parameter-problem . admin-prohibited } limit rate 1000/second burst 5 packets accept comment "!fw4: Allow-ICMPv6-Forward"
		jump handle_reject
	}

	chain accept_from_lan {
		iifname "br-lan" accept comment "!fw4: accept lan IPv4/IPv6 traffic"
	}

	chain accept_to_wan {
		oifname "eth1" accept comment "!fw4: accept wan IPv4/IPv6 traffic"
	}

	chain drop_to_wan {
		oifname "eth1" drop comment "!fw4: drop wan IPv4/IPv6 traffic"
	}

	chain reject_from_wan {
		iifname "eth1" jump handle_reject comment "!fw4: reject wan IPv4/IPv6 traffic"
	}

	chain dstnat {
		type nat hook prerouting priority dstnat; policy accept;
	}

	chain srcnat {
		type nat hook postrouting priority srcnat; policy accept;
		oifname "eth1" meta nfproto ipv4 masquerade comment "!fw4: Masquerade IPv4 wan traffic"
	}
}
"""
FW4_SEED_PATH = "/etc/sandbox-fw4.nft"


def ini_values(secret, autostart, is_service):
    """The configuration file in the daemon's full-file layout."""
    return [
        ("hotspot_srv_addr", "http://login.hotspot.example/login"),
        ("gw_inteface", "br-lan"),
        ("gw_addr", "10.200.0.1"),
        ("speed_limit", "999"),
        ("max_inactive_time", "900"),
        ("gw_id", "hotspot_1"),
        ("is_service", str(is_service)),
        ("auth_encr", "0"),
        ("interval", "5"),
        ("autostart", str(autostart)),
        ("http_port", "80"),
        ("ssl_port", "463"),
        ("enc_login", "0"),
        ("rad_acctport", "1813"),
        ("rad_authport", "1812"),
        ("rad_coaport", "3799"),
        ("rad_secret", secret),
        ("rad_server2", "none"),
        ("rad_server", "192.0.2.1"),
        ("rad_timeout", "3"),
        ("is_radius", "1"),
        ("web_folder", "Default"),
        ("dns_server", "208.67.222.222"),
        ("local_hs", "0"),
        ("enabled_https_redir", "0"),
        ("dns_web_filtering", "0"),
        ("dns_web_filter_ip", "203.0.113.53"),
        ("auto_update", "0"),
        ("master_slave", "0"),
        ("ip_based_auth", "0"),
        ("api_key", "00-00-00-00-00"),
        ("api_show_connect", "1"),
        ("api_net_plan", "1"),
        ("api_net_plan_name", "Sandbox Plan"),
        ("api_url", "http://api.hotspot.example/api/"),
        ("controller_addr", "controller.hotspot.example"),
        ("controller_port", "4446"),
    ]


def write_ini(path, values, overrides):
    values = list(values)
    for key, value in overrides:
        for i, (k, _) in enumerate(values):
            if k == key:
                values[i] = (key, value)
                break
        else:
            values.append((key, value))
    with open(path, "w") as f:
        f.write("[configuration]\n\n")
        for key, value in values:
            f.write("%s = %s ;\n" % (key, value))
        f.write("\n")


def meminfo(mib):
    kb = mib * 1024
    rows = [
        ("MemTotal", kb), ("MemFree", kb // 2), ("MemAvailable", kb * 3 // 5),
        ("Buffers", kb // 64), ("Cached", kb // 8), ("SwapCached", 0),
        ("Active", kb // 5), ("Inactive", kb // 10), ("Shmem", kb // 100),
        ("Slab", kb // 20), ("SReclaimable", kb // 50), ("SwapTotal", 0), ("SwapFree", 0),
    ]
    return "".join("%-15s %8d kB\n" % (name + ":", value) for name, value in rows)


def cpuinfo(model):
    return (
        "system type\t\t: Sandbox SoC ver 1 rev 0\n"
        "machine\t\t\t: %s\n"
        "processor\t\t: 0\n"
        "cpu model\t\t: MIPS 24Kc V7.4\n"
        "BogoMIPS\t\t: 385.02\n"
        "wait instruction\t: yes\n"
        "isa\t\t\t: mips1 mips2 mips32r1 mips32r2\n\n" % model
    )


def dhcp_overrides(memory, mode):
    """uci values of the LAN pool: 'fitted' matches what the daemon wants for
    this memory class (no restart), 'stock' is a router fresh from the box."""
    if mode == "stock":
        return [("dhcp.lan.start", "100"), ("dhcp.lan.limit", "150"),
                ("network.lan.netmask", "255.255.255.0")]
    if memory < 50:
        return [("dhcp.lan.start", "100"), ("dhcp.lan.limit", "150"),
                ("network.lan.netmask", "255.255.255.0")]
    if memory < 100:
        return [("dhcp.lan.start", "3232246785"), ("dhcp.lan.limit", "1022"),
                ("network.lan.netmask", "255.255.252.0")]
    return [("dhcp.lan.start", "180879361"), ("dhcp.lan.limit", "16382"),
            ("network.lan.netmask", "255.255.192.0")]


def make_certificate(path):
    key, cert = path + ".key", path + ".crt"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
         "-out", cert, "-days", "3650", "-subj", "/CN=10.200.0.1"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(path, "w") as out:
        for part in (key, cert):
            with open(part) as f:
                out.write(f.read())
            os.unlink(part)


def run_uci(confdir, savedir, args):
    env = dict(os.environ, SANDBOX_UCI_CONFDIR=confdir, SANDBOX_UCI_SAVEDIR=savedir,
               SANDBOX_NO_RECORD="1")
    subprocess.run([os.path.join(paths.SIM, "standins", "uci")] + args, env=env, check=True,
                   stdout=subprocess.DEVNULL)


def write_group_key(path, key_hex):
    """The group key file as a router keeps it: 64 hex digits, readable by
    root alone."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(key_hex + "\n")
    os.chmod(path, 0o600)


# The sandbox's own values for the deployment file: an ignored file leaves
# the daemon on the compiled ones, which the WAN host does not answer (the
# public-address echo and the latest version) or answers under another name.
DEPLOYMENT = [
    ("public_ip_echo_url", "http://192.0.2.1/public-ip"),
    ("utc_time_url", "http://time.hotspot.example:8888/ap/utctime"),
    ("latest_version_url", "http://update.hotspot.example/latest_version"),
]
PACKAGE_FILES = os.path.join(paths.REPO, "openwrt", "hotspotd", "files")


def write_deployment(path):
    with open(path, "w") as f:
        f.write("[deployment]\n")
        for key, value in DEPLOYMENT:
            f.write("%s = %s ;\n" % (key, value))


def dhcp_hosts(clients):
    """dnsmasq's reservations, one per client: each keeps its address."""
    return "".join("%s,%s\n" % (client_mac(i), client_address(i)) for i in range(1, clients + 1))


def client_address(i):
    return "10.200.0.%d" % (9 + i)


def client_mac(i):
    return "02:00:00:00:01:%02x" % i


def install_package(seed):
    """The package's own init script, hooks and walled-garden groups file,
    where the package puts them, with the stand-in rc.common the init
    script's first line runs."""
    etc = os.path.join(seed, "etc")
    shutil.copy(os.path.join(PACKAGE_FILES, "tolvarinmesh_garden_groups.txt"), etc)
    shutil.copy(os.path.join(PACKAGE_FILES, "hotspotd.init"), os.path.join(etc, "init.d", "hotspotd"))
    os.symlink(os.path.join(paths.SIM, "standins", "procd", "rc.common"), os.path.join(etc, "rc.common"))
    hotplug = os.path.join(etc, "hotplug.d", "dhcp")
    os.makedirs(hotplug)
    shutil.copy(os.path.join(PACKAGE_FILES, "hotspotd.dhcp"), os.path.join(hotplug, "90-hotspotd"))
    libexec = os.path.join(seed, "usr", "libexec", "hotspotd")
    os.makedirs(libexec)
    shutil.copy(os.path.join(PACKAGE_FILES, "hostapd-event"), libexec)
    shutil.copy(os.path.join(PACKAGE_FILES, "hostapd-listeners"), libexec)
    shutil.copy(os.path.join(PACKAGE_FILES, "firewall-include"), libexec)


def build_seed(seed, opts, index, memory, secret, certificate, group_key):
    """Tree copied over the router's root file system by its init. With a
    group key the router joins the group (master_slave = 1 unless --ini
    says otherwise)."""
    etc = os.path.join(seed, "etc")
    confdir = os.path.join(etc, "config")
    shutil.copytree(os.path.join(paths.SIM, "seed", "config"), confdir)
    savedir = os.path.join(seed, ".uci-staging")
    for key, value in dhcp_overrides(memory, opts.dhcp) + [
            tuple(kv.split("=", 1)) for kv in opts.uci]:
        run_uci(confdir, savedir, ["set", "%s=%s" % (key, value)])
    run_uci(confdir, savedir, ["commit"])
    shutil.rmtree(savedir)

    ini_overrides = [("master_slave", "1")] if group_key else []
    ini_overrides += [("firewall_backend", opts.firewall)]
    ini_overrides += [tuple(kv.split("=", 1)) for kv in opts.ini]
    write_ini(os.path.join(etc, "tolvarinmeshconfig.ini"),
              ini_values(secret, opts.autostart, 0 if opts.foreground else 1), ini_overrides)
    with open(os.path.join(etc, "whitelist.txt"), "w") as f:
        f.write("#TOLVARINMESH\nhotspot.example\n*.hotspot.example\n\n#########\n198.51.100.20\n")
    with open(os.path.join(etc, "devwhitelist.txt"), "w") as f:
        f.write("#TOLVARINMESH\n")
    with open(os.path.join(etc, "dnsmasq.conf"), "w") as f:
        f.write("#server=203.0.113.53\naddress=/ap.hotspot.example/10.200.0.1\n")
    with open(os.path.join(seed, RELEASE_FILE.lstrip("/")), "w") as f:
        f.write(release_file(opts.openwrt))
    with open(os.path.join(etc, "hosts"), "w") as f:
        # The machine's host name too: the router shares it (no own UTS namespace).
        f.write("127.0.0.1 localhost\n10.200.0.1 OpenWrt %s\n192.0.2.1 %s\n"
                % (socket.gethostname(), " ".join(CLOUD_HOSTS)))
    with open(os.path.join(etc, "resolv.conf"), "w") as f:
        f.write("nameserver 127.0.0.1\n")
    if opts.firewall == "nftables":
        with open(os.path.join(seed, FW4_SEED_PATH.lstrip("/")), "w") as f:
            f.write(FW4_SEED)
    if certificate:
        shutil.copy(certificate, os.path.join(etc, "ssl_cert.pem"))
    if group_key:
        write_group_key(os.path.join(etc, "tolvarinmesh_group.key"), group_key)

    tool = os.path.join(paths.SIM, "standins", "tool")
    initd = os.path.join(etc, "init.d")
    os.makedirs(initd)
    for name in INIT_SCRIPTS:
        os.symlink(tool, os.path.join(initd, name))
    bindir = os.path.join(seed, "sandbox", "bin")
    os.makedirs(bindir)
    for name in STANDIN_TOOLS:
        os.symlink(tool, os.path.join(bindir, name))
    for name in ("sandbox-service", "hostapd_cli", "dhcp-script"):
        os.symlink(os.path.join(paths.SIM, "standins", name), os.path.join(bindir, name))
    if opts.dnsmasq == "stock":
        os.symlink(os.path.join(paths.SIM, "standins", "dnsmasq-stock"), os.path.join(bindir, "dnsmasq"))
    write_deployment(os.path.join(etc, "tolvarinmesh_deployment.ini"))
    with open(os.path.join(etc, "sandbox-dhcp-hosts"), "w") as f:
        f.write(dhcp_hosts(opts.clients))
    install_package(seed)
    os.symlink(os.path.join(paths.SIM, "standins", "uci"), os.path.join(bindir, "uci"))
    for name, target in (("iptables", "iptables-legacy"), ("iptables-save", "iptables-legacy-save"),
                         ("iptables-restore", "iptables-legacy-restore"),
                         ("ip6tables", "ip6tables-legacy"),
                         ("ip6tables-save", "ip6tables-legacy-save")):
        os.symlink("/usr/sbin/" + target, os.path.join(bindir, name))
    # Absolute paths the daemon may use must not reach the machine's tools.
    sbin = os.path.join(seed, "usr", "sbin")
    os.makedirs(sbin)
    for name in ("sysupgrade", "reboot"):
        os.symlink(tool, os.path.join(sbin, name))
    # Where the package installs the daemon (its hooks run it to notify);
    # `start` points it at the daemon it runs.
    os.symlink(os.environ.get("HOTSPOTD", os.path.join(paths.REPO, "build", "src", "core", "hotspotd")),
               os.path.join(sbin, "hotspotd"))

    www = os.path.join(seed, "www", "tolvarinmesh")
    shutil.copytree(os.path.join(paths.REPO, "www"), www)
