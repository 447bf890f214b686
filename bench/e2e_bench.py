#!/usr/bin/env python3
"""e2e_bench.py - whole runs of paarlo on long names, side by side with cat and Python.

    python3 bench/e2e_bench.py --program build/bench/paarlo [--work DIR] [--runs N]
                                [--sizes 10M,100M,1G]

For each size it writes a file whose first line is a name of that many bytes,
then times, in alternating rounds, paarlo, `cat FILE > /dev/null` and the
Python peer (bench/peer.py) reading the file, and the same three behind
`cat FILE |`.  It prints the median wall times and their ratios, paarlo's peak
memory per byte of the name, the cost per byte against the smallest size, and
the start-up of a run with two short names against /bin/true.  It prints
figures; it passes or fails nothing.
"""

import argparse
import os
import statistics
import subprocess
import sys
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


def timed(command, path, through_pipe):
    """Wall time and peak resident memory (bytes) of the command reading the file."""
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
        return time.perf_counter() - start, usage.ru_maxrss * 1024


def compare(commands, path, runs, through_pipe):
    """Median time and largest peak memory of each command, over alternating rounds."""
    times = {name: [] for name in commands}
    peaks = {name: 0 for name in commands}
    for _ in range(runs):
        for name, command in commands.items():
            if name == "python" and len(times[name]) >= max(1, runs // 3) and \
                    os.path.getsize(path) > 200 * 10**6:
                continue  # the peer needs minutes a gigabyte; fewer rounds will do
            elapsed, peak = timed(command, path, through_pipe)
            times[name].append(elapsed)
            peaks[name] = max(peaks[name], peak)
    return {name: statistics.median(t) for name, t in times.items()}, peaks


def startup(program, work, runs):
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", default="build/bench/inputs")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--sizes", default="10M,100M,1G")
    options = parser.parse_args()
    os.makedirs(options.work, exist_ok=True)
    program = os.path.abspath(options.program)

    per_byte = {}
    print(f"{'input':>18} {'paarlo':>9} {'cat':>9} {'python':>9} {'x cat':>7} {'x python':>9} "
          f"{'peak/byte':>10}")
    for text in options.sizes.split(","):
        size = size_of(text)
        path = os.path.join(options.work, f"name-{text}.txt")
        make_input(path, size)
        runs = options.runs if size < 10**9 else max(3, options.runs // 2)
        for through_pipe in (False, True):
            commands = {"paarlo": [program], "cat": ["cat"], "python": PEER}
            if not through_pipe:
                commands["cat"] = ["cat", path]
            medians, peaks = compare(commands, path, runs, through_pipe)
            label = f"{text} {'pipe' if through_pipe else 'file'}"
            print(f"{label:>18} {medians['paarlo']:9.3f} {medians['cat']:9.3f} "
                  f"{medians['python']:9.3f} {medians['paarlo'] / medians['cat']:7.2f} "
                  f"{medians['paarlo'] / medians['python']:9.3f} "
                  f"{(peaks['paarlo'] / 1.0) / size:10.3f}")
            per_byte[(text, through_pipe)] = medians["paarlo"] / size
    sizes = options.sizes.split(",")
    for through_pipe in (False, True):
        small, large = per_byte[(sizes[0], through_pipe)], per_byte[(sizes[-1], through_pipe)]
        print(f"cost per byte, {sizes[-1]} against {sizes[0]} "
              f"({'pipe' if through_pipe else 'file'}): {large / small:.2f}")
    startup(program, options.work, 300)
    return 0


if __name__ == "__main__":
    sys.exit(main())
