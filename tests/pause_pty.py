#!/usr/bin/env python3
"""pause_pty.py - the pause in a real pseudo-terminal that the program leads.

The program runs in a session of its own, with a pseudo-terminal as its
controlling terminal and its standard streams: its process group is one that
no shell controls, so the kernel discards a stop by Ctrl-Z.  During the pause
the terminal must take one key without Enter and without echo; afterwards,
whether a key ended the pause or a signal ended the program, the terminal's
modes must be exactly what they were, also where they were not a fresh
pseudo-terminal's (VMIN 5, other control characters), and what was typed after the key must
still be there for whatever reads next, whether it came in the same write as
the key or 30 ms after it, and a key cut short must not keep the pause
waiting.  A character of several code points (an emoji with its skin tone,
a letter with its accent) is one key.  A terminal left non-blocking must still
make the pause wait, asleep.  What another process sets meanwhile must survive the
pause, and floods of bytes that no key sends must end it at once, even in a
Debug build with a small stack.  Where strace is at hand, a SIGTERM is also
sent at each ioctl the pause makes, so that it lands between the calls that
change the terminal's modes, one at its last call before it waits must end it
without a key, one at its read of the key must end it once the key is taken, and a stop comes as strace holds the pause in its
last look at who owns the terminal, with the test as the shell that takes the
terminal back and continues the program in the background.
"""

import argparse
import ast
import fcntl
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import termios
import threading
import time

from dialogue_text import FIRST, SECOND
from dialogue_text import PAUSE as PAUSE_LINE
from support import Checks, poll_until, read_until, sleeping_call, traced_call, waits_for_key

PAUSE = PAUSE_LINE.rstrip(b"\n")
TIMEOUT = 60
# Typed after the key: it is not part of the key.
AFTER = b"rest of the line\n"
# A second key typed this soon after the first is still a key of its own.
SOON = 0.03
# How long the terminal is watched for more output, or the program for a wake-up.
LATER = 0.3


def key(keys, delay=0.0):
    """The key, then what follows it: in the same write, or `delay` seconds later."""
    def act(run):
        if not delay:
            os.write(run.master, keys + AFTER)
            return
        os.write(run.master, keys)
        time.sleep(delay)
        os.write(run.master, AFTER)
        run.typed_late = True
    return act


def send(sig):
    return lambda run: run.proc.send_signal(sig)


def ctrl_z_then_key(run):
    """Ctrl-Z, which the kernel discards here; the pause must take the next key as before."""
    switches = run.in_key_read()
    os.write(run.master, b"\x1a")
    run.in_key_read(after=switches)
    run.checks.true(f"{run.label}: the pause's modes are in force again after Ctrl-Z",
                    pause_modes_in_force(run.slave))
    key(b"x")(run)


# Each kind of key, as the bytes a terminal sends for it.  What follows it is
# typed in the same write (typed ahead) and, in a second run, 30 ms later; the
# pause must take exactly the key either way.
KEYS = [
    ("one key", b"x"),
    ("an arrow key (CSI)", b"\x1b[A"),
    ("Ctrl and an arrow key (CSI with parameters)", b"\x1b[1;5A"),
    ("an arrow key in application mode (SS3)", b"\x1bOA"),
    ("a function key with a modifier (SS3 with parameters)", b"\x1bO2P"),
    ("Alt and a key", b"\x1bx"),
    ("Alt and an arrow key (ESC before CSI)", b"\x1b\x1b[A"),
    ("a character of two bytes in UTF-8 (U+00E4)", "\u00e4".encode()),
    ("a character of three bytes in UTF-8 (U+20AC)", "\u20ac".encode()),
    ("a character of four bytes in UTF-8 (U+1F600)", "\U0001f600".encode()),
    ("Alt and a character of two bytes (ESC before UTF-8)", b"\x1b" + "\u00e4".encode()),
    ("the Linux console's F1 (ESC [ [ A)", b"\x1b[[A"),
    ("the Linux console's F5 (ESC [ [ E)", b"\x1b[[E"),
    ("rxvt's Shift-Del (ESC [ 3 $)", b"\x1b[3$"),
    ("rxvt's Shift-F11 (ESC [ 2 3 $)", b"\x1b[23$"),
    ("rxvt's Ctrl-F1 (ESC [ 1 1 ^)", b"\x1b[11^"),
    ("rxvt's Ctrl-Shift-Del (ESC [ 3 @)", b"\x1b[3@"),
    ("Alt and rxvt's Shift-Del (ESC before ESC [ 3 $)", b"\x1b\x1b[3$"),
    # Half a flag is no key: an emoji picker sends both regional indicators at once.
    ("a flag from an emoji picker (U+1F1E9 U+1F1EA)", "\U0001f1e9\U0001f1ea".encode()),
    # No whole key: the byte that ends it leads a character, which must go whole.
    ("Alt and Escape, then a character of two bytes (ESC ESC U+00E4)",
     b"\x1b\x1b" + "\u00e4".encode()),
    ("a CSI broken off by a character of two bytes (ESC [ 3 U+00E4)", b"\x1b[3" + "\u00e4".encode()),
    ("a character broken off by another (U+20AC cut after its lead, then U+00E4)",
     b"\xe2" + "\u00e4".encode()),
    ("a mouse click in X10's form (ESC [ M, button, column, row)", b"\x1b[M\x20\x27\x23"),
]

# Characters a person sees as one, of several code points, as an emoji picker, a compose key
# or an input method sends each: in one write.  What follows in the same write is looked at,
# not taken; what comes 0.4 s later has not arrived when the key is read.
CLUSTERS = [
    ("a thumb with a skin tone (U+1F44D U+1F3FD)", "\U0001f44d\U0001f3fd"),
    ("a heart in emoji style (U+2764 U+FE0F)", "\u2764\ufe0f"),
    ("a keycap one (1 U+FE0F U+20E3)", "1\ufe0f\u20e3"),
    ("a family (U+1F468, U+1F469 and U+1F467 joined by U+200D)",
     "\U0001f468\u200d\U0001f469\u200d\U0001f467"),
    ("a rainbow flag (U+1F3F3 U+FE0F U+200D U+1F308)", "\U0001f3f3\ufe0f\u200d\U0001f308"),
    ("e and a combining acute (U+0065 U+0301)", "e\u0301"),
    ("Hangul jamo L and V (U+1100 U+1161)", "\u1100\u1161"),
]
# Later than the key's read could wait for anything.
MUCH_LATER = 0.4


def key_cases():
    for label, keys in KEYS:
        yield (f"{label}, the rest in the same write", key(keys), 0, True)
        yield (f"{label}, the rest 30 ms later", key(keys, SOON), 0, True)
    for label, text in CLUSTERS:
        yield (f"{label}, the rest in the same write", key(text.encode()), 0, True)
        yield (f"{label}, the rest 0.4 s later", key(text.encode(), MUCH_LATER), 0, True)


def cut_short(run):
    """The lead byte of a two-byte character and nothing more: the pause must
    end by itself, and what is typed then is the next reader's."""
    os.write(run.master, b"\xc3")
    try:
        run.proc.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        raise TimeoutError("the pause waits on for the rest of the character")
    os.write(run.master, AFTER)
    run.typed_late = True


def stty_from_outside_then_key(run):
    """Another process changes the terminal during the pause: flow control off, and
    Ctrl-X to interrupt.  What it set must survive the pause; the rest comes back."""
    subprocess.run(["stty", "-F", os.ttyname(run.slave), "-ixon", "intr", "^X"], check=True)
    run.before[0] &= ~termios.IXON  # the modes the terminal must hold afterwards
    run.before[6][termios.VINTR] = b"\x18"
    key(b"x")(run)


# A fresh pseudo-terminal holds VMIN 1 and VTIME 0 already, the values the
# pause sets, so a run that starts there cannot show whether they are put
# back.  These runs start from other settings, which `stty -g` must read the
# same after the pause, whether a key ended it or a signal the program.
STARTING_SETTINGS = [
    ("VMIN 5 and VTIME 3", ["min", "5", "time", "3"]),
    ("other control characters", ["intr", "^X", "quit", "^B", "erase", "^H", "kill", "^K",
                                  "eof", "^A", "susp", "^Y", "werase", "^T", "lnext", "^G"]),
]


def settings_cases():
    for label, settings in STARTING_SETTINGS:
        yield (f"started with {label}, then a key", key(b"x"), 0, True, settings)
        yield (f"started with {label}, then SIGTERM", send(signal.SIGTERM), -signal.SIGTERM,
               False, settings)


# What is done at the pause, how the program must then end, whether what was
# typed after the key is left for the next reader, and where given, the stty
# settings the terminal starts with.
CASES = [
    *key_cases(),
    *settings_cases(),
    ("a character cut short (a lead byte alone)", cut_short, 0, True),
    ("Ctrl-Z in a session of its own, then a key", ctrl_z_then_key, 0, True),
    ("stty from another process, then a key", stty_from_outside_then_key, 0, True),
    ("Ctrl-C", lambda run: os.write(run.master, b"\x03"), -signal.SIGINT, False),
    ("SIGTERM", send(signal.SIGTERM), -signal.SIGTERM, False),
    ("SIGHUP", send(signal.SIGHUP), -signal.SIGHUP, False),
    # Kept by the C library for its own threads, below SIGRTMIN.
    ("signal 32", send(32), -32, False),
    ("signal 33", send(33), -33, False),
]


def pause_modes_in_force(slave):
    return not termios.tcgetattr(slave)[3] & (termios.ICANON | termios.ECHO)


def wait_for_pause_modes(slave):
    return poll_until(lambda: pause_modes_in_force(slave), TIMEOUT)


def stty(slave, *arguments):
    """What stty prints for these arguments on the terminal (its settings, with -g)."""
    return subprocess.run(["stty", "-F", os.ttyname(slave), *arguments], check=True,
                          capture_output=True, text=True).stdout


def controlling_terminal():
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Run:
    """One run of the program (or of strace running it) on a fresh pseudo-terminal."""

    def __init__(self, command, label, checks, nonblocking=False, settings=()):
        self.label, self.checks = label, checks
        self.master, self.slave = pty.openpty()
        if nonblocking:  # the program's streams share this open file, and so its flag
            flags = fcntl.fcntl(self.slave, fcntl.F_GETFL)
            fcntl.fcntl(self.slave, fcntl.F_SETFL, flags | os.O_NONBLOCK)
        if settings:
            stty(self.slave, *settings)
        self.settings = settings and stty(self.slave, "-g")
        self.before = termios.tcgetattr(self.slave)
        self.typed_late = False  # whether what follows the key may come after the pause
        self.proc = subprocess.Popen(command, stdin=self.slave, stdout=self.slave,
                                     stderr=self.slave, preexec_fn=controlling_terminal)

    def to_the_pause(self):
        seen = read_until(self.master, FIRST, timeout=TIMEOUT)
        os.write(self.master, b"abc\n")
        seen = read_until(self.master, SECOND, seen, timeout=TIMEOUT)
        os.write(self.master, b"abc\n")
        self.seen = read_until(self.master, PAUSE, seen, timeout=TIMEOUT)
        self.checks.true(f"{self.label}: the result line comes before the pause",
                         b"15.8652%" in self.seen)

    def in_key_read(self, after=-1):
        """Waits until the program sleeps in its wait for the key, having slept more
        than `after` times, and gives the number of times it has."""
        def in_wait():
            call = sleeping_call(self.proc.pid)
            return waits_for_key(call) and call[2] > after and call

        call = poll_until(in_wait, TIMEOUT, message=lambda: "the program is not back in its "
                          f"read of the key: {sleeping_call(self.proc.pid)}")
        return call[2]

    def sleeps_through(self, seconds):
        """Waits until the program sleeps in a system call, and gives whether it
        still sleeps in that same call, not woken once, `seconds` later."""
        first = poll_until(lambda: self.proc.poll() is not None or sleeping_call(self.proc.pid),
                           TIMEOUT)
        if self.proc.poll() is not None:
            return False, f"it ended with status {self.proc.returncode}"
        if not first:
            return False, "it never slept"
        time.sleep(seconds)
        last = sleeping_call(self.proc.pid)
        return last == first, f"first {first}, then {last}"

    def left_for_the_next_reader(self):
        ready, _, _ = select.select([self.slave], [], [], 5)
        return os.read(self.slave, 1024) if ready else b""

    def shown_after_pause(self):
        """What the terminal showed after the pause's text, the program having
        ended.  What was typed after the key once the terminal's own modes were
        back, the terminal echoes, before or after the pause's line end."""
        shown = self.seen[self.seen.index(PAUSE) + len(PAUSE):]
        try:
            shown = read_until(self.master, b"\r\n", shown, timeout=TIMEOUT)
            if self.typed_late:
                while select.select([self.master], [], [], LATER)[0]:
                    shown += os.read(self.master, 1024)
        except (TimeoutError, EOFError) as e:
            return str(e).encode()
        if self.typed_late:
            shown = shown.replace(AFTER.replace(b"\n", b"\r\n"), b"", 1)
        return shown

    def finish(self, want_status, typed_after):
        checks, label = self.checks, self.label
        try:
            status = self.proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            status = "still running"
        checks.equal(f"{label}: exit status", status, want_status)
        checks.equal(f"{label}: the terminal's modes afterwards", termios.tcgetattr(self.slave),
                     self.before)
        if self.settings:
            checks.equal(f"{label}: stty -g afterwards", stty(self.slave, "-g"), self.settings)
        if want_status == 0:
            checks.equal(f"{label}: after the pause, not echoed", self.shown_after_pause(),
                         b"\r\n")
        if typed_after:
            checks.equal(f"{label}: what was typed after the key", self.left_for_the_next_reader(),
                         AFTER)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        os.close(self.slave)


def run_case(program, checks, label, act, want_status, typed_after, settings=()):
    run = Run([program], label, checks, settings=settings)
    try:
        run.to_the_pause()
        checks.true(f"{label}: the pause takes single keys unechoed",
                    wait_for_pause_modes(run.slave))
        act(run)
        run.finish(want_status, typed_after)
    except (TimeoutError, EOFError) as e:
        checks.true(label, False, str(e))
    finally:
        run.close()


def left_non_blocking(program, checks):
    """The terminal's open file left with O_NONBLOCK: glibc's getline gets EAGAIN,
    so both names are empty and the dialogue runs through; the pause must still
    wait for its key, asleep, and take it whole."""
    label = "a terminal left non-blocking"
    run = Run([program], label, checks, nonblocking=True)
    try:
        run.seen = read_until(run.master, PAUSE, timeout=TIMEOUT)
        checks.true(f"{label}: both names empty, as glibc reads them",
                    b" und  ergaenzen sich zu 0%" in run.seen, f"{run.seen!r}")
        checks.true(f"{label}: the pause takes single keys unechoed",
                    wait_for_pause_modes(run.slave))
        checks.true(f"{label}: the pause waits for its key, asleep", *run.sleeps_through(LATER))
        key(b"\x1b[1;5A", SOON)(run)
        run.finish(0, True)
    except (TimeoutError, EOFError) as e:
        checks.true(label, False, str(e))
    finally:
        run.close()


# Floods that no terminal sends, each 64 KiB, at a Debug build (no call turned into a jump)
# with a small stack: the pause must end at once, as after any key, and put the modes back.
FLOOD = 64 << 10
STACK = 256 << 10
FLOODS = [
    ("lead bytes (0xC2)", b"\xc2"),
    ("CSI parameters (ESC [, then 1; repeated)", None),
    ("ESC [ 1 ; repeated", b"\x1b[1;"),
    ("ESC", b"\x1b"),
]


def write_all(fd, data):
    try:
        os.write(fd, data)
    except OSError:  # the other side has closed: the rest was never wanted
        pass


def floods(debug_program, checks):
    for what, unit in FLOODS:
        label = f"a flood of {what} with a stack of {STACK >> 10} KiB"
        data = (unit * (FLOOD // len(unit)) if unit else b"\x1b[" + b"1;" * (FLOOD // 2 - 1))
        run = Run(["prlimit", f"--stack={STACK}", debug_program], label, checks)
        try:
            run.to_the_pause()
            wait_for_pause_modes(run.slave)
            threading.Thread(target=write_all, args=(run.master, data), daemon=True).start()
            deadline = time.monotonic() + TIMEOUT
            while run.proc.poll() is None and time.monotonic() < deadline:
                if select.select([run.master], [], [], 0.1)[0]:  # echoes, once modes are back
                    os.read(run.master, 1 << 16)
            checks.equal(f"{label}: exit status", run.proc.poll(), 0)
            checks.equal(f"{label}: the terminal's modes afterwards",
                         termios.tcgetattr(run.slave), run.before)
        except (TimeoutError, EOFError) as e:
            checks.true(label, False, str(e))
        finally:
            run.close()


def debug_build(options):
    """The program built for debugging, as given or configured and built in the work folder."""
    if options.debug_program:
        return os.path.abspath(options.debug_program)
    work = os.path.abspath(options.work)
    subprocess.run(["cmake", "-S", options.source, "-B", work, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Debug", f"-DCMAKE_CXX_COMPILER={options.compiler}",
                    "-DPAARLO_TESTS=OFF", "-DPAARLO_WINDOWS_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", work, "--target", "paarlo"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(work, "paarlo")


def listed_calls(program, names):
    """The calls of these names (strace's) that the program makes in a run to the pause and
    a key, one line each as strace lists them."""
    log = f"/tmp/paarlo-calls-{os.getpid()}"
    run = Run(["strace", "-o", log, "-e", "trace=" + ",".join(names), program], "listing",
              Checks())
    try:
        run.to_the_pause()
        wait_for_pause_modes(run.slave)
        os.write(run.master, b"x")
        run.proc.wait(timeout=TIMEOUT)
        with open(log) as f:
            return [line for line in f if line.startswith(tuple(name + "(" for name in names))]
    finally:
        run.close()
        os.unlink(log)


def pause_ioctls(program):
    """How many ioctls the program makes before its pause and how many in it."""
    calls = listed_calls(program, ["ioctl", "write"])
    at = next(i for i, line in enumerate(calls) if PAUSE.decode()[:20] in line)
    before = sum(line.startswith("ioctl(") for line in calls[:at])
    return before, sum(line.startswith("ioctl(") for line in calls[at:])


def signal_at_each_ioctl(program, checks):
    """SIGTERM sent by strace as each of the pause's ioctls begins: it is
    handled once that call returns, before the next line of the program."""
    before, count = pause_ioctls(program)
    checks.true("the pause changes the terminal's modes with ioctls", count >= 3, f"{count}")
    for n in range(before + 1, before + count + 1):
        label = f"SIGTERM at the pause's ioctl {n - before} of {count}"
        run = Run(["strace", "-o", "/dev/null", "-e", f"inject=ioctl:signal=SIGTERM:when={n}",
                   program], label, checks)
        try:
            run.to_the_pause()
            poll_until(lambda: run.proc.poll() is not None or pause_modes_in_force(run.slave),
                       TIMEOUT, message="neither the pause's modes nor the end came")
            if run.proc.poll() is None:
                os.write(run.master, b"x")  # the signal may wait for the calls after the key
            run.finish(-signal.SIGTERM, False)
        except (TimeoutError, EOFError) as e:
            checks.true(label, False, str(e))
        finally:
            run.close()


def signal_before_the_wait(program, checks):
    """SIGTERM as the pause makes its last call before it waits for the key: the program
    must end by it without a key, not sleep on with the signal noted."""
    calls = listed_calls(program, ["ioctl", "ppoll", "read"])
    wait = next(n for n, line in enumerate(calls) if line.startswith(("ppoll(", "read(0, \"x")))
    last = sum(line.startswith("ioctl(") for line in calls[:wait])
    label = "SIGTERM at the pause's last call before its wait, and no key"
    run = Run(["strace", "-o", "/dev/null", "-e", f"inject=ioctl:signal=SIGTERM:when={last}",
               program], label, checks)
    try:
        run.to_the_pause()
        run.finish(-signal.SIGTERM, False)
    except (TimeoutError, EOFError) as e:
        checks.true(label, False, str(e))
    finally:
        run.close()


def signal_in_the_key_read(program, checks):
    """SIGTERM sent by strace as the read of the key begins: the key is already there, so
    the read takes it and the handler runs as the read returns.  The key ends the pause,
    and then the program must end by the signal, the terminal's modes put back."""
    calls = listed_calls(program, ["read"])
    at = next(n for n, line in enumerate(calls, 1) if line.startswith('read(0, "x", 1)'))
    label = "SIGTERM at the read of the key"
    run = Run(["strace", "-o", "/dev/null", "-e", f"inject=read:signal=SIGTERM:when={at}",
               program], label, checks)
    try:
        run.to_the_pause()
        wait_for_pause_modes(run.slave)
        os.write(run.master, b"x")
        run.finish(-signal.SIGTERM, False)
    except (TimeoutError, EOFError) as e:
        checks.true(label, False, str(e))
    finally:
        run.close()


def as_shell(program, strace_options, slave, master):
    """Runs the program under strace as a job of this process, which leads the session
    and plays the shell: after the key, the program is stopped with SIGTSTP as it is held
    in its last look at the terminal's owner; the shell takes the terminal back, sets modes
    of its own (ICRNL off, as bash's line editor does) and continues the job in the
    background.  Gives the job's status and whether the shell's modes are still there."""
    os.setsid()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # a shell sets the terminal from behind
    # LeakSanitizer cannot look for leaks in a program that strace traces.
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    job = subprocess.Popen(["strace", *strace_options, program], stdin=slave, stdout=slave,
                           stderr=slave, process_group=0, env=env)
    os.tcsetpgrp(slave, job.pid)
    seen = read_until(master, FIRST, timeout=TIMEOUT)
    os.write(master, b"abc\n")
    seen = read_until(master, SECOND, seen, timeout=TIMEOUT)
    os.write(master, b"abc\n")
    read_until(master, PAUSE, seen, timeout=TIMEOUT)
    wait_for_pause_modes(slave)
    os.write(master, b"x")
    with open(f"/proc/{job.pid}/task/{job.pid}/children") as f:
        pid = int(f.read().split()[0])
    if not any("inject" in option for option in strace_options):  # a listing run
        return job.wait(timeout=TIMEOUT), True
    poll_until(lambda: (held := traced_call(pid)) and held[1][1] == termios.TIOCGPGRP,
               TIMEOUT, 0.001, message=lambda: "the program was not held in its look at the "
               f"owner: {traced_call(pid)}")
    os.kill(pid, signal.SIGTSTP)
    poll_until(lambda: stopped(pid), TIMEOUT, message=lambda: "the program did not stop: "
               f"{state(pid)}, {traced_call(pid)}")
    shells = termios.tcgetattr(slave)
    shells[0] &= ~termios.ICRNL
    os.tcsetpgrp(slave, os.getpgrp())
    termios.tcsetattr(slave, termios.TCSANOW, shells)
    os.killpg(job.pid, signal.SIGCONT)  # bg
    status = job.wait(timeout=TIMEOUT)
    return status, termios.tcgetattr(slave) == shells


def state(pid):
    with open(f"/proc/{pid}/status") as f:
        return dict(line.split(":\t", 1) for line in f.read().splitlines())["State"]


def stopped(pid):
    """Whether the process is stopped, and no longer held in the ioctl by its tracer."""
    call = traced_call(pid)
    return state(pid)[0] in "Tt" and not (call and call[1][1] == termios.TIOCGPGRP)


def in_shell(program, strace_options):
    """as_shell in a process of its own, which leaves its result in a file."""
    result = f"/tmp/paarlo-shell-{os.getpid()}"
    master, slave = pty.openpty()
    child = os.fork()
    if child == 0:
        try:
            outcome = repr(as_shell(program, strace_options, slave, master))
        except Exception as e:  # pylint: disable=broad-except
            outcome = repr(str(e))
        with open(result, "w") as f:
            f.write(outcome)
        os._exit(0)
    os.waitpid(child, 0)
    os.close(master)
    os.close(slave)
    with open(result) as f:
        outcome = f.read()
    os.unlink(result)
    return ast.literal_eval(outcome)


def stop_at_last_restore(program, checks):
    """The race at the end of the pause: a stop between its look at who owns the terminal
    and its putting the modes back, then bg.  The program must not put its modes over the
    shell's from the background, and must end with status 0."""
    log = f"/tmp/paarlo-owner-{os.getpid()}"
    in_shell(program, ["-o", log, "-e", "trace=ioctl"])
    with open(log) as f:
        calls = [line for line in f if line.startswith("ioctl(")]
    os.unlink(log)
    at = max(n for n, line in enumerate(calls, 1) if "TIOCGPGRP" in line)
    label = "SIGTSTP as the pause last looks at the terminal's owner, then bg"
    result = in_shell(program, ["-o", "/dev/null", "-e", "trace=ioctl", "-e",
                                f"inject=ioctl:delay_exit=500000:when={at}"])
    if isinstance(result, str):
        return checks.true(label, False, result)
    checks.equal(f"{label}: exit status", result[0], 0)
    checks.true(f"{label}: the shell's modes are kept", result[1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--only", help="run only the cases whose label holds this text")
    parser.add_argument("--debug-program", help="a Debug build of the program, for the floods")
    parser.add_argument("--source", help="else the source to build one from, ...")
    parser.add_argument("--work", help="... in this folder, ...")
    parser.add_argument("--compiler", default="c++", help="... with this compiler")
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    checks = Checks()
    for case in CASES:
        if not options.only or options.only in case[0]:
            run_case(program, checks, *case)
    no_debug_build = None if options.debug_program or options.source else "a Debug build"
    no_strace = None if shutil.which("strace") else "strace"
    for label, what, missing, run in [  # {label, what it is, what is missing, how it runs}
            ("a terminal left non-blocking", "", None, lambda: left_non_blocking(program, checks)),
            ("a flood", "the floods", no_debug_build,
             lambda: floods(debug_build(options), checks)),
            ("SIGTERM before the wait", "a signal before the wait", no_strace,
             lambda: signal_before_the_wait(program, checks)),
            ("SIGTERM at the read of the key", "a signal in the key's read", no_strace,
             lambda: signal_in_the_key_read(program, checks)),
            ("SIGTSTP at the last restore", "a stop at the last restore", no_strace,
             lambda: stop_at_last_restore(program, checks)),
            ("SIGTERM at the pause's ioctls", "a signal at each ioctl", no_strace,
             lambda: signal_at_each_ioctl(program, checks))]:
        if options.only and options.only not in label:
            continue
        if missing:
            checks.left_out(what, missing)
        else:
            run()
    return checks.status("pause in a pseudo-terminal")


if __name__ == "__main__":
    sys.exit(main())
