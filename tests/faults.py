#!/usr/bin/env python3
"""faults.py - the program under read errors, a memory limit, valgrind and signals.

Every case runs the built program end to end and compares what it wrote and
how it ended.  Expected percentages were worked out by hand from the bytes.
"""

import argparse
import os
import resource
import signal
import subprocess
import sys
import tempfile
import threading
import time

from dialogue_text import FIRST, INTRO, PAUSE, SECOND, transcript

TIMEOUT = 120


# Bytes on standard input, how many of them read() hands over before it fails
# with EIO, and the names, percentage and dashes that must come out.
READ_FAULTS = [
    ("read error in the middle of the first line", b"abcdef\nxyz\n", 2,
     (b"ab", b"", "81.1603", 40)),
    ("read error before any byte", b"abc\nxyz\n", 0, (b"", b"", "0", 0)),
    ("read error after the first line", b"abc\nxyz\n", 4, (b"abc", b"", "7.95786", 3)),
]

# Which signal, sent while the program waits at which point, and that it ends
# the program as its default action does.
SIGNALS = [
    ("SIGINT while a name is awaited", FIRST, signal.SIGINT),
    ("SIGTERM while a name is awaited", SECOND, signal.SIGTERM),
    ("SIGQUIT during the pause", PAUSE[:-1], signal.SIGQUIT),
    ("SIGUSR1 during the pause", PAUSE[:-1], signal.SIGUSR1),
]


class Suite:
    def __init__(self, options, workdir):
        self.options = options
        self.workdir = workdir
        self.passed = self.failed = 0

    def report(self, name, problems):
        print(f"{'FAIL' if problems else 'ok  '} {name}")
        for problem in problems:
            print(f"     {problem}")
        self.passed += not problems
        self.failed += bool(problems)

    def skip(self, name, why):
        print(f"skip {name}: {why}")

    def input_file(self, data):
        path = os.path.join(self.workdir, "input")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def check_run(self, name, argv, data, want, env=None):
        with open(self.input_file(data), "rb") as stdin:
            done = subprocess.run(argv, stdin=stdin, capture_output=True, timeout=TIMEOUT,
                                  env=dict(os.environ, **(env or {})))
        problems = []
        if done.returncode != 0:
            problems.append(f"exit status {done.returncode}")
        if done.stdout != want:
            problems.append(f"got {done.stdout!r}\n     expected {want!r}")
        if done.stderr:
            problems.append(f"standard error: {done.stderr[-2000:]!r}")
        self.report(name, problems)

    def read_faults(self):
        for name, data, after, expect in READ_FAULTS:
            env = {"LD_PRELOAD": self.options.read_fault, "PAARLO_READ_FAILS_AFTER": str(after),
                   "ASAN_OPTIONS": "verify_asan_link_order=0"}
            want = transcript(*expect) + PAUSE
            self.check_run(name, [self.options.dynamic], data, want, env)

    def valgrind(self):
        name = "valgrind memcheck: no error, no leak"
        if not self.options.valgrind:
            return self.skip(name, "no valgrind for this build")
        argv = [self.options.valgrind, "-q", "--error-exitcode=99", "--leak-check=full",
                "--errors-for-leak-kinds=definite,indirect,possible", self.options.dynamic]
        want = transcript(b"abc", b"", "7.95786", 3) + PAUSE
        self.check_run(name, argv, b"abc\nxyz\n", want)

    def out_of_memory(self):
        """A name of a gigabyte under a 256 MiB address-space limit: the name keeps
        what fitted and the run ends normally.  Spaces are worth nothing, so the
        answer is 0 however much of the name fitted."""
        name = "a name far larger than the memory limit"
        if self.options.sanitized:
            return self.skip(name, "a sanitizer's shadow memory does not fit the limit")
        limit = 256 << 20
        total = 1 << 30

        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        errors = tempfile.TemporaryFile()
        proc = subprocess.Popen([self.options.program], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=errors, preexec_fn=limited)

        def feed():
            block = b" " * (1 << 20)
            try:
                for _ in range(total // len(block)):
                    proc.stdin.write(block)
                proc.stdin.write(b"\n")
                proc.stdin.close()
            except BrokenPipeError:
                pass

        writer = threading.Thread(target=feed)
        writer.start()
        out = proc.stdout.read()
        status = proc.wait(timeout=TIMEOUT)
        writer.join(timeout=TIMEOUT)
        errors.seek(0)
        err = errors.read()
        problems = []
        if status != 0:
            problems.append(f"exit status {status}")
        if err:
            problems.append(f"standard error: {err[-2000:]!r}")
        head = INTRO + FIRST + SECOND
        tail = b" und  ergaenzen sich zu 0%\n" + b"_" * 50 + b"\n" + PAUSE
        kept = len(out) - len(head) - len(tail)
        if not (out.startswith(head) and out.endswith(tail)):
            problems.append(f"output starts {out[:200]!r} and ends {out[-200:]!r}")
        elif out[len(head):len(out) - len(tail)].strip(b" ") or not 0 < kept < total:
            problems.append(f"the first name is not {kept} of the spaces that were sent")
        print(f"     kept {kept} of {total} bytes under a limit of {limit} bytes")
        self.report(name, problems)

    def signals(self):
        for name, wait_for, sig in SIGNALS:
            proc = subprocess.Popen([self.options.program], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            seen = b""
            deadline = time.monotonic() + TIMEOUT
            for prompt in (FIRST, SECOND, PAUSE[:-1]):
                while not seen.endswith(prompt) and time.monotonic() < deadline:
                    chunk = os.read(proc.stdout.fileno(), 4096)
                    if not chunk:
                        break
                    seen += chunk
                if prompt == wait_for:
                    break
                proc.stdin.write(b"abc\n")
                proc.stdin.flush()
            time.sleep(0.1)  # let it block in read()
            proc.send_signal(sig)
            status = proc.wait(timeout=TIMEOUT)
            proc.stdin.close()
            problems = [] if status == -sig else [f"exit status {status}, expected {-sig}"]
            self.report(name, problems)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="the program as built")
    parser.add_argument("--dynamic", required=True, help="the same, linked dynamically")
    parser.add_argument("--read-fault", required=True, help="the LD_PRELOAD library")
    parser.add_argument("--valgrind", default="")
    parser.add_argument("--sanitized", action="store_true")
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as workdir:
        suite = Suite(options, workdir)
        suite.read_faults()
        suite.valgrind()
        suite.out_of_memory()
        suite.signals()
        print(f"faults: {suite.passed} passed, {suite.failed} failed")
        return 1 if suite.failed else 0


if __name__ == "__main__":
    sys.exit(main())
