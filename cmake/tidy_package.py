"""tidy_package.py - takes out of a package what the builder's machine put in.

    tidy_package.py PACKAGE [SOURCE_DATE_EPOCH]

A .deb's outer members get the mode dpkg-deb gives them rather than one from
the builder's umask.  A zip is laid out again: its members come in the order
of their names rather than the order the directory listed them in, without
the owner the builder had, and with the time SOURCE_DATE_EPOCH names in UTC
rather than in the builder's time zone (a zip's times carry no zone); without
a time the members keep theirs.
"""

import sys
import time
import zipfile

AR_MAGIC = b"!<arch>\n"
AR_HEADER = 60  # name 16, time 12, owner 6, group 6, mode 8, size 10, end 2
EARLIEST = 315532800  # 1980-01-01, where a zip's dates begin


def tidy_deb(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    if not data.startswith(AR_MAGIC):
        raise SystemExit(f"{path}: not an ar archive")
    at = len(AR_MAGIC)
    while at + AR_HEADER <= len(data):
        data[at + 40:at + 48] = b"100644  "
        size = int(data[at + 48:at + 58])
        at += AR_HEADER + size + size % 2
    with open(path, "wb") as f:
        f.write(data)


def tidy_zip(path, epoch):
    with zipfile.ZipFile(path) as old:
        members = [(info, old.read(info)) for info in old.infolist()]
    when = time.gmtime(max(int(epoch), EARLIEST))[:6] if epoch else None
    with zipfile.ZipFile(path, "w") as new:
        for info, data in sorted(members, key=lambda member: member[0].filename):
            member = zipfile.ZipInfo(info.filename, when or info.date_time)
            member.create_system = 3  # Unix, so that the mode below counts
            member.external_attr = info.external_attr
            new.writestr(member, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)


def main():
    path = sys.argv[1]
    epoch = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else None
    if path.endswith(".deb"):
        tidy_deb(path)
    elif path.endswith(".zip"):
        tidy_zip(path, epoch)
    else:
        raise SystemExit(f"{path}: neither a .deb nor a zip")
    return 0


if __name__ == "__main__":
    sys.exit(main())
