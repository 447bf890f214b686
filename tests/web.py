#!/usr/bin/env python3
"""web.py - the web page in a real browser, and the web build's percentages under node.

    web.py --site DIR --work DIR STEP
    web.py --work DIR --node NODE --table JS --source DIR [--host-compiler CXX] sine

Browser steps (headless Chromium driven through chromedriver by Selenium; the
keys are real key events into the terminal's text field, the screen is read
back from the terminal's buffer):
  e2e        the typed cases of the end-to-end table, each whole screen compared
             line by line, at a desktop's width and at a phone's, and what a
             screen reader is given
  typing     Backspace (also over characters of two, three and four bytes),
             names in UTF-8, lines pasted or typed ahead
  runs       the pause takes any one key, and each run starts below the last
  file       the site copied elsewhere and opened as a file
  offline    served over http from a folder of a web site, visited once, then
             the server stopped and the page reloaded: the service worker
             keeps it working; and Chromium finds the site installable
  bad-input  arrows and function keys, Ctrl-C, keys held down, a key during
             the introduction, a paste of megabytes
Browser steps as a phone (mobile emulation at 320, 360 and 390 pixels, touch):
  phone      the bar on one row at each width, at 200 % zoom and with a 32-pixel
             font; a tap at the pause, a swipe, a long press; sharing the
             result; Shift+Tab; the text field's name
  keyboard   the orders of events on-screen keyboards send (keyCode 229 and
             inserted text, compositions, corrections, dictation, Ctrl+V);
             Backspace over every kind of character and width; Tab, NUL and C1
  long-input a change of width while typing; a paste of 20 million characters,
             and one beyond what the browser's strings hold
  loading    keys typed while the site comes at 150 KB/s
  input      a phone user's input whatever the phone does: the field left and
             come back to, emoji at the pause, a turn with a wrapped line, a
             composition, a swipe then a letter, the field as the line, what a
             screen reader is told, nothing moving at the result, landscape
             with the keyboard open, 200 % zoom on a phone
  editing    the line edited as a text field: keys at the caret (arrows, Home,
             End, a tap), a selection typed over, Ctrl+V with line breaks at
             each prompt and at the pause, a composition at the pause and one
             composed again, less motion, the name field's hints; the share
             button and the result at nine sizes, with a 16- and 32-pixel font
And under node:
  line       the page's line editing (web/line.js) and its screen (web/screen.js),
             tests/line_test.js and tests/screen_test.js with node --test
  sine       the percentages shown for 1,049,339 sums by the web build's
             sine_table against those of a native build of it, made here with
             the host's compiler

Expected percentages are the worked values of the end-to-end table, or are
computed from the UTF-8 bytes of the names with Python's math.sin and
'%.6g', never by the code under test.  Where Chromium, chromedriver, Selenium
(Debian's python3-selenium, for /usr/bin/python3), node or a host compiler
is missing it names the package and exits 77, which the test runner counts
as skipped.
"""

import argparse
import base64
import functools
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import threading
import time

from dialogue_text import FIRST, INTRO, PAUSE, SECOND, bar, echoed, result, score
from support import Checks, compare_tables, poll_until, skip

HERE = os.path.dirname(os.path.abspath(__file__))
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
FLAGS = ["--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--no-first-run", "--disable-quic"]
DESKTOP = (1024, 768)
PHONE = (360, 740)
TIMEOUT = 60  # seconds for the page to show what is waited for

try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException, WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError:
    webdriver = None


# ---- what the page should show, worked out here --------------------------------

def percent_shown(*names):
    """The percentage as the program shows it for these names, and the dashes
    of its bar, from the names' UTF-8 bytes."""
    return score(b"".join(name.encode() for name in names))


def run_text(first, second, shown=None, dashes=None):
    """The screen's text of one typed run, up to and with the pause's line end."""
    if shown is None:
        shown, dashes = percent_shown(first, second)
    return echoed(first.encode(), second.encode(), shown, dashes).decode()


def screen_lines(text):
    """Text as a terminal shows it, one entry per line.  A blank a terminal
    was sent and one it never was look the same, so blanks at line ends do
    not count."""
    lines = [line.rstrip(" ") for line in text.split("\n")]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def waiting_in_pause(*runs):
    """The screen of these runs, the last one waiting in its pause."""
    return screen_lines("".join(runs)[:-1])


# ---- the browser and a server ---------------------------------------------------

class Server:
    """The site over http on a free local port, from a thread of this script.
    Every answer says not to keep it, so that only the service worker can
    bring the page back once the server is gone.  `slow` names a file that
    comes only after the given seconds, as over a slow network, or once the
    given event is set."""

    def __init__(self, folder, slow=("", 0)):
        class Handler(http.server.SimpleHTTPRequestHandler):
            def do_GET(self):
                if self.path.lstrip("/") == slow[0]:
                    if isinstance(slow[1], threading.Event):
                        slow[1].wait(TIMEOUT)
                    else:
                        time.sleep(slow[1])
                super().do_GET()

            def end_headers(self):
                self.send_header("Cache-Control", "no-store")
                super().end_headers()

            def log_message(self, *args):
                pass

        class Quiet(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                # A browser that moves on before a file has come closes its
                # connection; that is no fault of the page's.
                if not isinstance(sys.exc_info()[1], ConnectionError):
                    super().handle_error(request, client_address)

        handler = functools.partial(Handler, directory=folder)
        self.httpd = Quiet(("127.0.0.1", 0), handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()


# The screen as the terminal holds it, scrollback included, or its last rows
# (arguments[0], where not 0): each line with the rows the terminal wrapped
# it over joined.  As JSON, since a name may hold half of a UTF-16 pair, which
# WebDriver cannot hand over.
READ_SCREEN = """
const b = term.buffer.active, lines = [];
for (let i = arguments[0] ? Math.max(b.length - arguments[0], 0) : 0; i < b.length; i++) {
  const row = b.getLine(i), next = b.getLine(i + 1);
  const text = row.translateToString(!(next && next.isWrapped));
  if (row.isWrapped && lines.length) lines[lines.length - 1] += text; else lines.push(text);
}
return JSON.stringify({lines: lines, cols: term.cols, rows: term.rows});
"""

# The text of the rows the DOM renderer shows, for comparison with the buffer.
READ_ROWS = """
return JSON.stringify([...document.querySelectorAll('.xterm-rows > div')]
  .map(row => row.textContent.replace(/\\u00a0/g, ' ')));
"""

# A paste as the browser delivers one: the paste event on the terminal's text
# field, the text on the event's clipboard data.
PASTE = """
const data = new DataTransfer();
data.setData('text/plain', arguments[0]);
document.querySelector('.xterm-helper-textarea').dispatchEvent(
  new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
"""


class Browser:
    """One headless Chromium with a fresh profile, and the page in it."""

    def __init__(self, work, wait_for_load=True):
        self.profile = tempfile.mkdtemp(prefix="chromium-", dir=work)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        if not wait_for_load:  # each command at once, also while a page loads
            options.page_load_strategy = "none"
        for flag in FLAGS + [f"--user-data-dir={self.profile}",
                             "--window-size=%d,%d" % DESKTOP]:
            options.add_argument(flag)
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.driver.set_script_timeout(TIMEOUT)

    def close(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def open(self, url):
        self.driver.get(url)
        self.wait(lambda s: bool(s["lines"]), "the terminal")

    def screen(self, rows=0):
        try:
            return json.loads(self.driver.execute_script(READ_SCREEN, rows))
        except WebDriverException:  # the page is still loading, no terminal yet
            return {"lines": [], "cols": 0, "rows": 0}

    def lines(self):
        return screen_lines("\n".join(self.screen()["lines"]))

    def wait(self, ready, what, timeout=TIMEOUT):
        """Waits until ready(screen) holds; gives up naming what it waited for
        and the screen's last lines."""
        deadline = time.monotonic() + timeout
        while True:
            screen = self.screen(rows=200)  # enough for what is waited for, and quick
            if ready(screen):
                return screen
            if time.monotonic() > deadline:
                lines = screen_lines("\n".join(screen["lines"]))
                raise TimeoutError(f"waited {timeout} s for {what}; the screen ends "
                                   + repr([line[-200:] for line in lines[-8:]]))
            time.sleep(0.05)

    def wait_for_prompt(self, prompt, count=1, answered="", timeout=TIMEOUT):
        """Waits until the prompt stands at the end of the screen for the
        count-th time, the cursor after it and what was answered so far."""
        text = prompt.decode().rstrip(" ")

        def ready(screen):
            lines = screen_lines("\n".join(screen["lines"]))
            return (bool(lines) and lines[-1] == (prompt.decode() + answered).rstrip(" ")
                    and sum(line.startswith(text) for line in lines) >= count)
        self.wait(ready, f"prompt {count} {text!r}", timeout)

    def wait_for_pause(self, count=1, timeout=TIMEOUT):
        self.wait_for_prompt(PAUSE[:-1], count, timeout=timeout)

    def field(self):
        return self.driver.find_element(By.CSS_SELECTOR, ".xterm-helper-textarea")

    def keys(self, *keys):
        """Real key events into the terminal's text field, as typed."""
        self.field().send_keys(*keys)

    def paste(self, text):
        self.driver.execute_script(PASTE, text)

    def insert(self, text):
        """Text inserted without a key press, as an on-screen keyboard's
        emoji, suggestions and dictation come (Chromium's own input events)."""
        self.driver.execute_cdp_cmd("Input.insertText", {"text": text})

    def hold(self, key, code, key_code, repeats):
        """A key held down: one key press, then the repeats a keyboard sends
        while it stays down, then its release (Chromium's own input events)."""
        base = {"key": key, "code": code, "windowsVirtualKeyCode": key_code}
        text = {"text": key, "unmodifiedText": key} if len(key) == 1 else {}
        for i in range(repeats + 1):
            self.driver.execute_cdp_cmd("Input.dispatchKeyEvent",
                                        dict(base, type="keyDown", autoRepeat=i > 0, **text))
        self.driver.execute_cdp_cmd("Input.dispatchKeyEvent", dict(base, type="keyUp"))

    def run(self, first_keys, second_keys, count=1, answered=""):
        """Types the keys of both answers, each once its prompt shows (the
        first behind what was answered already), and waits for the pause."""
        for prompt, keys in ((FIRST, first_keys), (SECOND, second_keys)):
            if not keys:  # answered ahead
                continue
            self.wait_for_prompt(prompt, count, answered if prompt == FIRST else "")
            for key in keys:
                if isinstance(key, Paste):
                    self.paste(key.text)
                elif isinstance(key, Inserted):
                    self.insert(key.text)
                else:
                    self.keys(key)
        self.wait_for_pause(count)


class Paste:
    """Text pasted in one piece, among the keys of an answer."""

    def __init__(self, text):
        self.text = text


class Inserted:
    """Text inserted without a key press, among the keys of an answer."""

    def __init__(self, text):
        self.text = text


class Typed:
    """Text typed key by key, where text is otherwise inserted."""

    def __init__(self, text):
        self.text = text


def typed(name):
    """The keys for one answer: the name, then Enter."""
    return [name, Keys.ENTER]


def compare_screen(c, what, browser, want):
    got = browser.lines()
    ok = got == want
    detail = ""
    if not ok:
        at = next((i for i, (g, w) in enumerate(zip(got, want)) if g != w), min(len(got),
                                                                               len(want)))
        detail = (f"first difference at line {at + 1}: got {got[at:at + 1]!r}, "
                  f"expected {want[at:at + 1]!r}\n     got      {got!r}\n     expected {want!r}")
    c.true(what, ok, detail)


def fresh_page(browser, url):
    browser.open(url)
    browser.wait_for_prompt(FIRST)


def attempt(c, label, *actions):
    """Runs the actions in turn; where the page never shows what one of them
    waits for, that is the case's failure, and the answer is False."""
    try:
        for action in actions:
            action()
        return True
    except TimeoutError as e:
        c.true(label, False, str(e))
        return False


def copy_site(site, work, name):
    """The site in a folder of its own, far from the build, so that anything
    it reached outside itself would be missing."""
    dest = os.path.join(work, name)
    shutil.rmtree(dest, ignore_errors=True)
    shutil.copytree(site, dest)
    return dest


def accessible_text(browser, want, timeout=10):
    """The texts Chromium's accessibility tree gives a screen reader, once
    they hold every line wanted or the time is up: xterm brings its
    screen-reader rows up to date a little after it has drawn."""
    deadline = time.monotonic() + timeout
    while True:
        tree = browser.driver.execute_cdp_cmd("Accessibility.getFullAXTree", {})
        texts = {node.get("name", {}).get("value", "").replace("\u00a0", " ").rstrip(" ")
                 for node in tree["nodes"] if node.get("role", {}).get("value") == "StaticText"}
        if set(want) <= texts or time.monotonic() > deadline:
            return texts
        time.sleep(0.2)


def resources_outside(browser, base):
    """What the page loaded from anywhere but its own folder."""
    urls = browser.driver.execute_script(
        "return [location.href].concat(performance.getEntriesByType('resource')"
        ".map(e => e.name))")
    return [u for u in urls if not u.startswith((base, "data:", "blob:"))]


# ---- the steps ------------------------------------------------------------------

def e2e_rows():
    """The typed cases of the end-to-end table that a person can type: lines
    of printable ASCII, no arguments, no environment of their own."""
    from e2e import cases
    printable = set(range(0x20, 0x7f))
    return [case for case in cases(4096) if case.stdin == "typed" and not case.args
            and not case.env and all(line.endswith(b"\n") and set(line[:-1]) <= printable
                                     for line in case.data)]


def step_e2e(options, browser, c):
    server = Server(copy_site(options.site, options.work, "served-e2e"))
    try:
        rows = e2e_rows()
        columns = {}
        for width, height in (DESKTOP, PHONE):
            browser.driver.set_window_size(width, height)
            for case in rows if (width, height) == DESKTOP else rows[:1]:
                label = f"{case.name}, {width} pixels wide"
                if not attempt(c, label, lambda: fresh_page(browser, server.url),
                               lambda: browser.run(*[typed(line[:-1].decode())
                                                     for line in case.data])):
                    continue
                first, second, shown, dashes = case.expect
                compare_screen(c, label, browser,
                               waiting_in_pause(run_text(first.decode(), second.decode(),
                                                         shown, dashes)))
            columns[width] = browser.screen()["cols"]
            if (width, height) == DESKTOP:
                # (the rows are drawn a frame after the buffer has them, so looked
                # at until then, as the bar is)
                def drawn():
                    return screen_lines("\n".join(json.loads(
                        browser.driver.execute_script(READ_ROWS))))
                lines = browser.lines()
                poll_until(lambda: drawn() == lines, 5, 0.1)
                c.equal("the rows on the page show the terminal's lines", drawn(), lines)
                first, second, shown, dashes = case.expect
                heard = [line.decode().strip() for line in (INTRO, FIRST, SECOND)] + [
                    f"{first.decode()} und {second.decode()} ergaenzen sich zu {shown}%",
                    f"Balken: {dashes} von 50 Feldern gefuellt", PAUSE.decode().strip()]
                texts = accessible_text(browser, heard)
                c.equal("a screen reader is given each line the program wrote, the bar in words",
                        sorted(set(heard) - texts), [])
                c.equal("a screen reader is not given the terminal's rows",
                        sorted(set(lines) & texts - set(heard)), [])
        c.true("the columns follow the window, and the introduction wraps on a phone",
               0 < columns[PHONE[0]] < min(columns[DESKTOP[0]], len(INTRO) - 1),
               f"columns {columns}")
        c.equal("nothing loaded from outside the site", resources_outside(browser, server.url),
                [])
    finally:
        server.stop()


def typing_rows():
    """{label, keys of the first answer, of the second, the names they give}."""
    bs = Keys.BACKSPACE
    return [
        ("Backspace removes the last character", ["abx", bs, "c", Keys.ENTER],
         typed("abc"), "abc", "abc"),
        ("Backspace removes both bytes of ü", ["Jü", bs, "ürgen", Keys.ENTER],
         typed("Anna"), "Jürgen", "Anna"),
        ("Backspace removes the three bytes and two columns of 漢", ["ab漢", bs, "c", Keys.ENTER],
         typed("xyz"), "abc", "xyz"),
        ("Backspace removes a pasted emoji, four bytes", [Paste("x😀"), bs, "y", Keys.ENTER],
         typed("z"), "xy", "z"),
        ("Backspace on an empty answer leaves the prompt alone", [bs, bs, "abc", Keys.ENTER],
         typed("abc"), "abc", "abc"),
        ("Backspace back to the prompt, then a new answer", ["abc", bs, bs, bs, "A", Keys.ENTER],
         [bs, "B", Keys.ENTER], "A", "B"),
        ("Backspace over all of the second answer leaves its prompt", typed("A"),
         ["Bo", bs, bs, "C", Keys.ENTER], "A", "C"),
        ("UTF-8 names: Jürgen and Zoë", typed("Jürgen"), typed("Zoë"), "Jürgen", "Zoë"),
        ("UTF-8 names: Ærøskøbing and 漢字", typed("Ærøskøbing"), typed("漢字"),
         "Ærøskøbing", "漢字"),
        ("an emoji pasted as a name", [Paste("😀"), Keys.ENTER], typed("a"), "😀", "a"),
        ("text inserted without a key press, as an on-screen keyboard sends it",
         ["J", Inserted("ürgen 😀"), Keys.ENTER], [Inserted("Zoë"), Keys.ENTER],
         "Jürgen 😀", "Zoë"),
    ]


def ahead_rows():
    """{label, keys at the first prompt, the names they give, the screen up to
    the pause where it is fixed}.  A line that comes ahead of its prompt is
    drawn behind that prompt once it is there; where keys are typed one by
    one, the moment each comes is the browser's, and only the result counts."""
    return [
        ("two lines pasted at the first prompt are both answers", [Paste("abc\nxyz\n")],
         "abc", "xyz", (INTRO + FIRST + b"abc\n" + SECOND + b"xyz\n").decode()),
        ("two lines typed at the first prompt are both answers",
         ["abc", Keys.ENTER, "xyz", Keys.ENTER], "abc", "xyz", None),
        ("a line and a half pasted, the rest typed", [Paste("A\nB"), "y", Keys.ENTER],
         "A", "By", (INTRO + FIRST + b"A\n" + SECOND + b"By\n").decode()),
    ]


def step_typing(options, browser, c):
    server = Server(copy_site(options.site, options.work, "served-typing"))
    try:
        for label, first_keys, second_keys, first, second in typing_rows():
            if attempt(c, label, lambda: fresh_page(browser, server.url),
                       lambda: browser.run(first_keys, second_keys)):
                compare_screen(c, label, browser, waiting_in_pause(run_text(first, second)))
        for label, keys, first, second, screen in ahead_rows():
            if attempt(c, label, lambda: fresh_page(browser, server.url),
                       lambda: browser.run(keys, [])):
                compare_result(c, label, browser, first, second, screen)
    finally:
        server.stop()


def compare_result(c, label, browser, first, second, above=None):
    """The result line at the end of the screen's third line from the end,
    then the bar and the pause; and the screen above the result, where it is
    given, before them."""
    shown, dashes = percent_shown(first, second)
    tail = result(first.encode(), second.encode(), shown, dashes).decode().split("\n")
    pause = PAUSE[:-1].decode().rstrip(" ")
    lines = browser.lines()
    ok = len(lines) >= 3 and lines[-3].endswith(tail[0]) and lines[-2:] == [tail[1], pause]
    if above is not None:
        ok = ok and lines == screen_lines(above + "\n".join(tail) + pause)
    c.true(label, ok, f"got {[line[-300:] for line in lines]!r}")


def step_runs(options, browser, c):
    """Runs one after another, each pause ended by a key of another kind: one
    byte, an escape sequence, two bytes of UTF-8, Enter.  Whatever a pause
    left of its key would show in the next name and change its percentage."""
    runs = [("abc", "abc", ("x", "x")), ("A", "B", (Keys.ARROW_DOWN, "Arrow Down")),
            ("ab", "c", ("ü", "ü")), ("Jürgen", "Anna", (Keys.ENTER, "Enter")), ("", "", None)]
    server = Server(copy_site(options.site, options.work, "served-runs"))
    try:
        texts, label = [], "the first run"
        if not attempt(c, label, lambda: fresh_page(browser, server.url)):
            return
        for count, (first, second, pause_key) in enumerate(runs, 1):
            if not attempt(c, label, lambda: browser.run(typed(first), typed(second), count)):
                return
            texts.append(run_text(first, second))
            compare_screen(c, label, browser, waiting_in_pause(*texts))
            if pause_key:
                label = f"run {count + 1}, after a pause ended by {pause_key[1]}"
                if not attempt(c, label, lambda: browser.keys(pause_key[0]),
                               lambda: browser.wait_for_prompt(FIRST, count + 1)):
                    return
    finally:
        server.stop()


def step_file(options, browser, c):
    site = copy_site(options.site, options.work, "opened-as-file")
    url = "file://" + os.path.join(site, "index.html")
    if not attempt(c, "opened as a file: a run", lambda: fresh_page(browser, url),
                   lambda: browser.run(typed("abc"), typed("abc"))):
        return
    compare_screen(c, "opened as a file: a whole run", browser,
                   waiting_in_pause(run_text("abc", "abc", "15.8652", 7)))
    c.equal("opened as a file: nothing loaded from outside its folder",
            resources_outside(browser, "file://" + site + "/"), [])


WORKER_READY = """
const done = arguments[arguments.length - 1];
if (!navigator.serviceWorker) { done('no service worker support'); return; }
navigator.serviceWorker.ready.then(r => {
  const worker = r.active;
  if (worker.state === 'activated') done(worker.state);
  else worker.addEventListener('statechange', () => done(worker.state));
});
"""

REACHES = """
const done = arguments[arguments.length - 1];
fetch(arguments[0], {cache: 'no-store'}).then(() => done('reached'), () => done('unreachable'));
"""


def step_offline(options, browser, c):
    """The site in a folder of a web site, not at its top, as a host may put it."""
    root = os.path.join(options.work, "served-offline")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    copy_site(options.site, root, "paarlo")
    server = Server(root)
    url = server.url + "paarlo/"
    stopped = False
    try:
        if not attempt(c, "a first visit", lambda: fresh_page(browser, url)):
            return
        try:
            state = browser.driver.execute_async_script(WORKER_READY)
        except TimeoutException:
            state = f"none within {TIMEOUT} s"
        c.equal("the service worker is active after one visit", state, "activated")
        errors = browser.driver.execute_cdp_cmd("Page.getInstallabilityErrors", {})
        c.equal("Chromium finds the site installable",
                errors.get("installabilityErrors"), [])
        manifest = browser.driver.execute_cdp_cmd("Page.getAppManifest", {})
        c.equal("Chromium reads the manifest without an error", manifest.get("errors"), [])
        server.stop()
        stopped = True
        # The browser itself, past the service worker, must find nothing there.
        browser.driver.execute_cdp_cmd("Network.setBypassServiceWorker", {"bypass": True})
        reached = browser.driver.execute_async_script(REACHES, url)
        browser.driver.execute_cdp_cmd("Network.setBypassServiceWorker", {"bypass": False})
        c.equal("the page no longer reaches the server", reached, "unreachable")
        if not attempt(c, "reloaded without the server: a run", browser.driver.refresh,
                       lambda: browser.wait_for_prompt(FIRST),
                       lambda: browser.run(typed("abc"), typed("abc"))):
            return
        compare_screen(c, "reloaded without the server: a whole run", browser,
                       waiting_in_pause(run_text("abc", "abc", "15.8652", 7)))
        c.true("the reloaded page is the service worker's",
               browser.driver.execute_script("return !!navigator.serviceWorker.controller"))
    finally:
        if not stopped:
            server.stop()


def long_name(size):
    """A name of `size` characters, ASCII and two-byte UTF-8 mixed."""
    return ("Anna Lena Müller " * (size // 17 + 1))[:size]


def on_a_copy(options, folder, browser, c, *checks):
    """Runs each check(browser, url, c) on one copy of the site, served."""
    server = Server(copy_site(options.site, options.work, folder))
    try:
        for check in checks:
            check(browser, server.url, c)
    finally:
        server.stop()


def step_bad_input(options, browser, c):
    on_a_copy(options, "served-bad-input", browser, c, bad_keys, held_keys, megabyte_paste)
    key_while_loading(options, c)


def bad_keys(browser, url, c):
    """Keys that send escape sequences or control bytes at a prompt: no
    editing, nothing taken into the name, nothing lost of it."""
    moves = [Keys.ARROW_LEFT, Keys.ARROW_RIGHT, Keys.ARROW_UP, Keys.ARROW_DOWN, Keys.HOME,
             Keys.END, Keys.PAGE_UP, Keys.PAGE_DOWN, Keys.INSERT, Keys.DELETE]
    functions = [Keys.F1, Keys.F2, Keys.F4, Keys.F8, Keys.F9]
    rows = [
        ("arrows and moving keys at a prompt", ["ab"] + moves + ["c", Keys.ENTER]),
        ("function keys at a prompt", ["ab"] + functions + ["c", Keys.ENTER]),
        ("Ctrl-C at a prompt", ["ab", Keys.CONTROL + "c", "c", Keys.ENTER]),
    ]
    for label, keys in rows:
        if attempt(c, label, lambda: fresh_page(browser, url),
                   lambda: browser.run(keys, typed("abc"))):
            compare_screen(c, label, browser,
                           waiting_in_pause(run_text("abc", "abc", "15.8652", 7)))


def held_keys(browser, url, c):
    rows = [  # {label, typed before, the key held (key, code, key code), repeats, typed after,
        #   the name they give}
        ("a key held down", "x", ("a", "KeyA", 65), 40, "", "x" + "a" * 41),
        ("Backspace held down past the answer's start", "abc", ("Backspace", "Backspace", 8),
         20, "A", "A"),
    ]
    for label, before, key, repeats, after, name in rows:
        if attempt(c, label, lambda: fresh_page(browser, url), lambda: browser.keys(before),
                   lambda: browser.hold(*key, repeats),
                   lambda: browser.keys(after, Keys.ENTER), lambda: browser.run([], typed("B"))):
            compare_screen(c, label, browser, waiting_in_pause(run_text(name, "B")))


def key_while_loading(options, c):
    """Keys pressed as soon as the terminal is there, while the program is
    still on its way over a slow network, before the introduction: kept for
    the first answer, as a terminal keeps what is typed ahead, and echoed
    once the prompt is there."""
    label = "keys typed before the introduction"
    arrived = threading.Event()  # the program's wasm comes once the keys are typed
    server = Server(copy_site(options.site, options.work, "served-slowly"),
                    slow=("paarlo.wasm", arrived))
    try:
        with Browser(options.work, wait_for_load=False) as browser:
            browser.driver.get(server.url)
            deadline = time.monotonic() + TIMEOUT
            while time.monotonic() < deadline:
                fields = browser.driver.find_elements(By.CSS_SELECTOR, ".xterm-helper-textarea")
                if fields:
                    fields[0].send_keys("ab")
                    c.true(f"{label}: they came before the introduction",
                           INTRO[:-1].decode() not in browser.lines(), repr(browser.lines()))
                    break
                time.sleep(0.01)
            arrived.set()
            if attempt(c, label,
                       lambda: browser.run(["c", Keys.ENTER], typed("abc"), answered="ab")):
                compare_screen(c, f"{label}: the answer keeps them, the run goes on", browser,
                               waiting_in_pause(run_text("abc", "abc", "15.8652", 7)))
    finally:
        arrived.set()
        server.stop()


def megabyte_paste(browser, url, c):
    size = 2_000_000
    name = long_name(size)
    label = f"a paste of {size} characters at the first prompt"
    if not attempt(c, label, lambda: fresh_page(browser, url),
                   lambda: browser.paste(name + "\n"), lambda: browser.run([], typed("abc"))):
        return
    shown, dashes = percent_shown(name, "abc")
    lines = browser.lines()
    tail = name[-500:] + " und abc ergaenzen sich zu " + shown + "%"
    c.true(f"{label}: the result names all of it", len(lines) >= 3 and lines[-3].endswith(tail),
           repr([line[-120:] for line in lines[-3:]]))
    c.equal(f"{label}: bar and pause", lines[-2:],
            [bar(dashes).decode(), PAUSE[:-1].decode().rstrip()])
    # and the page goes on as before (the first run has scrolled away by now)
    if not attempt(c, f"{label}: the next run", lambda: browser.keys("x"),
                   lambda: browser.run(typed("abc"), typed("abc"))):
        return
    c.equal(f"{label}: the next run", browser.lines()[-6:],
            waiting_in_pause(run_text("abc", "abc", "15.8652", 7))[-6:])


# ---- phones: mobile emulation, touch, on-screen keyboards -----------------------

PHONES = [320, 360, 390]  # CSS pixels wide, 740 tall, 3 device pixels to one
BAR_ROWS = """
const b = term.buffer.active, rows = [];
for (let i = 0; i < b.length; i++)
  rows.push({text: b.getLine(i).translateToString(true), wrapped: b.getLine(i).isWrapped});
return JSON.stringify({rows: rows, cols: term.cols, font: term.options.fontSize,
                       viewport: b.viewportY, base: b.baseY});
"""


def cdp(browser, command, **params):
    return browser.driver.execute_cdp_cmd(command, params)


def as_phone(browser, width, height=740):
    cdp(browser, "Emulation.setDeviceMetricsOverride", width=width, height=height,
        deviceScaleFactor=3, mobile=True)
    cdp(browser, "Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)


def as_desktop(browser, width=DESKTOP[0], height=DESKTOP[1], scale=1):
    """A desktop window; `scale` 2 is the browser's zoom at 200 %: half as many
    CSS pixels, two device pixels to each."""
    cdp(browser, "Emulation.setDeviceMetricsOverride", width=width // scale,
        height=height // scale, deviceScaleFactor=scale, mobile=False)
    cdp(browser, "Emulation.setTouchEmulationEnabled", enabled=False)


def buffer_rows(browser):
    return json.loads(browser.driver.execute_script(BAR_ROWS))


def screenshot(browser, options, name):
    """A picture for a person to look at (kept in the work folder, not checked)."""
    data = cdp(browser, "Page.captureScreenshot", format="png")["data"]
    path = os.path.join(options.work, name + ".png")
    with open(path, "wb") as f:
        f.write(base64.b64decode(data))
    print(f"     screenshot {path}")


def bar_on_one_row(c, label, browser, bar):
    """The bar stands as one line in one row: no row before it wraps into it,
    none after it continues it, and the page's rows show it whole (drawn at
    a frame after the terminal's buffer has it, so looked at until then)."""
    def look():
        state = buffer_rows(browser)
        rows = state["rows"]
        at = max((i for i, row in enumerate(rows) if row["text"].startswith(bar[:5])),
                 default=None)
        ok = (at is not None and rows[at]["text"] == bar and not rows[at]["wrapped"]
              and not (at + 1 < len(rows) and rows[at + 1]["wrapped"]))
        shown = json.loads(browser.driver.execute_script(READ_ROWS))
        return state, ok and bar in [row.rstrip() for row in shown], \
            rows[at - 2:at + 2] if at is not None else rows[-6:], shown
    poll_until(lambda: look()[1], 5, 0.1)
    state, ok, near, shown = look()
    c.true(f"{label}: the bar on one row ({state['cols']} columns, {state['font']} px)", ok,
           f"buffer {[(r['text'], r['wrapped']) for r in near]!r}, drawn {shown[-8:]!r}")
    return state


def touch_point(browser, where="middle"):
    """A point on the terminal, in CSS pixels."""
    rect = browser.driver.execute_script(
        "const r = document.querySelector('.xterm-screen').getBoundingClientRect();"
        "return [r.left, r.top, r.width, r.height];")
    return rect[0] + rect[2] / 2, rect[1] + rect[3] * (0.3 if where == "high" else 0.5)


def swipe_down(browser):
    """A finger drawn 300 pixels down the terminal, as a swipe back through earlier rows."""
    x, y = touch_point(browser)
    touch(browser, "touchStart", x, y - 150)
    for step in range(1, 11):
        touch(browser, "touchMove", x, y - 150 + step * 30)
    touch(browser, "touchEnd")
    time.sleep(0.3)


def touch(browser, kind, x=None, y=None):
    points = [] if kind == "touchEnd" else [{"x": x, "y": y}]
    cdp(browser, "Input.dispatchTouchEvent", type=kind, touchPoints=points)


def tap(browser, x, y):
    touch(browser, "touchStart", x, y)
    touch(browser, "touchEnd")


def row_point(browser, row):
    """The middle of a row of the buffer, where it is on the screen."""
    return browser.driver.execute_script("""
const r = document.querySelector('.xterm-screen').getBoundingClientRect();
const h = r.height / term.rows;
return [r.left + r.width / 2, r.top + (arguments[0] - term.buffer.active.viewportY + 0.5) * h];
""", row)


CLIPBOARD = """
const done = arguments[arguments.length - 1];
navigator.clipboard.readText().then(done, e => done('no clipboard: ' + e));
"""


def allow_clipboard(browser, url):
    cdp(browser, "Browser.grantPermissions", origin=url.rstrip("/"),
        permissions=["clipboardReadWrite", "clipboardSanitizedWrite"])


def field_name(browser):
    """The name a screen reader gives the terminal's text field."""
    tree = cdp(browser, "Accessibility.getFullAXTree")
    names = [node.get("name", {}).get("value", "") for node in tree["nodes"]
             if node.get("role", {}).get("value") == "textbox"]
    return names[0] if len(names) == 1 else names


def bar_of(first, second):
    return bar(percent_shown(first, second)[1]).decode()


def result_lines(first, second):
    shown, dashes = percent_shown(first, second)
    return result(first.encode(), second.encode(), shown, dashes).decode().rstrip("\n")


def step_phone(options, browser, c):
    server = Server(copy_site(options.site, options.work, "served-phone"))
    try:
        phone_widths(options, browser, server.url, c)
        zoom_and_font(options, browser, server.url, c)
        as_phone(browser, 390)
        touch_at_pause(browser, server.url, c)
        share(browser, server.url, c)
        field_names(browser, server.url, c)
    finally:
        server.stop()


def phone_widths(options, browser, url, c):
    for width in PHONES:
        as_phone(browser, width)
        label = f"{width} pixels wide"
        first, second = "Maximilian", "Alexandra"
        if not attempt(c, label, lambda: fresh_page(browser, url),
                       lambda: browser.run(typed(first), typed(second))):
            continue
        bar_on_one_row(c, label, browser, bar_of(first, second))
        if width in (320, 390):
            screenshot(browser, options, f"phone-{width}")


def zoom_and_font(options, browser, url, c):
    first, second = "Maximilian", "Alexandra"
    fonts = {}
    for label, size, scale, font_setting in [
            ("a desktop, 1280 by 800", (1280, 800), 1, None),
            ("the browser's zoom at 200 %", (1280, 800), 2, None),
            ("a phone at 200 %", (720, 1480), 2, None),
            ("a default font of 32 pixels", DESKTOP, 1, 32)]:
        as_desktop(browser, *size, scale=scale)
        if font_setting:
            cdp(browser, "Page.setFontSizes", fontSizes={"standard": font_setting})
        if attempt(c, label, lambda: fresh_page(browser, url),
                   lambda: browser.run(typed(first), typed(second))):
            fonts[label] = bar_on_one_row(c, label, browser, bar_of(first, second))["font"]
            if "phone" not in label:
                screenshot(browser, options, "zoom-200" if scale == 2 else
                           "font-32" if font_setting else "desktop-1280")
        if font_setting:
            cdp(browser, "Page.setFontSizes", fontSizes={"standard": 16})
    desktop = fonts.get("a desktop, 1280 by 800")
    c.equal("at 200 % the text is as large in CSS pixels, twice as large on the screen",
            fonts.get("the browser's zoom at 200 %"), desktop)
    c.true("a default font twice as large gives a terminal font twice as large",
           desktop is not None and abs(fonts.get("a default font of 32 pixels", 0)
                                       - 2 * desktop) <= 1, f"fonts {fonts}")


def touch_at_pause(browser, url, c):
    """At the pause a tap is the key that ends it; a swipe scrolls back and
    a long press copies the line under the finger, neither ending it."""
    label = "a tap at the pause"
    name = long_name(3000)  # many rows, for the swipe
    allow_clipboard(browser, url)
    if not attempt(c, label, lambda: fresh_page(browser, url),
                   lambda: browser.run([Paste(name), Keys.ENTER], typed("abc"))):
        return
    state = buffer_rows(browser)
    swipe_down(browser)
    after = buffer_rows(browser)
    c.true("a swipe down scrolls back", after["viewport"] < state["viewport"] == state["base"],
           f"top row {state['viewport']} before, {after['viewport']} after")
    browser.driver.execute_script("term.scrollToBottom()")
    rows = [r["text"] for r in after["rows"]]
    result_row = len(rows) - 1 - [r.startswith("-") for r in reversed(rows)].index(True) - 1
    px, py = row_point(browser, result_row)
    touch(browser, "touchStart", px, py)
    time.sleep(0.9)
    touch(browser, "touchEnd")
    time.sleep(0.3)
    shown = percent_shown(name, "abc")[0]
    copied = browser.driver.execute_async_script(CLIPBOARD)
    c.true("a long press copies the line under the finger: the whole result line",
           copied == name + " und abc ergaenzen sich zu " + shown + "%", repr(copied[-80:]))
    c.true("neither ended the pause", browser.lines()[-1] == PAUSE[:-1].decode().rstrip(),
           repr(browser.lines()[-2:]))
    tap(browser, *touch_point(browser))
    if attempt(c, label, lambda: browser.wait_for_prompt(FIRST, 2),
               lambda: browser.run(typed("Tom"), typed("Nina"), 2)):
        c.equal(f"{label}: the next run", browser.lines()[-6:],
                waiting_in_pause(run_text("Tom", "Nina"))[-6:])


SHARE = """
const b = document.getElementById('share');
if (!b) return null;
const r = b.getBoundingClientRect();
return {shown: !b.hidden && r.height > 0, height: r.height, x: r.left + r.width / 2,
        y: r.top + r.height / 2, focused: document.activeElement === b};
"""


TERMINAL_FOCUSED = (
    "return document.activeElement === document.querySelector('.xterm-helper-textarea')")


def soon(look, want, timeout=5):
    """What look() gives once it is `want`, or at the end of the time."""
    return want if poll_until(lambda: look() == want, timeout, 0.1) else look()


def share(browser, url, c):
    label = "sharing the result"
    allow_clipboard(browser, url)
    first, second = "Jürgen", "Zoë"
    if not attempt(c, label, lambda: fresh_page(browser, url),
                   lambda: browser.run(typed(first), typed(second))):
        return
    button = browser.driver.execute_script(SHARE)
    if not c.true(f"{label}: a control of the page's own after the result",
                  bool(button and button["shown"]), repr(button)):
        return
    c.true(f"{label}: at least 44 pixels tall", button["height"] >= 44, repr(button))
    tree = cdp(browser, "Accessibility.getFullAXTree")
    names = [n.get("name", {}).get("value") for n in tree["nodes"]
             if n.get("role", {}).get("value") == "button"]
    c.equal(f"{label}: a screen reader hears a button named in German", names,
            ["Ergebnis teilen"])
    want = result_lines(first, second)
    tap(browser, button["x"], button["y"])
    c.equal(f"{label}: without a share sheet, copied: the result line, the bar, the address",
            soon(lambda: browser.driver.execute_async_script(CLIPBOARD), want + "\n" + url),
            want + "\n" + url)
    c.equal(f"{label}: the status line says so", soon(lambda: browser.driver.execute_script(
        "return document.getElementById('status').textContent"), "Ergebnis kopiert"),
        "Ergebnis kopiert")
    browser.driver.execute_script(
        "window.shared = []; navigator.share = data => { shared.push([data.text, data.url]); "
        "return Promise.resolve(); };")
    time.sleep(0.6)  # two taps in a moment would be a double tap
    button = browser.driver.execute_script(SHARE)
    tap(browser, button["x"], button["y"])
    c.equal(f"{label}: with a share sheet, the text and the page's address are given to it",
            soon(lambda: browser.driver.execute_script("return window.shared"), [[want, url]]),
            [[want, url]])
    c.true(f"{label}: the terminal has the keys again",
           soon(lambda: browser.driver.execute_script(TERMINAL_FOCUSED), True))
    # by the keyboard: Shift+Tab at the pause ends it and keeps the focus;
    # at the prompt it leaves the terminal for the control
    browser.keys(Keys.SHIFT + Keys.TAB)
    if not attempt(c, label, lambda: browser.wait_for_prompt(FIRST, 2)):
        return
    c.true("Shift+Tab at the pause: the terminal keeps the focus",
           browser.driver.execute_script(TERMINAL_FOCUSED))
    browser.keys(Keys.SHIFT + Keys.TAB)
    c.true(f"{label}: reached by the keyboard (Shift+Tab at a prompt)",
           (browser.driver.execute_script(SHARE) or {}).get("focused") is True)
    browser.driver.execute_script("term.focus()")
    if attempt(c, label, lambda: browser.run(typed("Tom"), typed("Nina"), 2)):
        c.equal(f"{label}: the dialogue in the terminal goes on as it was",
                browser.lines()[-6:], waiting_in_pause(run_text("Tom", "Nina"))[-6:])


def field_names(browser, url, c):
    """The focused text field is named "Eingabe", the prompts being spoken
    from the live region (a screen reader reads a field's name as it gets
    the focus, at load before or after the first prompt); left, it is named
    after what waits, for a screen reader that comes back to it.  The
    pause's key does not stay in it."""
    label = "the text field's name"
    for steps, what, waits in [
            ([lambda: fresh_page(browser, url)], "the first prompt", FIRST),
            ([lambda: browser.keys("Tom", Keys.ENTER),
              lambda: browser.wait_for_prompt(SECOND)], "the second prompt", SECOND),
            ([lambda: browser.run([], typed("Nina"))], "the pause", PAUSE)]:
        if not attempt(c, label, *steps):
            return
        c.equal(f"{label} at {what}", field_name(browser), "Eingabe")
        browser.driver.execute_script("term.blur()")
        c.equal(f"{label} at {what}, once the focus has gone", field_name(browser),
                "Eingabe: " + waits.decode().strip().rstrip(":"))
        browser.driver.execute_script("term.focus()")
    browser.keys("q")
    if not attempt(c, "the text field's name", lambda: browser.wait_for_prompt(FIRST, 2)):
        return
    browser.keys("Nina")
    value = browser.driver.execute_script(
        "return document.querySelector('.xterm-helper-textarea').value")
    c.true("the key that ended the pause is not left in the text field", "q" not in value,
           repr(value))


# Keys as Android's keyboards send them, through Chromium's own input events.
def key229(browser, text):
    """keydown with keyCode 229, the text inserted, keyup: no composition."""
    base = {"windowsVirtualKeyCode": 229, "nativeVirtualKeyCode": 229, "key": "Unidentified"}
    for char in text:
        cdp(browser, "Input.dispatchKeyEvent", type="rawKeyDown", **base)
        cdp(browser, "Input.insertText", text=char)
        cdp(browser, "Input.dispatchKeyEvent", type="keyUp", **base)


def composed(browser, *steps, replace=None):
    """A composition: each step the text composed so far, the last one committed;
    `replace` (start, end) puts it in place of that much of what is there."""
    extra = {"replacementStart": replace[0], "replacementEnd": replace[1]} if replace else {}
    for text in steps:
        cdp(browser, "Input.imeSetComposition", text=text, selectionStart=len(text),
            selectionEnd=len(text), **extra)
        extra = {}
    cdp(browser, "Input.insertText", text=steps[-1])


def clipboard_paste(browser, text):
    """Ctrl+V with the text on the system's clipboard: the browser's own paste."""
    browser.driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "navigator.clipboard.writeText(arguments[0]).then(() => done(), e => done(String(e)));",
        text)
    cdp(browser, "Input.dispatchKeyEvent", type="rawKeyDown", key="v", code="KeyV",
        windowsVirtualKeyCode=86, modifiers=2, commands=["paste"])
    cdp(browser, "Input.dispatchKeyEvent", type="keyUp", key="v", code="KeyV",
        windowsVirtualKeyCode=86, modifiers=2)


def keyboard_rows():
    """{label, what is done at the first prompt, the name it gives}."""
    return [
        ("keyCode 229 and the text inserted, letter by letter",
         lambda b: key229(b, "abcdefghijklmnopqrst"), "abcdefghijklmnopqrst"),
        ("keyCode 229 and the text inserted: Tom", lambda b: key229(b, "Tom"), "Tom"),
        ("keyCode 229, then Backspace as a key", lambda b: (key229(b, "Tomx"),
                                                            b.keys(Keys.BACKSPACE)), "Tom"),
        ("a composition, word by word", lambda b: (composed(b, "T", "To", "Tom"),
                                                   composed(b, " ", " L", " Le")), "Tom Le"),
        ("a word corrected: typed, then replaced whole",
         lambda b: (key229(b, "Tpm"), composed(b, "Tom", replace=(0, 3))), "Tom"),
        ("a word corrected after the next has begun",
         lambda b: (key229(b, "Tpm An"), composed(b, "Tom", replace=(0, 3))), "Tom An"),
        ("dictation: a composition that changes as it goes",
         lambda b: composed(b, "hallo", "hallo wie", "Hallo, wie geht's"), "Hallo, wie geht's"),
        ("emoji and a suggestion inserted", lambda b: (key229(b, "Zo"), b.insert("ë 😀")),
         "Zoë 😀"),
        ("a paste with Ctrl+V", lambda b: clipboard_paste(b, "Zoë 😀 Müller"), "Zoë 😀 Müller"),
    ]


def backspace_rows(cols):
    """{label, text inserted (or typed, as Typed), Backspaces, the name left};
    each is followed by a typed `z`, which stands where the terminal has put
    the cursor."""
    room = cols - len(FIRST)  # cells after the first prompt on its row
    return [
        ("the first letter on a row, typed", Typed("a" * (room + 1)), 1, "a" * room),
        ("a letter with a combining mark", "ae\u0301", 1, "a"),
        ("か and its voiced mark", "aか\u3099", 1, "a"),
        ("a and U+0487", "ba\u0487", 1, "b"),
        ("a wide character", "ab漢", 1, "ab"),
        ("an emoji (two cells)", "x😀", 1, "x"),
        ("an emoji made of three with ZWJ", "x👩\u200d❤\ufe0f\u200d👨", 1, "x"),
        ("a flag of two", "🇩🇪🇫🇷", 1, "🇩🇪"),
        ("a zero-width space", "ab\u200b", 1, "ab"),
        ("a Tab", "a\t", 1, "a"),
        ("NUL, shown as ^@", "a\0", 1, "a"),
        ("back over the row's end", "a" * (room + 2), 4, "a" * (room - 2)),
        ("a wide character moved to the next row", "a" * (room - 1) + "漢", 1,
         "a" * (room - 1)),
        ("after a wide character moved to the next row", "a" * (room - 1) + "漢b", 2,
         "a" * (room - 1)),
    ]


def step_keyboard(options, browser, c):
    server = Server(copy_site(options.site, options.work, "served-keyboard"))
    try:
        as_phone(browser, 360)
        allow_clipboard(browser, server.url)
        for label, act, name in keyboard_rows():
            if attempt(c, label, lambda: fresh_page(browser, server.url),
                       lambda: act(browser), lambda: browser.keys(Keys.ENTER),
                       lambda: browser.run([], typed("Nina"))):
                compare_screen(c, label, browser, waiting_in_pause(run_text(name, "Nina")))
        backspaces(browser, server.url, c)
        control_characters(browser, server.url, c)
        paste_without_text(browser, server.url, c)
    finally:
        server.stop()


CURSOR = "return [term.buffer.active.cursorX, term.cols]"


def backspaces(browser, url, c):
    if not attempt(c, "Backspace", lambda: fresh_page(browser, url)):
        return
    browser.insert("😀")
    time.sleep(0.2)
    x, cols = browser.driver.execute_script(CURSOR)
    c.equal("an emoji takes two cells", x, len(FIRST) + 2)
    for label, text, count, left in backspace_rows(cols):
        label = f"Backspace over {label}"
        if not attempt(c, label, lambda: fresh_page(browser, url),
                       lambda: browser.keys(text.text) if isinstance(text, Typed)
                       else browser.insert(text),
                       lambda: browser.keys(*[Keys.BACKSPACE] * count, "z")):
            continue
        want = (FIRST.decode() + left + "z").rstrip(" ")
        try:
            browser.wait(lambda s: screen_lines("\n".join(s["lines"]))[-1:] == [want], label, 5)
        except TimeoutError:
            pass
        c.equal(f"{label}: the screen shows the line", browser.lines()[-1:], [want])
        if attempt(c, label, lambda: browser.keys(Keys.ENTER),
                   lambda: browser.run([], typed("x"))):
            compare_result(c, f"{label}: the name read", browser, left + "z", "x")


def control_characters(browser, url, c):
    """Tab, NUL and C1 characters pasted or inserted reach the line, as at a
    Linux terminal; a typed Tab too.  The number shows it."""
    rows = [  # {label, keys at the first prompt, the name}
        ("Tab pasted", [Paste("a\tb"), Keys.ENTER], "a\tb"),
        ("NUL pasted", [Paste("a\0b"), Keys.ENTER], "a\0b"),
        ("U+0085 (C1) pasted", [Paste("a\u0085b"), Keys.ENTER], "a\u0085b"),
        ("C1, NUL and Tab inserted", [Inserted("\u009ba\0\tb"), Keys.ENTER], "\u009ba\0\tb"),
        ("Tab typed", ["a", Keys.TAB, "b", Keys.ENTER], "a\tb"),
    ]
    for label, keys, name in rows:
        if not attempt(c, label, lambda: fresh_page(browser, url),
                       lambda: browser.run(keys, typed("x"))):
            continue
        shown, dashes = percent_shown(name, "x")
        lines = browser.lines()
        c.true(f"{label}: the number of its bytes", len(lines) >= 3 and
               lines[-3].endswith(f" ergaenzen sich zu {shown}%")
               and lines[-2] == bar(dashes).decode(),
               repr(lines[-3:]))


def paste_without_text(browser, url, c):
    """A paste event without text (an image copied, or one made without a
    clipboard, as Lighthouse makes one) is not refused: the browser's own
    paste inserts nothing, and the line goes on."""
    label = "a paste without text"
    if not attempt(c, label, lambda: fresh_page(browser, url)):
        return
    allowed = browser.driver.execute_script(
        "return document.querySelector('.xterm-helper-textarea').dispatchEvent("
        "new ClipboardEvent('paste', {bubbles: true, cancelable: true}));")
    c.true(f"{label}: left to the browser", allowed is True, repr(allowed))
    if attempt(c, label, lambda: browser.run(typed("Zoë"), typed("Nina"))):
        compare_screen(c, label, browser, waiting_in_pause(run_text("Zoë", "Nina")))


# A name of 20 million characters of one to four bytes, made in the page and
# pasted.  Its echo (23 million UTF-16 units) and the program's line (37 MB of
# UTF-8) are 60 million, more than the 50 million that xterm.js lets wait
# unparsed before it refuses writes: a page that handed them over as they came
# would lose them, and the page's flow control must hold them back.  The
# size is that and not more, since xterm.js takes seconds for each million.
HUGE_PATTERN = "Zoë 😀漢 "
LONG_PASTE = """
const pattern = [...arguments[0]], size = arguments[1];
const text = pattern.join('').repeat(Math.ceil(size / pattern.length));
const cut = [...text.slice(0, 2 * size)].slice(0, size).join('');
const data = new DataTransfer();
data.setData('text/plain', cut + '\\n');
document.querySelector('.xterm-helper-textarea').dispatchEvent(
  new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
"""


# The browser's strings end at about 2^29 characters, which a test cannot
# afford: here the line editing meets its end at a million.
STRINGS_END = """
const insert = LineDiscipline.prototype.insert;
LineDiscipline.prototype.insert = function (text) {
  if (this.typed.length + text.length > 1e6) throw new RangeError('Invalid string length');
  return insert.call(this, text);
};
"""
MEMORY = "Der Speicher reicht für diese Eingabe nicht."


def out_of_memory(browser, url, c):
    label = "a paste beyond what the browser's strings hold"
    if not attempt(c, label, lambda: fresh_page(browser, url),
                   lambda: browser.driver.execute_script(STRINGS_END),
                   lambda: browser.paste(long_name(2_000_000)),
                   lambda: browser.wait(lambda s: MEMORY in "\n".join(s["lines"]), MEMORY)):
        return
    c.equal(f"{label}: one line says so", [line for line in browser.lines() if "Speicher" in line],
            [MEMORY])
    if attempt(c, label, lambda: browser.keys("abc", Keys.ENTER),
               lambda: browser.run([], typed("abc"))):
        compare_result(c, f"{label}: the page goes on", browser, "abc", "abc")


def step_long_input(options, browser, c):
    on_a_copy(options, "served-long", browser, c, resize_while_typing, out_of_memory, huge_paste)


def resize_while_typing(browser, url, c):
    name = "Maximilian-Alexander von und zu Lindenfels und Familie " * 2
    for label, before, after in [
            ("a desktop window from 1024 to 600 pixels", lambda: as_desktop(browser),
             lambda: as_desktop(browser, 600)),
            ("a phone turned from landscape to portrait", lambda: as_phone(browser, 844, 390),
             lambda: as_phone(browser, 390, 844)),
            ("a phone turned from portrait to landscape", lambda: as_phone(browser, 390, 844),
             lambda: as_phone(browser, 844, 390))]:
        label = f"{label}, while typing"
        if not attempt(c, label, before, lambda: fresh_page(browser, url),
                       lambda: browser.keys(name), lambda: time.sleep(0.3), after,
                       lambda: time.sleep(0.5)):
            continue
        c.equal(f"{label}: the screen shows the line held", browser.lines()[-1:],
                [FIRST.decode() + name.rstrip(" ")])
        browser.keys(Keys.BACKSPACE, Keys.BACKSPACE, Keys.BACKSPACE)
        want = FIRST.decode() + name[:-3]
        try:
            browser.wait(lambda s: screen_lines("\n".join(s["lines"]))[-1:] == [want], label, 5)
        except TimeoutError:
            pass
        c.equal(f"{label}: and after three Backspaces", browser.lines()[-1:], [want])
        if attempt(c, label, lambda: browser.keys(Keys.ENTER), lambda: browser.run([], typed("x"))):
            compare_result(c, f"{label}: the name read", browser, name[:-3], "x")


def huge_paste(browser, url, c):
    size = 20_000_000
    label = f"a paste of {size:,} characters"
    as_desktop(browser)
    if not attempt(c, label, lambda: fresh_page(browser, url)):
        return
    started = time.monotonic()
    browser.driver.execute_script(LONG_PASTE, HUGE_PATTERN, size)
    try:
        browser.wait_for_prompt(SECOND, timeout=600)
        browser.keys("z", Keys.ENTER)
        browser.wait_for_pause(timeout=600)
    except TimeoutError as e:
        c.true(label, False, str(e))
        return
    print(f"     {label}: the result after {time.monotonic() - started:.1f} s")
    name = (HUGE_PATTERN * (size // len(HUGE_PATTERN) + 1))[:size]
    data = name.encode() + b"z"
    shown, dashes = score(data, alphabet=set(data))
    lines = browser.lines()
    # (a wide character that does not fit at a row's end leaves a blank cell)
    blanks = str.maketrans("", "", " ")
    c.true(f"{label}: its result", len(lines) >= 3 and
           lines[-3].translate(blanks).endswith(
               (name[-300:] + " und z ergaenzen sich zu " + shown + "%").translate(blanks))
           and lines[-2] == bar(dashes).decode(), repr([l[-100:] for l in lines[-3:]]))
    # the first run has scrolled away by now
    if attempt(c, f"{label}: the next run", lambda: browser.keys("x"),
               lambda: browser.run(typed("abc"), typed("abc"))):
        c.equal(f"{label}: the next run", browser.lines()[-6:],
                waiting_in_pause(run_text("abc", "abc", "15.8652", 7))[-6:])


def step_loading(options, browser, c):
    """Keys typed from the moment the page shows anything (Chromium's first
    contentful paint), over a slow network (150 KB/s): kept for the first
    read; and the page says at once that it is loading."""
    label = "keys typed while the page loads at 150 KB/s"
    server = Server(copy_site(options.site, options.work, "served-loading"))
    try:
        with Browser(options.work, wait_for_load=False) as slow:
            as_phone(slow, 360)
            cdp(slow, "Network.enable")
            cdp(slow, "Network.emulateNetworkConditions", offline=False, latency=150,
                downloadThroughput=150 * 1024, uploadThroughput=50 * 1024)
            slow.driver.get(server.url)
            seen = poll_until(lambda: slow.driver.execute_script(
                "if (!performance.getEntriesByName('first-contentful-paint').length)"
                "  return null;"
                "const s = document.querySelector('[role=status]');"
                "return {status: s && !s.hidden ? s.textContent : '',"
                "        terminal: typeof term !== 'undefined'};"), TIMEOUT, 0.005)
            if not c.true(f"{label}: the page shows something", bool(seen)):
                return
            c.true(f"{label}: it says at once that it is loading",
                   "geladen" in seen["status"], repr(seen))
            c.true(f"{label}: they come before the terminal is there", not seen["terminal"])
            keys = "abcdefghijkl"
            # Typed into whichever field has the focus as each key comes: the
            # terminal may take over from the page's first field meanwhile.
            for key in keys:
                webdriver.ActionChains(slow.driver).send_keys(key).perform()
            if attempt(c, label, lambda: slow.wait_for_prompt(FIRST, answered=keys, timeout=120),
                       lambda: slow.run([Keys.ENTER], typed("abc"), answered=keys)):
                compare_screen(c, f"{label}: the first answer keeps all of them", slow,
                               waiting_in_pause(run_text(keys, "abc")))
    finally:
        server.stop()



# ---- a phone user's input, whatever the phone does meanwhile ------------------

FIELD = "document.querySelector('.xterm-helper-textarea')"
# The cursor's cells from the start of its line, and the line's rows.
CURSOR_CELLS = """
const b = term.buffer.active, row = b.baseY + b.cursorY;
let start = row;
while (start > 0 && b.getLine(start).isWrapped) start--;
return (row - start) * term.cols + b.cursorX;
"""


def last_line_is(browser, want, label, timeout=5):
    """Waits until the screen's last line is `want`; False where it never is."""
    try:
        browser.wait(lambda s: screen_lines("\n".join(s["lines"]))[-1:] == [want.rstrip(" ")],
                     label, timeout)
        return True
    except TimeoutError:
        return False


def cursor_after(c, label, browser, text):
    """The screen's last line is `text` (the prompt and the line held), the
    cursor right after it (all of it in cells of one column)."""
    last_line_is(browser, text, label)
    c.equal(f"{label}: the prompt and the line on the screen", browser.lines()[-1:],
            [text.rstrip(" ")])
    c.equal(f"{label}: the cursor after them", browser.driver.execute_script(CURSOR_CELLS),
            len(text))


def element_point(browser, selector):
    return browser.driver.execute_script(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return [r.left + r.width / 2, r.top + r.height / 2];", selector)


def open_tab_and_back(browser):
    """Another tab in front for a moment, then this one again."""
    here = browser.driver.current_window_handle
    browser.driver.switch_to.new_window("tab")
    time.sleep(0.3)
    browser.driver.close()
    browser.driver.switch_to.window(here)


def blurs(browser, url, c):
    """A half-typed name, the field left (a tap on the title line, on the
    share button, another tab) and come back to: the line keeps what was
    typed, and the next letter adds to it."""
    rows = [  # {label, how the field is left, whether the share button is needed}
        ("a tap on the title line", lambda: tap(browser, *element_point(browser, "h1")), False),
        ("a tap on the share button", lambda: tap(browser, *element_point(browser, "#share")),
         True),
        ("another tab", lambda: open_tab_and_back(browser), False),
    ]
    for label, leave, after_result in rows:
        label = f"the field left by {label}"
        count = 2 if after_result else 1
        steps = [lambda: fresh_page(browser, url)]
        if after_result:
            steps += [lambda: browser.run(typed("Tom"), typed("Nina")),
                      lambda: browser.keys("q"), lambda: browser.wait_for_prompt(FIRST, 2)]
        if not attempt(c, label, *steps):
            continue
        key229(browser, "Jürgen")
        leave()
        time.sleep(0.3)
        tap(browser, *touch_point(browser))
        time.sleep(0.2)
        key229(browser, "a")
        cursor_after(c, label, browser, FIRST.decode() + "Jürgena")
        if attempt(c, label, lambda: browser.keys(Keys.ENTER),
                   lambda: browser.run([], typed("Anna"), count)):
            compare_result(c, f"{label}: the name read", browser, "Jürgena", "Anna")


def emoji_at_pause(browser, url, c):
    """One tap on the emoji keyboard at the pause ends it; nothing of the
    emoji reaches the next name.  An emoji and text inserted at once (a
    suggestion) are kept whole for the next line."""
    rows = [  # {label, inserted at the pause, the next first name it leaves}
        ("a heart with U+FE0F", "\u2764\ufe0f", ""),
        ("a flag", "🇩🇪", ""),
        ("a thumb with a skin tone", "👍🏽", ""),
        ("a family of four", "👨\u200d👩\u200d👧\u200d👦", ""),
        ("a heart and a word after it, inserted at once (kept whole)", "\u2764\ufe0fAnna",
         "\u2764\ufe0fAnna"),
    ]
    for label, emoji, left in rows:
        label = f"{label} tapped at the pause"
        name = left or "Anna"
        rest = [Inserted(name[len(left):])] if name != left else []
        if not attempt(c, label, lambda: fresh_page(browser, url),
                       lambda: browser.run(typed("x"), typed("y")),
                       lambda: browser.insert(emoji),
                       lambda: browser.wait_for_prompt(FIRST, 2, answered=left),
                       lambda: browser.run(rest + [Keys.ENTER], typed("Ben"), 2, answered=left)):
            continue
        compare_result(c, label, browser, name, "Ben")


def turns(browser, url, c):
    """A turn of the phone with a wrapped line, each way, then a letter and
    two Backspaces: the prompt and the line held, the cursor after them."""
    name = "Kim Müller-Lüdenscheidt"
    for label, before, after in [("portrait to landscape", (390, 844), (844, 390)),
                                 ("landscape to portrait", (844, 390), (390, 844))]:
        label = f"a turn from {label} with a wrapped line"
        as_phone(browser, *before)
        if not attempt(c, label, lambda: fresh_page(browser, url)):
            continue
        typed_name = " ".join([name] * (3 if before[0] > 800 else 1))
        browser.keys(typed_name)
        wrapped = browser.driver.execute_script(
            "return term.buffer.active.getLine(term.buffer.active.baseY"
            " + term.buffer.active.cursorY).isWrapped")
        c.true(f"{label}: the line wraps before the turn", wrapped)
        as_phone(browser, *after)
        time.sleep(0.5)
        cursor_after(c, f"{label}: after the turn", browser, FIRST.decode() + typed_name)
        browser.keys("x")
        cursor_after(c, f"{label}: a letter", browser, FIRST.decode() + typed_name + "x")
        browser.keys(Keys.BACKSPACE, Keys.BACKSPACE)
        cursor_after(c, f"{label}: two Backspaces", browser, FIRST.decode() + typed_name[:-1])
        if attempt(c, label, lambda: browser.keys(Keys.ENTER),
                   lambda: browser.run([], typed("x"))):
            compare_result(c, f"{label}: the name read", browser, typed_name[:-1], "x")
    as_phone(browser, 390, 844)


COMPOSITION = """
const v = document.querySelector('.composition-view');
const r = v.getBoundingClientRect();
return {text: v.textContent, shown: getComputedStyle(v).display !== 'none' && r.width > 0};
"""


def composition(browser, url, c):
    """A word being composed is drawn in the line as it goes, once: not in
    the terminal's composition view as well."""
    label = "a word being composed"
    if not attempt(c, label, lambda: fresh_page(browser, url)):
        return
    for text in ("K", "Ki", "Kim"):
        cdp(browser, "Input.imeSetComposition", text=text, selectionStart=len(text),
            selectionEnd=len(text))
    cursor_after(c, f"{label}: drawn in the line", browser, FIRST.decode() + "Kim")
    c.equal(f"{label}: not drawn a second time", browser.driver.execute_script(
        COMPOSITION)["shown"], False)
    cdp(browser, "Input.insertText", text="Kim")
    cursor_after(c, f"{label}: committed, in the line", browser, FIRST.decode() + "Kim")
    c.equal(f"{label}: the view gone once committed",
            browser.driver.execute_script(COMPOSITION)["shown"], False)


def swipe_then_type(browser, url, c):
    label = "a letter after a swipe back"
    if not attempt(c, label, lambda: fresh_page(browser, url),
                   lambda: browser.run([Paste(long_name(3000)), Keys.ENTER], typed("abc")),
                   lambda: browser.keys("q"), lambda: browser.wait_for_prompt(FIRST, 2)):
        return
    swipe_down(browser)
    state = buffer_rows(browser)
    if not c.true(f"{label}: the swipe scrolled back", state["viewport"] < state["base"],
                  repr(state["viewport"])):
        return
    key229(browser, "a")
    time.sleep(0.3)
    state = buffer_rows(browser)
    c.equal(f"{label}: the view back at the cursor", state["viewport"], state["base"])


TERMINAL_BOX = """
const r = document.querySelector('.xterm-screen').getBoundingClientRect();
return {top: Math.round(r.top), rows: term.rows, height: innerHeight};
"""


def zoom_on_a_phone(options, browser, url, c):
    """At 200 % zoom on a phone of 320 pixels the text is at least as large
    on the screen as at 100 % (the bar's 50 columns keep it from growing)."""
    sizes = {}
    for label, scale in [("100 %", 1), ("200 %", 2)]:
        cdp(browser, "Emulation.setDeviceMetricsOverride", width=320 // scale,
            height=640 // scale, deviceScaleFactor=3 * scale, mobile=True)
        if attempt(c, label, lambda: fresh_page(browser, url),
                   lambda: browser.run(typed("Maximilian"), typed("Alexandra"))):
            state = bar_on_one_row(c, f"320 pixels at {label}", browser,
                                   bar_of("Maximilian", "Alexandra"))
            sizes[label] = state["font"] * 3 * scale
            screenshot(browser, options, f"phone-320-zoom-{scale}00")
    c.true("320 pixels at 200 %: the font no smaller on the screen than at 100 %",
           len(sizes) == 2 and sizes["200 %"] >= sizes["100 %"], f"device pixels {sizes}")


def nothing_moves(options, browser, url, c):
    for width, height in [(320, 640), (390, 844)]:
        as_phone(browser, width, height)
        label = f"the result at {width} by {height}"
        if not attempt(c, label, lambda: fresh_page(browser, url)):
            continue
        before = browser.driver.execute_script(TERMINAL_BOX)
        if attempt(c, label, lambda: browser.run(typed("Maximilian"), typed("Alexandra"))):
            c.equal(f"{label}: the terminal where it was, as many rows",
                    browser.driver.execute_script(TERMINAL_BOX), before)
            screenshot(browser, options, f"result-{width}x{height}")


def keyboard_open_landscape(options, browser, url, c):
    """A phone on its side with its keyboard open leaves 844 by 170 pixels:
    the terminal takes them, the title line gives up its row."""
    label = "844 by 170 (landscape, keyboard open)"
    as_phone(browser, 844, 170)
    if not attempt(c, label, lambda: fresh_page(browser, url),
                   lambda: browser.run(typed("Maximilian"), typed("Alexandra"))):
        return
    box = browser.driver.execute_script(TERMINAL_BOX)
    c.true(f"{label}: the terminal from the top", box["top"] <= 8, repr(box))
    c.true(f"{label}: the share button in reach", browser.driver.execute_script(SHARE)["shown"])
    screenshot(browser, options, "landscape-keyboard-844x170")


def field_mirrors_line(browser, url, c):
    """The text field holds the line: after Backspace what is left, the
    arrows move in it, and a letter after an arrow goes in at the caret."""
    label = "the text field"
    if not attempt(c, label, lambda: fresh_page(browser, url)):
        return
    value = f"return [{FIELD}.value, {FIELD}.selectionStart]"
    browser.keys("Ann")
    c.equal(f"{label}: holds what is typed", soon(lambda: browser.driver.execute_script(value),
                                                 ["Ann", 3]), ["Ann", 3])
    browser.keys(Keys.BACKSPACE)
    c.equal(f"{label}: after Backspace, what is left",
            soon(lambda: browser.driver.execute_script(value), ["An", 2]), ["An", 2])
    browser.keys(Keys.ARROW_LEFT)
    c.equal(f"{label}: Left moves in the name", soon(lambda: browser.driver.execute_script(value),
                                                    ["An", 1]), ["An", 1])
    browser.keys("n")
    c.equal(f"{label}: a letter after it goes in at the caret", soon(
        lambda: browser.driver.execute_script(value), ["Ann", 2]), ["Ann", 2])
    browser.keys(Keys.END)
    cursor_after(c, label, browser, FIRST.decode() + "Ann")
    c.true(f"{label}: its Enter key says what it does", bool(browser.driver.execute_script(
        f"return {FIELD}.getAttribute('enterkeyhint')")))


SPOKEN = """
const region = document.querySelector('[aria-live]:not(.live-region), #spoken');
const own = document.querySelector('.live-region');
return {spoken: region ? region.innerText.replace(/\\n$/, '') : null,
        terminal: own && own.getAttribute('aria-hidden') !== 'true' ? own.textContent : ''};
"""


def announcements(browser, url, c):
    """What a screen reader is given to say: what the program writes, each
    piece once, nothing of the echo; the status line there before it speaks."""
    label = "what a screen reader is told"
    if not attempt(c, label, lambda: fresh_page(browser, url)):
        return
    intro, first = INTRO.decode().strip(), FIRST.decode().strip()
    status = browser.driver.execute_script(
        "const s = document.getElementById('status');"
        "return {hidden: s.hidden || getComputedStyle(s).display === 'none',"
        " live: s.getAttribute('role') === 'status' || !!s.getAttribute('aria-live')}")
    c.equal(f"{label}: the status line is there before its first message", status,
            {"hidden": False, "live": True})
    for letter in "Ann":  # slowly
        browser.keys(letter)
        time.sleep(0.4)
    said = browser.driver.execute_script(SPOKEN)
    c.equal(f"{label}: at load and while typing slowly, the introduction and the prompt once",
            said, {"spoken": intro + "\n" + first, "terminal": ""})
    browser.keys(Keys.ENTER, "Bo", Keys.ENTER)
    if not attempt(c, label, lambda: browser.wait_for_pause()):
        return
    shown, dashes = percent_shown("Ann", "Bo")
    want = (f"Ann und Bo ergaenzen sich zu {shown}%\nBalken: {dashes} von 50 Feldern gefuellt\n"
            + PAUSE.decode().strip())
    c.equal(f"{label}: Enter right after the last letter: the result, then the pause",
            soon(lambda: browser.driver.execute_script(SPOKEN)["spoken"], want), want)
    browser.keys("q")
    if not attempt(c, label, lambda: browser.wait_for_prompt(FIRST, 2)):
        return
    c.equal(f"{label}: after the pause, the next introduction and prompt, nothing of the last run",
            soon(lambda: browser.driver.execute_script(SPOKEN)["spoken"], intro + "\n" + first),
            intro + "\n" + first)


# ---- the line edited as a text field is ----------------------------------------

def chord(*keys):
    """Keys pressed together, released before the next."""
    return "".join(keys) + Keys.NULL


def edited_as_a_field(browser, url, c):
    """Keys at the caret, where the arrows, Home and End put it; a selection
    (Ctrl+A, Shift+Home) typed over or cut; Enter takes the whole line
    wherever the caret is."""
    left, bs = Keys.ARROW_LEFT, Keys.BACKSPACE
    rows = [  # {label, keys at the first prompt before its Enter, the name}
        ("a letter after Left goes in at the caret", ["Ana", left, "n"], "Anna"),
        ("Home, a letter, End, a letter", ["nna", Keys.HOME, "A", Keys.END, "s"], "Annas"),
        ("Backspace and Delete at the caret", ["Anxyna", left, left, left, bs, Keys.DELETE],
         "Anna"),
        ("Ctrl+A, then a letter", ["Hans Peter", chord(Keys.CONTROL, "a"), "X"], "X"),
        ("Ctrl+A, then Backspace and a name", ["Hans Peter", chord(Keys.CONTROL, "a"), bs, "Kim"],
         "Kim"),
        ("Shift+Home from the middle, then a name",
         ["Hans Peter"] + [left] * 6 + [chord(Keys.SHIFT, Keys.HOME), "Ute"], "Ute Peter"),
        ("Enter with the caret at the line's start", ["Anna", Keys.HOME], "Anna"),
    ]
    for label, keys, name in rows:
        if attempt(c, label, lambda: fresh_page(browser, url),
                   lambda: browser.run(keys + [Keys.ENTER], typed("Nina"))):
            compare_screen(c, label, browser, waiting_in_pause(run_text(name, "Nina")))


CELL_POINT = """
const r = document.querySelector('.xterm-screen').getBoundingClientRect();
const w = r.width / term.cols, h = r.height / term.rows;
return [r.left + arguments[0] * w, r.top + (term.buffer.active.cursorY + 0.5) * h];
"""


def tap_on_the_line(browser, url, c):
    """A tap between two letters of the line puts the caret there."""
    label = "a tap on the line"
    if not attempt(c, label, lambda: fresh_page(browser, url)):
        return
    key229(browser, "Lna")
    last_line_is(browser, FIRST.decode() + "Lna", label)
    time.sleep(0.6)  # not a double tap with what came before
    tap(browser, *browser.driver.execute_script(CELL_POINT, len(FIRST) + 1))
    c.equal(f"{label}: the cursor where it was tapped",
            soon(lambda: browser.driver.execute_script(CURSOR_CELLS), len(FIRST) + 1),
            len(FIRST) + 1)
    key229(browser, "i")
    last_line_is(browser, FIRST.decode() + "Lina", label)
    c.equal(f"{label}: a letter goes in there", [browser.lines()[-1:],
            browser.driver.execute_script(CURSOR_CELLS)],
            [[FIRST.decode() + "Lina"], len(FIRST) + 2])
    if attempt(c, label, lambda: browser.keys(Keys.ENTER), lambda: browser.run([], typed("Bo"))):
        compare_result(c, f"{label}: the name read", browser, "Lina", "Bo")


def pasted_lines(browser, url, c):
    """Ctrl+V with line breaks on the clipboard: each line drawn behind the
    prompt that takes it, Backspace never reaching a prompt, nothing lost."""
    label = "a name and a half pasted at the first prompt"
    if attempt(c, label, lambda: fresh_page(browser, url),
               lambda: clipboard_paste(browser, "Anna\nBernd"),
               lambda: browser.wait_for_prompt(SECOND, answered="Bernd")):
        cursor_after(c, f"{label}: the rest behind the second prompt", browser,
                     SECOND.decode() + "Bernd")
        if attempt(c, label, lambda: browser.keys(Keys.ENTER), browser.wait_for_pause):
            compare_result(c, f"{label}: Enter", browser, "Anna", "Bernd",
                           (INTRO + FIRST + b"Anna\n" + SECOND + b"Bernd\n").decode())
    label = "a half name pasted, Backspace past it, a name typed"
    if attempt(c, label, lambda: fresh_page(browser, url),
               lambda: clipboard_paste(browser, "Anna\nBe"),
               lambda: browser.wait_for_prompt(SECOND, answered="Be"),
               lambda: browser.keys(*[Keys.BACKSPACE] * 3),
               lambda: browser.wait_for_prompt(SECOND),
               lambda: browser.keys("Bernd", Keys.ENTER), browser.wait_for_pause):
        compare_result(c, label, browser, "Anna", "Bernd",
                       (INTRO + FIRST + b"Anna\n" + SECOND + b"Bernd\n").decode())
    label = "two names pasted at the second prompt"
    if attempt(c, label, lambda: fresh_page(browser, url),
               lambda: browser.keys("Hans", Keys.ENTER),
               lambda: browser.wait_for_prompt(SECOND),
               lambda: clipboard_paste(browser, "Zoe\nMax"),
               lambda: browser.wait_for_prompt(FIRST, 2, answered="Max")):
        lines = browser.lines()
        c.true(f"{label}: the first is the second name, the next stands after the next first "
               "prompt", lines[-6:-2] == screen_lines(run_text("Hans", "Zoe"))[-4:],
               repr(lines[-7:]))
        if attempt(c, label, lambda: browser.run([Keys.ENTER], typed("Nina"), 2, "Max")):
            compare_result(c, f"{label}: the next run", browser, "Max", "Nina")


def pasted_at_pause(browser, url, c):
    """At the pause a paste ends it and is kept whole: two names pasted are
    the next run's; the page's own copy (result, bar, address) pasted at
    the first prompt gives two names, and the address, still waiting when
    the pause comes, stands after the next first prompt."""
    label = "two names pasted at the pause"
    if attempt(c, label, lambda: fresh_page(browser, url),
               lambda: browser.run(typed("x"), typed("y")),
               lambda: clipboard_paste(browser, "Zoe\nMax\n"),
               lambda: browser.wait_for_pause(2)):
        c.equal(f"{label}: the next run", browser.lines()[-6:],
                waiting_in_pause(run_text("Zoe", "Max"))[-6:])
        c.equal(f"{label}: its number, worked out", percent_shown("Zoe", "Max")[0], "95.3744")
    label = "the page's own copy pasted at the first prompt"
    result_text, address = result_lines("Tom", "Nina"), url
    first, second = result_text.split("\n")
    if attempt(c, label, lambda: fresh_page(browser, url),
               lambda: clipboard_paste(browser, result_text + "\n" + address),
               lambda: browser.wait_for_prompt(FIRST, 2, answered=address)):
        lines = browser.lines()
        shown, dashes = percent_shown(first, second)
        want = [FIRST.decode() + first, SECOND.decode() + second,
                f"{first} und {second} ergaenzen sich zu {shown}%", bar(dashes).decode(),
                PAUSE[:-1].decode().rstrip(), INTRO[:-1].decode(), FIRST.decode() + address]
        c.equal(f"{label}: the result line and the bar the names, the address after the next "
                "prompt", lines[-7:], want)


def composed_at_pause(browser, url, c):
    """A keyboard's composition at the pause ends it, and every letter it
    brings is the next first name's; a word composed again is drawn once."""
    label = "a word composed at the pause"
    if attempt(c, label, lambda: fresh_page(browser, url),
               lambda: browser.run(typed("x"), typed("y")),
               lambda: composed(browser, "H", "Ha", "Han", "Hans"),
               lambda: browser.wait_for_prompt(FIRST, 2, answered="Hans")):
        c.true(f"{label}: nothing drawn after the pause's text",
               PAUSE[:-1].decode().rstrip() in browser.lines(), repr(browser.lines()[-4:]))
        if attempt(c, label, lambda: browser.run([Keys.ENTER], typed("Nina"), 2, "Hans")):
            compare_result(c, f"{label}: the next run", browser, "Hans", "Nina")
    label = "a word composed again"
    if not attempt(c, label, lambda: fresh_page(browser, url)):
        return
    composed(browser, "A", "An", "Ann", "Ann ")
    browser.keys(Keys.BACKSPACE)
    last_line_is(browser, FIRST.decode() + "Ann", label)
    cdp(browser, "Input.imeSetComposition", text="Ann", selectionStart=3, selectionEnd=3,
        replacementStart=0, replacementEnd=3)
    cdp(browser, "Input.imeSetComposition", text="Anna", selectionStart=4, selectionEnd=4)
    cursor_after(c, f"{label}: drawn once while composed", browser, FIRST.decode() + "Anna")
    c.equal(f"{label}: nothing drawn beside the line",
            browser.driver.execute_script(COMPOSITION)["shown"], False)
    cdp(browser, "Input.insertText", text="Anna")
    if attempt(c, label, lambda: browser.keys(Keys.ENTER), lambda: browser.run([], typed("Bo"))):
        compare_result(c, f"{label}: the name read", browser, "Anna", "Bo")


HINTS = """
const f = document.querySelector('.xterm-helper-textarea');
return {blink: term.options.cursorBlink, blinking: !!document.querySelector('.xterm-cursor-blink'),
        autocapitalize: f.getAttribute('autocapitalize'), autocorrect: f.getAttribute('autocorrect'),
        spellcheck: f.getAttribute('spellcheck')};
"""


def motion_and_name_field(browser, url, c):
    """Less motion asked for: the cursor does not blink (and does again once
    it is not).  The field asks a phone's keyboard for what a name field does."""
    label = "less motion asked for"
    reduce = [{"name": "prefers-reduced-motion", "value": "reduce"}]
    cdp(browser, "Emulation.setEmulatedMedia", features=reduce)
    try:
        if not attempt(c, label, lambda: fresh_page(browser, url)):
            return
        hints = browser.driver.execute_script(HINTS)
        c.equal(f"{label}: the cursor does not blink", [hints["blink"], hints["blinking"]],
                [False, False])
        c.equal("the field as a name field: capitalised words, no autocorrection",
                [hints["autocapitalize"], hints["autocorrect"], hints["spellcheck"]],
                ["words", "off", "false"])
    finally:
        cdp(browser, "Emulation.setEmulatedMedia",
            features=[{"name": "prefers-reduced-motion", "value": "no-preference"}])
    c.true(f"{label}, then no longer: it blinks again",
           soon(lambda: browser.driver.execute_script(HINTS)["blink"], True))


# The page's rows with text that the share button covers, and where the
# result's line and bar are: within the window, and drawn whole.
COVERED = """
const b = document.getElementById('share').getBoundingClientRect();
const r = document.querySelector('.xterm-screen').getBoundingClientRect();
const w = r.width / term.cols;
const rows = [...document.querySelectorAll('.xterm-rows > div')].map(row => {
  const text = row.textContent.replace(/\u00a0/g, ' ').replace(/ +$/, '');
  const box = row.getBoundingClientRect();
  return {text, top: box.top, bottom: box.bottom, left: box.left, right: box.left + text.length * w};
});
return JSON.stringify({
  covered: rows.filter(t => t.text && t.top < b.bottom && t.bottom > b.top && t.left < b.right
                        && t.right > b.left).map(t => t.text),
  inSight: rows.filter(t => t.top >= 0 && t.bottom <= innerHeight + 0.5).map(t => t.text),
  button: [b.left, b.top, b.width, b.height]});
"""
VIEWPORTS = [(280, 653), (320, 640), (360, 740), (390, 844), (768, 1024), (1024, 768),
             (1280, 800), (844, 170), (844, 110)]


def output_in_sight(options, browser, url, c):
    """At each size, with the browser's default font at 16 and at 32 pixels:
    the share button covers none of the program's output, and the result's
    line and bar are in sight when the pause begins."""
    first, second = "Maximilian", "Alexandra"
    want = result_lines(first, second).split("\n")
    for font in (16, 32):
        cdp(browser, "Page.setFontSizes", fontSizes={"standard": font})
        as_phone(browser, *VIEWPORTS[0])
        if not attempt(c, f"a {font}-pixel font", lambda: fresh_page(browser, url)):
            continue
        for count, (width, height) in enumerate(VIEWPORTS, 1):
            label = f"{width} by {height}, a {font}-pixel font"
            (as_phone if width < 1000 else as_desktop)(browser, width, height)
            if not attempt(c, label, lambda: browser.run(typed(first), typed(second), count)):
                break

            def look():
                state = json.loads(browser.driver.execute_script(COVERED))
                drawn = "".join(state["inSight"])
                return state, not state["covered"] and want[0] in drawn and want[1] in drawn
            poll_until(lambda: look()[1], 3, 0.1)
            state, ok = look()
            c.true(f"{label}: the share button covers nothing, the result and the bar in sight",
                   ok, repr(state))
            if (width, height) in ((844, 110), (280, 653)):
                screenshot(browser, options, f"share-{width}x{height}-font-{font}")
            browser.keys("q")
    cdp(browser, "Page.setFontSizes", fontSizes={"standard": 16})
    as_phone(browser, 390, 844)


def step_editing(options, browser, c):
    server = Server(copy_site(options.site, options.work, "served-editing"))
    try:
        as_phone(browser, 390, 844)
        allow_clipboard(browser, server.url)
        edited_as_a_field(browser, server.url, c)
        tap_on_the_line(browser, server.url, c)
        pasted_lines(browser, server.url, c)
        pasted_at_pause(browser, server.url, c)
        composed_at_pause(browser, server.url, c)
        motion_and_name_field(browser, server.url, c)
        output_in_sight(options, browser, server.url, c)
    finally:
        server.stop()


def step_input(options, browser, c):
    server = Server(copy_site(options.site, options.work, "served-input"))
    try:
        as_phone(browser, 390, 844)
        allow_clipboard(browser, server.url)
        blurs(browser, server.url, c)
        emoji_at_pause(browser, server.url, c)
        composition(browser, server.url, c)
        swipe_then_type(browser, server.url, c)
        field_mirrors_line(browser, server.url, c)
        announcements(browser, server.url, c)
        turns(browser, server.url, c)
        nothing_moves(options, browser, server.url, c)
        keyboard_open_landscape(options, browser, server.url, c)
        zoom_on_a_phone(options, browser, server.url, c)
    finally:
        server.stop()


BROWSER_STEPS = {"e2e": step_e2e, "typing": step_typing, "runs": step_runs, "file": step_file,
                 "offline": step_offline, "bad-input": step_bad_input, "phone": step_phone,
                 "keyboard": step_keyboard, "long-input": step_long_input,
                 "loading": step_loading, "input": step_input, "editing": step_editing}


def browser_missing():
    missing = [package for path, package in ((CHROMIUM, "chromium"),
                                             (CHROMEDRIVER, "chromium-driver"))
               if not os.access(path, os.X_OK)]
    if webdriver is None:
        missing.append("python3-selenium (for /usr/bin/python3)")
    return missing


def cannot_test(site):
    """The skip status where the browser is missing, None where the browser tests can run;
    a site not built yet is an error."""
    missing = browser_missing()
    if missing:
        return skip("the browser tests need " + " ".join(missing)
                    + " (as root, scripts/install-deps installs them)")
    if not os.path.isfile(os.path.join(site, "index.html")):
        raise SystemExit(f"no site in {site}: build it first")
    return None


def run_browser_step(options):
    status = cannot_test(options.site)
    if status is not None:
        return status
    c = Checks()
    with Browser(options.work) as browser:
        BROWSER_STEPS[options.step](options, browser, c)
    return c.status(f"web {options.step}")


# ---- the number table under node ------------------------------------------------


def native_table(options):
    """sine_table built for this machine with its own compiler, from the same
    sources, in a folder of its own."""
    binary = os.path.join(options.work, "native-table")
    env = {k: v for k, v in os.environ.items()
           if k not in ("CMAKE_TOOLCHAIN_FILE", "CC", "CXX", "CXXFLAGS", "LDFLAGS")}
    if not os.path.isfile(os.path.join(binary, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", options.source, "-B", binary, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release",
                        f"-DCMAKE_CXX_COMPILER={options.host_compiler}",
                        "-DPAARLO_WINDOWS_TESTS=OFF"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", binary, "--target", "sine_table"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(binary, "tests", "sine_table")


def step_sine(options):
    missing = [package for tool, package in ((options.node, "nodejs"),
                                             (options.host_compiler, "g++"))
               if not tool or not shutil.which(tool)]
    if missing:
        return skip("the web build's number table needs " + " ".join(missing)
                    + " (as root, scripts/install-deps installs them)")
    return compare_tables([native_table(options)], [options.node, options.table], "web")


def step_line(options):
    if not options.node or not shutil.which(options.node):
        return skip("the line editing's tests need nodejs"
                    " (as root, scripts/install-deps installs it)")
    env = dict(os.environ, NODE_PATH=options.modules or "")
    return subprocess.run([options.node, "--test", os.path.join(HERE, "line_test.js"),
                           os.path.join(HERE, "screen_test.js"),
                           os.path.join(HERE, "transcript_test.js")], env=env).returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", help="the built site (index.html and the rest)")
    parser.add_argument("--work", required=True, help="a folder for copies and profiles")
    parser.add_argument("--source", help="the sources, for the native number table")
    parser.add_argument("--node", help="node, which runs the web build's table")
    parser.add_argument("--table", help="the web build's sine_table (.js)")
    parser.add_argument("--host-compiler", default="", help="the machine's own C++ compiler")
    parser.add_argument("--modules", help="node_modules of the node tests (the headless terminal)")
    parser.add_argument("step", choices=list(BROWSER_STEPS) + ["sine", "line"])
    options = parser.parse_args()
    options.work = os.path.abspath(options.work)
    os.makedirs(options.work, exist_ok=True)
    if options.step == "sine":
        return step_sine(options)
    if options.step == "line":
        return step_line(options)
    options.site = os.path.abspath(options.site)
    return run_browser_step(options)


if __name__ == "__main__":
    sys.exit(main())
