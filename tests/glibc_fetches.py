#!/usr/bin/env python3
"""glibc_fetches.py - paarlo against glibc's own getline and __fpurge, on the same input.

The reference (getline_reference.c) reads both names with glibc's getline, drops
what its buffer still holds with __fpurge, and reads the pause's one byte, as
the program does.  Each case feeds paarlo and then the reference the same bytes
in the same way, and compares the names and where the input was left: what a
reader that comes after them gets.  The timing is fixed by the feed itself: a
file or a filled pipe whose writer has closed, or pieces written one at a time,
each only once the reader waits in read() with nothing left to read.

Beyond the comparison: another reader on the same pipe or open file never gets
a byte of paarlo's names, and one that reads just after the fetch that brings
the first line feed leaves paarlo's second name starting where glibc's does; a
name of 256 MiB fits a limit just above it, and on a file opened O_DIRECT
where the kernel refuses glibc's own buffer, paarlo gives the names that glibc
reads from it without O_DIRECT.
"""

import argparse
import fcntl
import os
import platform
import random
import re
import resource
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

from dialogue_text import FIRST, INTRO, SECOND
from support import (Checks, poll_until, read_until, skip, sleeping_call, traced_call,
                     traced_child)

TIMEOUT = 300
HEAD = INTRO + FIRST + SECOND
TAIL = b" ergaenzen sich zu "
# The system calls a reader waits in for its input: read, readv, splice, tee.
INPUT_SYSCALLS = {"x86_64": {0, 19, 275, 276}, "aarch64": {63, 65, 76, 77}}.get(platform.machine())
# read and lseek by number, for a look at the call a tracer holds a reader in.
CALLS = {"x86_64": {"read": 0, "lseek": 8}, "aarch64": {"read": 63, "lseek": 62}}.get(
    platform.machine())
F_SETPIPE_SZ, F_GETPIPE_SZ = 1031, 1032
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


class Feed:
    """How the bytes reach standard input.

    kind: file, pipe, packet-pipe (O_DIRECT), fifo, stream or seqpacket (a
    socket pair).  pieces: what is written at once.  prefill: every piece is in
    before the run and the writer has closed; otherwise each is written once
    the reader waits for more.  offset: where a file's offset starts;
    directory: where the file lies (the work folder where None); flags: what
    it is opened with beside O_RDONLY.
    """

    def __init__(self, kind, pieces, prefill=False, offset=0, pipe_size=0, directory=None,
                 flags=0):
        self.kind, self.pieces, self.prefill = kind, pieces, prefill
        self.offset, self.pipe_size = offset, pipe_size
        self.directory, self.flags = directory, flags

    def describe(self):
        how = "prefilled" if self.prefill or self.kind == "file" else "piece by piece"
        at = f" at offset {self.offset}" if self.offset else ""
        return f"{self.kind}{at}, {len(self.pieces)} pieces {how}, " \
               f"{sum(map(len, self.pieces))} bytes"


def unread(fd):
    """Bytes waiting to be read from a pipe, FIFO or socket."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]


def waits_for_input(pid):
    """Whether the process sleeps in a system call that reads its standard input."""
    call = sleeping_call(pid)
    return call is not None and call[0] in INPUT_SYSCALLS and call[1][0] == 0


def wait_for_reader(proc, fd, deadline):
    """Until the program has taken everything written and waits for more, or has ended."""
    poll_until(lambda: proc.poll() is not None or unread(fd) == 0 and waits_for_input(proc.pid),
               interval=0.001, deadline=deadline,
               message="the reader neither waited for input nor ended")


def channel(feed, workdir):
    """(the program's end, the test's writing end, the test's reading end)."""
    if feed.kind in ("pipe", "packet-pipe"):
        r, w = os.pipe2(os.O_DIRECT if feed.kind == "packet-pipe" else 0)
        if feed.pipe_size:
            fcntl.fcntl(w, F_SETPIPE_SZ, feed.pipe_size)
        return r, w, r
    if feed.kind == "fifo":
        path = os.path.join(workdir, "fifo")
        if not os.path.exists(path):
            os.mkfifo(path)
        r = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        w = os.open(path, os.O_WRONLY)
        os.set_blocking(r, True)
        return r, w, r
    ours, theirs = socket.socketpair(socket.AF_UNIX, getattr(socket, "SOCK_" + feed.kind.upper()))
    r, w = os.dup(theirs.fileno()), os.dup(ours.fileno())
    ours.close()
    theirs.close()
    return r, w, r


def write_all(fd, piece):
    """One piece, as one write (one packet where the channel keeps them apart)."""
    done = os.write(fd, piece)
    while done < len(piece):
        done += os.write(fd, piece[done:])


def write_and_close(fd, pieces):
    for piece in pieces:
        write_all(fd, piece)
    os.close(fd)


def read_rest(fd):
    """All that is left for the next reader, up to the end of input."""
    rest = b""
    while chunk := os.read(fd, 1 << 20):
        rest += chunk
    return rest


def run_on(argv, feed, workdir):
    """Runs argv on the feed; returns what it wrote and what the input kept."""
    with tempfile.TemporaryFile(dir=workdir) as out:
        if feed.kind == "file":
            path = os.path.join(feed.directory or workdir, "input")
            with open(path, "wb") as f:
                f.write(b"".join(feed.pieces))
            fd = os.open(path, os.O_RDONLY | feed.flags)
            os.lseek(fd, feed.offset, os.SEEK_SET)
            subprocess.run(argv, stdin=fd, stdout=out, timeout=TIMEOUT)
            at = os.lseek(fd, 0, os.SEEK_CUR)
            os.close(fd)
            with open(path, "rb") as f:  # not through fd, which O_DIRECT may bind
                f.seek(at)
                rest = (at, f.read())
        else:
            theirs, w, r = channel(feed, workdir)
            pieces = list(feed.pieces)
            if feed.prefill:
                os.set_blocking(w, False)  # a feed too large to prefill is the table's fault
                for piece in pieces:
                    write_all(w, piece)
                pieces = []
                os.close(w)
            proc = subprocess.Popen(argv, stdin=theirs, stdout=out)
            deadline = time.monotonic() + TIMEOUT
            try:
                while pieces and proc.poll() is None:
                    wait_for_reader(proc, r, deadline)
                    if proc.poll() is None:
                        write_all(w, pieces.pop(0))
                if not feed.prefill:
                    os.close(w)
                proc.wait(timeout=TIMEOUT)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            rest = read_rest(r) + b"".join(pieces)
            if theirs != r:
                os.close(theirs)
            os.close(r)
        out.seek(0)
        return out.read(), rest


def names_part(out):
    """paarlo's output from the first name up to the number, as the reference writes it."""
    if not out.startswith(HEAD):
        return None
    end = out.rfind(TAIL)
    return out[len(HEAD):end + len(TAIL)] if end >= 0 else None


def differs(got, want):
    """Where two byte strings part, in words."""
    if got is None:
        return "no result line"
    at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
    return f"{len(got)} against {len(want)} bytes, first difference at {at}: " \
           f"{got[at:at + 40]!r} against {want[at:at + 40]!r}"


class Suite:
    def __init__(self, options, workdir):
        self.options, self.workdir = options, workdir
        self.checks = Checks()

    def wanted(self, label):
        """Whether the case of this label runs: --only picks those that hold its text."""
        return not self.options.only or self.options.only in label

    def compare(self, label, feed, wrapper=()):
        """paarlo and the reference on the same feed: the same names, the same rest."""
        try:
            paarlo_out, paarlo_rest = run_on(list(wrapper) + [self.options.program], feed,
                                             self.workdir)
            ref_out, ref_rest = run_on(list(wrapper) + [self.options.reference], feed,
                                       self.workdir)
        except (TimeoutError, subprocess.TimeoutExpired) as e:
            return self.checks.true(label, False, str(e))
        got = names_part(paarlo_out)
        self.checks.true(f"{label}: names", got == ref_out, differs(got, ref_out))
        if isinstance(ref_rest, tuple):
            self.checks.equal(f"{label}: offset left", paarlo_rest[0], ref_rest[0])
            paarlo_rest, ref_rest = paarlo_rest[1], ref_rest[1]
        self.checks.true(f"{label}: what the next reader gets", paarlo_rest == ref_rest,
                         differs(paarlo_rest, ref_rest))
        return ref_out

    def soft_pipe_limit(self):
        """Both programs as an unprivileged user who is over the per-user
        pipe-buffer soft limit, so that any pipe they make is given the least a
        pipe has.  The user gets there as any user does: a process of its own
        opens pipes until a new one is small, and holds them while both run."""
        pieces = [p for p in (100, 3000) if self.wanted(f"soft pipe limit, {p}-byte pieces")]
        if not pieces:
            return
        with open("/proc/sys/fs/pipe-user-pages-soft") as f:
            soft = int(f.read())
        if os.geteuid() != 0:
            return print("skip soft pipe limit: needs root to run as another user")
        if soft == 0:
            return print("skip soft pipe limit: there is none on this machine")
        # Each pipe counts 16 pages towards the limit, and takes two files.
        files = soft // 8 + 1000

        def many_files():
            resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))

        holder = subprocess.Popen(NOBODY + [sys.executable, "-c", HOLD_PIPES],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                  preexec_fn=many_files)
        try:
            size = int(holder.stdout.readline() or 0)
            pages = size // os.sysconf("SC_PAGE_SIZE")
            self.checks.true("soft pipe limit: a new pipe of the user's gets the least a pipe "
                             "has (one page; two on newer kernels)", pages in (1, 2),
                             f"{size} bytes")
            # Fits the 16 pages of the test's own pipe in either size of piece.
            text = numbered(5000, {500: b"\n", 540: b"\n", 1100: b"\n", 1110: b"\n"})
            for piece in pieces:
                feed = Feed("pipe", split(text, [piece]), prefill=True)
                self.compare(f"soft pipe limit, {piece}-byte pieces", feed, NOBODY)
        finally:
            holder.stdin.close()
            holder.wait(timeout=TIMEOUT)

    def direct_input(self):
        """Standard input opened O_DIRECT, on file systems with 1 KiB and 4 KiB
        blocks.  The kernel takes a direct read only at an offset and of a length
        in whole blocks of the device, and may refuse memory that is not aligned
        to them: glibc's buffer, which malloc aligns to 16 bytes, is taken or
        refused by where it happens to lie (on this machine a 1 KiB buffer that
        does not cross a page is taken, a 4 KiB one never is).  Where glibc
        reads, paarlo must give the same names and leave the same offset.
        Where glibc's own buffer is refused at its first read, paarlo must give
        the names that glibc reads from the same file without O_DIRECT (the
        same buffer, so the same fetches)."""
        rows = [(f"O_DIRECT on {row[1]}-byte blocks, {row[0]}",) + row[1:] for row in DIRECT_ROWS]
        rows = [row for row in rows if self.wanted(row[0])]
        if not rows:
            return
        with DirectFileSystems(self.workdir, (1024, 4096)) as mounted:
            if mounted.problem:
                return print(f"skip O_DIRECT input: {mounted.problem}")
            for label, block, data, offset, lengths in rows:
                folder = mounted.folders[block]
                direct = Feed("file", [data], offset=offset, directory=folder, flags=os.O_DIRECT)
                plain = Feed("file", [data], offset=offset, directory=folder)
                glibc, (left, _) = run_on([self.options.reference], direct, self.workdir)
                names, _ = run_on([self.options.reference], plain, self.workdir)
                # An offset inside a device block is refused whatever the memory.
                if glibc == names or offset % 512:
                    names = self.compare(label, direct)
                else:
                    print(f"     {label}: glibc's own buffer is refused")
                    self.checks.true(f"{label}: glibc, refused, reads nothing",
                                     glibc == b" und " + TAIL and left == offset,
                                     f"{differs(glibc, b' und ' + TAIL)}, offset {left}")
                    out, _ = run_on([self.options.program], direct, self.workdir)
                    got = names_part(out)
                    self.checks.true(f"{label}: names as glibc reads them without O_DIRECT",
                                     got == names, differs(got, names))
                if lengths:
                    got = [len(name) for name in (names or b"")[:-len(TAIL)].split(b" und ")]
                    self.checks.equal(f"{label}: the lengths of glibc's names", got, lengths)

    def writer_ahead(self):
        """A 1 MiB pipe kept full by a writer with more to write: every fetch is
        full.  It holds 256 pieces of 3000 bytes, one to a page, 768,000 bytes,
        and both names lie within them: how soon the writer refills what the
        reader takes (a matter of scheduling) changes nothing."""
        if not self.wanted("writer ahead of a full pipe"):
            return
        data = b"a" * 600000 + b"\n" + b"b" * 20000 + b"\n" + b"c" * 900000 + b"\n"
        for argv in (self.options.program, self.options.reference):
            r, w = os.pipe()
            fcntl.fcntl(w, F_SETPIPE_SZ, 1 << 20)
            writer = threading.Thread(target=write_and_close, args=(w, split(data, [3000])))
            writer.start()
            poll_until(lambda: unread(r) >= 700000, TIMEOUT)  # the writer blocked on a full pipe
            held = unread(r)
            with tempfile.TemporaryFile(dir=self.workdir) as out:
                subprocess.run([argv], stdin=r, stdout=out, timeout=TIMEOUT)
                rest = read_rest(r)
                writer.join(TIMEOUT)
                os.close(r)
                out.seek(0)
                result = out.read()
            if argv == self.options.program:
                paarlo = (names_part(result), rest, held)
            else:
                ref = (result, rest)
        self.checks.true("writer ahead of a full pipe: the pipe was full", paarlo[2] > 700000,
                         f"{paarlo[2]} bytes in the pipe")
        self.checks.true("writer ahead of a full pipe: names", paarlo[0] == ref[0],
                         differs(paarlo[0], ref[0]))
        self.checks.true("writer ahead of a full pipe: what the next reader gets",
                         paarlo[1] == ref[1], differs(paarlo[1], ref[1]))

    def packet_pipe(self):
        """A pipe in packet mode: each read returns one write."""
        if not self.wanted("packet-mode pipe"):
            return
        feed = Feed("packet-pipe", [b"abc", b"def\n", b"xyz\n"], prefill=True)
        names = self.compare("packet-mode pipe", feed)
        self.checks.equal("packet-mode pipe: the reference reads", names,
                          b"abcdef und xyz" + TAIL)

    def other_reader(self):
        """paarlo and dd read the same pipe or the same open file at once: no
        numbered token that paarlo has in a name reaches dd as well.  (dd, not
        cat: cat copies a file with copy_file_range, which moves the shared
        offset without the lock that read() takes.)"""
        kinds = [kind for kind in ("pipe", "file")
                 if self.wanted(f"another reader on the same {kind}")]
        if not kinds:
            return
        text = checked_tokens(250000, {90000: b"\n", 90200: b"\n", 180000: b"\n"})
        path = os.path.join(self.workdir, "shared")
        with open(path, "wb") as f:
            f.write(text)
        for kind in kinds:
            shared_by_both = 0
            for attempt in range(3):
                if kind == "pipe":
                    r, w = os.pipe()
                else:
                    r, w = os.open(path, os.O_RDONLY), None
                with tempfile.TemporaryFile(dir=self.workdir) as other:
                    # Both start before there is anything to read: dd only once
                    # paarlo has asked for the first name, and the pipe's bytes
                    # only once both wait for them.
                    paarlo = subprocess.Popen([self.options.program], stdin=r,
                                              stdout=subprocess.PIPE)
                    seen = read_until(paarlo.stdout.fileno(), FIRST, timeout=TIMEOUT)
                    dd = subprocess.Popen(["dd", "bs=16K", "status=none"], stdin=r, stdout=other)
                    if w is not None:
                        poll_until(lambda: waits_for_input(paarlo.pid)
                                   and waits_for_input(dd.pid), TIMEOUT, 0.001)
                        write_all(w, text)
                        os.close(w)
                    out = seen + paarlo.communicate(timeout=TIMEOUT)[0]
                    dd.wait(timeout=TIMEOUT)
                    os.close(r)
                    other.seek(0)
                    in_names = tokens_in(names_part(out) or b"")
                    in_dd = tokens_in(other.read())
                shared = in_names & in_dd
                shared_by_both += bool(in_names and in_dd)
                self.checks.true(f"another reader on the same {kind}, run {attempt + 1}: "
                                 f"no token in both ({len(in_names)} in the names, "
                                 f"{len(in_dd)} for dd)", not shared,
                                 f"{len(shared)} tokens in both, e.g. {sorted(shared)[:3]}")
            self.checks.true(f"another reader on the same {kind}: both read in some run",
                             shared_by_both > 0)

    def reader_after_the_fetch(self):
        """Another reader of the same open file takes 1000 bytes just after the fetch
        that brings the first line feed: strace holds paarlo in the look at the offset
        that follows its read, and glibc's reference as its read returns; the test is
        that reader.  Those bytes are in no name; for both, the second name must start
        where they end and the rest be left the same number of bytes past its line
        feed.  paarlo read more than glibc fetched, and may not give any of it back
        once another reader has moved the offset."""
        label = "another reader just after the first name's fetch"
        if not self.wanted(label):
            return
        if not shutil.which("strace"):
            return print(f"skip {label}: strace is missing (scripts/install-deps installs it)")
        data = checked_tokens(12000, {0: b"\n", 8000: b"\n", 9000: b"\n"})
        seen = {}
        for name, argv, call, names_of in (
                ("paarlo", self.options.program, "lseek", names_part),
                ("glibc", self.options.reference, "read", lambda out: out)):
            try:
                seen[name] = raced(argv, data, call, names_of, self.workdir)
            except (TimeoutError, subprocess.TimeoutExpired) as e:
                return self.checks.true(f"{label}, {name}", False, str(e))
            self.checks.true(f"{label}, {name}: held by strace while the other reader read",
                             seen[name]["held"])
            shared = tokens_in(seen[name]["other"]) & tokens_in(seen[name]["names"])
            self.checks.true(f"{label}, {name}: no token in both the names and the other "
                             "reader's bytes", not shared, f"{len(shared)} tokens in both")
        for what in ("first name", "second name from the other reader's end",
                     "what is left from the second line's end"):
            self.checks.equal(f"{label}: {what}, as with glibc", seen["paarlo"][what],
                              seen["glibc"][what])

    def address_space_limit(self):
        """A first line of 256 MiB under a limit just above it keeps its line
        feed; it ends at a buffer's edge, so the next fetch brings xyz."""
        kinds = [kind for kind in ("file", "pipe") if self.wanted(f"address-space limit, {kind}")]
        if not kinds:
            return
        if self.options.sanitized:
            return print("skip address-space limit: a sanitizer's shadow memory does not fit")
        size = 256 << 20
        limit = size + (32 << 20)
        line = b"a" * (size - 1) + b"\n"

        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        path = os.path.join(self.workdir, "long")
        with open(path, "wb") as f:
            f.write(line + b"xyz\n")
        for kind in kinds:
            with tempfile.TemporaryFile(dir=self.workdir) as out:
                if kind == "file":
                    with open(path, "rb") as f:
                        subprocess.run([self.options.program], stdin=f, stdout=out,
                                       preexec_fn=limited, timeout=TIMEOUT)
                else:
                    feeder = subprocess.Popen(["cat", path], stdout=subprocess.PIPE)
                    subprocess.run([self.options.program], stdin=feeder.stdout, stdout=out,
                                   preexec_fn=limited, timeout=TIMEOUT)
                    feeder.stdout.close()
                    feeder.wait()
                out.seek(0)
                names = names_part(out.read()) or b""
            first, _, second = names[:-len(TAIL)].rpartition(b" und ")
            self.checks.true(f"address-space limit, {kind}: the first name whole",
                             first == line[:-1], f"{len(first)} of {size - 1} bytes")
            self.checks.equal(f"address-space limit, {kind}: the second name", second, b"xyz")

    def random_table(self, count, seed):
        rng = random.Random(seed)
        for number in range(count):
            feed = random_feed(rng)  # drawn for every row, so that each is the same alone
            label = f"random {number} ({feed.describe()})"
            if self.wanted(label):
                self.compare(label, feed)


def raced(program, data, call, names_of, workdir):
    """Runs the program on a file of the data under strace, which holds it for a while as the first
    `call` (read or lseek) at or after its first read of standard input returns.  As it is
    held, the test reads 1000 bytes from the same open file, and once the program has
    ended, what is left.  Gives the names (as names_of finds them in what the program
    wrote), those bytes, the first name, and where the second name and the rest begin."""
    path, log = os.path.join(workdir, "raced"), os.path.join(workdir, "calls")
    with open(path, "wb") as f:
        f.write(data)
    with open(path, "rb") as f:
        subprocess.run(["strace", "-o", log, "-e", "trace=read,lseek", program], stdin=f,
                       stdout=subprocess.DEVNULL, env=UNDER_STRACE, timeout=TIMEOUT)
    with open(log) as f:
        calls = [line for line in f if line.startswith(("read(", "lseek("))]
    first = next(n for n, line in enumerate(calls) if line.startswith("read(0,"))
    at = next(n for n in range(first, len(calls)) if calls[n].startswith(call + "("))
    when = sum(line.startswith(call + "(") for line in calls[:at + 1])
    fd = os.open(path, os.O_RDONLY)
    try:
        with tempfile.TemporaryFile(dir=workdir) as out:
            tracer = subprocess.Popen(["strace", "-o", os.devnull, "-e",
                                       f"inject={call}:delay_exit=2000000:when={when}", program],
                                      stdin=fd, stdout=out, env=UNDER_STRACE)
            try:
                child = poll_until(lambda: held_in(tracer.pid, CALLS[call]), TIMEOUT, 0.001,
                                   message=f"the program was not held in its {call}")
                offset = os.lseek(fd, 0, os.SEEK_CUR)
                other = os.read(fd, 1000)
                held = held_in(tracer.pid, CALLS[call]) == child
                tracer.wait(timeout=TIMEOUT)
            finally:
                if tracer.poll() is None:
                    tracer.kill()
                    tracer.wait()
            rest = read_rest(fd)
            out.seek(0)
            written = out.read()
    finally:
        os.close(fd)
    names = names_of(written) or b""
    first_name, _, second = names[:-len(TAIL)].partition(b" und ")
    start = data.find(second) if second else -1
    end = offset + len(other)
    return {"names": names, "other": other, "held": held, "first name": first_name,
            "second name from the other reader's end": start - end if start >= 0 else None,
            "what is left from the second line's end":
                len(data) - len(rest) - (start + len(second) + 1) if start >= 0 else None}


# LeakSanitizer refuses to run under a tracer.
UNDER_STRACE = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")


def held_in(tracer, number):
    """The process that the tracer (strace) runs, where the tracer holds it in the call of
    this number on standard input with the offset past the file's start; else None."""
    traced = traced_child(tracer)
    call = traced and traced_call(traced[0])
    return traced[0] if call and call[0] == number and call[1][0] == 0 and traced[1] > 0 else None


# Run as the unprivileged user: opens pipes until a new one is smaller than
# the default of 16 pages, says how large that one is, and holds them all until
# its standard input ends (as it also does where the test is killed).
HOLD_PIPES = f"""
import fcntl, os, sys
pipes = []
while True:
    pipes.append(os.pipe())
    size = fcntl.fcntl(pipes[-1][1], {F_GETPIPE_SZ})
    if size < 16 * os.sysconf("SC_PAGE_SIZE"):
        break
print(size, flush=True)
sys.stdin.read()
"""

# label, the file system's block size, the file, where its offset starts, and
# the lengths of the names glibc reads (None: not looked at).
DIRECT_ROWS = [
    # A first line of 4 bytes, a second of 4089 and its line feed: the first
    # fetch of 1024 bytes holds the first name, the three after it 3069 bytes of
    # the second.
    ("two names, the second over three fetches", 1024, b"abc\n" + b"b" * 4089 + b"\nxyz\n", 0,
     [3, 3069]),
    ("a first name past the line's first 64 KiB", 1024,
     b"a" * 200000 + b"\n" + b"b" * 3000 + b"\n", 0, None),
    ("a first line that ends at a fetch's edge", 1024, b"a" * 1023 + b"\nxyz\n", 0, [1023, 3]),
    ("the offset a block in", 1024, b"abc\n" + b"b" * 4089 + b"\nxyz\n", 1024, None),
    ("the offset inside a block", 1024, b"abc\nxyz\n", 10, [0, 0]),
    ("two names, the second over two fetches", 4096, b"abc\n" + b"b" * 9000 + b"\nxyz\n", 0,
     [3, 4908]),
]


class DirectFileSystems:
    """ext4 file systems of the given block sizes on loop devices, mounted in a
    mount namespace of their own, so that they are gone with it however the
    test ends; reached through that namespace's /proc/PID/root.  problem says
    why they could not be made."""

    def __init__(self, workdir, blocks):
        self.workdir, self.blocks = workdir, blocks
        self.keeper, self.folders, self.problem = None, {}, ""

    def __enter__(self):
        tools = [tool for tool in ("mkfs.ext4", "unshare", "mount") if not shutil.which(tool)]
        if os.geteuid() != 0:
            self.problem = "needs root to mount a file system"
        elif tools:
            self.problem = f"{', '.join(tools)} missing (util-linux, e2fsprogs)"
        elif not os.path.exists("/dev/loop-control"):
            self.problem = "no loop devices here (/dev/loop-control)"
        if self.problem:
            return self
        script = ""
        for block in self.blocks:
            image = os.path.join(self.workdir, f"fs-{block}.img")
            folder = os.path.join(self.workdir, f"fs-{block}")
            os.mkdir(folder)
            with open(image, "wb") as f:
                f.truncate(64 << 20)
            made = subprocess.run(["mkfs.ext4", "-q", "-F", "-b", str(block), image],
                                  capture_output=True, text=True)
            if made.returncode != 0:
                self.problem = f"mkfs.ext4 -b {block}: {made.stderr.strip()}"
                return self
            script += f"mount -o loop '{image}' '{folder}' && "
            self.folders[block] = folder
        # The namespace lasts as long as the keeper, which waits for its
        # standard input to end.
        self.keeper = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c",
             script + "echo mounted && exec cat"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if self.keeper.stdout.readline().strip() != "mounted":
            self.problem = f"mount -o loop: {self.keeper.stderr.read().strip()}"
            return self
        for block, folder in self.folders.items():
            self.folders[block] = f"/proc/{self.keeper.pid}/root{folder}"
        return self

    def __exit__(self, *_):
        if self.keeper:
            self.keeper.stdin.close()
            self.keeper.wait(timeout=TIMEOUT)


def numbered(count, line_feeds):
    """Tokens <0000000> to <count-1>, a line feed after those named."""
    return b"".join(b"<%07d>" % i + line_feeds.get(i, b"") for i in range(count))


# A name joins fetches between which the other reader took bytes: the check
# half of a token makes a join of two tokens' halves read as none.
TOKEN = re.compile(rb"<(\d{7})-(\d{7})>")


def checked_tokens(count, line_feeds):
    """Tokens <number-check>, a line feed after those named."""
    return b"".join(b"<%07d-%07d>" % (i, i * 7919 % 10**7) + line_feeds.get(i, b"")
                    for i in range(count))


def tokens_in(text):
    return {int(a) for a, b in TOKEN.findall(text) if int(a) * 7919 % 10**7 == int(b)}


def split(data, sizes):
    """data in pieces of the given sizes, in turn."""
    pieces, at = [], 0
    while at < len(data):
        size = sizes[len(pieces) % len(sizes)]
        pieces.append(data[at:at + size])
        at += size
    return pieces


EDGES = [0, 1, 2, 4094, 4095, 4096, 4097, 8190, 8191, 8192, 12288, 65535, 65536]
KINDS = ["file", "pipe", "packet-pipe", "fifo", "stream", "seqpacket"]


def random_feed(rng):
    """Lines whose lengths lie at and around the edges of fetches, some with a
    CR, NUL or a byte above 127, written in pieces of sizes around those edges."""
    lines = []
    for _ in range(rng.randint(1, 4)):
        length = max(rng.choice(EDGES) + rng.choice([-1, 0, 0, 1]), 0)
        if rng.random() < 0.3:
            length = rng.randrange(20000)
        body = bytes(rng.choice(b"ab  \x00\xe4") for _ in range(length))
        if body and rng.random() < 0.2:
            body = body[:-1] + b"\r"
        lines.append(body + b"\n")
    data = b"".join(lines)
    if rng.random() < 0.15:
        data = data[:-1]  # no line feed at the end
    kind = rng.choice(KINDS)
    if kind == "file":
        return Feed(kind, [data], offset=rng.choice([0, 0, 10, 4097]))
    sizes = [rng.choice([1, 100, 3000, 4095, 4096, 4097, 10000]) for _ in range(3)]
    pieces = split(data, sizes)
    while len(pieces) > 40:  # few waits: the later pieces larger
        pieces[-2:] = [pieces[-2] + pieces[-1]]
    prefill = len(data) < 60000 and len(pieces) <= 16 and rng.random() < 0.3
    return Feed(kind, pieces, prefill=prefill)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--reference", required=True, help="getline_reference as built")
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("--cases", type=int, default=60, help="rows of the random table")
    parser.add_argument("--seed", type=int, default=16)
    parser.add_argument("--only", help="run only the cases whose label holds this text")
    options = parser.parse_args()
    if INPUT_SYSCALLS is None:
        return skip(f"the numbers of read(2) and its kin on {platform.machine()} are not known here",
                    missing=False)
    with tempfile.TemporaryDirectory() as workdir:
        suite = Suite(options, workdir)
        suite.packet_pipe()
        suite.soft_pipe_limit()
        suite.direct_input()
        suite.writer_ahead()
        suite.other_reader()
        suite.reader_after_the_fetch()
        suite.address_space_limit()
        suite.random_table(options.cases, options.seed)
        return suite.checks.status("glibc_fetches")


if __name__ == "__main__":
    sys.exit(main())
