"""`sim/sandbox demo`: one real login walked through in a sandbox, then the
guest's login page and the admin page after the first administrator login,
shot in headless Chromium.

Each stage prints one line. The build's output goes to build/demo-build.log
and is shown only when the build fails; what the walk-through shows is cut
to what a reader looks at, and every section names the command that shows
all of it."""
import html
import os
import re
import shlex
import shutil
import subprocess
import sys
import time
import types

from . import paths

SANDBOX = os.path.join(paths.SIM, "sandbox")
BUILD = os.path.join(paths.REPO, "build")
BUILD_LOG = os.path.join(BUILD, "demo-build.log")
BUILD_LOG_TAIL = 30
SCREENSHOTS = os.path.join(BUILD, "demo")
# Where browser.py lives: the suites' way of driving Chromium in a client.
E2E = os.path.join(paths.REPO, "tests", "e2e")

WEB = "http://198.51.100.10/"
LINK_LOGIN_ONLY = "http://ap.hotspot.example/linkloginonly"
LOGOUT = "http://1.0.0.0/logout"
ADMIN = "http://10.200.0.1:8089/"
# client1 never logs in: it is the guest who sees the login page, and the
# administrator's laptop on the LAN. client2 logs in and out.
GUEST = "client1"
USER = "client2"
USER_ADDRESS = "10.200.0.11"
RADIUS_USER, RADIUS_PASSWORD = "demo", "demo-pass"
ADMIN_USER, ADMIN_PASSWORD = "admin", "demo-admin-pass"
# What the README promises, for a log that does not name the file.
SETUP_CODE_FILE = "/etc/tolvarinmesh_setup.code"
PASSWORDS_FILE = "/www/tolvarinmesh/.spasswd"
SHOWN_LOG_RECORDS = 15
SHOWN_URL_CHARS = 110
ACCOUNTING_SHOWN = ("Acct-Terminate-Cause", "User-Name", "Framed-IP-Address", "Acct-Session-Time",
                    "Acct-Input-Octets", "Acct-Output-Octets")


class DemoFailed(Exception):
    pass


def shown_path(path):
    """A path as typed from the current directory, when it is below it."""
    relative = os.path.relpath(path)
    return path if relative.startswith("..") else relative


def cut(text, chars=SHOWN_URL_CHARS):
    return text if len(text) <= chars else text[:chars] + "..."


def page_text(page):
    """An HTML page as one line: its rows and blocks joined by '; '."""
    page = re.sub(r"(?is)<(style|script|title)\b.*?</\1>", "", page)
    page = re.sub(r"(?i)</tr>|<br\s*/?>|</p>|</div>|</h\d>|</form>", "\n", page)
    lines = (" ".join(html.unescape(re.sub(r"<[^>]*>", " ", line)).split())
             for line in page.splitlines())
    return "; ".join(line for line in lines if line)


# ---------------------------------------------------------------- the build

def build_env():
    """ccache as scripts/run-tests uses it, unless the caller chose."""
    env = dict(os.environ)
    if shutil.which("ccache"):
        for key, value in (("CMAKE_C_COMPILER_LAUNCHER", "ccache"),
                           ("CMAKE_CXX_COMPILER_LAUNCHER", "ccache"),
                           ("CCACHE_BASEDIR", paths.REPO), ("CCACHE_NOHASHDIR", "1")):
            env.setdefault(key, value)
    return env


def build_daemon():
    """ninja builds what is out of date; its output goes to the log only."""
    print("Building the daemon (log: %s) ..." % shown_path(BUILD_LOG), end=" ", flush=True)
    started = time.monotonic()
    steps = [["ninja", "-C", BUILD, "hotspotd"]]
    if not os.path.exists(os.path.join(BUILD, "build.ninja")):
        steps.insert(0, ["cmake", "-S", paths.REPO, "-B", BUILD, "-G", "Ninja"])
    os.makedirs(BUILD, exist_ok=True)
    built = True
    with open(BUILD_LOG, "w") as log:
        for argv in steps:
            log.write("$ %s\n" % shlex.join(argv))
            log.flush()
            try:
                status = subprocess.call(argv, stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT, env=build_env())
            except OSError as e:
                log.write("%s\n" % e)
                status = 127
            if status != 0:
                log.write("status %d\n" % status)
                built = False
                break
    if not built:
        with open(BUILD_LOG, errors="replace") as log:
            tail = log.readlines()[-BUILD_LOG_TAIL:]
        print("failed; the log's last %d lines:" % len(tail))
        print("".join(tail), end="")
        raise DemoFailed("the build failed; its whole log is %s" % shown_path(BUILD_LOG))
    print("done in %.0f s" % (time.monotonic() - started), flush=True)


# ---------------------------------------------------------------- the sandbox

class Demo:
    def __init__(self, name, daemon, screenshots):
        self.name = name
        self.daemon = daemon
        self.screenshots = screenshots
        self.state = paths.state_dir(name)

    def sandbox(self, *argv):
        return subprocess.run([SANDBOX] + list(argv), text=True, errors="replace",
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)

    def stage(self, text, *argv):
        """One line: what is done, then the sandbox's last word on it."""
        print(text + " ...", end=" ", flush=True)
        started = time.monotonic()
        r = self.sandbox(*argv)
        lines = r.stdout.strip().splitlines()
        if r.returncode != 0:
            print("failed:\n" + r.stdout, end="")
            raise DemoFailed("`%s` ended with status %d"
                             % (shlex.join(["sim/sandbox"] + list(argv)), r.returncode))
        print("%s (%.0f s)" % (lines[-1] if lines else "done", time.monotonic() - started),
              flush=True)

    def exec_argv(self, host, command):
        return ["exec", "--name", self.name, host, "--"] + list(command)

    def show(self, host, command, present=str.strip):
        """Runs command in host as the reader would type it, and prints it
        with what present makes of its output."""
        argv = self.exec_argv(host, command)
        print("$ " + shlex.join(["sim/sandbox"] + argv))
        r = self.sandbox(*argv)
        shown = present(r.stdout)
        if shown:
            print(shown)
        if r.returncode != 0:
            print("(status %d)" % r.returncode)
        return r.stdout

    def read(self, *path):
        try:
            with open(os.path.join(self.state, *path), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    # The stages.

    def bring_up(self):
        self.sandbox("down", "--name", self.name)
        self.stage("Bringing up the sandbox %s: router1 with 128 MiB, %s and %s, the WAN host"
                   % (self.name, GUEST, USER),
                   "up", "--name", self.name, "--memory", "128", "--clients", "2",
                   "--autostart", "1")
        self.stage("Adding the RADIUS user %s (password %s): one hour, 2 Mbit/s down, 1 Mbit/s up"
                   % (RADIUS_USER, RADIUS_PASSWORD),
                   "user", "--name", self.name, RADIUS_USER, RADIUS_PASSWORD,
                   "Session-Timeout=3600", "WISPr-Bandwidth-Max-Down=2097152",
                   "WISPr-Bandwidth-Max-Up=1048576", "Acct-Interim-Interval=60")
        self.stage("Starting hotspotd in router1 (a normal start pauses about 25 s)",
                   "start", "--name", self.name, "--daemon", self.daemon, "--wait-port", "8081",
                   "--timeout", "120")

    def login_walkthrough(self):
        redirect = r"%{http_code} %{redirect_url}\n"
        print("\n==> %s opens %s and is sent to the login page" % (USER, WEB))
        self.show(USER, ["curl", "-s", "-o", "/dev/null", "-w", redirect, WEB])
        print("\n==> the login page posts the credentials to the router (link-login-only);"
              " the answer shows the session")
        self.show(USER, ["curl", "-s", "--data", "username=%s&password=%s&dst=%s"
                         % (RADIUS_USER, RADIUS_PASSWORD, WEB), LINK_LOGIN_ONLY], page_text)
        print("\n==> %s now reaches the WAN host, held to 2 Mbit/s" % USER)
        self.show(USER, ["curl", "-s", "-o", "/dev/null", "-w",
                         r"%{http_code}, %{size_download} bytes in %{time_total} s\n",
                         WEB + "1m.bin"])
        print("\n==> router1's chains: the captive chains around the router's own; %s's set"
              " entries (address with MAC, download class) and its HTB class" % USER)
        self.show("router1", ["sh", "-c", "iptables -t nat -S PREROUTING; iptables -S FORWARD;"
                              " ipset save | grep -F %s; tc class show dev br-lan"
                              % USER_ADDRESS])
        print("\n==> %s's status page on the router" % USER)
        self.show(USER, ["curl", "-s", "http://10.200.0.1/"], page_text)
        print("\n==> %s logs out and is captive again" % USER)
        self.show(USER, ["curl", "-s", "-o", "/dev/null", "-w", redirect, LOGOUT],
                  lambda out: cut(out.strip()))
        self.show(USER, ["curl", "-s", "-o", "/dev/null", "-w", redirect, WEB],
                  lambda out: cut(out.strip()))
        print("\n==> no entry, rule or class of %s is left (a count of 0, no class)" % USER)
        self.show("router1", ["sh", "-c", "(ipset save; iptables-save) | grep -cF %s;"
                              " tc class show dev br-lan" % USER_ADDRESS])

    def accounting(self):
        print("\n==> FreeRADIUS's accounting records (all: %s)"
              % shown_path(os.path.join(self.state, "radius", "detail")))
        deadline = time.monotonic() + 5
        while "Stop" not in self.read("radius", "detail") and time.monotonic() < deadline:
            time.sleep(0.2)
        for record in self.read("radius", "detail").strip().split("\n\n"):
            fields = dict(line.strip().split(" = ", 1) for line in record.splitlines()
                          if " = " in line)
            print(" ".join([fields.get("Acct-Status-Type", "?") + ":"]
                           + ["%s=%s" % (key, fields[key].strip('"'))
                              for key in ACCOUNTING_SHOWN if key in fields]))

    def tool_calls(self):
        """One line a tool: how often it was called, and its distinct
        arguments but for uci's reads."""
        calls = self.read("router1", "calls.log").splitlines()
        print("\n==> the daemon's %d calls of the router's tools, uci's reads left out"
              " (all: sim/sandbox calls --name %s)" % (len(calls), self.name))
        tools = {}
        for call in calls:
            tool, _, arguments = call.partition(" ")
            tools.setdefault(tool, []).append(arguments)
        for tool, arguments in sorted(tools.items(), key=lambda t: -len(t[1])):
            shown = [a for a in dict.fromkeys(arguments)
                     if a and not (tool == "uci" and re.match(r"(-q )?(get|show) ", a))]
            print("%s (%d)%s" % (tool, len(arguments), ": " + "; ".join(shown) if shown else ""))

    def daemon_log(self):
        records = [line for line in self.read("router1", "syslog.log").splitlines()
                   if not re.search(r": Step \d+$", line)]
        print("\n==> the daemon's log, its last %d records without the start-up's \"Step N\""
              " (all: sim/sandbox log --name %s)" % (SHOWN_LOG_RECORDS, self.name))
        print("\n".join(records[-SHOWN_LOG_RECORDS:]))

    def setup_code(self):
        """The code the first admin login needs, found as an operator finds
        it: the log names the file, the file is on the router."""
        print("\n==> the setup code of the first administrator login")
        said = [line for line in self.read("router1", "syslog.log").splitlines()
                if "setup code" in line and re.search(r" (/\S+)", line)]
        if said:
            path = re.search(r" (/\S+)", said[-1]).group(1)
            print("router1's log names its file:\n" + said[-1])
        else:
            path = SETUP_CODE_FILE
            print("router1's log names no file; the router keeps it in %s" % path)
        code = self.show("router1", ["cat", path]).strip()
        if not code:
            raise DemoFailed("router1 has no setup code in %s" % path)
        return path, code

    def screenshots_taken(self, code):
        """The guest's login page on a phone and the admin page after the
        first administrator login on a laptop, both in client1."""
        sys.path.insert(0, E2E)
        from browser import DESKTOP, PHONE, Browser, BrowserError
        box = types.SimpleNamespace(name=self.name)
        print()
        try:
            print("Chromium on a phone in %s opens %s ..." % (GUEST, WEB), end=" ", flush=True)
            with Browser(box, GUEST, PHONE, name="guest", timeout=90,
                         artifacts=self.screenshots) as b:
                b.open(WEB)
                b.wait_for("#login")
                landed = b.page()["url"]
                login_page = b.screenshot("login-page")
            print("landed on " + cut(landed, 60), flush=True)
            print("Chromium on a laptop in %s logs in at %s as %s with the setup code ..."
                  % (GUEST, ADMIN, ADMIN_USER), end=" ", flush=True)
            with Browser(box, GUEST, DESKTOP, name="admin", timeout=90,
                         artifacts=self.screenshots) as b:
                b.open(ADMIN)
                b.wait_for("#setup_code")
                b.fill("#username", ADMIN_USER)
                b.fill("#password", ADMIN_PASSWORD)
                b.fill("#setup_code", code)
                b.submit("form")
                b.wait_url("admin.htm")
                b.wait_for("body[data-ready='1']", timeout=60)
                admin_page = b.screenshot("page")
                landed = b.page()["url"]
            print("landed on " + cut(landed, 60), flush=True)
        except BrowserError as e:
            print("failed")
            raise DemoFailed("headless Chromium: %s" % e)
        return login_page, admin_page

    def summary(self, login_page, admin_page, setup_code_file, code):
        def typed(host, *command):
            return "    " + shlex.join(["sim/sandbox"] + self.exec_argv(host, command))

        width = max(len(shown_path(login_page)), len(shown_path(admin_page)))
        print("\nScreenshots in %s:" % shown_path(self.screenshots))
        print("  %s  the guest's login page: %s, not logged in, opened %s"
              % (shown_path(login_page).ljust(width), GUEST, WEB))
        print("  %s  the admin page after the first administrator login"
              % shown_path(admin_page).ljust(width))
        print("\nThe sandbox %s stays up:" % self.name)
        print("  login page: any client that is not logged in, e.g. %s, opening %s:" % (GUEST, WEB))
        print(typed(GUEST, "curl", "-sL", WEB))
        print("  admin page: %s from a client on the LAN, e.g. %s; user %s, password %s:"
              % (ADMIN, GUEST, ADMIN_USER, ADMIN_PASSWORD))
        form = "username=%s&password=%s" % (ADMIN_USER, ADMIN_PASSWORD)
        print(typed(GUEST, "curl", "-si", "-b", "for_login=yes", "--data", form,
                    ADMIN + "login_admin"))
        print("  the setup code %s (from %s in router1) is used up; for a first login of your"
              " own, remove the administrator (the login page then makes a new code):"
              % (code, setup_code_file))
        print(typed("router1", "rm", PASSWORDS_FILE))
        print("  end it: sim/sandbox down --name %s" % self.name)


def run(name, daemon, screenshots, build):
    """The whole demo; 0, or 1 after saying what failed."""
    demo = Demo(name, daemon, screenshots)
    try:
        if build:
            build_daemon()
        else:
            print("Using the daemon %s (HOTSPOTD is set: no build)" % daemon)
        for old in ("guest-login-page.png", "admin-page.png"):
            if os.path.exists(os.path.join(screenshots, old)):
                os.remove(os.path.join(screenshots, old))
        demo.bring_up()
        demo.login_walkthrough()
        demo.accounting()
        demo.tool_calls()
        demo.daemon_log()
        setup_code_file, code = demo.setup_code()
        login_page, admin_page = demo.screenshots_taken(code)
    except DemoFailed as e:
        print("\nsim/sandbox demo: %s" % e, file=sys.stderr)
        if os.path.isdir(demo.state):
            print("The sandbox %s stays up for a look (sim/sandbox status --name %s);"
                  " end it with `sim/sandbox down --name %s`." % (name, name, name),
                  file=sys.stderr)
        return 1
    demo.summary(login_page, admin_page, setup_code_file, code)
    return 0
