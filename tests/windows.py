#!/usr/bin/env python3
"""windows.py - builds Paarlo.exe and tests it from outside and under Wine.

    windows.py --source DIR --work DIR STEP

STEP is one of:
  build         cross-build Paarlo.exe (and sine_table.exe) into WORK/windows
  e2e           the end-to-end cases under Wine
  exe           the file itself: machine, subsystem, imports, version block, icon
  sine          Windows and Linux show the same percentage for a million sums
  reproducible  a second build in another folder gives the same bytes
  sine-all      the same as sine for all 2^32 sums (slow; not part of the suite)

Where a tool these steps need is missing it names the packages and exits 77,
which the test runner counts as skipped.
"""

import argparse
import importlib.util
import os
import shutil
import subprocess
import sys

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
NEEDED = [  # (what is needed, how to tell it is there, Debian package)
    ("i686-w64-mingw32-g++", shutil.which, "g++-mingw-w64-i686"),
    ("i686-w64-mingw32-windres", shutil.which, "binutils-mingw-w64-i686"),
    ("icotool", shutil.which, "icoutils"),
    ("wine", shutil.which, "wine wine32:i386"),
    ("pefile", importlib.util.find_spec, "python3-pefile"),
]


def missing_packages():
    return [package for name, found, package in NEEDED if not found(name)]


def wine_runs(work):
    """Whether Wine starts here: it is a 32-bit program, and some kernels run none."""
    try:
        return subprocess.run(["wine", "cmd", "/c", "exit"], env=wine_environment(work),
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=600).returncode == 0
    except subprocess.TimeoutExpired:
        return False


def wine_environment(work):
    env = dict(os.environ)
    env.update(WINEPREFIX=os.path.join(work, "wine"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")  # no Mono or Gecko installer
    return env


def build(source, binary):
    subprocess.run(["cmake", "--preset", "windows", "--fresh", "-B", binary, "-DPAARLO_WERROR=ON"],
                   cwd=source, check=True)
    subprocess.run(["cmake", "--build", binary], check=True)


def step_build(options):
    build(options.source, os.path.join(options.work, "windows"))
    # Wine makes its prefix on first use: here, not inside a timed case.
    if not wine_runs(options.work):
        print("Wine does not start on this machine: the steps that run Paarlo.exe are skipped")
    return 0


def step_e2e(options):
    exe = os.path.join(options.work, "windows", "Paarlo.exe")
    return subprocess.run([sys.executable, os.path.join(HERE, "e2e.py"), "--wine",
                           "--program", exe], env=wine_environment(options.work)).returncode


def step_exe(options):
    exe = os.path.join(options.work, "windows", "Paarlo.exe")
    return subprocess.run([sys.executable, os.path.join(HERE, "check_exe.py"), exe]).returncode


def sine_outputs(options, args):
    """The Linux and the Windows sine_table on the same sums, run side by side."""
    exe = os.path.join(options.work, "windows", "tests", "sine_table.exe")
    native = subprocess.Popen([options.native_table] + args, stdout=subprocess.PIPE)
    windows = subprocess.Popen(["wine", exe] + args, stdout=subprocess.PIPE,
                               env=wine_environment(options.work))
    outputs = []
    for proc in (native, windows):
        out, _ = proc.communicate()
        if proc.returncode != 0:
            raise RuntimeError(f"{proc.args} ended with status {proc.returncode}")
        outputs.append(out.replace(b"\r\n", b"\n").split(b"\n"))
    return outputs


def compare(native, windows):
    differ = [(a, b) for a, b in zip(native, windows) if a != b]
    for a, b in differ[:20]:
        print(f"Linux {a.decode()}  Windows {b.decode()}")
    if len(native) != len(windows):
        print(f"Linux gave {len(native)} lines, Windows {len(windows)}")
        return 1
    return 1 if differ else 0


def step_sine(options):
    # 1,049,339 sums, 4093 apart, from the smallest to the largest 32-bit sum
    native, windows = sine_outputs(options, ["-2147483648", "4093", "1049339"])
    status = compare(native, windows)
    print(f"sine: {len(native) - 1} sums compared, {'no' if status == 0 else 'some'} differences")
    return status


def step_sine_all(options):
    native, windows = sine_outputs(options, ["--digest", "-2147483648", "1", str(2 ** 32)])
    status = 0
    for a, b in zip(native, windows):
        if a != b:
            status = 1
            start = a.split()[0].decode()
            print(f"block from {start} differs; listing it")
            compare(*sine_outputs(options, [start, "1", str(2 ** 20)]))
    print(f"sine-all: {len(native) - 1} blocks of 2^20 sums compared")
    return status


def step_reproducible(options):
    again = os.path.join(options.work, "windows-built-again-elsewhere")
    shutil.rmtree(again, ignore_errors=True)
    build(options.source, again)
    first = open(os.path.join(options.work, "windows", "Paarlo.exe"), "rb").read()
    second = open(os.path.join(again, "Paarlo.exe"), "rb").read()
    same = first == second
    print(f"reproducible: {len(first)} and {len(second)} bytes, {'identical' if same else 'DIFFERENT'}")
    return 0 if same else 1


NEEDS_WINE = {"e2e", "sine", "sine-all"}
STEPS = {"build": step_build, "e2e": step_e2e, "exe": step_exe, "sine": step_sine,
         "sine-all": step_sine_all, "reproducible": step_reproducible}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--native-table", help="the Linux build's sine_table")
    parser.add_argument("step", choices=STEPS)
    options = parser.parse_args()
    options.source, options.work = os.path.abspath(options.source), os.path.abspath(options.work)
    missing = missing_packages()
    if missing:
        print("skipped: the Windows tests need these packages: " + " ".join(missing))
        print("as root, scripts/install-deps installs them")
        return SKIP
    if options.step in NEEDS_WINE and not wine_runs(options.work):
        print("skipped: Wine does not start on this machine (it cannot run 32-bit programs:"
              " `wine cmd /c exit` fails)")
        return SKIP
    return STEPS[options.step](options)


if __name__ == "__main__":
    sys.exit(main())
