#!/usr/bin/env python3
"""webkit_console.py - loads the page in WebKitGTK with its console written out, and runs a dialogue there.

    DISPLAY=:N webkit_console.py URL [URL ...]

Loads each URL in turn in one web view (so a second load of the same http
address comes from the service worker the first installed), waits for the
first prompt, inserts two names and a key for the pause as text and waits
for the next run's prompt, then says "webkit_console.py: URL ran" (or what
it waited for in vain).  The web process writes every console message to
standard output, as "URL:LINE:COLUMN: CONSOLE SOURCE LEVEL message":
tests/web_engines.py reads them from there.  WebKitWebDriver hands on no
console messages, and MiniBrowser in automation mode takes no settings.
"""

import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

TIMEOUT = 60  # seconds for each thing waited for

# How far the page is: the number of first prompts and of pauses on the screen.
PROGRESS = """
(() => {
  if (typeof term === 'undefined') return '0 0';
  const b = term.buffer.active; let prompts = 0, pauses = 0;
  for (let i = 0; i < b.length; i++) {
    const text = b.getLine(i).translateToString(true);
    prompts += text.startsWith('Gib bitte den ersten Namen ein:');
    pauses += text.startsWith('Druecken Sie eine beliebige Taste');
  }
  return prompts + ' ' + pauses;
})()
"""
INSERT = "document.execCommand('insertText', false, %s); 'inserted'"
# What the worker does once the page has loaded: installed, it keeps the site.
WORKER = """
navigator.serviceWorker && navigator.serviceWorker.controller ? 'controlled' : 'not yet'
"""


class Page:
    def __init__(self, urls):
        self.urls = list(urls)
        self.view = WebKit2.WebView()
        self.view.get_settings().set_enable_write_console_messages_to_stdout(True)
        window = Gtk.Window()
        window.add(self.view)
        window.show_all()
        self.steps = None

    def evaluate(self, script, then):
        def done(view, result):
            try:
                value = view.evaluate_javascript_finish(result).to_string()
            except GLib.Error as e:
                value = f"error: {e.message}"
            then(value)
        self.view.evaluate_javascript(script, -1, None, None, None, done)

    def until(self, script, want, then, what):
        """Asks the page again and again until the script gives `want`."""
        deadline = time.monotonic() + TIMEOUT

        def ask():
            def answered(value):
                if value == want:
                    then()
                elif time.monotonic() > deadline:
                    self.report(f"waited {TIMEOUT} s for {what}, last {value!r}")
                else:
                    GLib.timeout_add(50, ask)
            self.evaluate(script, answered)
        ask()

    def report(self, text):
        print(f"webkit_console.py: {self.urls[0]} {text}", flush=True)
        self.urls.pop(0)
        GLib.idle_add(self.next)

    def next(self):
        if not self.urls:
            Gtk.main_quit()
            return False
        url = self.urls[0]
        http = url.startswith("http")
        self.view.load_uri(url)
        insert = lambda text, then: self.evaluate(INSERT % repr(text), lambda _: then())
        self.until(PROGRESS, "1 0", lambda: insert(
            "Jürgen 😀\nAnna\n", lambda: self.until(PROGRESS, "1 1", lambda: insert(
                "x", lambda: self.until(PROGRESS, "2 1", lambda: self.until(
                    WORKER if http else "'none'", "controlled" if http else "none",
                    lambda: self.report("ran"), "the service worker"),
                    "the second run")), "the pause")), "the first prompt")
        return False


def main():
    page = Page(sys.argv[1:])
    GLib.idle_add(page.next)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
