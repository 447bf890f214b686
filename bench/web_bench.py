#!/usr/bin/python3
"""web_bench.py - the web page's weight, how soon it shows its first prompt, and a long paste.

    /usr/bin/python3 bench/web_bench.py --site build/web/site [--runs 10] [--paste 100000]

It prints the size of every file of the site, raw and gzipped (as a server
that compresses sends it), and their sum beside the target of 250 KiB
gzipped; then, in headless Chromium through Selenium, the time from the
start of the navigation to the first prompt on the screen (the page's own
clock), the median of RUNS: each in a fresh browser over http, again in
one browser that has the site already (its service worker), and opened as
a file; then how long a name of PASTE characters, pasted in one piece with
a second name behind it, takes to give its result, and the longest time
between two frames meanwhile, which is how long the page stood still.  It
prints figures; it passes or fails nothing.
"""

import argparse
import gzip
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

import web  # noqa: E402  (tests/web.py: the browser and the server)

TARGET_GZIP = 250 * 1024

# Notes the page's clock when the first prompt is on the page's rows.
MARK_PROMPT = """
new MutationObserver((_, observer) => {
  const rows = document.querySelector('.xterm-rows');
  if (rows && rows.textContent.includes('Gib bitte den ersten Namen ein:')) {
    window.firstPrompt = performance.now();
    observer.disconnect();
  }
}).observe(document, {childList: true, subtree: true, characterData: true});
"""

# Pastes the text, then watches each frame until the pause shows.
TIME_PASTE = """
const text = arguments[0], done = arguments[arguments.length - 1];
const rows = document.querySelector('.xterm-rows');
const start = performance.now();
let last = start, worst = 0;
function frame(now) {
  worst = Math.max(worst, now - last);
  last = now;
  if (rows.textContent.includes('Druecken Sie eine beliebige Taste'))
    done({ms: performance.now() - start, worst: worst});
  else
    requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
const data = new DataTransfer();
data.setData('text/plain', text);
document.querySelector('.xterm-helper-textarea').dispatchEvent(
  new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
"""


def weight(site):
    print(f"{'file':<40} {'bytes':>10} {'gzip -9':>10}")
    raw = packed = 0
    for folder, _, files in sorted(os.walk(site)):
        for name in sorted(files):
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                data = f.read()
            size = len(gzip.compress(data, 9, mtime=0))
            raw += len(data)
            packed += size
            print(f"{os.path.relpath(path, site):<40} {len(data):>10} {size:>10}")
    print(f"{'the site':<40} {raw:>10} {packed:>10}")
    return raw, packed


def first_prompt(browser, url, reload=False):
    """Milliseconds from the navigation's start to the first prompt."""
    if reload:
        browser.driver.refresh()
    else:
        browser.driver.get(url)
    # The terminal's buffer holds the prompt before its rows are drawn: the
    # mark comes with the drawing.
    deadline = time.monotonic() + web.TIMEOUT
    while time.monotonic() < deadline:
        try:
            mark = browser.driver.execute_script("return window.firstPrompt")
        except web.WebDriverException:  # the page is still loading
            mark = None
        if mark is not None:
            return mark
        time.sleep(0.02)
    raise TimeoutError(f"no first prompt within {web.TIMEOUT} s")


def marking_browser(work):
    browser = web.Browser(work)
    browser.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                   {"source": MARK_PROMPT})
    return browser


def navigation(site, work, runs):
    server = web.Server(site)
    file_url = "file://" + os.path.join(site, "index.html")
    times = {"fresh browser, http": [], "site kept, http": [], "opened as a file": []}
    try:
        for _ in range(runs):
            with marking_browser(work) as browser:
                times["fresh browser, http"].append(first_prompt(browser, server.url))
        with marking_browser(work) as browser:
            first_prompt(browser, server.url)
            browser.driver.execute_async_script(web.WORKER_READY)
            for _ in range(runs):
                times["site kept, http"].append(first_prompt(browser, server.url, reload=True))
            for _ in range(runs):
                times["opened as a file"].append(first_prompt(browser, file_url))
    finally:
        server.stop()
    return times


def paste(site, work, size, runs):
    """Times of the pastes, each in a fresh page; a wrong result is said."""
    server = web.Server(site)
    name = web.long_name(size)
    tail = " und abc ergaenzen sich zu " + web.percent_shown(name, "abc")[0] + "%"
    results = []
    try:
        with web.Browser(work) as browser:
            for _ in range(runs):
                web.fresh_page(browser, server.url)
                results.append(browser.driver.execute_async_script(TIME_PASTE,
                                                                   name + "\nabc\n"))
                lines = browser.lines()
                if len(lines) < 3 or not lines[-3].endswith(tail):
                    print(f"the paste gave a wrong result: {lines[-3:]!r}")
    finally:
        server.stop()
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--paste", type=int, default=100000)
    options = parser.parse_args()
    site = os.path.abspath(options.site)
    missing = web.browser_missing()
    raw, packed = weight(site)
    if missing:
        print("the timings need " + " ".join(missing))
        return 0
    with tempfile.TemporaryDirectory() as work:
        times = navigation(site, work, options.runs)
        pastes = paste(site, work, options.paste, max(options.runs // 2, 1))
    print()
    print(f"from navigation to the first prompt, ms ({options.runs} runs each):")
    print(f"{'':<24} {'median':>8} {'min':>8} {'max':>8}")
    for what, ms in times.items():
        print(f"{what:<24} {statistics.median(ms):>8.0f} {min(ms):>8.0f} {max(ms):>8.0f}")
    print()
    print(f"a name of {options.paste} characters pasted with a second one, {len(pastes)} runs:")
    print(f"  until the result and the pause show: median "
          f"{statistics.median(p['ms'] for p in pastes):.0f} ms, "
          f"longest {max(p['ms'] for p in pastes):.0f} ms")
    print(f"  longest time between two frames meanwhile: median "
          f"{statistics.median(p['worst'] for p in pastes):.0f} ms, "
          f"longest {max(p['worst'] for p in pastes):.0f} ms")
    print()
    print(f"weight: {packed} bytes gzipped, {packed / 1024:.1f} KiB (target at most "
          f"{TARGET_GZIP // 1024} KiB: {'met' if packed <= TARGET_GZIP else 'missed'}); "
          f"{raw} bytes raw")
    return 0


if __name__ == "__main__":
    sys.exit(main())
