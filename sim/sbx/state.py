"""Per-sandbox state kept under /run/hotspotd-sandbox/<name>/: the
namespaces and processes it made, written as soon as each exists so that
`down` can clean up a half-built sandbox."""
import json
import os
import signal
import time

from . import paths


class State:
    def __init__(self, name):
        self.name = name
        self.dir = paths.state_dir(name)
        self.file = os.path.join(self.dir, "state.json")
        self.data = {"netns": [], "processes": [], "routers": [], "secret": ""}
        if os.path.exists(self.file):
            with open(self.file) as f:
                self.data.update(json.load(f))

    def exists(self):
        return os.path.exists(self.file)

    def save(self):
        os.makedirs(self.dir, exist_ok=True)
        tmp = self.file + ".new"
        with open(tmp, "w") as f:
            json.dump(self.data, f, indent=1)
        os.replace(tmp, self.file)

    def add_netns(self, ns):
        self.data["netns"].append(ns)
        self.save()

    def add_process(self, pid, marker, role):
        """marker: a text of the process's command line, checked before any
        signal so a recycled pid is never hit."""
        self.data["processes"].append({"pid": pid, "marker": marker, "role": role})
        self.save()

    def router_dir(self, k):
        return os.path.join(self.dir, "router%d" % k)


def cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return None


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue
            if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
                found.append(int(entry))
    return found


def is_ours(pid, marker):
    line = cmdline(pid)
    return bool(line) and marker in line


def end_process(pid, marker, grace=2.0):
    """SIGTERM, then SIGKILL, only while the pid still runs our command."""
    if not is_ours(pid, marker):
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.kill(pid, sig)
        except OSError:
            return
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline:
            if not is_ours(pid, marker) or zombie(pid):
                return
            time.sleep(0.05)


def zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
        return stat[stat.rindex(")") + 2] == "Z"
    except OSError:
        return True
