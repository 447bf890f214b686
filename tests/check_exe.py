#!/usr/bin/env python3
"""check_exe.py - reads Paarlo.exe from outside and checks what the file carries.

    check_exe.py Paarlo.exe
"""

import struct
import sys

import pefile

from support import Checks

RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

FIXED = {  # the version block's fixed part
    "Signature": 0xFEEF04BD,
    "FileVersionMS": 0x00010000, "FileVersionLS": 0,
    "ProductVersionMS": 0x00010000, "ProductVersionLS": 0,
    "FileFlagsMask": 0x3F, "FileFlags": 0, "FileOS": 0x40004,
    "FileType": 1, "FileSubtype": 0, "FileDateMS": 0, "FileDateLS": 0,
}

STRINGS = [  # in this order
    ("Build", "2009"),
    ("Comments", "Freeware"),
    ("CompanyName", "Paarlo-Projekt"),
    ("Developer", "Die Paarlo-Entwickler"),
    ("FileDescription", ""),
    ("FileVersion", "1, 0, 0, 0"),
    ("InternalName", "Paarlo"),
    ("LegalCopyright", "Copyright (C) 2009 Paarlo-Projekt"),
    ("LegalTrademarks", "Keine Marke"),
    ("OriginalFilename", "Paarlo.exe"),
    ("PrivateBuild", ""),
    ("ProductName", "Paarlo"),
    ("ProductVersion", "1, 0, 0, 0"),
    ("SpecialBuild", ""),
    ("Support", "kein offizieller Support"),
    ("Users", "The World!"),
]

ICONS = [  # size, bits per pixel, stored as
    (16, 8, "bitmap"),
    (32, 24, "bitmap"),
    (64, 24, "bitmap"),
    (128, 32, "png"),
]


def resources(pe, kind):
    """{(id or name, language): bytes} for one resource type."""
    found = {}
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != kind:
            continue
        for named in entry.directory.entries:
            key = str(named.name) if named.name is not None else named.id
            for lang in named.directory.entries:
                data = lang.data.struct
                found[(key, lang.id)] = pe.get_data(data.OffsetToData, data.Size)
    return found


def check_file(pe, c):
    c.equal("machine", pe.FILE_HEADER.Machine, 0x14C)  # i386
    c.equal("optional header", pe.OPTIONAL_HEADER.Magic, 0x10B)  # PE32
    c.equal("subsystem", pe.OPTIONAL_HEADER.Subsystem, 3)  # console
    c.equal("time stamp", pe.FILE_HEADER.TimeDateStamp, 0)
    # A 32-bit program with this flag has 4 GiB of addresses on 64-bit Windows, not 2.
    c.equal("addresses above 2 GiB (IMAGE_FILE_LARGE_ADDRESS_AWARE)",
            bool(pe.FILE_HEADER.Characteristics & 0x0020), True)
    dlls = sorted(e.dll.decode().upper() for e in pe.DIRECTORY_ENTRY_IMPORT)
    c.equal("imported DLLs", dlls, ["KERNEL32.DLL", "MSVCRT.DLL"])
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    c.equal("address space randomisation (DYNAMIC_BASE)", bool(flags & 0x0040), True)
    c.equal("no execution of data pages (NX_COMPAT)", bool(flags & 0x0100), True)


def check_version(pe, c):
    c.equal("version resource (id, language)", list(resources(pe, RT_VERSION)), [(1, 0x0407)])
    fixed = pe.VS_FIXEDFILEINFO[0]
    for field, want in FIXED.items():
        c.equal(f"version {field}", getattr(fixed, field), want)
    tables, translation = [], None
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            tables = info.StringTable
        elif info.Key == b"VarFileInfo":
            translation = info.Var[0].entry
    c.equal("string tables", [t.LangID for t in tables], [b"040904E4"])
    got = [(k.decode(), v.decode()) for k, v in tables[0].entries.items()] if tables else []
    c.equal("strings in order", got, STRINGS)
    c.equal("translation", translation, {b"Translation": "0x0407 0x04e4"})


def check_icon(pe, c):
    groups = resources(pe, RT_GROUP_ICON)
    c.equal("icon groups (name, language)", list(groups), [("ALOGO", 0x0409)])
    group = groups.get(("ALOGO", 0x0409), b"\0" * 6)
    _, kind, count = struct.unpack_from("<HHH", group)
    c.equal("icon group type and count", (kind, count), (1, len(ICONS)))
    images = {key[0]: data for key, data in resources(pe, RT_ICON).items()}
    for i in range(count):
        width, height, colours, _, planes, bits, size, ident = struct.unpack_from(
            "<BBBBHHIH", group, 6 + 14 * i)
        data = images.get(ident, b"")
        if data.startswith(PNG_SIGNATURE):
            png_width, png_height, depth, colour_type = struct.unpack_from(">IIBB", data, 16)
            storage = "png"
            actual = (png_width, depth * 4 if colour_type == 6 else depth)
            c.equal(f"icon {i + 1} PNG is RGBA, 8 bits a channel", (colour_type, depth), (6, 8))
        else:
            (header, bmp_width, bmp_height, _, bmp_bits) = struct.unpack_from("<IiiHH", data)
            storage = "bitmap"
            actual = (bmp_width, bmp_bits)
            # Colour rows, then the one-bit transparency mask, each padded to 4 bytes.
            palette = 4 * (1 << bmp_bits) if bmp_bits <= 8 else 0
            colour_rows = ((bmp_width * bmp_bits + 31) // 32) * 4 * bmp_width
            mask_rows = ((bmp_width + 31) // 32) * 4 * bmp_width
            c.equal(f"icon {i + 1} bitmap with colour and mask",
                     (bmp_height, len(data)),
                     (2 * bmp_width, header + palette + colour_rows + mask_rows))
        listed = (width or 256, bits)
        want = ICONS[i] if i < len(ICONS) else None
        c.equal(f"icon {i + 1} size, bits, storage",
                 (listed[0], listed[1], actual[0], actual[1], storage),
                 (want[0], want[1], want[0], want[1], want[2]) if want else None)
        c.equal(f"icon {i + 1} directory size", size, len(data))


def main():
    pe = pefile.PE(sys.argv[1])
    c = Checks()
    check_file(pe, c)
    check_version(pe, c)
    check_icon(pe, c)
    return c.status("exe")


if __name__ == "__main__":
    sys.exit(main())
