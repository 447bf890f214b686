#!/usr/bin/env python3
"""first_build.py - the README's first command on machines unlike this one.

Each row configures a preset into a folder of its own, with a compiler that
behaves as another machine's does or with the test tools left out, builds the
program and runs it once.  Configure must say in one line each what it left
out or did instead, and the program must come out whole: statically linked
where this compiler can link a program statically, and hardened either way.
"""

import argparse
import os
import shutil
import stat
import subprocess
import sys

from dialogue_text import PAUSE, transcript
from support import Checks

HERE = os.path.dirname(os.path.abspath(__file__))
INSTALL_NOTE = "scripts/install-deps"
DYNAMIC_NOTE = "linked dynamically"

# Ubuntu's gcc defines _FORTIFY_SOURCE itself whenever it optimises.
FORTIFYING = """#!/bin/sh
exec "{compiler}" -D_FORTIFY_SOURCE=3 "$@"
"""

# A C library without its static archive: a static link fails as a missing
# libc.a makes it fail; everything else is the compiler's own.
NO_LIBC_A = """#!/bin/sh
link=yes static=no
for arg in "$@"; do
    case $arg in
        -c|-E|-S) link=no ;;
        -static|-static-pie) static=yes ;;
    esac
done
if [ $link = yes ] && [ $static = yes ]; then
    echo "ld: cannot find -lc: No such file or directory" >&2
    exit 1
fi
exec "{compiler}" "$@"
"""

# label, preset, compiler wrapper (None: the compiler itself), cache entries,
# whether configure must name the test tools it left out, and whether a static
# link can be made with the wrapper (where the compiler itself can make one).
ROWS = [
    ("only a compiler, CMake and Ninja", "default", None,
     ["-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DPAARLO_VALGRIND=/nonexistent/valgrind"],
     True, True),
    ("a compiler that defines _FORTIFY_SOURCE itself, warnings as errors", "ci", FORTIFYING,
     [], False, True),
    ("no static C library", "default", NO_LIBC_A, [], False, False),
]


def links_statically(compiler, work):
    """Whether the compiler can link a program statically here, as PIE or not."""
    source = os.path.join(work, "probe.cpp")
    with open(source, "w") as f:
        f.write("int main() { return 0; }\n")
    return any(subprocess.run([compiler, flag, source, "-o", os.path.join(work, "probe")],
                              capture_output=True).returncode == 0
               for flag in ("-static-pie", "-static"))


def wrapper(work, script, compiler):
    path = os.path.join(work, "compiler")
    with open(path, "w") as f:
        f.write(script.format(compiler=compiler))
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def is_dynamic(program):
    segments = subprocess.run(["readelf", "-lW", program], capture_output=True, text=True)
    return " INTERP " in segments.stdout


def build_row(c, options, number, row, static_here):
    label, preset, script, entries, names_tools, static_with_it = row
    dynamic = not (static_with_it and static_here)
    work = os.path.join(options.work, f"row-{number}")
    os.makedirs(work)
    compiler = wrapper(work, script, options.compiler) if script else options.compiler
    build = os.path.join(work, "build")
    # (another machine's configure, which CI's rule that every test runs is not for)
    env = {name: value for name, value in os.environ.items() if name != "CI"}
    configure = subprocess.run(["cmake", "--preset", preset, "-B", build,
                                f"-DCMAKE_CXX_COMPILER={compiler}", *entries],
                               cwd=options.source, capture_output=True, text=True, env=env)
    if not c.true(f"{label}: configure", configure.returncode == 0,
                  configure.stdout[-3000:] + configure.stderr[-3000:]):
        return
    lines = configure.stdout.splitlines()
    tools = [line for line in lines if INSTALL_NOTE in line]
    c.equal(f"{label}: lines naming the test tools left out", len(tools), int(names_tools))
    if names_tools:
        c.true(f"{label}: GoogleTest and valgrind named",
               all(tool in "".join(tools) for tool in ("GoogleTest", "valgrind")), f"{tools}")
    c.equal(f"{label}: lines saying the program is linked dynamically",
            sum(DYNAMIC_NOTE in line for line in lines), int(dynamic))
    made = subprocess.run(["cmake", "--build", build, "--target", "paarlo"],
                          capture_output=True, text=True)
    if not c.true(f"{label}: build", made.returncode == 0, made.stdout[-3000:]):
        return
    program = os.path.join(build, "paarlo")
    run = subprocess.run([program], input=b"abc\nabc\n", capture_output=True)
    c.equal(f"{label}: a run", (run.returncode, run.stdout),
            (0, transcript(b"abc", b"", "7.95786", 3) + PAUSE))
    c.equal(f"{label}: linked dynamically", is_dynamic(program), dynamic)
    hardened = subprocess.run([sys.executable, os.path.join(HERE, "check_elf.py"), program],
                              capture_output=True, text=True)
    c.true(f"{label}: hardened", hardened.returncode == 0, hardened.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--compiler", required=True)
    options = parser.parse_args()
    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    static_here = links_statically(options.compiler, options.work)
    print(f"     the compiler {'can' if static_here else 'cannot'} link statically here")
    c = Checks()
    for number, row in enumerate(ROWS):
        build_row(c, options, number, row, static_here)
    return c.status("first build")


if __name__ == "__main__":
    sys.exit(main())
