#!/usr/bin/env python3
"""web_host.py - the page's service worker on static hosts as they are, and a new build replacing an old one.

    web_host.py --site DIR --work DIR --source DIR --cmake CMAKE STEP

Steps (headless Chromium through Selenium, as tests/web.py drives it; the
site in a folder of a web site, /paarlo/):
  hosts   hosts that cache as real ones do (Last-Modified only; every file
          to be revalidated; gzip), and one that redirects index.html to its
          folder: a first visit and a key at its first prompt ask for each
          file once, the worker's install included, and gzipped for no more
          than FIRST_VISIT bytes in all; later visits give a whole run
          online, and offline once the server is gone
  builds  a second build deployed over the first, whole and half done:
          what the worker keeps and what the page is given is one build's
          files, never some of each, and within a few visits the new one's

The second build is the first with a line added to page.js and to paarlo.js,
put together by the build's own cmake/web_site.cmake, so that its sw.js is
the one a build writes.  Where Chromium, chromedriver or Selenium is missing
it says so and exits 77, which the test runner counts as skipped.
"""

import argparse
import gzip
import hashlib
import http.server
import mimetypes
import os
import posixpath
import shutil
import subprocess
import sys
import threading

import web
from support import Checks

FOLDER = "paarlo/"  # where on the host the site is
# What a first visit may cost in all, gzipped: a page as light as a phone on a
# slow network wants it.
FIRST_VISIT = 170 * 1024
# Files of the site the worker does not keep, nor a visit over http need ask
# for: the wasm as a script (which only a page opened from the disk loads),
# and the icon only an installation of the page asks for.
NOT_KEPT = ["paarlo-wasm.js", "icon-512.png"]


class Host:
    """A static host on a free local port, from a thread of this script: the
    files of `root`, a folder's own URL giving its index.html, with the
    given headers, gzipped where `compress` and the browser takes it.  Where
    `redirect`, a request for index.html is sent to its folder (301), as
    several hosts do.  The files named `missing` it does not have.  It counts
    the requests for each file, and notes whether the service worker made
    them (its fetches are for no element: Sec-Fetch-Dest "empty"), and the
    bytes of the files it sent, as sent."""

    def __init__(self, root, headers=(), redirect=False, compress=False, missing=()):
        self.counts = {}
        self.asked = []  # (path, by the worker) in the order they came
        self.sent = 0
        lock = threading.Lock()
        host = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                asked = self.path.split("?")[0]
                path = posixpath.normpath(asked)
                if asked.endswith("/"):
                    path = posixpath.join(path, "index.html")
                name = os.path.join(root, path.lstrip("/"))
                with lock:
                    host.counts[path] = host.counts.get(path, 0) + 1
                    host.asked.append((path, self.headers.get("Sec-Fetch-Dest") == "empty"))
                if redirect and path.endswith("/index.html") and not asked.endswith("/"):
                    self.send_response(301)
                    self.send_header("Location", path[:-len("index.html")])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if (".." in path.split("/") or not os.path.isfile(name)
                        or os.path.basename(name) in missing):
                    self.send_error(404)
                    return
                with open(name, "rb") as f:
                    data = f.read()
                self.send_response(200)
                self.send_header("Content-Type",
                                 mimetypes.guess_type(name)[0] or "application/octet-stream")
                self.send_header("Last-Modified", self.date_time_string(os.stat(name).st_mtime))
                if compress:
                    self.send_header("Vary", "Accept-Encoding")
                    if "gzip" in self.headers.get("Accept-Encoding", ""):
                        data = gzip.compress(data, 6, mtime=0)
                        self.send_header("Content-Encoding", "gzip")
                for key, value in headers:
                    self.send_header(key, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                with lock:
                    host.sent += len(data)

            def log_message(self, *args):
                pass

        class Quiet(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                # A browser that moves on closes its connection; no fault of the page's.
                if not isinstance(sys.exc_info()[1], ConnectionError):
                    super().handle_error(request, client_address)

        self.httpd = Quiet(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def requests(self):
        """How often each file was asked for, the folder's own URL counted as its index.html."""
        return dict(self.counts)

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()


# The worker's state once the registration has settled: the browser's check
# for a new sw.js (which a visit starts; started here at once, so that the
# test need not wait for the browser's own moment) and any install it began
# brought to an end.
SETTLED = """
const done = arguments[arguments.length - 1];
(async () => {
  const registration = await navigator.serviceWorker.ready;
  try { await registration.update(); } catch (error) {}
  const worker = registration.installing || registration.waiting;
  if (worker)
    await new Promise(resolve => {
      const check = () => {
        if (worker.state === 'activated' || worker.state === 'redundant') resolve();
      };
      worker.addEventListener('statechange', check);
      check();
    });
  done(registration.active ? registration.active.state : 'none');
})();
"""

# Every file in every cache of this origin, as {cache + ' ' + URL: SHA-256 in hex}.
KEPT = """
const done = arguments[arguments.length - 1];
const hex = buffer => [...new Uint8Array(buffer)].map(b => b.toString(16).padStart(2, '0')).join('');
(async () => {
  const kept = {};
  for (const name of await caches.keys()) {
    const cache = await caches.open(name);
    for (const request of await cache.keys())
      kept[name + ' ' + request.url] =
        hex(await crypto.subtle.digest('SHA-256', await (await cache.match(request)).arrayBuffer()));
  }
  done(kept);
})();
"""

# What the page is given for each of the named files, as the page would ask
# for it (through the worker), as {name: SHA-256 in hex}; and the builds of
# the page and of the program that run.
SERVED = """
const names = arguments[0], done = arguments[arguments.length - 1];
const hex = buffer => [...new Uint8Array(buffer)].map(b => b.toString(16).padStart(2, '0')).join('');
(async () => {
  const served = {};
  for (const name of names)
    served[name] = hex(await crypto.subtle.digest('SHA-256', await (await fetch(name)).arrayBuffer()));
  done({served: served, running: [self.pageBuild || null, self.programBuild || null]});
})();
"""


def digests(folder):
    out = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = hashlib.sha256(f.read()).hexdigest()
    return out


def visit_and_run(c, label, browser, url):
    """A visit to the page and a whole run on it, given by the worker; False
    where the page never showed what was waited for."""
    if not web.attempt(c, label, lambda: web.fresh_page(browser, url),
                       lambda: browser.run(web.typed("abc"), web.typed("abc"))):
        return False
    web.compare_screen(c, f"{label}: a whole run", browser,
                       web.waiting_in_pause(web.run_text("abc", "abc", "15.8652", 7)))
    c.true(f"{label}: the page is the service worker's",
           browser.driver.execute_script("return !!navigator.serviceWorker.controller"))
    return True


# ---- hosts ----------------------------------------------------------------------

HOSTS = [  # {label, headers, redirects index.html to its folder, gzip}
    # (The first visit's weight is checked where the host compresses.)
    ("a host that sends Last-Modified only", [], False, False),
    ("a host that has every file revalidated and compresses",
     [("Cache-Control", "no-cache")], False, True),
    ("a host that redirects index.html to its folder", [], True, False),
]


def step_hosts(options, c):
    for label, *host_options in HOSTS:
        root = os.path.join(options.work, "host")
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
        site = web.copy_site(options.site, root, FOLDER)
        host = Host(root, *host_options)
        url = host.url + FOLDER
        stopped = False
        try:
            with web.Browser(options.work) as browser:
                if not web.attempt(c, f"{label}: a first visit",
                                   lambda: web.fresh_page(browser, url),
                                   lambda: browser.keys("a"),
                                   lambda: browser.wait_for_prompt(web.FIRST, answered="a")):
                    continue
                c.equal(f"{label}: the worker is active after a first visit",
                        browser.driver.execute_async_script(web.WORKER_READY), "activated")
                files = ["/" + FOLDER + name for name in sorted(os.listdir(site))
                         if name not in ["LICENSE-xterm.txt"] + NOT_KEPT]
                # The page and the browser (the manifest's icon) ask for each
                # file once; the worker's install only for what neither has
                # asked for yet (else its copy comes from the browser's
                # cache).  Which of the browser and the install comes first
                # is theirs to choose.  (Hence the title's icon is icon.svg: as
                # icon-192.png, the manifest's icon, it was asked for twice.)
                counts = host.requests()
                by_page, by_anyone, twice = set(), set(), []
                for path, by_worker in host.asked:
                    if path in (by_anyone if by_worker else by_page):
                        twice.append(path)
                    by_anyone.add(path)
                    if not by_worker:
                        by_page.add(path)
                c.equal(f"{label}: a first visit asks for each file once, the install included",
                        twice, [])
                c.equal(f"{label}: ... and for every file the worker keeps",
                        [path for path in files if path not in counts], [])
                c.equal(f"{label}: ... and for no file that is not the site's",
                        [path for path in counts
                         if not os.path.isfile(os.path.join(root, path.lstrip("/")))], [])
                if host_options[2]:
                    c.true(f"{label}: ... for at most {FIRST_VISIT} bytes in all",
                           host.sent <= FIRST_VISIT, f"{host.sent} bytes")
                visit_and_run(c, f"{label}: a later visit", browser, url)
                host.stop()
                stopped = True
                visit_and_run(c, f"{label}: a later visit without the server", browser, url)
        finally:
            if not stopped:
                host.stop()


# ---- builds ---------------------------------------------------------------------

# What marks each build's page and program, so that the page shows which it runs.
MARKS = {"page.js": "self.pageBuild = {build!r};\n", "paarlo.js": "self.programBuild = {build!r};\n"}


def make_build(options, build):
    """The site again with each file of MARKS marked as this build's, put
    together as the build does it (cmake/web_site.cmake, which writes sw.js)."""
    staged = os.path.join(options.work, f"staged-{build}")
    shutil.rmtree(staged, ignore_errors=True)
    os.makedirs(staged)
    names = [name for name in os.listdir(options.site)
             if name not in ("sw.js", "LICENSE-xterm.txt")]
    for name in names:
        shutil.copyfile(os.path.join(options.site, name), os.path.join(staged, name))
        if name in MARKS:
            with open(os.path.join(staged, name), "a") as f:
                f.write("\n" + MARKS[name].format(build=build))
    site = os.path.join(options.work, f"build-{build}")
    subprocess.run([options.cmake, f"-DSITE={site}",
                    "-DFILES=" + "|".join(os.path.join(staged, name) for name in names),
                    f"-DWORKER={os.path.join(options.source, 'web', 'sw.js')}",
                    f"-DLICENSE={os.path.join(options.site, 'LICENSE-xterm.txt')}",
                    "-P", os.path.join(options.source, "cmake", "web_site.cmake")], check=True)
    return site


def deploy(build, names, served):
    for name in names:
        shutil.copyfile(os.path.join(build, name), os.path.join(served, name))


HALF_DEPLOYS = [  # {label, the files of the second build deployed first}
    ("sw.js and page.js new, the program old", ["sw.js", "page.js"]),
    ("sw.js and the program new, page.js old", ["sw.js", "paarlo.js"]),
    ("everything new but sw.js", ["page.js", "paarlo.js"]),
]


def step_builds(options, c):
    old, new = make_build(options, "1"), make_build(options, "2")
    builds = {"1": digests(old), "2": digests(new)}
    # sw.js is the browser's to fetch, not the page's, and the worker does not keep it.
    differing = sorted(name for name in builds["1"]
                       if builds["1"][name] != builds["2"][name] and name != "sw.js")
    kept_names = sorted(name for name in builds["1"]
                        if name not in ["sw.js", "LICENSE-xterm.txt"] + NOT_KEPT)

    def which(name, digest):
        return [build for build, files in builds.items() if files[name] == digest]

    def visits(browser, url, label, count, want):
        """Visits, each with a whole run: each time the page runs one build's
        page and program, and the worker gives one build's files; after the
        last, the `want` build runs, and only its files are kept, every one."""
        for i in range(1, count + 1):
            what = f"{label}, visit {i}"
            if not visit_and_run(c, what, browser, url):
                return
            shown = browser.driver.execute_async_script(SERVED, differing)
            served = {name: which(name, digest) for name, digest in shown["served"].items()}
            running = shown["running"]
            c.true(f"{what}: one build's page and program run", running[0] == running[1],
                   f"page and program of builds {running}")
            # A new worker may have taken over since the page loaded (the
            # browser looks for one on each visit): any build, but one.
            c.true(f"{what}: the worker gives one build's files",
                   len({tuple(s) for s in served.values()}) == 1
                   and all(len(s) == 1 for s in served.values()),
                   f"files given from builds {served}")
            browser.driver.execute_async_script(SETTLED)
        c.equal(f"{label}: the build running after visit {count}", shown["running"], [want] * 2)
        kept = browser.driver.execute_async_script(KEPT)
        prefix = "paarlo " + url + " "
        kept_files = sorted((key.split(" ")[-1][len(url):], digest)
                            for key, digest in kept.items() if key.startswith(prefix))
        c.equal(f"{label}: what the worker keeps", kept_files,
                sorted((name, builds[want][name]) for name in kept_names))

    # Each deploy in a fresh browser, which knows only the first build.
    for label, first in HALF_DEPLOYS:
        root = os.path.join(options.work, "builds")
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
        served_dir = web.copy_site(old, root, FOLDER)
        host = Host(root)
        url = host.url + FOLDER
        try:
            with web.Browser(options.work) as browser:
                if not web.attempt(c, f"{label}: the first build, a first visit",
                                   lambda: web.fresh_page(browser, url)):
                    continue
                browser.driver.execute_async_script(SETTLED)
                visits(browser, url, f"{label}: the first build", 1, "1")
                deploy(new, first, served_dir)
                visits(browser, url, f"{label}: half deployed", 3, "1")
                deploy(new, builds["2"], served_dir)
                visits(browser, url, f"{label}: then deployed whole", 3, "2")
        finally:
            host.stop()


STEPS = {"hosts": step_hosts, "builds": step_builds}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True, help="the built site (index.html and the rest)")
    parser.add_argument("--work", required=True, help="a folder for copies and profiles")
    parser.add_argument("--source", required=True, help="the sources (web/sw.js, cmake/)")
    parser.add_argument("--cmake", default="cmake", help="cmake, which puts a build together")
    parser.add_argument("step", choices=list(STEPS))
    options = parser.parse_args()
    options.work = os.path.abspath(options.work)
    options.site = os.path.abspath(options.site)
    os.makedirs(options.work, exist_ok=True)
    status = web.cannot_test(options.site)
    if status is not None:
        return status
    c = Checks()
    STEPS[options.step](options, c)
    return c.status(f"web_host {options.step}")


if __name__ == "__main__":
    sys.exit(main())
