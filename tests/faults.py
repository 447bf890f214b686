#!/usr/bin/env python3
"""faults.py - the program under read errors, memory and file-size limits, valgrind and signals.

Every case runs the built program end to end and compares what it wrote and
how it ended.  Expected percentages are written out in the cases, or computed
by dialogue_text.score() from the names' bytes by the rule, apart from the
code under test.
"""

import argparse
import fcntl
import os
import pty
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time

from dialogue_text import FIRST, INTRO, PAUSE, SECOND, score, transcript
from support import (Checks, poll_until, read_until, sleeping_call, traced_call, traced_child,
                     waits_for_key)

TIMEOUT = 120


# Bytes on standard input, how many of them read() hands over before it fails
# with EIO, and the names, percentage and dashes that must come out.
READ_FAULTS = [
    ("read error in the middle of the first line", b"abcdef\nxyz\n", 2,
     (b"ab", b"", "81.1603", 40)),
    ("read error before any byte", b"abc\nxyz\n", 0, (b"", b"", "0", 0)),
    ("read error after the first line", b"abc\nxyz\n", 4, (b"abc", b"", "7.95786", 3)),
]

# Which signal, sent while the program waits in its read at which point, with
# standard input a pipe or a terminal, ends the program as its default action
# does.  Without a terminal the pause leaves every signal as it was, which the
# exit status cannot show (a handler that raised the signal again would give
# the same), so what the process catches is read from the kernel as it waits:
# not that signal.  On a terminal it catches those that end the program, and
# must put the terminal's modes back before it ends as the signal would have
# ended it.
SIGNALS = [
    ("SIGINT while a name is awaited", FIRST, "pipe", signal.SIGINT),
    ("SIGTERM while a name is awaited", SECOND, "pipe", signal.SIGTERM),
    ("SIGQUIT during the pause without a terminal", PAUSE[:-1], "pipe", signal.SIGQUIT),
    ("SIGUSR1 during the pause without a terminal", PAUSE[:-1], "pipe", signal.SIGUSR1),
    ("SIGQUIT during the pause on a terminal", PAUSE[:-1], "terminal", signal.SIGQUIT),
    ("SIGUSR1 during the pause on a terminal", PAUSE[:-1], "terminal", signal.SIGUSR1),
]


# A file-size limit on standard output, a file: the first name, and the limit
# in bytes (`ulimit -f` counts kibibytes).  Standard input is a file that one
# fetch reads whole, so the second name is empty.
FILE_SIZE_LIMITS = [
    ("file-size limit 0: not a byte", b"abc", 0),
    ("file-size limit inside the result line", b"abc", 160),
    ("file-size limit of 1 KiB inside a 3000-byte name", b"n" * 3000, 1024),
]

# Address-space limits are tried a page apart, from just below the smallest
# at which main is reached to this far above it, where everything fits.
PAGE = 4096
ABOVE_MAIN = 1 << 20
# A name that needs more than the heap block a short line lives in.
LONG_NAME = b"w" * (256 << 10)
# Names shorter than that block, each under a limit this many KiB above the
# smallest at which main runs, where the heap cannot grow by the 128 KiB more
# than it needs that malloc asks for: each name is whole, and the second name
# is what the next fetch brings.  So glibc's getline reads them, in a static C
# program as large as paarlo (getline_reference padded to its size), from the
# smallest limit at which that program runs.  At the smallest limit itself, what
# is free is what malloc's padding left at the top of the heap at start (about
# 52 KiB with GCC 12's run-time, which takes 71 KiB of it for the exceptions it
# may have to throw without memory): a name of 40,000 bytes fits in it.
SHORT_NAMES_UNDER_LIMITS = [
    ("a 12,289-byte name, at the smallest limit", 12289, 0),
    ("a 40,000-byte name, at the smallest limit", 40000, 0),
    ("a 65,535-byte name, 32 KiB above", 65535, 32),
    ("a 65,535-byte name, 64 KiB above", 65535, 64),
    ("a 65,535-byte name, 100 KiB above", 65535, 100),
    ("a 40,000-byte name, 32 KiB above", 40000, 32),
    ("a 12,289-byte name, 32 KiB above", 12289, 32),
]

# A sparse name file: holes (NUL bytes) with a few bytes of their own, the line
# feed at the end.  Cut to each length at each moment after the first prompt.
SPARSE_SIZE = 64 << 20
SPARSE_MARKS = {0: b"a", 5000: b"Z", 16 << 20: b"~", 50 << 20: b"q"}
CUT_LENGTHS = [0, 4097, 20 << 20]
CUT_DELAYS = [0.0, 0.005, 0.02]


def shown(names, alphabet=range(256)):
    """The percentage as the program shows it for these bytes."""
    return score(names, alphabet)[0]


def run_meddled(argv, stdin, meddle):
    """Runs the program with the file as standard input; once the first prompt
    is out, meddle(process, problems) changes the file.  Returns the status,
    everything written to each stream, and what went wrong on the way."""
    with open(stdin, "rb") as f:
        proc = subprocess.Popen(argv, stdin=f, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    problems = []
    try:
        seen = read_until(proc.stdout.fileno(), FIRST, b"", time.monotonic() + TIMEOUT)
        meddle(proc, problems)
        out, err = proc.communicate(timeout=TIMEOUT)
        out = seen + out
    except (TimeoutError, EOFError, subprocess.TimeoutExpired) as e:
        proc.kill()
        out, err = proc.communicate()
        problems.append(str(e))
    return proc.returncode, out, err, problems


def wait_for(condition, what):
    poll_until(condition, TIMEOUT, 0.001, message=f"waited for {what}")


def waits_in_read(pid, count=None):
    """Whether the process sleeps in a read of standard input (of `count` bytes,
    where given)."""
    call = sleeping_call(pid)
    return call is not None and call[1][0] == 0 and count in (None, call[1][2])


def caught_signals(pid):
    """The signals the process has a handler for, from the kernel's SigCgt mask."""
    with open(f"/proc/{pid}/status") as f:
        mask = int(re.search(r"^SigCgt:\s+([0-9a-f]+)", f.read(), re.M).group(1), 16)
    return {sig for sig in range(1, 65) if mask >> (sig - 1) & 1}


def held_in_read_at(tracer, offset):
    """Whether the program that the tracer (strace) runs is held by it in a read
    of standard input larger than the pause's byte, its offset at `offset`."""
    traced = traced_child(tracer)
    if traced is None:
        return False
    call = traced_call(traced[0])
    return call is not None and call[1][0] == 0 and call[1][2] > 1 and traced[1] == offset


def no_core():
    """In the child: no core file from the signals that dump one (SIGQUIT)."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def on_terminal():
    """In the child: a session of its own, led by the program, whose
    controlling terminal is its standard input; no core file."""
    no_core()
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def parse(out):
    """The two names and the number from a whole run's output; None where its
    shape is wrong."""
    head = INTRO + FIRST + SECOND
    if not out.startswith(head) or not out.endswith(PAUSE) or len(out) < len(head) + 53:
        return None
    body = out[len(head):-len(PAUSE)]
    line, bar = body[:-51], body[-51:]
    if bar[-1:] != b"\n" or bar[:50].lstrip(b"-").strip(b"_") or not line.endswith(b"%\n"):
        return None
    first, _, rest = line[:-2].partition(b" und ")
    second, _, number = rest.rpartition(b" ergaenzen sich zu ")
    return first, second, number.decode()


class Suite:
    def __init__(self, options, workdir):
        self.options = options
        self.workdir = workdir
        self.checks = Checks()

    def report(self, name, problems):
        self.checks.true(name, not problems, "\n     ".join(problems))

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

    def file_size_limits(self):
        """Writes past RLIMIT_FSIZE fail (EFBIG) like any output error: what the
        limit let through is in the file, the start of the whole run's output,
        and the run goes on to the pause and ends with status 0."""
        for name, first, limit in FILE_SIZE_LIMITS:
            output = os.path.join(self.workdir, "output")

            def limited(limit=limit):
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

            with open(self.input_file(first + b"\nxyz\n"), "rb") as stdin, \
                    open(output, "wb") as stdout:
                done = subprocess.run([self.options.program], stdin=stdin, stdout=stdout,
                                      stderr=subprocess.PIPE, preexec_fn=limited,
                                      timeout=TIMEOUT)
            with open(output, "rb") as f:
                got = f.read()
            want = (transcript(first, b"", *score(first)) + PAUSE)[:limit]
            problems = []
            if done.returncode != 0:
                problems.append(f"exit status {done.returncode}")
            if got != want:
                problems.append(f"the file holds {len(got)} bytes, ending {got[-60:]!r}; "
                                f"expected {len(want)}, ending {want[-60:]!r}")
            if done.stderr:
                problems.append(f"standard error: {done.stderr[-2000:]!r}")
            self.report(name, problems)

    def limited_run(self, limit, data):
        """The program under an address-space limit of `limit` bytes, traced from
        outside it (strace runs prlimit, which sets the limit and starts the
        program).  Returns the status, its output, and whether main was
        reached: main's first act is to set what two signals do, so a run
        without rt_sigaction died in the C library's start-up, or the kernel
        refused the program."""
        trace = os.path.join(self.workdir, "trace")
        argv = [self.strace, "-f", "-qq", "-o", trace, "-e", "trace=execve,rt_sigaction",
                "-e", "signal=none", self.prlimit, f"--as={limit}", self.options.program]
        with open(self.input_file(data), "rb") as stdin:
            done = subprocess.run(argv, stdin=stdin, capture_output=True, timeout=TIMEOUT)
        with open(trace) as f:
            calls = f.read().partition(f'execve("{self.options.program}"')[2]
        return done.returncode, done.stdout, bool(re.search(r"^\d+ +rt_sigaction\(", calls, re.M))

    def address_space_limits(self):
        """From the smallest address-space limit at which main is reached up to
        where everything fits, page by page: no end by a signal, and a name
        that fits is whole ("abc", from where main runs at all).  Where more
        memory is refused the program asks for less, so a name longer than
        the heap block of a short line is whole well below the huge pages'
        megabytes, and shorter ones (SHORT_NAMES_UNDER_LIMITS) a few pages
        above where main runs.  Below that limit a run must not have written
        anything."""
        name = "address-space limits from the smallest at which main runs"
        self.strace, self.prlimit = shutil.which("strace"), shutil.which("prlimit")
        if self.options.sanitized:
            return self.skip(name, "a sanitizer's shadow memory does not fit the limits")
        if not self.strace or not self.prlimit:
            return self.checks.left_out(name, "strace or prlimit (scripts/install-deps "
                                        "installs strace; prlimit is util-linux's)")
        data = b"abc\nxyz\n"
        want = transcript(b"abc", b"", "7.95786", 3) + PAUSE
        problems = []
        # The smallest limit, in pages, at which main is reached: below 1 MiB
        # the kernel cannot even map the program, and 64 MiB is plenty.
        low, high = (1 << 20) // PAGE, (64 << 20) // PAGE
        if self.limited_run(low * PAGE, data)[2] or not self.limited_run(high * PAGE, data)[2]:
            return self.report(name, ["main is reached below 1 MiB or not under 64 MiB"])
        while high - low > 1:
            middle = (low + high) // 2
            if self.limited_run(middle * PAGE, data)[2]:
                high = middle
            else:
                low = middle
        smallest = high * PAGE
        print(f"     main is reached from a limit of {smallest // 1024} KiB")
        for limit in range(smallest - 16 * PAGE, smallest + ABOVE_MAIN + 1, PAGE):
            status, out, reached = self.limited_run(limit, data)
            if not reached and out:
                problems.append(f"{limit // 1024} KiB: output before main")
            elif reached and (status != 0 or out != want):
                shape = parse(out)
                problems.append(f"{limit // 1024} KiB: exit status {status}, "
                                + (f"names {shape[:2]!r}" if shape else f"output {out[-80:]!r}"))
        for label, length, above in SHORT_NAMES_UNDER_LIMITS:
            first = b"n" * length
            path = self.input_file(b"")
            # The fetch that brings the line feed ends at a buffer's edge, or holds xyz too.
            second = b"xyz" if (length + 1) % min(os.stat(path).st_blksize, 8192) == 0 else b""
            status, out, _ = self.limited_run(smallest + above * 1024, first + b"\nxyz\n")
            if status != 0 or out != transcript(first, second, *score(first + second)) + PAUSE:
                shape = parse(out)
                got = (f"names of {len(shape[0])} and {len(shape[1])} bytes" if shape
                       else f"output {out[-80:]!r}")
                problems.append(f"{label}: exit status {status}, {got}")
        status, out, _ = self.limited_run(smallest + ABOVE_MAIN, LONG_NAME + b"\nxyz\n")
        shape = parse(out)
        if status != 0 or not shape or shape[0] != LONG_NAME:
            got = f"a name of {len(shape[0])} bytes" if shape else f"output {out[-80:]!r}"
            problems.append(f"{(smallest + ABOVE_MAIN) // 1024} KiB: a name of "
                            f"{len(LONG_NAME)} bytes: exit status {status}, {got}")
        self.report(name, problems)

    def file_cut_short(self):
        """Another process cuts the name file short while the program reads it:
        the run ends normally, and the first name is the start of the file as
        it was (NUL bytes and the marks where they stood; past the cut a mark
        may read as NUL)."""
        path = os.path.join(self.workdir, "sparse")
        for length in CUT_LENGTHS:
            for delay in CUT_DELAYS:
                name = f"name file cut to {length} bytes {delay * 1000:.0f} ms after the prompt"
                with open(path, "wb") as f:
                    f.truncate(SPARSE_SIZE - 5)
                    for at, mark in SPARSE_MARKS.items():
                        f.seek(at)
                        f.write(mark)
                    f.seek(SPARSE_SIZE - 5)
                    f.write(b"\nxyz\n")

                def cut(_proc, _problems):
                    time.sleep(delay)  # where in the reads the cut lands: any place must hold
                    os.truncate(path, length)

                status, out, err, problems = run_meddled([self.options.program], path, cut)
                if status != 0:
                    problems.append(f"exit status {status}")
                if err:
                    problems.append(f"standard error: {err[-2000:]!r}")
                names = parse(out)
                if names is None:
                    problems.append(f"output starts {out[:150]!r} and ends {out[-150:]!r}")
                else:
                    first, second, number = names
                    # Past the cut, the kernel clears the rest of the last page
                    # before the file is shorter: a read just then finds NUL
                    # bytes where a mark was.
                    marks = {at: mark for at, mark in SPARSE_MARKS.items() if at < len(first)}
                    kept = sum(first[at:at + 1] == mark for at, mark in marks.items())
                    lost = [at for at, mark in marks.items() if first[at:at + 1] != mark]
                    if len(first) > SPARSE_SIZE - 5 or first.count(0) != len(first) - kept \
                            or any(at < length or first[at] != 0 for at in lost):
                        problems.append(f"the first name ({len(first)} bytes) is not the "
                                        "start of the file")
                    if second:
                        problems.append(f"a second name of {len(second)} bytes")
                    alphabet = set(b"\0" + b"".join(SPARSE_MARKS.values()))
                    if number != shown(first, alphabet):
                        problems.append(f"shown {number}, the name gives {shown(first, alphabet)}")
                    print(f"     a first name of {len(first)} bytes")
                self.report(name, problems)

    def file_grows(self):
        """A file that grows while it is read.  The first read meets the end of
        the 5000 bytes; strace holds it on its way back, and once the offset
        shows it has taken them, a line feed, 5000 b and one more line are
        appended.  Its fetch came back short, so the next starts at byte 5000;
        that one brings the line feed and 4095 b, and the second name is the
        905 b that the fetch after it brings."""
        name = "a file that grows while it is read"
        strace = shutil.which("strace")
        if self.options.sanitized:
            return self.skip(name, "a sanitizer's run-time reads files of its own first, and "
                             "LeakSanitizer refuses to run under strace")
        if not strace:
            return self.checks.left_out(name, "strace (scripts/install-deps installs it)")
        path = self.input_file(b"a" * 5000)

        def grow(proc, problems):
            wait_for(lambda: held_in_read_at(proc.pid, 5000),
                     "the first read to take the 5000 bytes and be held")
            with open(path, "ab") as f:
                f.write(b"\n" + b"b" * 5000 + b"\nxyz\n")
            if not held_in_read_at(proc.pid, 5000):
                problems.append("strace let the first read go before the file grew")

        argv = [strace, "-o", os.devnull, "-e", "trace=read", "-e",
                "inject=read:delay_exit=1000000:when=1", self.options.program]
        status, out, err, problems = run_meddled(argv, path, grow)
        first, second = b"a" * 5000, b"b" * 905
        want = transcript(first, second, *score(first + second)) + PAUSE
        if status != 0:
            problems.append(f"exit status {status}")
        if out != want:
            names = parse(out)
            got = f"names of {len(names[0])} and {len(names[1])} bytes" if names else repr(out)
            problems.append(f"got {got}, expected 5000 a and 905 b")
        if err:
            problems.append(f"standard error: {err[-2000:]!r}")
        self.report(name, problems)

    def signals(self):
        for name, wait_for_text, stdin, sig in SIGNALS:
            problems = []
            if stdin == "terminal":
                master, slave = pty.openpty()
                before = termios.tcgetattr(slave)
                proc = subprocess.Popen([self.options.program], stdin=slave, stdout=slave,
                                        stderr=slave, preexec_fn=on_terminal)
                out, write = master, lambda data: os.write(master, data)
            else:
                proc = subprocess.Popen([self.options.program], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        preexec_fn=no_core)
                out = proc.stdout.fileno()

                def write(data):
                    proc.stdin.write(data)
                    proc.stdin.flush()
            seen = b""
            deadline = time.monotonic() + TIMEOUT
            try:
                for prompt in (FIRST, SECOND, PAUSE[:-1]):
                    seen = read_until(out, prompt, seen, deadline)
                    if prompt == wait_for_text:
                        break
                    write(b"abc\n")
                # The pause reads its key one byte at a time; on a terminal it waits in ppoll.
                count = 1 if wait_for_text == PAUSE[:-1] else None
                wait_for(lambda: waits_in_read(proc.pid, count)
                         or stdin == "terminal" and waits_for_key(sleeping_call(proc.pid)),
                         "the program's read")
                if stdin == "terminal" and termios.tcgetattr(slave)[3] & termios.ICANON:
                    problems.append("the pause has not set its own modes")
                caught = caught_signals(proc.pid)
                if stdin == "terminal" and sig not in caught:
                    problems.append(f"{sig.name} is not caught, so the modes cannot be put back")
                if stdin == "pipe" and sig in caught:
                    problems.append(f"{sig.name} is caught without a terminal")
                proc.send_signal(sig)
                status = proc.wait(timeout=TIMEOUT)
                if status != -sig:
                    problems.append(f"exit status {status}, expected {-sig}")
                if stdin == "terminal" and termios.tcgetattr(slave) != before:
                    problems.append("the terminal's modes are not put back")
            except (TimeoutError, EOFError, subprocess.TimeoutExpired) as e:
                proc.kill()
                proc.wait()
                problems.append(str(e))
            if stdin == "terminal":
                os.close(master)
                os.close(slave)
            else:
                proc.stdin.close()
                proc.stdout.close()
                proc.stderr.close()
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
        suite.address_space_limits()
        suite.file_size_limits()
        suite.file_cut_short()
        suite.file_grows()
        suite.signals()
        return suite.checks.status("faults")


if __name__ == "__main__":
    sys.exit(main())
