"""The check of ARCHITECTURE.md against the tree (scripts/check_architecture.py): a backticked
name that is no file and no word of the code is reported, and so is an include of core/ that
reaches a layer below its own or a file that is in no layer; the statics and thread-locals
checks refuse their patterns."""

import importlib.util
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
_spec = importlib.util.spec_from_file_location(
    "check_architecture", ROOT / "scripts" / "check_architecture.py"
)
check = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check)

FILES = ["core/linkhub/tcp_conn.h", "core/qrndev/arraydual/wire.h", "tests/sim/duo_sim.py"]
WORDS = {"TcpConn", "resetLink", "sendFastBeamEntry", "DEV_STRELL_DUO", "support", "Whole"}


@pytest.mark.parametrize(
    "span, problem",
    [
        # Paths: whole, from a folder on, with a placeholder or a pattern.
        ("core/linkhub/tcp_conn.h", None),
        ("arraydual/wire.h", None),
        ("core/qrndev/<family>/", None),
        ("tests/sim/<family>_sim.py", None),
        ("core/linkhub/", None),
        ("core/linkhub", None),
        ("wire.*", None),
        ("core/linkhub/tcp_link.h", "no file or folder core/linkhub/tcp_link.h"),
        ("steer_wire.h", "no file or folder steer_wire.h"),
        # Identifiers: each part of a qualified name, a call's name, a prefix.
        ("TcpConn::resetLink", None),
        ("support::Whole", None),
        ("sendFastBeamEntry(key, argument)", None),
        ("DEV_STRELL_*", None),
        ("runBeamHook", "no name runBeamHook (of `runBeamHook`) in the tree"),
        ("TcpConn::dropLink", "no name dropLink (of `TcpConn::dropLink`) in the tree"),
        ("DEV_SURFACE_*", "no name DEV_SURFACE_ (of `DEV_SURFACE_*`) in the tree"),
        # No names: expressions and texts, and the allowed words.
        ("RFMode | int", None),
        ('{"CmdId": id, "Data": [arg]}', None),
        ("catch (...) { ...; throw; }", None),
        ("lowerCamelCase", None),
    ],
)
def test_names_in_backticks_are_files_or_words_of_the_tree(span, problem):
    missing = check.missing_names(f"A note on `{span}`.\n", FILES, WORDS)
    assert missing == ([problem] if problem else [])


def test_fenced_code_is_no_name():
    assert check.missing_names("```\n`nowhere`\n```\n", FILES, WORDS) == []


NOTES = """# notes
## Layers
| layer | where | what |
|---|---|---|
| support | `core/support/` | helpers |
| connections | `core/linkhub/` | links |
| link service | `core/linkhub/*scanner*` | scans |
| families | `core/qrndev/<family>/` | devices |
## Next
"""


def tree(tmp_path, files):
    for name, text in files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return list(files)


def test_includes_keep_to_the_layers_above(tmp_path):
    files = tree(
        tmp_path,
        {
            "core/support/value.h": "",
            "core/linkhub/tcp_conn.h": '#include "support/value.h"\n',
            "core/linkhub/lan_scanner.h": '#include "linkhub/tcp_conn.h"\n',
            "core/qrndev/box/wire.h": '#include "linkhub/lan_scanner.h"\n#include "box.h"\n',
            "core/qrndev/box/box.h": "",
        },
    )
    rows = check.layer_table(NOTES)
    assert [name for name, _ in rows] == ["support", "connections", "link service", "families"]
    assert check.layer_violations(tmp_path, files, rows) == []


def test_an_include_of_a_layer_below_or_a_file_in_no_layer_is_reported(tmp_path):
    files = tree(
        tmp_path,
        {
            "core/support/value.h": '#include "linkhub/tcp_conn.h"\n',
            "core/linkhub/tcp_conn.h": '#include "linkhub/lan_scanner.h"\n#include "gone.h"\n',
            "core/linkhub/lan_scanner.h": "",
            "core/commonkit.h": "",
        },
    )
    assert check.layer_violations(tmp_path, files, check.layer_table(NOTES)) == [
        "core/support/value.h (support) includes linkhub/tcp_conn.h (connections, a layer below)",
        "core/linkhub/tcp_conn.h (connections) includes linkhub/lan_scanner.h "
        "(link service, a layer below)",
        "core/linkhub/tcp_conn.h: includes gone.h, which is no file of core/",
        "core/commonkit.h: in no layer of the table",
    ]


def test_a_family_keeps_its_command_table_in_its_wire(tmp_path):
    row = 'inline constexpr qrndev::EntrySpec<> kRows[] = {{"_q", "Q?"}};\n'
    files = tree(
        tmp_path,
        {
            "core/qrndev/entry_spec.h": "template <class C> struct EntrySpec {};\n",
            "core/qrndev/box/wire.h": row.replace("kRows[]", "kCommandTable[]"),
            "core/qrndev/cell/cell.cpp": row,
            "core/qrndev/probe/wire.h": row,
            "core/qrndev/maths/maths.h": "int x;\n",
        },
    )
    assert check.command_table_violations(tmp_path, files) == [
        "core/qrndev/cell: its command table is not kCommandTable in its wire.h",
        "core/qrndev/probe: its command table is not kCommandTable in its wire.h",
    ]


LIMITS_H = """enum class Bound { AzMaxDeg, ElMaxDeg };
enum class Range { GainDb };
inline constexpr BoundLimit kBounds[] = {
    {Bound::AzMaxDeg, "AZ_MAX_DEG", 60},
    {Bound::ElMaxDeg, "EL_MAX_DEG", 30},
};
inline constexpr RangeLimit kRanges[] = {
    {Range::GainDb, "GAIN_DB", {0, 5}},
};
"""


@pytest.mark.parametrize(
    "edit, extra, problems",
    [
        (None, {}, []),
        # A member without its row, rows out of member order, a name twice.
        (("    {Bound::ElMaxDeg, \"EL_MAX_DEG\", 30},\n", ""), {},
         [f"{check.LIMITS}: the rows of Bound are ['AzMaxDeg'], its members ['AzMaxDeg', 'ElMaxDeg']"]),
        (("AzMaxDeg, ElMaxDeg }", "ElMaxDeg, AzMaxDeg }"), {},
         [f"{check.LIMITS}: the rows of Bound are ['AzMaxDeg', 'ElMaxDeg'], "
          "its members ['ElMaxDeg', 'AzMaxDeg']"]),
        (('"GAIN_DB"', '"AZ_MAX_DEG"'), {}, [f"{check.LIMITS}: AZ_MAX_DEG names two rows"]),
        # Another file of the code that lists a limit's name; a Python module may re-export it.
        (None, {"bindings/qrndev/constants.cpp": 'm.attr("EL_MAX_DEG") = 30;\n',
                "python/quelvor/qrndev/constants.py": 'EL_MAX_DEG = "EL_MAX_DEG"\n'},
         ["bindings/qrndev/constants.cpp writes the limit name EL_MAX_DEG: take it from "
          f"{check.LIMITS}"]),
    ],
)  # fmt: skip
def test_each_limit_is_named_once_in_its_table(tmp_path, edit, extra, problems):
    text = LIMITS_H if edit is None else LIMITS_H.replace(*edit)
    files = tree(tmp_path, {check.LIMITS: text, **extra})
    assert check.limit_table_violations(tmp_path, files) == problems


READERS_H = """// The readers.
//   real number   realOf
//   text          textArg
#pragma once
struct Arg {
    Arg(const char* name = "") : name(name) {}
    const char* name;
};
double realOf(nb::handle h, const Arg& a = Arg());
std::string textArg(nb::handle h, const Arg& a);
inline std::string requireText(nb::handle h, const char* func) {
    if (func) return textArg(h, Arg(func));
    return {};
}
[[noreturn]] void refuseArg(const Arg& a, nb::handle given);
template <class E>
E toEnum(nb::handle h) {
    return static_cast<E>(enumValue(h));
}
"""


def test_every_reader_is_in_the_table_and_only_readers_read_numbers(tmp_path):
    files = tree(
        tmp_path,
        {
            check.READERS: READERS_H,
            "bindings/support/coerce.cpp": "double d = PyFloat_AsDouble(o);\n",
            "bindings/qrndev/box.cpp": (
                "double d = realOf(h);  // not PyFloat_AsDouble(o)\n"
                "long n = PyLong_AsLong(o);\n"
                'int k = nb::cast<int>(h.attr("value"));\n'
                "auto s = nb::cast<std::string>(h);\n"
                "Py_ssize_t i = PyNumber_AsSsize_t(o, nullptr);\n"
                "detail::int64Value(o, v);\n"
            ),
            "core/qrndev/box.cpp": "double d = PyFloat_AsDouble(o);\n",
        },
    )
    assert check.reader_violations(tmp_path, files) == [
        f"{check.READERS}: refuseArg is not in the readers' table",
        f"{check.READERS}: requireText is not in the readers' table",
        f"{check.READERS}: toEnum is not in the readers' table",
        "bindings/qrndev/box.cpp:2 reads a Python number itself (PyLong_AsLong): use a reader",
        "bindings/qrndev/box.cpp:3 reads a Python number itself (nb::cast<int): use a reader",
        "bindings/qrndev/box.cpp:5 reads a Python number itself (PyNumber_AsSsize_t): use a reader",
        "bindings/qrndev/box.cpp:6 reads a Python number itself (detail::int64Value): use a reader",
    ]


def test_the_notes_are_true_to_the_tree():
    assert check.main([]) == 0


HELPERS_H = """nb::object pyEnumMember(const EnumInfo& info, std::int64_t value);
PyTypeObject* pyTypeOf(nb::handle h);
std::string textOf(nb::handle h);
std::string kindName(int kind);
template <class Live>
LiveKind* newKind(const char* name, PyTypeObject* base, std::vector<const char*> reads);
"""

# Each a function of a binding file around one static: whether the check refuses it.
STATICS = [
    # Made on first use by a Python call: the C API, nanobind, an attribute, an import, a
    # function of the bindings that gives or takes a Python object, in a lambda or in
    # parentheses; a once-only call that runs Python.
    ('static PyObject* const write = PyUnicode_InternFromString("write");', True),
    ('static PyObject* number = [] {\n        nb::object abc = nb::module_::import_("numbers")'
     '.attr("Number");\n        return abc.release().ptr();\n    }();', True),
    ("static const nb::handle cls = nb::type<commonkit::RetType>();", True),
    ("static nb::list* keep = new nb::list();", True),
    ('static nb::object mod{nb::module_::import_("numbers")};', True),
    ("static const auto members = [] {\n        std::vector<PyObject*> out;\n"
     "        out.push_back(pyEnumMember(info, 1).release().ptr());\n"
     "        return out;\n    }();", True),
    ('static Holder held(PyImport_ImportModule("numbers"));', True),
    ('static PyObject* attr = owner.attr("x").ptr();', True),
    ("static PyTypeObject* t = pyTypeOf(h);", True),
    ("static const std::string name = textOf(h);", True),
    ('static PyObject* const kept = lookUp("x");', True),
    ('std::call_once(flag, [] { g_number = PyImport_ImportModule("numbers"); });', True),
    # Plain C++ data, a null pointer filled later with the interpreter held, constants, a
    # function of the bindings that neither gives nor holds a Python object (a type's address
    # only kept), a member's or the standard library's function of a Python function's name.
    ("static PyObject* method = nullptr;", False),
    ("static nb::object unset;", False),
    ("static const support::EnumInfo* lastInfo = nullptr;", False),
    ("static std::vector<ObjectCaster> list;", False),
    ("static auto* cache = new Cache();", False),
    ('static LiveKind* map = newKind<LiveMap>("_LiveMap", &PyDict_Type, {"keys", "get"});', False),
    ("static PyType_Slot slots[] = {{Py_tp_traverse, (void*)&traverse<T>}, {0, nullptr}};",
     False),
    ('static const std::set<std::string> names{"logging.StreamHandler"};', False),
    ("static constexpr std::size_t kMax = 16;", False),
    ("static const std::string name = kindName(3);", False),
    ("static const auto n = std::pair(1, 2).first + x.pyTypeOf(1) + p->textOf(1);", False),
    ("std::call_once(flag, [] { g_count = 4; });", False),
]  # fmt: skip


@pytest.mark.parametrize("static, refused", STATICS)
def test_a_static_made_on_first_use_that_calls_python_is_refused(tmp_path, static, refused):
    body = "\n".join("    " + line.strip() for line in static.splitlines())
    files = tree(
        tmp_path,
        {
            "bindings/support/helpers.h": HELPERS_H,
            "bindings/qrndev/box.cpp": f"// A box.\nnamespace q {{\n\nvoid f() {{\n{body}\n}}\n",
        },
    )
    problems = check.python_static_violations(tmp_path, files)
    assert len(problems) == refused, problems
    if refused:
        assert problems[0].startswith("bindings/qrndev/box.cpp:5 calls Python (")


def test_functions_comments_texts_and_other_places_are_no_statics_made_on_first_use(tmp_path):
    files = tree(
        tmp_path,
        {
            "bindings/support/helpers.h": HELPERS_H,
            "bindings/qrndev/box.cpp": (
                "struct Caster {\n"
                "    static handle from_cpp(const Value& v) noexcept { return nb::none(); }\n"
                "    static nb::object make(nb::handle h);\n"
                "    static inline nb::object kept = nb::none();\n"
                "};\n"
                "void f() {\n"
                '    const char* text = "static PyObject* p = PyImport_ImportModule(x);";\n'
                "    // static PyObject* p = PyImport_ImportModule(x);\n"
                '    const char* raw = R"(\n'
                "    static nb::object o = nb::none();\n"
                '    )";\n'
                "    int n = static_cast<int>(PyLong_AsLong(o));\n"
                "}\n"
            ),
            "core/qrndev/box.cpp": 'void f() {\n    static PyObject* p = PyImport_ImportModule("m");\n}\n',
            "python/quelvor/box.py": "    static x = nb::none()\n",
        },
    )
    assert check.python_static_violations(tmp_path, files) == []


THREAD_LOCALS = [
    ("thread_local std::vector<char> room;", True),
    ("thread_local Remover remover;", True),
    ("static thread_local std::map<int, std::string> names{};", True),
    ("constinit thread_local ThreadMarks* t_marks = nullptr;", False),
    ("thread_local const char* name = nullptr;", False),
    ("thread_local int depth = 0;", False),
    ("thread_local std::uint64_t seen = 0;", False),
    ("// a thread_local std::string would be destroyed in freed memory", False),
]  # fmt: skip


@pytest.mark.parametrize("declaration, refused", THREAD_LOCALS)
def test_a_thread_local_with_a_destructor_is_refused_where_windows_builds_it(
    tmp_path, declaration, refused
):
    files = tree(
        tmp_path,
        {
            "core/support/box.cpp": f"// A box.\nvoid f() {{\n    {declaration}\n}}\n",
            # The POSIX form of a file with a Windows form of its own is not built there.
            "core/support/marks.cpp": "void f() {\n    thread_local Remover remover;\n}\n",
            "core/support/marks_win.cpp": "void f() {}\n",
            "bindings/support/box.cpp": "thread_local OwnStore store;\n",
        },
    )
    problems = check.thread_local_violations(tmp_path, files)
    assert len(problems) == refused, problems
    if refused:
        assert problems[0].startswith("core/support/box.cpp:3 a thread_local ")
