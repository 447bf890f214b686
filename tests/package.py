#!/usr/bin/env python3
"""package.py - the installed program and the packages, checked from outside.

    package.py --source DIR --build DIR --work DIR --version V STEP

STEP is one of:
  install   cmake --install into a DESTDIR; the installed program runs one
            end-to-end case, and man finds and renders the English page for
            the C locale and the German one for German, without a warning
  packages  the package workflow, run in two copies of the sources at
            different depths, at different times, under another time zone and
            umask: both runs give the same bytes, as SHA256SUMS says; every
            file in them carries the last commit's time, root as its owner and
            no build path; lintian finds nothing to warn of in the amd64 and
            the arm64 .deb, which hold the program and both man pages; the
            Windows zip holds Paarlo.exe and a CR LF read-me, and every file
            carries the version V; the web zip holds the site, the terminal's
            licence with it, and its page, unpacked and opened as a file in
            Chromium, gives a whole run (where Chromium is installed).  A
            time given in SOURCE_DATE_EPOCH stands instead of the commit's.
            A cross-build takes dpkg's architecture for its compiler's system
            and stops where dpkg knows none.

Where a tool a step needs is missing it names the package and exits 77,
which the test runner counts as skipped.
"""

import argparse
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tarfile
import time
import zipfile

from support import SKIP, Checks, skip

HERE = os.path.dirname(os.path.abspath(__file__))

# Where man looks for each page, and the headings each has.
PAGES = {
    "man1/paarlo.1": ("C", ["NAME", "SYNOPSIS", "DESCRIPTION", "EXAMPLE",
                            "INPUT FROM A FILE OR A PIPE", "PAUSE", "EXIT STATUS"]),
    "de/man1/paarlo.1": ("de", ["NAME", "BESCHREIBUNG", "BEISPIEL",
                                "EINGABE AUS DATEI ODER PIPE", "PAUSE", "EXIT-STATUS"]),
}


def lacking(tools):
    return [package for tool, package in tools if not shutil.which(tool)]


def check_pages(c, where, man_dir, version):
    """Both pages under man_dir (plain or gzipped): man picks each for its
    locale and renders it without a warning."""
    for page, (locale, headings) in PAGES.items():
        env = dict(os.environ, MANPATH=man_dir, MANWIDTH="80", LC_ALL="C.UTF-8")
        found = subprocess.run(["man", "-L", locale, "-w", "paarlo"], capture_output=True,
                               text=True, env=env).stdout.strip()
        path = os.path.join(man_dir, page)
        path += "" if os.path.isfile(path) else ".gz"
        c.equal(f"{where}: man finds {page} for the locale {locale}", found, path)
        if not os.path.isfile(path):
            continue
        man = subprocess.run(["man", "--warnings", "-l", path], capture_output=True, env=env)
        c.equal(f"{where}: {page} renders without a warning",
                (man.returncode, man.stderr.decode()), (0, ""))
        text = man.stdout.decode()
        c.true(f"{where}: {page} names the version", f"paarlo {version}" in text)
        c.equal(f"{where}: {page} has its headings",
                [h for h in headings if f"\n{h}\n" not in text], [])


def step_install(options):
    missing = lacking([("man", "man-db"), ("groff", "groff-base")])
    if missing:
        return skip("needs " + " ".join(missing))
    c = Checks()
    root = os.path.join(options.work, "destdir")
    shutil.rmtree(root, ignore_errors=True)
    env = dict(os.environ, DESTDIR=root)
    subprocess.run(["cmake", "--install", options.build, "--prefix", "/usr/local"],
                   env=env, check=True)
    program = os.path.join(root, "usr/local/bin/paarlo")
    c.true("bin/paarlo installed", os.access(program, os.X_OK))
    run = subprocess.run([sys.executable, os.path.join(HERE, "e2e.py"), "--program", program,
                          "--only", "typed abc abc"], capture_output=True, text=True)
    c.true("installed program passes an end-to-end case",
           run.returncode == 0 and "1 passed, 0 failed" in run.stdout, run.stdout)
    check_pages(c, "plain install", os.path.join(root, "usr/local/share/man"), options.version)
    return c.status("install")


def copy_sources(source, dest):
    """A clone of the commit the sources are at, with the working tree's
    changes laid over it: what the sources hold now, and the commit's time."""
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    subprocess.run(["git", "clone", "--quiet", "--no-hardlinks", source, dest], check=True)
    git = ["git", "-C", source, "ls-files", "-z"]
    changed = subprocess.run(git + ["--modified", "--others", "--exclude-standard"],
                             capture_output=True, check=True).stdout.split(b"\0")
    gone = subprocess.run(git + ["--deleted"], capture_output=True,
                          check=True).stdout.split(b"\0")
    for name in filter(None, (n.decode() for n in changed)):
        if os.path.isfile(os.path.join(source, name)):
            os.makedirs(os.path.dirname(os.path.join(dest, name)), exist_ok=True)
            shutil.copy(os.path.join(source, name), os.path.join(dest, name))
    for name in filter(None, (n.decode() for n in gone)):
        if os.path.lexists(os.path.join(dest, name)):
            os.remove(os.path.join(dest, name))


def run_workflow(source, env, umask):
    """cmake --workflow --preset package in source; its packages' folder."""
    log = os.path.join(os.path.dirname(source), os.path.basename(source) + ".log")
    with open(log, "w") as out:
        done = subprocess.run(["cmake", "--workflow", "--preset", "package"], cwd=source,
                              env=env, stdout=out, stderr=subprocess.STDOUT,
                              preexec_fn=lambda: os.umask(umask))
    if done.returncode:
        with open(log) as out:
            print(out.read()[-4000:])
        raise SystemExit(f"the package workflow in {source} failed")
    return os.path.join(source, "build", "package")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def tar_members(deb, part):
    tar = subprocess.run(["dpkg-deb", f"--{part}-tarfile", deb], capture_output=True,
                         check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(tar)) as t:
        return t.getmembers()


def ar_headers(deb):
    """The times and modes of the members of a .deb's outer ar archive."""
    with open(deb, "rb") as f:
        data = f.read()
    at, times, modes = 8, set(), set()
    while at + 60 <= len(data):
        header = data[at:at + 60]
        times.add(int(header[16:28]))
        modes.add(header[40:48].decode().strip())
        size = int(header[48:58])
        at += 60 + size + size % 2
    return times, modes


def files_under(root):
    return sorted(os.path.join(d, f) for d, _, files in os.walk(root) for f in files)


def check_deb(c, deb, arch, machine, options, epoch, paths):
    lintian = subprocess.run(["lintian", "--fail-on", "error,warning", deb],
                             capture_output=True, text=True)
    c.equal(f"lintian finds nothing to warn of in the {arch} .deb", lintian.returncode, 0)
    if lintian.returncode:
        print(lintian.stdout + lintian.stderr)
    fields = {field: subprocess.run(["dpkg-deb", "-f", deb, field], capture_output=True,
                                    text=True).stdout.strip()
              for field in ("Version", "Architecture")}
    c.equal(f"{arch} .deb version and architecture", fields,
            {"Version": options.version, "Architecture": arch})

    members = tar_members(deb, "fsys") + tar_members(deb, "ctrl")
    names = [m.name for m in tar_members(deb, "fsys")]
    for path in ("./usr/bin/paarlo", "./usr/share/man/man1/paarlo.1.gz",
                 "./usr/share/man/de/man1/paarlo.1.gz", "./usr/share/lintian/overrides/paarlo"):
        c.true(f"{arch} .deb holds {path}", path in names, names)
    outer_times, outer_modes = ar_headers(deb)
    c.equal(f"{arch} .deb: every time is the last commit's",
            {m.mtime for m in members} | outer_times, {epoch})
    c.equal(f"{arch} .deb: the outer members' mode is dpkg-deb's, not the umask's",
            outer_modes, {"100644"})
    c.equal(f"{arch} .deb: root owns every file",
            {(m.uid, m.gid, m.uname, m.gname) for m in members}, {(0, 0, "root", "root")})

    unpacked = os.path.join(options.work, f"unpacked-{arch}")
    shutil.rmtree(unpacked, ignore_errors=True)
    subprocess.run(["dpkg-deb", "-R", deb, unpacked], check=True)
    kind = subprocess.run(["file", "-b", os.path.join(unpacked, "usr/bin/paarlo")],
                          capture_output=True, text=True).stdout
    c.true(f"{arch} .deb holds a program for {machine}", machine in kind.lower(), kind)
    check_pages(c, f"{arch} .deb", os.path.join(unpacked, "usr/share/man"), options.version)
    contents = {os.path.relpath(f, unpacked): open(f, "rb").read() for f in files_under(unpacked)}
    c.equal(f"{arch} .deb: no file names a build folder", with_paths(contents, paths), [])


def with_paths(contents, paths):
    """The names of the files whose bytes hold one of the paths."""
    return [name for name, data in contents.items()
            if any(p.encode() in data for p in paths)]


def zip_members(c, kind, archive, epoch, paths):
    """What every zip must be: the commit's time, no owner, no build path.
    Gives the members' names, in the zip's order, and their contents."""
    with zipfile.ZipFile(archive) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        c.equal(f"{kind} zip: every time is the last commit's, in UTC (to the even second "
                "below)", {i.date_time for i in infos}, {time.gmtime(epoch - epoch % 2)[:6]})
        c.equal(f"{kind} zip: no member carries an owner or a time of its own",
                [i.filename for i in infos if i.extra], [])
        contents = {name: z.read(name) for name in names}
    c.equal(f"{kind} zip: no file names a build folder", with_paths(contents, paths), [])
    return names, contents


def check_zip(c, archive, options, epoch, paths):
    names, contents = zip_members(c, "Windows", archive, epoch, paths)
    c.equal("zip lists LIESMICH.txt and Paarlo.exe, in this order",
            names, ["LIESMICH.txt", "Paarlo.exe"])
    text = contents.get("LIESMICH.txt", b"")
    lines = text.split(b"\n")
    c.true("read-me has CR LF line ends",
           text.endswith(b"\r\n") and all(line.endswith(b"\r") for line in lines[:-1]))
    c.true("read-me names the version", options.version.encode() in text)


def check_web_zip(c, archive, options, epoch, paths):
    names, contents = zip_members(c, "web", archive, epoch, paths)
    c.equal("web zip: its members in the order of their names", names, sorted(names))
    c.true("web zip: index.html at the top, to open by double-click", "index.html" in names,
           names)
    mit = [name for name, data in contents.items()
           if b"The xterm.js authors" in data and b"Permission is hereby granted" in data]
    c.true("web zip: the terminal's licence is in it", bool(mit), names)
    c.true("web zip: the licence of the terminal's Unicode 11 addon is in it",
           any(b"Copyright (c) 2019, The xterm.js authors" in contents[name] for name in mit), mit)
    unpacked = os.path.join(options.work, "unpacked-web")
    shutil.rmtree(unpacked, ignore_errors=True)
    with zipfile.ZipFile(archive) as z:
        z.extractall(unpacked)
    run = subprocess.run([sys.executable, os.path.join(HERE, "web.py"), "--site", unpacked,
                          "--work", os.path.join(options.work, "web-zip"), "file"],
                         capture_output=True, text=True)
    if run.returncode == SKIP:
        print("web zip: not opened, " + run.stdout.strip())
        return
    c.true("web zip: its page, unpacked and opened as a file, gives a whole run",
           run.returncode == 0 and " 0 failed" in run.stdout, run.stdout + run.stderr)


def check_architectures(c, options):
    """A configure of a cross-build whose compiler answers for the system
    given: the Debian architecture dpkg knows for it, or a stop."""
    rows = [  # {label, compiler's system, architecture or None for a stop}
        ("riscv64, which no table of ours lists", "riscv64-linux-gnu", "riscv64"),
        ("ppc64el, a name other than the processor's", "powerpc64le-linux-gnu", "ppc64el"),
        ("a system dpkg does not know", "vax-unknown-ultrix", None),
    ]
    for label, system, want in rows:
        work = os.path.join(options.work, "architecture", system)
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        compiler = os.path.join(work, "c++")
        with open(compiler, "w") as f:
            f.write(f'#!/bin/sh\n[ "$1" = -dumpmachine ] && {{ echo {system}; exit 0; }}\n'
                    'exec c++ "$@"\n')
        os.chmod(compiler, 0o755)
        run = subprocess.run(["cmake", "-S", options.source, "-B", os.path.join(work, "build"),
                              "-G", "Ninja", "-DCMAKE_SYSTEM_NAME=Linux",
                              f"-DCMAKE_CXX_COMPILER={compiler}", "-DPAARLO_PACKAGE=ON",
                              "-DPAARLO_TESTS=OFF"], capture_output=True, text=True)
        if want is None:
            c.equal(f"{label}: configure stops", run.returncode != 0, True)
            c.true(f"{label}: and says for which system",
                   f"No Debian architecture for {system}" in run.stderr, run.stderr[-2000:])
            continue
        config = os.path.join(work, "build", "CPackConfig.cmake")
        got = None
        if run.returncode == 0:
            with open(config) as f:
                wanted = 'set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "'
                got = [line.strip()[len(wanted):-2] for line in f if line.startswith(wanted)]
        c.equal(f"{label}: the .deb's architecture", got, [want])


def step_packages(options):
    missing = lacking([("lintian", "lintian"), ("dpkg-shlibdeps", "dpkg-dev"),
                       ("i686-w64-mingw32-g++", "g++-mingw-w64-i686"), ("git", "git"),
                       ("icotool", "icoutils"), ("aarch64-linux-gnu-g++", "g++-aarch64-linux-gnu"),
                       ("file", "file"), ("man", "man-db"), ("sha256sum", "coreutils"),
                       ("emcc", "emscripten"), ("npm", "npm")])
    if missing:
        return skip("needs " + " ".join(missing))
    c = Checks()
    check_architectures(c, options)

    # Two runs that share nothing but the commit: the caller's time is not
    # given, so the commit's stands in.  The second copy is made from the
    # first, so that both hold the same sources even where the work tree
    # moves on meanwhile.
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    first = os.path.join(options.work, "reproduce", "a")
    second = os.path.join(options.work, "reproduce", "one", "two", "three", "b")
    copy_sources(options.source, first)
    copy_sources(first, second)
    epoch = int(subprocess.run(["git", "-C", first, "log", "-1", "--format=%ct"],
                               capture_output=True, text=True, check=True).stdout)
    packages = run_workflow(first, env, 0o022)
    time.sleep(2)  # so that the second run cannot fall in the same second
    again = run_workflow(second, dict(env, TZ="UTC-14"), 0o002)

    names = [f"paarlo_{options.version}_amd64.deb", f"paarlo_{options.version}_arm64.deb",
             f"Paarlo-{options.version}-win32.zip", f"Paarlo-{options.version}-web.zip"]
    for name in names:
        made = [os.path.isfile(os.path.join(d, name)) for d in (packages, again)]
        c.equal(f"{name} made by both runs", made, [True, True])
        if all(made):
            c.equal(f"{name}: the same bytes from both runs",
                    sha256(os.path.join(again, name)), sha256(os.path.join(packages, name)))
    for where in (packages, again):
        listed = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=where,
                                capture_output=True, text=True)
        c.equal(f"SHA256SUMS in {os.path.relpath(where, options.work)} matches",
                (listed.returncode, sorted(line.split(":")[0]
                                           for line in listed.stdout.splitlines())),
                (0, sorted(names)))

    paths = [os.path.realpath(options.source), first, second]
    for arch, machine in (("amd64", "x86-64"), ("arm64", "aarch64")):
        deb = os.path.join(packages, f"paarlo_{options.version}_{arch}.deb")
        if os.path.isfile(deb):
            check_deb(c, deb, arch, machine, options, epoch, paths)
    archive = os.path.join(packages, names[2])
    if os.path.isfile(archive):
        check_zip(c, archive, options, epoch, paths)
    archive = os.path.join(packages, names[3])
    if os.path.isfile(archive):
        check_web_zip(c, archive, options, epoch, paths)

    # A plain install of the same build: the Linux program and its documents only.
    root = os.path.join(options.work, "package-destdir")
    shutil.rmtree(root, ignore_errors=True)
    subprocess.run(["cmake", "--install", packages, "--prefix", "/usr/local"],
                   env=dict(os.environ, DESTDIR=root), check=True, capture_output=True)
    installed = [os.path.relpath(f, root) for f in files_under(root)]
    c.equal("a plain install holds neither the Windows files, the site nor the lintian "
            "overrides", [p for p in installed if p.endswith((".exe", "LIESMICH.txt", ".html"))
                          or "lintian" in p], [])
    c.true("a plain install holds the program", "usr/local/bin/paarlo" in installed, installed)
    check_pages(c, "plain install", os.path.join(root, "usr/local/share/man"), options.version)

    # Last, as it makes the packages again: a time the caller gives stands.
    given = 1234567890
    subprocess.run(["cpack", "--config", "CPackConfig.cmake"], cwd=packages, check=True,
                   env=dict(env, SOURCE_DATE_EPOCH=str(given)), capture_output=True)
    deb = os.path.join(packages, names[0])
    c.equal("with SOURCE_DATE_EPOCH given, the .deb carries its time",
            {m.mtime for m in tar_members(deb, "fsys")} | ar_headers(deb)[0], {given})
    for name in names[2:]:
        with zipfile.ZipFile(os.path.join(packages, name)) as z:
            c.equal(f"with SOURCE_DATE_EPOCH given, {name} carries its time",
                    {i.date_time for i in z.infolist()}, {time.gmtime(given)[:6]})
    return c.status("packages")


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
