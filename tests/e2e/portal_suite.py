#!/usr/bin/env python3
"""The captive portal end to end: the real daemon with the hotspot enabled,
real FreeRADIUS on the WAN host, clients with curl and a real browser. A
client is redirected, logs in, reaches the WAN shaped to its rate, is
accounted, sees its status, logs out and is captive again; wrong
passwords, a silent RADIUS server, a Disconnect-Request, twenty logins at
once and hostile values each get their defined answer; a whitelisted
device passes from its own MAC only, and taken off the device whitelist by
the admin page it is captive again at once."""
import html
import re
import threading
import time
import urllib.parse

from browser import PHONE, Browser
from e2e import LOGIN_URL, WEB, Sandbox, Suite, main, wait_for

suite = Suite("portal")
box = Sandbox("e2e-portal")

WRONG = "Wrong username or password, or expired account, or quota"
CROWD = 20
API_SECRET_KEY = "7e3a9c41-52b8-4d06-9f1e-a8c2d3b47f60"
ADMIN_PASSWORD = "admin-pass-9"
WHITELISTED = 5 + CROWD + 1  # the client whose device is whitelisted


def head_and_body(result):
    """The sandbox reads output as text: line ends arrive as "\n"."""
    head, _, body = result.out.partition("\n\n")
    return head, body


def header(head, name):
    m = re.search(r"^%s: ?(.*)$" % re.escape(name), head, re.M | re.I)
    return m.group(1) if m else None


def captive_redirect():
    c = box.client(2)
    r = c.curl("-i", "http://%s/1k.bin" % WEB)
    head, body = head_and_body(r)
    suite.check("a captive client gets the 302 to the login page",
                head.startswith("HTTP/1.0 302 Moved Temporarily \n"), r)
    location = header(head, "Location") or ""
    query = dict(urllib.parse.parse_qsl(location.split("?", 1)[-1], keep_blank_values=True))
    suite.check("the redirect carries the client's identity, MAC and address",
                location.startswith("http://login.hotspot.example/login?identity=")
                and query.get("mac") == c.mac and query.get("ip") == c.ip
                and query.get("link-orig") == WEB
                and query.get("link-login-only") == LOGIN_URL, location)
    suite.check("its Content-Length is the body's length",
                header(head, "Content-Length") == str(len(body.encode())), head)
    hostile = c.curl("-i", "-H", 'Host: x"><script>alert(1)</script>&error=forged',
                     "http://%s/" % WEB)
    head, body = head_and_body(hostile)
    location = header(head, "Location") or ""
    suite.check("a hostile Host stays inside its parameter and attribute",
                "&error=forged" not in location and "<script>alert" not in body
                and "&error=&" in location
                and header(head, "Content-Length") == str(len(body.encode())), hostile)


def login_and_logout():
    c = box.client(2)
    started = time.monotonic()
    r = c.login("alice", "secret-a")
    head, body = head_and_body(r)
    suite.check("the login answers the success page that refreshes to dst",
                head.startswith("HTTP/1.0 200 OK") and
                "<META http-equiv='refresh' content='0;URL=http://%s/'>" % WEB in body, r)
    suite.check("the success page shows what was granted",
                "2048kbit" in body and "1024kbit" in body and "0.01:00:00" in body
                and "4096 MB" in body, body)
    suite.check("the client now reaches the WAN host directly", c.reaches_wan())
    rules = c.rules()
    suite.check("its rules are in the router",
                any(c.ip in line for line in rules) and any(c.htb_class in line for line in rules),
                rules)

    before = time.monotonic()
    r = c.curl("-o", "/dev/null", "-w", "%{size_download}", "http://%s/1m.bin" % WEB, timeout=60)
    took = time.monotonic() - before
    counters = box.sh("router1", "tc -s class show dev br-lan classid %s" % c.htb_class).out
    sent = re.search(r"Sent (\d+) bytes", counters)
    # 1 MiB at 2048 kbit/s takes about 4 s.
    suite.check("the download is held to the client's rate (lower bound on time)",
                r.out == "1048576" and took >= 2.5 and sent and int(sent.group(1)) >= 1 << 20,
                "%s in %.1f s\n%s" % (r.out, took, counters))

    suite.check("FreeRADIUS recorded the Start with the login's attributes",
                wait_for(lambda: c.accounting("Start")), box.detail_records())
    start = (c.accounting("Start") or [{}])[-1]
    suite.check("the Start names the user, the client and the granted time",
                start.get("User-Name") == "alice"
                and start.get("Calling-Station-Id") == c.mac_dashed
                and start.get("Acct-Session-Time") == "3600"
                and start.get("Acct-Input-Octets") == "0" and start.get("Acct-Session-Id"),
                start)

    r = c.curl("http://10.200.0.1/api_get_logged")
    suite.check("/api_get_logged says logged in",
                '"IsLogged": true' in r.out and '"Mac": "%s"' % c.mac_dashed
                in r.out, r)
    r = c.curl("-i", "http://10.200.0.1/")
    head, body = head_and_body(r)
    suite.check("the status page shows the session's values",
                header(head, "Ip") == c.ip and "<title>Hotspot</title>" in body
                and "alice" in body and "2048kbit" in body and "4096 MB" in body
                and "http://1.0.0.0/logout" in body, r)

    r = c.logout()
    suite.check("/logout on 8081 answers the logged-out page", c.logged_out(r), r)
    link = re.search(r'<a class="button" href="([^"]*)">Log in again</a>', r.out)
    login_url = html.unescape(link.group(1)) if link else ""
    query = dict(urllib.parse.parse_qsl(login_url.partition("?")[2], keep_blank_values=True))
    suite.check("its \"Log in again\" link is the login page with the redirect's values",
                login_url.startswith("http://login.hotspot.example/login?identity=")
                and query.get("mac") == c.mac and query.get("ip") == c.ip
                and query.get("error") == "" and query.get("link-login-only") == LOGIN_URL, r)
    page = c.curl(login_url) if login_url else None
    suite.check("the link reaches the login page", page and 'id="login"' in page.out, page)
    suite.check("FreeRADIUS recorded the Stop with cause User-Request",
                wait_for(lambda: any(s.get("Acct-Terminate-Cause") == "User-Request"
                                     for s in c.accounting("Stop"))), box.detail_records())
    suite.check("the client is captive again", c.captive())
    suite.check("no rule of the client is left in the firewall or tc", c.rules() == [],
                c.rules())
    suite.check("login to logout in reasonable time", time.monotonic() - started < 60)


def wrong_password():
    c = box.client(3)
    r = c.login("alice", "not-it")
    head, _ = head_and_body(r)
    location = header(head, "Location") or ""
    suite.check("a wrong password gives the redirect with the error text",
                head.startswith("HTTP/1.0 302 ") and "&error=%s&" % WRONG in location, r)
    suite.check("and leaves the client captive", c.captive())


def silent_radius_server():
    c = box.client(3)
    box.sh("wan", "iptables -I INPUT -p udp --dport 1812 -j DROP")
    second = {}
    try:
        def again():
            time.sleep(2)
            second["r"] = c.login("alice", "secret-a", timeout=20)
            second["took"] = time.monotonic() - before
        before = time.monotonic()
        other = threading.Thread(target=again)
        other.start()
        r = c.login("alice", "secret-a", timeout=20)
        took = time.monotonic() - before
        other.join()
    finally:
        box.sh("wan", "iptables -D INPUT -p udp --dport 1812 -j DROP")
    _, body = head_and_body(r)
    # The RADIUS client sends seven times 1.5 s apart and gives up 1.5 s
    # after the last send: about 10.5 s.
    suite.check("a RADIUS server that does not answer gives \"Radius Timeout\" once the"
                " RADIUS client gives up (%.1f s)" % took, body == "Radius Timeout" and 10 <= took <= 14,
                "%r after %.1f s\n%s" % (body, took, r))
    head, _ = head_and_body(second["r"])
    suite.check("a second login of the same address meanwhile is answered at once",
                "&error=Unexpected error&" in (header(head, "Location") or "")
                and second["took"] < 6, "%.1f s\n%s" % (second["took"], second["r"]))


def late_radius_reply():
    """The server hears only the seventh send of the Access-Request (9 s
    after the first): its answer still logs the client in. Only this user's
    requests are counted, so no other request can shift the count."""
    c = box.client(3)
    user = "-p udp --dport 1812 -m string --algo bm --string latecomer"
    rules = ("INPUT %s -m statistic --mode nth --every 7 --packet 6 -j ACCEPT" % user,
             "INPUT %s -j DROP" % user)
    box.sh("wan", "iptables -I %s && iptables -I %s" % (rules[1], rules[0]))
    try:
        form = urllib.parse.urlencode({"username": "latecomer", "password": "secret-l",
                                       "dst": "http://%s/" % WEB})
        r = c.curl("-i", "-w", "\nTOOK %{time_total}", "--data", form, LOGIN_URL, timeout=20)
    finally:
        box.sh("wan", "iptables -D %s; iptables -D %s" % rules)
    m = re.search(r"TOOK ([0-9.]+)", r.out)
    took = float(m.group(1)) if m else 0
    suite.check("a reply to the seventh send logs the client in after %.1f s, no \"Radius Timeout\""
                % took, "URL=http://%s/" % WEB in r.out and 8.5 <= took <= 10.5, r)
    suite.check("and the client reaches the WAN", c.reaches_wan())
    c.logout()


def throttle_is_the_operators():
    c = box.client(5)
    key = box.sh("router1", "sed -n 's/^api_operator_key = \\([0-9a-f]*\\) ;$/\\1/p'"
                            " /etc/tolvarinmeshconfig.ini").out.strip()
    suite.check("the router made an operator key and wrote it back", len(key) == 32, key)
    url = "http://10.200.0.1/api_speed_limit?ip=%s&limit_speed=%%d" % c.ip
    r = box.client(6).curl("-H", "Secret-Key: " + API_SECRET_KEY, url % 1)
    suite.check("/api_speed_limit with the login pages' key is refused",
                r.out == "Not authorized" and "512Kbit" not in shaping(c), r)
    r = box.client(6).curl("-H", "Secret-Key: " + key, url % 1)
    suite.check("with the operator key it throttles the client",
                '"Success":true' in r.out and " rate 512Kbit " in shaping(c), "%s\n%s" % (r, shaping(c)))
    r = box.client(6).curl("-H", "Secret-Key: " + key, url % 0)
    suite.check("and releases it", '"Success":true' in r.out and " rate 512Kbit " not in shaping(c),
                "%s\n%s" % (r, shaping(c)))
    return key


def shaping(c):
    return box.sh("router1", "tc class show dev br-lan classid %s" % c.htb_class).out


def no_secret_in_the_log(operator_key):
    log = box.log()
    secrets = [operator_key, API_SECRET_KEY, box.secret(), "secret-a", "secret-c", "secret-l"]
    found = [s for s in secrets if s and s in log]
    suite.check("no key, secret or password reached the log", not found, found)


def disconnect_request():
    c = box.client(4)
    r = c.login("alice", "secret-a", dst="javascript:alert(1)")
    suite.check("a dst that is no web address sends the browser to the router's page",
                "content='0;URL=http://10.200.0.1/'" in r.out and "javascript:" not in r.out, r)
    suite.check("the client is logged in before the Disconnect-Request", c.reaches_wan())
    radclient = ("echo 'Framed-IP-Address=%s' | radclient -r 1 -t 3 -x 192.0.2.2:3799 disconnect %s"
                 % (c.ip, box.secret()))
    r = box.sh("wan", radclient)
    suite.check("radclient's Disconnect-Request is answered with a Disconnect-ACK",
                "Received Disconnect-ACK" in r.out, r)
    suite.check("FreeRADIUS recorded the Stop with cause Admin-Reset",
                wait_for(lambda: any(s.get("Acct-Terminate-Cause") == "Admin-Reset"
                                     for s in c.accounting("Stop"))), box.detail_records())
    suite.check("the disconnected client's rules are gone and it is captive",
                c.rules() == [] and c.captive(), c.rules())
    r = box.sh("wan", radclient.replace(c.ip, "10.200.0.99"))
    suite.check("a Disconnect-Request for an address without a session gets a NAK",
                "Received Disconnect-NAK" in r.out, r)


def crowd_logs_in_at_once():
    clients = [box.client(n) for n in range(5, 5 + CROWD)]
    results = {}

    def one(c):
        results[c.ip] = c.login("crowd", "secret-c", timeout=30)

    threads = [threading.Thread(target=one, args=(c,)) for c in clients]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    succeeded = [ip for ip, r in results.items() if "URL=http://%s/" % WEB in r.out]
    suite.check("%d clients logging in at the same moment all succeed" % CROWD,
                len(succeeded) == CROWD,
                "\n".join("%s: %s" % (ip, r.out[:200]) for ip, r in results.items()
                          if ip not in succeeded))
    suite.check("and all of them reach the WAN host", all(c.reaches_wan() for c in clients))


def browser_login():
    c = box.client(25)
    with Browser(box, c.host, PHONE, name="portal") as browser:
        browser.open("http://%s/" % WEB)
        browser.wait_for("#login")
        page = browser.page()
        suite.check("the browser lands on the shipped login page",
                    page["url"].startswith("http://login.hotspot.example/login"), page)
        browser.screenshot("1-login-page")
        browser.fill("#username", "alice")
        browser.fill("#password", "secret-a")
        browser.screenshot("2-filled")
        browser.submit("#login")
        browser.wait_url(WEB)
        browser.screenshot("3-destination")
        # Not the portal's page on a connection the browser opened while captive.
        text = browser.text()
        suite.check("submitting the form ends on dst, served by the WAN host",
                    "plain web server" in text, "%s\n%s" % (browser.page(), text[:300]))
    suite.check("the browser's client is logged in", c.reaches_wan())


def api_and_cloud():
    c = box.client(3)
    key = API_SECRET_KEY
    # The user name holds at most 36 characters as sent (encoded).
    short = "a'$(id)`x`;&c d"
    hostile = "a'b\"$(touch /tmp/pwned)`id`;&c d\nHost: x"
    query = urllib.parse.urlencode({"username": short, "password": "p w", "firstName": "<b>",
                                    "customField1": hostile})
    r = c.curl("-H", "Secret-Key: " + key, "http://10.200.0.1/api_new_user?" + query)
    records = box.cloud_requests("/api//user/new")
    params = dict(records[-1]["params"]) if records else {}
    suite.check("hostile registration values reach the cloud exactly as sent",
                params.get("username") == short and params.get("password") == "p w"
                and params.get("firstName") == "<b>" and params.get("customField1") == hostile
                and params.get("api_key") == "00-00-00-00-00",
                "%s\n%s" % (r, records[-1:] if records else "no request"))
    suite.check("and run nothing on the router",
                box.sh("router1", "test -e /tmp/pwned && echo yes").out.strip() == "", "pwned")
    r = c.curl("-H", "Secret-Key: wrong", "http://10.200.0.1/api_get_ad")
    suite.check("a wrong key never reaches the cloud", r.out == "Not authorized", r)


def set_device_whitelist(token, text):
    query = urllib.parse.urlencode({"sessauth": token, "dev_white_list": text})
    return box.admin("/set_dev_whitelist?" + query).out


def device_whitelist_removal():
    c = box.client(WHITELISTED)
    token = box.admin_token(ADMIN_PASSWORD)
    suite.check("the administrator logs in", token != "")
    answer = set_device_whitelist(token, "@printer|%s" % c.mac)
    suite.check("the admin page whitelists a device", answer == "ok", answer)
    r = c.curl("-i", "http://%s/1k.bin" % WEB)
    suite.check("the whitelisted device is accepted at its first request",
                "window.close()" in r.out, r)
    suite.check("and reaches the WAN host", c.reaches_wan())
    # Another device takes its address with its own MAC, without a lease:
    # the device's accepts bind its MAC, as a login's do.
    box.sh(c.host, "ip link set dev eth0 address 02:00:00:00:09:99")
    box.sh("router1", "ip neigh del %s dev br-lan" % c.ip)
    suite.check("another MAC at the whitelisted device's address does not pass",
                not c.reaches_wan(timeout=5) and c.captive())
    box.sh(c.host, "ip link set dev eth0 address %s" % c.mac)
    box.sh("router1", "ip neigh del %s dev br-lan" % c.ip)
    suite.check("the device itself passes again", c.reaches_wan())
    answer = set_device_whitelist(token, "@printer")
    suite.check("the admin page takes the device off the whitelist", answer == "ok", answer)
    # Its rules go before the answer: the very next request is captive.
    suite.check("the device is captive again at once", c.captive())
    suite.check("no rule of the device is left", c.rules() == [], c.rules())


def body():
    box.up("--memory", "64", "--clients", str(WHITELISTED), "--autostart", "1")
    box.admin_account(ADMIN_PASSWORD)
    r = box.run("user", "alice", "secret-a", "Session-Timeout=3600",
                "WISPr-Bandwidth-Max-Up=1048576", "WISPr-Bandwidth-Max-Down=2097152",
                "Mikrotik-Total-Limit-Gigawords=1", "Acct-Interim-Interval=60")
    suite.check("RADIUS users are added", r.rc == 0, r)
    box.run("user", "crowd", "secret-c", "Mikrotik-Rate-Limit=4M/8M")
    box.run("user", "latecomer", "secret-l")
    r = box.start("--wait-port", "8081", "--timeout", "90", daemon_args=["-r"])
    if not suite.check("the daemon starts with the hotspot enabled", r.rc == 0, r):
        return
    captive_redirect()
    login_and_logout()
    wrong_password()
    disconnect_request()
    crowd_logs_in_at_once()
    browser_login()
    api_and_cloud()
    operator_key = throttle_is_the_operators()
    device_whitelist_removal()
    silent_radius_server()
    late_radius_reply()
    no_secret_in_the_log(operator_key)


if __name__ == "__main__":
    main(suite, body, [box])
