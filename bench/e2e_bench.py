#!/usr/bin/env python3
"""e2e_bench.py - whole runs of paarlo on long names, side by side with cat and Python.

    python3 bench/e2e_bench.py --program build/bench/paarlo [--work DIR] [--runs N]
                                [--sizes 10M,100M,1G] [--fresh-read PATH]
                                [--before PATH] [--python-runs N]

For each size it writes a file whose first line is a name of that many bytes,
then times, in alternating rounds, paarlo, `cat FILE > /dev/null` and
fresh_read (bench/fresh_read.cpp: the input read into fresh huge-page memory,
a megabyte per read from the file, 4096 bytes per read from a pipe, as paarlo
reads them), then the Python peer (bench/peer.py) on its own; and the same
behind `cat FILE |`.  It prints the median wall times and their ratios (those
to fresh_read, and to an earlier build given with --before, paired: the median
of each round's ratio, since on a loaded machine the rounds differ more than
the programs within one; and the same for the processor time, user and
system, to which waiting for a processor adds nothing), paarlo's peak memory
per byte of the name, the cost per byte against the smallest size, and the
start-up of a run with two short names against /bin/true; then each of these
figures beside the target set for it.  It prints figures; it passes or fails
nothing.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = [sys.executable, os.path.join(HERE, "peer.py")]
UNITS = {"K": 10**3, "M": 10**6, "G": 10**9}


def size_of(text):
    return int(text[:-1]) * UNITS[text[-1]] if text[-1] in UNITS else int(text)


def make_input(path, size):
    if os.path.exists(path) and os.path.getsize(path) == size + 5:
        return
    block = (b"Anna Lena \xe4~" * 100000)[: 1 << 20]
    with open(path, "wb") as f:
        left = size
        while left:
            f.write(block[: min(left, len(block))])
            left -= min(left, len(block))
        f.write(b"\nBob\n")


def peak_memory(command, path, through_pipe):
    """Peak resident memory (bytes) of the command reading the file.  A child of
    this script starts as a copy of it, so its own peak is at least this
    script's size: GNU time, small itself, starts the command instead."""
    gnu_time = shutil.which("time") or "/usr/bin/time"
    if not os.path.exists(gnu_time):
        return timed(command, path, through_pipe)[1]
    with tempfile.NamedTemporaryFile("r") as report:
        timed([gnu_time, "-f", "%M", "-o", report.name] + command, path, through_pipe)
        return int(report.read().split()[-1]) * 1024


def timed(command, path, through_pipe):
    """Wall time, peak resident memory (bytes, see peak_memory) and processor
    time (user and system) of the command reading the file."""
    with open(path, "rb") as data, open(os.devnull, "wb") as sink:
        start = time.perf_counter()
        if through_pipe:
            feeder = subprocess.Popen(["cat", path], stdout=subprocess.PIPE)
            proc = subprocess.Popen(command, stdin=feeder.stdout, stdout=sink)
            feeder.stdout.close()
        else:
            proc = subprocess.Popen(command, stdin=data, stdout=sink)
        _, _, usage = os.wait4(proc.pid, 0)
        proc.returncode = 0
        if through_pipe:
            feeder.wait()
        return (time.perf_counter() - start, usage.ru_maxrss * 1024,
                usage.ru_utime + usage.ru_stime)


def compare(commands, path, runs, through_pipe, python_peer_runs):
    """Median time, median ratio of paarlo's time to the command's in the same
    round, and largest peak memory of each command.  paarlo, cat and
    fresh_read take turns, each round starting one later, since on a virtual
    machine a run that takes a gigabyte just after another gave one back can
    be twice as fast or slow as the next: in a fixed order one program would
    always get the slow turn.  The Python peer runs after them, on its own: the
    memory it takes and gives back would otherwise be what paarlo's next run
    is handed."""
    times = {name: [] for name in commands}
    cpu = {name: [] for name in commands}
    peaks = {name: 0 for name in commands}
    turns = [name for name in commands if name != "python"]
    rounds = [turns[k % len(turns):] + turns[:k % len(turns)] for k in range(runs)]
    python_runs = runs if os.path.getsize(path) < 200 * 10**6 else max(1, runs // 3)
    if python_peer_runs is not None:
        python_runs = python_peer_runs
    rounds += [["python"]] * python_runs  # minutes a gigabyte: fewer rounds will do
    for names in rounds:
        for name in names:
            elapsed, peak, processor = timed(commands[name], path, through_pipe)
            times[name].append(elapsed)
            cpu[name].append(processor)
            peaks[name] = max(peaks[name], peak)
    peaks["paarlo"] = peak_memory(commands["paarlo"], path, through_pipe)
    paired = {name: statistics.median(p / t for p, t in zip(times["paarlo"], times[name]))
              for name in turns}
    for name in turns:  # where others' processes wait for the processor, its own time
        paired[name + " cpu"] = statistics.median(
            p / t for p, t in zip(cpu["paarlo"], cpu[name]) if t > 0)
    medians = {name: statistics.median(t) if t else float("nan") for name, t in times.items()}
    return medians, paired, peaks


def startup(program, work, runs):
    """Median start-up of paarlo against /bin/true, both on two short names."""
    path = os.path.join(work, "short.txt")
    with open(path, "wb") as f:
        f.write(b"abc\nxyz\n")
    commands = {"paarlo": [program], "true": ["/bin/true"]}
    times = {name: [] for name in commands}
    for _ in range(runs):
        for name, command in commands.items():
            with open(path, "rb") as data, open(os.devnull, "wb") as sink:
                start = time.perf_counter()
                pid = os.posix_spawn(command[0], command, os.environ,
                                     file_actions=[(os.POSIX_SPAWN_DUP2, data.fileno(), 0),
                                                   (os.POSIX_SPAWN_DUP2, sink.fileno(), 1)])
                os.waitpid(pid, 0)
                times[name].append(time.perf_counter() - start)
    medians = {name: statistics.median(t) for name, t in times.items()}
    print(f"start-up, two short names from a file: paarlo {medians['paarlo'] * 1e6:.0f} us, "
          f"/bin/true {medians['true'] * 1e6:.0f} us, ratio {medians['paarlo'] / medians['true']:.2f}")
    return medians["paarlo"] / medians["true"]


def targets(rows, per_byte, sizes, start_ratio):
    """Each figure beside its target."""
    checks = []
    for (text, through_pipe), row in rows.items():
        kind = "pipe" if through_pipe else "file"
        if size_of(text) >= 10**8:
            if through_pipe:
                checks.append((f"{text} pipe, x fresh_read 4096", row["x fresh"], 1.3))
            elif size_of(text) >= 10**9:
                checks.append((f"{text} file, x fresh_read 1M", row["x fresh"], 1.2))
            else:
                checks.append((f"{text} file, x `cat FILE`", row["x cat"], 2.0))
                checks.append((f"{text} file, x fresh_read 1M", row["x fresh"], 1.15))
            checks.append((f"{text} {kind}, peak memory per name byte", row["peak"], 1.1))
        checks.append((f"{text} {kind}, x the Python peer", row["x python"], 0.1))
    for through_pipe in (False, True):
        small, large = per_byte[(sizes[0], through_pipe)], per_byte[(sizes[-1], through_pipe)]
        checks.append((f"cost per byte, {sizes[-1]} against {sizes[0]} "
                       f"({'pipe' if through_pipe else 'file'})", large / small, 1.25))
    checks.append(("start-up, x /bin/true", start_ratio, 1.2))
    print()
    print(f"{'figure':<52} {'measured':>9} {'target':>8}")
    for label, value, limit in checks:
        if value != value:  # nan: not measured in this run
            continue
        print(f"{label:<52} {value:9.3f} {'<= ' + format(limit, 'g'):>8} "
              f"{'' if value <= limit else 'missed'}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", default="build/bench/inputs")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--sizes", default="10M,100M,1G")
    parser.add_argument("--fresh-read", help="bench/fresh_read as built (default: beside "
                        "the program, in bench/)")
    parser.add_argument("--before", help="an earlier build of paarlo, to run by turns with it")
    parser.add_argument("--python-runs", type=int, help="runs of the Python peer (0: none; "
                        "default: as many as of the others, a third of them at 1 GB)")
    options = parser.parse_args()
    os.makedirs(options.work, exist_ok=True)
    program = os.path.abspath(options.program)
    fresh = options.fresh_read or os.path.join(os.path.dirname(program), "bench", "fresh_read")

    per_byte, rows = {}, {}
    print(f"{'input':>18} {'paarlo':>9} {'cat':>9} {'fresh':>9} {'python':>9} {'x cat':>7} "
          f"{'x fresh':>8} {'x python':>9} {'peak/byte':>10} {'cpu x fresh':>12}"
          + (f" {'x before':>9} {'cpu x before':>13}" if options.before else ""))
    for text in options.sizes.split(","):
        size = size_of(text)
        path = os.path.join(options.work, f"name-{text}.txt")
        make_input(path, size)
        runs = options.runs if size < 10**9 else max(3, options.runs // 2)
        for through_pipe in (False, True):
            fetch = 4096 if through_pipe else 1 << 20
            commands = {"paarlo": [program], "cat": ["cat"],
                        "fresh": [fresh, str(fetch), str(size + 5)], "python": PEER}
            if not through_pipe:
                commands["cat"] = ["cat", path]
            if options.before:
                commands["before"] = [os.path.abspath(options.before)]
            medians, paired, peaks = compare(commands, path, runs, through_pipe,
                                             options.python_runs)
            label = f"{text} {'pipe' if through_pipe else 'file'}"
            print(f"{label:>18} {medians['paarlo']:9.3f} {medians['cat']:9.3f} "
                  f"{medians['fresh']:9.3f} {medians['python']:9.3f} "
                  f"{medians['paarlo'] / medians['cat']:7.2f} "
                  f"{paired['fresh']:8.2f} "
                  f"{medians['paarlo'] / medians['python']:9.3f} "
                  f"{(peaks['paarlo'] / 1.0) / size:10.3f} {paired['fresh cpu']:12.3f}"
                  + (f" {paired['before']:9.3f} {paired['before cpu']:13.3f}"
                     if options.before else ""))
            per_byte[(text, through_pipe)] = medians["paarlo"] / size
            rows[(text, through_pipe)] = {"x cat": medians["paarlo"] / medians["cat"],
                                          "x fresh": paired["fresh"],
                                          "x python": medians["paarlo"] / medians["python"],
                                          "peak": peaks["paarlo"] / size}
    start_ratio = startup(program, options.work, 300)
    targets(rows, per_byte, options.sizes.split(","), start_ratio)
    return 0


if __name__ == "__main__":
    sys.exit(main())
