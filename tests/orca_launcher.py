"""orca_launcher.py - starts Orca for the screen-reader test: its debug file
written a line at a time, so that the test reads what Orca spoke as it goes,
and no other Orca of this user ended or waited for.

    python3 orca_launcher.py ORCA-ARGUMENTS... --debug-file=FILE

--debug-file is this launcher's, not passed on: /usr/bin/orca would take it
for --debug and open the file again, buffered, at its most verbose level,
so that what was spoken would reach the disk in blocks of 8 KB, seconds late.

Orca looks for other Orcas by process name among all of this user's
processes, and with --replace kills them: those are other sessions' Orcas,
each on its own accessibility bus, none in this one's way.
"""

import sys

ORCA = "/usr/bin/orca"

with open(ORCA, encoding="utf-8") as f:
    code = compile(f.read(), ORCA, "exec")
orca = {"__name__": "orca_launched", "__file__": ORCA}
exec(code, orca)
orca["otherOrcas"] = lambda: []

debug = orca["debug"]
path = next(a.split("=", 1)[1] for a in sys.argv if a.startswith("--debug-file="))
sys.argv = [ORCA] + [a for a in sys.argv[1:] if not a.startswith("--debug-file=")]
debug.debugLevel = debug.LEVEL_INFO  # what was spoken, the keys, the focus
# Not each event's details (states, relations, attributes, its path), which
# Orca asks the application for over the bus, a dozen calls an event: on a
# busy machine they kept Orca and the browser so busy that the browser's
# events came late and Orca's own keys reached the page.
debug.printDetails = lambda *args, **kwargs: None


class Flushed:
    """The debug file, each record on the disk as soon as it is written."""

    def __init__(self, file):
        self.file = file

    def writelines(self, lines):
        self.file.writelines(lines)
        self.file.flush()

    def __getattr__(self, name):
        return getattr(self.file, name)


debug.debugFile = Flushed(open(path, "w", encoding="utf-8"))
sys.exit(orca["main"]())
