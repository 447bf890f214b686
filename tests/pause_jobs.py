#!/usr/bin/env python3
"""pause_jobs.py - the pause under a real shell's job control, in tmux.

Each case starts an interactive shell (bash, and dash, which does not tidy
the terminal after its jobs) in a tmux pane, runs the program there, types
two names, and then at the pause does what a person might: press a key,
Ctrl-Z and fg, Ctrl-Z, bg and fg, Ctrl-\\, stop it with SIGSTOP (then fg, or
signals from outside), type a key and a command ahead, or send a signal.  Then
the shell must get what was typed after the key, and the job prints the
program's exit status and whether `stty -g` gives what it gave before the
program ran.  After a SIGSTOP, the modes a shell sets once it has the terminal
back must stay its own, or, where it sets none, the saved ones must come back
as soon as the program runs again in the background; either way a command
line typed at the prompt then shows once.  Skipped (exit 77) where tmux is
missing.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import termios
import time

from support import Checks, poll_until, skip

TIMEOUT = 60
PAUSE = "Druecken Sie eine beliebige Taste . . ."
KEY = "q"  # the key that ends the pause; it must not be echoed
# Typed once the key has ended the pause: the shell must run it.
TYPED = 'echo "ty""ped=yes"'
# Typed at the shell's prompt after a stop from outside: shown once, as typed.
ECHOED = 'echo "ec""hoed=yes"'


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
        poll_until(lambda: self.screen().count(text) >= count, TIMEOUT, 0.05,
                   message=lambda: f"waited for {text!r}; the screen:\n{self.screen()}")

    def modes(self):
        """The terminal's modes, in the form `stty -g` gives them."""
        fd = os.open(self.tty, os.O_RDWR | os.O_NOCTTY)
        try:
            *flags, _ispeed, _ospeed, chars = termios.tcgetattr(fd)
        finally:
            os.close(fd)
        # Without ICANON, VMIN and VTIME come as numbers, the rest as bytes.
        chars = [c if isinstance(c, int) else ord(c) for c in chars[:termios.NCCS]]
        return ":".join(f"{n:x}" for n in flags + chars)

    def wait_for_prompt_after(self, text):
        """Waits until the shell's prompt follows the last `text` on the screen:
        a shell with a line editor has set its modes by then."""
        poll_until(lambda: "$ " in self.screen().rsplit(text, 1)[-1], TIMEOUT, 0.05,
                   message=lambda: f"no prompt after {text!r}; the screen:\n{self.screen()}")

    def key_mode(self, wanted):
        """Waits until the terminal takes single keys unechoed (or no longer does)."""
        fd = os.open(self.tty, os.O_RDWR | os.O_NOCTTY)
        try:
            poll_until(lambda: (not termios.tcgetattr(fd)[3] & (termios.ICANON | termios.ECHO))
                       == wanted, TIMEOUT, 0.02,
                       message=f"the pause's modes did not {'come' if wanted else 'go'}")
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
    def states():
        states = []
        for pid in program_pids(program, tty):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    states.append(f.read().rsplit(")", 1)[1].split()[0])
            except OSError:  # it has just ended
                pass
        return states

    poll_until(lambda: (now := states()) and all(state == "T" for state in now), TIMEOUT, 0.05,
               message=lambda: f"the program did not stop in the background: {states()}")


# What the job runs around the program: {} is the program.  The status and
# whether the modes are what they were go to the screen on one line (quoted
# so that the command line itself does not show "status=").
# Typed as three command lines, so that the shell reports on the program
# itself: a stopped job would end a list of commands on one line.  The lines
# after the program are typed once the pause has ended.
REPORT = 'echo "sta""tus=$? same=$(test "$(stty -g)" = "$before" && echo yes || echo no)"'
DIRECT = ["before=$(stty -g)", "{}", REPORT]
ONE_JOB = "before=$(stty -g); {}; " + REPORT
ONE_LINE = [ONE_JOB]
# A job of two processes: a shell running a script that runs the program.
IN_SCRIPT = ["sh -c '" + ONE_JOB.replace("'", "'\\''") + "'"]


def in_subshell_ignoring(sig):
    return [f"( trap '' {sig}; " + ONE_JOB + " )"]


NAME = ["abc", "Enter"]
# The second name, then at once the key and a command for the shell.
TYPE_AHEAD = ["xyz", "Enter", f"{KEY} echo RAN", "Enter"]
KEYS = {"key": [KEY], "Up": ["Up"]}  # steps that end the pause by a key


def signalled(sig):
    return ("signal", sig)


# name, command line, the keys typed at the second prompt, what happens at the
# pause, the status the job must print, and the line the shell must print
# afterwards (from what was typed after the key).
CASES = [
    ("a key ends the pause", DIRECT, NAME, ["key"], 0, "typed=yes"),
    ("Ctrl-Z, fg, a key", DIRECT, NAME, ["C-z", "fg", "key"], 0, "typed=yes"),
    ("inside a script: Ctrl-Z, fg, a key", IN_SCRIPT, NAME, ["C-z", "fg", "key"], 0, "typed=yes"),
    ("Ctrl-Z, bg, fg, a key", DIRECT, NAME, ["C-z", "bg", "fg", "key"], 0, "typed=yes"),
    ("kill -STOP, fg, a key", DIRECT, NAME, ["STOP", "fg", "key"], 0, "typed=yes"),
    # The shell has the terminal back, and with a line editor (bash) its own
    # modes: the program, continued in the background, must leave them.  The
    # status the job prints is then that of the command typed at the prompt.
    # (bash's modes differ from the pause's, ICRNL off and VDISCARD and VLNEXT
    # disabled; the saved modes put over them made bash show its next line twice.)
    ("kill -STOP, SIGTERM and SIGCONT from outside", DIRECT, NAME,
     ["STOP", "shell's modes", signalled(signal.SIGTERM), signalled(signal.SIGCONT), "ended",
      "modes kept", "echoes"], 0, "typed=yes"),
    # Continued in the background, the program stops again at its read; with
    # a shell that sets no modes (dash), the prompt must echo meanwhile.
    ("kill -STOP, SIGCONT from outside, fg, a key", DIRECT, NAME,
     ["STOP", "shell's modes", signalled(signal.SIGCONT), "stopped", "modes kept", "echoes", "fg",
      "key"], 0, "typed=yes"),
    ("SIGCONT ignored: Ctrl-Z, fg, a key", in_subshell_ignoring("CONT"), NAME,
     ["C-z", "fg", "key"], 0, "typed=yes"),
    ("an arrow key ends the pause", DIRECT, NAME, ["Up"], 0, "typed=yes"),
    ("escape, Ctrl-Z 30 ms later, fg", DIRECT, NAME, ["Escape, C-z", "fg, ends"], 0,
     "typed=yes"),
    ("a key and a command typed ahead with the second name", ONE_LINE, TYPE_AHEAD, [], 0, "RAN"),
    ("Ctrl-C", DIRECT, NAME, ["C-c"], 128 + signal.SIGINT, "typed=yes"),
    ("Ctrl-\\", DIRECT, NAME, ["C-\\"], 128 + signal.SIGQUIT, "typed=yes"),
    ("SIGUSR1", DIRECT, NAME, [signalled(signal.SIGUSR1)], 128 + signal.SIGUSR1, "typed=yes"),
    ("SIGUSR2", DIRECT, NAME, [signalled(signal.SIGUSR2)], 128 + signal.SIGUSR2, "typed=yes"),
    ("SIGALRM", DIRECT, NAME, [signalled(signal.SIGALRM)], 128 + signal.SIGALRM, "typed=yes"),
    # Kept by the C library for its own threads, below SIGRTMIN.
    ("signal 32", DIRECT, NAME, [signalled(32)], 128 + 32, "typed=yes"),
    ("signal 33", DIRECT, NAME, [signalled(33)], 128 + 33, "typed=yes"),
    ("SIGINT ignored by the shell: Ctrl-C, then a key", in_subshell_ignoring("INT"), NAME,
     ["C-c", "still", "key"], 0, "typed=yes"),
    ("SIGHUP ignored by the shell: SIGHUP, then a key", in_subshell_ignoring("HUP"), NAME,
     [signalled(signal.SIGHUP), "still", "key"], 0, "typed=yes"),
]


class Missed(Exception):
    """A step needed a moment that the loaded machine did not give it."""


def wait_for_end(program, tty):
    poll_until(lambda: not program_pids(program, tty), TIMEOUT, 0.05,
               message="the program did not end")


def escape_then_stop(pane, program, stops):
    """ESC, and Ctrl-Z 30 ms later, while the pause waits for the rest of an
    escape sequence; tmux itself keeps the 30 ms, not this script."""
    pane.tmux("send-keys", "-t", "t", "Escape", ";", "run-shell", "sleep 0.03", ";",
              "send-keys", "-t", "t", "C-z")
    def stopped():
        if pane.screen().count("Stopped") >= stops:
            return True
        if not program_pids(program, pane.tty):
            raise Missed("the pause had ended before Ctrl-Z came")
        return False

    poll_until(stopped, TIMEOUT, 0.05,
               message=lambda: f"no stop after Ctrl-Z; the screen:\n{pane.screen()}")


def shown_once(pane, command, output):
    """Types a command line at the shell and gives how often the screen shows
    that line once its output is there."""
    pane.send(command, "Enter")
    pane.wait_for(output)
    return pane.screen().count(command)


def run_case(shell, program, command, second, steps, want_status, want_line):
    """Runs one case and gives its checks, as (what, got, wanted) triples."""
    pane = Pane(shell)
    results = []
    at = next(i for i, line in enumerate(command) if "{}" in line)
    after = command[at + 1:] + [TYPED]
    shells = None  # the modes in force once the shell is back after a stop
    try:
        for line in command[:at + 1]:
            pane.send(line.format(program), "Enter")
        pane.wait_for("Gib bitte den ersten Namen ein: ")
        given = pane.modes()  # what the shell gave the program, and the program saves
        pane.send(*NAME)
        pane.wait_for("Gib bitte den zweiten Namen ein: ")
        pane.send(*second)
        pane.wait_for(PAUSE)
        if steps:
            pane.key_mode(True)
        paused = pane.modes()
        stops = 0
        for step in steps:
            if step in KEYS:
                pane.send(*KEYS[step])
            elif step == "still":
                time.sleep(0.3)  # the signal had its chance to end the program
                pane.key_mode(True)
            elif step in ("C-z", "STOP"):
                if step == "STOP":
                    for pid in program_pids(program, pane.tty):
                        os.kill(pid, signal.SIGSTOP)
                else:
                    pane.send("C-z")
                stops += 1
                pane.wait_for("Stopped", stops)
            elif step == "Escape, C-z":
                stops += 1
                escape_then_stop(pane, program, stops)
            elif step == "bg":
                pane.send("bg", "Enter")
                # It reads the terminal from the background, so it stops again;
                # the shell says so only at its next prompt.
                wait_until_stopped(program, pane.tty)
            elif step == "stopped":  # at its read, continued in the background
                wait_until_stopped(program, pane.tty)
            elif step == "shell's modes":
                pane.wait_for_prompt_after("Stopped")
                shells = pane.modes()
            elif step == "ended":
                wait_for_end(program, pane.tty)
            elif step == "modes kept":
                # A shell that set modes of its own keeps them; where it set none,
                # the pause's were in force, and those the program saved come back.
                results.append(("the terminal's modes: the shell's own, else those from before",
                                pane.modes(), shells if shells != paused else given))
            elif step == "echoes":
                results.append(("a command line typed at the shell's prompt is shown once",
                                shown_once(pane, ECHOED, "echoed=yes"), 1))
            elif step == "fg":
                pane.send("fg", "Enter")
                pane.key_mode(True)
            elif step == "fg, ends":
                pane.send("fg", "Enter")  # the pause ends by itself
            elif isinstance(step, tuple):
                for pid in program_pids(program, pane.tty):
                    os.kill(pid, step[1])
            else:
                pane.send(step)
        # After a key, typed at once: none of it is the pause's.  After
        # anything else, typed once the program has ended.
        if steps and steps[-1] not in KEYS:
            wait_for_end(program, pane.tty)
        for line in after:
            pane.send(line, "Enter")
        pane.wait_for("typed=yes")
        screen = pane.screen()
        # Output of a command typed ahead follows the prompt on the same line.
        lines = [re.sub(r"^(\$ )+", "", line) for line in screen.splitlines()]
        report = [line for line in lines if line.startswith("status=")]
        results.append(("the job's report", report[-1:], [f"status={want_status} same=yes"]))
        if want_line != "typed=yes":  # that one has been waited for
            results.append((f"the shell printed {want_line!r}", want_line in lines, True))
        shown = screen.split(PAUSE)[-1]
        results.append(("the key is not echoed",
                         shown.lstrip(" ").startswith(KEY) or "^[" in shown, False))
        results.append(("no part of an escape sequence reaches the shell", "[A" in shown, False))
    except TimeoutError as e:
        results.append(("the case ran to its end", str(e), "done"))
    finally:
        pane.close()
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--only", help="run only the cases whose name holds this text")
    parser.add_argument("--shell", help="run only under this shell (bash or dash)")
    parser.add_argument("--times", type=int, default=1, help="run each case this many times")
    options = parser.parse_args()
    if not shutil.which("tmux"):
        return skip("needs tmux (scripts/install-deps installs it)")
    shells = [("bash", ["bash", "--norc", "--noprofile", "-i"])]
    if shutil.which("dash"):
        shells.append(("dash", ["dash", "-i"]))
    program = os.path.abspath(options.program)
    checks = Checks()
    for shell_name, shell in shells:
        if options.shell and options.shell != shell_name:
            continue
        for name, *case in CASES:
            if options.only and options.only not in name:
                continue
            for _ in range(options.times):
                results = [("a run with the moment it needs", "missed 5 times", "one")]
                for _attempt in range(5):
                    try:
                        results = run_case(shell, program, *case)
                        break
                    except Missed as e:
                        print(f"     {shell_name}: {name}: {e}; once more")
                for what, got, want in results:
                    checks.equal(f"{shell_name}: {name}: {what}", got, want)
    return checks.status("pause under job control")


if __name__ == "__main__":
    sys.exit(main())
