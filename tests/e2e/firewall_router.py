"""A sandbox router prepared for the firewall operations of firewall_tool,
driven by one tool process, a normalised dump of what it holds, and who
passes it whatever the layout holds them in."""
import os
import re
import subprocess

from e2e import REPO, SANDBOX

TOOL = os.environ.get("FIREWALL_TOOL",
                      os.path.join(REPO, "build", "tests", "firewall", "firewall_tool"))

# What the daemon's start-up does besides DoNAT: the router firewall's
# BlockAll rules go (once the chains stand; here at once, which the
# iptables layout cannot tell apart), the whitelist and admin chains exist.
BOOTSTRAP = ("iptables -D zone_lan_forward -p tcp -m comment --comment '!fw3: BlockAll'"
             " -j zone_wan_dest_DROP; iptables -D zone_lan_forward -p udp -m comment --comment"
             " '!fw3: BlockAll' -j zone_wan_dest_DROP;"
             " iptables -t nat -N PRE_WHITELIST; iptables -t nat -I PREROUTING -j PRE_WHITELIST;"
             " iptables -N FORW_WHITELIST; iptables -I FORWARD -j FORW_WHITELIST;"
             " iptables -t nat -N PRE_ADMIN; iptables -t nat -I PREROUTING -j PRE_ADMIN")

SHAPING_DEVICES = ("br-lan", "wlan0-1")

DUMP = ("iptables-save; echo @@ipset; ipset save; for d in %s; do echo \"@@dev $d\"; tc qdisc show dev $d;"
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
    """iptables-save, the set elements and, per shaping device, its qdiscs,
    classes and filters, without counters; filters as (priority, flow id,
    matches), sorted, kernel-chosen handles left out."""
    out = box.sh("router1", DUMP).out
    rules, elements, devices, device, part = [], [], {}, None, "iptables"
    entry = None
    for line in out.splitlines():
        if line == "@@ipset":
            part = "ipset"
        elif part == "ipset" and not line.startswith("@@dev "):
            if line.startswith("add "):
                elements.append(re.sub(r" packets \d+ bytes \d+", "", line))
        elif line.startswith("@@dev "):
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
    return {"iptables": rules, "sets": sorted(elements), "tc": devices}


# One address's own rules in the per-client layout: its accepts and marks.
ADDRESS_RULE = re.compile(r"-A (?:PREROUTING|POSTROUTING|PRE_HSDEV|POST_HSDEV|FORW_HSDEV)"
                          r" -([sd]) (\d+\.\d+\.\d+\.\d+)/32(?: -m mac --mac-source (\S+))?"
                          r" -j (?:ACCEPT|MARK --set-xmark \S+)$")
SET_ELEMENT = re.compile(r"add (HS_UP_LAN|HS_UP_GUEST|HS_DOWN|HS_DEVICES)"
                         r" (\d+\.\d+\.\d+\.\d+)(?:,(\S+))?(?: skbprio (\S+))?$")


def passes(state):
    """Who the router lets through and into which download class, whether
    it holds them as one address's rules and filters (the per-client layout)
    or as set elements: the upload's (address, MAC) pairs, each download
    address with its class, the whitelisted devices, and everything that
    names no single address as it stands."""
    upload, download, devices, sources = set(), {}, set(), set()
    fixed = []
    for rule in state["iptables"]:
        own = ADDRESS_RULE.match(rule)
        if not own:
            fixed.append(rule)
        elif rule.startswith("-A FORW_HSDEV "):
            direction, address, mac = own.groups()
            if direction == "d":
                download[address] = next(filter(None, (class_of(state, address, device)
                                                       for device in state["tc"])), None)
            elif mac:
                upload.add((address, mac.lower()))
            else:
                sources.add(address)
    for element in state["sets"]:
        own = SET_ELEMENT.match(element)
        if not own:
            continue
        name, address, mac, klass = own.groups()
        if name == "HS_DOWN":
            download[address] = klass
        elif name == "HS_DEVICES":
            devices.add(address)
        else:
            upload.add((address, mac.lower()))
    devices |= sources
    for address in sources:
        download.pop(address, None)
    # The download filters (priority 1) became classes above. The upload's
    # police filters (priority 50) cannot load in this kernel; what is left
    # there is the daemon's hash tables, which the reference deletes with
    # its first removal (tc deletes a whole priority).
    tc = {}
    for device, held in state["tc"].items():
        tc[device] = dict(held, filters=[f for f in held["filters"] if f[0] not in ("1", "50")])
    return {"iptables": fixed, "upload": sorted(upload), "download": download,
            "devices": sorted(devices), "tc": tc}


def class_of(state, address, device="br-lan"):
    """The class id the address's download goes to: its set element's
    priority, or where its destination filter points."""
    for element in state["sets"]:
        own = SET_ELEMENT.match(element)
        if own and own.group(1) == "HS_DOWN" and own.group(2) == address:
            return own.group(4)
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
