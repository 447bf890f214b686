"""dialogue_text.py - the program's texts, as the end-to-end tests expect them byte for byte,
and the number worked out from the names' bytes."""

import math

INTRO = b"Diese Programm ermittelt den den Prozentsatz mit dem sich zwei Menschen ergaenzen...\n"
FIRST = b"Gib bitte den ersten Namen ein: "
SECOND = b"Gib bitte den zweiten Namen ein: "
PAUSE = b"Druecken Sie eine beliebige Taste . . . \n"  # the Linux program's own pause


def score(data, alphabet=range(256)):
    """The percentage as printf's "%g" shows it, and the dashes of the bar, worked
    out here from the bytes of both names together (all of them in `alphabet`,
    counted a byte value at a time, so that a long name takes one pass per
    value): each read as a signed value minus 32, added up in 32 bits, the
    size of the sine times 100."""
    total = sum(data.count(b) * ((b - 256 if b > 127 else b) - 32) for b in alphabet)
    total = (total + 2**31) % 2**32 - 2**31
    value = abs(math.sin(total)) * 100
    return "%g" % value, int(value) // 2


def bar(dashes):
    """The bar of 50 characters, without its line end."""
    return b"-" * dashes + b"_" * (50 - dashes)


def result(first, second, shown, dashes):
    """The result line and the bar: the percentage as shown, and the number of
    dashes in the bar, come from the case."""
    return (first + b" und " + second + b" ergaenzen sich zu " + shown.encode() + b"%\n"
            + bar(dashes) + b"\n")


def transcript(first, second, shown, dashes):
    """Everything a run writes before the pause."""
    return INTRO + FIRST + SECOND + result(first, second, shown, dashes)


def echoed(first, second, shown, dashes):
    """What a terminal shows of a run typed at it, the pause included: each
    answer echoed after its prompt, and the line end the pause writes once it
    has its key."""
    return (INTRO + FIRST + first + b"\n" + SECOND + second + b"\n"
            + result(first, second, shown, dashes) + PAUSE)
