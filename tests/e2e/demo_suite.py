#!/usr/bin/env python3
"""`sim/sandbox demo` as an operator runs it, in a sandbox of its own: it
ends well without the build's output, names the file of the setup code and
prints the code, logs the first administrator in with it, and leaves the
screenshots of the guest's login page and of the admin page where it says."""
import os
import re
import struct
import time

from browser import ARTIFACTS, DESKTOP, PHONE
from e2e import Sandbox, Suite, main

suite = Suite("demo")
box = Sandbox("e2e-demo")
SHOTS = os.path.join(ARTIFACTS, "demo")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_size(path):
    """(width, height) of a PNG file, or None."""
    try:
        with open(path, "rb") as f:
            head = f.read(24)
    except OSError:
        return None
    if len(head) < 24 or not head.startswith(PNG_SIGNATURE):
        return None
    return struct.unpack(">II", head[16:24])


def body():
    started = time.time()
    r = box.run("demo", "--screenshots", SHOTS, timeout=600)
    out = r.out
    suite.check("the demo ends well", r.rc == 0, r)
    suite.check("the build is one line, without the build's own output",
                re.search(r"^(Building the daemon \(log: \S+\) \.\.\. done in \d+ s"
                          r"|Using the daemon \S+ \(HOTSPOTD is set: no build\))$", out, re.M)
                and not re.search(r"^\[\d+/\d+\] ", out, re.M), out[:3000])
    said = re.search(r"setup code\b.* (/\S+)\n\$ sim/sandbox exec --name \S+ router1 -- cat"
                     r" (/\S+)\n([A-HJ-NP-Z2-9]{10,})\n", out)
    suite.check("it shows the log line naming the setup code's file, reads the code from that"
                " file and prints it", said and said.group(1) == said.group(2), out[-3000:])
    router = box.sh("router1", "test -e /etc/tolvarinmesh_setup.code || echo used;"
                    " cut -d: -f1 /www/tolvarinmesh/.spasswd").out.split()
    suite.check("the first administrator login used the code up and made the administrator",
                router == ["used", "admin"], router)
    for name, screen in (("guest-login-page.png", PHONE), ("admin-page.png", DESKTOP)):
        path = os.path.join(SHOTS, name)
        size = png_size(path)
        suite.check("%s: a PNG of this run, of the browser's width, whose path the demo prints"
                    % name, size and size[0] >= screen.width and os.path.getmtime(path) >= started
                    and (path in out or os.path.relpath(path) in out),
                    "%s %s\n%s" % (path, size, out[-1500:]))
    suite.check("it tells how to reach the login page and the admin page from a client",
                "client1 -- curl -sL http://198.51.100.10/" in out
                and "http://10.200.0.1:8089/login_admin" in out, out[-1500:])


if __name__ == "__main__":
    main(suite, body, [box])
