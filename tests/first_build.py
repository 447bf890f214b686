#!/usr/bin/env python3
"""first_build.py - the README's first command on a machine without the test tools.

Configures the default preset into a folder of its own as if GoogleTest and
valgrind were not installed, builds, and runs the program once.  Configure
must name what is missing in one line, and the program must come out whole.
"""

import argparse
import os
import shutil
import subprocess
import sys

from dialogue_text import PAUSE, transcript


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--compiler", required=True)
    options = parser.parse_args()
    shutil.rmtree(options.work, ignore_errors=True)
    configure = subprocess.run(
        ["cmake", "--preset", "default", "-B", options.work,
         f"-DCMAKE_CXX_COMPILER={options.compiler}",
         "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
         "-DPAARLO_VALGRIND=/nonexistent/valgrind"],
        cwd=options.source, capture_output=True, text=True)
    problems = []
    if configure.returncode != 0:
        problems.append(f"configure failed:\n{configure.stdout}{configure.stderr}")
    else:
        notes = [line for line in configure.stdout.splitlines() if "scripts/install-deps" in line]
        if len(notes) != 1 or "GoogleTest" not in notes[0] or "valgrind" not in notes[0]:
            problems.append(f"configure should name GoogleTest and valgrind in one line: {notes}")
        build = subprocess.run(["cmake", "--build", options.work, "--target", "paarlo"],
                               capture_output=True, text=True)
        if build.returncode != 0:
            problems.append(f"build failed:\n{build.stdout}{build.stderr}")
        else:
            run = subprocess.run([os.path.join(options.work, "paarlo")], input=b"abc\nabc\n",
                                 capture_output=True)
            want = transcript(b"abc", b"", "7.95786", 3) + PAUSE
            if run.returncode != 0 or run.stdout != want:
                problems.append(f"the program wrote {run.stdout!r}, status {run.returncode}")
    for problem in problems:
        print(f"FAIL {problem}")
    print(f"first build: {'failed' if problems else 'the program builds and runs'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
