"""Headless Chromium in a client host of a sandbox, for the end-to-end suites.

The browser runs inside the client's network namespace (through `sim/sandbox
exec`, so it asks the router for names) and is driven by Selenium from a small
driver process there; a suite talks to that process through this module:

    with Browser(box, "client1", PHONE, name="login") as browser:
        browser.open("http://198.51.100.10/")         # waits for the load
        browser.wait_for("#login")                     # a CSS selector
        browser.fill("#username", "alice")
        browser.fill("#password", "secret")
        page = browser.submit("#login")                # waits for the next page
        browser.wait_url("198.51.100.10")              # e.g. after a refresh
        browser.text("#error"), browser.attribute("#login", "action")
        browser.screenshot("after-login")              # -> path of the PNG

Browser(..., ca="/path/ca.pem") trusts that certificate authority, as a phone
whose owner installed it would: the driver makes the NSS database in the
throw-away profile (Chromium's $HOME/.pki/nssdb) with certutil (Debian's
libnss3-tools) and adds the CA to it.

Screenshots go to $HOTSPOTD_E2E_ARTIFACTS, or build/e2e-artifacts/ in the
repository, named "<name>-<step>.png"; Browser(..., artifacts=DIR) puts them
into DIR instead. Selenium loads under /usr/bin/python3
(Debian's module); the suites themselves may run on any Python 3.
"""
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from collections import namedtuple

HERE = os.path.dirname(os.path.realpath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
ARTIFACTS = os.environ.get("HOTSPOTD_E2E_ARTIFACTS", os.path.join(REPO, "build", "e2e-artifacts"))
SYSTEM_PYTHON = "/usr/bin/python3"
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

Screen = namedtuple("Screen", "width height mobile")
PHONE = Screen(390, 844, True)
DESKTOP = Screen(1280, 800, False)
PHONE_AGENT = ("Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
               "Chrome/120.0.0.0 Mobile Safari/537.36")
CHROMIUM_FLAGS = [
    "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--no-default-browser-check", "--disable-extensions", "--no-proxy-server", "--hide-scrollbars",
    "--password-store=basic",
]


class BrowserError(Exception):
    pass


class Browser:
    """One Chromium in one sandbox host; every call waits for its answer."""

    def __init__(self, sandbox, host="client1", screen=PHONE, name="browser", timeout=60, ca=None,
                 artifacts=None):
        self.name = name
        self.artifacts = artifacts or ARTIFACTS
        self.timeout = timeout
        self.buffer = b""
        config = {"screen": screen._asdict(), "agent": PHONE_AGENT if screen.mobile else None,
                  "ca": ca}
        argv = [SYSTEM_PYTHON, os.path.realpath(__file__), json.dumps(config)]
        self.proc = subprocess.Popen(
            [os.path.join(REPO, "sim", "sandbox"), "exec", "--name", sandbox.name, host, "--"] + argv,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=True)
        try:
            self.answer()
        except BrowserError:
            self.kill()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def call(self, op, timeout=None, **args):
        try:
            self.proc.stdin.write(json.dumps(dict(args, op=op)).encode() + b"\n")
            self.proc.stdin.flush()
        except OSError as e:
            raise BrowserError("the browser's driver is gone: %s" % e)
        return self.answer(timeout)

    def answer(self, timeout=None):
        deadline = time.monotonic() + (timeout or self.timeout)
        fd = self.proc.stdout.fileno()
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise BrowserError("no answer from the browser within %s s" % (timeout or self.timeout))
            chunk = os.read(fd, 65536)
            if not chunk:
                raise BrowserError("the browser's driver ended (status %s)" % self.proc.wait())
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        reply = json.loads(line)
        if "error" in reply:
            raise BrowserError(reply["error"])
        return reply.get("result")

    # What a suite asks for.

    def open(self, url):
        """Loads url; returns {"url", "title"} of the page it ended on."""
        return self.call("open", url=url)

    def fill(self, selector, value):
        return self.call("fill", selector=selector, value=value)

    def submit(self, form_selector="form", timeout=30):
        """Submits the form as its button would and waits for the next page."""
        return self.call("submit", selector=form_selector, wait=timeout, timeout=timeout + 10)

    def click(self, selector, navigates=True, timeout=30):
        return self.call("click", selector=selector, navigates=navigates, wait=timeout,
                         timeout=timeout + 10)

    def wait_for(self, selector, timeout=15):
        """Waits until an element matching selector is shown."""
        return self.call("wait_for", selector=selector, wait=timeout, timeout=timeout + 10)

    def wait_url(self, text, timeout=15):
        """Waits until the page's URL contains text (a redirect or refresh)."""
        return self.call("wait_url", text=text, wait=timeout, timeout=timeout + 10)

    def text(self, selector="body"):
        return self.call("text", selector=selector)

    def attribute(self, selector, name):
        """The element's property or attribute (a form's action comes resolved)."""
        return self.call("attribute", selector=selector, name=name)

    def script(self, source, *args):
        """Runs JavaScript in the page; returns its JSON-able result."""
        return self.call("script", source=source, args=list(args))

    def page(self):
        return self.call("page")

    def screenshot(self, step):
        os.makedirs(self.artifacts, exist_ok=True)
        path = os.path.join(self.artifacts, "%s-%s.png" % (self.name, step))
        self.call("screenshot", path=path)
        return path

    def close(self):
        if self.proc.poll() is None:
            try:
                self.call("quit", timeout=20)
                self.proc.wait(timeout=10)
            except (BrowserError, subprocess.TimeoutExpired):
                self.kill()
        for stream in (self.proc.stdin, self.proc.stdout):
            stream.close()

    def kill(self):
        """Ends the driver's session (the sandbox exec, driver, chromedriver
        and Chromium all run in it)."""
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except OSError:
            pass
        self.proc.wait()


# ---------------------------------------------------------------- the driver
# Runs inside the client's namespace under /usr/bin/python3.

class Driver:
    def __init__(self, config, profile):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        screen = config["screen"]
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in CHROMIUM_FLAGS + ["--user-data-dir=" + profile,
                                      "--window-size=%d,%d" % (screen["width"], screen["height"])]:
            options.add_argument(flag)
        if screen["mobile"]:
            options.add_experimental_option("mobileEmulation", {
                "deviceMetrics": {"width": screen["width"], "height": screen["height"],
                                  "pixelRatio": 2.0, "touch": True},
                "userAgent": config["agent"]})
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.driver.set_page_load_timeout(30)

    def find(self, selector):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.CSS_SELECTOR, selector)

    def page(self):
        return {"url": self.driver.current_url, "title": self.driver.title}

    def navigation(self, action, wait):
        """Runs action and waits until another document is loaded."""
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support import expected_conditions
        from selenium.webdriver.support.ui import WebDriverWait
        old = self.driver.find_element(By.TAG_NAME, "html")
        action()
        WebDriverWait(self.driver, wait).until(expected_conditions.staleness_of(old))
        WebDriverWait(self.driver, wait).until(
            lambda d: d.execute_script("return document.readyState") == "complete")
        return self.page()

    def wait(self, seconds, condition):
        from selenium.webdriver.support.ui import WebDriverWait
        WebDriverWait(self.driver, seconds).until(condition)

    def handle(self, request):
        op = request["op"]
        if op == "open":
            self.driver.get(request["url"])
            return self.page()
        if op == "fill":
            element = self.find(request["selector"])
            element.clear()
            element.send_keys(request["value"])
            return None
        if op == "submit":
            form = self.find(request["selector"])
            return self.navigation(
                lambda: self.driver.execute_script("arguments[0].requestSubmit()", form),
                request["wait"])
        if op == "click":
            element = self.find(request["selector"])
            if request["navigates"]:
                return self.navigation(element.click, request["wait"])
            element.click()
            return None
        if op == "wait_for":
            self.wait(request["wait"], lambda d: self.find(request["selector"]).is_displayed())
            return None
        if op == "wait_url":
            self.wait(request["wait"], lambda d: request["text"] in d.current_url)
            return self.page()
        if op == "text":
            return self.find(request["selector"]).text
        if op == "attribute":
            return self.find(request["selector"]).get_attribute(request["name"])
        if op == "script":
            return self.driver.execute_script(request["source"], *request["args"])
        if op == "page":
            return self.page()
        if op == "screenshot":
            if not self.driver.save_screenshot(request["path"]):
                raise RuntimeError("screenshot not written to %s" % request["path"])
            return request["path"]
        raise ValueError("unknown op %r" % op)

    def quit(self):
        self.driver.quit()


def trust(profile, ca):
    """The CA trusted for web sites in the profile's NSS database."""
    nssdb = "sql:" + os.path.join(profile, ".pki", "nssdb")
    os.makedirs(os.path.join(profile, ".pki", "nssdb"))
    for argv in (["certutil", "-N", "-d", nssdb, "--empty-password"],
                 ["certutil", "-A", "-d", nssdb, "-n", "sandbox-ca", "-t", "C,,", "-i", ca]):
        subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def drive(config):
    # Answers go to a private copy of stdout, so nothing that Selenium or the
    # browser prints can garble them.
    answers = os.fdopen(os.dup(1), "w", buffering=1)
    os.dup2(2, 1)
    profile = tempfile.mkdtemp(prefix="hotspotd-chromium-")
    # The browser keeps everything in the throw-away profile, also what it
    # would write under HOME.
    for variable in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
        os.environ[variable] = profile
    driver = None
    try:
        if config.get("ca"):
            trust(profile, config["ca"])
        driver = Driver(config, profile)
        answers.write(json.dumps({"result": "ready"}) + "\n")
        for line in sys.stdin:
            request = json.loads(line)
            if request["op"] == "quit":
                break
            try:
                reply = {"result": driver.handle(request)}
            except Exception as e:  # any failure is the caller's to report
                reply = {"error": "%s: %s" % (type(e).__name__, str(e).strip())}
            answers.write(json.dumps(reply) + "\n")
    except Exception as e:
        answers.write(json.dumps({"error": "browser did not start: %s: %s" % (type(e).__name__, e)})
                      + "\n")
    finally:
        if driver:
            driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    answers.write(json.dumps({"result": "bye"}) + "\n")


if __name__ == "__main__":
    drive(json.loads(sys.argv[1]))
