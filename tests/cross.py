#!/usr/bin/env python3
"""cross.py - the Linux program built for another processor, run under qemu.

    cross.py --source DIR --work DIR --arch ARCH [--native-table PATH] STEP

ARCH is aarch64 (arm64), s390x (big-endian) or i686 (32-bit x86 with SSE2
arithmetic, as Paarlo.exe computes the score).  STEP is one of:
  build  cross-build paarlo and sine_table into WORK/ARCH (for i686 only sine_table)
  e2e    the end-to-end cases, the program run by qemu's user-mode emulator
  sine   the percentages shown for a million sums against the native build

Where the cross compiler or qemu is missing it names the packages and exits
77, which the test runner counts as skipped.
"""

import argparse
import os
import shutil
import subprocess
import sys

from support import compare_tables, skip

HERE = os.path.dirname(os.path.abspath(__file__))
PRESETS = {"aarch64": "arm64", "s390x": "s390x", "i686": "i686"}
# For i686 the score is what is tested: the program itself is Paarlo.exe's.
TARGETS = {"i686": ["--target", "sine_table"]}


def emulator(arch):
    return "qemu-i386-static" if arch == "i686" else f"qemu-{arch}-static"


def missing_packages(arch):
    needed = [(f"{arch}-linux-gnu-g++", f"g++-{arch}-linux-gnu"), (emulator(arch),
                                                                    "qemu-user-static")]
    return [package for tool, package in needed if not shutil.which(tool)]


def step_build(options):
    subprocess.run(["cmake", "--preset", PRESETS[options.arch], "--fresh", "-B", options.binary,
                    "-DPAARLO_WERROR=ON"], cwd=options.source, check=True)
    subprocess.run(["cmake", "--build", options.binary] + TARGETS.get(options.arch, []),
                   check=True)
    return 0


def step_e2e(options):
    return subprocess.run([sys.executable, os.path.join(HERE, "e2e.py"),
                           "--emulator", emulator(options.arch),
                           "--program", os.path.join(options.binary, "paarlo")]).returncode


def step_sine(options):
    table = os.path.join(options.binary, "tests", "sine_table")
    return compare_tables([options.native_table], [emulator(options.arch), table], options.arch)


STEPS = {"build": step_build, "e2e": step_e2e, "sine": step_sine}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--arch", required=True, choices=PRESETS)
    parser.add_argument("--native-table", help="the native build's sine_table")
    parser.add_argument("step", choices=STEPS)
    options = parser.parse_args()
    options.source = os.path.abspath(options.source)
    options.binary = os.path.join(os.path.abspath(options.work), PRESETS[options.arch])
    missing = missing_packages(options.arch)
    if missing:
        return skip(f"the {options.arch} tests need these packages: " + " ".join(missing)
                    + " (as root, scripts/install-deps installs them)")
    return STEPS[options.step](options)


if __name__ == "__main__":
    sys.exit(main())
