#!/usr/bin/env python3
"""Phones find the portal. The operating systems' connectivity probes get an
answer each system reads as a portal before the login and the real
services' answers after it. The captive-portal API (RFC 8908) stays off,
and unannounced, while the router's certificate is not valid for
portal_name; a certificate for the name signed by the sandbox's own CA,
uploaded through the admin page's upload, turns it on. Then, as a phone
would: the client reads DHCP option 114 from its lease, asks the API over
TLS (curl trusting the CA), opens the user portal page in Chromium (trusting
the CA through its NSS database), logs in and asks again. Last, a portal
name the API refuses, saved by the admin page, takes it off again."""
import json
import os
import re
import subprocess
import tempfile
import time
import urllib.parse

from browser import PHONE, Browser
from e2e import DNSMASQ_FILE, Sandbox, Suite, main, wait_for

suite = Suite("discovery")
ca_file = ""  # the sandbox CA, made by body()
box = Sandbox("e2e-discovery")

NAME = "portal.hotspot.test"
API = "https://%s/captive-portal-api" % NAME
USER_PORTAL = "https://%s/" % NAME
VENUE = "https://venue.hotspot.test/welcome?lang=en"
LOGIN_PAGE = "http://login.hotspot.example/login?"
PHONE_CLIENT = box.client(2)
ADMIN_PASSWORD = "admin-pass-22"
QUOTA = 100000000

# Each system's probe and what its real service answers.
PROBES = [
    ("Apple", "http://captive.apple.com/hotspot-detect.html", 200,
     "<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>\n"),
    ("Android", "http://connectivitycheck.gstatic.com/generate_204", 204, ""),
    ("Chromium", "http://www.gstatic.com/generate_204", 204, ""),
    ("Windows", "http://www.msftconnecttest.com/connecttest.txt", 200, "Microsoft Connect Test"),
    ("Firefox", "http://detectportal.firefox.com/success.txt", 200, "success\n"),
]


def fetch(c, url, *args):
    """(status, headers as a dict of lower-case names, body) of one GET."""
    r = c.curl("-i", *args, url)
    head, _, body = r.out.partition("\n\n")
    lines = head.splitlines()
    status = int(lines[0].split()[1]) if lines and len(lines[0].split()) > 1 else 0
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, body


def api(*args):
    """The API's answer as a phone that trusts the sandbox's CA gets it."""
    return fetch(PHONE_CLIENT, API, "--cacert", ca_file, *args)


def make_certificates(directory):
    """The sandbox's CA, and a certificate it signed for the portal name, in
    one PEM file with its key as the admin page uploads it."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    steps = [
        ["openssl", "req", "-x509"] + ec + ["-days", "2", "-subj", "/CN=Sandbox CA",
                                            "-addext", "basicConstraints=critical,CA:TRUE",
                                            "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                                            "-keyout", "ca.key", "-out", "ca.pem"],
        ["openssl", "req"] + ec + ["-subj", "/CN=" + NAME, "-keyout", "portal.key",
                                   "-out", "portal.csr"],
        ["openssl", "x509", "-req", "-in", "portal.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
         "-CAcreateserial", "-days", "2", "-extfile", "portal.ext", "-out", "portal.crt"],
    ]
    with open(os.path.join(directory, "portal.ext"), "w") as f:
        f.write("subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n"
                "keyUsage=critical,digitalSignature\n" % NAME)
    for argv in steps:
        subprocess.run(argv, cwd=directory, check=True, capture_output=True)
    with open(os.path.join(directory, "upload.pem"), "w") as out:
        for part in ("portal.key", "portal.crt"):
            with open(os.path.join(directory, part)) as f:
                out.write(f.read())
    return os.path.join(directory, "ca.pem"), os.path.join(directory, "upload.pem")


def router(script):
    return box.sh("router1", script).out


def lease_option(lease):
    m = re.search(r'option captive-portal "([^"]*)";', lease)
    return m.group(1) if m else None


# A DHCPv6 Information-request asking for option 103 from the host's eth0
# to the router's server; prints the option's text, or nothing.
DHCPV6_PORTAL_URI = r"""
import os, socket, struct
s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("::", 546))
s.settimeout(3)
transaction = os.urandom(3)
client_id = struct.pack(">HH", 3, 1) + bytes.fromhex("020000000102")
request = (bytes([11]) + transaction + struct.pack(">HH", 1, len(client_id)) + client_id
           + struct.pack(">HHH", 6, 2, 103))
s.sendto(request, ("ff02::1:2%eth0", 547))
reply = b""
while reply[1:4] != transaction:
    reply = s.recv(4096)
at = 4
while at + 4 <= len(reply):
    code, length = struct.unpack(">HH", reply[at:at + 4])
    if code == 103:
        print(reply[at + 4:at + 4 + length].decode(errors="replace"))
    at += 4 + length
"""


def portal_uri_over_dhcpv6():
    r = box.exec(PHONE_CLIENT.host, "timeout", "5", "python3", "-c", DHCPV6_PORTAL_URI)
    return r.out.strip()


def probe_names_resolve_to(address):
    """Whether every probe's name resolves to the address, asked of the router."""
    answers = {urllib.parse.urlsplit(url).hostname: None for _, url, _, _ in PROBES}
    for name in answers:
        answers[name] = box.dns_query(PHONE_CLIENT.host, "10.200.0.1", name)
    return all(a == "rcode 0 " + address for a in answers.values()), answers


def probes_captive():
    ok, answers = probe_names_resolve_to("10.200.0.1")
    suite.check("before the login the probes' names resolve to the router's LAN address", ok,
                answers)
    for system, url, _, success in PROBES:
        status, headers, body = fetch(PHONE_CLIENT, url)
        suite.check("before the login %s's probe is sent to the login page" % system,
                    status == 302 and headers.get("location", "").startswith(LOGIN_PAGE)
                    and (success == "" or success not in body), (status, headers, body[:200]))


def probes_online():
    ok, answers = probe_names_resolve_to("198.51.100.30")
    suite.check("after the login they resolve to the probe services' address", ok, answers)
    for system, url, code, success in PROBES:
        status, _, body = fetch(PHONE_CLIENT, url)
        suite.check("after the login %s's probe gets the real service's answer" % system,
                    status == code and body == success, (status, body[:200], box.log()[-3000:]))


def api_off_without_a_certificate_for_the_name():
    suite.check("with the sandbox's own certificate the API is off, and the log says why",
                "Captive-portal API off: the certificate in /etc/ssl_cert.pem is not valid for "
                + NAME in box.log(), box.log()[-2000:])
    suite.check("nothing is announced", router("cat %s 2>&1" % DNSMASQ_FILE).find("114") < 0)
    lease = box.run("renew", "--client", "2").out
    suite.check("and a new lease carries no captive-portal option",
                "fixed-address" in lease and lease_option(lease) is None, lease)


def upload_certificate(upload):
    token = box.admin_token(ADMIN_PASSWORD)
    suite.check("the administrator logs in", token != "")
    marks = len(box.log())
    r = box.admin("/uploadssl?sessauth=" + token, "-F", "file=@" + upload)
    suite.check("the admin page's upload takes the certificate", r.out == "Ok", r)
    # The daemon reloads in place with it (every session kept).
    on = "Captive-portal API on at " + API
    suite.check("after the restart the API is on (%s)" % on,
                wait_for(lambda: on in box.log()[marks:], 60), box.log()[-2000:])
    listening = lambda: PHONE_CLIENT.curl("-k", "-o", "/dev/null", "-w", "%{http_code}",
                                          "https://10.200.0.1/").out not in ("", "000")
    suite.check("and the HTTPS listener is back", wait_for(listening, 30))


def announced():
    conf = router("cat %s" % DNSMASQ_FILE)
    suite.check("the daemon's dnsmasq file announces the API and names the portal",
                'dhcp-option-force=114,"%s"' % API in conf
                and "host-record=%s,10.200.0.1" % NAME in conf, conf)
    lease = box.run("renew", "--client", "2").out
    suite.check("the client reads the API's URI from its new lease (option 114)",
                lease_option(lease) == API, lease)
    suite.check("and over DHCPv6 (option 103)", portal_uri_over_dhcpv6() == API,
                portal_uri_over_dhcpv6())
    r = box.exec(PHONE_CLIENT.host, "getent", "hosts", NAME)
    suite.check("the portal name resolves to the router's LAN address",
                r.out.split()[:1] == ["10.200.0.1"], r)
    return lease_option(lease) or API


def captive_answers(uri):
    r = PHONE_CLIENT.curl("-o", "/dev/null", uri)
    suite.check("a client that does not trust the sandbox's CA refuses the certificate",
                r.rc == 60, r)
    status, headers, body = fetch(PHONE_CLIENT, uri, "--cacert", ca_file)
    suite.check("the API answers over TLS that the CA vouches for, as captive+json, not stored",
                status == 200 and headers.get("content-type") == "application/captive+json"
                and headers.get("cache-control") == "no-store", (status, headers, body))
    suite.check("a captive client is captive, with the user portal and venue pages",
                json.loads(body or "{}") == {"captive": True, "user-portal-url": USER_PORTAL,
                                             "venue-info-url": VENUE}, body)
    box.exec(PHONE_CLIENT.host, "ip", "addr", "add", "10.200.0.200/24", "dev", "eth0")
    _, _, body = api("--interface", "10.200.0.200")
    box.exec(PHONE_CLIENT.host, "ip", "addr", "del", "10.200.0.200/24", "dev", "eth0")
    suite.check("an address the router does not know is captive",
                json.loads(body or "{}").get("captive") is True, body)


def login_in_the_browser():
    with Browser(box, PHONE_CLIENT.host, PHONE, name="discovery", ca=ca_file) as browser:
        browser.open(USER_PORTAL)
        browser.wait_for("#login")
        page = browser.page()
        suite.check("Chromium trusts the portal and its user portal page leads to the login page",
                    page["url"].startswith(LOGIN_PAGE), page)
        browser.screenshot("1-login-page")
        browser.fill("#username", "phone")
        browser.fill("#password", "phone-pass")
        browser.submit("#login")
        browser.wait_url("http://%s/" % NAME)
        browser.screenshot("2-logged-in")
        browser.open(USER_PORTAL)
        text = browser.text()
        suite.check("after the login the user portal page is the client's status page",
                    "phone" in text and "Time" in text and "Bandwidth" in text, text[:300])
        browser.screenshot("3-user-portal")
        browser.open(API)
        browser.screenshot("4-api")


def logged_in_answers():
    status, _, body = api()
    first = json.loads(body or "{}")
    suite.check("a logged-in client is not captive and sees its limits",
                status == 200 and first.get("captive") is False
                and 0 < first.get("seconds-remaining", 0) <= 3600
                and 0 < first.get("bytes-remaining", 0) <= QUOTA
                and first.get("can-extend-session") is False
                and first.get("user-portal-url") == USER_PORTAL, body)
    time.sleep(2.5)
    _, _, body = api()
    later = json.loads(body or "{}")
    suite.check("its seconds-remaining count down (%s, then %s)"
                % (first.get("seconds-remaining"), later.get("seconds-remaining")),
                later.get("seconds-remaining", 3600) < first.get("seconds-remaining", 0), body)


def refused_name_takes_the_api_off():
    token = box.admin_token(ADMIN_PASSWORD)
    get = lambda path: box.admin("%s?sessauth=%s" % (path, token)).out
    values = json.loads(get("/get_api_vals"))
    form = {"val": get("/get_autostart"), "radius_ip": get("/get_radius_ip"),
            "radius2_ip": get("/get_radius2_ip"), "rad_secret": get("/get_secret"),
            "inactive": get("/get_inactive"), "redir_url": urllib.parse.unquote(get("/get_redir_url")),
            "radius_timeout": get("/get_rad_timeout"),
            "enbl_https_redir": get("/get_enabled_https_redir"),
            "dns_web_filtering": get("/get_dns_web_filtering"),
            "dns_web_filter_ip": get("/get_dns_web_filter_ip"), "auto_update": get("/get_auto_update"),
            "master_slave": get("/get_master_slave"), "ap_domain": get("/get_ap_domain"),
            "ip_based_auth": get("/get_ip_based_auth"), "api_key": values["api_key"],
            "api_net_plan": values["api_net_plan"], "api_net_plan_name": values["api_net_plan_name"],
            "api_url": values["api_url"], "api_show_connect": values["api_show_connect"],
            "controller_addr": get("/get_controller_addr"),
            "controller_port": get("/get_controller_port"),
            "portal_name": get("/get_portal_name"), "venue_info_url": get("/get_venue_info_url")}
    suite.check("the admin page shows the portal name and venue page",
                form["portal_name"] == NAME and form["venue_info_url"] == VENUE, form)
    form["portal_name"] = "portal name;with blanks"
    answer = box.admin("/set_autostart?" + urllib.parse.urlencode(dict(form, sessauth=token))).out
    suite.check("the admin page saves a portal name that is no host name, and says the API stays"
                " off", answer.startswith("ok; the captive-portal API stays off: portal_name is not"
                                          " a host name"), answer)
    suite.check("it is refused with a log line",
                "Captive-portal API off: portal_name is not a host name" in box.log(),
                box.log()[-1500:])
    # The file stays for the walled garden's names, without the API's lines.
    conf = router("cat %s 2>&1" % DNSMASQ_FILE)
    suite.check("the announcement is withdrawn",
                "dhcp-option-force=114" not in conf and "option6:103" not in conf
                and "host-record=" not in conf and portal_uri_over_dhcpv6() == "", conf)
    status, headers, _ = api()
    suite.check("and the API is off", "captive+json" not in headers.get("content-type", ""),
                (status, headers))


def body():
    global ca_file
    ca_file, upload = make_certificates(tempfile.mkdtemp(prefix="discovery-e2e-"))
    box.up("--memory", "128", "--clients", "2", "--autostart", "1",
           "--ini", "portal_name=" + NAME, "--ini", "venue_info_url=" + VENUE)
    box.admin_account(ADMIN_PASSWORD)
    r = box.run("user", "phone", "phone-pass", "Session-Timeout=3600",
                "Mikrotik-Total-Limit=%d" % QUOTA)
    suite.check("the RADIUS user is added", r.rc == 0, r)
    started = time.monotonic()
    r = box.start("--wait-port", "8082", "--timeout", "90", daemon_args=["-r"])
    if not suite.check("the daemon starts with the hotspot enabled", r.rc == 0, r):
        return
    probes_captive()
    api_off_without_a_certificate_for_the_name()
    upload_certificate(upload)
    uri = announced()
    captive_answers(uri)
    login_in_the_browser()
    logged_in_answers()
    probes_online()
    refused_name_takes_the_api_off()
    print("discovery suite body took %.0f s" % (time.monotonic() - started), flush=True)


if __name__ == "__main__":
    main(suite, body, [box])
