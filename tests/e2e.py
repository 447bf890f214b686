#!/usr/bin/env python3
"""e2e.py - runs the built program on fed input and compares all that it writes.

Each case says how standard input is fed (typed after each prompt, a file, a
pipe filled beforehand, closed, a directory), where standard output goes, and
what the whole transcript must be.  Expected percentages are the worked values
or were worked out by hand from the byte values; none is computed here.

With --wine the same cases run against Paarlo.exe under Wine, which writes
CR LF line ends and whose pause is the command processor's own text; with
--emulator, against a Linux program for another processor under qemu.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

from dialogue_text import FIRST, PAUSE, SECOND, transcript
from support import Checks, read_until

TIMEOUT = 60


@dataclass
class Case:
    name: str
    stdin: str  # typed, file, pipe, closed, directory
    data: object = b""  # bytes, or for "typed" a list of lines
    expect: tuple = (b"", b"", "0", 0)  # first name, second name, shown, dashes
    stdout: str = "pipe"  # pipe, closed, full, gone
    args: list = field(default_factory=list)
    env: dict = field(default_factory=dict)


def buffer_edge_cases(kind, size):
    """Lines around the size of one fetch: the run-time's buffer for that input."""
    at_edge = b"a" + b" " * (size - 2) + b"\n"  # exactly one buffer, line feed last
    past_edge = b"a" + b" " * (size - 1) + b"\n"
    longer = b"a" + b" " * (3 * size) + b"\n"
    return [
        Case(f"{kind}: line ends at the buffer's edge", kind, at_edge + b"xyz\n",
             (at_edge[:-1], b"xyz", "84.6204", 42)),
        Case(f"{kind}: line ends one byte past the edge", kind, past_edge + b"xyz\n",
             (past_edge[:-1], b"", "82.6829", 41)),
        Case(f"{kind}: line three buffers long", kind, longer + b"xyz\n",
             (longer[:-1], b"", "82.6829", 41)),
    ]


def cases(file_buffer):
    return [
        Case("typed abc abc", "typed", [b"abc\n", b"abc\n"], (b"abc", b"abc", "15.8652", 7)),
        Case("typed A B", "typed", [b"A\n", b"B\n"], (b"A", b"B", "85.552", 42)),
        Case("typed ab c", "typed", [b"ab\n", b"c\n"], (b"ab", b"c", "7.95786", 3)),
        Case("typed byte 0xE4", "typed", [b"\xe4\n", b"\n"], (b"\xe4", b"", "30.4811", 15)),
        Case("typed abc xyz", "typed", [b"abc\n", b"xyz\n"], (b"abc", b"xyz", "4.42728", 2)),
        Case("typed empty lines", "typed", [b"\n", b"\n"]),
        Case("typed with CR LF", "typed", [b"abc\r\n", b"xyz\r\n"],
             (b"abc", b"xyz", "4.42728", 2)),
        Case("typed spaces and two words", "typed", [b"  Anna Lena \n", b"Bo\n"],
             (b"  Anna Lena ", b"Bo", "82.1852", 41)),
        Case("typed NUL ESC and 0xE4 kept", "typed", [b"a\x00b\x1b\n", b"\xe4\n"],
             (b"a\x00b\x1b", b"\xe4", "52.9083", 26)),
        Case("file abc xyz: second line dropped", "file", b"abc\nxyz\n",
             (b"abc", b"", "7.95786", 3)),
        Case("file with CR LF ends", "file", b"abc\r\nxyz\r\n", (b"abc", b"", "7.95786", 3)),
        Case("file without a line end", "file", b"abc", (b"abc", b"", "7.95786", 3)),
        Case("file empty", "file", b""),
        Case("pipe abc xyz: second line dropped", "pipe", b"abc\nxyz\n",
             (b"abc", b"", "7.95786", 3)),
        Case("pipe empty", "pipe", b""),
        Case("standard input closed", "closed"),
        Case("standard input a directory", "directory"),
        Case("arguments ignored", "typed", [b"abc\n", b"abc\n"], (b"abc", b"abc", "15.8652", 7),
             args=["--help", "-v", "abc"]),
        Case("German locale ignored", "typed", [b"abc\n", b"abc\n"],
             (b"abc", b"abc", "15.8652", 7), env={"LANG": "de_DE.UTF-8",
                                                  "LC_ALL": "de_DE.UTF-8",
                                                  "LC_NUMERIC": "de_DE.UTF-8"},),
        Case("standard output closed", "file", b"abc\nabc\n", stdout="closed"),
        Case("standard output full", "file", b"abc\nabc\n", stdout="full"),
        Case("reader gone", "file", b"abc\nabc\n", stdout="gone"),
    ] + buffer_edge_cases("file", file_buffer) + buffer_edge_cases("pipe", 4096)


class Runner:
    def __init__(self, command, wine, workdir):
        self.command = command
        self.wine = wine
        self.workdir = workdir
        self.locales = None

    def german_locale(self):
        """A de_DE.UTF-8 locale made for the test, and proof that it takes effect."""
        if self.locales is None:
            self.locales = os.path.join(self.workdir, "locales")
            os.makedirs(self.locales, exist_ok=True)
            subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8",
                            os.path.join(self.locales, "de_DE.UTF-8")],
                           check=True, capture_output=True)
            check = subprocess.run(["/usr/bin/printf", "%.1f", "1.5"], capture_output=True,
                                   env=dict(os.environ, LOCPATH=self.locales,
                                            LC_ALL="de_DE.UTF-8"))
            if check.stdout != b"1,5":
                raise RuntimeError("the generated German locale does not take effect")
        return self.locales

    def environment(self, case):
        env = dict(os.environ)
        env.update(case.env)
        if "LC_ALL" in case.env:
            env["LOCPATH"] = self.german_locale()
        return env

    def run(self, case):
        """Returns (exit status, standard output, standard error)."""
        argv = self.command + case.args
        env = self.environment(case)
        if case.stdin == "typed":
            return self.run_typed(argv, env, case.data)
        path = os.path.join(self.workdir, "input")
        with open(path, "wb") as f:
            f.write(case.data)
        redirect = {
            "file": '<"$INPUT"',
            "closed": "<&-",
            "directory": '<"$WORKDIR"',
        }.get(case.stdin, "")
        output = {"pipe": "", "closed": ">&-", "full": ">/dev/full", "gone": ""}[case.stdout]
        script = f'exec "$@" {redirect} {output}'
        env.update(INPUT=path, WORKDIR=self.workdir)
        stdin = subprocess.DEVNULL
        if case.stdin == "pipe":
            read_end, write_end = os.pipe()
            os.write(write_end, case.data)  # all of it there before the first read
            os.close(write_end)
            stdin = read_end
        stdout = subprocess.PIPE
        if case.stdout == "gone":
            read_end_out, stdout = os.pipe()
            os.close(read_end_out)
        try:
            done = subprocess.run(["sh", "-c", script, "sh"] + argv, stdin=stdin, stdout=stdout,
                                  stderr=subprocess.PIPE, env=env, timeout=TIMEOUT)
        finally:
            for fd in (stdin, stdout):
                if isinstance(fd, int) and fd > 2:
                    os.close(fd)
        return done.returncode, done.stdout or b"", done.stderr

    def run_typed(self, argv, env, lines):
        """Sends each line only once its prompt has been written, as a person would."""
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env)
        out = b""
        deadline = time.monotonic() + TIMEOUT
        for prompt, line in zip([FIRST, SECOND], lines):
            out = read_until(proc.stdout.fileno(), prompt, out, deadline)
            proc.stdin.write(line)
            proc.stdin.flush()
        rest, err = proc.communicate(timeout=TIMEOUT)  # closes stdin: the pause ends
        return proc.returncode, out + rest, err

    def expected(self, case):
        first, second, shown, dashes = case.expect
        if case.stdout != "pipe":
            return b""
        text = transcript(first, second, shown, dashes)
        if self.wine:
            return text.replace(b"\n", b"\r\n")
        return text + PAUSE


def show(data, limit=300):
    text = repr(data)
    return text if len(text) <= limit else text[:limit] + f"... ({len(data)} bytes)"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--wine", metavar="LOADER",
                        help="run a Windows program under this Wine loader")
    parser.add_argument("--emulator", help="run the program under this emulator (qemu)")
    parser.add_argument("--only", help="run only the cases whose name holds this text")
    options = parser.parse_args()

    command = [options.program]
    if options.wine:
        command = [options.wine, options.program]
    elif options.emulator:
        command = [options.emulator, options.program]
    with tempfile.TemporaryDirectory() as workdir:
        probe = os.path.join(workdir, "probe")
        open(probe, "wb").close()
        file_buffer = min(os.stat(probe).st_blksize, 8192)  # what glibc gives a file
        if options.wine:
            file_buffer = 4096  # msvcrt's buffer
        runner = Runner(command, options.wine, workdir)
        c = Checks()
        for case in cases(file_buffer):
            if options.only and options.only not in case.name:
                continue
            try:
                status, out, err = runner.run(case)
            except (subprocess.TimeoutExpired, TimeoutError, EOFError) as e:
                status, out, err = None, b"", f"the run did not end as it should: {e}".encode()
            want = runner.expected(case)
            # Under Wine the command processor's pause follows; where nothing
            # reaches the output, the status, a silent stderr and the end of
            # the run are what can be checked.
            if options.wine:
                ok = status == 0 and out.startswith(want) and err == b""
            else:
                ok = status == 0 and out == want and err == b""
            c.true(case.name, ok, f"status {status}, stderr {show(err)}\n"
                                  f"     got      {show(out)}\n     expected {show(want)}")
        return c.status("e2e")


if __name__ == "__main__":
    sys.exit(main())
