#!/usr/bin/python3
"""web_bench.py - the web page's weight, how soon it shows its first prompt, a long paste, and Lighthouse's audit, beside the page's floor and an earlier build.

    /usr/bin/python3 bench/web_bench.py --site build/web/site [--runs 10] [--paste 100000]
                                        [--audits 3] [--rounds 5] [--baseline f6c7116]
                                        [--also LABEL=SITE]...

Last and first in importance, side by side in one run, ROUNDS times in turn
(so that the machine's load falls on each alike), medians of ROUNDS, for
the site; its floor (the same site with index.html's scripts and their
preloads taken out: what its HTML and CSS alone give); the site of the
BASELINE commit, built once by this script in a git worktree of its own
(build/web-baseline, kept for the next run); and each --also site (a
variant built by hand): Lighthouse's mobile performance score, total
blocking time and largest contentful paint; over CDP's slow 4G with the
processor slowed down four times, the first prompt in a fresh browser and
again with the site kept (its service worker), the bytes a first visit
fetches (with a key typed at the first prompt and the worker's install,
gzipped as the server sends them), and the page's longest task until a
second after the first prompt, with what ran in it (the longest script of
its long animation frame, and the frame's style and layout).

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
import re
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
SOURCE = os.path.dirname(HERE)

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


# ---- side by side: the site, its floor, an earlier build -----------------------

# CDP's (and Lighthouse's) slow 4G: 562.5 ms a request, 1.44 Mbit/s down, 675 kbit/s up.
SLOW_4G = {"offline": False, "latency": 562.5,
           "downloadThroughput": 1474.56 * 1024 / 8, "uploadThroughput": 675 * 1024 / 8}

# Notes the long tasks and long animation frames (with the scripts that ran
# in them), and the first prompt as MARK_PROMPT does.
MARK_FRAMES = MARK_TASKS + """
window.longFrames = [];
new PerformanceObserver(list => {
  for (const frame of list.getEntries())
    window.longFrames.push({start: frame.startTime, duration: frame.duration,
      layout: frame.styleAndLayoutStart ? frame.startTime + frame.duration - frame.styleAndLayoutStart : 0,
      scripts: frame.scripts.map(s => ({duration: s.duration, what: s.invokerType + ' ' + s.invoker,
                                        source: (s.sourceURL || '').split('/').pop()}))});
}).observe({type: 'long-animation-frame', buffered: true});
window.longTaskEntries = [];
new PerformanceObserver(list => {
  for (const task of list.getEntries())
    window.longTaskEntries.push({start: task.startTime, duration: task.duration});
}).observe({type: 'longtask', buffered: true});
"""


def floor_site(site, work):
    """The site with index.html's scripts and their preloads taken out."""
    floor = web.copy_site(site, work, "floor")
    path = os.path.join(floor, "index.html")
    with open(path) as f:
        html = f.read()
    html = re.sub(r"<script\b.*?</script>\n?", "", html, flags=re.S)
    html = re.sub(r'<link rel="preload"[^>]*>\n?', "", html)
    with open(path, "w") as f:
        f.write(html)
    return floor


def baseline_site(commit):
    """The site of `commit`, built once in a git worktree of its own."""
    tree = os.path.join(SOURCE, "build", "web-baseline", commit)
    site = os.path.join(tree, "build", "web", "site")
    if os.path.isfile(os.path.join(site, "sw.js")):
        return site
    if not os.path.isdir(tree):
        subprocess.run(["git", "-C", SOURCE, "worktree", "add", "--detach", tree, commit],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--preset", "web"], cwd=tree, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "web", "--target", "site"], cwd=tree,
                   check=True, stdout=subprocess.DEVNULL)
    return site


def longest_task(browser):
    """The longest task, in ms, and what ran in it, from the long animation frame around it."""
    tasks = browser.driver.execute_script("return window.longTaskEntries") or []
    frames = browser.driver.execute_script("return window.longFrames") or []
    if not tasks:
        return 0, "no task over 50 ms"
    task = max(tasks, key=lambda t: t["duration"])
    around = [f for f in frames if f["start"] <= task["start"] + 1
              and task["start"] + task["duration"] <= f["start"] + f["duration"] + 1]
    if not around or not around[0]["scripts"]:
        return task["duration"], "no script (the browser's own work)"
    frame = around[0]
    script = max(frame["scripts"], key=lambda s: s["duration"])
    return task["duration"], (f"{script['what']} ({script['source']}) {script['duration']:.0f} ms"
                              + (f", style and layout {frame['layout']:.0f} ms"
                                 if frame["layout"] >= 1 else ""))


def slow_visit(site, work, prompt):
    """Over slow 4G at four times slower: the first prompt fresh and with the
    site kept, the bytes of a first visit with a key typed at the first
    prompt and the worker's install, and the longest task.  Pages without a
    prompt (the floor) give the bytes of their load only."""
    root = os.path.join(work, "slow-host")
    shutil.rmtree(root, ignore_errors=True)
    web.copy_site(site, root, "paarlo")
    host = web_host.Host(root, compress=True)
    url = host.url + "paarlo/"
    out = {}
    try:
        with web.Browser(work) as browser:
            browser.driver.set_window_size(*web.PHONE)
            for command, args in [("Network.enable", {}),
                                  ("Network.emulateNetworkConditions", SLOW_4G),
                                  ("Emulation.setCPUThrottlingRate", {"rate": 4}),
                                  ("Page.addScriptToEvaluateOnNewDocument",
                                   {"source": MARK_FRAMES})]:
                browser.driver.execute_cdp_cmd(command, args)
            if not prompt:
                browser.driver.get(url)
                return {"bytes": host.sent}
            out["fresh"] = first_prompt(browser, url)
            time.sleep(1)
            out["longest"], out["what"] = longest_task(browser)
            browser.keys("a")
            browser.wait_for_prompt(web.FIRST, answered="a")
            browser.driver.execute_async_script(web.WORKER_READY)
            time.sleep(1)  # the manifest and its icon, where the browser asks for them
            out["bytes"] = host.sent
            out["warm"] = first_prompt(browser, url, reload=True)
    finally:
        host.stop()
    return out


def compare(sites, work, rounds):
    """Each figure for each site, ROUNDS times in turn."""
    figures = {label: {} for label in sites}
    for _ in range(rounds):
        for label, (site, prompt) in sites.items():
            got = figures[label]
            try:
                visit = slow_visit(site, work, prompt)
            except TimeoutError as error:  # said, and the round goes on
                print(f"{label}: {error}")
                visit = {}
            for key, value in visit.items():
                got.setdefault(key, []).append(value)
            reports = lighthouse(site, work, 1)
            if reports:
                report = reports[0]
                for key, value in [("performance", report["categories"]["performance"]["score"]),
                                   ("TBT", report["audits"]["total-blocking-time"]["numericValue"]),
                                   ("LCP", report["audits"]["largest-contentful-paint"]["numericValue"])]:
                    got.setdefault(key, []).append(value)
    return figures


def print_comparison(figures, rounds):
    print(f"side by side, {rounds} rounds in turn: median (each round)")
    rows = [("Lighthouse performance", "performance", "{:.2f}"), ("Lighthouse TBT, ms", "TBT", "{:.0f}"),
            ("Lighthouse LCP, ms", "LCP", "{:.0f}"),
            ("slow 4G, 4x: first prompt fresh, ms", "fresh", "{:.0f}"),
            ("slow 4G, 4x: first prompt warm, ms", "warm", "{:.0f}"),
            ("first visit, bytes gzipped", "bytes", "{:.0f}"),
            ("longest task at 4x, ms", "longest", "{:.0f}")]
    for label, got in figures.items():
        print(f"  {label}")
        for name, key, shown in rows:
            values = got.get(key)
            if values:
                print(f"    {name:<38} {shown.format(statistics.median(values)):>8}   "
                      + " ".join(shown.format(v) for v in values))
        if got.get("what"):
            at = got["longest"].index(max(got["longest"]))
            print(f"    {'the longest of them was':<38} {got['what'][at]}")
            for what in got["what"]:
                print(f"      {what}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--paste", type=int, default=100000)
    parser.add_argument("--audits", type=int, default=3, help="Lighthouse runs (0: none)")
    parser.add_argument("--rounds", type=int, default=5, help="side-by-side rounds (0: none)")
    parser.add_argument("--baseline", default="f6c7116", help="the commit to compare with")
    parser.add_argument("--also", action="append", default=[], metavar="LABEL=SITE",
                        help="another site to compare, built by hand")
    options = parser.parse_args()
    site = os.path.abspath(options.site)
    missing = web.browser_missing()
    raw, packed = weight(site)
    if missing:
        print("the timings need " + " ".join(missing))
        return 0
    with tempfile.TemporaryDirectory() as work:
        if options.rounds:
            sites = {"floor (no scripts)": (floor_site(site, work), False),
                     f"{options.baseline} (as built then)": (baseline_site(options.baseline), True),
                     "this site": (site, True)}
            for also in options.also:
                label, _, path = also.partition("=")
                sites[label] = (os.path.abspath(path), True)
            print(f"load average before the rounds: {os.getloadavg()[0]:.1f}")
            figures = compare(sites, work, options.rounds)
            print(f"load average after them: {os.getloadavg()[0]:.1f}")
            print_comparison(figures, options.rounds)
        if not options.runs:
            return 0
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
