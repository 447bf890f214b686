#!/usr/bin/python3
"""web_bench.py - the web page's weight, how soon it shows its first prompt, a long paste, and Lighthouse's audit.

    /usr/bin/python3 bench/web_bench.py --site build/web/site [--runs 10] [--paste 100000]
                                        [--audits 3]

It prints the size of every file of the site, raw and gzipped (as a server
that compresses sends it), and their sum beside the target of 250 KiB
gzipped; then, in headless Chromium through Selenium, the time from the
start of the navigation to the first prompt on the screen (the page's own
clock), the median of RUNS: each in a fresh browser over http, again in
one browser that has the site already (its service worker), and opened as
a file; then how long a name of PASTE characters, pasted in one piece with
a second name behind it, takes to give its result, and the longest time
between two frames meanwhile, which is how long the page stood still; then,
at a phone's size with the processor slowed down four times (as
Lighthouse's mobile audit assumes), the time to the first prompt and the
page's own long tasks until a second after it: the longest, and their time
beyond 50 ms each (what Lighthouse adds up as total blocking time).  Last,
Lighthouse's mobile audit of the site served with gzip, AUDITS times, and
the median of each figure: the four categories' scores, first and largest
contentful paint, total blocking time, time to interactive, speed index.
Lighthouse 12.2.3 comes from bench/package-lock.json (`npm ci --prefix bench
--ignore-scripts`, into bench/node_modules) and runs Debian's Chromium;
where it is not installed the audit is skipped, and said so.  It prints
figures; it passes or fails nothing.
"""

import argparse
import gzip
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

import web  # noqa: E402  (tests/web.py: the browser and the server)
import web_host  # noqa: E402  (tests/web_host.py: a server that compresses)

LIGHTHOUSE = os.path.join(HERE, "node_modules", ".bin", "lighthouse")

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


# Notes the page's long tasks, and the first prompt as MARK_PROMPT does.
MARK_TASKS = """
window.longTasks = [];
new PerformanceObserver(list => {
  for (const task of list.getEntries()) window.longTasks.push(task.duration);
}).observe({type: 'longtask', buffered: true});
""" + MARK_PROMPT


def slowed_phone(site, work, runs):
    """At a phone's size, the processor four times slower: the first prompt,
    the longest task, and the tasks' time beyond 50 ms each, until a second
    after the first prompt; a fresh browser each run."""
    server = web.Server(site)
    prompt, longest, blocking = [], [], []
    try:
        for _ in range(runs):
            with web.Browser(work) as browser:
                browser.driver.set_window_size(*web.PHONE)
                browser.driver.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": 4})
                browser.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                               {"source": MARK_TASKS})
                prompt.append(first_prompt(browser, server.url))
                time.sleep(1)
                tasks = browser.driver.execute_script("return window.longTasks")
                longest.append(max(tasks, default=0))
                blocking.append(sum(max(task - 50, 0) for task in tasks))
    finally:
        server.stop()
    return {"first prompt": prompt, "longest task": longest, "time blocked": blocking}


AUDITED = [  # {label, audit, unit}
    ("first contentful paint", "first-contentful-paint", "ms"),
    ("largest contentful paint", "largest-contentful-paint", "ms"),
    ("total blocking time", "total-blocking-time", "ms"),
    ("time to interactive", "interactive", "ms"),
    ("speed index", "speed-index", "ms"),
    ("cumulative layout shift", "cumulative-layout-shift", ""),
]
CATEGORIES = ["performance", "accessibility", "best-practices", "seo"]


def lighthouse(site, work, runs):
    """Lighthouse's mobile audit of the site served with gzip, each run in a
    fresh Chromium it starts itself; None where it is not installed."""
    if not os.access(LIGHTHOUSE, os.X_OK) or not shutil.which("node"):
        return None
    host = web_host.Host(site, compress=True)
    flags = [flag for flag in web.FLAGS if flag != "--no-sandbox" or os.geteuid() == 0]
    reports = []
    try:
        for run in range(runs):
            out = os.path.join(work, f"lighthouse-{run}.json")
            subprocess.run([LIGHTHOUSE, host.url, "--quiet", "--output=json",
                            f"--output-path={out}", "--only-categories=" + ",".join(CATEGORIES),
                            "--chrome-flags=" + " ".join(flags)],
                           env=dict(os.environ, CHROME_PATH=web.CHROMIUM), check=True,
                           stdout=subprocess.DEVNULL)
            with open(out) as f:
                reports.append(json.load(f))
    finally:
        host.stop()
    return reports


def print_lighthouse(reports):
    if reports is None:
        print(f"Lighthouse: skipped, {LIGHTHOUSE} is not installed "
              "(npm ci --prefix bench --ignore-scripts)")
        return
    print(f"Lighthouse {reports[0]['lighthouseVersion']}, mobile, the site gzipped, "
          f"{len(reports)} runs: median (each run)")
    for category in CATEGORIES:
        scores = [report["categories"][category]["score"] for report in reports]
        print(f"  {category:<30} {statistics.median(scores):>8.2f}   "
              + " ".join(f"{score:.2f}" for score in scores))
    for label, audit, unit in AUDITED:
        values = [report["audits"][audit]["numericValue"] for report in reports]
        shown = "{:.0f}" if unit else "{:.3f}"
        print(f"  {label + (', ' + unit if unit else ''):<30} "
              f"{shown.format(statistics.median(values)):>8}   "
              + " ".join(shown.format(value) for value in values))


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
    parser.add_argument("--audits", type=int, default=3, help="Lighthouse runs (0: none)")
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
        phone = slowed_phone(site, work, options.runs)
        audits = lighthouse(site, work, options.audits) if options.audits else []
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
    print(f"at {web.PHONE[0]}x{web.PHONE[1]}, the processor slowed down 4 times, ms "
          f"({options.runs} runs):")
    print(f"{'':<24} {'median':>8} {'min':>8} {'max':>8}")
    for what, ms in phone.items():
        print(f"{what:<24} {statistics.median(ms):>8.0f} {min(ms):>8.0f} {max(ms):>8.0f}")
    print()
    if options.audits:
        print_lighthouse(audits)
        print()
    print(f"weight: {packed} bytes gzipped, {packed / 1024:.1f} KiB (target at most "
          f"{TARGET_GZIP // 1024} KiB: {'met' if packed <= TARGET_GZIP else 'missed'}); "
          f"{raw} bytes raw")
    return 0


if __name__ == "__main__":
    sys.exit(main())
