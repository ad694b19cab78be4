"""Helpers for the end-to-end suites: a handle on one sandbox, one on each
of its client hosts, and a case recorder whose PASS/FAIL lines `run-all`
counts."""
import hashlib
import json
import os
import re
import subprocess
import sys
import time
import traceback
import urllib.parse

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
SANDBOX = os.path.join(REPO, "sim", "sandbox")
DAEMON = os.environ.get("HOTSPOTD", os.path.join(REPO, "build", "src", "core", "hotspotd"))
# The firewall the suites' routers filter with and the daemon drives
# (sim/sandbox up --firewall): "iptables" or "nftables".
FIREWALL = os.environ.get("HOTSPOTD_FIREWALL_BACKEND", "iptables")
# The daemon's file in dnsmasq's conf-dir on the release the sandbox models
# by default (24.10: a folder per dnsmasq section).
DNSMASQ_FILE = "/tmp/dnsmasq.cfg01411c.d/hotspotd.conf"
# What each firewall holds of the clients, and their shaping; past any
# wrapper a suite puts in front of the tools.
CLIENT_LISTINGS = {
    "iptables": "iptables-save; iptables-save -t mangle; ipset save 2>/dev/null",
    "nftables": "/usr/sbin/nft list table inet hotspotd 2>/dev/null",
}
# A listing that names the captive chains while they stand, and the name.
CAPTIVE_CHAINS_PROBE = {
    "iptables": ("iptables -t nat -S PREROUTING", "PRE_HSINIT"),
    "nftables": ("/usr/sbin/nft list table inet hotspotd 2>/dev/null", "chain captive_redirects "),
}
SHAPING_LISTING = ("/usr/sbin/tc class show dev br-lan; /usr/sbin/tc filter show dev br-lan;"
                   " /usr/sbin/tc filter show dev br-lan parent ffff:")
# The WAN host's plain web server, never whitelisted: where captive tests
# browse to. The login form's target and the logout address on the router.
WEB = "198.51.100.10"
LOGIN_URL = "http://ap.hotspot.example/linkloginonly"
LOGOUT_URL = "http://1.0.0.0/logout"


class Result:
    def __init__(self, argv, proc):
        self.argv = argv
        self.rc = proc.returncode
        self.out = proc.stdout
        self.err = proc.stderr

    def __str__(self):
        return "$ %s -> %d\n%s%s" % (" ".join(self.argv), self.rc, self.out[-1500:], self.err[-1500:])


# One query (an A by default) over UDP or TCP, to an IPv4 or IPv6 server;
# prints the answer's rcode and addresses, or "no answer" (and exits 1)
# when none came within 3 s. With "json" last: the rcode and every answer
# record as [type, ttl, data] (an address as text, other data in hex).
DNS_QUERY = r"""
import json, random, socket, struct, sys
server, name, transport, qtype, form = sys.argv[1:6]
source_port = int(sys.argv[6]) if len(sys.argv) > 6 else 0
source_address = sys.argv[7] if len(sys.argv) > 7 else ""
query = struct.pack(">HHHHHH", random.randrange(65536), 0x0100, 1, 0, 0, 0)
query += b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\0"
query += struct.pack(">HH", int(qtype), 1)
family = socket.AF_INET6 if ":" in server else socket.AF_INET
try:
    if transport == "tcp":
        s = socket.create_connection((server, 53), timeout=3)
        s.sendall(struct.pack(">H", len(query)) + query)
        data = b""
        while len(data) < 2 or len(data) < 2 + struct.unpack(">H", data[:2])[0]:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        answer = data[2:]
    else:
        s = socket.socket(family, socket.SOCK_DGRAM)
        s.settimeout(3)
        s.bind((source_address or ("::" if family == socket.AF_INET6 else "0.0.0.0"), source_port))
        s.connect((server, 53))
        s.send(query)
        answer = s.recv(4096)
except OSError as e:
    print("no answer: %s" % e)
    sys.exit(1)

def skip_name(at):
    while answer[at] != 0:
        if answer[at] >= 0xC0:
            return at + 2
        at += answer[at] + 1
    return at + 1

count = struct.unpack(">H", answer[6:8])[0]
at = skip_name(12) + 4
records = []
for _ in range(count):
    at = skip_name(at)
    kind, _, ttl, length = struct.unpack(">HHIH", answer[at:at + 10])
    at += 10
    data = answer[at:at + length]
    if kind in (1, 28):
        data = socket.inet_ntop(socket.AF_INET if kind == 1 else socket.AF_INET6, data)
    else:
        data = data.hex()
    records.append([kind, ttl, data])
    at += length
if form == "json":
    print(json.dumps({"rcode": answer[3] & 15, "answers": records}))
else:
    print("rcode %d %s" % (answer[3] & 15,
                           " ".join(r[2] for r in records if r[0] in (1, 28))))
"""


# What reaches the WAN host for argv[1] seconds, one line each: "icmp-echo
# SRC DST", "tcp-syn SRC DST:PORT", "udp SRC DST:PORT PAYLOAD". It prints
# "ready" once it listens.
WAN_CAPTURE = r"""
import select, socket, struct, sys, time
kinds = {socket.socket(socket.AF_INET, socket.SOCK_RAW, number): name for number, name in
         ((socket.IPPROTO_ICMP, "icmp"), (socket.IPPROTO_TCP, "tcp"), (socket.IPPROTO_UDP, "udp"))}
print("ready", flush=True)
end = time.monotonic() + float(sys.argv[1])
while end > time.monotonic():
    for s in select.select(list(kinds), [], [], max(0, end - time.monotonic()))[0]:
        data, (source, _) = s.recvfrom(65535)
        body, kind = data[(data[0] & 15) * 4:], kinds[s]
        to = "%s:%d" % (socket.inet_ntoa(data[16:20]), struct.unpack(">H", body[2:4])[0])
        if kind == "icmp" and body[0] == 8:
            print("icmp-echo", source, to.split(":")[0], flush=True)
        elif kind == "tcp" and body[13] & 2:
            print("tcp-syn", source, to, flush=True)
        elif kind == "udp":
            print("udp", source, to, body[8:].decode(errors="replace"), flush=True)
"""

# Three packets from any source address, built whole (the kernel routes a
# raw packet by its destination alone): "udp SOURCE DESTINATION PORT TEXT"
# or "icmp SOURCE DESTINATION TEXT" (an echo request).
RAW_SEND = r"""
import socket, struct, sys
kind, source, destination, text = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[-1].encode()
def checksum(data):
    data += b"\0" * (len(data) % 2)
    total = sum(struct.unpack(">%dH" % (len(data) // 2), data))
    total = (total >> 16) + (total & 0xFFFF)
    return ~(total + (total >> 16)) & 0xFFFF
if kind == "udp":
    number, body = socket.IPPROTO_UDP, struct.pack(">HHHH", 40000, int(sys.argv[4]), 8 + len(text), 0) + text
else:
    number, body = socket.IPPROTO_ICMP, struct.pack(">BBHHH", 8, 0, 0, 0x4242, 1) + text
    body = body[:2] + struct.pack(">H", checksum(body)) + body[4:]
head = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(body), 0, 0, 64, number, 0,
                   socket.inet_aton(source), socket.inet_aton(destination))
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
for _ in range(3):
    s.sendto(head + body, (destination, 0))
"""


class Sandbox:
    def __init__(self, name):
        # Several checkouts may run the suites on one machine at once, and
        # sandbox names are machine-wide: make each run's names its own.
        self.name = "%s-%d" % (name, os.getpid())
        self.dir = os.path.join("/run/hotspotd-sandbox", self.name)

    def run(self, verb, *args, timeout=180):
        argv = [SANDBOX, verb, "--name", self.name] + list(args)
        # errors="replace": a command may print bytes that are no text (a
        # file a client downloaded instead of the expected redirect).
        proc = subprocess.run(argv, text=True, errors="replace", stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout)
        return Result(argv, proc)

    def up(self, *args):
        self.down()
        result = self.run("up", "--firewall", FIREWALL, *args)
        if result.rc != 0:
            raise RuntimeError("sandbox up failed\n%s" % result)
        return result

    def down(self):
        return self.run("down")

    def start(self, *args, daemon_args=(), daemon=DAEMON, direct=False):
        """Through the package's init script under the service manager;
        direct: the router's init runs the program itself."""
        return self.run("start", "--daemon", daemon, *(["--direct"] if direct else []), *args,
                        "--", *daemon_args)

    def client(self, n, user=None, router="router1"):
        return Client(self, n, user, router)

    def exec(self, host, *command):
        return self.run("exec", host, "--", *command)

    def sh(self, host, script):
        return self.exec(host, "sh", "-c", script)

    def dns_query(self, host, server, name, transport="udp", qtype=1, source_port=0,
                  source_address=""):
        """One query from the host (over UDP from source_port, 0: any, and
        source_address, "": the route's): "rcode N addresses...", or "no
        answer"."""
        return self.exec(host, "python3", "-c", DNS_QUERY, server, name, transport, str(qtype),
                         "text", str(source_port), source_address).out.strip()

    def dns_answer(self, host, server, name, qtype=1):
        """One UDP query from the host: {"rcode": N, "answers": [[type, ttl, data]]},
        or None when no answer came."""
        r = self.exec(host, "python3", "-c", DNS_QUERY, server, name, "udp", str(qtype), "json")
        return json.loads(r.out) if r.rc == 0 else None

    def stop(self, *args):
        """As the service manager stops the daemon (SIGTERM); "--kill": a
        crash that is not respawned, so that the suite can start the daemon
        itself, with other arguments."""
        return self.run("stop", *args)

    def respawned(self, after, *args):
        """Waits until the service manager has started the daemon again after
        pid `after` ended, as it does after a crash or an exit, and the new
        one is ready (args: --wait-log TEXT, --wait-port PORT, --timeout S,
        --router K)."""
        return self.run("respawned", "--after", str(after), *args)

    def log(self):
        return self.run("log").out

    def status(self):
        return self.run("status").out

    def calls(self, tool=None):
        return self.run("calls", *([tool] if tool else [])).out.splitlines()

    def cloud_requests(self, path=None):
        """What the cloud stand-in received: dicts with method, path, query
        (raw), params and form (decoded [key, value] pairs), headers, body."""
        out = self.run("cloud", *(["--path", path] if path else [])).out
        return [json.loads(line) for line in out.splitlines()]

    def controller(self, *command):
        """Sends a command to the central controller stand-in; its answer."""
        return self.run("controller", *command)

    def controller_records(self):
        """What the central controller stand-in received and saw: dicts with
        time, slot, from and either link, or kind, type, fields (id text ->
        value) and items, or refused (the raw payload)."""
        return [json.loads(line) for line in self.run("controller").out.splitlines()]

    def secret(self):
        """The RADIUS shared secret of this sandbox."""
        with open(os.path.join(self.dir, "state.json")) as f:
            return json.load(f)["secret"]

    def admin_account(self, password):
        """router1's administrator passwords file as the admin page's first
        login writes it: user, realm and the MD5 of the three."""
        digest = hashlib.md5(("admin:admin.hotspot.example:%s" % password).encode()).hexdigest()
        self.sh("router1", "echo 'admin:admin.hotspot.example:%s' > /www/tolvarinmesh/.spasswd"
                % digest)

    def admin(self, path, *args):
        """A request of client1 to router1's admin host, named by its Host
        header (reload mode redirects no port to it)."""
        return self.exec("client1", "curl", "-s", "-m", "15", "-H", "Host: 10.200.1.1", *args,
                         "http://10.200.0.1" + path)

    def admin_token(self, password):
        """The administrator's session token, or "" when the login fails."""
        form = urllib.parse.urlencode({"username": "admin", "password": password})
        r = self.admin("/login_admin", "-i", "-b", "for_login=yes", "--data", form)
        m = re.search(r"Set-Cookie: sessauth=([0-9a-f]{32})", r.out)
        return m.group(1) if m else ""

    def wan_capture(self, action, seconds=4, to=WEB):
        """Runs action() while the WAN host captures what reaches it
        (WAN_CAPTURE) for `seconds`; the lines captured that went to the
        address `to` (the router's own traffic goes elsewhere), or None when
        it did not run."""
        proc = subprocess.Popen([SANDBOX, "exec", "--name", self.name, "wan", "--", "python3",
                                 "-c", WAN_CAPTURE, str(seconds)],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        ready = proc.stdout.readline().strip() == "ready"
        try:
            if ready:
                action()
        finally:
            out = proc.communicate(timeout=seconds + 60)[0]
        if not ready:
            return None
        return [line for line in out.splitlines() if line.split()[2].split(":")[0] == to]

    def captive_chains_standing(self, router="router1", firewall=FIREWALL):
        """Whether the daemon's captive chains are installed on the router,
        in the layout of the firewall backend named."""
        listing, name = CAPTIVE_CHAINS_PROBE[firewall]
        return name in self.sh(router, listing).out

    def client_rules(self, address, klass=None, router="router1"):
        """The lines of the router's firewall and shaping that name the
        address (or the HTB class), without counters: every trace of a
        client's rules whichever firewall holds them."""
        out = self.sh(router, CLIENT_LISTINGS[FIREWALL] + "; " + SHAPING_LISTING).out
        named = re.compile(r"(?<![\d.])%s(?!\d)|%s" % (
            re.escape(address), "".join("%02x" % int(p) for p in address.split("."))))
        lines = []
        for line in out.splitlines():
            line = re.sub(r" (counter )?packets \d+ bytes \d+", "", line)
            if named.search(line) or (klass and re.search(r"class htb %s " % re.escape(klass), line)):
                lines.append(line)
        return lines

    def nft_counters(self, address, router="router1"):
        """Bytes the nftables table counted for the client at the address,
        over IPv4 and IPv6 (its MAC's upload6 element, the download6 element
        of that element's mark): (download, upload), -1 for a direction
        without an IPv4 element."""
        listing = json.loads(self.sh(router, "nft -j list table inet hotspotd").out or "{}")
        elements = {}  # set or map name -> [(key, value, bytes)]
        for item in listing.get("nftables", []):
            body = item.get("set") or item.get("map") or {}
            for element in body.get("elem", []):
                key = element[0] if isinstance(element, list) else element
                value = element[1] if isinstance(element, list) else None
                inner = key.get("elem", {}) if isinstance(key, dict) else {}
                counted = inner.get("counter", {}).get("bytes", 0)
                elements.setdefault(body.get("name"), []).append((inner.get("val"), value, counted))
        down = up = -1
        macs = set()
        for key, _, counted in elements.get("download4", []):
            if key == address:
                down = counted
        for key, _, counted in elements.get("upload4", []):
            if isinstance(key, dict) and key.get("concat", [None])[0] == address:
                up = max(up, 0) + counted
                macs.add(key["concat"][1])
        marks = set()
        for key, mark, counted in elements.get("upload6", []):
            if key in macs and up >= 0:
                up += counted
                marks.add(mark)
        for key, _, counted in elements.get("download6", []):
            if key in marks and down >= 0:
                down += counted
        return down, up

    def detail_records(self):
        """FreeRADIUS's accounting records, each a dict of attribute -> value."""
        records, current = [], {}
        path = os.path.join(self.dir, "radius", "detail")
        if not os.path.exists(path):
            return records
        with open(path) as f:
            for line in f.read().splitlines() + [""]:
                if not line.strip():
                    if current:
                        records.append(current)
                    current = {}
                elif line.startswith("\t") and " = " in line:
                    key, value = line.strip().split(" = ", 1)
                    current[key] = value.strip('"')
        return records


class Client:
    """Client host n of a sandbox, as `up` makes it: its address, its MAC, the
    router whose LAN it is on, and what it does there with curl. client1
    shares its MAC with router1's bridge: suites log in with n >= 2."""

    def __init__(self, box, n, user=None, router="router1"):
        self.box, self.n, self.router = box, n, router
        self.user = user  # the RADIUS user it logs in as, where a suite gives it one
        self.host = "client%d" % n
        self.namespace = "hsb-%s-%s" % (box.name, self.host)
        self.ip = "10.200.0.%d" % (9 + n)
        self.mac = "02:00:00:00:01:%02x" % n
        # Middle LAN: the slot of 10.200.0.k has download mark 10 + k - 1.
        self.htb_class = "1:%x" % (10 + 9 + n - 1)

    @property
    def mac_dashed(self):
        """The MAC as the daemon writes it for RADIUS and the controller:
        upper case, dashes."""
        return self.mac.upper().replace(":", "-")

    def curl(self, *args, timeout=15):
        return self.box.exec(self.host, "curl", "-s", "-m", str(timeout), *args)

    def http_code(self, url="http://%s/1k.bin" % WEB, timeout=15):
        return self.curl("-o", "/dev/null", "-w", "%{http_code}", url, timeout=timeout).out

    def reaches_wan(self, timeout=15):
        """Its request for the WAN host's 1 KiB file gets the whole file."""
        r = self.curl("-o", "/dev/null", "-w", "%{http_code} %{size_download}",
                      "http://%s/1k.bin" % WEB, timeout=timeout)
        return r.out == "200 1024"

    def captive(self):
        """Its web request gets the portal's redirect."""
        return self.curl("-i", "http://%s/1k.bin" % WEB).out.startswith("HTTP/1.0 302 ")

    def pings(self, address=WEB):
        """One echo request to the address gets its reply within a second."""
        return self.box.exec(self.host, "fping", "-c1", "-t", "1000", address).rc == 0

    def closed(self):
        """Nothing it sends passes the router: neither the WAN host's file
        (within 3 s) nor a ping."""
        return self.http_code(timeout=3) != "200" and not self.pings()

    def send_raw(self, *args):
        """Three raw packets from the client (RAW_SEND's arguments)."""
        return self.box.exec(self.host, "python3", "-c", RAW_SEND, *args)

    def login(self, user, password, dst="http://%s/" % WEB, timeout=15):
        """Posts the login form as the login page does; the answer, head and body."""
        form = urllib.parse.urlencode({"username": user, "password": password, "dst": dst})
        return self.curl("-i", "--data", form, LOGIN_URL, timeout=timeout)

    def logs_in(self, user, password, dst="http://%s/" % WEB):
        """Whether the login answers the success page that refreshes to dst."""
        body = self.login(user, password, dst).out.partition("\n\n")[2]
        return "URL=%s" % dst in body

    def logout(self, timeout=15):
        return self.curl("-i", LOGOUT_URL, timeout=timeout)

    @staticmethod
    def logged_out(result):
        """Whether a logout's answer (head and body) is the logged-out page."""
        return (result.out.startswith("HTTP/1.0 200 OK ")
                and "<h1>You are logged out</h1>" in result.out)

    def move(self, k):
        """Associates it with router k's access point (the sandbox's `move`)."""
        r = self.box.run("move", "--client", str(self.n), "--router", str(k))
        if r.rc == 0:
            self.router = "router%d" % k
        return r

    def rules(self):
        """Every firewall rule or element and tc object of it left in its router."""
        return self.box.client_rules(self.ip, self.htb_class, self.router)

    def accounting(self, status):
        """FreeRADIUS's accounting records of its address with the status type."""
        return [r for r in self.box.detail_records()
                if r.get("Framed-IP-Address") == self.ip and r.get("Acct-Status-Type") == status]


def wait_for(predicate, seconds=5.0):
    """Polls the predicate until it holds or the seconds have passed; its
    last answer."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


class Suite:
    """Records cases; every case prints one PASS or FAIL line."""

    def __init__(self, name):
        self.name = name
        self.failed = 0

    def check(self, case, ok, detail=""):
        if ok:
            print("PASS %s: %s" % (self.name, case), flush=True)
        else:
            self.failed += 1
            print("FAIL %s: %s\n    %s" % (self.name, case, str(detail).replace("\n", "\n    ")),
                  flush=True)
        return ok

    def run(self, body, sandboxes):
        """Run body(); always take the sandboxes down, even after a crash."""
        try:
            body()
        except Exception:
            self.check("suite ran to the end", False, traceback.format_exc())
        finally:
            for sandbox in sandboxes:
                sandbox.down()
        return 1 if self.failed else 0


def main(suite, body, sandboxes):
    if os.geteuid() != 0:
        print("FAIL %s: needs root" % suite.name)
        sys.exit(1)
    sys.exit(suite.run(body, sandboxes))
