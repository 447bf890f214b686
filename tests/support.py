"""support.py - what the Python tests share: named checks, the skip status, reading and
polling with a deadline, an X server without a screen, the system call a process sleeps in
or is held in by a tracer (and the process a tracer runs), and two builds' sine tables
compared."""

import os
import re
import select
import subprocess
import sys
import time

# The exit status ctest counts as skipped (SKIP_RETURN_CODE in tests/CMakeLists.txt).
SKIP = 77

# The sums on which two builds' sine tables are compared (sine_table's first
# sum, step and count): 1,049,339 sums, 4093 apart, from the smallest 32-bit
# sum to the largest.
TABLE_SUMS = ["-2147483648", "4093", "1049339"]


def in_ci():
    """Whether this is a CI run (CI=true), where every test must run: a test
    left out for want of a tool is a failure there, not a skip."""
    return os.environ.get("CI") == "true"


def skip(why, missing=True):
    """Says why a test cannot run here and gives the status that marks it
    skipped; under CI=true, where something is missing, a failure instead.
    `missing` is False where nothing is missing and the test has nothing to
    do on this machine."""
    if missing and in_ci():
        print(f"FAIL under CI=true, where every test must run: {why}")
        return 1
    print(f"skipped: {why}")
    return SKIP


class Checks:
    """Named checks that print one line each and add up to an exit status.

    equal() compares a value with the one wanted; true() takes a condition.
    Both print the value seen when they fail, so a failure explains itself.
    """

    def __init__(self):
        self.passed = self.failed = 0

    def _record(self, ok, what, detail):
        self.passed += ok
        self.failed += not ok
        print(f"{'ok  ' if ok else 'FAIL'} {what}" + ("" if ok or not detail else f": {detail}"))
        sys.stdout.flush()
        return ok

    def equal(self, what, got, want):
        return self._record(got == want, what, f"got {got!r}, expected {want!r}")

    def true(self, what, ok, detail=""):
        if not isinstance(ok, bool):
            raise TypeError(f"check {what!r} needs a bool, got {type(ok).__name__}")
        return self._record(ok, what, detail)

    def left_out(self, what, missing):
        """A part of the test left out for want of `missing`: said, and a failure
        under CI=true, where every test runs whole."""
        if in_ci():
            return self._record(False, what, f"left out for want of {missing}, under CI=true")
        print(f"left out: {what}, for want of {missing}")
        return True

    def status(self, name):
        print(f"{name}: {self.passed} passed, {self.failed} failed")
        return 1 if self.failed else 0


def read_until(fd, text, seen=b"", deadline=None, timeout=60):
    """Reads from fd until `text` is in what was seen, and returns all of it.

    Gives up at the deadline (a time.monotonic() value; `timeout` seconds from
    now where none is given) with TimeoutError, or at the end of the output
    with EOFError, each naming what came last.
    """
    if deadline is None:
        deadline = time.monotonic() + timeout
    while text not in seen:
        ready, _, _ = select.select([fd], [], [], max(deadline - time.monotonic(), 0))
        if not ready:
            raise TimeoutError(f"waited for {text!r}, got {seen[-300:]!r}")
        try:
            chunk = os.read(fd, 1 << 16)
        except OSError:  # a pseudo-terminal whose other side has closed
            chunk = b""
        if not chunk:
            raise EOFError(f"output ended before {text!r}: {seen[-300:]!r}")
        seen += chunk
    return seen


def poll_until(condition, timeout=60, interval=0.01, deadline=None, message=None):
    """Asks condition() again, `interval` seconds apart, until it gives something
    true, and gives that back.

    At the deadline (a time.monotonic() value; `timeout` seconds from now where
    none is given) it gives condition()'s last answer or, where a `message` is
    given, raises TimeoutError with it (`message` may be a function, called only
    then, so that it can show the state at that time).
    """
    if deadline is None:
        deadline = time.monotonic() + timeout
    while not (got := condition()):
        if time.monotonic() > deadline:
            if message is None:
                return got
            raise TimeoutError(message() if callable(message) else message)
        time.sleep(interval)
    return got


class Xvfb:
    """An X server without a screen, on a display number it picks itself and
    gives in `display` (":3", say); stopped by stop() or at the end of a with
    block."""

    def __init__(self, size="1280x1024x24"):
        read, write = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp",
                                         "-screen", "0", size], pass_fds=[write],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            self.stop()
            raise RuntimeError("Xvfb ended without naming a display")
        self.display = ":" + number

    def stop(self):
        self.process.terminate()
        self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        self.stop()


def sleeping_call(pid):
    """The system call a process sleeps in, as /proc shows it.

    Gives (number, arguments, voluntary context switches so far), the
    arguments as integers, or None where the process is not asleep in a
    system call (running, stopped, ended).
    """
    return _call(pid, "S")


# ppoll, which the pause on a terminal sleeps in while it waits for its key, by number.
PPOLL = {"x86_64": 271, "aarch64": 73}.get(os.uname().machine)


def waits_for_key(call):
    """Whether a call as sleeping_call gives it is the pause's wait for its key: ppoll on one
    file with no time limit."""
    return call is not None and call[0] == PPOLL and call[1][1] == 1 and call[1][2] == 0


def traced_call(pid):
    """The system call a tracer holds a process in (strace delaying it, say), in
    the shape sleeping_call gives; None where the process is not held in one."""
    return _call(pid, "t")


def traced_child(tracer):
    """The process that a tracer (strace) runs and the offset of its standard input, as
    (pid, offset); None where there is none yet or no longer."""
    try:
        with open(f"/proc/{tracer}/task/{tracer}/children") as f:
            child = int(f.read().split()[0])
        with open(f"/proc/{child}/fdinfo/0") as f:
            return child, int(re.search(r"^pos:\s+(\d+)", f.read(), re.M).group(1))
    except (OSError, IndexError, ValueError, AttributeError):
        return None


def _call(pid, state):
    try:
        with open(f"/proc/{pid}/status") as f:
            status = dict(line.split(":\t", 1) for line in f.read().splitlines())
        with open(f"/proc/{pid}/syscall") as f:
            fields = f.read().split()
    except (OSError, ValueError):
        return None
    if not status.get("State", "").startswith(state) or len(fields) < 7 \
            or not fields[0].isdigit():
        return None
    return int(fields[0]), [int(a, 16) for a in fields[1:7]], int(status["voluntary_ctxt_switches"])


def compare_tables(native, other, name):
    """Runs the native build's sine_table and another build's (each a command,
    the sums appended), prints the first lines in which they differ and a
    summary, and gives the exit status: 0 where they show the same for every
    one of TABLE_SUMS."""
    a = subprocess.run(native + TABLE_SUMS, capture_output=True, check=True).stdout.splitlines()
    b = subprocess.run(other + TABLE_SUMS, capture_output=True, check=True).stdout.splitlines()
    differ = [(x, y) for x, y in zip(a, b) if x != y]
    for x, y in differ[:20]:
        print(f"native {x.decode()}  {name} {y.decode()}")
    same = not differ and len(a) == len(b) == int(TABLE_SUMS[2])
    print(f"sine: {len(a)} native and {len(b)} {name} lines compared, "
          f"{'no' if same else 'some'} differences")
    return 0 if same else 1
