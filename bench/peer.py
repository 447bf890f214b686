#!/usr/bin/env python3
"""peer.py - the same job in plain Python 3, as a user might write it: the yardstick."""
import math
import sys

stdin, out = sys.stdin.buffer, sys.stdout.buffer
out.write(b"Diese Programm ermittelt den den Prozentsatz mit dem sich zwei Menschen ergaenzen...\n")
out.write(b"Gib bitte den ersten Namen ein: ")
out.flush()
first = stdin.readline().rstrip(b"\n")
out.write(b"Gib bitte den zweiten Namen ein: ")
out.flush()
second = stdin.readline().rstrip(b"\n")
total = sum((b - 256 if b > 127 else b) - 32 for b in first + second)
total = (total + 2**31) % 2**32 - 2**31
percent = abs(math.sin(total)) * 100
out.write(first + b" und " + second + b" ergaenzen sich zu " + b"%g%%\n" % percent)
dashes = int(percent) // 2
out.write(b"-" * dashes + b"_" * (50 - dashes) + b"\n")
