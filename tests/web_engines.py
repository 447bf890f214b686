#!/usr/bin/env python3
"""web_engines.py - the page's main cases in each browser engine: Chromium's Blink, Firefox's Gecko and WebKit.

    web_engines.py --site DIR --work DIR [--node NODE --modules DIR] ENGINE

ENGINE is
  chromium the same cases in Chromium, as tests/web.py drives it, its console
           read from chromedriver's log
  firefox  Debian's firefox-esr, headless, over WebDriver BiDi through npm's
           puppeteer-core (tests/web_firefox.js; --modules is the node_modules
           folder that holds it, installed from tests/package-lock.json)
  webkit   Debian's webkit2gtk-driver (WebKitWebDriver and WebKitGTK's
           MiniBrowser, under an Xvfb of its own) through Selenium; its console
           is read by tests/webkit_console.py, since WebKitWebDriver hands on
           no console messages

The cases, in one browser each (tests/web.py has more of them, and the phone's, in Chromium):
  a whole dialogue typed, with umlauts, an emoji and Backspace over both;
  two names pasted in one piece, for real (the clipboard filled, then Ctrl+V:
  a paste event made by page script arrives empty in Firefox), each drawn
  behind its prompt, and a name and a half, Backspace stopping at the second
  prompt; two names pasted at the pause, kept for the next run; a letter
  after Left, Home and End going in at the caret, Ctrl+A typed over; the pause
  ended by a key and the next run below; served over http://localhost,
  visited once, then the server stopped and the page reloaded: the service
  worker keeps it working; the site opened as a file; no error on the
  console throughout; and the viewport key interactive-widget given to
  Chromium alone (it shrinks the page under the keyboard by it; WebKit
  reports it as an error).

WebKitWebDriver and chromedriver drop characters beyond the first plane
from their key events, so there an emoji comes as inserted text (as an
on-screen keyboard's emoji come); Firefox gets it as a key.  Expected
screens are worked out from the names' UTF-8 bytes (tests/web.py), and the
paste's is the worked value 99.3892 for Anna and Ben.  Where an engine, its
driver or node is missing it names the package and exits 77, which the
test runner counts as skipped.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import web
from support import Checks, Xvfb, poll_until, skip
from dialogue_text import FIRST, INTRO, PAUSE, SECOND, result
from web import run_text, waiting_in_pause

HERE = os.path.dirname(os.path.abspath(__file__))
FIREFOX = "/usr/bin/firefox-esr"
WEBKIT_DRIVER = "/usr/bin/WebKitWebDriver"
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
XVFB = "/usr/bin/Xvfb"

try:  # tests/web.py's helpers too use its names of keys
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver import ActionChains, WebKitGTK
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.webkitgtk.options import Options as WebKitOptions
except ImportError:
    WebKitGTK = None
    WebDriverException = RuntimeError

# Fills the system's clipboard the way a person does: text selected in a
# field of its own, then Ctrl+C (a key of the browser's, see copy_and_paste).
SELECT_FOR_COPY = """
const field = document.createElement('textarea');
field.id = 'for-the-clipboard';
field.value = arguments[0];
document.body.append(field);
field.focus();
field.select();
"""
BACK_TO_TERMINAL = """
document.getElementById('for-the-clipboard').remove();
term.focus();
"""

# Text inserted without a key press, as an on-screen keyboard's emoji come:
# the browser's own insertion into the focused field, with its input events.
INSERT = "document.execCommand('insertText', false, arguments[0]);"


def keys_or_inserted(browser, keys):
    """Key events from WebDriver, whose WebKit and Chromium drivers type no
    character beyond the first plane: those come as inserted text."""
    for key in keys:
        for run in re.findall("[\U00010000-\U0010ffff]+|[^\U00010000-\U0010ffff]+", key):
            if ord(run[0]) > 0xFFFF:
                browser.insert(run)
            else:
                browser.driver.switch_to.active_element.send_keys(run)


# ---- Firefox ----------------------------------------------------------------------

class FirefoxDriver:
    """The few WebDriver calls tests/web.py's Browser makes, answered by
    tests/web_firefox.js (puppeteer-core over WebDriver BiDi)."""

    def __init__(self, node, modules, profile):
        env = dict(os.environ, NODE_PATH=modules)
        self.process = subprocess.Popen([node, os.path.join(HERE, "web_firefox.js"), FIREFOX,
                                         profile], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, env=env, text=True)

    def call(self, command, **params):
        self.process.stdin.write(json.dumps(dict(params, do=command)) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError("tests/web_firefox.js ended")
        answer = json.loads(line)
        if "error" in answer:
            raise WebDriverException(answer["error"])
        return answer["value"]

    def get(self, url):
        self.call("get", url=url)

    def refresh(self):
        self.call("refresh")

    def execute_script(self, body, *args):
        return self.call("script", body=body, args=list(args))

    def execute_async_script(self, body, *args):
        return self.call("script", body=body, args=list(args), **{"async": True})

    def quit(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


class Firefox(web.Browser):
    engine = "Firefox"
    viewport_key = False

    def __init__(self, work, options):
        self.profile = tempfile.mkdtemp(prefix="firefox-", dir=work)
        self.driver = FirefoxDriver(options.node, options.modules, self.profile)

    PRESSED = {Keys.ENTER: "Enter", Keys.BACKSPACE: "Backspace", Keys.ARROW_LEFT: "ArrowLeft",
               Keys.HOME: "Home", Keys.END: "End", Keys.DELETE: "Delete"}

    def keys(self, *keys):
        for key in keys:
            for run in re.findall("[%s]|[^%s]+" % (("".join(self.PRESSED),) * 2), key):
                if run in self.PRESSED:
                    self.driver.call("press", key=self.PRESSED[run])
                else:
                    self.driver.call("type", text=run)

    def chord(self, key):
        self.driver.call("press", key=key, modifiers=["Control"])

    def console_errors(self, c, site):
        messages = self.driver.call("console")
        c.equal("Firefox: no error on the console, in all of the cases",
                [m for m in messages if m[0] in ("error", "assert", "pageerror")], [])


# ---- WebKit -----------------------------------------------------------------------

class WebKit(web.Browser):
    engine = "WebKit"
    viewport_key = False  # it would report the key as an error

    def __init__(self, work, options):
        self.xvfb = Xvfb()
        os.environ["DISPLAY"] = self.xvfb.display  # for MiniBrowser, started by the driver
        self.profile = tempfile.mkdtemp(prefix="webkit-", dir=work)
        browser = WebKitOptions()
        browser.binary_location = MINIBROWSER
        browser.add_argument("--automation")
        try:
            self.driver = WebKitGTK(executable_path=WEBKIT_DRIVER, options=browser,
                                    service_log_path=os.path.join(self.profile, "driver.log"))
        except Exception:
            self.xvfb.stop()
            raise
        self.driver.set_script_timeout(web.TIMEOUT)

    def close(self):
        try:
            super().close()
        finally:
            self.xvfb.stop()

    def keys(self, *keys):
        keys_or_inserted(self, keys)

    def insert(self, text):
        self.driver.execute_script(INSERT, text)

    def chord(self, key):
        ActionChains(self.driver).key_down(Keys.CONTROL).send_keys(key).key_up(
            Keys.CONTROL).perform()

    def console_errors(self, c, site):
        """The page loaded over http, again from its worker, and as a file,
        a dialogue run in each, in a WebKitGTK program that writes the
        console's messages out."""
        file_url = "file://" + os.path.join(web.copy_site(site, self.profile, "console-file"),
                                            "index.html")
        server = web.Server(site)
        try:
            url = server.url.replace("127.0.0.1", "localhost")
            try:
                out = subprocess.run([sys.executable, os.path.join(HERE, "webkit_console.py"),
                                      url, url, file_url], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True,
                                     env=dict(os.environ, DISPLAY=self.xvfb.display),
                                     timeout=15 * web.TIMEOUT).stdout
            except subprocess.TimeoutExpired as e:
                out = (e.stdout or b"").decode(errors="replace")
        finally:
            server.stop()
        lines = out.splitlines()
        c.equal("WebKit: each load gives its dialogue (webkit_console.py)",
                [line for line in lines if line.startswith("webkit_console.py:")],
                [f"webkit_console.py: {u} ran" for u in (url, url, file_url)])
        c.equal("WebKit: no error on the console, over http, from the worker and as a file",
                [line for line in lines if " CONSOLE " in line and " ERROR " in line], [])


# ---- Chromium, for the same cases --------------------------------------------------

class Chromium(web.Browser):
    engine = "Chromium"
    viewport_key = True  # it shrinks the page under the keyboard by the key

    def __init__(self, work, options):
        super().__init__(work)

    def keys(self, *keys):
        keys_or_inserted(self, keys)  # chromedriver too types only the first plane

    def chord(self, key):
        ActionChains(self.driver).key_down(Keys.CONTROL).send_keys(key).key_up(
            Keys.CONTROL).perform()

    def console_errors(self, c, site):
        """What the console got at the level of errors (chromedriver keeps
        what came since it was last asked)."""
        c.equal("Chromium: no error on the console, in all of the cases",
                [entry["message"] for entry in self.driver.get_log("browser")
                 if entry["level"] == "SEVERE"], [])


ENGINES = {"chromium": Chromium, "firefox": Firefox, "webkit": WebKit}


# ---- the cases --------------------------------------------------------------------

def attempt(c, label, *actions):
    """As tests/web.py's attempt; a driver's error (a page that did not load) fails the case too."""
    try:
        return web.attempt(c, label, *actions)
    except WebDriverException as e:
        c.true(label, False, str(e).splitlines()[0] if str(e) else repr(e))
        return False


def copy_and_paste(browser, text):
    """A real paste: the text put on the clipboard by Ctrl+C, then Ctrl+V into the terminal."""
    browser.driver.execute_script(SELECT_FOR_COPY, text)
    browser.chord("c")
    browser.driver.execute_script(BACK_TO_TERMINAL)
    browser.chord("v")


def dialogue(browser, c, url):
    """A whole run typed: umlauts, an emoji, Backspace over a letter and over an emoji."""
    label = f"{browser.engine}: a dialogue with umlauts, an emoji and Backspace"
    first = ["Jürgenx", Keys.BACKSPACE, " 😀", "😃", Keys.BACKSPACE, Keys.ENTER]
    second = ["Zoë", Keys.ENTER]
    if attempt(c, label, lambda: web.fresh_page(browser, url),
                   lambda: browser.run(first, second)):
        web.compare_screen(c, label, browser, waiting_in_pause(run_text("Jürgen 😀", "Zoë")))
        c.equal(f"{browser.engine}: the viewport key interactive-widget given only to Chromium",
                "interactive-widget=resizes-content" in browser.driver.execute_script(
                    "return document.querySelector('meta[name=viewport]').content"),
                browser.viewport_key)
        # (removed once the terminal has drawn its own, a frame after its buffer has it)
        def copies():
            return browser.driver.execute_script(
                "return document.querySelectorAll('#intro').length")
        poll_until(lambda: copies() == 0, 5, 0.1)
        c.equal(f"{browser.engine}: the page's own copy of the first line is gone", copies(), 0)


def paste(browser, c, url):
    """Each line pasted is drawn behind the prompt that takes it."""
    label = f"{browser.engine}: both names pasted in one piece, Ctrl+V"
    if attempt(c, label, lambda: web.fresh_page(browser, url),
                   lambda: copy_and_paste(browser, "Anna\nBen\n"), browser.wait_for_pause):
        screen = (INTRO + FIRST + b"Anna\n" + SECOND + b"Ben\n"
                  + result(b"Anna", b"Ben", "99.3892", 49))
        web.compare_screen(c, label, browser, waiting_in_pause(screen.decode() + PAUSE.decode()))
    label = f"{browser.engine}: a name and a half pasted, Ctrl+V, then Backspace past the half"
    if attempt(c, label, lambda: web.fresh_page(browser, url),
                   lambda: copy_and_paste(browser, "Anna\nBe"),
                   lambda: browser.wait_for_prompt(SECOND, answered="Be"),
                   lambda: browser.keys(Keys.BACKSPACE, Keys.BACKSPACE, Keys.BACKSPACE),
                   lambda: browser.wait_for_prompt(SECOND),
                   lambda: browser.keys("Bernd", Keys.ENTER), browser.wait_for_pause):
        web.compare_screen(c, label, browser, waiting_in_pause(run_text("Anna", "Bernd")))


def paste_at_pause(browser, c, url):
    """A paste at the pause ends it and is kept whole, for the next run."""
    label = f"{browser.engine}: two names pasted at the pause, Ctrl+V"
    if attempt(c, label, lambda: web.fresh_page(browser, url),
                   lambda: browser.run(web.typed("x"), web.typed("y")),
                   lambda: copy_and_paste(browser, "Zoe\nMax\n"),
                   lambda: browser.wait_for_pause(2)):
        web.compare_screen(c, label, browser,
                           waiting_in_pause(run_text("x", "y"), run_text("Zoe", "Max")))
        c.equal(f"{label}: the number, worked out", web.percent_shown("Zoe", "Max")[0], "95.3744")


def edited_in_place(browser, c, url):
    """A letter after Left goes in at the caret; Ctrl+A and a letter replace
    the line.  Each row's keys go in one WebDriver call: between two calls
    WebKit's field had its caret at its end again."""
    rows = [  # {label, what is done at the first prompt before Enter, the name}
        ("a letter after Left", lambda: browser.keys("Ana" + Keys.ARROW_LEFT + "n"), "Anna"),
        ("Home, a letter, End, a letter",
         lambda: browser.keys("nna" + Keys.HOME + "A" + Keys.END + "s"), "Annas"),
        ("Ctrl+A, then a letter", lambda: (browser.keys("Hans Peter"), browser.chord("a"),
                                           browser.keys("X")), "X"),
    ]
    for label, act, name in rows:
        label = f"{browser.engine}: {label}"
        if attempt(c, label, lambda: web.fresh_page(browser, url), act,
                       lambda: browser.keys(Keys.ENTER),
                       lambda: browser.run([], web.typed("Nina"))):
            web.compare_screen(c, label, browser, waiting_in_pause(run_text(name, "Nina")))


def runs(browser, c, url):
    label = f"{browser.engine}: the pause ended by a key, and a new run below"
    if attempt(c, label, lambda: web.fresh_page(browser, url),
                   lambda: browser.run(web.typed("Maë"), web.typed("Öm")),
                   lambda: browser.keys("x"), lambda: browser.wait_for_prompt(FIRST, 2),
                   lambda: browser.run(web.typed("abc"), web.typed("abc"), 2)):
        web.compare_screen(c, label, browser,
                           waiting_in_pause(run_text("Maë", "Öm"),
                                            run_text("abc", "abc", "15.8652", 7)))


def offline(browser, c, site, work):
    """Served from a folder of a web site over http://localhost (where a service
    worker may run), visited once, then the server stopped and the page reloaded."""
    label = f"{browser.engine}: reloaded without the server, a run"
    root = os.path.join(work, "served-offline")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    web.copy_site(site, root, "paarlo")
    server = web.Server(root)
    url = server.url.replace("127.0.0.1", "localhost") + "paarlo/"
    stopped = False
    try:
        if not attempt(c, f"{browser.engine}: a first visit", lambda: web.fresh_page(browser,
                                                                                         url)):
            return
        try:
            state = browser.driver.execute_async_script(web.WORKER_READY)
        except WebDriverException as e:
            state = f"none: {e}"
        c.equal(f"{browser.engine}: the service worker is active after one visit", state,
                "activated")
        server.stop()
        stopped = True
        if attempt(c, label, browser.driver.refresh, lambda: browser.wait_for_prompt(FIRST),
                       lambda: browser.run(web.typed("abc"), web.typed("abc"))):
            web.compare_screen(c, label, browser,
                               waiting_in_pause(run_text("abc", "abc", "15.8652", 7)))
            c.true(f"{browser.engine}: the reloaded page is the service worker's",
                   browser.driver.execute_script("return !!navigator.serviceWorker.controller"))
    finally:
        if not stopped:
            server.stop()


def opened_as_file(browser, c, site, work):
    folder = web.copy_site(site, work, "opened-as-file")
    url = "file://" + os.path.join(folder, "index.html")
    label = f"{browser.engine}: opened as a file, a whole run"
    if attempt(c, label, lambda: web.fresh_page(browser, url),
                   lambda: browser.run(web.typed("Jürgen"), web.typed("Anna"))):
        web.compare_screen(c, label, browser, waiting_in_pause(run_text("Jürgen", "Anna")))
        c.equal(f"{browser.engine}: opened as a file, nothing loaded from outside its folder",
                web.resources_outside(browser, "file://" + folder + "/"), [])


def run_cases(browser, c, site, work):
    server = web.Server(web.copy_site(site, work, "served"))
    try:
        url = server.url.replace("127.0.0.1", "localhost")
        for case in (dialogue, paste, paste_at_pause, edited_in_place, runs):
            case(browser, c, url)
    finally:
        server.stop()
    offline(browser, c, site, work)
    opened_as_file(browser, c, site, work)
    browser.console_errors(c, site)


# ---- what is there ----------------------------------------------------------------

def missing(engine, options):
    selenium = [] if WebKitGTK else ["python3-selenium (for /usr/bin/python3)"]
    if engine == "chromium":
        return web.browser_missing()
    if engine == "firefox":
        needed = [(FIREFOX, "firefox-esr"), (options.node, "nodejs")]
        found = [os.access(path or "", os.X_OK) for path, _ in needed]
        names = [package for (_, package), ok in zip(needed, found) if not ok]
        if not os.path.isdir(os.path.join(options.modules or "", "puppeteer-core")):
            names.append("npm's puppeteer-core (npm ci in tests/, which the build does)")
        return names + selenium
    needed = [(WEBKIT_DRIVER, "webkit2gtk-driver"), (MINIBROWSER, "webkit2gtk-driver"),
              (XVFB, "xvfb")]
    names = sorted({package for path, package in needed if not os.access(path, os.X_OK)})
    names += selenium
    try:
        import gi
        gi.require_version("WebKit2", "4.1")
    except (ImportError, ValueError):
        names.append("python3-gi gir1.2-webkit2-4.1")
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True, help="the built site (index.html and the rest)")
    parser.add_argument("--work", required=True, help="a folder for copies and profiles")
    parser.add_argument("--node", default=shutil.which("node"), help="node, for Firefox's driver")
    parser.add_argument("--modules", help="the node_modules folder with puppeteer-core")
    parser.add_argument("engine", choices=list(ENGINES))
    options = parser.parse_args()
    names = missing(options.engine, options)
    if names:
        return skip(f"the page's tests in {options.engine} need " + ", ".join(names)
                    + " (as root, scripts/install-deps installs them)")
    site = os.path.abspath(options.site)
    if not os.path.isfile(os.path.join(site, "index.html")):
        raise SystemExit(f"no site in {site}: build it first")
    work = os.path.abspath(os.path.join(options.work, options.engine))
    os.makedirs(work, exist_ok=True)
    c = Checks()
    with ENGINES[options.engine](work, options) as browser:
        run_cases(browser, c, site, work)
    return c.status(f"web {options.engine}")


if __name__ == "__main__":
    sys.exit(main())
