#!/usr/bin/env python3
"""windows.py - builds Paarlo.exe and tests it from outside and under Wine.

    windows.py --source DIR --work DIR [--native-table PATH] STEP

STEP is one of:
  build         cross-build Paarlo.exe and its test helpers into WORK/windows, find a
                Wine that starts, and where that is only 64-bit Wine, build the x64
                test build into WORK/windows-x64 as well
  e2e           the end-to-end cases under Wine, and a copy of the shipped Paarlo.exe
                with one byte changed, whose change must show
  qemu          where 32-bit Wine runs natively, one run of Paarlo.exe under qemu-i386
                all the same, as kernels that run no 32-bit programs have it
  console       a run typed at a terminal (a tmux pane) key by key, and a key at
                the pause
  exe           the file itself, read with pefile: machine, subsystem, imports,
                version block, icon
  resources     the version block and the icons of the shipped Paarlo.exe, read
                under Wine through Windows' own functions
  reader        the names Paarlo.exe reads against those that msvcrt's getc and
                fflush(stdin) read, for a seeded random table of inputs
  sine          Windows and Linux show the same percentage for a million sums
  reproducible  a second build in another folder, made as the zip's is, gives the
                same bytes
  sine-all      the same as sine for all 2^32 sums (slow; not part of the suite)

Paarlo.exe is a 32-bit program, and the steps run that very file under Debian's
32-bit Wine, through scripts/wine32: natively where the kernel runs 32-bit
programs, else under qemu-i386 in a user namespace of its own (where the kernel
gives one its own binfmt_misc), and the whole step then runs in that namespace.
Only where neither route is there, the steps that run a program run the x64
test build of the same sources under 64-bit Wine, and say so.  Every step that
runs Wine has its own Wine prefix under WORK/wine, copied from the one the build
step made, and stops its Wine server before it ends.  Where something a step
needs is missing it names the packages and exits 77, which the test runner
counts as skipped.
"""

import argparse
import concurrent.futures
import hashlib
import importlib.util
import json
import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

from dialogue_text import FIRST, INTRO, SECOND, bar
from support import TABLE_SUMS, Checks, poll_until, skip

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_NEEDS = [  # (what is needed, how to tell it is there, Debian package)
    ("i686-w64-mingw32-g++", shutil.which, "g++-mingw-w64-i686"),
    ("i686-w64-mingw32-windres", shutil.which, "binutils-mingw-w64-i686"),
    ("icotool", shutil.which, "icoutils"),
    ("pefile", importlib.util.find_spec, "python3-pefile"),
]
# Debian's 64-bit Wine keeps its loader in Wine's library folder: the `wine`
# wrapper on the path starts the 32-bit one.
WINE64_LOADERS = ["/usr/lib/wine/wine64", "/usr/lib/x86_64-linux-gnu/wine/wine64", "wine64"]
WINE64_SERVERS = ["/usr/lib/wine/wineserver64", "/usr/lib/x86_64-linux-gnu/wine/wineserver",
                  "wineserver64", "wineserver"]


def find(candidates):
    for name in candidates:
        path = shutil.which(name)
        if path:
            return path
    return None


# The script that starts 32-bit Wine natively or under qemu-i386, and the
# variable that tells it to take the qemu route.
WINE32 = os.path.join(os.path.dirname(HERE), "scripts", "wine32")
QEMU_ROUTE = "under qemu-i386"
# Set for a step that runs inside the route already.
INSIDE = "PAARLO_WINDOWS_STEP_ROUTED"


# The Wines to try, the first that starts is used: (kind, loader, server, the
# route's script, preset, build folder, what it needs beyond the loader,
# Debian packages).
def wines():
    return [
        {"kind": "32-bit Wine", "loader": shutil.which("wine"),
         "server": shutil.which("wineserver"), "route": WINE32, "preset": "windows",
         "folder": "windows",
         "compiler": "i686-w64-mingw32-g++", "packages": "wine wine32:i386",
         "program": "Paarlo.exe, the shipped 32-bit program"},
        {"kind": "64-bit Wine", "loader": find(WINE64_LOADERS), "server": find(WINE64_SERVERS),
         "route": None, "preset": "windows-x64", "folder": "windows-x64",
         "compiler": "x86_64-w64-mingw32-g++",
         "packages": "wine64 g++-mingw-w64-x86-64",
         "program": "the x64 test build of Paarlo.exe (the same sources)"},
    ]


def wine_environment(prefix):
    env = dict(os.environ)
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")  # no Mono or Gecko installer
    return env


def stop_server(wine, prefix):
    """Ends the prefix's Wine server and waits until it has gone."""
    if wine["server"]:
        for flag in ("-k", "-w"):
            subprocess.run([wine["server"], flag], env=wine_environment(prefix),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120)


def ask_route(route, env=None):
    """(the route scripts/wine32 takes here, None), or (None, why there is none)."""
    taken = subprocess.run([route, "--route"], capture_output=True, text=True, env=env)
    answer = taken.stdout.strip()
    return (answer, None) if taken.returncode == 0 else (None, answer.removeprefix("none: "))


def how_it_starts(wine):
    """(how this Wine can be started here, None), or (None, why it cannot)."""
    if not wine["loader"]:
        return None, f"{wine['kind']} is not installed (Debian packages {wine['packages']})"
    if not shutil.which(wine["compiler"]):
        return None, f"{wine['compiler']} is missing (Debian packages {wine['packages']})"
    if not wine["route"]:
        return "natively", None
    how, why = ask_route(wine["route"])
    return how, None if why is None else f"{wine['kind']} does not start here: {why}"


def why_not(wine, prefix, program=None, qemu=False):
    """None where this Wine runs Paarlo.exe at `program` (without one, the
    command processor) here, else why not; makes the prefix on first use.
    With `qemu`, the route's script takes the qemu route even where the kernel
    runs 32-bit programs.
    """
    probe = [program] if program else ["cmd", "/c", "exit"]
    route = [wine["route"]] if wine["route"] else []
    env = wine_environment(prefix)
    if qemu:
        env["WINE32_ROUTE"] = "qemu"
    try:
        done = subprocess.run(route + [wine["loader"], *probe], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
        failure = None
        if done.returncode != 0:
            failure = (f"exit status {done.returncode}: "
                       + done.stderr.decode(errors="replace").strip()[-200:])
        elif program and not done.stdout.startswith(INTRO.rstrip(b"\n")):
            failure = f"it wrote {done.stdout[:100]!r}, not the introduction"
    except (subprocess.TimeoutExpired, OSError) as e:
        failure = str(e)
    stop_server(wine, prefix)
    if failure:
        return f"{wine['kind']} {'does not start' if not program else 'fails'}: " \
               f"`{wine['loader']} {' '.join(probe)}` fails: {failure}"
    return None


def build(source, binary, preset="windows"):
    subprocess.run(["cmake", "--preset", preset, "--fresh", "-B", binary, "-DPAARLO_WERROR=ON"],
                   cwd=source, check=True)
    subprocess.run(["cmake", "--build", binary], check=True)


def choice_file(options):
    return os.path.join(options.work, "wine", "chosen.json")


def step_build(options):
    build(options.source, os.path.join(options.work, "windows"))
    # Each Wine makes its prefix on first use: here, not inside a timed case.
    os.makedirs(os.path.join(options.work, "wine"), exist_ok=True)
    chosen, missing = None, []
    for wine in wines():
        template = os.path.join(options.work, "wine", "template-" + wine["folder"])
        how, reason = how_it_starts(wine)
        if how:
            reason = why_not(wine, template)
        if not reason:
            chosen = dict(wine, how=how, template=template, passed_over=missing)
            break
        print(reason)
        missing.append(reason)
    with open(choice_file(options), "w") as f:
        json.dump(chosen or {"missing": missing}, f)
    if not chosen:
        print("No Wine starts on this machine: " + "; ".join(missing))
        return 0
    print(f"{chosen['kind']} {chosen['how']} ({chosen['loader']}) starts; the steps run"
          f" {chosen['program']} under it")
    if chosen["folder"] != "windows":
        build(options.source, os.path.join(options.work, chosen["folder"]), chosen["preset"])
        return 0
    # Where 32-bit Wine starts, a shipped file that does not run is a failure,
    # not a reason to test the x64 build instead.
    shipped = os.path.join(options.work, "windows", "Paarlo.exe")
    failure = why_not(chosen, chosen["template"], shipped)
    if failure:
        print(f"FAIL {failure}")
    return 1 if failure else 0


class Wine:
    """The chosen Wine in a prefix of the step's own, its server stopped at the end."""

    def __init__(self, options, step):
        with open(choice_file(options)) as f:
            self.chosen = json.load(f)
        self.prefix = os.path.join(options.work, "wine", step)
        self.folder = os.path.join(options.work, self.chosen.get("folder", ""))

    def __enter__(self):
        shutil.rmtree(self.prefix, ignore_errors=True)
        shutil.copytree(self.chosen["template"], self.prefix, symlinks=True)
        # The server and the services that the first run starts keep that
        # run's output pipes open until they end, seconds after the run: a
        # server that stays, and a first run with no pipes, serve the step.
        quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
                 "stderr": subprocess.DEVNULL, "env": self.environment(), "timeout": 600}
        try:
            if self.chosen["server"]:
                subprocess.run([self.chosen["server"], "-p"], **quiet)
            subprocess.run([self.chosen["loader"], "cmd", "/c", "exit"], **quiet)
        except BaseException:
            stop_server(self.chosen, self.prefix)
            raise
        print(f"{self.chosen['kind']} {self.chosen['how']} ({self.chosen['loader']}) runs the"
              f" programs of {self.folder}: {self.chosen['program']}")
        for reason in self.chosen["passed_over"]:
            print(f"  ({reason}; the 32-bit arithmetic is run by i686.sine)")
        return self

    def __exit__(self, *failure):
        stop_server(self.chosen, self.prefix)
        if not failure[0]:
            shutil.rmtree(self.prefix, ignore_errors=True)

    def environment(self):
        return wine_environment(self.prefix)

    def command(self, program, *args):
        return [self.chosen["loader"], os.path.join(self.folder, program), *args]


def step_qemu(options):
    """Where 32-bit Wine runs natively, the route for kernels that run no 32-bit
    programs is kept working: the shipped program run once through it."""
    with open(choice_file(options)) as f:
        chosen = json.load(f)
    if chosen["how"] != "natively" or not chosen["route"]:
        return skip(f"the other steps run {chosen['kind']} {chosen['how']}", missing=False)
    _, why = ask_route(chosen["route"], dict(os.environ, WINE32_ROUTE="qemu"))
    if why is not None:
        return skip("the qemu route is not there: " + why)
    # A prefix of its own whose Wine server starts inside the route: a server
    # outside its process namespace would see other process numbers.
    prefix = os.path.join(options.work, "wine", "qemu")
    shutil.rmtree(prefix, ignore_errors=True)
    shutil.copytree(chosen["template"], prefix, symlinks=True)
    c = Checks()
    reason = why_not(chosen, prefix, os.path.join(options.work, "windows", "Paarlo.exe"),
                     qemu=True)
    c.true("Paarlo.exe under 32-bit Wine under qemu-i386", reason is None, reason or "")
    if reason is None:
        shutil.rmtree(prefix, ignore_errors=True)
    return c.status("qemu")


def windows_path(path):
    """A Linux path as Wine's drive Z: shows it to a Windows program."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def step_e2e(options):
    with Wine(options, "e2e") as wine:
        status = subprocess.run([sys.executable, os.path.join(HERE, "e2e.py"),
                                 "--wine", wine.chosen["loader"],
                                 "--program", os.path.join(wine.folder, "Paarlo.exe")],
                                env=wine.environment()).returncode
        if wine.chosen["folder"] == "windows":
            status |= changed_copy(wine)
    return status


def changed_copy(wine):
    """A copy of the shipped file with one byte of its introduction changed must
    write the changed text: the route runs the very bytes it is given."""
    with open(os.path.join(wine.folder, "Paarlo.exe"), "rb") as f:
        data = f.read()
    changed_intro = b"d" + INTRO[1:-1]
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "Paarlo.exe")
        with open(copy, "wb") as f:
            f.write(data.replace(INTRO[:-1], changed_intro, 1))
        out = run_fed([wine.chosen["loader"], copy], wine.environment(), "pipe", b"", tmp)
    c = Checks()
    c.true("a copy with its introduction changed writes the change", out.startswith(changed_intro),
           f"it wrote {out[:120]!r}")
    return c.status("changed copy")


def step_exe(options):
    exe = os.path.join(options.work, "windows", "Paarlo.exe")
    return subprocess.run([sys.executable, os.path.join(HERE, "check_exe.py"), exe]).returncode


def step_console(options):
    """Paarlo.exe typed at a terminal: a tmux pane of a server of the step's own
    is the console that Wine gives it.  Each name is typed a key at a time once
    its prompt shows; the key at the pause comes once the pause has waited a
    while.  The screen must show the dialogue with each name echoed, and the
    run must end with status 0 only after that key."""
    if not shutil.which("tmux"):
        return skip("the console step needs tmux (Debian package tmux)")
    c = Checks()
    with Wine(options, "console") as wine, tempfile.TemporaryDirectory() as tmp:
        tmux = ["tmux", "-S", os.path.join(tmp, "socket"), "-f", "/dev/null"]

        def screen():
            shown = subprocess.run(tmux + ["capture-pane", "-p", "-t", "run"],
                                   capture_output=True, text=True, timeout=60).stdout
            return [line.rstrip() for line in shown.splitlines() if line.strip()]

        def wait_for(text):
            poll_until(lambda: any(text in line for line in screen()), timeout=120,
                       interval=0.1, message=lambda: f"waited for {text!r}; the screen: {screen()}")

        def keys(*keys):
            subprocess.run(tmux + ["send-keys", "-t", "run", *keys], check=True, timeout=60)

        run = shlex.join(wine.command("Paarlo.exe")) + '; echo "exit status $?"; exec sleep 600'
        subprocess.run(tmux + ["new-session", "-d", "-s", "run", "-x", "120", "-y", "30", run],
                       env=wine.environment(), check=True, timeout=60)
        try:
            for prompt, name in ((FIRST, "abc"), (SECOND, "xyz")):
                wait_for(prompt.decode().rstrip())
                for key in name:
                    keys("-l", key)
                    time.sleep(0.2)
                time.sleep(0.5)
                keys("Enter")
            wait_for("Press any key")
            time.sleep(2)
            c.true("the pause waits for its key", "exit status" not in " ".join(screen()),
                   f"the screen: {screen()}")
            keys("-l", "q")
            wait_for("exit status")
            c.equal("the screen", screen(), [
                INTRO.decode().rstrip(), FIRST.decode() + "abc", SECOND.decode() + "xyz",
                "abc und xyz ergaenzen sich zu 4.42728%", bar(2).decode(),
                # The command processor's pause ends no line: the shell's goes on it.
                "Press any key to continue... exit status 0"])
        finally:
            subprocess.run(tmux + ["kill-server"], capture_output=True, timeout=60)
    return c.status("console")


def resource_expectations():
    """What check_resources must read, from the resource script's values, in its format."""
    sys.path.insert(0, HERE)
    from check_exe import FIXED, ICONS, STRINGS
    lines = ["version 0x0407", "translation 0x0407 0x04E4"]
    lines += [f"fixed {field} {value:#x}" for field, value in FIXED.items()]
    lines += [f"string 040904E4 {key} {value}" for key, value in STRINGS]
    lines += [f"icon ALOGO 0x0409 {size}" for size, _, _ in ICONS]
    return lines


# Expectations that the shipped file does not meet: each must give a FAIL line,
# which shows that the checker tells a wrong file from the right one.
WRONG = [
    ("translation 0x0409 0x04E4", "FAIL translation"),
    ("version 0x0409", "FAIL version resource 1"),
    ("fixed FileOS 0x4", "FAIL fixed FileOS"),
    ("string 040904E4 Comments Shareware", "FAIL string 040904E4 Comments"),
    ("string 040704E4 Comments Freeware", "FAIL string 040704E4 Comments"),
    ("icon ALOGO 0x0409 48", "FAIL icon ALOGO 0x0409 at 48 pixels"),
    ("icon ALOGO 0x0407 16", "FAIL icon ALOGO 0x0407 at 16 pixels"),
]


def step_resources(options):
    shipped = os.path.join(options.work, "windows", "Paarlo.exe")
    c = Checks()
    with Wine(options, "resources") as wine, tempfile.TemporaryDirectory() as tmp:
        def check(lines):
            expected = os.path.join(tmp, "expected.txt")
            with open(expected, "w") as f:
                f.write("\n".join(lines) + "\n")
            done = subprocess.run(wine.command(os.path.join("tests", "check_resources.exe"),
                                               windows_path(shipped), windows_path(expected)),
                                  env=wine.environment(), stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=300)
            return done.returncode, done.stdout.decode(errors="replace").replace("\r\n", "\n")

        status, out = check(resource_expectations())
        print(out, end="")
        c.equal("the shipped Paarlo.exe, as Windows reads it", status, 0)
        status, out = check([line for line, _ in WRONG])
        for line, fail in WRONG:
            c.true(f"a wrong expectation fails: {line}", fail in out, out)
        c.equal("status of the run with wrong expectations", status, 1)
    return c.status("resources")


# The inputs of the reader step: what msvcrt treats specially (CR LF, a lone
# CR, Ctrl-Z, NUL), bytes above 127, and lines that end at, before or after
# the 4096-byte edge of its buffer or the second one at 8192.  (Wine's msvcrt
# hands over the LF of a CR LF that straddles a file buffer's edge with the next
# fetch, which the flush then empties; by pipe both come in one fetch.)
EDGES = [4094, 4095, 4096, 4097, 8190, 8191, 8192, 8193]
PIECES = [b"a", b"Zz", b" ", b"\r\n", b"\r", b"\n", b"\x1a", b"\x00", b"\xe4", b"\xff\x80"]


def random_line(rng):
    """A line of random pieces; a third of them as long as one of the edges."""
    if rng.random() < 1 / 3:
        length = rng.choice(EDGES) - rng.choice([0, 0, 1])  # room for the CR of a CR LF
        body = bytes(rng.choice(b"abcxyz \xe4") for _ in range(length))
    else:
        body = b"".join(rng.choice(PIECES[:1] * 6 + PIECES) for _ in range(rng.randrange(12)))
        body = body.replace(b"\n", b"")
    return body + rng.choice([b"\n", b"\r\n", b"\n", b"\r\r\n"])


def reader_inputs(seed, count):
    rng = random.Random(seed)
    inputs = []
    for _ in range(count):
        data = b"".join(random_line(rng) for _ in range(rng.randrange(1, 5)))
        if rng.random() < 0.25:
            data = data[:rng.randrange(len(data) + 1)]  # ends inside a line
        inputs.append(data)
    return inputs


def run_fed(command, env, how, data, tmp):
    """Runs the command with the data as a file or as a pipe filled beforehand.

    The output goes to a file: a Wine server started by the run would hold a
    pipe open for seconds after the run has ended.
    """
    path = os.path.join(tmp, "input")
    with open(path, "wb") as f:
        f.write(data)
    read_end, write_end = os.pipe()
    os.write(write_end, data)  # all of it there before the first read
    os.close(write_end)
    with open(path, "rb") as file, tempfile.TemporaryFile() as out:
        try:
            subprocess.run(command, stdin=file if how == "file" else read_end, stdout=out,
                           stderr=subprocess.DEVNULL, env=env, timeout=300)
        finally:
            os.close(read_end)
        out.seek(0)
        return out.read()


def reference_names(out):
    """The two names the reference printed in hex."""
    lines = out.replace(b"\r\n", b"\n").split(b"\n")
    return [b"" if line == b"-" else bytes.fromhex(line.decode()) for line in lines[:2]]


def step_reader(options):
    seed, count = options.seed, options.count
    print(f"reader: {count} inputs from seed {seed}, each by file and by pipe")
    c = Checks()
    with Wine(options, "reader") as wine, tempfile.TemporaryDirectory() as tmp:
        env = wine.environment()

        def both(number, data, how):
            """The reference's names and Paarlo.exe's output for one input, in a
            folder of the input's own: each run waits seconds for Wine to
            start, so the inputs run side by side."""
            folder = os.path.join(tmp, f"{number}-{how}")
            os.mkdir(folder)
            return reference_names(run_fed(
                wine.command(os.path.join("tests", "read_reference.exe")), env, how, data,
                folder)), run_fed(wine.command("Paarlo.exe"), env, how, data, folder)

        runs = [(number, data, how) for number, data in enumerate(reader_inputs(seed, count))
                for how in ("file", "pipe")]
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
            outputs = list(pool.map(lambda run: both(*run), runs))
        for (number, data, how), ((first, second), out) in zip(runs, outputs):
            # Text mode writes each line feed as CR LF; a name holds none.
            want = (INTRO.replace(b"\n", b"\r\n") + FIRST + SECOND + first + b" und "
                    + second + b" ergaenzen sich zu ")
            c.true(f"input {number} ({len(data)} bytes) by {how}: names of"
                   f" {len(first)} and {len(second)} bytes", out.startswith(want),
                   f"input {data[:80]!r}..., reference names {first[:60]!r}, "
                   f"{second[:60]!r}; Paarlo.exe wrote {out[len(INTRO):][:200]!r}")
    return c.status("reader")


def sine_outputs(options, args):
    """The Linux and the Windows sine_table on the same sums, run side by side."""
    with Wine(options, "sine") as wine:
        native = subprocess.Popen([options.native_table] + args, stdout=subprocess.PIPE)
        windows = subprocess.Popen(wine.command(os.path.join("tests", "sine_table.exe"), *args),
                                   stdout=subprocess.PIPE, env=wine.environment())
        outputs = []
        for proc in (native, windows):
            out, _ = proc.communicate()
            if proc.returncode != 0:
                raise RuntimeError(f"{proc.args} ended with status {proc.returncode}")
            outputs.append(out.replace(b"\r\n", b"\n").split(b"\n"))
    return outputs


def compare(native, windows):
    differ = [(a, b) for a, b in zip(native, windows) if a != b]
    for a, b in differ[:20]:
        print(f"Linux {a.decode()}  Windows {b.decode()}")
    if len(native) != len(windows):
        print(f"Linux gave {len(native)} lines, Windows {len(windows)}")
        return 1
    return 1 if differ else 0


def step_sine(options):
    native, windows = sine_outputs(options, TABLE_SUMS)
    status = compare(native, windows)
    print(f"sine: {len(native) - 1} sums compared, {'no' if status == 0 else 'some'} differences")
    return status


def step_sine_all(options):
    native, windows = sine_outputs(options, ["--digest", "-2147483648", "1", str(2 ** 32)])
    status = 0
    for a, b in zip(native, windows):
        if a != b:
            status = 1
            start = a.split()[0].decode()
            print(f"block from {start} differs; listing it")
            compare(*sine_outputs(options, [start, "1", str(2 ** 20)]))
    print(f"sine-all: {len(native) - 1} blocks of 2^20 sums compared")
    return status


def step_reproducible(options):
    """The second build is made in another folder as the package build makes
    the zip's (cmake/package_others.cmake: no tests, no -Werror), so that the
    file the steps run is the one the zip holds."""
    again = os.path.join(options.work, "windows-built-again-elsewhere")
    shutil.rmtree(again, ignore_errors=True)
    subprocess.run(["cmake", "-S", options.source, "-B", again, "-G", "Ninja",
                    "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(options.source, "cmake",
                                                             "mingw-i686.cmake"),
                    "-DCMAKE_BUILD_TYPE=Release", "-DPAARLO_TESTS=OFF"], check=True)
    subprocess.run(["cmake", "--build", again], check=True)
    first = open(os.path.join(options.work, "windows", "Paarlo.exe"), "rb").read()
    second = open(os.path.join(again, "Paarlo.exe"), "rb").read()
    same = first == second
    print(f"reproducible: {len(first)} and {len(second)} bytes,"
          f" {'identical' if same else 'DIFFERENT'}, SHA-256 {hashlib.sha256(first).hexdigest()}")
    return 0 if same else 1


NEEDS_WINE = {"e2e", "qemu", "console", "resources", "reader", "sine", "sine-all"}
STEPS = {"build": step_build, "e2e": step_e2e, "qemu": step_qemu, "console": step_console,
         "exe": step_exe, "resources": step_resources,
         "reader": step_reader, "sine": step_sine, "sine-all": step_sine_all,
         "reproducible": step_reproducible}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--native-table", help="the Linux build's sine_table")
    parser.add_argument("--seed", type=int, default=15, help="reader: the inputs' seed")
    parser.add_argument("--count", type=int, default=40, help="reader: how many inputs")
    parser.add_argument("step", choices=STEPS)
    options = parser.parse_args()
    options.source, options.work = os.path.abspath(options.source), os.path.abspath(options.work)
    missing = [package for name, found, package in BUILD_NEEDS if not found(name)]
    if missing:
        return skip("the Windows tests need these packages: " + " ".join(missing)
                    + " (as root, scripts/install-deps installs them)")
    if options.step in NEEDS_WINE:
        if not os.path.exists(choice_file(options)):
            return skip("the build step has not looked for a Wine yet")
        with open(choice_file(options)) as f:
            chosen = json.load(f)
        if "missing" in chosen:
            return skip("no Wine starts on this machine: " + "; ".join(chosen["missing"]))
        if chosen["route"] and not os.environ.get(INSIDE):
            return run_routed(chosen)
    return STEPS[options.step](options)


def run_routed(chosen):
    """Runs this step again through the route to 32-bit Wine that the build step
    chose, so that its Wine server, its programs and its checks share the
    route's namespaces, where it has any."""
    env = dict(os.environ, **{INSIDE: "1"})
    env.pop("WINE32_ROUTE", None)
    if chosen["how"] == QEMU_ROUTE:
        env["WINE32_ROUTE"] = "qemu"
    command = [chosen["route"], sys.executable, os.path.abspath(__file__), *sys.argv[1:]]
    return subprocess.run(command, env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
