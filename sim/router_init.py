#!/usr/bin/env python3
"""PID 1 of a simulated router.

Runs inside the router's own network, mount and PID namespaces. It builds the
router's file system (an overlay over the machine's root, so the router gets
its own /etc and /www; fresh /tmp, /run and /dev; chosen /proc/meminfo and
/proc/cpuinfo), pivots into it, listens on the router's private /dev/log,
starts the daemon on request, reaps every process and records each exit as
"pid status name" so tests see the statuses of the daemon's exits, also after
it forked into the background.

Usage: router_init.py STATE_DIR   (STATE_DIR/router.json holds the settings)
"""
import json
import os
import select
import signal
import socket
import subprocess
import sys
import threading
import time

DEVICE_NODES = ["null", "zero", "full", "random", "urandom", "tty"]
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
    sh("mount", "-t", "tmpfs", "-o", "mode=1777", "tmp", root + "/tmp")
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


class Init:
    def __init__(self, state, config, control):
        self.state = state
        self.config = config
        self.control = control
        self.exits = open("/run/sandbox/exits.log", "a", buffering=1)
        self.daemon_name = None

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
        whose processes enter from outside and have parent 0)."""
        procs = {p[0]: p for p in self.processes()}
        tree = []
        for pid in procs:
            if pid == 1:
                continue
            cursor, seen = pid, set()
            while cursor in procs and cursor not in seen and cursor != 1:
                seen.add(cursor)
                cursor = procs[cursor][1]
            if cursor == 1:
                tree.append(procs[pid])
        return tree

    def stop(self, grace):
        victims = [p[0] for p in self.daemon_tree()]
        for pid in victims:
            try:
                os.kill(pid, signal.SIGTERM)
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
            return {"stopped": self.stop(float(request.get("grace", 3)))}
        if op == "ps":
            return {"processes": self.processes(), "daemon": self.daemon_tree()}
        if op == "ping":
            return {"ok": True}
        return {"error": "unknown op %r" % op}

    def serve(self):
        while True:
            self.reap()
            ready, _, _ = select.select([self.control], [], [], 0.05)
            if not ready:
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
    except (OSError, subprocess.CalledProcessError) as e:
        with open(os.path.join(state, "init.error"), "w") as f:
            f.write("router set-up failed: %s\n" % e)
        return 1
    with open("/run/sandbox/ready", "w") as f:
        f.write("%d\n" % os.getpid())
    Init(state, config, control).serve()


if __name__ == "__main__":
    sys.exit(main())
