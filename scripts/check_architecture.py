#!/usr/bin/env python3
"""Keeps ARCHITECTURE.md true to the tree, in the two ways a machine can tell:

- every name in backticks that looks like a file path, a file name or a C++/Python identifier
  exists in the tree: a path as a file or folder (``<placeholder>`` and ``*`` match anything), an
  identifier as a word of some tracked file other than the Markdown ones (each part of a
  qualified name ``a::b`` or ``a.b``; a trailing ``*`` is a prefix; a call's arguments and
  template arguments are dropped). ``NOT_IN_TREE`` lists the few names the notes use that are no
  word of the code, each with its reason;
- the layer table holds for the ``#include``s of core/: the table's "where" column maps every
  file of core/ to its layer (the most specific pattern wins), and a file includes only files
  of its own layer or of the layers above it;
- every family folder that writes command-table rows keeps them as ``kCommandTable`` in its
  ``wire.h``;
- the dual-polarisation box's limits are one table (``LIMITS``): its rows name each member of
  their enumeration once, in member order, each limit's name once, and no other C++ file of
  core/ or bindings/ writes a limit's name;
- the readers' table (the head comment of ``READERS``) names every function that header
  declares, and no binding file but the readers' own (``READER_FILES``) calls a primitive read of
  a Python number (``PRIMITIVE_READ``);
- no static of the bindings that is made on first use (a static declared inside a function or a
  class, or a ``std::call_once``) calls Python in its initialiser: its type is a Python object
  and it starts as anything but null, or its initialiser (lambdas included) calls the C API, a
  nanobind function or constructor, an attribute or an import, or a function of the bindings
  that gives a Python object or takes one as nanobind holds it (``PY_CALL``,
  ``python_functions``). A thread that runs Python there may let another thread run, which
  then waits for the static's guard holding the interpreter: such objects are made when the
  module loads, or kept in a pointer that starts null and is filled with the interpreter held
  (no guard). What a plain C++ function called there does is not followed;
- no file of core/ that the Windows build compiles (a file ``name.cpp`` with a ``name_win.cpp``
  beside it is the POSIX form) declares a ``thread_local`` other than a pointer or a number:
  MinGW emulates thread-locals and frees a thread's storage of them before their destructors
  run, so an object with a destructor would be destroyed in freed memory.

Usage: check_architecture.py   (exit status 1 and one line per problem when the notes are wrong)
"""

from __future__ import annotations

import fnmatch
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
NOTES = "ARCHITECTURE.md"
# Files whose words do not count as the tree's: this check and its test name missing things.
SELF = {"scripts/check_architecture.py", "tests/scripts/test_check_architecture.py"}

# Names in backticks that are no word of the code, and why they stand in the notes.
NOT_IN_TREE = {
    "name.cpp": "the pattern of a system-specific file's name, not a file",
    "name_win.cpp": "the pattern of a system-specific file's name, not a file",
    "CamelCase": "a naming style",
    "lowerCamelCase": "a naming style",
    "trailing_": "a naming style (data members)",
    "kName": "a naming style (constants)",
    "Of": "the end of reader names such as replyIntOf",
}

CODE_SPAN = re.compile(r"`([^`\n]+)`")
FENCE = re.compile(r"^```.*?^```", re.S | re.M)
PLACEHOLDER = re.compile(r"<[^<>]*>")
FILE_NAME = re.compile(r"^[\w.*-]+\.(h|cpp|c|inc|py|pyi|sh|txt|json|\*)$")
IDENTIFIER = re.compile(r"^[A-Za-z_]\w*((::|\.)[A-Za-z_]\w*)*$")
WORD = re.compile(r"[A-Za-z_]\w*")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def tracked_files(root: pathlib.Path) -> list[str]:
    out = subprocess.run(
        ["git", "ls-files", "--cached", "--others", "--exclude-standard"],
        cwd=root,
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return [f for f in out.splitlines() if not f.startswith("build") and (root / f).is_file()]


def code_spans(text: str) -> list[str]:
    """The backticked spans of Markdown text, outside fenced blocks, in order."""
    return CODE_SPAN.findall(FENCE.sub("", text))


def as_path(span: str) -> str | None:
    """The glob a span names when it looks like a file path or file name, else None."""
    first = PLACEHOLDER.sub("*", span).split()[0] if span.strip() else ""
    if "/" in first or FILE_NAME.match(first):
        return first + "*" if first.endswith("/") else first
    return None


def as_identifier(span: str) -> tuple[list[str], bool] | None:
    """The parts of a span that looks like an identifier, and whether its last part is a
    prefix (a trailing *); None for a span that is no name (an expression, a text)."""
    name = span.strip().lstrip(".")
    if "(" in name and name.endswith(")"):
        name = name[: name.index("(")]
    while PLACEHOLDER.search(name):
        name = PLACEHOLDER.sub("", name)
    prefix = name.endswith("*")
    name = name.rstrip("*")
    if not IDENTIFIER.match(name):
        return None
    return re.split(r"::|\.", name), prefix


def missing_names(text: str, files: list[str], words: set[str]) -> list[str]:
    """The backticked names of the notes that are nowhere in the tree."""
    paths = set(files)
    for f in files:
        parts = f.split("/")
        for i in range(1, len(parts)):
            paths.update(("/".join(parts[:i]), "/".join(parts[:i]) + "/"))
    missing: list[str] = []
    for span in dict.fromkeys(code_spans(text)):
        if span in NOT_IN_TREE:
            continue
        glob = as_path(span)
        if glob is not None:
            if not any(fnmatch.fnmatch(p, glob) or fnmatch.fnmatch(p, "*/" + glob) for p in paths):
                missing.append(f"no file or folder {span}")
            continue
        ident = as_identifier(span)
        if ident is None:
            continue
        parts, prefix = ident
        for i, part in enumerate(parts):
            last = i == len(parts) - 1
            found = any(w.startswith(part) for w in words) if prefix and last else part in words
            if not found:
                missing.append(f"no name {part} (of `{span}`) in the tree")
    return missing


def layer_table(text: str) -> list[tuple[str, list[str]]]:
    """The rows of the notes' layer table: each layer's name and its globs of core/ files."""
    section = text.split("## Layers", 1)[1].split("\n## ", 1)[0]
    rows = []
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 3 or set(cells[0]) <= {"-", " "} or cells[0] == "layer":
            continue
        globs = []
        for span in code_spans(cells[1]):
            if span.startswith("core/"):
                glob = PLACEHOLDER.sub("*", span)
                globs.append(glob + "*" if glob.endswith("/") else glob)
        rows.append((cells[0], globs))
    return rows


def layer_of(path: str, rows: list[tuple[str, list[str]]]) -> int | None:
    """The index of the row whose most specific glob (most literal characters) matches path."""
    best: tuple[int, int] | None = None
    for index, (_, globs) in enumerate(rows):
        for glob in globs:
            if fnmatch.fnmatch(path, glob):
                weight = len(glob.replace("*", ""))
                if best is None or weight > best[0]:
                    best = (weight, index)
    return None if best is None else best[1]


def layer_violations(root: pathlib.Path, files: list[str], rows) -> list[str]:
    problems: list[str] = []
    core = [f for f in files if f.startswith("core/")]
    for f in core:
        mine = layer_of(f, rows)
        if mine is None:
            problems.append(f"{f}: in no layer of the table")
            continue
        for inc in INCLUDE.findall((root / f).read_text(errors="replace")):
            target = next(
                (
                    str(p.relative_to(root))
                    for p in (root / "core" / inc, (root / f).parent / inc)
                    if p.is_file()
                ),
                None,
            )
            if target is None:
                problems.append(f"{f}: includes {inc}, which is no file of core/")
                continue
            theirs = layer_of(target, rows)
            if theirs is not None and theirs > mine:
                problems.append(
                    f"{f} ({rows[mine][0]}) includes {inc} ({rows[theirs][0]}, a layer below)"
                )
    return problems


def command_table_violations(root: pathlib.Path, files: list[str]) -> list[str]:
    """Every folder of core/qrndev/ whose code writes command-table rows (EntrySpec) keeps its
    table as kCommandTable in its wire.h, as the notes' "Adding a device family" says."""
    folders = sorted(
        {
            f.rsplit("/", 1)[0]
            for f in files
            if f.startswith("core/qrndev/")
            and f.count("/") == 3
            and re.search(r"\bEntrySpec\s*<", (root / f).read_text(errors="replace"))
        }
    )
    problems = []
    for folder in folders:
        wire = root / folder / "wire.h"
        if not wire.is_file() or not re.search(r"\bkCommandTable\b", wire.read_text()):
            problems.append(f"{folder}: its command table is not kCommandTable in its wire.h")
    return problems


LIMITS = "core/qrndev/constants.h"
LIMIT_ENUM = re.compile(r"enum class (\w+)\s*\{([^}]*)\}")
LIMIT_ROW = re.compile(r"\{\s*(\w+)::(\w+),\s*\"(\w+)\"")
READERS = "bindings/support/coerce.h"
READER_FILES = {READERS, "bindings/support/coerce.cpp", "bindings/support/params.h",
                "bindings/support/value_py.cpp"}  # fmt: skip
PRIMITIVE_READ = re.compile(
    r"\b(PyLong_As\w+|_PyLong_As\w+|PyFloat_As\w+|PyFloat_AS_DOUBLE|"
    r"PyNumber_(Index|Long|Float|AsSsize_t)|detail::(int64Value|floatValue|intWithin))\b"
    r"|\bnb::(try_)?cast<\s*(const\s+)?(double|float|(unsigned\s+)?(int|long|short|char)|"
    r"(std::)?u?int\d+_t|(std::)?size_t|Py_ssize_t)\b"
)
CPP = (".h", ".cpp", ".inc")


def limit_table_violations(root: pathlib.Path, files: list[str]) -> list[str]:
    """The limits table: every member of Bound and Range has one row, at its place; every name
    is written once, in that table only."""
    text = (root / LIMITS).read_text()
    members = {name: WORD.findall(body) for name, body in LIMIT_ENUM.findall(text)}
    rows = LIMIT_ROW.findall(text)
    problems = []
    for enum, names in members.items():
        ids = [member for kind, member, _ in rows if kind == enum]
        if ids != names:
            problems.append(f"{LIMITS}: the rows of {enum} are {ids}, its members {names}")
    names = [name for _, _, name in rows]
    problems += [
        f"{LIMITS}: {n} names two rows" for n in sorted({n for n in names if names.count(n) > 1})
    ]
    quoted = re.compile(r'"(' + "|".join(map(re.escape, names)) + r')"') if names else None
    for f in files:
        if f == LIMITS or not f.endswith(CPP) or not f.startswith(("core/", "bindings/")):
            continue
        for name in quoted.findall((root / f).read_text(errors="replace")) if quoted else []:
            problems.append(f"{f} writes the limit name {name}: take it from {LIMITS}")
    return problems


def declared_functions(header: str) -> set[str]:
    """The functions a header declares or defines at namespace level (not members of a class)."""
    code = re.sub(r"//[^\n]*", "", header)
    code = re.sub(r"struct\s+\w+\s*\{.*?\n\};", "", code, flags=re.S)
    decl = re.compile(r"^(?:template\s*<[^>]*>\s*)?(?:\[\[\w+\]\]\s*)?(?:inline\s+)?"
                      r"[A-Za-z_][\w:<>,\s]*?[\s&*](\w+)\s*\(", re.M)  # fmt: skip
    return {m.group(1) for m in decl.finditer(code)} - {"operator"}


def reader_violations(root: pathlib.Path, files: list[str]) -> list[str]:
    """Every function coerce.h declares is named in its readers' table, and only the readers read
    a Python number."""
    header = (root / READERS).read_text()
    table = header.split("#pragma once", 1)[0]
    named = set(WORD.findall(table))
    problems = [
        f"{READERS}: {f} is not in the readers' table"
        for f in sorted(declared_functions(header) - named)
    ]
    for f in files:
        if f in READER_FILES or not f.startswith("bindings/") or not f.endswith(CPP):
            continue
        for n, line in enumerate((root / f).read_text(errors="replace").splitlines(), 1):
            m = PRIMITIVE_READ.search(line.split("//", 1)[0])
            if m:
                problems.append(
                    f"{f}:{n} reads a Python number itself ({m.group(0)}): use a reader"
                )
    return problems


# ---- statics of the bindings made on first use ------------------------------------------------

LITERAL = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"(?P<d>[^(\s]*)\(.*?\)(?P=d)"|"(?:\\.|[^"\\\n])*"'
    r"|(?<![\w'])'(?:\\.|[^'\\\n])+'",
    re.S,
)
PY_TYPE = r"(?:(?:nb|nanobind)::\w+(?:<[^;{}()]*>)?|PyObject\s*\*|PyTypeObject\s*\*)"
PY_CALL = re.compile(
    r"\b_?Py[A-Za-z]*_\w+\s*\("  # the C API
    r"|\b(?:nb|nanobind)::(?:\w+::)*\w+\s*(?:<[\w:\s,*&<>]*>)?\s*[({]"  # nanobind
    r"|(?:\.|->)attr\s*\(|\bimport_\s*\("
)
FUNCTION = re.compile(
    r"^[ \t]*(?:(?:static|inline|extern|virtual|\[\[\w+\]\])\s+)*"
    r"(?P<gives>(?:const\s+)?[\w:]+(?:<[^;{}()]*>)?(?:\s*[*&]+)?)\s*(?<=[\s*&])(?P<name>\w+)"
    r"\s*\((?P<takes>[^()]*)\)",
    re.M,
)
NB_TYPE = re.compile(r"\b(?:nb|nanobind)::\w+")
STATIC = re.compile(r"^[ \t]+static\s+(?!constexpr\b|inline\b|constinit\b|thread_local\b)", re.M)
NULL_START = re.compile(r"^(?:nullptr|NULL|0|\{\s*(?:nullptr|NULL|0)?\s*\})$")
OPENS = {"(": ")", "[": "]", "{": "}"}


def without_literals(code: str) -> str:
    """C++ source with its comments and the insides of its string and character literals blanked
    (line breaks kept, so that offsets give the same line numbers)."""

    def blank(m: re.Match) -> str:
        text = m.group(0)
        if text.startswith("/"):
            return re.sub(r"[^\n]", " ", text)
        quote = text.index(text[-1])  # the opening quote (after an R prefix)
        return text[: quote + 1] + re.sub(r"[^\n]", " ", text[quote + 1 : -1]) + text[-1]

    return LITERAL.sub(blank, code)


def closing(code: str, start: int) -> int:
    """The offset just past the bracket that closes the one at start."""
    stack = []
    for i in range(start, len(code)):
        c = code[i]
        if c in OPENS:
            stack.append(OPENS[c])
        elif stack and c == stack[-1]:
            stack.pop()
            if not stack:
                return i + 1
    return len(code)


def statement_end(code: str, start: int) -> int:
    """The offset of the ';' that ends the statement at start (brackets skipped whole)."""
    i = start
    while i < len(code) and code[i] != ";":
        i = closing(code, i) if code[i] in OPENS else i + 1
    return i


def is_parameter_list(inside: str) -> bool:
    """Whether the text between a name's parentheses declares parameters (each part a type and a
    name, or a qualified type) rather than passing values."""
    parts = [p.strip() for p in inside.split(",") if p.strip()]
    return all(
        not re.search(r'[("\'.]|^\d', p) and (len(p.split()) > 1 or "::" in p or "*" in p)
        for p in parts
    )


def python_functions(texts: dict[str, str]) -> set[str]:
    """The functions the bindings declare that give a Python object or take one as nanobind
    holds it (a raw pointer to an object or a type is often kept or compared only)."""
    names = set()
    for code in texts.values():
        for m in FUNCTION.finditer(code):
            if not is_parameter_list(m["takes"]) or m["gives"] in ("return", "else", "new"):
                continue
            if re.search(PY_TYPE, m["gives"]) or NB_TYPE.search(m["takes"]):
                names.add(m["name"])
    return names


def calls_python(text: str, functions: set[str]) -> str | None:
    """What in text calls Python, or None."""
    m = PY_CALL.search(text)
    if m:
        return m.group(0).rstrip("({ \t")
    # A call of a free function (a member's or the standard library's is another function).
    for m in re.finditer(r"(?<![.\w])(?<!->)(?<!std::)(\w+)\s*(?:<[\w:\s,*&<>]*>)?\s*\(", text):
        if m.group(1) in functions:
            return m.group(1)
    return None


def first_use_statics(code: str, functions: set[str]) -> list[tuple[int, str]]:
    """(offset, what calls Python) of each static in code that is made on first use and calls
    Python in its initialiser."""
    found = []
    for m in STATIC.finditer(code):
        i = m.end()
        depth = 0  # template brackets of the declared type
        while i < len(code) and (depth or code[i] not in "=({;"):
            depth += {"<": 1, ">": -1}.get(code[i], 0)
            i += 1
        if i >= len(code):
            break
        head, mark = code[m.end() : i], code[i]
        if mark == ";":
            continue  # made by its default constructor, with nothing of Python in sight
        if mark == "(":
            after = closing(code, i)
            rest = code[after:].lstrip()
            if not rest.startswith(";") or is_parameter_list(code[i + 1 : after - 1]):
                continue  # a function: its body runs at each call, under no guard
            init = code[i + 1 : after - 1]
        elif mark == "{":
            init = code[i + 1 : closing(code, i) - 1]
        else:
            init = code[i + 1 : statement_end(code, i)].strip()
        what = calls_python(init, functions)
        if what is None and re.search(PY_TYPE, head) and not NULL_START.match(init.strip()):
            what = "a Python object made by " + (init.split("(")[0].strip() or "its initialiser")
        if what is not None:
            found.append((m.start(), what))
    for m in re.finditer(r"\bcall_once\s*\(", code):
        body = code[m.end() - 1 : closing(code, m.end() - 1)]
        what = calls_python(body, functions)
        if what is not None:
            found.append((m.start(), what))
    return found


def python_static_violations(root: pathlib.Path, files: list[str]) -> list[str]:
    """The statics of the bindings made on first use whose initialiser calls Python."""
    texts = {
        f: without_literals((root / f).read_text(errors="replace"))
        for f in files
        if f.startswith("bindings/") and f.endswith(CPP)
    }
    functions = python_functions(texts)
    problems = []
    for f, code in texts.items():
        for offset, what in first_use_statics(code, functions):
            line = code.count("\n", 0, offset) + 1
            problems.append(
                f"{f}:{line} calls Python ({what}) under a static's guard: make it when the "
                "module loads"
            )
    return problems


# ---- thread-locals of the Windows build --------------------------------------------------------

THREAD_LOCAL = re.compile(
    r"\bthread_local\s+(?:(?:static|constinit|const)\s+)*(?P<type>[\w:]+(?:<[^;{}]*?>)?)\s*(?P<ptr>\*)?"
)
SCALARS = re.compile(
    r"(?:bool|char|int|unsigned|long|short|float|double|std::size_t|size_t|std::u?int\d+_t)$"
)


def thread_local_violations(root: pathlib.Path, files: list[str]) -> list[str]:
    """The thread-locals of core/ in files the Windows build compiles that are neither a pointer
    nor a number."""
    problems = []
    tracked = set(files)
    for f in files:
        if not f.startswith("core/") or not f.endswith((".cpp", ".h")):
            continue
        if f.endswith(".cpp") and not f.endswith("_win.cpp") and f[:-4] + "_win.cpp" in tracked:
            continue  # the POSIX form
        code = LITERAL.sub(lambda m: " " * len(m.group(0)), (root / f).read_text())
        for m in THREAD_LOCAL.finditer(code):
            if m.group("ptr") or SCALARS.match(m.group("type")):
                continue
            line = code.count("\n", 0, m.start()) + 1
            problems.append(
                f"{f}:{line} a thread_local {m.group('type')}: the Windows build destroys it in "
                "freed memory; keep a pointer or a number, or make it per call"
            )
    return problems


def main(argv: list[str]) -> int:
    del argv
    text = (ROOT / NOTES).read_text()
    files = tracked_files(ROOT)
    words: set[str] = set()
    for f in files:
        if f.endswith(".md") or f in SELF:
            continue
        words.update(WORD.findall((ROOT / f).read_text(errors="ignore")))
    problems = [f"{NOTES}: {m}" for m in missing_names(text, files, words)]
    problems += [f"{NOTES} layers: {p}" for p in layer_violations(ROOT, files, layer_table(text))]
    problems += [f"{NOTES} families: {p}" for p in command_table_violations(ROOT, files)]
    problems += [f"{NOTES} limits: {p}" for p in limit_table_violations(ROOT, files)]
    problems += [f"{NOTES} readers: {p}" for p in reader_violations(ROOT, files)]
    problems += [f"{NOTES} statics: {p}" for p in python_static_violations(ROOT, files)]
    problems += [f"{NOTES} thread-locals: {p}" for p in thread_local_violations(ROOT, files)]
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
