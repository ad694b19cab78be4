#!/usr/bin/env python3
"""PID 1 of a simulated router.

Runs inside the router's own network, mount and PID namespaces. It builds the
router's file system (an overlay over the machine's root, so the router gets
its own /etc and /www; fresh /tmp, /run and /dev; chosen /proc/meminfo and
/proc/cpuinfo), pivots into it, listens on the router's private /dev/log,
runs the router's dnsmasq for its LAN (restarted by the init-script stand-in),
starts the daemon on request, reaps every process and records each exit as
"pid status name" so tests see the statuses of the daemon's exits, also after
it forked into the background.

Usage: router_init.py STATE_DIR   (STATE_DIR/router.json holds the settings)
"""
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from importlib import machinery, util

SIM = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, SIM)
from sbx import dns, procd, wifi  # noqa: E402

DEVICE_NODES = ["null", "zero", "full", "random", "urandom", "tty"]
# The daemon ends its sessions and waits up to 5 s for their Stops' answers
# before it exits on SIGTERM: give it that and more before SIGKILL.
STOP_GRACE = 12
ROUTER_PATH = "/sandbox/bin:/usr/sbin:/usr/bin:/sbin:/bin"


def sh(*argv):
    subprocess.run(argv, check=True)


def build_root(state, config):
    """Assemble the router's root under STATE/mnt/root; nothing of it is
    visible outside this mount namespace."""
    sh("mount", "--make-rprivate", "/")
    mnt = os.path.join(state, "mnt")
    os.makedirs(mnt, exist_ok=True)
    sh("mount", "-t", "tmpfs", "-o", "mode=755", "sandbox", mnt)
    for d in ("upper", "work", "root"):
        os.mkdir(os.path.join(mnt, d))
    root = os.path.join(mnt, "root")
    sh("mount", "-t", "overlay", "overlay", "-o",
       "lowerdir=/,upperdir=%s/upper,workdir=%s/work" % (mnt, mnt), root)
    sh("cp", "-a", os.path.join(state, "seed") + "/.", root + "/")

    sh("mount", "-t", "proc", "proc", root + "/proc")
    for name in ("meminfo", "cpuinfo"):
        sh("mount", "--bind", os.path.join(state, name), root + "/proc/" + name)
    sh("mount", "-t", "sysfs", "sysfs", root + "/sys")
    give_radio(mnt, root + "/sys/class")
    tmp_options = "mode=1777"
    if config.get("tmp_size"):
        tmp_options += ",size=%dm" % config["tmp_size"]
    sh("mount", "-t", "tmpfs", "-o", tmp_options, "tmp", root + "/tmp")
    sh("mount", "-t", "tmpfs", "-o", "mode=755", "run", root + "/run")
    os.makedirs(root + "/run/sandbox")
    sh("mount", "--bind", state, root + "/run/sandbox")

    dev = root + "/dev"
    sh("mount", "-t", "tmpfs", "-o", "mode=755", "dev", dev)
    for node in DEVICE_NODES:
        open(os.path.join(dev, node), "w").close()
        sh("mount", "--bind", "/dev/" + node, os.path.join(dev, node))
    for name, target in (("fd", "/proc/self/fd"), ("stdin", "/proc/self/fd/0"),
                         ("stdout", "/proc/self/fd/1"), ("stderr", "/proc/self/fd/2")):
        os.symlink(target, os.path.join(dev, name))
    os.mkdir(dev + "/shm")
    sh("mount", "-t", "tmpfs", "-o", "mode=1777", "shm", dev + "/shm")

    repo = config["repo"]
    os.makedirs(root + repo, exist_ok=True)
    sh("mount", "--bind", repo, root + repo)
    sh("mount", "-o", "remount,bind,ro", root + repo)

    os.chdir(root)
    os.makedirs(".oldroot", exist_ok=True)
    sh("pivot_root", ".", ".oldroot")
    os.chdir("/")
    sh("umount", "-l", "/.oldroot")
    os.rmdir("/.oldroot")


def give_radio(mnt, classes):
    """/sys/class as the router's own, with the radio phy0 listed under
    ieee80211: a tmpfs over the class directory, every real class bound
    back into it."""
    real = os.path.join(mnt, "sysclass")
    os.mkdir(real)
    sh("mount", "--bind", classes, real)
    sh("mount", "-t", "tmpfs", "-o", "mode=755", "sysclass", classes)
    for name in os.listdir(real):
        os.mkdir(os.path.join(classes, name))
        sh("mount", "--bind", os.path.join(real, name), os.path.join(classes, name))
    os.makedirs(os.path.join(classes, "ieee80211", "phy0"), exist_ok=True)


class Syslog(threading.Thread):
    """Writes every record sent to /dev/log, verbatim, one per line."""

    def __init__(self, log_path):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind("/dev/log")
        os.chmod("/dev/log", 0o666)
        self.out = open(log_path, "ab", buffering=0)

    def run(self):
        while True:
            data = self.sock.recv(65536)
            record = data.rstrip(b"\0\n").replace(b"\n", b"\\n")
            self.out.write(record + b"\n")


def listening_udp(address, port):
    """Whether a socket of this PID namespace's network listens on address:port."""
    want = "%s:%04X" % ("".join("%02X" % int(b) for b in reversed(address.split("."))), port)
    try:
        with open("/proc/net/udp") as f:
            return any(line.split()[1] == want for line in f.readlines()[1:])
    except OSError:
        return False


class Dnsmasq:
    """The router's DNS server. Its configuration is made afresh on every
    start, as the router's init script does, so the daemon's edits of uci and
    /etc/dnsmasq.conf take effect on a restart."""

    def __init__(self):
        self.pid = None
        loader = machinery.SourceFileLoader("sandbox_uci", os.path.join(SIM, "standins", "uci"))
        self.uci = util.module_from_spec(util.spec_from_loader(loader.name, loader))
        loader.exec_module(self.uci)

    def dnsmasq_section(self):
        try:
            sections = self.uci.load("dhcp")
        except self.uci.NotFound:  # no dhcp package: dnsmasq runs on its defaults
            return {}
        return next((s["options"] for s in sections if s["type"] == "dnsmasq"), {})

    def start(self):
        section = self.dnsmasq_section()
        with open(dns.RELEASE_FILE) as f:
            conf_dir = dns.conf_dir(dns.release_of(f.read()), section)
        os.makedirs(os.path.dirname(dns.ROUTER_CONF), exist_ok=True)
        os.makedirs(conf_dir, exist_ok=True)
        with open(dns.ROUTER_CONF, "w") as f:
            f.write(dns.router_config(section, conf_dir))
        with open(dns.ROUTER_UPSTREAM, "w") as f:
            f.write(dns.router_upstream())
        # Spawned without subprocess, whose bookkeeping would reap pids that
        # the init reaps itself.
        log = os.open(dns.ROUTER_LOG, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        argv = dns.router_argv()
        env = dict(os.environ, PATH=ROUTER_PATH)
        # The router's own PATH picks the binary (a stock dnsmasq stand-in
        # comes first there); posix_spawnp would search the init's.
        self.pid = os.posix_spawn(shutil.which(argv[0], path=ROUTER_PATH), argv, env, file_actions=[
            (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
            (os.POSIX_SPAWN_DUP2, log, 1), (os.POSIX_SPAWN_DUP2, log, 2)])
        os.close(log)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if listening_udp("10.200.0.1", 53):
                return None
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.pid = None
                return "dnsmasq exited with status %d; see dnsmasq.log" % os.waitstatus_to_exitcode(status)
            time.sleep(0.05)
        return "dnsmasq did not start listening"

    def stop(self, reap):
        for sig in (signal.SIGTERM, signal.SIGKILL):
            if self.pid is None:
                return
            try:
                os.kill(self.pid, sig)
            except OSError:
                pass
            deadline = time.monotonic() + 3
            while self.pid is not None and time.monotonic() < deadline:
                reap()
                time.sleep(0.02)

    def ended(self, pid):
        if pid == self.pid:
            self.pid = None


class ServiceManager:
    """The router's procd as far as its services need one: the instances an
    init script declares (command, respawn, term_timeout, env, output), run
    and watched; stop sends SIGTERM and SIGKILL after the term_timeout;
    signal reaches one instance or all; an instance that ends unasked is
    started again after the respawn timeout, until it has failed more than
    the retry count within the threshold."""

    def __init__(self, spawn, marks):
        self.spawn = spawn  # spawn(argv, env, output) -> pid
        # marks() -> {file: size} of the router's logs, kept with each launch
        # so that a wait for a respawned daemon reads only what it wrote.
        self.marks = marks
        self.services = {}  # name -> {"instances": [...], "extra": {...}}

    def declare(self, script):
        return procd.declare(script, env={"PATH": ROUTER_PATH, "HOME": "/root", "LANG": "C"},
                             rc_common="/etc/rc.common").instances

    def start(self, name, script, extra):
        if name in self.services and self.running(name):
            return {"error": "service %s is running" % name}
        instances = self.declare(script)
        if not instances:
            return {"error": "%s declares no instance" % script}
        service = {"instances": instances, "extra": extra}
        self.services[name] = service
        for instance in instances:
            instance.update({"pid": None, "crashes": 0, "due": None, "stopping": False})
            self.launch(name, instance)
        return {"pids": [i["pid"] for i in instances]}

    def launch(self, name, instance):
        extra = self.services[name]["extra"]
        argv = list(instance["command"])
        env = dict(instance["env"])
        if instance["name"] == name:  # the sandbox's own additions to the main instance
            argv += extra.get("args", [])
            env.update(extra.get("env", {}))
        output = "daemon.out" if instance["name"] == name else "services.out"
        instance["marks"] = self.marks()
        instance["pid"] = self.spawn(argv, env, output)
        instance["started"] = time.monotonic()
        instance["due"] = None

    def running(self, name):
        return any(i["pid"] or i["due"] for i in self.services.get(name, {}).get("instances", []))

    def pids(self, name):
        return [i["pid"] for i in self.services.get(name, {}).get("instances", []) if i["pid"]]

    def main(self, name):
        """The service's own instance (the daemon): its pid, whether a respawn
        is due and the log marks of its last launch; None without one."""
        for instance in self.services.get(name, {}).get("instances", []):
            if instance["name"] == name:
                return {"pid": instance["pid"], "due": instance["due"] is not None,
                        "marks": instance.get("marks", {})}
        return None

    def stop(self, name, reap, kill=False):
        """SIGTERM, SIGKILL after the term_timeout; kill: SIGKILL at once, a
        crash that is not respawned."""
        instances = self.services.get(name, {}).get("instances", [])
        stopped = []
        for instance in instances:
            instance["stopping"] = True
            instance["due"] = None
            if instance["pid"]:
                stopped.append(instance["pid"])
                try:
                    os.kill(instance["pid"], signal.SIGKILL if kill else signal.SIGTERM)
                except OSError:
                    pass
        deadline = {id(i): time.monotonic() + i["term_timeout"] for i in instances}
        while any(i["pid"] for i in instances):
            reap()
            for instance in instances:
                if instance["pid"] and time.monotonic() > deadline[id(instance)]:
                    try:
                        os.kill(instance["pid"], signal.SIGKILL)
                    except OSError:
                        pass
            time.sleep(0.05)
        self.services.pop(name, None)
        return stopped

    def signal(self, name, instance_name, signame):
        number = getattr(signal, "SIG" + signame.upper().removeprefix("SIG"), None)
        if number is None:
            return {"error": "no signal %s" % signame}
        sent = []
        for instance in self.services.get(name, {}).get("instances", []):
            if instance["pid"] and instance_name in ("*", instance["name"]):
                os.kill(instance["pid"], number)
                sent.append(instance["pid"])
        return {"signalled": sent}

    def ended(self, pid):
        """An instance's process ended: true when it was one."""
        for name, service in self.services.items():
            for instance in service["instances"]:
                if instance["pid"] != pid:
                    continue
                instance["pid"] = None
                if instance["stopping"] or not instance["respawn"]:
                    return True
                threshold, timeout, retry = instance["respawn"]
                if time.monotonic() - instance["started"] < threshold:
                    instance["crashes"] += 1
                if retry and instance["crashes"] > retry:
                    return True
                instance["due"] = time.monotonic() + timeout
                return True
        return False

    def give_up(self, name, reap):
        """A start that failed: the service stops (its other instances too, a
        daemon that timed out as well), so that nothing of it is respawned
        and the next start begins afresh."""
        return self.stop(name, reap)

    def respawn_due(self):
        now = time.monotonic()
        for name, service in self.services.items():
            for instance in service["instances"]:
                if instance["due"] is not None and now >= instance["due"]:
                    self.launch(name, instance)


class Init:
    def __init__(self, state, config, control, dnsmasq):
        self.state = state
        self.config = config
        self.control = control
        self.dnsmasq = dnsmasq
        self.exits = open("/run/sandbox/exits.log", "a", buffering=1)
        self.daemon_name = None
        self.services = ServiceManager(self.spawn_instance, log_marks)
        self.access_points = AccessPoints(config.get("wifi_names", wifi.DEFAULT))

    def spawn_instance(self, argv, extra_env, output):
        env = {"PATH": ROUTER_PATH, "HOME": "/root", "LANG": "C",
               "SANDBOX_ROUTER": str(self.config["index"])}
        env.update(extra_env)
        pid = os.fork()
        if pid == 0:
            try:
                out = os.open("/run/sandbox/" + output, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
                null = os.open("/dev/null", os.O_RDONLY)
                os.dup2(null, 0)
                os.dup2(out, 1)
                os.dup2(out, 2)
                os.chdir("/")
                os.execvpe(argv[0], argv, env)
            except OSError as e:
                os.write(2, ("cannot start %s: %s\n" % (argv[0], e)).encode())
            os._exit(127)
        return pid

    def service(self, request):
        action, name = request.get("action"), request.get("name")
        if action == "start":
            if "daemon" in request:
                install_daemon(request["daemon"])
            self.access_points.service_started()
            return self.services.start(name, request["script"], request.get("extra", {}))
        if action == "stop":
            return {"stopped": self.services.stop(name, self.reap, bool(request.get("kill")))}
        if action == "restart":
            extra = self.services.services.get(name, {}).get("extra", {})
            self.services.stop(name, self.reap)
            return self.services.start(name, request["script"], extra)
        if action == "signal":
            return self.services.signal(name, request.get("instance", "*"), request.get("signal", "HUP"))
        if action == "give-up":
            return {"stopped": self.services.give_up(name, self.reap)}
        if action == "status":
            return {"pids": self.services.pids(name), "running": self.services.running(name),
                    "main": self.services.main(name)}
        return {"error": "unknown service action %r" % action}

    def spawn_daemon(self, argv, foreground_env):
        binary = argv[0]
        self.daemon_name = os.path.basename(binary)[:15]
        env = {
            "PATH": ROUTER_PATH,
            "HOME": "/root",
            "LANG": "C",
            "SANDBOX_ROUTER": str(self.config["index"]),
        }
        env.update(foreground_env)
        pid = os.fork()
        if pid == 0:
            try:
                out = os.open("/run/sandbox/daemon.out", os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
                null = os.open("/dev/null", os.O_RDONLY)
                os.dup2(null, 0)
                os.dup2(out, 1)
                os.dup2(out, 2)
                os.chdir("/")
                os.execve(binary, argv, env)
            except OSError as e:
                os.write(2, ("cannot start %s: %s\n" % (binary, e)).encode())
            os._exit(127)
        with open("/run/sandbox/daemon.pid", "w") as f:
            f.write("%d\n" % pid)
        return pid

    def processes(self):
        """(pid, ppid, name, state) of every process in the router."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            fields = stat[stat.rindex(")") + 2:].split()
            found.append((int(entry), int(fields[1]), name, fields[0]))
        return found

    def daemon_tree(self):
        """Processes descending from this init (not from an `exec` session,
        whose processes enter from outside and have parent 0, nor from the
        router's dnsmasq)."""
        procs = {p[0]: p for p in self.processes()}
        tree = []
        for pid in procs:
            if pid == 1:
                continue
            cursor, seen = pid, set()
            while cursor in procs and cursor not in seen and cursor not in (1, self.dnsmasq.pid):
                seen.add(cursor)
                cursor = procs[cursor][1]
            if cursor == 1:
                tree.append(procs[pid])
        return tree

    def stop(self, grace, kill=False):
        victims = [p[0] for p in self.daemon_tree()]
        for pid in victims:
            try:
                os.kill(pid, signal.SIGKILL if kill else signal.SIGTERM)
            except OSError:
                pass
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline and self.daemon_tree():
            self.reap()
            time.sleep(0.05)
        for pid, _, _, _ in self.daemon_tree():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.05)
        self.reap()
        return victims

    def reap(self):
        while True:
            try:
                info = os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOHANG | os.WNOWAIT)
            except ChildProcessError:
                return
            if info is None or info.si_pid == 0:
                return
            pid = info.si_pid
            try:
                with open("/proc/%d/comm" % pid) as f:
                    name = f.read().strip()
            except OSError:
                name = "?"
            _, status = os.waitpid(pid, 0)
            if pid == self.dnsmasq.pid:
                self.dnsmasq.ended(pid)
                continue
            self.services.ended(pid)
            if os.WIFEXITED(status):
                text = str(os.WEXITSTATUS(status))
            else:
                text = "signal%d" % os.WTERMSIG(status)
            self.exits.write("%d %s %s\n" % (pid, text, name))

    def handle(self, request):
        op = request.get("op")
        if op == "start":
            return {"pid": self.spawn_daemon(request["argv"], request.get("env", {}))}
        if op == "stop":
            kill = bool(request.get("kill"))
            stopped = []
            for name in list(self.services.services):
                stopped += self.services.stop(name, self.reap, kill)
            return {"stopped": stopped + self.stop(float(request.get("grace", STOP_GRACE)), kill)}
        if op == "ps":
            return {"processes": self.processes(), "daemon": self.daemon_tree()}
        if op == "ping":
            return {"ok": True}
        if op == "service":
            return self.service(request)
        if op == "dnsmasq":
            return self.dnsmasq_action(request.get("action"))
        if op == "hostapd":
            return self.access_points.handle(request)
        return {"error": "unknown op %r" % op}

    def dnsmasq_action(self, action):
        if action not in ("start", "stop", "restart", "reload"):
            return {"error": "unknown dnsmasq action %r" % action}
        self.dnsmasq.stop(self.reap)
        if action == "stop":
            return {"ok": True}
        failure = self.dnsmasq.start()
        if failure:
            return {"error": failure}
        return {"ok": True}

    def serve(self):
        while True:
            self.reap()
            self.services.respawn_due()
            self.access_points.tick()
            ready, _, _ = select.select([self.control] + self.access_points.readable(), [], [],
                                        0.05)
            for s in ready:
                if s is not self.control:
                    self.access_points.answer(s)
            if self.control not in ready:
                continue
            conn, _ = self.control.accept()
            with conn:
                try:
                    data = b""
                    while not data.endswith(b"\n"):
                        chunk = conn.recv(65536)
                        if not chunk:
                            break
                        data += chunk
                    answer = self.handle(json.loads(data))
                except (ValueError, KeyError, OSError) as e:
                    answer = {"error": str(e)}
                try:
                    conn.sendall(json.dumps(answer).encode() + b"\n")
                except OSError:
                    pass


LOGS = ("syslog.log", "daemon.out", "exits.log")


def log_marks():
    """Sizes of the router's logs: where what comes next begins."""
    marks = {}
    for name in LOGS:
        try:
            marks[name] = os.path.getsize("/run/sandbox/" + name)
        except OSError:
            marks[name] = 0
    return marks


def install_daemon(path):
    """The daemon the sandbox runs, where the package installs it."""
    target = "/usr/sbin/hotspotd"
    if os.path.islink(target) or os.path.exists(target):
        os.unlink(target)
    os.symlink(path, target)


HOSTAPD_CONTROL = "/var/run/hostapd"
# From 23.05 netifd brings Wi-Fi up after the services started.
WIFI_UP_AFTER_START = 3.0
WIFI_RESTART_PAUSE = 0.5


class AccessPoints:
    """The access-point daemon's control sockets, one per interface, as far
    as hostapd_cli uses them: PING, ATTACH and DETACH are answered, and an
    association goes to every attached listener as an event. With 23.05
    names they appear only after a service started; `wifi` removes them and
    makes them anew a moment later; a radio can come up later still."""

    def __init__(self, names):
        self.names = list(wifi.access_points(names))
        self.sockets = {}  # ifname -> bound socket
        self.attached = {}  # ifname -> listeners' addresses
        self.due = None  # when the sockets (re)appear
        self.late = names == "phy"
        os.makedirs(HOSTAPD_CONTROL, exist_ok=True)
        if not self.late:
            self.up(self.names)

    def up(self, names):
        for ifname in names:
            if ifname not in self.names:
                self.names.append(ifname)
            if ifname in self.sockets:
                continue
            path = os.path.join(HOSTAPD_CONTROL, ifname)
            if os.path.lexists(path):
                os.unlink(path)
            s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            s.bind(path)
            self.sockets[ifname] = s
            self.attached[ifname] = set()

    def down(self):
        for ifname, s in self.sockets.items():
            s.close()
            os.unlink(os.path.join(HOSTAPD_CONTROL, ifname))
        self.sockets, self.attached = {}, {}

    def service_started(self):
        if self.late and not self.sockets and self.due is None:
            self.due = time.monotonic() + WIFI_UP_AFTER_START

    def restart(self):
        self.down()
        self.due = time.monotonic() + WIFI_RESTART_PAUSE

    def tick(self):
        if self.due is not None and time.monotonic() >= self.due:
            self.due = None
            self.up(self.names)

    def readable(self):
        return list(self.sockets.values())

    def answer(self, s):
        ifname = next(name for name, bound in self.sockets.items() if bound is s)
        try:
            data, address = s.recvfrom(4096)
        except OSError:
            return
        command = data.decode(errors="replace").strip()
        if command == "ATTACH":
            self.attached[ifname].add(address)
        elif command == "DETACH":
            self.attached[ifname].discard(address)
        reply = {"PING": "PONG\n", "ATTACH": "OK\n", "DETACH": "OK\n"}.get(command,
                                                                          "UNKNOWN COMMAND\n")
        try:
            s.sendto(reply.encode(), address)
        except OSError:
            self.attached[ifname].discard(address)

    def associate(self, ifname, mac):
        """AP-STA-CONNECTED to the interface's listeners: how many it reached."""
        reached = 0
        for address in list(self.attached.get(ifname, ())):
            try:
                self.sockets[ifname].sendto(("<3>AP-STA-CONNECTED %s" % mac).encode(), address)
                reached += 1
            except OSError:
                self.attached[ifname].discard(address)
        return reached

    def handle(self, request):
        action = request.get("action")
        if action == "associate":
            return {"listeners": self.associate(request["ifname"], request["mac"])}
        if action == "wifi":
            self.restart()
            return {"ok": True}
        if action == "up":
            self.up([request["ifname"]])
            return {"ok": True}
        return {"error": "unknown hostapd action %r" % action}


def main():
    state = sys.argv[1]
    with open(os.path.join(state, "router.json")) as f:
        config = json.load(f)
    control_path = os.path.join(state, "control.sock")
    control = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    control.bind(control_path)
    control.listen(8)
    try:
        build_root(state, config)
        Syslog("/run/sandbox/syslog.log").start()
        dnsmasq = Dnsmasq()
        failure = dnsmasq.start()
        if failure:
            raise OSError(failure)
    except (OSError, subprocess.CalledProcessError) as e:
        with open(os.path.join(state, "init.error"), "w") as f:
            f.write("router set-up failed: %s\n" % e)
        return 1
    with open("/run/sandbox/ready", "w") as f:
        f.write("%d\n" % os.getpid())
    Init(state, config, control, dnsmasq).serve()


if __name__ == "__main__":
    sys.exit(main())
