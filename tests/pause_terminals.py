#!/usr/bin/env python3
"""pause_terminals.py - the pause in real terminal emulators, keys pressed as a person presses them.

xterm and urxvt run under Xvfb, each running a script that runs the program; xdotool
presses the keys through XTEST, so each terminal sends its own bytes for them.  After
each key the program must have ended with status 0, `stty -g` must give what it gave
before the program, and a raw reader started after the program must get exactly what
was typed after the key.  The reader sets its modes with TCSANOW: TCSAFLUSH would throw
away what it is there to see.  Skipped (exit 77) where Xvfb, xdotool or both terminals
are missing.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import termios

from support import Checks, Xvfb, poll_until, skip, sleeping_call, waits_for_key

TIMEOUT = 60
FONT = "DejaVu Sans Mono"  # Debian's xvfb comes without the X server's own fonts
TERMINALS = {
    "xterm": ["xterm", "-fa", FONT, "-e"],
    "urxvt": ["urxvt", "-fn", f"xft:{FONT}", "-e"],
}
# The key as xdotool names it, and how long a person takes to type on after it: after
# Escape longer than the tenth of a second in which a key would be Alt and that key.
KEYS = [
    ("F1", "F1", 0.05),
    ("an arrow key", "Up", 0.05),
    ("a character of two bytes in UTF-8 (U+00E4)", "adiaeresis", 0.05),
    ("Escape", "Escape", 0.3),
    ("Alt and a letter", "alt+x", 0.05),
]
AFTER = "q1w2"  # typed after the key, for the reader

SCRIPT = """\
cd "$1"
stty -g > before
"$2"
echo $? > status
stty -g > after
"$3" reader.py
touch done
"""

READER = f"""\
import os, select, termios, time, tty
old = termios.tcgetattr(0)
tty.setraw(0, termios.TCSANOW)
got, end = b"", time.monotonic() + 10
while len(got) < {len(AFTER)} and select.select([0], [], [], max(end - time.monotonic(), 0))[0]:
    got += os.read(0, 64)
termios.tcsetattr(0, termios.TCSANOW, old)
with open("got", "wb") as f:
    f.write(got)
"""


def wait_until(condition, what):
    return poll_until(condition, TIMEOUT, 0.02, message=f"waited for {what}")


def descendant(pid, exe):
    """The process running `exe` below `pid`, if there is one."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = [int(c) for c in f.read().split()]
    except OSError:
        return None
    for child in children:
        try:
            if os.readlink(f"/proc/{child}/exe") == exe:
                return child
        except OSError:
            continue
        if found := descendant(child, exe):
            return found
    return None


def pause_modes_in_force(pid):
    try:
        fd = os.open(os.readlink(f"/proc/{pid}/fd/0"), os.O_RDONLY | os.O_NOCTTY)
    except OSError:
        return False
    try:
        return not termios.tcgetattr(fd)[3] & (termios.ICANON | termios.ECHO)
    finally:
        os.close(fd)


class Display:
    """An Xvfb server of its own."""

    def __init__(self):
        self.server = Xvfb("1024x768x24")
        self.env = dict(os.environ, DISPLAY=self.server.display, LC_ALL="C.UTF-8", TERM="xterm")

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, check=True, capture_output=True,
                              text=True, timeout=TIMEOUT).stdout

    def close(self):
        self.server.stop()


def run_case(display, terminal, program, work, key, delay):
    """Presses the key at the pause in the terminal; gives (status, before, after, got)."""
    for name in ("before", "after", "status", "got", "done"):
        if os.path.exists(os.path.join(work, name)):
            os.unlink(os.path.join(work, name))
    term = subprocess.Popen(TERMINALS[terminal] + ["sh", os.path.join(work, "run.sh"), work,
                                                   program, sys.executable], env=display.env)
    try:
        # (mapped: a busy machine may show the window a while after making it, and
        # the focus cannot go to a window not shown)
        window = display.xdotool("search", "--sync", "--onlyvisible", "--pid",
                                 str(term.pid)).split()[0]
        display.xdotool("windowfocus", "--sync", window)
        pid = wait_until(lambda: descendant(term.pid, program), "the program to start")
        for name in ("abc", "xyz"):
            wait_until(lambda: (call := sleeping_call(pid)) and call[1][0] == 0,
                       "the program's read of a name")
            display.xdotool("type", "--delay", "30", name + "\n")
        wait_until(lambda: waits_for_key(sleeping_call(pid)) and pause_modes_in_force(pid),
                   "the pause")
        display.xdotool("key", key, "sleep", str(delay), "type", "--delay", "50", AFTER)
        wait_until(lambda: os.path.exists(os.path.join(work, "done")), "the script's end")
        files = {}
        for name in ("status", "before", "after", "got"):
            with open(os.path.join(work, name), "rb") as f:
                files[name] = f.read()
        return files
    finally:
        if term.poll() is None:
            term.kill()
        term.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--only", help="run only the cases whose label holds this text")
    options = parser.parse_args()
    missing = [tool for tool in ("Xvfb", "xdotool") if not shutil.which(tool)]
    terminals = [name for name in TERMINALS if shutil.which(name)]
    if missing or not terminals:
        return skip(f"needs {', '.join(missing or TERMINALS)} (scripts/install-deps installs "
                    "xvfb, xdotool, xterm and rxvt-unicode)")
    for name in TERMINALS:
        if name not in terminals:
            print(f"left out: {name}, which is not installed")
    program = os.path.realpath(options.program)
    checks = Checks()
    with tempfile.TemporaryDirectory() as work:
        for name, text in (("run.sh", SCRIPT), ("reader.py", READER)):
            with open(os.path.join(work, name), "w") as f:
                f.write(text)
        display = Display()
        try:
            for terminal in terminals:
                for what, key, delay in KEYS:
                    label = f"{terminal}: {what}"
                    if options.only and options.only not in label:
                        continue
                    try:
                        got = run_case(display, terminal, program, work, key, delay)
                    except (TimeoutError, subprocess.SubprocessError) as e:
                        checks.true(label, False, str(e))
                        continue
                    checks.equal(f"{label}: exit status", got["status"], b"0\n")
                    checks.equal(f"{label}: stty -g before and after", got["after"],
                                 got["before"])
                    checks.equal(f"{label}: what was typed after the key", got["got"],
                                 AFTER.encode())
        finally:
            display.close()
    return checks.status("pause in terminal emulators")


if __name__ == "__main__":
    sys.exit(main())
