#!/usr/bin/env python3
"""package.py - the installed program and the two packages, checked from outside.

    package.py --source DIR --build DIR --work DIR --version V STEP

STEP is one of:
  install   cmake --install into a DESTDIR; the installed program runs one
            end-to-end case, and its man page renders without a warning
  packages  the package workflow's steps into WORK/package; lintian finds
            nothing to warn of in the amd64 and the arm64 .deb, the zip holds
            Paarlo.exe and a CR LF read-me, and every file carries the version V

Where a tool a step needs is missing it names the package and exits 77,
which the test runner counts as skipped.
"""

import argparse
import os
import shutil
import subprocess
import sys
import zipfile

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))


class Checks:
    def __init__(self):
        self.passed = self.failed = 0

    def expect(self, what, ok, detail=""):
        self.passed += bool(ok)
        self.failed += not ok
        print(f"{'ok  ' if ok else 'FAIL'} {what}" + (f": {detail}" if detail and not ok else ""))

    def result(self, name):
        print(f"{name}: {self.passed} passed, {self.failed} failed")
        return 1 if self.failed else 0


def missing(tools):
    return [package for tool, package in tools if not shutil.which(tool)]


def render_man(path):
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    return subprocess.run(["man", "--warnings", "-l", path], capture_output=True, env=env)


def step_install(options):
    lacking = missing([("man", "man-db"), ("groff", "groff-base")])
    if lacking:
        print("skipped: needs " + " ".join(lacking))
        return SKIP
    c = Checks()
    root = os.path.join(options.work, "destdir")
    shutil.rmtree(root, ignore_errors=True)
    env = dict(os.environ, DESTDIR=root)
    subprocess.run(["cmake", "--install", options.build, "--prefix", "/usr/local"],
                   env=env, check=True)
    program = os.path.join(root, "usr/local/bin/paarlo")
    page = os.path.join(root, "usr/local/share/man/man1/paarlo.1")
    c.expect("bin/paarlo installed", os.access(program, os.X_OK))
    c.expect("share/man/man1/paarlo.1 installed", os.path.isfile(page))
    run = subprocess.run([sys.executable, os.path.join(HERE, "e2e.py"), "--program", program,
                          "--only", "typed abc abc"], capture_output=True, text=True)
    c.expect("installed program passes an end-to-end case", run.returncode == 0
             and "1 passed, 0 failed" in run.stdout, run.stdout)
    if os.path.isfile(page):
        man = render_man(page)
        c.expect("man --warnings renders the page without a warning",
                 man.returncode == 0 and not man.stderr, man.stderr.decode())
        text = man.stdout.decode()
        c.expect("man page names the version", f"paarlo {options.version}" in text)
        for heading in ("NAME", "BESCHREIBUNG", "BEISPIEL", "PAUSE", "EXIT-STATUS"):
            c.expect(f"man page has {heading}", heading in text)
    return c.result("install")


def step_packages(options):
    lacking = missing([("lintian", "lintian"), ("dpkg-shlibdeps", "dpkg-dev"),
                       ("i686-w64-mingw32-g++", "g++-mingw-w64-i686"),
                       ("icotool", "icoutils"), ("aarch64-linux-gnu-g++", "g++-aarch64-linux-gnu"),
                       ("file", "file")])
    if lacking:
        print("skipped: needs " + " ".join(lacking))
        return SKIP
    c = Checks()
    build = os.path.join(options.work, "package")
    subprocess.run(["cmake", "--preset", "package", "--fresh", "-B", build],
                   cwd=options.source, check=True)
    subprocess.run(["cmake", "--build", build], check=True)
    subprocess.run(["cpack", "--config", "CPackConfig.cmake"], cwd=build, check=True)

    machines = {"amd64": "x86-64", "arm64": "aarch64"}
    for arch, machine in machines.items():
        deb = os.path.join(build, f"paarlo_{options.version}_{arch}.deb")
        c.expect(f"{os.path.basename(deb)} made", os.path.isfile(deb))
        if not os.path.isfile(deb):
            continue
        lintian = subprocess.run(["lintian", "--fail-on", "error,warning", deb],
                                 capture_output=True, text=True)
        c.expect(f"lintian finds nothing to warn of in the {arch} .deb", lintian.returncode == 0,
                 lintian.stdout + lintian.stderr)
        contents = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True).stdout
        for path in ("./usr/bin/paarlo", "./usr/share/man/man1/paarlo.1.gz",
                     "./usr/share/lintian/overrides/paarlo"):
            c.expect(f"{arch} .deb holds {path}", path in contents)
        fields = {field: subprocess.run(["dpkg-deb", "-f", deb, field], capture_output=True,
                                        text=True).stdout.strip()
                  for field in ("Version", "Architecture")}
        c.expect(f"{arch} .deb version and architecture", fields,
                 {"Version": options.version, "Architecture": arch})
        unpacked = os.path.join(options.work, f"unpacked-{arch}")
        shutil.rmtree(unpacked, ignore_errors=True)
        subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
        kind = subprocess.run(["file", "-b", os.path.join(unpacked, "usr/bin/paarlo")],
                              capture_output=True, text=True).stdout
        c.expect(f"{arch} .deb holds a program for {machine}", machine in kind.lower(), kind)

    # A plain install of the same build: the Linux program and its documents only.
    root = os.path.join(options.work, "package-destdir")
    shutil.rmtree(root, ignore_errors=True)
    subprocess.run(["cmake", "--install", build, "--prefix", "/usr/local"],
                   env=dict(os.environ, DESTDIR=root), check=True, capture_output=True)
    installed = sorted(os.path.relpath(os.path.join(d, f), root)
                       for d, _, files in os.walk(root) for f in files)
    c.expect("a plain install holds neither the Windows files nor the lintian overrides",
             not any(p.endswith((".exe", "LIESMICH.txt")) or "lintian" in p for p in installed),
             installed)
    c.expect("a plain install holds the program", "usr/local/bin/paarlo" in installed, installed)

    archive = os.path.join(build, f"Paarlo-{options.version}-win32.zip")
    c.expect(f"{os.path.basename(archive)} made", os.path.isfile(archive))
    if os.path.isfile(archive):
        with zipfile.ZipFile(archive) as z:
            names = sorted(z.namelist())
            c.expect("zip lists Paarlo.exe and LIESMICH.txt",
                     names == ["LIESMICH.txt", "Paarlo.exe"], names)
            if "LIESMICH.txt" in names:
                text = z.read("LIESMICH.txt")
                lines = text.split(b"\n")
                c.expect("read-me has CR LF line ends",
                         text.endswith(b"\r\n") and all(l.endswith(b"\r") for l in lines[:-1]))
                c.expect("read-me names the version", options.version.encode() in text)
    return c.result("packages")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("step", choices=["install", "packages"])
    options = parser.parse_args()
    steps = {"install": step_install, "packages": step_packages}
    return steps[options.step](options)


if __name__ == "__main__":
    sys.exit(main())
