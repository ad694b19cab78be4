"""A sandbox router prepared for the firewall operations of firewall_tool,
driven by one tool process, and a normalised dump of what it holds."""
import os
import re
import subprocess

from e2e import REPO, SANDBOX

TOOL = os.environ.get("FIREWALL_TOOL",
                      os.path.join(REPO, "build", "tests", "firewall", "firewall_tool"))

# What the daemon's start-up does before DoNAT: the router firewall's
# BlockAll rules go, the whitelist and admin chains exist.
BOOTSTRAP = ("iptables -D zone_lan_forward -p tcp -m comment --comment '!fw3: BlockAll'"
             " -j zone_wan_dest_DROP; iptables -D zone_lan_forward -p udp -m comment --comment"
             " '!fw3: BlockAll' -j zone_wan_dest_DROP;"
             " iptables -t nat -N PRE_WHITELIST; iptables -t nat -I PREROUTING -j PRE_WHITELIST;"
             " iptables -N FORW_WHITELIST; iptables -I FORWARD -j FORW_WHITELIST;"
             " iptables -t nat -N PRE_ADMIN; iptables -t nat -I PREROUTING -j PRE_ADMIN")

SHAPING_DEVICES = ("br-lan", "wlan0-1")

DUMP = ("iptables-save; for d in %s; do echo \"@@dev $d\"; tc qdisc show dev $d;"
        " echo @@class; tc class show dev $d; echo @@filters; tc filter show dev $d parent 1:;"
        " tc filter show dev $d parent ffff:; done" % " ".join(SHAPING_DEVICES))


class ToolSession:
    """One firewall_tool process in the router, fed a command a line. With
    path_prefix, the tool finds its programs there first (counting wrappers).
    The tools' complaints (the police action cannot load in the sandbox,
    the reference deletes what is not there) are not shown."""

    def __init__(self, box, reference=False, path_prefix=None, router="router1"):
        command = [TOOL, "session"] + (["--reference"] if reference else [])
        if path_prefix:
            command = ["sh", "-c", 'PATH=%s:$PATH exec "$@"' % path_prefix, "tool"] + command
        self.proc = subprocess.Popen([SANDBOX, "exec", "--name", box.name, router, "--"]
                                     + command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def answer(self):
        """Microseconds the command took; RuntimeError when it failed."""
        reply = self.proc.stdout.readline().strip()
        if not reply.startswith("ok elapsed_us="):
            raise RuntimeError("firewall_tool: %r" % reply)
        return int(reply.split("=")[1])

    def do(self, line):
        self.send(line)
        return self.answer()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


def prepare(box, *up_args):
    box.up("--clients", "0", *up_args)
    box.sh("router1", BOOTSTRAP)


def u32_address(address):
    return "".join("%02x" % int(p) for p in address.split("."))


def dump(box):
    """iptables-save and, per shaping device, its qdiscs, classes and
    filters, without counters; filters as (priority, flow id, matches),
    sorted, kernel-chosen handles left out."""
    out = box.sh("router1", DUMP).out
    rules, devices, device, part = [], {}, None, None
    entry = None
    for line in out.splitlines():
        if line.startswith("@@dev "):
            device = line.split()[1]
            devices[device] = {"qdisc": [], "class": [], "filters": []}
            part = "qdisc"
        elif line in ("@@class", "@@filters"):
            part = line[2:]
        elif device is None:
            if line.startswith("#"):
                continue
            rules.append(re.sub(r" \[\d+:\d+\]$", "", line))
        elif part == "filters":
            if line.startswith("filter"):
                fh = re.search(r" fh (\S+)", line)
                entry = None
                if fh and fh.group(1).count(":") == 2 and not fh.group(1).endswith(":"):
                    pref = re.search(r" pref (\d+)", line).group(1)
                    flowid = re.search(r"\*?flowid (\S+)", line)
                    entry = [pref, flowid.group(1) if flowid else "", []]
                    devices[device]["filters"].append(entry)
            elif entry is not None and line.strip().startswith("match"):
                entry[2].append(line.strip())
        else:
            # Packets sent to no class are counted, like the rules' counters.
            devices[device][part].append(re.sub(r" direct_packets_stat \d+", "", line.rstrip()))
    for d in devices.values():
        d["class"].sort()
        d["filters"] = sorted((p, f, tuple(m)) for p, f, m in d["filters"])
    return {"iptables": rules, "tc": devices}


def class_of(state, address, device="br-lan"):
    """The class id the address's destination filter points to."""
    match = "match %s/ffffffff at 16" % u32_address(address)
    for pref, flowid, matches in state["tc"][device]["filters"]:
        if pref == "1" and match in matches:
            return flowid
    return None


def class_line(state, classid, device="br-lan"):
    for line in state["tc"][device]["class"]:
        if line.startswith("class htb %s " % classid):
            return line
    return None
