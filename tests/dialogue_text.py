"""dialogue_text.py - the program's texts, as the end-to-end tests expect them byte for byte."""

INTRO = b"Diese Programm ermittelt den den Prozentsatz mit dem sich zwei Menschen ergaenzen...\n"
FIRST = b"Gib bitte den ersten Namen ein: "
SECOND = b"Gib bitte den zweiten Namen ein: "
PAUSE = b"Druecken Sie eine beliebige Taste . . . \n"  # the Linux program's own pause


def transcript(first, second, shown, dashes):
    """Everything a run writes before the pause: the percentage as shown, and
    the number of dashes in the bar, come from the case."""
    return (INTRO + FIRST + SECOND + first + b" und " + second + b" ergaenzen sich zu "
            + shown.encode() + b"%\n" + b"-" * dashes + b"_" * (50 - dashes) + b"\n")
