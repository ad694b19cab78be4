#!/usr/bin/env python3
"""The site around the captive portal: names resolved through the router's
dnsmasq, the shipped login page in a real browser on a phone and a desktop
screen (from the cloud, and from the router's own web server), what the cloud
stand-in records, the router's WAN input, and the RADIUS server's reply
attributes and accounting file. The daemon first only serves the page, with
the hotspot off; then, with the hotspot on, the browser logs in and goes
through the pages the daemon writes for a guest: the login success page, the
status page, the logout and "Log in again"."""
import json
import os
import subprocess
import urllib.parse

from browser import DESKTOP, PHONE, Browser
from e2e import WEB, Sandbox, Suite, main

suite = Suite("portal_site")
box = Sandbox("e2e-site")

LOGIN_PAGE = "http://login.hotspot.example/login"
# Stands in for the gateway's link-login-only: answers with what it received.
ECHO = "http://login.hotspot.example/echo"
ROUTER_PAGE = "http://10.200.0.1/portal.html"
STATUS_PAGE = "http://10.200.0.1/"
CONFIG = "/etc/tolvarinmeshconfig.ini"
# A name as long as a guest may well have, which a phone must still fit.
LONG_USER = "guest.with.a.rather.long.name@hotspot.example"
WRONG = "Wrong username or password, or expired account, or quota"
REDIRECT = [
    ("identity", "02-00-00-10-01-01"), ("hostname", "10.200.0.1"), ("server-name", "server1"),
    ("interface-name", "br-lan"), ("login-by", ""), ("mac", "02:00:00:00:01:01"),
    ("ip", "10.200.0.10"), ("username", ""), ("link-login", "radiusauth"), ("link-orig", "web.test"),
    ("error", ""), ("chap-id", ""), ("chap-challenge", ""), ("link-login-only", ECHO),
    ("link-orig-esc", ""), ("mac-esc", ""), ("link-logout", "http://1.0.0.0/logoff"),
]


def redirect_values(**changes):
    return [(k, changes.get(k.replace("-", "_"), v)) for k, v in REDIRECT]


def raw_query(values):
    """As the gateway writes its Location: values inserted as they are."""
    return "&".join("%s=%s" % pair for pair in values)


def udp53_listeners(ns_command):
    out = subprocess.run(ns_command + ["ss", "-Hlun", "sport = :53"], text=True,
                         stdout=subprocess.PIPE).stdout
    return sorted(line.split()[3].rsplit(":", 1)[0] for line in out.splitlines() if line.split())


def resolve(host, name):
    r = box.exec(host, "getent", "ahostsv4", name)
    return r.out.split()[0] if r.out.split() else ""


def names():
    cases = [
        ("client1", "login.hotspot.example", "192.0.2.1"),
        ("client1", "api.hotspot.example", "192.0.2.1"),
        ("client1", "ap.hotspot.example", "10.200.0.1"),  # the router's own address= line
        ("client1", "web.test", "198.51.100.10"),
        ("guest1", "controller.hotspot.example", "192.0.2.1"),
        ("client1", "no-such-name.test", ""),
    ]
    for host, name, want in cases:
        got = resolve(host, name)
        suite.check("%s resolves %s to %r" % (host, name, want), got == want, got)
    log = open(os.path.join(box.dir, "router1", "dnsmasq.log")).read()
    suite.check("the router's dnsmasq answered the clients, forwarding to the WAN resolver",
                "forwarded login.hotspot.example to 192.0.2.1" in log
                and "config ap.hotspot.example is 10.200.0.1" in log, log[-1500:])


def lan_side_only(machine_before):
    router = udp53_listeners(["ip", "netns", "exec", "hsb-%s-router1" % box.name])
    wan_side = [a for a in router if a in ("0.0.0.0", "*", "[::]") or a.startswith("192.0.2.")
                or "%eth1" in a]
    suite.check("the router's dnsmasq listens on the LAN side only",
                "10.200.0.1" in router and "192.168.55.1" in router and not wan_side, router)
    suite.check("nothing new listens for names in the machine's own namespace",
                udp53_listeners([]) == machine_before, udp53_listeners([]))


def dnsmasq_follows_edits():
    cases = [
        ("a new access-point domain takes effect on restart",
         "sed -i 's#^address=.*#address=/hotspot.lan/10.200.0.1#' /etc/dnsmasq.conf",
         "hotspot.lan", "10.200.0.1", "config hotspot.lan is 10.200.0.1"),
        ("an enabled filtering server line takes effect on restart",
         "sed -i 's/^#server=/server=/' /etc/dnsmasq.conf",
         "update.hotspot.example", "192.0.2.1", "forwarded update.hotspot.example to 203.0.113.53"),
    ]
    box.sh("router1", "cp /etc/dnsmasq.conf /tmp/dnsmasq.conf.kept")
    for case, edit, name, want, logged in cases:
        r = box.sh("router1", edit + " && /etc/init.d/dnsmasq restart")
        got = resolve("client1", name)
        log = open(os.path.join(box.dir, "router1", "dnsmasq.log")).read()
        suite.check(case, r.rc == 0 and got == want and logged in log, "%s\n%s\n%s" % (r, got, log[-800:]))
    r = box.sh("router1", "echo 'no-such-option' >> /etc/dnsmasq.conf; /etc/init.d/dnsmasq restart")
    suite.check("a restart with a broken configuration fails and says so",
                r.rc == 1 and "dnsmasq.log" in r.err, r)
    box.sh("router1", "sed -i '/^no-such-option$/d' /etc/dnsmasq.conf; /etc/init.d/dnsmasq restart")
    suite.check("the restart calls are recorded like any init script's",
                box.calls("/etc/init.d/dnsmasq").count("/etc/init.d/dnsmasq restart") == 4,
                box.calls())
    # The access point's name leads to the router again, for the logins.
    box.sh("router1", "mv /tmp/dnsmasq.conf.kept /etc/dnsmasq.conf; /etc/init.d/dnsmasq restart")


def wan_input_rejected():
    def rejected():
        r = box.sh("router1", "iptables -L zone_wan_src_REJECT -nvx")
        rows = [line.split() for line in r.out.splitlines() if line.strip().split()[:1] != ["Chain"]
                and "pkts" not in line]
        return int(rows[0][0]) if rows else -1

    before = rejected()
    r = box.sh("wan", "echo 'Framed-IP-Address=10.200.0.10' |"
               " radclient -r 1 -t 1 -x 192.0.2.2:3799 disconnect %s" % box.secret())
    suite.check("radclient on the WAN host sends a Disconnect-Request to the router's WAN address",
                "Sent Disconnect-Request" in r.out + r.err, r)
    suite.check("the router's WAN input rejects it (no listener may even see it)",
                rejected() > before, "%d -> %d" % (before, rejected()))


def radius_reply_attributes():
    attributes = [
        ("Session-Timeout", "3600"), ("Acct-Interim-Interval", "60"),
        ("WISPr-Bandwidth-Max-Up", "1048576"), ("WISPr-Bandwidth-Max-Down", "2097152"),
        ("Mikrotik-Rate-Limit", "1M/2M"), ("Mikrotik-Total-Limit", "0"),
        ("Mikrotik-Total-Limit-Gigawords", "1"),
    ]
    r = box.run("user", "carol", "pw3", *["%s=%s" % a for a in attributes])
    suite.check("`user` adds a user with every reply attribute of a login", r.rc == 0, r)
    secret = box.secret()
    r = box.sh("router1", "echo 'User-Name=carol,User-Password=pw3' | radclient -x 192.0.2.1 auth %s;"
               " echo 'User-Name=carol,Acct-Status-Type=Start,Acct-Session-Id=site-1,"
               "Framed-IP-Address=10.200.0.10' | radclient 192.0.2.1 acct %s" % (secret, secret))
    missing = [name for name, value in attributes
               if "%s = %s" % (name, value if value.isdigit() else '"%s"' % value) not in r.out]
    suite.check("the Access-Accept carries them all", "Access-Accept" in r.out and not missing,
                "missing %s\n%s" % (missing, r))
    with open(os.path.join(box.dir, "radius", "detail")) as f:
        detail = f.read()
    suite.check("accounting lands in the readable detail file",
                'User-Name = "carol"' in detail and "Acct-Status-Type = Start" in detail
                and 'Acct-Session-Id = "site-1"' in detail, detail[-1500:])


def cloud_records():
    hostile = [
        ("username", "a'b\"c $(id) `id`; x & y"),
        ("password", "p%20+q=r\nsecond line"),
        ("mac", "02:00:00:00:01:01"),
        ("firstName", "Zo\u00eb <b>&amp;"),
        ("api_key", "00-00-00-00-00"),
    ]
    argv = ["curl", "-s", "-m", "5", "-G", "-H", "ApiKey: 00-00-00-00-00"]
    for key, value in hostile:
        argv += ["--data-urlencode", "%s=%s" % (key, value)]
    r = box.exec("client1", *argv, "http://api.hotspot.example/api//user/new")
    record = box.cloud_requests("/api//user/new")[-1]
    suite.check("the cloud records each query value exactly as it was sent",
                record["params"] == [list(pair) for pair in hostile]
                and ["ApiKey", "00-00-00-00-00"] in record["headers"], record)
    answer = r.out.rstrip("\n")
    suite.check("user/new answers one line of JSON", "\n" not in answer
                and json.loads(answer)["Response"]["UserName"] == hostile[0][1], r)
    for path in ("ad?hotspotMAC=02-00-00-10-01-01&userMAC=02-00-00-00-01-01&age=0&gender=0"
                 "&showConnect=1&api_key=k", "internetplan?api_key=k"):
        r = box.exec("client1", "curl", "-s", "-m", "5", "http://api.hotspot.example/api/" + path)
        suite.check("%s answers one line of JSON" % path.split("?")[0],
                    r.out.count("\n") == 1 and json.loads(r.out)["Success"] is True, r)
    os.makedirs(os.path.join(box.dir, "cloud-answers"), exist_ok=True)
    with open(os.path.join(box.dir, "cloud-answers", "internetplan"), "w") as f:
        f.write('{"Success":true,\n"Response":[]}\n')
    r = box.exec("client1", "curl", "-s", "-m", "5", "http://api.hotspot.example/api//internetplan")
    suite.check("an answer file replaces the cloud's answer", r.out == '{"Success":true,\n"Response":[]}\n', r)


def page_state(browser):
    return browser.script(
        "var q = function (s) { return document.querySelector(s); };"
        "return {action: q('#login').action, dst: q('#dst').value, formShown: !q('#login').hidden,"
        " error: q('#error').hidden ? null : q('#error').textContent,"
        " errorChildren: q('#error').children.length, elsewhere: !q('#elsewhere').hidden,"
        " width: window.innerWidth, fits: document.documentElement.scrollWidth <= window.innerWidth,"
        " inputFont: parseFloat(getComputedStyle(q('#username')).fontSize)};")


def login_page_on_a_phone():
    with Browser(box, "client1", PHONE, name="portal-site-phone") as browser:
        browser.open(LOGIN_PAGE + "?" + raw_query(redirect_values(error=WRONG)))
        browser.wait_for("#login")
        state = page_state(browser)
        suite.check("phone: the page reads the redirect's query and shows its error",
                    state["formShown"] and state["action"] == ECHO and state["dst"] == "http://web.test"
                    and state["error"] == WRONG, state)
        suite.check("phone: the page is laid out for the phone's width, fits it, and its inputs"
                    " are not zoomed into", state["width"] == PHONE.width and state["fits"]
                    and state["inputFont"] >= 16, state)
        browser.screenshot("login")
        browser.fill("#username", "alice")
        browser.fill("#password", "pass word&1")
        page = browser.submit("#login")
        posted = dict(box.cloud_requests("/echo")[-1].get("form", []))
        suite.check("phone: submitting posts username, password and dst to link-login-only",
                    page["url"] == ECHO and posted == {"username": "alice", "password": "pass word&1",
                                                       "dst": "http://web.test"}, "%s %s" % (page, posted))


def redirect_form_page(values):
    """The gateway's redirect body: a form that posts itself to the login page."""
    inputs = "".join('<input type="hidden" name="%s" value="%s">' % (k, v) for k, v in values)
    return ('<html><body>Redirecting... Click Continue if nothing happens<br>'
            '<form name="redirect" action="%s" method="post">%s<input type="submit" value="continue">'
            '</form><script>document.redirect.submit();</script></body></html>' % (LOGIN_PAGE, inputs))


def login_page_on_a_desktop(router_serves_pages):
    with Browser(box, "client1", DESKTOP, name="portal-site-desktop") as browser:
        browser.open("data:text/html;charset=utf-8," + urllib.parse.quote(
            redirect_form_page(redirect_values(link_orig="198.51.100.10"))))
        browser.wait_url(LOGIN_PAGE)
        browser.wait_for("#login")
        state = page_state(browser)
        suite.check("desktop: the redirect form's POST renders the page with its values",
                    state["formShown"] and state["action"] == ECHO
                    and state["dst"] == "http://198.51.100.10" and state["error"] is None, state)
        browser.screenshot("login")
        origin = "http://login.hotspot.example/"
        cases = [
            ("an error with markup is shown as text",
             redirect_values(error='<img src=x onerror="document.title=1">Bad'),
             lambda s: s["error"] == '<img src=x onerror="document.title=1">Bad'
             and s["errorChildren"] == 0),
            ("an empty link-orig sends the client to the gateway's page",
             redirect_values(link_orig=""), lambda s: s["dst"] == origin),
            ("a link-orig that is no host sends the client to the gateway's page",
             redirect_values(link_orig='x" onmouseover="1'), lambda s: s["dst"] == origin),
            ("a host with a port is kept", redirect_values(link_orig="198.51.100.10:8080"),
             lambda s: s["dst"] == "http://198.51.100.10:8080"),
            ("a link-login-only that is no web address shows no form",
             redirect_values(link_login_only="javascript:alert(1)"),
             lambda s: not s["formShown"] and s["elsewhere"]),
            ("without the redirect's values the page shows no form", [],
             lambda s: not s["formShown"] and s["elsewhere"]),
        ]
        for case, values, ok in cases:
            browser.open(LOGIN_PAGE + ("?" + urllib.parse.urlencode(values) if values else ""))
            state = page_state(browser)
            suite.check("desktop: " + case, ok(state), state)
        if router_serves_pages:
            login_page_from_the_router(browser)


def login_page_from_the_router(browser):
    """hotspot_srv_addr may name the page on the router itself."""
    link_login_only = "http://ap.hotspot.example/linkloginonly"
    browser.open(ROUTER_PAGE + "?" + raw_query(redirect_values(link_login_only=link_login_only)))
    state = page_state(browser)
    suite.check("the page served by the gateway's web server works without the cloud",
                state["formShown"] and state["action"] == link_login_only
                and state["dst"] == "http://web.test", state)


def layout(browser, button):
    """The page's title and heading, whether it fits the window's width, and
    the button's size."""
    return browser.script(
        "var b = document.querySelector(arguments[0]).getBoundingClientRect();"
        "var h = document.querySelector('h1');"
        "return {title: document.title, heading: h ? h.textContent : null,"
        " width: window.innerWidth, fits: document.documentElement.scrollWidth <= window.innerWidth,"
        " buttonHeight: b.height, buttonWidth: b.width};", button)


def check_layout(screen, page, state):
    """Nothing wider than the screen; on a phone the button is big enough
    for a thumb and spans most of the width."""
    suite.check("%s: the %s fits the width" % (screen, page), state["fits"], state)
    if screen == "phone":
        suite.check("phone: the %s's button is at least 40 px high and spans most of the width"
                    % page, state["buttonHeight"] >= 40
                    and state["buttonWidth"] >= 0.75 * state["width"], state)


def guest_pages(screen, size, user, password):
    with Browser(box, "client2", size, name="portal-site-guest-" + screen) as browser:
        # By address: a name looked up while captive leads to the router for
        # a few seconds more.
        browser.open("http://%s/" % WEB)
        browser.wait_for("#login")
        browser.fill("#username", user)
        browser.fill("#password", password)
        page = browser.submit("#login")
        # The success page refreshes to dst at once; it is seen only when
        # the browser is slower than that.
        if "/linkloginonly" in page["url"]:
            browser.screenshot("success")
        else:
            print("note %s: the login success page left too soon for a screenshot" % screen)
        page = browser.wait_url(WEB)
        suite.check("%s: the login ends on dst" % screen, "plain web server" in browser.text(), page)

        browser.open(STATUS_PAGE)
        state = layout(browser, "input[type=submit]")
        table = browser.text("table")
        suite.check("%s: the status page shows the session, the user name first" % screen,
                    state["title"] == "Hotspot" and table.startswith(user)
                    and all(label in table for label in ("Time", "Download", "Upload", "Bandwidth",
                                                         "Downloaded", "Uploaded"))
                    and "4096 MB" in table, "%s\n%s" % (state, table))
        check_layout(screen, "status page", state)
        browser.screenshot("status")

        page = browser.submit("form")
        state = layout(browser, "a")
        suite.check("%s: LOGOUT ends on the logged-out page" % screen,
                    state["title"] == "You are logged out"
                    and state["heading"] == "You are logged out"
                    and browser.text("a") == "Log in again", "%s\n%s" % (page, state))
        check_layout(screen, "logged-out page", state)
        browser.screenshot("logged-out")

        page = browser.click("a")
        browser.wait_for("#login")
        state = page_state(browser)
        suite.check("%s: \"Log in again\" opens the login page, ready to log in" % screen,
                    page["url"].startswith(LOGIN_PAGE + "?identity=") and state["formShown"]
                    and state["action"] == "http://ap.hotspot.example/linkloginonly"
                    and state["error"] is None, "%s\n%s" % (page, state))
        browser.screenshot("login-again")


def guest_pages_in_a_browser():
    box.stop()
    box.sh("router1", "sed -i 's/^autostart = .*/autostart = 1 ;/' " + CONFIG)
    r = box.start("--wait-port", "8081", "--timeout", "90", daemon_args=["-r"])
    if not suite.check("the daemon starts again with the hotspot enabled", r.rc == 0, r):
        return
    r = box.run("user", LONG_USER, "pw4", "Session-Timeout=3600",
                "Mikrotik-Rate-Limit=1M/2M", "Mikrotik-Total-Limit-Gigawords=1")
    suite.check("a RADIUS user with a long name is added", r.rc == 0, r)
    guest_pages("phone", PHONE, LONG_USER, "pw4")
    guest_pages("desktop", DESKTOP, "carol", "pw3")


def body():
    machine_before = udp53_listeners([])
    box.up("--clients", "2", "--guests", "1", "--autostart", "0")
    # What the daemon's start-up does to the router firewall: the LAN may
    # reach the WAN, here without a captive portal in the way.
    box.sh("router1", "for p in tcp udp; do iptables -D zone_lan_forward -p $p -m comment"
           " --comment '!fw3: BlockAll' -j zone_wan_dest_DROP; done")
    names()
    lan_side_only(machine_before)
    dnsmasq_follows_edits()
    wan_input_rejected()
    radius_reply_attributes()
    cloud_records()
    login_page_on_a_phone()
    r = box.start("--wait-port", "80", "--timeout", "60", daemon_args=["-r"])
    suite.check("the daemon starts to serve the pages from the router", r.rc == 0, r)
    login_page_on_a_desktop(r.rc == 0)
    guest_pages_in_a_browser()


if __name__ == "__main__":
    main(suite, body, [box])
