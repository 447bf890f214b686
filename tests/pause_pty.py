#!/usr/bin/env python3
"""pause_pty.py - the pause in a real pseudo-terminal.

The program runs with a pseudo-terminal as its controlling terminal and its
standard streams.  During the pause the terminal must take one key without
Enter and without echo; afterwards, whether a key ended the pause or a signal
ended the program, the terminal's modes must be exactly what they were.
"""

import argparse
import fcntl
import os
import pty
import select
import signal
import subprocess
import sys
import termios
import time

from dialogue_text import FIRST, SECOND
from dialogue_text import PAUSE as PAUSE_LINE

PAUSE = PAUSE_LINE.rstrip(b"\n")
TIMEOUT = 30

# How the pause is ended, and how the program must then end.
ENDINGS = [
    ("one key", lambda proc, master: os.write(master, b"x"), 0),
    ("an arrow key (several bytes)", lambda proc, master: os.write(master, b"\x1b[A"), 0),
    ("Ctrl-C", lambda proc, master: os.write(master, b"\x03"), -signal.SIGINT),
    ("SIGTERM", lambda proc, master: proc.send_signal(signal.SIGTERM), -signal.SIGTERM),
    ("SIGHUP", lambda proc, master: proc.send_signal(signal.SIGHUP), -signal.SIGHUP),
]


def read_until(master, text, seen):
    deadline = time.monotonic() + TIMEOUT
    while text not in seen:
        ready, _, _ = select.select([master], [], [], max(deadline - time.monotonic(), 0))
        if not ready:
            raise TimeoutError(f"waited for {text!r}, got {seen!r}")
        seen += os.read(master, 4096)
    return seen


def raw_mode_seen(slave):
    """True once the program has switched echo and line editing off."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        lflag = termios.tcgetattr(slave)[3]
        if not lflag & (termios.ICANON | termios.ECHO):
            return True
        time.sleep(0.01)
    return False


def controlling_terminal():
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def run(program, name, end, want_status):
    master, slave = pty.openpty()
    before = termios.tcgetattr(slave)
    proc = subprocess.Popen([program], stdin=slave, stdout=slave, stderr=slave,
                            preexec_fn=controlling_terminal)
    problems = []
    try:
        seen = read_until(master, FIRST, b"")
        os.write(master, b"abc\n")
        seen = read_until(master, SECOND, seen)
        os.write(master, b"abc\n")
        seen = read_until(master, PAUSE, seen)
        if b"15.8652%" not in seen:
            problems.append("no result line before the pause")
        if not raw_mode_seen(slave):
            problems.append("the pause left echo or line editing on")
        end(proc, master)
        status = proc.wait(timeout=TIMEOUT)
        if status != want_status:
            problems.append(f"exit status {status}, expected {want_status}")
        after = termios.tcgetattr(slave)
        if after != before:
            problems.append(f"terminal modes changed: {before} -> {after}")
        if want_status == 0:
            rest = read_until(master, b"\n", seen[seen.index(PAUSE) + len(PAUSE):])
            if rest != b"\r\n":
                problems.append(f"after the key: {rest!r}, expected only a line break")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(master)
        os.close(slave)
    print(f"{'FAIL' if problems else 'ok  '} pause ended by {name}")
    for problem in problems:
        print(f"     {problem}")
    return not problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    options = parser.parse_args()
    results = [run(options.program, *ending) for ending in ENDINGS]
    print(f"pause: {sum(results)} passed, {len(results) - sum(results)} failed")
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
