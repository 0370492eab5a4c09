"""The beam-table file: its name, the default table, the canonical bytes, loads that fail,
atomic saves, the web-mode callbacks and the manager's construction."""

import logging
import math
import os

import pytest
from beamtable_support import (
    beam_beam,
    canonical,
    channel_beam,
    make_manager,
    table_path,
    write_json,
)
from quelvor.commonkit import RetType
from quelvor.qrndev.calibstore import BeamPatternTableManager
from quelvor.QRNPublic import RetCode


@pytest.fixture
def mgr(folder, checks):
    return make_manager(checks)


def header(freq=28, kit="", sn="S", devtype=7):
    return {
        "VERSION": "v2.0.0",
        "SN": sn,
        "DEV_TYPE": devtype,
        "FREQ": freq,
        "AAKIT_NAME": kit,
        "TX": {},
        "RX": {},
    }


@pytest.mark.parametrize(
    "freq, kit, name",
    [
        (28, "", "Beam_Configuration_S_28GHz.json"),
        (28.0, "", "Beam_Configuration_S_28GHz.json"),
        (28.0, "K1", "Beam_Configuration_S_28GHz_K1.json"),
        (28.5, "K1", "Beam_Configuration_S_28.5GHz_K1.json"),
        (27.925, "", "Beam_Configuration_S_27.925GHz.json"),
        (39, "kit é", "Beam_Configuration_S_39GHz_kit é.json"),
    ],
)
def test_first_load_creates_the_named_default_file(mgr, folder, freq, kit, name):
    r = mgr._load(freq, kit)
    assert r.RetCode is RetCode.OK
    assert r.RetData == header(freq, kit)
    assert [p.name for p in folder.iterdir()] == [name]
    assert (folder / name).read_bytes() == canonical(header(freq, kit))
    # FREQ keeps the number's own form: 28 and 28.0 are written differently.
    assert type(mgr._BeamTable["FREQ"]) is type(freq)


def test_a_serial_number_object_is_named_by_its_str(folder, log_lines):
    """A serial number given as a device object of the script's names the file by its str(), as
    any other object does, not by the library's own form with an address in memory."""
    from quelvor.qrndev.device import Device

    class Box(Device):
        def __str__(self):
            return "BOX-7"

    box = Box("S", "a", 7, None)
    m = BeamPatternTableManager(box, 7, 64, (1, 1, 4), None)
    assert m._BeamPatternTableManager__sn is box
    m._load(28, "")
    made = [msg for _, _, msg in log_lines("BeamTbl") if "does not exist" in msg]
    assert made == [
        f"Beam table file {folder / 'Beam_Configuration_BOX-7_28GHz.json'} does not exist, "
        "making a default one"
    ]


def test_second_load_gives_the_same_bytes_and_table(mgr, folder):
    mgr._load(28.0, "K1")
    path = table_path(folder, kit="K1")
    first = path.read_bytes()
    r = mgr._load(28.0, "K1")
    assert r.RetCode is RetCode.OK
    assert path.read_bytes() == first
    assert r.RetData == header(28.0, "K1")


TABLES = {
    "defaults": header(),
    "steered and channel beams": {
        **header(26.5, "K2"),
        "TX": {"1": beam_beam(-6, 10.5, 1e-05), "64": channel_beam("ch")},
        "RX": {"3": beam_beam(-8.5, -30, 359.9, desc="rx")},
    },
    "non-ASCII, control characters and quotes": {
        **header(28, "kit_ä"),
        "TX": {"2": beam_beam(desc='äöü—测试 "q" \\ \t\x01 😀')},
    },
    "null common gain, big and small numbers, extra members": {
        **header(),
        "TX": {"5": channel_beam(common=[None, 1e16, -0.0, 12345678901234567890])},
        "NOTE": [1, [], {}, None, True, 2.5e-300],
    },
}


@pytest.mark.parametrize("table", TABLES.values(), ids=TABLES.keys())
def test_saved_bytes_equal_the_json_module(mgr, folder, table):
    mgr._load(28)
    mgr._BeamTable = table
    assert mgr._saveToBeamTableFile().RetCode is RetCode.OK
    assert table_path(folder).read_bytes() == canonical(table)


@pytest.mark.parametrize("table", TABLES.values(), ids=TABLES.keys())
def test_file_written_by_json_module_loads_unchanged(mgr, folder, table):
    path = table_path(folder)
    before = write_json(path, table)
    r = mgr._load(28)
    assert r.RetCode is RetCode.OK
    assert r.RetData == table
    assert list(r.RetData) == list(table)  # member order kept
    assert path.read_bytes() == before


def test_non_ascii_description_survives_load_save_cycles(mgr, folder):
    mgr._load(28)
    desc = "äöü—测试"
    assert mgr.setBeamPattern(0, 2, 1, description=desc).RetCode is RetCode.OK
    first = table_path(folder).read_bytes()
    for _ in range(3):
        assert mgr._load(28).RetCode is RetCode.OK
        assert mgr._saveToBeamTableFile().RetCode is RetCode.OK
    assert table_path(folder).read_bytes() == first
    assert mgr.getBeamPattern(0, 2).RetData["beam_description"] == desc


def test_nan_and_infinity_are_read_and_written_as_python_does(mgr, folder):
    path = table_path(folder)
    path.parent.mkdir(parents=True)
    path.write_text(canonical(header()).decode()[:-1] + ', "X": [NaN, Infinity, -Infinity]}')
    r = mgr._load(28)
    assert r.RetCode is RetCode.OK
    x = r.RetData["X"]
    assert math.isnan(x[0]) and x[1:] == [math.inf, -math.inf]
    assert path.read_bytes() == canonical(r.RetData)


BAD_FILES = {
    "not JSON": b"this is not json",
    "truncated": canonical(header())[:-7],
    "not an object": b"[1, 2]",
    "without any version": canonical({"SN": "S", "TX": {}, "RX": {}}),
    "byte order mark": b"\xef\xbb\xbf" + canonical(header()),
    "not UTF-8": canonical(header()).replace(b'"S"', b'"\xff"'),
}


@pytest.mark.parametrize("content", BAD_FILES.values(), ids=BAD_FILES.keys())
def test_unreadable_file_fails_and_is_left_alone(mgr, folder, content, caplog):
    path = table_path(folder)
    path.parent.mkdir(parents=True)
    path.write_bytes(content)
    with caplog.at_level(logging.ERROR, logger="BeamTbl"):
        r = mgr._load(28)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, "BeamTable loading exception")
    assert mgr._BeamTable is None
    assert path.read_bytes() == content
    assert "BeamTable loading exception" in caplog.messages


def test_failed_load_keeps_the_previous_table_and_file(mgr, folder):
    mgr._load(28)
    mgr.setBeamPattern(0, 4, 0, {"db": -6, "theta": 0, "phi": 0}, save=False)
    table = mgr._BeamTable
    bad = table_path(folder, kit="BAD")
    bad.write_bytes(b"{broken")
    assert mgr._load(28, "BAD").RetCode is RetCode.ERROR_BF_BEAM
    assert mgr._BeamTable == table
    # The kept table still belongs to its own file, not to the one that failed.
    assert mgr._saveToBeamTableFile().RetCode is RetCode.OK
    assert table_path(folder).read_bytes() == canonical(table)
    assert bad.read_bytes() == b"{broken"


def test_newer_format_is_refused_not_rewritten(mgr, folder):
    path = table_path(folder)
    before = write_json(path, {**header(), "VERSION": "v2.1.0"})
    r = mgr._load(28)
    assert r.RetCode is RetCode.ERROR_BF_BEAM_FILE
    assert "v2.1.0" in r.RetMsg
    assert mgr._BeamTable is None
    assert path.read_bytes() == before


@pytest.mark.parametrize(
    "version, named",
    [
        ("v2.0.0", False),  # the current format: nothing to name
        ("v1.9.0", True),  # an older text the table keeps: still named
        ("2.0.0", True),  # the same numbers in another text
    ],
)
def test_other_version_texts_are_named_and_kept(mgr, folder, log_lines, version, named):
    path = table_path(folder)
    write_json(path, {**header(), "VERSION": version})
    r = mgr._load(28)
    assert r.RetCode is RetCode.OK
    assert r.RetData["VERSION"] == version
    want = ("BeamTbl", "INFO", "Upgrade Beam Table version to 2.0.0")
    assert (want in log_lines("BeamTbl")) is named
    lines = [m for _, _, m in log_lines("BeamTbl")]
    if named:
        assert lines.index(want[2]) == lines.index(f"Loaded Beam Table from: {path}") + 1


def test_failed_save_keeps_the_previous_file(mgr, folder, caplog):
    mgr._load(28)
    before = table_path(folder).read_bytes()
    mgr._BeamTable = {**header(), "X": object()}  # no JSON form: the write stops half-way
    with caplog.at_level(logging.ERROR, logger="BeamTbl"):
        r = mgr._saveToBeamTableFile()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM_FILE, "BeamFile saving exception")
    assert "BeamFile saving exception" in caplog.messages
    assert table_path(folder).read_bytes() == before
    assert [p.name for p in folder.iterdir()] == [table_path(folder).name]  # no leftovers


@pytest.mark.parametrize("mode", [0o600, 0o640, 0o444])
def test_a_saved_table_keeps_its_files_mode(mgr, folder, mode):
    mgr._load(28)
    path = table_path(folder)
    path.chmod(mode)
    mgr._BeamTable = table = {**header(), "TX": {"1": beam_beam()}}
    assert mgr._saveToBeamTableFile().RetCode is RetCode.OK
    assert path.read_bytes() == canonical(table)
    assert path.stat().st_mode & 0o7777 == mode


@pytest.mark.parametrize(
    "planted, mode, expected",
    [
        ("file", 0o6777, 0o777),  # set-user and set-group bits are not kept
        ("file", 0o2640, 0o640),
        ("link", 0o666, None),  # a link lends the target's mode to nothing
        ("link", 0o4755, None),
    ],
)
def test_a_saved_table_takes_only_permission_bits_of_its_own(
    mgr, folder, tmp_path, planted, mode, expected
):
    mgr._load(28)
    path = table_path(folder)
    new_file = path.stat().st_mode & 0o7777  # what the first load's new file got
    target = tmp_path / "target.json"
    target.write_bytes(b"not a table")
    os.chmod(target, mode)
    path.unlink()
    if planted == "link":
        path.symlink_to(target)
    else:
        os.replace(target, path)
    mgr._BeamTable = table = {**header(), "TX": {"1": beam_beam()}}
    assert mgr._saveToBeamTableFile().RetCode is RetCode.OK
    assert not path.is_symlink() and path.read_bytes() == canonical(table)
    assert path.stat().st_mode & 0o7777 == (new_file if expected is None else expected)
    if planted == "link":  # the file the link named is left as it was
        assert target.read_bytes() == b"not a table"
        assert target.stat().st_mode & 0o7777 == mode


def test_save_without_a_loaded_table_writes_nothing(mgr, folder):
    r = mgr._saveToBeamTableFile()
    assert r.RetCode is RetCode.ERROR_BF_BEAM_FILE
    assert not folder.exists()


def test_save_of_a_new_table_does_not_make_it_current(mgr, folder):
    mgr._load(28)
    other = {**header(), "TX": {"1": beam_beam()}}
    assert mgr._saveToBeamTableFile(new_table=other).RetCode is RetCode.OK
    assert table_path(folder).read_bytes() == canonical(other)
    assert mgr._BeamTable == header()


def test_default_table_that_cannot_be_written_is_reported(mgr, folder):
    folder.write_text("a file where the folder should be")
    r = mgr._load(28)
    assert r.RetCode is RetCode.ERROR_BF_BEAM


def test_default_table_whose_write_fails_is_kept_and_reported(folder, checks):
    # A file name that fits while its temporary sibling's name is too long for the folder:
    # the new table is made, but cannot be written.
    sn = "S" * (250 - len("Beam_Configuration__28GHz.json"))
    m = make_manager(checks, sn=sn)
    r = m._load(28)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM_FILE, "BeamFile saving exception")
    assert m._BeamTable == header(sn=sn)
    assert list(folder.iterdir()) == []


@pytest.mark.parametrize(
    "sn, kit",
    [("../evil", ""), ("S", "../../evil"), ("S", "a/b"), ("a\\b", ""), ("S", "x\ny"), ("S", "C:")],
)
def test_names_that_could_leave_the_folder_are_refused(folder, checks, tmp_path, sn, kit):
    m = make_manager(checks, sn=sn)
    r = m._load(28, kit)
    assert r.RetCode is RetCode.ERROR_BF_BEAM
    assert m._BeamTable is None
    written = [p for p in tmp_path.rglob("*") if p.is_file()]
    assert written == []


# ---- web mode ---------------------------------------------------------------------------------


class Recorder:
    def __init__(self, answer=None):
        self.calls = []
        self.answer = answer if answer is not None else RetType(RetCode.OK, data={"x": 1})

    def __call__(self, *args, **kwargs):
        assert args == ()
        self.calls.append(kwargs)
        return self.answer


def test_load_through_callback_returns_its_result(folder, checks):
    m = make_manager(checks, web=True)
    cb = Recorder()
    r = m._load(28.5, "K", callback=cb)
    assert r is cb.answer
    assert cb.calls == [
        {
            "func_name": "_load",
            "freq": 28.5,
            "aakit": "K",
            "devtype": 7,
            "num_beam": 64,
            "rf_layout": (4, 1, 4),
            "check_funcs": None,
        }
    ]
    assert list(cb.calls[0]) == [
        "func_name",
        "freq",
        "aakit",
        "devtype",
        "num_beam",
        "rf_layout",
        "check_funcs",
    ]
    assert m._BeamTable is None
    assert not folder.exists()


@pytest.mark.parametrize(
    "kwargs, passed",
    [
        ({}, {"func_name": "_saveToBeamTableFile"}),
        (
            {"new_table": {"TX": {}}},
            {"func_name": "_saveToBeamTableFile", "new_table": {"TX": {}}},
        ),
    ],
)
def test_save_through_callback_passes_only_what_is_given(folder, checks, kwargs, passed):
    m = make_manager(checks, web=True)
    cb = Recorder(RetType(RetCode.ERROR, "no"))
    assert m._saveToBeamTableFile(callback=cb, **kwargs) is cb.answer
    assert cb.calls == [passed]


def test_callback_failures_reach_the_caller(folder, checks):
    m = make_manager(checks, web=True)

    def boom(**kwargs):
        raise LookupError("from the callback")

    with pytest.raises(LookupError, match="from the callback"):
        m._load(28, callback=boom)
    with pytest.raises(TypeError):
        m._load(28, callback=lambda **kw: "not a result")


@pytest.mark.parametrize(
    "call, code",
    [
        (lambda m: m._load(28), RetCode.ERROR_BF_BEAM),
        (lambda m: m._saveToBeamTableFile(), RetCode.ERROR_BF_BEAM_FILE),
    ],
)
def test_web_mode_without_callback_has_no_file(folder, checks, call, code):
    m = make_manager(checks, web=True)
    assert call(m).RetCode is code
    assert not folder.exists()


# ---- construction -----------------------------------------------------------------------------


def test_layout_may_be_an_operation_asked_once(folder, checks):
    asked = []

    def layout():
        asked.append(1)
        return [2, 1, 4]

    m = BeamPatternTableManager("S", 7, 64, layout, None)
    assert asked == [1]
    assert m._BeamPatternTableManager__totalCH == 8
    assert m.getBeamIdStorage().RetData == 64


@pytest.mark.parametrize(
    "layout, checks_arg, error",
    [
        ((4, 1), None, ValueError),
        ((4, 1, 4, 1), None, ValueError),
        (lambda: (1, 1), None, ValueError),
        ((4, 1, 4), [print], IndexError),
        ((4, 1, "4"), None, TypeError),
    ],
)
def test_bad_construction_arguments_raise(folder, layout, checks_arg, error):
    with pytest.raises(error):
        BeamPatternTableManager("S", 7, 64, layout, checks_arg)


def test_private_fields_show_the_construction_and_ranges(folder, checks):
    from beamtable_support import COMDR, DR, ELEDR

    m = make_manager(checks, sn="S9", devtype=11, layout=(2, 1, 4))
    fields = {
        "__sn": "S9",
        "__devtype": 11,
        "__num_beam": 64,
        "__num_board": 2,
        "__num_ic_per_board": 1,
        "__num_channel_per_ic": 4,
        "__totalCH": 8,
        "__freq": 28,
        "__DR": DR,
        "__COMDR": COMDR,
        "__ELEDR": ELEDR,
        "__aakit": "",
        "__web_mode": False,
        "__path": "",
        "__defaultDir": str(folder),
    }
    for name, want in fields.items():
        assert getattr(m, "_BeamPatternTableManager" + name) == want, name
    assert m._BeamPatternTableManager__func_beam_checking == checks.beam
    assert m._BeamPatternTableManager__func_ic_gain_checking == checks.ic
    assert m._BeamPatternTableManager__logger is logging.getLogger("BeamTbl")
    bare = BeamPatternTableManager("S", 7, 64, (1, 1, 4), None)
    assert bare._BeamPatternTableManager__func_beam_checking is None
    assert bare._BeamPatternTableManager__func_ic_gain_checking is None
    # In web mode there is no file location at all.
    web = make_manager(checks, web=True)
    for name in ("__path", "__defaultDir"):
        assert not hasattr(web, "_BeamPatternTableManager" + name), name


def test_arguments_by_name(folder, checks):
    m = BeamPatternTableManager(
        sn="S",
        devtype=7,
        num_beam=16,
        rf_layout=(1, 1, 4),
        check_funcs=[checks.beam, checks.ic],
        is_web_mode=True,
    )
    assert m.getBeamIdStorage().RetData == 16
    assert m._BeamPatternTableManager__web_mode is True


def test_manager_in_a_cycle_through_its_checks_is_collected(folder):
    import gc
    import weakref

    class Device:
        def __init__(self):
            self.mgr = BeamPatternTableManager("S", 7, 64, (1, 1, 4), [self.check, self.check])

        def check(self, *args):
            return RetType()

    d = Device()
    ref = weakref.ref(d)
    del d
    gc.collect()
    assert ref() is None


SAVE_LOOP = """
import sys
from quelvor.commonkit import RetType, _Utils
from quelvor.qrndev.calibstore import BeamPatternTableManager
root = sys.argv[1]
_Utils._initRoot(root, root + "/files", root + "/log")
ok = lambda *a: RetType(data=a[1:4])
m = BeamPatternTableManager("S", 7, 64, (16, 1, 4), [ok, lambda *a: RetType()])
m._updateFreq(28, {"TX": [-1, 0], "RX": [-1, 0]}, [[[0, 9.5]] * 16] * 2, [[3.5] * 16] * 2)
m._load(28)
print("ready", flush=True)
n = 0
while True:
    n += 1
    m.setBeamPattern(n % 2, n % 64 + 1, 1, {"board_1": {"common_db": float(n % 9)}})
    print(n, flush=True)
"""


def test_a_killed_writer_never_leaves_a_broken_table(tmp_path):
    import json
    import os
    import signal
    import subprocess
    import sys

    path = tmp_path / "files" / "BeamTable" / "Beam_Configuration_S_28GHz.json"
    for saves in (1, 7, 23, 41):
        p = subprocess.Popen(
            [sys.executable, "-c", SAVE_LOOP, str(tmp_path)], stdout=subprocess.PIPE, env=os.environ
        )
        assert p.stdout.readline().strip() == b"ready"
        for _ in range(saves):  # the writer is killed somewhere in its next save
            assert p.stdout.readline()
        p.send_signal(signal.SIGKILL)
        p.wait(timeout=30)
        table = json.loads(path.read_text(encoding="utf-8"))
        assert table["VERSION"] == "v2.0.0" and set(table) >= {"TX", "RX"}


def test_loaded_table_is_a_snapshot_of_the_load(mgr):
    first = mgr._load(28)
    second = mgr._load(28)
    # Changed before its data is read: the result still shows the table as loaded.
    assert mgr.setBeamPattern(0, 1, 0).RetCode is RetCode.OK
    assert first.RetData == header() and first.RetData is first.RetData
    data = second.RetData
    data["RX"]["9"] = "edited by the caller"
    assert mgr._BeamTable == {**header(), "TX": mgr._BeamTable["TX"]}
    assert list(mgr._BeamTable["TX"]) == ["1"]


def test_a_load_result_keeps_the_table_read_through_changes_in_place(mgr, folder):
    # The manager changes the table it read without copying it; results of the load then
    # show the file's table as it was, read back from the file's text.
    table = {
        **header(28.0, ""),
        "TX": {"3": channel_beam('ch \u00e4 "q"'), "7": beam_beam(-6, 10.5, 1e-05)},
        "RX": {"1": beam_beam(-8.5, -30, 359.9, desc="rx"), "NOTE": [None, True, -0.0, 1e16]},
    }
    write_json(table_path(folder), table)
    r = mgr._load(28)
    again = mgr._load(28)
    assert mgr.setBeamPattern(0, 3, 1, None, "changed", False).RetCode is RetCode.OK
    assert mgr.setBeamPattern(0, 7, 1, None, "also", False).RetCode is RetCode.OK
    for result in (r, again):
        data = result.RetData
        assert canonical(data) == canonical(table)
        assert type(data["FREQ"]) is float and math.copysign(1, data["RX"]["NOTE"][2]) == -1
    assert mgr._BeamTable["TX"]["3"]["beam_description"] == "changed"
    assert mgr._saveToBeamTableFile().RetCode is RetCode.OK
    assert table_path(folder).read_bytes() == canonical(mgr._BeamTable)
    assert mgr._load(28).RetData == mgr._BeamTable


def test_saves_after_changing_single_beams_write_the_whole_table(mgr, folder):
    # A save after a few changed beams writes only those again into the text kept of the
    # table; the file must still be the json module's form of the whole table.
    tricky = 'x\n    }\n  },\n"q" \\ \u00e4'
    table = {
        **header(),
        "TX": {str(i): channel_beam(f"tx {i}") for i in (1, 2, 3)},
        "RX": {"2": beam_beam(desc="rx 2"), "1": channel_beam(tricky), "3": channel_beam()},
    }
    write_json(table_path(folder), table)
    assert mgr._load(28).RetCode is RetCode.OK
    steered = {"db": -3, "theta": 5, "phi": 7}
    steps = [
        [(0, 2, 1, None, "two")],  # one beam
        [(1, 1, 1, None, tricky + "!"), (0, 3, 1, None, "")],  # both modes
        [(0, 2, 1, None, "again"), (0, 2, 1, None, "and again")],  # one beam twice
        [(1, 3, 0, steered, "steered")],  # a channel beam becomes a steered one
        [(0, i % 3 + 1, 1, None, f"many {i}") for i in range(20)],  # many: written whole
        [(0, 9, 1, None, "new")],  # a beam not stored before
        [(1, 2, 1, None, None)],  # a steered beam reset
        [],  # nothing changed
    ]
    for changes in steps:
        for mode, beam, kind, config, desc in changes:
            assert mgr.setBeamPattern(mode, beam, kind, config, desc, False).RetCode is RetCode.OK
        assert mgr._saveToBeamTableFile().RetCode is RetCode.OK
        assert table_path(folder).read_bytes() == canonical(mgr._BeamTable), changes
    assert mgr._load(28).RetData == mgr._BeamTable


def test_a_file_that_already_holds_the_table_is_not_rewritten(mgr, folder):
    mgr._load(28)
    path = table_path(folder)
    first = path.stat().st_ino
    assert mgr._saveToBeamTableFile().RetCode is RetCode.OK
    assert mgr._load(28).RetCode is RetCode.OK
    assert path.stat().st_ino == first  # the same file: nothing was written
    assert mgr.setBeamPattern(0, 1, 0).RetCode is RetCode.OK
    assert path.stat().st_ino != first and path.read_bytes() == canonical(mgr._BeamTable)


def test_a_file_beyond_the_limit_is_refused_before_it_is_read(mgr, folder):
    path = table_path(folder)
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as f:
        f.truncate((64 << 20) + 1)  # a sparse file: nothing of it is read
    r = mgr._load(28, "")
    assert r.RetCode is RetCode.ERROR_BF_BEAM_FILE
    assert r.RetMsg == f"Beam Table file is larger than 67108864 bytes: {path}"
    assert mgr._BeamTable is None
    assert path.stat().st_size == (64 << 20) + 1  # left as it is
