"""The built extension: a release build has no debug sections (they make it twenty times
larger); a build asked for debug information keeps them."""

import struct

import quelvor._native as native
from quelvor._native import _testing


def section_names(path):
    """Names of the sections of a 64-bit little-endian ELF file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1
    shoff = struct.unpack_from("<Q", data, 0x28)[0]
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    headers = [data[shoff + i * shentsize : shoff + (i + 1) * shentsize] for i in range(shnum)]
    strtab_offset = struct.unpack_from("<Q", headers[shstrndx], 0x18)[0]
    names = []
    for h in headers:
        start = strtab_offset + struct.unpack_from("<I", h, 0)[0]
        names.append(data[start : data.index(b"\0", start)].decode())
    return names


def test_debug_sections_only_when_asked_for():
    names = section_names(native.__file__)
    debug = [n for n in names if n.startswith(".debug_")]
    assert bool(debug) == _testing.debug_sections, debug
    if not _testing.debug_sections:
        assert ".symtab" not in names  # stripped
