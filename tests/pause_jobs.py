#!/usr/bin/env python3
"""pause_jobs.py - the pause under a real shell's job control, in tmux.

Each case starts an interactive shell (bash, and dash, which does not tidy
the terminal after its jobs) in a tmux pane, runs the program there, types
two names, and then at the pause does what a person might: press a key,
Ctrl-Z and fg, Ctrl-Z, bg and fg, Ctrl-\\, or send a signal.  The same job
then prints the program's exit status and whether `stty -g` gives what it
gave before the program ran.  Skipped (exit 77) where tmux is missing.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import termios
import time

SKIP = 77
TIMEOUT = 20
PAUSE = "Druecken Sie eine beliebige Taste . . ."
KEY = "q"  # the key that ends the pause; it must not be echoed


class Pane:
    """One tmux pane running an interactive shell, on a tmux server of its own."""

    made = 0

    def __init__(self, shell):
        Pane.made += 1
        self.socket = f"paarlo-{os.getpid()}-{Pane.made}"
        env = dict(os.environ, PS1="$ ", HISTFILE="/dev/null", TERM="xterm")
        env.pop("TMUX", None)
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", "220", "-y", "50", "-s", "t",
                  *shell, env=env)
        self.tty = self.tmux("display-message", "-p", "-t", "t", "#{pane_tty}").strip()
        self.wait_for("$ ")

    def tmux(self, *args, env=None):
        return subprocess.run(["tmux", "-L", self.socket, *args], capture_output=True, text=True,
                              check=True, env=env).stdout

    def send(self, *keys):
        self.tmux("send-keys", "-t", "t", *keys)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-J", "-t", "t", "-S", "-100")

    def wait_for(self, text, count=1):
        deadline = time.monotonic() + TIMEOUT
        while self.screen().count(text) < count:
            if time.monotonic() > deadline:
                raise TimeoutError(f"waited for {text!r}; the screen:\n{self.screen()}")
            time.sleep(0.05)

    def key_mode(self, wanted):
        """Waits until the terminal takes single keys unechoed (or no longer does)."""
        deadline = time.monotonic() + TIMEOUT
        fd = os.open(self.tty, os.O_RDWR | os.O_NOCTTY)
        try:
            while True:
                lflag = termios.tcgetattr(fd)[3]
                if (not lflag & (termios.ICANON | termios.ECHO)) == wanted:
                    return
                if time.monotonic() > deadline:
                    raise TimeoutError(f"the pause's modes did not {'come' if wanted else 'go'}")
                time.sleep(0.02)
        finally:
            os.close(fd)

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


def program_pids(program, tty):
    """The program's processes on this pane's terminal (and no other test's)."""
    real = os.path.realpath(program)
    pids = []
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and os.readlink(f"/proc/{entry}/exe") == real \
                    and os.readlink(f"/proc/{entry}/fd/0") == tty:
                pids.append(int(entry))
        except OSError:
            pass
    return pids


def wait_until_stopped(program, tty):
    deadline = time.monotonic() + TIMEOUT
    while True:
        states = []
        for pid in program_pids(program, tty):
            with open(f"/proc/{pid}/stat") as f:
                states.append(f.read().rsplit(")", 1)[1].split()[0])
        if states and all(state == "T" for state in states):
            return
        if time.monotonic() > deadline:
            raise TimeoutError(f"the program did not stop in the background: {states}")
        time.sleep(0.05)


# What the job runs around the program: {} is the program.  The status and
# whether the modes are what they were go to the screen on one line (quoted
# so that the command line itself does not show "status=").
# Typed as three command lines, so that the shell reports on the program
# itself: a stopped job would end a list of commands on one line.  The last
# line is typed once the program has ended.
REPORT = 'echo "sta""tus=$? same=$(test "$(stty -g)" = "$before" && echo yes || echo no)"'
DIRECT = ["before=$(stty -g)", "{}", REPORT]
ONE_JOB = "before=$(stty -g); {}; " + REPORT
# A job of two processes: a shell running a script that runs the program.
IN_SCRIPT = ["sh -c '" + ONE_JOB.replace("'", "'\\''") + "'"]


def in_subshell_ignoring(sig):
    return [f"( trap '' {sig}; " + ONE_JOB + " )"]


# name, command line, what happens at the pause, the status the job must print
CASES = [
    ("a key ends the pause", DIRECT, ["key"], 0),
    ("Ctrl-Z, fg, a key", DIRECT, ["C-z", "fg", "key"], 0),
    ("inside a script: Ctrl-Z, fg, a key", IN_SCRIPT, ["C-z", "fg", "key"], 0),
    ("Ctrl-Z, bg, fg, a key", DIRECT, ["C-z", "bg", "fg", "key"], 0),
    ("an arrow key ends the pause", DIRECT, ["Up"], 0),
    ("Ctrl-C", DIRECT, ["C-c"], 128 + signal.SIGINT),
    ("Ctrl-\\", DIRECT, ["C-\\"], 128 + signal.SIGQUIT),
    ("SIGUSR1", DIRECT, [signal.SIGUSR1], 128 + signal.SIGUSR1),
    ("SIGUSR2", DIRECT, [signal.SIGUSR2], 128 + signal.SIGUSR2),
    ("SIGALRM", DIRECT, [signal.SIGALRM], 128 + signal.SIGALRM),
    ("SIGINT ignored by the shell: Ctrl-C, then a key", in_subshell_ignoring("INT"),
     ["C-c", "still", "key"], 0),
    ("SIGHUP ignored by the shell: SIGHUP, then a key", in_subshell_ignoring("HUP"),
     [signal.SIGHUP, "still", "key"], 0),
]


def run_case(shell, program, command, steps, want_status):
    pane = Pane(shell)
    problems = []
    at = next(i for i, line in enumerate(command) if "{}" in line)
    try:
        for line in command[:at + 1]:
            pane.send(line.format(program), "Enter")
        pane.wait_for("Gib bitte den ersten Namen ein: ")
        pane.send("abc", "Enter")
        pane.wait_for("Gib bitte den zweiten Namen ein: ")
        pane.send("abc", "Enter")
        pane.wait_for(PAUSE)
        pane.key_mode(True)
        stops = 0
        for step in steps:
            if step == "key":
                pane.send(KEY)
            elif step == "Up":
                pane.send("Up")
            elif step == "still":
                time.sleep(0.3)  # the signal had its chance to end the program
                pane.key_mode(True)
            elif step == "C-z":
                pane.send("C-z")
                stops += 1
                pane.wait_for("Stopped", stops)
            elif step == "bg":
                pane.send("bg", "Enter")
                # It reads the terminal from the background, so it stops again;
                # the shell says so only at its next prompt.
                wait_until_stopped(program, pane.tty)
            elif step == "fg":
                pane.send("fg", "Enter")
                pane.key_mode(True)
            elif isinstance(step, signal.Signals):
                for pid in program_pids(program, pane.tty):
                    os.kill(pid, step)
            else:
                pane.send(step)
        deadline = time.monotonic() + TIMEOUT
        while program_pids(program, pane.tty) and time.monotonic() < deadline:
            time.sleep(0.05)
        for line in command[at + 1:]:
            pane.send(line, "Enter")
        pane.wait_for("status=")
        screen = pane.screen()
        report = [line for line in screen.splitlines() if line.startswith("status=")][-1]
        if report != f"status={want_status} same=yes":
            problems.append(f"the job printed {report!r}, expected status={want_status} same=yes")
        if f"{PAUSE} {KEY}" in screen or f"{PAUSE}{KEY}" in screen:
            problems.append("the key that ended the pause was echoed")
        if "[A" in screen.split(PAUSE)[-1]:
            problems.append("the rest of the arrow key's escape sequence reached the shell")
    except TimeoutError as e:
        problems.append(str(e))
    finally:
        pane.close()
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--only", help="run only the cases whose name holds this text")
    options = parser.parse_args()
    if not shutil.which("tmux"):
        print("skipped: needs tmux (scripts/install-deps installs it)")
        return SKIP
    shells = [("bash", ["bash", "--norc", "--noprofile", "-i"])]
    if shutil.which("dash"):
        shells.append(("dash", ["dash", "-i"]))
    program = os.path.abspath(options.program)
    failed = passed = 0
    for shell_name, shell in shells:
        for name, command, steps, want in CASES:
            if options.only and options.only not in name:
                continue
            problems = run_case(shell, program, command, steps, want)
            print(f"{'FAIL' if problems else 'ok  '} {shell_name}: {name}")
            for problem in problems:
                print(f"     {problem}")
            failed += bool(problems)
            passed += not problems
    print(f"pause under job control: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
