#!/usr/bin/env python3
"""screen_reader.py - the web page with the screen reader Orca: what a blind user hears.

    screen_reader.py --site DIR --work DIR [--browser chromium|firefox]

A desktop of this test's own: an X server without a screen (Xvfb), a D-Bus
session bus, the accessibility bus, speech-dispatcher speaking with espeak-ng
into ALSA's null device, and Orca; the browser on the page, its accessibility
on, keys typed as real X events through xdotool.  What Orca spoke is read
from its debug file ("SPEECH OUTPUT:" lines) after each step, and checked
against a table of what must be heard and what must not be heard again.
Each step waits for what Orca records (the key taken, the speech, the mode,
the locus of focus), never for a fixed time; a flood of events in Orca's
queue, which makes it drop what the page says, fails the step.

Where Orca, the rest of the desktop or the browser is missing it names the
packages and exits 77 (skipped).
"""

import argparse
import glob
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
         ("/usr/bin/xdotool", "xdotool"),
         ("/usr/lib/python3/dist-packages/gi/__init__.py", "python3-gi"),
         (next(iter(glob.glob("/usr/lib/*/girepository-1.0/Gtk-3.0.typelib")), ""),
          "gir1.2-gtk-3.0")]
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
        # Without a sound device Orca stops after its first utterance.
        self.write("home/.asoundrc", "pcm.!default { type null }\nctl.!default { type hw card 0 }\n")
        # speech-dispatcher's own settings, whole: sound through ALSA (the null
        # device), espeak-ng as the only voice.
        self.write("home/.config/speech-dispatcher/speechd.conf",
                   'AudioOutputMethod "alsa"\n'
                   'AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"\n'
                   'DefaultModule espeak-ng\nDefaultLanguage "de"\nDefaultRate 100\n')
        self.log = self.path("orca.log")
        self.read = 0
        self.records = ""  # Orca's records read since the last mark()
        self.heard = []    # utterances read and not yet taken by spoken()
        self.floods = 0    # Orca's reports of a flooded event queue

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

    def take_log(self):
        """Reads the records Orca has written whole since the last read."""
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
        self.records += text
        self.floods += text.count("EVENT MANAGER: FLOOD?")
        heard = [CONTINUED.sub("\n", m.group(1)).strip() for m in SPOKEN.finditer(text)]
        if heard:
            with open(self.path("heard.txt"), "a", encoding="utf-8") as f:
                f.write(f"{time.strftime('%H:%M:%S')} {heard!r}\n")
        self.heard += heard

    def spoken(self):
        """What Orca spoke since the last call, one utterance an entry."""
        self.take_log()
        heard, self.heard = self.heard, []
        return heard

    def mark(self):
        """From here on, records are looked for by until_record()."""
        self.take_log()
        self.records = ""

    def until_record(self, pattern, what, timeout=30):
        """Until Orca has written a record that matches, since the last mark()
        or the last record found."""
        regex = re.compile(pattern, re.S)

        def found():
            self.take_log()
            return regex.search(self.records)
        match = poll_until(found, timeout, 0.05,
                           message=f"Orca recorded no {what} within {timeout} s")
        self.records = self.records[match.end():]
        return match

    def keys(self, *keys):
        """Keys pressed one after another, each once Orca has taken the one
        before it (its record of the key)."""
        for key in keys:
            self.mark()
            subprocess.run(["xdotool", "key", key], env=self.env, check=True)
            self.until_record(key_record(key.split("+")[-1]), f"press of {key}")

    def type(self, text, delay=40):
        """Text typed at a typist's speed, not waiting for Orca."""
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

    def focus(self, window, record, what):
        """The window made the active one, until Orca records what that does."""
        self.mark()
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=self.env, check=True,
                       timeout=30)
        self.until_record(record, what)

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


# Another program's window, where the focus goes when the browser's window
# is left: a field of GTK's, which Orca follows as it follows the browser.
# (Not xterm: it has no accessibility, and Orca's focus stayed on the page.)
ELSEWHERE = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title="elsewhere")
entry = Gtk.Entry()
entry.get_accessible().set_name("Anderswo")
window.add(entry)
window.move(0, 800)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""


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
user_pref("datareporting.policy.firstRunURL", "");
user_pref("browser.newtabpage.enabled", false);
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


class NotAfterEnter:
    """Nothing of what was typed heard again after Enter (Orca's "return"),
    but inside a longer utterance (the result line)."""

    def __init__(self, typed):
        self.typed = typed

    def holds(self, heard):
        after = heard[len(heard) - heard[::-1].index("return"):] if "return" in heard else []
        return not any(h and h in self.typed for h in after)

    def __str__(self):
        return f"nothing of {self.typed!r} after Enter"


def words(text):
    """A text of the program's as it is heard: without the blanks at its ends."""
    return text.decode().strip(" \n.")


def result_line(first, second):
    shown, _ = score((first + second).encode())
    return f"{first} und {second} ergaenzen sich zu {shown}%"


def bar_words(first, second):
    """The bar as it is heard: how many of its 50 marks are filled."""
    _, dashes = score((first + second).encode())
    return f"Balken: {dashes} von 50 Feldern gefuellt"


def key_record(key):
    """Orca's record of a key's press, by its X key name (a letter in either case)."""
    return rf"PROCESS ATSPI_KEY_PRESSED_EVENT: '(?i:{re.escape(key)})'"


def slowly(text):
    """Keys typed one at a time, each once Orca has said the one before, as
    someone who listens to each letter types.  Gives what was heard."""
    def typing(d):
        heard = []
        for letter in text:
            d.mark()
            d.type(letter)
            d.until_record(key_record(letter), f"press of {letter}")
            heard += d.listen(lambda heard: letter in heard, 15, 0)
        return heard
    return typing


def fast(text):
    """A name typed fast, and Enter as soon as Orca has taken the browser's
    news of the last letter in the field.  (Orca reads text that comes into
    the field after it has taken Enter as text the page put there; it takes
    keys at once and the browser's events from a queue, and on this busy
    desktop a letter's news reached it 140 to 450 ms after the key, which
    an Enter at once after the letters would beat.)"""
    def typing(d):
        d.mark()
        d.type(text)
        d.until_record(r"Dequeued object:text-changed:insert \[entry \| Eingabe[^\n]*\] \(\d+,\d+,"
                       r"[^\n]*" + re.escape(text[-1]) + r"\) from", f"{text[-1]!r} in the field")
        d.keys("Return")
    return typing


def enter_then(name):
    """Enter, and once the next prompt is heard, a name typed fast and Enter."""
    def typing(d):
        d.keys("Return")
        heard = d.listen(lambda heard: any(ASK_SECOND in h for h in heard), 15, 0)
        fast(name)(d)
        return heard
    return typing


def keys(*names):
    return lambda d: d.keys(*names)


def backspace(d):
    """Backspace, and where Orca says only the key's name, the letter typed
    again and a second Backspace: Orca echoes a deletion only when it has
    taken the key before the field's change.  Returns what was heard at a
    first try that missed."""
    d.keys("BackSpace")
    heard = d.listen(lambda heard: "n" in heard, 6, 1)
    if "n" in heard:
        return heard
    slowly("n")(d)
    d.keys("BackSpace")
    return [h for h in heard if h != "backspace"]


# What Orca records as the focus goes to the other program's field and
# comes back to the page's.
LEFT = r"Changing locusOfFocus from [^\n]* to \[(?:entry|text) \| Anderswo"
BACK = r"Changing locusOfFocus from [^\n]* to \[entry \| Eingabe"


def away_and_back(d):
    """Another program's window is made active, then the browser's again."""
    d.focus(d.other, LEFT, "locus of focus on the other program's field")
    d.focus(d.browser, BACK, "locus of focus on the page's field")


# Orca's mode as it records it with each key, after Orca+A's A is let go.
MODE = (r"PROCESS ATSPI_KEY_RELEASED_EVENT: 'a' \(\d+\) vvvvv(?:(?!\^\^\^\^\^).)*?"
        r"INPUT EVENT: _inFocusMode: (True|False)")


def switch(d, mode):
    """Orca+A until Orca records that it is in the mode wanted, "Browse mode"
    or "Focus mode" (it may have been there, and it does not always say
    so).  Gives what was heard."""
    for _ in range(3):
        d.keys("Insert+a")
        found = d.until_record(MODE, "mode after Orca+A")
        if (found.group(1) == "True") == (mode == "Focus mode"):
            return d.spoken()
    raise TimeoutError(f"Orca+A three times, and Orca not in {mode}")


def review(d):
    """The end of the page read in Orca's browse mode, a line at a time up
    from the field (the pause, the bar, the result), then back to focus
    mode and a key: what a user does who wants to hear the result again.
    (The Up arrow, since Orca's where-am-I answers in braille alone in Chromium.)"""
    heard = switch(d, "Browse mode")
    for _ in range(3):
        d.keys("Up")
        heard += d.listen(lambda heard: bool(heard), 15, 0)
    heard += switch(d, "Focus mode")
    d.keys("x")
    return heard


def share(d):
    """The share button reached as a screen reader user does at the pause:
    Orca's browse mode, the previous button (Shift+B), and Enter once Orca has
    named the button."""
    heard = switch(d, "Browse mode")
    d.keys("shift+b")
    heard += d.listen(lambda heard: any("Ergebnis teilen" in h for h in heard), 15, 0)
    d.keys("Return")
    return heard


INTRODUCTION = words(INTRO)
ASK_FIRST, ASK_SECOND, PAUSING = words(FIRST).rstrip(":"), words(SECOND).rstrip(":"), words(PAUSE)
EARLIER = [Never(INTRODUCTION), Never(ASK_FIRST)]  # what stands above the name being typed


def steps():
    """{label, what is done, what must and must not be heard after it}, in the
    order of two runs; each step starts where the one before ended."""
    first, second = result_line("An", "Bo"), result_line("Eva", "Tom")
    return [
        ("the page loaded", None, [Once(INTRODUCTION), Once(ASK_FIRST)]),
        ("A typed", slowly("A"), [Said("A"), *EARLIER]),
        ("n typed once the A was heard", slowly("n"), [Said("n"), *EARLIER]),
        ("another n", slowly("n"), [Said("n"), *EARLIER]),
        ("Backspace says what it took back", backspace,
         [Said("n"), Never("Ann"), *EARLIER]),
        ("Left arrow says the letter it moved onto", keys("Left"),
         [Said("n"), Never("blank"), *EARLIER]),
        ("Up arrow says the line as it holds the name", keys("Up"),
         [Once("An"), Never("Ann"), *EARLIER]),
        ("Enter", keys("End", "Return"), [Once(ASK_SECOND), Never(ASK_FIRST)]),
        ("the second name typed fast, then Enter: the result, the bar in words",
         fast("Bo"),
         [Said("B"), Said("o"), Once(first), Once(bar_words("An", "Bo")), Once(PAUSING),
          NotAfterEnter("Bo"), Never("o " + first), Never(ASK_SECOND), Never("___")]),
        ("the result reviewed in browse mode, then a key ends the pause", review,
         [Once(PAUSING), Once(bar_words("An", "Bo")), Once(first),
          Once(INTRODUCTION), Once(ASK_FIRST), Never("clickable"), Never("___")]),
        ("another window was active, then the browser's again: the prompt waits", away_and_back,
         [Once(ASK_FIRST), Never(INTRODUCTION)]),
        ("typing after coming back", slowly("Eva"), [Said("E"), Said("v"), Said("a"), *EARLIER]),
        ("Enter, and once the prompt is heard the second name fast", enter_then("Tom"),
         [Once(ASK_SECOND), Once(second), Once(PAUSING), NotAfterEnter("Tom")]),
        ("the share button at the pause, and back in the field: the pause waits", share,
         [Once("Ergebnis kopiert"), Once(PAUSING), Never(second)]),
        ("a space ends the pause", keys("space"),
         [Once(INTRODUCTION), Once(ASK_FIRST), Never(second)]),
    ]


def run_steps(desktop, c):
    for label, action, wanted in steps():
        with open(desktop.path("heard.txt"), "a", encoding="utf-8") as f:
            f.write(f"{time.strftime('%H:%M:%S')} {label}\n")
        floods = desktop.floods
        try:
            done = action(desktop) if action else None
        except TimeoutError as error:
            c.true(label, False, str(error))
            continue
        before = done if isinstance(done, list) else []  # what a step heard itself
        # The page's load, Orca's finding it included, is given longer.
        heard = before + desktop.listen(lambda heard: all(w.holds(before + heard) for w in wanted
                                                          if not isinstance(w, Never)),
                                        timeout=15 if action else 45)
        failed = [str(w) for w in wanted if not w.holds(heard)]
        if desktop.floods > floods:
            failed.append(f"Orca's event queue flooded ({desktop.floods - floods} times), so"
                          " that it dropped events of the page")
        c.true(label, not failed, f"{'; '.join(failed)}; Orca spoke {heard!r}")


def missing_tools(browser):
    return [package for path, package in TOOLS + [BROWSERS[browser]]
            if not os.path.exists(path)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True, help="the built site (index.html and the rest)")
    parser.add_argument("--work", required=True, help="a folder for the served copy of the site")
    parser.add_argument("--browser", choices=list(BROWSERS), default="chromium")
    parser.add_argument("--keep", action="store_true", help="keep the desktop's files")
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
            ["/usr/bin/python3", "-c", ELSEWHERE]))
        desktop.browser = start_browser(desktop, options.browser, server.url)
        run_steps(desktop, c)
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
