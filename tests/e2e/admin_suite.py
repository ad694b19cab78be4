#!/usr/bin/env python3
"""The router's administration end to end: curl against the admin API for
its exact texts (token, clamps, the fast path of an unchanged Wi-Fi, the
certificate swap), guesses sprayed over many addresses, then a real browser
on a laptop and on a phone that logs in, fails with a wrong password, uses
every form of the admin page once and opens a page of another origin that
posts an upload; each effect is checked on the router, and so are the modes
of the files the daemon wrote."""
import base64
import json
import os
import re
import subprocess
import tempfile
import threading
import time
import urllib.parse

from browser import DESKTOP, PHONE, Browser
from e2e import Sandbox, Suite, main, wait_for

suite = Suite("admin")
box = Sandbox("e2e-admin")

ADMIN = "http://10.200.0.1:8089"
CONFIG = "/etc/tolvarinmeshconfig.ini"
PASSWORDS = "/www/tolvarinmesh/.spasswd"
# The name the first login chooses; every password change keeps it.
ADMIN_USER = "owner"
DEVICE = box.client(1)  # the administrator's, as a laptop and as a phone
GUEST = box.client(2)  # a guest who guesses the administrator's password
token = ""


def curl(*args, timeout=30):
    return DEVICE.curl(*args, timeout=timeout)


def api(path, timeout=30, **params):
    query = urllib.parse.urlencode(dict(sessauth=token, **params))
    return curl("%s%s?%s" % (ADMIN, path, query), timeout=timeout).out


def router(script):
    return box.sh("router1", script).out


SETUP_CODE = "/etc/tolvarinmesh_setup.code"
API_SECRET_KEY = "7e3a9c41-52b8-4d06-9f1e-a8c2d3b47f60"
# Every secret the suite saw, for the check that none reached the log.
secrets_seen = set()


def log_in(user, password, setup_code=None):
    """Posts the login form as the login page does; the token, or "". The
    whole LAN has a few checked logins a second: an attempt answered
    unchecked (it logged nothing) is made again, as the owner would."""
    form = {"username": user, "password": password}
    if setup_code is not None:
        form["setup_code"] = setup_code
    for _ in range(5):
        marks = len(box.log().splitlines())
        r = curl("-i", "-b", "for_login=yes", "--data", urllib.parse.urlencode(form),
                 ADMIN + "/login_admin")
        m = re.search(r"Set-Cookie: sessauth=([0-9a-f]{32})", r.out)
        if m:
            secrets_seen.update([password, m.group(1)])
            return m.group(1)
        if any("dmin login from" in line for line in box.log().splitlines()[marks:]):
            return ""
        time.sleep(0.6)
    return ""


def uci_calls():
    return box.calls("uci")


def token_and_login():
    global token
    r = curl("-i", ADMIN + "/")
    suite.check("a visit without cookie goes to the login page",
                "302 Found" in r.out and "Set-Cookie: for_login=yes" in r.out
                and "Location: /login.htm" in r.out, r)
    r = curl(ADMIN + "/login.htm")
    suite.check("the login page is the shipped one", 'action="/login_admin"' in r.out, r)
    suite.check("without a token the API says Not authorized",
                api("/get_uptime") == "Not authorized")
    suite.check("there is no passwords file yet", router("test -e %s || echo none" % PASSWORDS).strip() == "none")
    code = first_administrator()
    with Browser(box, DEVICE.host, DESKTOP, name="first-login", timeout=90) as b:
        b.open(ADMIN + "/")
        b.wait_for("#setup_code")
        suite.check("the login page asks for the setup code and says where it is",
                    SETUP_CODE in b.text("#first"), b.text("body"))
        b.screenshot("1-setup-code")
        b.fill("#username", ADMIN_USER)
        b.fill("#password", "first-pass")
        b.fill("#setup_code", code.lower())
        b.submit("form")
        b.wait_url("admin.htm")
        b.wait_for("body[data-ready='1']", timeout=60)
        b.screenshot("2-admin")
    suite.check("the first login with the setup code creates the administrator",
                router("cat %s" % PASSWORDS).startswith(ADMIN_USER + ":"))
    token = log_in(ADMIN_USER, "first-pass")
    suite.check("whose credentials log in and hand out a token", token != "")
    r = curl("-i", "-b", "for_login=yes", "--data", "username=%s&password=first-pass" % ADMIN_USER,
             ADMIN + "/login_admin")
    suite.check("the token's cookie is out of scripts' reach and stays on the admin page's own requests",
                re.search(r"Set-Cookie: sessauth=[0-9a-f]{32}; HttpOnly; SameSite=Strict\r?\n", r.out), r)
    token = log_in(ADMIN_USER, "first-pass")
    suite.check("the used setup code is gone",
                router("test -e %s || echo gone" % SETUP_CODE).strip() == "gone")
    suite.check("the router no longer waits for its first administrator",
                curl(ADMIN + "/admin_first_login").out == '{"first":false}')
    r = curl("-i", "http://10.200.0.1/.spasswd")
    suite.check("which the web server does not serve", "admin:" not in r.out and "404" in r.out, r)
    suite.check("the token reads the API", api("/get_brel_ver") == "1.0.22")
    suite.check("a wrong password is refused", log_in(ADMIN_USER, "wrong") == "")
    old = token
    r = curl("-i", "%s/logout" % ADMIN)
    suite.check("a logout without the token ends nothing",
                "Location: /login.htm" in r.out and api("/get_brel_ver") == "1.0.22", r)
    r = curl("-i", "%s/logout?sessauth=%s" % (ADMIN, token))
    suite.check("logout answers the login redirect", "Location: /login.htm" in r.out, r)
    suite.check("after logout the old token is Not authorized", api("/get_brel_ver") == "Not authorized")
    token = log_in(ADMIN_USER, "first-pass")
    suite.check("logging in again works", token not in ("", old))
    failed_logins_wait()
    token = log_in(ADMIN_USER, "first-pass")
    plans = api("/get_api_net_plans", api_key="cloud-key-e2e-4711", api_url="http://api.hotspot.example/api/")
    secrets_seen.add("cloud-key-e2e-4711")
    suite.check("the cloud's plans are relayed", plans != "Not authorized", plans)


def first_administrator():
    """A fresh router: its setup code, and first logins without it."""
    r = curl(ADMIN + "/admin_first_login")
    suite.check("a fresh router waits for its first administrator", r.out == '{"first":true}', r)
    stat = router("stat -c '%%a %%U %%F' %s" % SETUP_CODE).strip()
    code = router("cat %s" % SETUP_CODE).strip()
    secrets_seen.add(code)
    suite.check("the setup code is a root-only file made at start-up",
                stat == "600 root regular file" and re.fullmatch(r"[A-HJ-NP-Z2-9]{10,}", code),
                "%s %r" % (stat, code))
    log = box.log()
    suite.check("the log says where the setup code is, never the code",
                SETUP_CODE in log and code not in log, log[-2000:])
    for name, given in (("without the setup code", None), ("with a wrong one", "ABCDEFGHJKLM"),
                        ("with one character off", code[:-1] + ("A" if code[-1] != "A" else "B"))):
        suite.check("a first login %s changes nothing" % name,
                    log_in(ADMIN_USER, "first-pass", setup_code=given) == ""
                    and router("test -e %s || echo none" % PASSWORDS).strip() == "none"
                    and router("cat %s" % SETUP_CODE).strip() == code)
    return code


def failures_logged(since, source=r"10\.200\.0\.10 "):
    """The failed admin logins of the source logged after the first `since`
    lines of the log."""
    pattern = re.compile(r"Failed admin login from " + source)
    return [line for line in box.log().splitlines()[since:] if pattern.search(line)]


def failed_logins_wait():
    """Wrong passwords until seven were checked: the address waits 4 s, and
    the right password within the wait is answered at once, unchecked. A
    client that failed has one check a second, so most of the wrong ones are
    answered unchecked too."""
    form = lambda password: urllib.parse.urlencode({"username": ADMIN_USER, "password": password})
    marks = len(box.log().splitlines())
    for _ in range(60):
        curl("-o", "/dev/null", "-b", "for_login=yes", "--data", form("wrong"), ADMIN + "/login_admin")
        if len(failures_logged(marks)) >= 7:
            break
    suite.check("seven wrong passwords were checked", len(failures_logged(marks)) == 7,
                failures_logged(marks))
    r = curl("-i", "-w", "TOOK %{time_total}", "-b", "for_login=yes", "--data", form("first-pass"),
             ADMIN + "/login_admin")
    took = float(re.search(r"TOOK ([0-9.]+)", r.out).group(1)) if "TOOK" in r.out else 99
    suite.check("within the back-off wait the right password gets the login redirect, unchecked, at once",
                "Location: /login.htm" in r.out and "sessauth=" not in r.out and took < 1, r)
    time.sleep(4.5)
    suite.check("after the wait the right password logs in", log_in(ADMIN_USER, "first-pass") != "")


SPRAY_ADDRESSES = ["10.200.0.%d" % a for a in range(150, 191)]  # 41 addresses of the guest
SPRAY_ROUNDS = 8
# Guesses from every address at once, one a round, a quarter of a second
# apart; one process, so that the machine's load stays the daemon's.
SPRAYER = """
import http.client, sys, threading, time
answers, rounds, addresses = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
lock = threading.Lock()
def guess(address):
    for i in range(rounds):
        connection = http.client.HTTPConnection("10.200.0.1", 8089, timeout=10,
                                                source_address=(address, 0))
        try:
            connection.request("POST", "/login_admin", "username=admin&password=guess%d" % i,
                               {"Cookie": "for_login=yes",
                                "Content-Type": "application/x-www-form-urlencoded"})
            status = connection.getresponse().status
        except OSError:
            status = 0
        finally:
            connection.close()
        with lock, open(answers, "a") as f:
            f.write("%d\\n" % status)
        time.sleep(0.25)
started = time.time()
threads = [threading.Thread(target=guess, args=(a,)) for a in addresses]
for t in threads:
    t.start()
for t in threads:
    t.join()
print("SPRAY %f %f" % (started, time.time()))
"""


def sprayed_guesses():
    """The guest guesses from 41 addresses of its interface at once; the
    owner logs in from the laptop as soon as the first guesses are
    answered, with curl started and waiting before the spray begins."""
    global token
    directory = tempfile.mkdtemp(prefix="admin-e2e-")
    answers, sprayer = os.path.join(directory, "answers"), os.path.join(directory, "spray.py")
    with open(sprayer, "w") as f:
        f.write(SPRAYER)
    spray = "".join("ip addr add %s/24 dev eth0; " % a for a in SPRAY_ADDRESSES)
    spray += "python3 %s %s %d %s; " % (sprayer, answers, SPRAY_ROUNDS, " ".join(SPRAY_ADDRESSES))
    spray += "".join("ip addr del %s/24 dev eth0; " % a for a in SPRAY_ADDRESSES)
    ready = answers + ".owner"
    owner = ("touch %s; for i in $(seq 1200); do [ $(cat %s 2>/dev/null | wc -l) -ge %d ] && break;"
             " sleep 0.05; done; curl -s -m 10 -i -w 'TOOK %%{time_total}\\n' -b for_login=yes"
             " --data 'username=%s&password=first-pass' %s/login_admin; echo OWNER $(date +%%s.%%N)"
             % (ready, answers, len(SPRAY_ADDRESSES), ADMIN_USER, ADMIN))
    number = lambda name, text: float((re.search(name + r" ([0-9.]+)", text) or ["", "99"])[1])
    # A login takes its own time (it refreshes the page's values through
    # the router's tools): the spray may add little to it.
    quiet = number("TOOK", curl("-o", "/dev/null", "-w", "TOOK %{time_total}", "-b", "for_login=yes",
                                "--data", "username=%s&password=first-pass" % ADMIN_USER,
                                ADMIN + "/login_admin").out)
    # That login drew on the LAN's share of checks: the spray begins once
    # the share is full again (2 a second, 2 at once).
    time.sleep(1.2)
    marks = len(box.log().splitlines())
    results = {}
    owner_run = threading.Thread(target=lambda: results.update(owner=box.sh(DEVICE.host, owner).out))
    owner_run.start()
    wait_for(lambda: os.path.exists(ready), 60)
    results.update(spray=box.sh(GUEST.host, spray).out)
    owner_run.join(120)
    out, owned = results.get("spray", ""), results.get("owner", "")
    m = re.search(r"SPRAY ([0-9.]+) ([0-9.]+)", out)
    start, end = (float(m.group(1)), float(m.group(2))) if m else (0, 0)
    answered = open(answers).read().split() if os.path.exists(answers) else []
    suite.check("every sprayed guess is answered with the login page",
                answered == ["302"] * len(SPRAY_ADDRESSES) * SPRAY_ROUNDS,
                "%s\n%s" % (out[-500:], " ".join(answered)[-500:]))
    suite.check("during the spray the owner's login is checked and taken at most 2 s later than"
                " without (%.2f s, %.2f s without)" % (number("TOOK", owned), quiet),
                "Set-Cookie: sessauth=" in owned and number("TOOK", owned) < quiet + 2
                and number("OWNER", owned) < end,
                "%s\n(the spray ended %.1f s after the owner's answer)" % (owned, end - number("OWNER", owned)))
    m = re.search(r"Set-Cookie: sessauth=([0-9a-f]{32})", owned)
    token = m.group(1) if m else token
    checked = failures_logged(marks, r"10\.200\.0\.1[5-9][0-9] ")
    bound = 3 + 3 * (end - start)
    suite.check("the guest got at most the LAN's rate of checked guesses: %d in %.1f s (at most %.0f)"
                % (len(checked), end - start, bound), 0 < len(checked) <= bound, checked[-20:])


def cross_site_upload(b, token):
    """A page of another origin (the router's own web root on port 80, same
    site as the admin host, so the cookie goes along) posts a good
    certificate to the upload, once without the token and once with it."""
    directory = tempfile.mkdtemp(prefix="admin-e2e-")
    pem = open(certificate(os.path.join(directory, "cross.pem"))).read()
    page = ("<!DOCTYPE html><title>page</title><script>\n"
            "const pem = %s;\n"
            "const post = query => { const body = new FormData();"
            " body.append('file', new Blob([pem]), 'c.pem');"
            " return fetch('%s/uploadssl' + query, {method: 'POST', body, mode: 'no-cors',"
            " credentials: 'include'}).catch(() => null); };\n"
            "post('').then(() => post('?sessauth=%s')).then(() => { document.title = 'done'; });\n"
            "</script>" % (json.dumps(pem), ADMIN, token))
    box.sh("router1", "echo %s | base64 -d > /www/tolvarinmesh/cross-site.html"
           % base64.b64encode(page.encode()).decode())
    running = router("md5sum /etc/ssl_cert.pem")
    pid = router("pidof hotspotd").strip()
    b.open("http://10.200.0.1/cross-site.html")
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and b.page()["title"] != "done":
        time.sleep(0.2)
    suite.check("a page of another origin posted its uploads", b.page()["title"] == "done", b.page())
    suite.check("which changed no certificate and ended no daemon",
                router("md5sum /etc/ssl_cert.pem") == running and router("pidof hotspotd").strip() == pid)
    box.sh("router1", "rm -f /www/tolvarinmesh/cross-site.html")


def idle_token_expires(password):
    """admin_idle_timeout is 3 s since the last restart."""
    global token
    token = log_in(ADMIN_USER, password)
    suite.check("a fresh token reads the API", api("/get_brel_ver") == "1.0.22")
    time.sleep(1.5)
    suite.check("a token in use stays valid", api("/get_brel_ver") == "1.0.22")
    time.sleep(4.5)
    suite.check("an idle token expires", api("/get_brel_ver") == "Not authorized")
    r = curl("-i", "-b", "sessauth=" + token, ADMIN + "/admin.htm")
    suite.check("and no longer opens the admin page", "Location: /login.htm" in r.out, r)


def no_secret_in_the_log():
    operator_key = router("sed -n 's/^api_operator_key = \\([0-9a-f]*\\) ;$/\\1/p' %s" % CONFIG).strip()
    suite.check("the operator key was made and written back", len(operator_key) == 32, operator_key)
    log = box.log()
    found = [s for s in secrets_seen | {operator_key, API_SECRET_KEY, box.secret()} if s and s in log]
    suite.check("no secret reached the log (%d checked)" % len(secrets_seen), not found, found)


def current_settings():
    """The hotspot form as the admin page sends it, from the read API."""
    api_values = api("/get_api_vals")
    m = lambda key: re.search(r'"%s":"([^"]*)"' % key, api_values).group(1)
    return {"val": api("/get_autostart"), "radius_ip": api("/get_radius_ip"),
            "radius2_ip": api("/get_radius2_ip"), "rad_secret": api("/get_secret"),
            "inactive": api("/get_inactive"),
            "redir_url": urllib.parse.unquote(api("/get_redir_url")),
            "radius_timeout": api("/get_rad_timeout"),
            "enbl_https_redir": api("/get_enabled_https_redir"),
            "dns_web_filtering": api("/get_dns_web_filtering"),
            "dns_web_filter_ip": api("/get_dns_web_filter_ip"), "auto_update": api("/get_auto_update"),
            "master_slave": api("/get_master_slave"), "ap_domain": api("/get_ap_domain"),
            "ip_based_auth": api("/get_ip_based_auth"), "api_key": m("api_key"),
            "api_net_plan": m("api_net_plan"), "api_net_plan_name": m("api_net_plan_name"),
            "api_url": m("api_url"), "api_show_connect": m("api_show_connect"),
            "controller_addr": api("/get_controller_addr"),
            "controller_port": api("/get_controller_port")}


def clamps_and_fast_path():
    form = current_settings()
    for inactive, written in (("30", "60"), ("100000", "86400")):
        form["inactive"] = inactive
        answer = api("/set_autostart", **form)
        ini = router("cat %s" % CONFIG)
        suite.check("inactive %s is written as %s" % (inactive, written),
                    answer == "ok" and "max_inactive_time = %s ;" % written in ini,
                    "%s\n%s" % (answer, ini))
    suite.check("and read back at once", api("/get_inactive") == "86400")
    form["redir_url"] = "http://login.hotspot.example/login;x"
    api("/set_autostart", **form)
    suite.check("a ';' in the login URL is kept",
                urllib.parse.unquote(api("/get_redir_url")) == "http://login.hotspot.example/login;x")
    form["redir_url"] = "http://login.hotspot.example/login\nrad_secret = x"
    suite.check("a line break is refused", api("/set_autostart", **form).startswith("error"))
    suite.check("and the file still loads with the earlier value",
                "login;x" in router("grep hotspot_srv_addr %s" % CONFIG))

    ssid, disabled = api("/get_wifi_ssid"), api("/get_wifi_disabled")
    before = len(uci_calls())
    started = time.monotonic()
    answer = api("/set_wifi", ssid=ssid, disabled=disabled, count="1", chnl0="-1")
    took = time.monotonic() - started
    fresh = uci_calls()[before:]
    suite.check("an unchanged Wi-Fi answers ok at once", answer == "ok" and took < 5, "%s %.1f s" % (answer, took))
    suite.check("and commits nothing", not [c for c in fresh if "commit" in c], fresh)


def certificate(path, key=True):
    directory = tempfile.mkdtemp(prefix="admin-e2e-")
    cert, key_file = os.path.join(directory, "c.pem"), os.path.join(directory, "k.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=admin-e2e-%d" % os.getpid(), "-keyout", key_file, "-out", cert],
                   check=True, capture_output=True)
    with open(path, "w") as f:
        f.write((open(key_file).read() if key else "") + open(cert).read())
    return path


def certificate_swap(password):
    global token
    token = log_in(ADMIN_USER, password)
    directory = tempfile.mkdtemp(prefix="admin-e2e-")
    running = router("md5sum /etc/ssl_cert.pem")
    no_key = certificate(os.path.join(directory, "nokey.pem"), key=False)
    r = curl("-F", "file=@" + no_key, "%s/uploadssl?sessauth=%s" % (ADMIN, token))
    suite.check("a certificate without key is refused", r.out == "Not valid pem file", r)
    suite.check("and the running certificate is unchanged", router("md5sum /etc/ssl_cert.pem") == running)

    good = certificate(os.path.join(directory, "good.pem"))
    pid = router("pidof hotspotd").strip()
    with_token = "?sessauth=" + token
    for case, query, args in (
            ("without the token", "", ()),
            ("with the session cookie alone", "", ("-b", "sessauth=" + token)),
            ("with the token from a page of another site", with_token,
             ("-b", "sessauth=" + token, "-H", "Origin: http://attacker.example"))):
        r = curl(*args, "-F", "file=@" + good, ADMIN + "/uploadssl" + query)
        suite.check("an upload %s is Not authorized" % case,
                    r.out == "Not authorized" and router("md5sum /etc/ssl_cert.pem") == running
                    and router("pidof hotspotd").strip() == pid, r)
    box.run("user", "cert-guest", "guest-pass")
    suite.check("a guest is logged in before the certificate changes",
                GUEST.logs_in("cert-guest", "guest-pass") and GUEST.reaches_wan())
    # The reload reads a short idle time for the administrator's token.
    router("sed -i 's/^admin_idle_timeout = .*/admin_idle_timeout = 3 ;/' %s" % CONFIG)
    marks = len(box.log().splitlines())
    r = curl("-H", "Origin: " + ADMIN, "-F", "file=@" + good, ADMIN + "/uploadssl" + with_token)
    suite.check("a good certificate with the token from the admin page is taken", r.out == "Ok", r)
    reloaded = lambda: "End ReloadHS()" in "\n".join(box.log().splitlines()[marks:])
    suite.check("the daemon reloads in place with it (the same pid)",
                wait_for(reloaded, 60) and router("pidof hotspotd").split() == [pid], pid)
    suite.check("it is in place", router("cat /etc/ssl_cert.pem") == open(good).read())
    stops = [r for r in GUEST.accounting("Stop") if r.get("User-Name") == "cert-guest"]
    suite.check("the guest stays logged in, without a Stop", GUEST.reaches_wan() and not stops, stops)
    served = lambda: box.sh(DEVICE.host, "echo | openssl s_client -connect 10.200.0.1:8082 2>/dev/null "
                                         "| openssl x509 -noout -subject").out
    suite.check("and the new certificate is served on 8082",
                wait_for(lambda: "admin-e2e-%d" % os.getpid() in served(), 30), served())
    GUEST.logout()


def settings_take_effect():
    """Each RADIUS change of the hotspot form, then a guest's login: the
    running daemon asks the server as saved, with the secret as saved."""
    global token
    box.run("user", "settings-guest", "guest-pass")
    form = current_settings()
    secret = form["rad_secret"]
    secrets_seen.add(secret)
    cases = (
        ("a silent RADIUS server", {"radius_ip": "192.0.2.99"}, "Radius Timeout"),
        ("the right server with another secret",
         {"radius_ip": "192.0.2.1", "rad_secret": "not-the-secret"}, "Radius Timeout"),
        ("the secret back", {"rad_secret": secret}, "logged in"),
        ("a silent first server and the real one second",
         {"radius_ip": "192.0.2.99", "radius2_ip": "192.0.2.1"}, "logged in"),
        ("the real server alone again", {"radius_ip": "192.0.2.1", "radius2_ip": ""}, "logged in"),
    )
    def radius_status(shown):
        """The admin page's RADIUS status (the page keeps asking for the
        uptime while it is open) becomes `shown` within 15 s."""
        return wait_for(lambda: api("/get_uptime") and api("/get_radius_stat") == shown, 15)

    suite.check("settings: the admin page shows the RADIUS server online", radius_status("Online"))
    for name, change, outcome in cases:
        form.update(change)
        answer = api("/set_autostart", **form)
        if change.get("radius_ip") == "192.0.2.99" and "radius2_ip" not in change:
            suite.check("settings: the admin page shows a silent server offline within seconds",
                        radius_status("Offline"), api("/get_radius_stat"))
        page = GUEST.login("settings-guest", "guest-pass").out
        got = "logged in" if "URL=http://%s/" % "198.51.100.10" in page else page[-60:]
        suite.check("settings: %s is saved and the next login shows it: %s" % (name, outcome),
                    answer == "ok" and outcome in got, "%s / %s" % (answer, got))
        if got == "logged in":
            GUEST.logout()
    suite.check("settings: and online again once it answers", radius_status("Online"))
    form["radius_ip"] = "not-an-address"
    answer = api("/set_autostart", **form)
    suite.check("settings: a server that is not an address is refused with the reason",
                answer == 'error: the RADIUS server "not-an-address" is not an IPv4 address'
                and api("/get_radius_ip") == "192.0.2.1", answer)
    controller = form["controller_addr"]
    form.update(radius_ip="192.0.2.1", controller_addr="controller.example")
    answer = api("/set_autostart", **form)
    suite.check("settings: a change that waits for a restart says so",
                answer == "ok; applies at the next restart: controller address", answer)
    form["controller_addr"] = controller
    api("/set_autostart", **form)


def written_file_modes():
    """Every file the daemon wrote: secrets root's alone, the rest read-only
    for others, no temporary file left behind."""
    wanted = {CONFIG: "600", PASSWORDS: "600", "/etc/ssl_cert.pem": "600",
              "/tmp/backup_users.txt": "600", "/tmp/firmware.img": "600",
              "/etc/whitelist.txt": "644", "/etc/devwhitelist.txt": "644",
              "/etc/dnsmasq.conf": "644", "/tmp/new_macs": "622", "/tmp/hostapd_macs": "622"}
    listing = router("stat -c '%n %a %U' " + " ".join(sorted(wanted)))
    got = dict((line.split()[0], line.split()[1:]) for line in listing.splitlines())
    suite.check("the files the daemon writes have their modes, root's",
                all(got.get(path) == [mode, "root"] for path, mode in wanted.items()), listing)
    leftovers = router("ls -A /etc /tmp /www/tolvarinmesh | grep -E '^[.][.]?(tolvarinmeshconfig"
                       "|whitelist|devwhitelist|dnsmasq|spasswd|backup_users|ssl_cert)[.]'"
                       " || true")
    suite.check("and no temporary file is left", leftovers == "", leftovers)


def firmware(directory):
    image = os.path.join(directory, "firmware.img")
    with open(image, "wb") as f:
        f.write(b"IMAGE" + b"\0" * 4096)
    return image


def firmware_by_curl():
    directory = tempfile.mkdtemp(prefix="admin-e2e-")
    image = firmware(directory)
    digest = subprocess.run(["md5sum", image], capture_output=True, text=True).stdout.split()[0]
    upload = "%s/uploadfrmw?sessauth=%s" % (ADMIN, token)
    r = curl("-F", "file=@" + image, upload)
    suite.check("a firmware image is checked and summed", r.out == "Ok," + digest, r)
    suite.check("flashing without settings uses -n",
                api("/do_flash", keep_settings="0") == "Ok"
                and "sysupgrade -n -q /tmp/firmware.img" in box.calls("sysupgrade")[-1],
                box.calls("sysupgrade"))
    bad = os.path.join(directory, "bad.img")
    with open(bad, "wb") as f:
        f.write(b"BAD image")
    r = curl("-F", "file=@" + bad, upload)
    suite.check("a refused image answers the tool's reason",
                r.out.startswith("Image check failed"), r)
    large = os.path.join(directory, "large.img")
    with open(large, "wb") as f:
        f.write(b"IMAGE" + b"\0" * (20 << 20))
    r = curl("-F", "file=@" + large, upload)
    suite.check("an image larger than /tmp is refused with a clear answer",
                r.out == "Not enough space for the upload", r)
    suite.check("and the stored image is the last one checked",
                router("head -c 9 /tmp/firmware.img") == "BAD image")


def browser_session(screen, name, password):
    """Logs in (a wrong password first), uses every form and logs out."""
    global token
    directory = tempfile.mkdtemp(prefix="admin-e2e-")
    with Browser(box, DEVICE.host, screen, name=name, timeout=90) as b:
        b.open(ADMIN + "/")
        b.wait_for("#username")
        b.screenshot("1-login")
        b.fill("#username", ADMIN_USER)
        b.fill("#password", "not-" + password)
        b.submit("form")
        suite.check("%s: a wrong password ends on the login page again" % name,
                    "login.htm" in b.page()["url"], b.page())
        b.wait_for("#error:not([hidden])")
        suite.check("%s: which says what went wrong and keeps the user name" % name,
                    b.text("#error") == "Wrong user name, password or setup code"
                    and b.script("return document.querySelector('#username').value") == ADMIN_USER,
                    b.text("body"))
        b.screenshot("1-wrong-password")
        b.fill("#username", ADMIN_USER)
        b.fill("#password", password)
        b.submit("form")
        b.wait_url("admin.htm")
        b.wait_for("body[data-ready='1']", timeout=60)
        b.screenshot("2-admin")
        suite.check("%s: the status shows the model and version" % name,
                    b.text("#st-version") == "1.0.22" and b.text("#st-model") != "", b.text("#status"))
        token = b.script("return token")

        def submit(form_id, expect="Saved", wait=30):
            b.click("#%s button:not([type=button])" % form_id, navigates=False)
            deadline = time.monotonic() + wait
            while time.monotonic() < deadline:
                text = b.text("#%s .result" % form_id)
                if text and not text.endswith("..."):
                    break
                time.sleep(0.3)
            return suite.check("%s: form %s: %s" % (name, form_id, text), expect in text, text)

        if name == "laptop":
            b.fill("#wifi input[name=ssid]", "Cafe $(id) 'x'")
            submit("wifi")
            suite.check("laptop: the SSID reached uci as data",
                        "Cafe $(id) 'x'" in router("uci -q get wireless.default_radio0.ssid"))
            b.fill("#wifi2 input[name=ssid]", "Cafe guests")
            b.script("document.querySelector('#wifi2 [name=open]').checked = false")
            b.fill("#wifi2 input[name=pass]", "guest-key-1")
            submit("wifi2")
            suite.check("laptop: the guest network has its key",
                        router("uci -q get wireless.guest0.key").strip() == "guest-key-1")
        b.fill("#dns input[name=dns]", "9.9.9.9")
        submit("dns")
        suite.check("%s: the DNS option is set" % name,
                    router("uci -q get dhcp.lan.dhcp_option").strip() == "6,9.9.9.9")
        b.script("document.querySelector('#hotspot [name=inactive]').value = '1200'")
        submit("hotspot")
        suite.check("%s: the settings file has the idle time" % name,
                    "max_inactive_time = 1200 ;" in router("cat %s" % CONFIG))
        b.script("document.querySelector('#network [name=protocol]').value = 'static';"
                 "document.querySelector('#network [name=protocol]').dispatchEvent(new Event('change'))")
        b.fill("#network input[name=ipaddr]", "192.0.2.50")
        b.fill("#network input[name=netmask]", "255.255.255.0")
        b.fill("#network input[name=gateway]", "192.0.2.1")
        b.screenshot("3-wan")
        submit("network")
        suite.check("%s: the static WAN reached uci" % name,
                    router("uci -q get network.wan.ipaddr").strip() == "192.0.2.50")
        shown = b.script("return document.querySelector('#whitelist textarea').value")
        suite.check("%s: the walled garden shows no marker of the router's own" % name,
                    "#TOLVARINMESH" not in shown and "#########" not in shown, shown)
        before = router("cat /etc/whitelist.txt")
        blocks = before[:before.index("#########\n") + 10] if "#########\n" in before else ""
        b.fill("#whitelist textarea", "# cloud\nexample.org\n198.51.100.20\nnot a_host")
        submit("whitelist", "skipped, neither an address nor a host name: nota_host")
        suite.check("%s: the walled garden file keeps the group's blocks" % name,
                    router("cat /etc/whitelist.txt")
                    == blocks + "# cloud\nexample.org\n198.51.100.20\nnot a_host", before)
        b.fill("#devwhitelist textarea", "#printer\n02:00:00:00:09:09")
        submit("devwhitelist")
        suite.check("%s: the device whitelist file" % name,
                    router("cat /etc/devwhitelist.txt") == "#printer\n02:00:00:00:09:09")
        b.fill("#firmware input[name=file]", firmware(directory))
        submit("firmware", "Image checked, MD5")
        b.script("document.querySelector('#firmware .result').scrollIntoView({block: 'center'})")
        b.screenshot("4-firmware")
        if name == "laptop":
            cross_site_upload(b, token)
            b.open(ADMIN + "/admin.htm")
            b.wait_for("body[data-ready='1']", timeout=60)
        b.click("#stop-hs", navigates=False)
        b.wait_for("#ask:not([hidden])")
        b.screenshot("5-confirm-stop")
        suite.check("%s: stopping the hotspot asks first, and says what it does" % name,
                    "logged out" in b.text("#ask-text") and box.captive_chains_standing(),
                    b.text("#ask-text"))
        b.click("#ask-no", navigates=False)
        time.sleep(1)
        suite.check("%s: cancel leaves the hotspot running" % name, box.captive_chains_standing())
        b.click("#stop-hs", navigates=False)
        b.wait_for("#ask:not([hidden])")
        b.click("#ask-yes", navigates=False)
        suite.check("%s: stop takes the captive chains away and says so" % name,
                    wait_for(lambda: b.text("#hs-result").startswith("Hotspot stopped"), 10)
                    and not box.captive_chains_standing(), b.text("#hs-result"))
        b.click("#start-hs", navigates=False)
        suite.check("%s: start puts them back and says so" % name,
                    wait_for(lambda: b.text("#hs-result").startswith("Hotspot running"), 10)
                    and wait_for(box.captive_chains_standing, 5), b.text("#hs-result"))
        b.script("window.scrollTo(0, document.body.scrollHeight)")
        b.screenshot("5-bottom")
        b.fill("#password input[name=password]", password + "-next")
        submit("password", "Password changed")
        suite.check("%s: passwd got the new password" % name,
                    any("passwd" in c for c in box.calls("passwd")))
        suite.check("%s: and the administrator keeps the name" % name,
                    router("cat %s" % PASSWORDS).startswith(ADMIN_USER + ":"))
        b.click("#logout")
        suite.check("%s: logout ends on the login page" % name, "login.htm" in b.page()["url"])
    return password + "-next"


def body():
    box.up("--memory", "64", "--clients", "2", "--autostart", "1", "--tmp-size", "16")
    # A normal start (about 25 s) sets up the admin addresses.
    r = box.start("--wait-port", "80", "--timeout", "120")
    if not suite.check("the daemon starts", r.rc == 0, r):
        return
    started = time.monotonic()
    token_and_login()
    sprayed_guesses()
    clamps_and_fast_path()
    settings_take_effect()
    firmware_by_curl()
    password = browser_session(DESKTOP, "laptop", "first-pass")
    password = browser_session(PHONE, "phone", password)
    certificate_swap(password)
    written_file_modes()
    idle_token_expires(password)
    no_secret_in_the_log()
    print("admin suite body took %.0f s" % (time.monotonic() - started), flush=True)


if __name__ == "__main__":
    main(suite, body, [box])
