#!/usr/bin/env python3
"""Fails on a reserved C++ identifier declared or used by our own sources in core/ and bindings/.

C++ reserves every name with a double underscore and every name that starts with an underscore
and a capital letter. The names that scripts see (``_TCPConn``, ``__sendOneCmd``) live in the
bindings as string literals, so the check looks at code only: comments, string literals and
character literals are blanked out first. The compiler's and the platforms' own names
(``__cplusplus``, ``__linux__``, ``_WIN32``, ...) are allowed where code tests them.

Usage: check_names.py [files...]   (default: every C/C++ file under core/ and bindings/)
"""

from __future__ import annotations

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c", ".inc"}

# Names the implementation provides; code may test or call them.
ALLOWED = re.compile(
    r"__cplusplus|__VA_ARGS__|__FILE__|__LINE__|__func__|__has_include|__attribute__"
    r"|__COUNTER__|__DATE__|__TIME__|_Pragma|_Exit|_WIN32|_WIN64|_MSC_VER|_GNU_SOURCE"
    r"|_POSIX_C_SOURCE|_DEFAULT_SOURCE|_XOPEN_SOURCE"
    r"|__(linux|unix|APPLE|MACH|FreeBSD|NetBSD|OpenBSD|GNUC|GNUC_MINOR|clang|x86_64|aarch64"
    r"|i386|arm|GLIBC|BYTE_ORDER|ORDER_LITTLE_ENDIAN|ORDER_BIG_ENDIAN|SANITIZE_ADDRESS"
    r"|SIZEOF_INT128|has_feature)__?"
    r"|__builtin_\w+|__sync_\w+|__atomic_\w+|__extension__|__restrict|__typeof__|__asm__"
    # The processor's vector types and intrinsics.
    r"|__m(64|128|256|512)[di]?|_mm\w*|_CMP_\w+|__cpuid\w*|__get_cpuid\w*"
    # The interpreter's own C interface, and the init function of a module, which it names
    # (PyInit__native for the module _native).
    r"|_Py\w+|PyInit_\w+"
)
IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
RESERVED = re.compile(r"^_[A-Z]|__")
# Code with comments and literals blanked: strings (raw ones included), characters, comments.
TOKEN = re.compile(
    r'R"(?P<delim>[^(\s]{0,16})\((?:.|\n)*?\)(?P=delim)"'
    r'|"(?:\\.|[^"\\\n])*"'
    r"|(?<![A-Za-z0-9_])'(?:\\.|[^'\\\n])+'"
    r"|//[^\n]*"
    r"|/\*(?:.|\n)*?\*/"
)


def blank(match: re.Match[str]) -> str:
    # Keeps line breaks so that line numbers stay right.
    return re.sub(r"[^\n]", " ", match.group(0))


def violations(path: pathlib.Path) -> list[tuple[int, str]]:
    text = TOKEN.sub(blank, path.read_text(encoding="utf-8", errors="surrogateescape"))
    found = []
    for lineno, line in enumerate(text.splitlines(), 1):
        for m in IDENT.finditer(line):
            name = m.group(0)
            if RESERVED.search(name) and not ALLOWED.fullmatch(name):
                found.append((lineno, name))
    return found


def main(argv: list[str]) -> int:
    if argv:
        files = [pathlib.Path(a) for a in argv]
    else:
        files = sorted(
            p
            for top in ("core", "bindings")
            for p in (ROOT / top).rglob("*")
            if p.suffix in SUFFIXES and p.is_file()
        )
    bad = 0
    for path in files:
        for lineno, name in violations(path):
            shown = path.relative_to(ROOT) if path.is_absolute() else path
            print(f"{shown}:{lineno}: reserved identifier {name}")
            bad += 1
    if bad:
        print(f"check_names: {bad} reserved identifier(s) in C++ code")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
