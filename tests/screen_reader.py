#!/usr/bin/env python3
"""screen_reader.py - the web page with the screen reader Orca: what a blind user hears.

    screen_reader.py --site DIR --work DIR [--browser chromium|firefox]

A desktop of this test's own: an X server without a screen (Xvfb), a D-Bus
session bus, the accessibility bus, speech-dispatcher speaking with espeak-ng
into ALSA's null device, and Orca; the browser on the page, its accessibility
on, keys typed as real X events through xdotool.  What Orca spoke is read
from its debug file ("SPEECH OUTPUT:" lines) after each step, and checked
against a table of what must be heard and what must not be heard again.

Where Orca or the rest of the desktop is missing it names the packages and
exits 77 (skipped); a browser that is missing is left out, and where neither
is there the test is skipped.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from dialogue_text import FIRST, INTRO, PAUSE, SECOND, score
from support import Checks, poll_until, skip
from web import Server, copy_site

HERE = os.path.dirname(os.path.abspath(__file__))

# The programs the desktop needs, and the Debian packages they come from.
TOOLS = [("/usr/bin/orca", "orca"), ("/usr/libexec/at-spi-bus-launcher", "at-spi2-core"),
         ("/usr/bin/dbus-launch", "dbus-x11"), ("/usr/bin/dbus-send", "dbus"),
         ("/usr/bin/speech-dispatcher", "speech-dispatcher"),
         ("/usr/lib/speech-dispatcher-modules/sd_espeak-ng", "speech-dispatcher-espeak-ng"),
         ("/usr/bin/espeak-ng", "espeak-ng"), ("/usr/bin/Xvfb", "xvfb"),
         ("/usr/bin/xdotool", "xdotool")]
BROWSERS = {"chromium": ("/usr/bin/chromium", "chromium"),
            "firefox": ("/usr/bin/firefox-esr", "firefox-esr")}

# One utterance in Orca's debug file: the text (its lines after the first
# indented below it), then the voice it was spoken in.
SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*?)' ?(?:\[?\{|voice=|$)", re.M | re.S)
CONTINUED = re.compile(r"\n +")


class Desktop:
    """Xvfb, a D-Bus session, the accessibility bus, speech-dispatcher and Orca,
    all of this test's own: its own display, buses, home and temporary files,
    so that other tests' browsers and desktops on the machine are not in its way."""

    def __init__(self):
        # Under the system's short temporary folder: the sockets made below it
        # (the buses', the browser's) must fit the 107 bytes of a socket's path.
        self.root = tempfile.mkdtemp(prefix="paarlo-desktop-")
        self.processes = []
        home = self.path("home")
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("DBUS_", "XDG_", "DISPLAY", "WAYLAND",
                                         "AT_SPI", "GTK_", "SPEECHD"))}
        self.env.update(HOME=home, XDG_RUNTIME_DIR=self.path("run"),
                        XDG_CONFIG_HOME=self.path("home/.config"),
                        XDG_CACHE_HOME=self.path("home/.cache"),
                        XDG_DATA_HOME=self.path("home/.local/share"),
                        TMPDIR=self.path("tmp"), LANG="C.UTF-8", NO_AT_BRIDGE="0",
                        GTK_MODULES="gail:atk-bridge")
        for folder in ("run", "tmp", "home/.config/speech-dispatcher", "orca"):
            os.makedirs(self.path(folder), mode=0o700, exist_ok=True)
        self.write("home/.asoundrc", "pcm.!default { type null }\nctl.!default { type hw card 0 }\n")
        # speech-dispatcher's own settings, whole: sound through ALSA (the null
        # device), espeak-ng as the only voice.
        self.write("home/.config/speech-dispatcher/speechd.conf",
                   'AudioOutputMethod "alsa"\n'
                   'AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"\n'
                   'DefaultModule espeak-ng\nDefaultLanguage "de"\nDefaultRate 100\n')
        self.log = self.path("orca.log")
        self.read = 0

    def path(self, name):
        return os.path.join(self.root, name)

    def write(self, name, text):
        with open(self.path(name), "w", encoding="utf-8") as f:
            f.write(text)

    def start(self, argv, **kw):
        process = subprocess.Popen(argv, env=self.env, start_new_session=True,
                                   stdout=kw.pop("stdout", subprocess.DEVNULL),
                                   stderr=kw.pop("stderr", subprocess.DEVNULL), **kw)
        self.processes.append(process)
        return process

    def dbus(self, *args):
        return subprocess.run(["dbus-send", "--session", "--print-reply", *args], env=self.env,
                              capture_output=True, text=True, timeout=30)

    def up(self):
        # The X server picks a free display and says which.
        read, write = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                    "-nolisten", "tcp"], pass_fds=(write,))
        os.close(write)
        with os.fdopen(read) as f:
            display = f.readline().strip()
        self.env["DISPLAY"] = f":{display}"
        out = subprocess.run(["dbus-launch", "--sh-syntax"], env=self.env, capture_output=True,
                             text=True, check=True).stdout
        found = dict(re.findall(r"^(DBUS_SESSION_BUS_\w+)='?([^';]*)'?;", out, re.M))
        self.env["DBUS_SESSION_BUS_ADDRESS"] = found["DBUS_SESSION_BUS_ADDRESS"]
        self.bus_pid = int(found["DBUS_SESSION_BUS_PID"])
        self.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        poll_until(lambda: "true" in self.dbus(
            "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus").stdout,
                   30, 0.1, message="the accessibility bus did not start")
        for name in ("IsEnabled", "ScreenReaderEnabled"):
            self.dbus("--dest=org.a11y.Bus", "/org/a11y/bus",
                      "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                      f"string:{name}", "variant:boolean:true")
        self.start(["speech-dispatcher", "--run-single", "--timeout", "0"])
        self.start(["/usr/bin/python3", os.path.join(HERE, "orca_launcher.py"), "--replace",
                    "-u", self.path("orca"), f"--debug-file={self.log}"],
                   stdout=open(self.path("orca.out"), "w"), stderr=subprocess.STDOUT)
        poll_until(lambda: os.path.exists(self.log) and "SPEECH OUTPUT" in self.text(), 120, 0.1,
                   message=lambda: "Orca spoke nothing within 120 s; it said: "
                   + open(self.path("orca.out"), errors="replace").read()[-2000:])
        self.spoken()  # Orca's own greeting

    def text(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def spoken(self):
        """What Orca spoke since the last call, one utterance an entry."""
        with open(self.log, "rb") as f:
            f.seek(self.read)
            new = f.read()
        # A record is a line and the indented lines of its text; one written
        # only in part (a line of it without its end) is read next time.
        lines = new.split(b"\n")
        if lines[-1].startswith(b" "):
            while len(lines) > 1 and lines[-1].startswith(b" "):
                lines.pop()
        lines.pop()
        new = b"".join(line + b"\n" for line in lines)
        self.read += len(new)
        text = new.decode("utf-8", errors="replace")
        heard = [CONTINUED.sub("\n", m.group(1)).strip() for m in SPOKEN.finditer(text)]
        if heard:
            with open(self.path("heard.txt"), "a", encoding="utf-8") as f:
                f.write(f"{time.strftime('%H:%M:%S')} {heard!r}\n")
        return heard

    def keys(self, *keys):
        subprocess.run(["xdotool", "key", "--delay", "60", *keys], env=self.env, check=True)

    def type(self, text, delay=1500):
        subprocess.run(["xdotool", "type", "--delay", str(delay), text], env=self.env, check=True)

    def down(self):
        for process in reversed(self.processes):
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for process in self.processes:
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        if getattr(self, "bus_pid", None):
            try:
                os.kill(self.bus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass

    def window(self, name, process, timeout=60):
        """The X window whose title holds this name, once it is shown."""
        def found():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                                 env=self.env, capture_output=True, text=True).stdout.split()
            return out[-1] if out else None
        return poll_until(found, timeout, 0.2, message=lambda: (
            f"no window named {name!r} within {timeout} s; the program "
            + ("still runs" if process.poll() is None else f"ended with {process.returncode}")))

    def focus(self, window):
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=self.env, check=True,
                       timeout=30)

    def listen(self, wanted, timeout=15, quiet=2.5):
        """What Orca speaks from now: until everything wanted was said (or the
        time is up), then until it has been quiet for `quiet` seconds, so that
        what it says again comes too."""
        heard = []
        deadline = time.monotonic() + timeout
        while not wanted(heard) and time.monotonic() < deadline:
            time.sleep(0.1)
            heard += self.spoken()
        last = time.monotonic()
        while time.monotonic() - last < quiet and time.monotonic() < deadline + quiet:
            time.sleep(0.1)
            new = self.spoken()
            if new:
                heard += new
                last = time.monotonic()
        return heard


# Firefox's first start, without the pages and questions of a first start.
FIREFOX_PREFS = """
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("app.update.auto", false);
user_pref("extensions.autoDisableScopes", 15);
"""


def start_browser(desktop, browser, url):
    """The browser on the page, its accessibility on, in a profile of its own;
    gives its window."""
    profile = desktop.path("profile")
    os.makedirs(profile, exist_ok=True)
    if browser == "chromium":
        argv = ["chromium", "--force-renderer-accessibility", f"--user-data-dir={profile}",
                "--no-first-run", "--no-default-browser-check", "--disable-dev-shm-usage",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--password-store=basic", "--window-position=0,0",
                "--window-size=1024,768", url]
        if os.getuid() == 0:
            argv.insert(1, "--no-sandbox")
    else:
        with open(os.path.join(profile, "user.js"), "w") as f:
            f.write(FIREFOX_PREFS)
        argv = ["firefox-esr", "--no-remote", "--profile", profile, "--width", "1024",
                "--height", "768", url]
    return desktop.window("Paarlo", desktop.start(argv, stderr=open(desktop.path(f"{browser}.err"), "w")))


# ---- what must be heard ---------------------------------------------------------

class Said:
    """An utterance that is this text, once or more: a letter as it is typed."""

    def __init__(self, text):
        self.text = text

    def holds(self, heard):
        return self.text in heard

    def __str__(self):
        return f"heard {self.text!r}"


class Once:
    """Text that is heard exactly once, within whatever utterances."""

    def __init__(self, text):
        self.text = text

    def holds(self, heard):
        return "\n".join(heard).count(self.text) == 1

    def __str__(self):
        return f"heard {self.text!r} once"


class Never:
    """Text that is not heard (again)."""

    def __init__(self, text):
        self.text = text

    def holds(self, heard):
        return self.text not in "\n".join(heard)

    def __str__(self):
        return f"not heard {self.text!r}"


def words(text):
    """A text of the program's as it is heard: without the blanks at its ends."""
    return text.decode().strip(" \n.")


def result_line(first, second):
    shown, _ = score((first + second).encode())
    return f"{first} und {second} ergaenzen sich zu {shown}%"


def slowly(text):
    """Keys typed one at a time, a second and a half apart, by whoever types them."""
    return lambda d: d.type(text)


def keys(*names):
    return lambda d: d.keys(*names)


def reviewing(key):
    """A key that moves about the field.  Orca, on this
    desktop, presents the caret's move or its answer only once another key
    comes: a Shift, which the page takes for nothing, a moment later, and
    another a little after it."""
    def press(d):
        d.keys(key)
        for wait in (0.5, 1.5):
            time.sleep(wait)
            d.keys("shift")
    return press


def backspace(d):
    """Backspace, and where Orca says only the key's name, the letter typed
    again and a second Backspace: Orca echoes a deletion only when it has
    taken the key before the field's change, and under load its key events
    can come late.  Returns what
    was heard at a first try that missed."""
    d.keys("BackSpace")
    heard = d.listen(lambda heard: "n" in heard, 6, 1)
    if "n" in heard:
        return heard
    d.type("n")
    d.listen(lambda heard: "n" in heard, 6, 1)
    d.keys("BackSpace")
    return [h for h in heard if h != "backspace"]


def away_and_back(d):
    """Another window is made active, then the browser's again."""
    d.focus(d.other)
    time.sleep(1.5)
    d.focus(d.browser)


def share(d):
    """The share button reached as a screen reader user does at the pause: Orca's
    browse mode (Orca+A, pressed again until Orca says it is in browse mode:
    it may have been there already, and a busy Orca answers late), the
    previous button (Shift+B), and Enter once Orca has named the button."""
    modes = ("Browse mode", "Focus mode")
    for _ in range(4):
        d.keys("Insert+a")
        said = [h for h in d.listen(lambda heard: any(m in heard for m in modes), 10, 1)
                if h in modes]
        if said and said[-1] == "Browse mode":
            break
    d.keys("shift+b")
    d.listen(lambda heard: any("Ergebnis teilen" in h for h in heard), 10, 0.5)
    d.keys("Return")


INTRODUCTION = words(INTRO)
ASK_FIRST, ASK_SECOND, PAUSING = words(FIRST).rstrip(":"), words(SECOND).rstrip(":"), words(PAUSE)
EARLIER = [Never(INTRODUCTION), Never(ASK_FIRST)]  # what stands above the name being typed


def steps(with_share):
    """{label, what is done, what must and must not be heard after it}, in the
    order of two runs; each step starts where the one before ended."""
    first, second = result_line("An", "Bo"), result_line("Eva", "Tom")
    return [
        ("the page loaded", None, [Once(INTRODUCTION), Once(ASK_FIRST)]),
        ("A typed", slowly("A"), [Said("A"), *EARLIER]),
        ("n typed a second and a half later", slowly("n"), [Said("n"), *EARLIER]),
        ("another n", slowly("n"), [Said("n"), *EARLIER]),
        ("Backspace says what it took back", backspace,
         [Said("n"), Never("Ann"), *EARLIER]),
        ("Left arrow says the letter it moved onto", reviewing("Left"),
         [Said("n"), Never("blank"), *EARLIER]),
        ("Up arrow says the line as it holds the name", reviewing("Up"),
         [Once("An"), Never("Ann"), *EARLIER]),
        ("Enter", keys("End", "Return"), [Once(ASK_SECOND), Never(ASK_FIRST)]),
        ("the second name typed fast, Enter at once",
         lambda d: (d.type("Bo", 40), d.keys("Return")),
         [Said("B"), Said("o"), Once(first), Never("o " + first), Once(PAUSING),
          Never(ASK_SECOND)]),
        ("the key that ends the pause", slowly("x"),
         [Once(INTRODUCTION), Once(ASK_FIRST), Never("ergaenzen sich"), Never(PAUSING)]),
        ("typing after another window was active, then the browser's again",
         lambda d: (away_and_back(d), d.type("Eva")),
         [Said("E"), Said("v"), Said("a"), *EARLIER]),
        ("both names after coming back",
         lambda d: (d.keys("Return"), time.sleep(1.5), d.type("Tom"), d.keys("Return")),
         [Once(ASK_SECOND), Once(second), Once(PAUSING)]),
    ] + ([("the share button at the pause", share, [Once("Ergebnis kopiert"), Never(second)])]
         if with_share else []) + [
        ("a space ends the pause", keys("space"),
         [Once(INTRODUCTION), Once(ASK_FIRST), Never(second)]),
    ]


def run_steps(desktop, c, with_share):
    for label, action, wanted in steps(with_share):
        with open(desktop.path("heard.txt"), "a", encoding="utf-8") as f:
            f.write(f"{time.strftime('%H:%M:%S')} {label}\n")
        done = action(desktop) if action else None
        before = done if isinstance(done, list) else []  # what a step heard itself
        # The page's load, Orca's finding it included, is given longer.
        heard = before + desktop.listen(lambda heard: all(w.holds(heard) for w in wanted
                                                 if not isinstance(w, Never)),
                               timeout=15 if action else 45)
        failed = [str(w) for w in wanted if not w.holds(heard)]
        c.true(label, not failed, f"{'; '.join(failed)}; Orca spoke {heard!r}")


def missing_tools(browser):
    return [package for path, package in TOOLS + [BROWSERS[browser]]
            if not os.access(path, os.X_OK)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True, help="the built site (index.html and the rest)")
    parser.add_argument("--work", required=True, help="a folder for the served copy of the site")
    parser.add_argument("--browser", choices=list(BROWSERS), default="chromium")
    parser.add_argument("--keep", action="store_true", help="keep the desktop's files")
    # Orca's browse mode, the way to the button, takes or answers its switch
    # late often enough on a busy machine that the suite leaves it out.
    parser.add_argument("--share", action="store_true",
                        help="also the share button at the pause, reached in Orca's browse mode")
    options = parser.parse_args()
    missing = missing_tools(options.browser)
    if missing:
        return skip("the screen reader test needs " + " ".join(missing)
                    + " (as root, scripts/install-deps installs them)")
    if not os.path.isfile(os.path.join(options.site, "index.html")):
        raise SystemExit(f"no site in {options.site}: build it first")
    os.makedirs(options.work, exist_ok=True)
    server = Server(copy_site(options.site, options.work, "served-" + options.browser))
    desktop = Desktop()
    c = Checks()
    try:
        desktop.up()
        desktop.other = desktop.window("elsewhere", desktop.start(
            ["xterm", "-title", "elsewhere", "-geometry", "40x5+0+800"]))
        desktop.browser = start_browser(desktop, options.browser, server.url)
        run_steps(desktop, c, options.share)
    finally:
        desktop.down()
        server.stop()
        if options.keep:
            print(f"the desktop's files (Orca's debug file, what was heard) are in {desktop.root}")
        else:
            shutil.rmtree(desktop.root, ignore_errors=True)
    return c.status(f"screen reader, {options.browser}")


if __name__ == "__main__":
    sys.exit(main())
