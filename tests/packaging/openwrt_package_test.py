#!/usr/bin/env python3
"""The OpenWrt package (openwrt/hotspotd): every shell file parses (sh -n);
the init script, sourced with the sandbox's stand-in rc.common and procd
helpers, declares the daemon in the foreground with respawn and a
term_timeout for its orderly SIGTERM, the access points' listeners, a HUP
for reload and no reload trigger; the listeners' script follows the control
sockets as they come and go; both event hooks hand their events to the real
binary's notify mode, write nothing when nobody reads and never block;
every file under files/ is installed by the Makefile and every
installed configuration file is a conffile.

Usage: openwrt_package_test.py PATH_TO_HOTSPOTD   (root: a private /tmp)
Ends with "N passed, N failed"."""
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
PACKAGE = os.path.join(REPO, "openwrt", "hotspotd")
FILES = os.path.join(PACKAGE, "files")
HOOKS = ("hotspotd.dhcp", "hostapd-event")
sys.path.insert(0, os.path.join(REPO, "sim"))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
from e2e import wait_for  # noqa: E402
from sbx import procd  # noqa: E402

results = {"passed": 0, "failed": 0}


def check(case, ok, detail=""):
    results["passed" if ok else "failed"] += 1
    print("%s openwrt_package: %s%s" % ("PASS" if ok else "FAIL", case,
                                         "" if ok else "\n    %s" % (detail,)), flush=True)


def shell_files():
    found = []
    for name in sorted(os.listdir(FILES)):
        with open(os.path.join(FILES, name)) as f:
            first = f.readline()
        if first.startswith("#!/bin/sh") or name.endswith(".dhcp"):
            found.append(name)
    return found


def syntax():
    for name in shell_files():
        r = subprocess.run(["sh", "-n", os.path.join(FILES, name)], text=True,
                           stderr=subprocess.PIPE)
        check("sh -n %s" % name, r.returncode == 0, r.stderr)


def init_script(work):
    control = os.path.join(work, "hostapd")
    script = os.path.join(FILES, "hotspotd.init")
    declared = procd.declare(script, env=dict(os.environ, HOSTAPD_CONTROL=control))
    by_name = {i["name"]: i for i in declared.instances}
    daemon = by_name.get("hotspotd", {})
    check("the daemon's instance: /usr/sbin/hotspotd -f, in the foreground",
          daemon.get("command") == ["/usr/sbin/hotspotd", "-f"], daemon)
    check("the daemon respawns (3600 5 5) and gets at least 15 s after SIGTERM",
          daemon.get("respawn") == (3600, 5, 5) and daemon.get("term_timeout", 0) >= 15, daemon)
    check("the daemon's output goes to the log", daemon.get("stdout") and daemon.get("stderr"),
          daemon)
    listeners = by_name.get("hostapd-listeners", {})
    check("the access points' listeners: one instance that follows the control sockets,"
          " never retired by the service manager",
          sorted(by_name) == ["hostapd-listeners", "hotspotd"]
          and listeners.get("command") == ["/usr/libexec/hotspotd/hostapd-listeners", control,
                                           "/usr/libexec/hotspotd/hostapd-event"]
          and listeners.get("respawn") and listeners["respawn"][2] == 0, declared.instances)
    check("no reload trigger: the daemon rewrites its own configuration file",
          declared.triggers == [], declared.triggers)
    with open(script) as f:
        head = f.read()
    check("procd script started after the network and dnsmasq",
          head.startswith("#!/bin/sh /etc/rc.common\n") and "USE_PROCD=1" in head
          and int(re.search(r"^START=(\d+)$", head, re.M).group(1)) > 20, head[:200])
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    record = os.path.join(work, "service-calls")
    with open(os.path.join(bin_dir, "sandbox-service"), "w") as f:
        f.write('#!/bin/sh\necho "$*" >> %s\n' % record)
    os.chmod(os.path.join(bin_dir, "sandbox-service"), 0o755)
    r = subprocess.run(["/bin/sh", procd.RC_COMMON, script, "reload"], text=True,
                       env=dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"]),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    calls = open(record).read() if os.path.exists(record) else ""
    check("reload sends SIGHUP to the daemon's instance",
          r.returncode == 0 and calls == "signal hotspotd hotspotd HUP\n", (r.stderr, calls))


def hostapd_listeners(work):
    """The listeners' script with a hostapd_cli that records its arguments
    and waits: a socket there at the start, one that appears later and a
    listener that ends each get one; the global socket and other files
    none; SIGTERM ends the listeners with it."""
    control = os.path.join(work, "hostapd")
    os.makedirs(control)
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    record = os.path.join(work, "listeners")
    with open(os.path.join(bin_dir, "hostapd_cli"), "w") as f:
        f.write('#!/bin/sh\necho "$$ $*" >> %s\nexec sleep 600\n' % record)
    os.chmod(os.path.join(bin_dir, "hostapd_cli"), 0o755)
    sockets = []

    def bind(ifname):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        s.bind(os.path.join(control, ifname))
        sockets.append(s)

    def started():
        """(pid, interface) of each listener started, in order."""
        if not os.path.exists(record):
            return []
        lines = [line.split() for line in open(record).read().splitlines()]
        want = ["-r", "-p", control, "-i", None, "-a", "ACTION"]
        return [(int(w[0]), w[5]) for w in lines
                if [a if i != 4 else None for i, a in enumerate(w[1:])] == want]

    def alive(pid):
        try:
            os.kill(pid, 0)
            return True
        except OSError:
            return False

    for ifname in ("wlan0", "global"):
        bind(ifname)
    open(os.path.join(control, "not-a-socket"), "w").close()
    script = subprocess.Popen(["/bin/sh", os.path.join(FILES, "hostapd-listeners"), control,
                               "ACTION"], env=dict(os.environ, HOSTAPD_LISTENERS_INTERVAL="1",
                                                   PATH=bin_dir + ":" + os.environ["PATH"]))
    try:
        check("a listener with -r for the socket there at the start, none for the global one",
              wait_for(lambda: started()) and [i for _, i in started()] == ["wlan0"],
              open(record).read() if os.path.exists(record) else "")
        bind("phy1-ap0")
        check("a socket that appears later gets its listener",
              wait_for(lambda: len(started()) == 2) and started()[1][1] == "phy1-ap0", started())
        os.kill(started()[0][0], signal.SIGKILL)
        check("a listener that ended is started again",
              wait_for(lambda: len(started()) == 3) and started()[2][1] == "wlan0", started())
        time.sleep(2.5)
        check("one listener a socket, however often the directory is looked at",
              len(started()) == 3, started())
        script.terminate()
        ended = wait_for(lambda: script.poll() is not None, 3)
        check("SIGTERM ends the script at once and its listeners with it",
              ended and wait_for(lambda: not any(alive(pid) for pid, _ in started()), 3),
              [(pid, alive(pid)) for pid, _ in started()])
    finally:
        if script.poll() is None:
            script.kill()
        for pid, _ in started():
            if alive(pid):
                os.kill(pid, signal.SIGKILL)
        for s in sockets:
            s.close()


def hooks_in_private_tmp(daemon):
    """Runs the hooks against the real binary with a /tmp of their own."""
    # Outside /tmp, which the hooks get fresh: the binary and the hooks are
    # copied, since the checkout itself may lie under /tmp.
    with tempfile.TemporaryDirectory(prefix="hotspotd-package-", dir="/run") as bin_dir:
        shutil.copy(daemon, os.path.join(bin_dir, "hotspotd"))
        for hook in HOOKS:
            shutil.copy(os.path.join(FILES, hook), bin_dir)
        r = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable,
                            os.path.realpath(__file__), "--hooks", bin_dir],
                           text=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    sys.stdout.write(r.stdout)
    for line in r.stdout.splitlines():
        results["passed" if line.startswith("PASS") else "failed"] += line.startswith(("PASS", "FAIL"))
    check("the hook checks ran to their end",
          r.returncode in (0, 1) and "PASS" in r.stdout and "Traceback" not in r.stderr, r.stderr)


def run_hook(argv, env, timeout=5):
    try:
        return subprocess.run(argv, env=env, text=True, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        return e


def read_event(fd):
    try:
        return os.read(fd, 128).decode()
    except BlockingIOError:
        return ""


def hooks(bin_dir):
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/tmp"], check=True)
    env = dict(os.environ, PATH=bin_dir + ":/usr/sbin:/usr/bin:/sbin:/bin")
    dhcp = os.path.join(bin_dir, "hotspotd.dhcp")
    hostapd = os.path.join(bin_dir, "hostapd-event")

    def dhcp_event(action, mac="02:00:00:00:01:0a", address="10.200.0.19"):
        return run_hook(["sh", "-c", '. "$0"', dhcp],
                        dict(env, ACTION=action, MACADDR=mac, IPADDR=address, HOSTNAME="phone"))

    r = dhcp_event("add")
    check("DHCP hook without the FIFO: creates nothing",
          r.returncode == 0 and not os.path.exists("/tmp/new_macs"), r)
    r = run_hook([hostapd, "wlan0", "AP-STA-CONNECTED", "02:00:00:00:01:0a"], env)
    check("association hook without the FIFO: status 1, creates nothing",
          r.returncode == 1 and not os.path.exists("/tmp/hostapd_macs"), r)

    for path in ("/tmp/new_macs", "/tmp/hostapd_macs"):
        os.mkfifo(path, 0o666)
    r = dhcp_event("add")
    check("DHCP hook with nobody reading returns at once",
          not isinstance(r, subprocess.TimeoutExpired), r)
    r = run_hook([hostapd, "wlan0", "AP-STA-CONNECTED", "02:00:00:00:01:0a"], env)
    check("association hook with nobody reading: status 1 at once",
          not isinstance(r, subprocess.TimeoutExpired) and r.returncode == 1, r)

    leases = os.open("/tmp/new_macs", os.O_RDONLY | os.O_NONBLOCK)
    associations = os.open("/tmp/hostapd_macs", os.O_RDONLY | os.O_NONBLOCK)
    for action, want in (("add", "|02-00-00-00-01-0A|10.200.0.19|\n"),
                         ("update", "|02-00-00-00-01-0A|10.200.0.19|\n"), ("remove", "")):
        r = dhcp_event(action)
        got = read_event(leases)
        check("DHCP hook, ACTION=%s: %r" % (action, want), r.returncode == 0 and got == want,
              (r, got))
    for case, mac, address in (
            ("a DHCPv6 lease (a DUID, an IPv6 address)", "00:01:00:01:2c:1f:6a:3b:02:00:00:00:01:0a",
             "2001:db8:10:1::19"),
            ("an IPv6 address with a MAC", "02:00:00:00:01:0a", "2001:db8:10:1::19"),
            ("an IPv4-mapped address", "02:00:00:00:01:0a", "::ffff:10.200.0.19"),
            ("a MAC with a field too short", "02:00:00:00:01:a", "10.200.0.19")):
        r = dhcp_event("add", mac, address)
        got = read_event(leases)
        check("DHCP hook skips %s" % case, r.returncode == 0 and got == "", (r, got))
    for event, status, want in (("AP-STA-CONNECTED", 0, "|02-00-00-00-01-0A|\n"),
                                ("AP-STA-DISCONNECTED", 0, "")):
        r = run_hook([hostapd, "wlan0", event, "02:00:00:00:01:0a"], env)
        got = read_event(associations)
        check("association hook, %s: %r" % (event, want),
              r.returncode == status and got == want, (r, got))
    os.close(leases)
    os.close(associations)
    os.unlink("/tmp/hostapd_macs")
    open("/tmp/hostapd_macs", "w").close()
    r = run_hook([hostapd, "wlan0", "AP-STA-CONNECTED", "02:00:00:00:01:0a"], env)
    check("association hook leaves a regular file of that name alone",
          r.returncode == 1 and os.path.getsize("/tmp/hostapd_macs") == 0, r)


def makefile():
    with open(os.path.join(PACKAGE, "Makefile")) as f:
        text = f.read()
    install = re.search(r"define Package/hotspotd/install\n(.*?)\nendef", text, re.S).group(1)
    conffiles = re.search(r"define Package/hotspotd/conffiles\n(.*?)\nendef", text, re.S)
    conffiles = conffiles.group(1).split() if conffiles else []
    installed = {}
    for line in install.splitlines():
        m = re.match(r"\t\$\((INSTALL_\w+)\) \./files/(\S+) \$\(1\)(\S+)$", line)
        if m:
            target = m.group(3) if not m.group(3).endswith("/") else m.group(3) + m.group(2)
            installed[m.group(2)] = (m.group(1), target)
    missing = [n for n in os.listdir(FILES) if n not in installed]
    check("every file under files/ is installed", not missing, missing)
    check("the install step names no file that files/ lacks",
          all(os.path.exists(os.path.join(FILES, n)) for n in installed), installed)
    confs = [target for kind, target in installed.values() if kind == "INSTALL_CONF"]
    check("every configuration file installed is a conffile",
          confs and all(c in conffiles for c in confs), (confs, conffiles))
    executable = {n for n, (kind, _) in installed.items() if kind == "INSTALL_BIN"}
    check("the init script, the association hook and its listeners, the firewall include and"
          " the uci-defaults script are installed executable, the DHCP hook where hotplug-call"
          " sources it",
          executable == {"hotspotd.init", "hostapd-event", "hostapd-listeners", "firewall-include",
                         "hotspotd.uci-defaults"}
          and installed["hotspotd.init"][1] == "/etc/init.d/hotspotd"
          and installed["hostapd-event"][1] == "/usr/libexec/hotspotd/hostapd-event"
          and installed["hostapd-listeners"][1] == "/usr/libexec/hotspotd/hostapd-listeners"
          and installed["firewall-include"][1] == "/usr/libexec/hotspotd/firewall-include"
          and installed["hotspotd.uci-defaults"][1].startswith("/etc/uci-defaults/")
          and installed["hotspotd.dhcp"][1].startswith("/etc/hotplug.d/dhcp/"), installed)
    for name in ("hotspotd.init", "hostapd-event", "hostapd-listeners", "firewall-include",
                 "hotspotd.uci-defaults"):
        check("%s is executable in the repository" % name,
              os.stat(os.path.join(FILES, name)).st_mode & stat.S_IXUSR)
    for wanted in ("/etc/tolvarinmeshconfig.ini", "/etc/whitelist.txt", "/etc/devwhitelist.txt",
                   "/etc/tolvarinmesh_garden_groups.txt",
                   "/www/tolvarinmesh/.spasswd", "/etc/tolvarinmesh_group.key",
                   "/etc/tolvarinmesh_deployment.ini", "/etc/ssl_cert.pem"):
        check("conffiles keeps %s" % wanted, wanted in conffiles, conffiles)
    version = re.search(r"^PKG_VERSION:=(.*)$", text, re.M).group(1)
    cmake_version = re.search(r"^project\(hotspotd VERSION ([0-9.]+)",
                              open(os.path.join(REPO, "CMakeLists.txt")).read(), re.M).group(1)
    r = subprocess.run(["sh", "-c", version.replace("$(shell ", "").rstrip(")").replace(
        "$(HOTSPOTD_SOURCE)", REPO)], text=True, stdout=subprocess.PIPE)
    check("PKG_VERSION reads CMake's project version", r.stdout.strip() == cmake_version,
          (version, r.stdout))
    check("cmake.mk after package.mk, after rules.mk",
          text.index("rules.mk") < text.index("package.mk") < text.index("cmake.mk"))


def main():
    if sys.argv[1:2] == ["--hooks"]:
        hooks(sys.argv[2])
        return 1 if results["failed"] else 0
    if os.geteuid() != 0:
        print("openwrt_package: needs root (a private /tmp for the hooks)")
        return 1
    daemon = os.path.realpath(sys.argv[1])
    syntax()
    with tempfile.TemporaryDirectory(prefix="hotspotd-package-") as work:
        init_script(work)
    with tempfile.TemporaryDirectory(prefix="hotspotd-package-") as work:
        hostapd_listeners(work)
    hooks_in_private_tmp(daemon)
    makefile()
    print("%d passed, %d failed" % (results["passed"], results["failed"]))
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
