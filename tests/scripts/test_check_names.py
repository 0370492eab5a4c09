"""The reserved-identifier check of scripts/check_names.py: what it flags in C++ code and what it
leaves alone (the Python names in string literals and comments, the platforms' own macros)."""

import importlib.util
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
_spec = importlib.util.spec_from_file_location("check_names", ROOT / "scripts" / "check_names.py")
check_names = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_names)


def flagged(tmp_path, source):
    path = tmp_path / "probe.cpp"
    path.write_text(source)
    return [name for _, name in check_names.violations(path)]


@pytest.mark.parametrize(
    "source, names",
    [
        ("class _TCPConn {};", ["_TCPConn"]),
        ("int __sendOneCmd();", ["__sendOneCmd"]),
        ("int my__name = 0;", ["my__name"]),
        ("struct S { int __TIMEOUT; };", ["__TIMEOUT"]),
        ("#define _QNC_STAT 1", ["_QNC_STAT"]),
        # Names that are not reserved.
        ("int _lower = 0; int trailing_ = 1; int kName = 2;", []),
        # Python names as strings and in comments are fine.
        ('cls.def("_TCPConn__sendOneCmd", f); // _TCPConn wraps __x', []),
        ('auto s = R"x(__raw _Raw)x"; /* _Block __c */', []),
        ("char c = '_'; int v = 1'000;", []),
        # The platforms' and the interpreter's own names.
        ("#if defined(__linux__) && __cplusplus > 201703L && !_WIN32\n#endif", []),
        ("auto f = _Py_IsFinalizing; __builtin_expect(x, 0);", []),
    ],
)
def test_flags_reserved_identifiers_in_code_only(tmp_path, source, names):
    assert flagged(tmp_path, source) == names


def test_line_numbers_survive_blanked_literals(tmp_path):
    path = tmp_path / "probe.h"
    path.write_text('/* a\n b */\nconst char* s = "x\\n";\nint _Bad;\n')
    assert check_names.violations(path) == [(4, "_Bad")]


def test_the_tree_is_clean():
    assert check_names.main([]) == 0
