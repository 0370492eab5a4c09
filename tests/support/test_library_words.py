"""Failures of files and texts reach a script and its log in Python's own types and words: a
name that is a link to itself is the OSError (errno 40, the system's text, the file's name)
that Python's own open gives, wherever the library reads a file; a CSV field beyond the csv
module's limit is csv.Error with its text, never a bare Exception or a C++ library's words."""

import csv
import errno
import logging
import os

import pytest
from quelvor.commonkit import RetType, _Utils
from quelvor.qrndev import surfacemath
from quelvor.qrndev.calibstore import (
    AAKitTableManager,
    BeamPatternTableManager,
    CalibrationTableManager,
    UDDeltaFreqTableManager,
)
from sim.calfiles import table_rows, write_rows

pytestmark = pytest.mark.timeout(60)

SN = "D2230E013-28"
UD = "UD2301A001"


@pytest.fixture
def files(tmp_path):
    """A working root whose files folder the table managers read, and the records they log."""
    root = tmp_path / "root"
    (root / "files" / "BeamTable").mkdir(parents=True)
    (root / "log").mkdir()
    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    _Utils._initRoot(str(root), str(root / "files"), str(root / "log"))
    yield root / "files"
    _Utils._initRoot(*saved)


@pytest.fixture
def logged(caplog):
    """The exceptions logged with a message, as {message: exception}."""
    caplog.set_level(logging.DEBUG)
    return lambda: {r.getMessage(): r.exc_info[1] for r in caplog.records if r.exc_info}


def python_error(action):
    try:
        action()
    except Exception as e:
        return e
    raise AssertionError("Python read it")


def beam_table(files):
    checks = [lambda *a: RetType(), lambda *a: RetType()]
    r = BeamPatternTableManager("S", 7, 64, (4, 1, 4), checks, False)._load(28)
    return [r.RetCode.name, r.RetMsg]


def calibration(files):
    r = CalibrationTableManager(SN, 28, lambda: (1, 1, 4)).parse(28)
    return [r.RetCode.name, r.RetMsg]


def calibration_json(files):
    return CalibrationTableManager(SN, 28, lambda: (1, 1, 4)).parseRawJson()


def kits(files):
    return AAKitTableManager(9, 4, support_dev=[9]).getAAKitList().RetData


def convert(files):
    return surfacemath.convert_csv(str(files / "in.csv"), str(files.parent / "out.csv"))


def delta(files):
    r = UDDeltaFreqTableManager(UD).parse()
    return [r.RetCode.name, r.RetMsg]


# reader, its file's name, what it gives: a result and the message its error is logged with,
# or "raised" for an error it raises
READERS = {
    "beam table": (beam_table, "BeamTable/Beam_Configuration_S_28GHz.json",
                   (["ERROR_BF_BEAM", "BeamTable loading exception"], "BeamTable loading exception")),
    "calibration": (calibration, f"{SN}_28GHz.csv",
                    (["ERROR_BF_CALI_PARSE", "parse exception"], "parse exception")),
    "calibration JSON": (calibration_json, f"{SN}_28GHz.json", "raised"),
    "kit": (kits, "AAKIT_x.csv", ([], "exception")),
    "CSV conversion": (convert, "in.csv", "raised"),
}  # fmt: skip


def assert_reads_as_python(got, expected, what):
    assert type(got) is type(expected), (what, got)
    assert str(got) == str(expected), what
    assert getattr(got, "errno", None) == getattr(expected, "errno", None), what


@pytest.mark.parametrize("reader", list(READERS))
def test_a_name_linked_to_itself_is_pythons_oserror(files, logged, reader):
    read, name, gives = READERS[reader]
    path = files / name
    path.symlink_to(path.name)
    expected = python_error(lambda: open(path))
    assert expected.errno == errno.ELOOP
    if gives == "raised":
        got = python_error(lambda: read(files))
    else:
        result, message = gives
        assert read(files) == result
        got = logged()[message]
    assert_reads_as_python(got, expected, reader)


def test_a_delta_file_linked_to_itself_is_missing_as_os_path_exists_says(files, logged):
    path = files / f"{UD}.csv"
    path.symlink_to(path.name)
    assert not os.path.exists(path)
    assert delta(files) == ["WARNING", "Delta csv not exist, skip it"]
    assert logged() == {}


# Fields at the csv module's limit and one byte beyond it, unquoted and quoted.
LIMIT = csv.field_size_limit()
FIELDS = {
    "at the limit": "x" * LIMIT,
    "at the limit, in two-byte characters": "\u00e9" * LIMIT,
    "beyond the limit": "x" * (LIMIT + 1),
    "beyond the limit, in two-byte characters": "\u00e9" * (LIMIT + 1),
    "quoted, beyond the limit": '"' + "x" * (LIMIT + 1) + '"',
}


def python_conversion(path):
    """What the conversion's Python does with the file: csv.reader's rows, each cell int()."""
    with open(path) as f:
        return repr([[int(x) for x in row] for row in csv.reader(f)])


@pytest.mark.parametrize("field", list(FIELDS))
def test_a_long_csv_field_is_what_the_csv_module_makes_of_it(files, logged, field):
    (files / "in.csv").write_text("1,0\n" + FIELDS[field] + ",1\n")
    expected = python_error(lambda: python_conversion(files / "in.csv"))
    beyond = field.startswith(("beyond", "quoted"))
    if beyond:
        assert type(expected) is csv.Error
        assert str(expected) == f"field larger than field limit ({LIMIT})"
    else:
        assert type(expected) is ValueError  # int() of the cell, read whole
    got = python_error(lambda: convert(files))
    assert_reads_as_python(got, expected, field)

    # The same field in a calibration file: the csv module's error, logged with the failure.
    rows = table_rows(SN, 28)
    rows.insert(3, ["REALVER2", FIELDS[field]])
    write_rows(files / f"{SN}_28GHz.csv", rows)
    r = CalibrationTableManager(SN, 28, lambda: (1, 1, 4)).parse(28)
    if beyond:
        assert (r.RetCode.name, r.RetMsg) == ("ERROR_BF_CALI_PARSE", "parse exception")
        assert_reads_as_python(logged()["parse exception"], expected, field)
    else:
        assert r.RetCode.name == "OK"
