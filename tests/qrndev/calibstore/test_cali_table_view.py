"""Reading the parsed calibration table from Python: _CaliTable is made level by level as it is
used (a dict subclass), and every way a script reads, copies, writes or changes it gives what
the whole table converted at once gives (the general conversion, _testing.cali_table_converted).
"""

import copy
import inspect
import io
import json
import pickle
import pydoc

import pytest
from quelvor._native._testing import cali_table_converted
from quelvor.qrndev.calibstore import CalibrationTableManager, _CaliTableView
from sim.calfiles import data_row, layout, table_rows, write_rows

SN = "D2230E013-28"
RECORDS = [
    data_row("TX", 1, 1, 1, 2.5, 0, 1, (3, 4, 0.25, 1.5)),
    data_row("TX", 1, 1, 2, 2.5, 5, 1, (5, 6, 0.5, 2.0)),
    data_row("TX", 1, 1, 1, 2.5, 0, 2, (7, 8, 0.75, 2.5)),
    data_row("RX", 1, 1, 3, -1.0, 355, 1, (1, 71, -0.5, 0.0)),
]


@pytest.fixture
def parsed(files_dir):
    write_rows(files_dir / f"{SN}_28GHz.csv", table_rows(SN, 28, data=RECORDS))
    m = CalibrationTableManager(SN, 28, layout(1, 1, 4))
    assert m.parse(28).RetMsg is None
    return m


def nested(t):
    return t["BOARD_1"]["TX"]["DATA_CHIP_1"]


# Each way of reading, on the view and on the whole conversion; the results must be equal.
READS = {
    "equality": lambda t: t,
    "keys in order": lambda t: list(t),
    "length and membership": lambda t: (len(t), "BOARD_1" in t, "BOARD_9" in t, 1 in t),
    "values and items": lambda t: (list(t.values()), list(t.items())),
    "nested level": lambda t: (nested(t), list(nested(t)), len(nested(t)["COM_1"])),
    "record": lambda t: nested(t)["COM_1"]["1_25_0"],
    "get": lambda t: (t.get("DR"), t.get("NONE", 7), nested(t).get("COM_9")),
    "repr": repr,
    "str of a level": lambda t: str(t["BOARD_1"]["TX"]),
    "json": json.dumps,
    "json with indent": lambda t: json.dumps(t, indent=4, ensure_ascii=False),
    "json of a level": lambda t: json.dumps(t["BOARD_1"]),
    "dict()": lambda t: dict(t),
    "unpacked": lambda t: {**t, "x": 1},
    "union": lambda t: (t | {"x": 1}, {"x": 1} | t),
    "copy": lambda t: (t.copy(), copy.copy(t), copy.deepcopy(t)),
    "pickle": lambda t: pickle.loads(pickle.dumps(t)),
    "reversed": lambda t: list(reversed(t)),
    "truth and comparison": lambda t: (bool(t), t != {}, t == dict(t)),
}


@pytest.mark.parametrize("how", list(READS))
def test_every_read_gives_what_the_whole_conversion_gives(parsed, how):
    read = READS[how]
    assert read(parsed._CaliTable) == read(cali_table_converted(parsed))


def test_a_read_is_a_dict_and_its_copies_are_plain_dicts(parsed):
    t = parsed._CaliTable
    assert isinstance(t, dict) and isinstance(nested(t), dict)
    for made in (t.copy(), copy.copy(t), copy.deepcopy(t), pickle.loads(pickle.dumps(t)), dict(t)):
        assert type(made) is dict
    assert type(copy.deepcopy(t)["BOARD_1"]) is dict
    # Either side of a comparison, at any depth.
    converted = cali_table_converted(parsed)
    assert converted == t and t == converted and not (converted != t)
    assert nested(converted) == nested(t) and nested(t) == nested(converted)
    assert parsed._CaliTable == parsed._CaliTable


# Changes of one read, as a script makes them to the dict it holds; the next read is the table.
CHANGES = {
    "set": lambda t: t.__setitem__("NEW", 1),
    "delete": lambda t: t.__delitem__("DR"),
    "pop": lambda t: t.pop("DR"),
    "popitem": lambda t: t.popitem(),
    "setdefault": lambda t: t.setdefault("NEW", []).append(1),
    "update": lambda t: t.update({"SN": "other"}, FCENTER="1"),
    "in-place union": lambda t: t.__ior__({"SN": "other"}),
    "clear": lambda t: t.clear(),
    "nested": lambda t: nested(t)["COM_1"].__setitem__("1_25_0", None),
}


@pytest.mark.parametrize("how", list(CHANGES))
def test_changes_act_on_the_read_alone(parsed, how):
    change = CHANGES[how]
    view, plain = parsed._CaliTable, cali_table_converted(parsed)
    change(view)
    change(plain)
    assert view == plain and dict(view) == plain and json.dumps(view) == json.dumps(plain)
    assert parsed._CaliTable == cali_table_converted(parsed) != plain


def test_a_read_keeps_the_table_it_was_read_from(parsed, files_dir):
    before = parsed._CaliTable
    level = before["BOARD_1"]["TX"]  # handed out before the level below is made
    expected = cali_table_converted(parsed)
    other = table_rows(SN, 28, data=RECORDS[:1])
    r = parsed.parse(28, io.StringIO("".join(",".join(row) + "\n" for row in other)))
    assert r.RetMsg is None
    assert before == expected and level == expected["BOARD_1"]["TX"]
    assert parsed._CaliTable == cali_table_converted(parsed) != expected
    assert len(nested(parsed._CaliTable)) == 1


def test_a_partial_table_reads_as_it_stands(files_dir):
    rows = table_rows(SN, 28, data=RECORDS, end=False)
    rows.insert(len(rows) - 2, ["DATA", "TX", "x", "1"])  # a short DATA row ends the parse
    write_rows(files_dir / f"{SN}_28GHz.csv", rows)
    m = CalibrationTableManager(SN, 28, layout(1, 1, 4))
    m.parse(28)
    assert m._CaliTable == cali_table_converted(m)
    assert json.loads(json.dumps(m._CaliTable)) == cali_table_converted(m)


def test_an_assigned_table_reads_back(parsed):
    table = {"VER": "2.0.0", "A": {"B": {"C": [1, 2.5, "x", None]}, "D": {}}, "E": []}
    parsed._CaliTable = table
    t = parsed._CaliTable
    assert t == table and json.dumps(t) == json.dumps(table) and t["A"]["D"] == {}
    assert list(t["A"]) == ["B", "D"] and len(t["A"]["D"]) == 0


# The view's mapping methods, each with the signature help() shows for it (None: it takes what
# dict's takes, which no signature shows; its description begins with its usage line instead).
MAPPING_METHODS = {
    "keys": "(self, /)",
    "items": "(self, /)",
    "values": "(self, /)",
    "get": "(self, key, default=None, /)",
    "copy": "(self, /)",
    "setdefault": "(self, key, default=None, /)",
    "pop": None,
    "popitem": "(self, /)",
    "update": None,
    "clear": "(self, /)",
}


@pytest.mark.parametrize("name", list(MAPPING_METHODS))
def test_each_mapping_method_of_the_view_has_its_description(name):
    method = vars(_CaliTableView)[name]  # the view's own, not dict's
    doc = method.__doc__
    assert doc and "this level" in doc and doc != getattr(dict, name).__doc__
    signature = MAPPING_METHODS[name]
    if signature is None:
        with pytest.raises(ValueError):
            inspect.signature(method)
        assert doc.startswith(f"{name}(")
    else:
        assert str(inspect.signature(method)) == signature
    shown = pydoc.render_doc(_CaliTableView, renderer=pydoc.plaintext)
    entry = f"{name}{signature or '(...)'}"
    assert entry in shown, shown
    # The description follows the method's line in help().
    after = shown[shown.index(entry) :].splitlines()[1:4]
    assert doc.splitlines()[0] in " ".join(after), after
