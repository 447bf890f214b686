"""tidy_zip.py - lays a zip out again so that it holds only what it packs.

    tidy_zip.py ZIP [SOURCE_DATE_EPOCH]

The members come in the order of their names rather than the order the
directory listed them in, without the owner the builder had, and with the
time SOURCE_DATE_EPOCH names, in UTC rather than the builder's time zone
(a zip's times carry no zone).  Without a time the members keep theirs.
"""

import sys
import time
import zipfile

EARLIEST = 315532800  # 1980-01-01, where a zip's dates begin


def main():
    path = sys.argv[1]
    epoch = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else None
    with zipfile.ZipFile(path) as old:
        members = [(info, old.read(info)) for info in old.infolist()]
    when = time.gmtime(max(int(epoch), EARLIEST))[:6] if epoch else None
    with zipfile.ZipFile(path, "w") as new:
        for info, data in sorted(members, key=lambda member: member[0].filename):
            member = zipfile.ZipInfo(info.filename, when or info.date_time)
            member.create_system = 3  # Unix, so that the mode below counts
            member.external_attr = info.external_attr
            new.writestr(member, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    return 0


if __name__ == "__main__":
    sys.exit(main())
