#!/usr/bin/env python3
"""check_elf.py - reads the built Linux program and checks that it is hardened.

    check_elf.py PROGRAM

It must be position-independent (ELF type DYN), have its relocations made
read-only at start (GNU_RELRO with BIND_NOW), a stack that cannot be
executed, and stack canaries in the program's own functions.
"""

import re
import subprocess
import sys

from support import Checks

# Functions of the program's own that hold arrays on the stack, so the stack
# protector guards them.
OWN_FUNCTIONS = ("wait_for_key", "platform_pause", "format_percent")


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], capture_output=True, text=True,
                          check=True).stdout


def guarded_functions(program):
    """The program's own functions, and those of them whose code calls
    __stack_chk_fail (names as the symbol table has them)."""
    symbols = subprocess.run(["nm", program], capture_output=True, text=True,
                             check=True).stdout
    own = [fields[2] for fields in (line.split() for line in symbols.splitlines())
           if len(fields) == 3 and fields[1] in "tT"
           and any(name in fields[2] for name in OWN_FUNCTIONS)]
    guarded = []
    for name in own:
        code = subprocess.run(["objdump", "-d", f"--disassemble={name}", program],
                              capture_output=True, text=True).stdout
        if "__stack_chk_fail" in code:
            guarded.append(name)
    return own, guarded


def main():
    program = sys.argv[1]
    header = readelf("-h", program)
    segments = readelf("-l", program)
    dynamic = readelf("-d", program)
    stack = re.search(r"GNU_STACK\s+(?:\S+\s+){5}(\S+)", segments)
    own, guarded = guarded_functions(program)
    checks = [
        ("position-independent (type DYN)", re.search(r"Type:\s+DYN", header) is not None),
        ("relocations read-only after start (GNU_RELRO)", "GNU_RELRO" in segments),
        ("every symbol bound at start (BIND_NOW)",
         re.search(r"\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*\bNOW\b", dynamic) is not None),
        ("stack not executable", stack is not None and "E" not in stack.group(1)),
        (f"stack canaries in the program's own code ({', '.join(guarded) or 'none'})",
         len(guarded) > 0),
    ]
    c = Checks()
    for what, ok in checks:
        c.true(what, ok)
    return c.status("elf")


if __name__ == "__main__":
    sys.exit(main())
