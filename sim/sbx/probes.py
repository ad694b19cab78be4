"""The operating systems' connectivity probes as their services answer them.
The sandbox's WAN resolver gives every probe name ADDRESS, where the probe
server (sim/probe_server.py) answers: a device that gets these answers knows
it is online, any other answer to the same request makes it show a portal."""

ADDRESS = "198.51.100.30"

# (host, path) -> (status, content type, body)
ANSWERS = {
    ("captive.apple.com", "/hotspot-detect.html"):
        (200, "text/html", b"<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>\n"),
    ("connectivitycheck.gstatic.com", "/generate_204"): (204, None, b""),
    ("www.gstatic.com", "/generate_204"): (204, None, b""),
    ("www.msftconnecttest.com", "/connecttest.txt"): (200, "text/plain", b"Microsoft Connect Test"),
    ("detectportal.firefox.com", "/success.txt"): (200, "text/plain", b"success\n"),
}
HOSTS = sorted({host for host, _ in ANSWERS})
