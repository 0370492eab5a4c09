"""The table module as loaded: its enumerations, the sample table of polarised devices, the fake
functions, the names it passes on, and its self-test run as the main program."""

import os
import subprocess
import sys
import textwrap

import pytest
import quelvor.qrndev.calibstore as cs
from quelvor.QRNPublic import POLARIZATION, BeamType, CellRFMode, RetCode, RFMode
from sim.table_db import run_table_selftest


class TestEnumerations:
    def test_flag_sets(self):
        assert cs.BTSetOption.UI_IMPORT is cs.BTSetOption.VALIDATE
        assert cs.BTSetOption.UI_IMPORT.name == "VALIDATE"
        assert [m.name for m in cs.BTSetOption] == ["VALIDATE", "GET", "SAVE", "REPLACE_ALL"]
        assert [m.name for m in cs.BTModeFilter] == ["TX", "RX"]
        assert (
            cs.BTModeFilter.TX in cs.BTModeFilter.ALL and cs.BTModeFilter.RX in cs.BTModeFilter.ALL
        )
        assert cs.BTModeFilter(3) is cs.BTModeFilter.ALL
        assert cs.BTModeFilter(0) == cs.BTModeFilter(0) and not cs.BTModeFilter(0)
        assert cs.BTSetOption(6) == cs.BTSetOption.GET | cs.BTSetOption.SAVE
        assert cs.BTSetOption.UI_SAVE_REPLACE.value == 13
        for enum, value in ((cs.BTModeFilter, 4), (cs.BTSetOption, 16)):
            with pytest.raises(ValueError):
                enum(value)

    def test_plain_enumerations(self):
        assert cs.BTField._version.value == "2.0.0"
        assert (cs.BTField.VERSION.value, cs.BTField.RX.value) == (0, 6)
        assert [m.value for m in cs.BTBeamField] == list(range(12))
        assert cs.BTBeamField.deg.value == 11
        assert [m.name for m in cs.AAKitField] == [
            "AAKIT_NAME", "DEV_TYPE", "TYPE", "SPACING", "STEERING_H", "STEERING_V", "OFFSET_TX", "OFFSET_RX",
        ]  # fmt: skip
        assert [m.value for m in cs.AAKitField] == list(range(8))


def test_sample_table_is_shared():
    a = cs.CalibrationTableManager("A", 28, cs.fake_rf_layout, True)
    b = cs.CalibrationTableManager("B", 27, cs.fake_rf_layout, True, True)
    assert a._CaliTable is b._CaliTable is cs.quinsel_cali
    assert cs.quinsel_cali["FCENTER"] == 28 and type(cs.quinsel_cali["FCENTER"]) is int
    assert cs.quinsel_cali["VER"] == "3.0.0"
    assert list(cs.quinsel_cali) == ["VER", "SN", "FCENTER", "DR", "BOARD_1"]
    assert list(cs.quinsel_cali["BOARD_1"]) == ["TC", "TX", "RX"]
    assert cs.quinsel_cali["BOARD_1"]["RX"]["VERTICAL"] == {
        "OFFSET": [0, 0, 0, 0],
        "COMDR": [-6.0, 1.5],
        "ELEDR": 5.5,
    }


def test_polarised_readers():
    m = cs.CalibrationTableManager("A", 28, lambda: (1, 1, 4), True)
    assert m.getDR(RFMode.TX).RetData == {"HORIZON": [-9.5, 5.0], "VERTICAL": [-8.0, 7.0]}
    r = m.getDR(CellRFMode.STANDBY)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, "DR not support for STANDBY mode", None)
    assert m.getELEDR().RetData == [
        [{"HORIZON": 7.0, "VERTICAL": 7.5}],
        [{"HORIZON": 4.0, "VERTICAL": 5.5}],
    ]
    assert m._getBoardCOMDR(RFMode.RX, 0) == {"HORIZON": [-5.0, 2.5], "VERTICAL": [-6.0, 1.5]}
    assert m._getTC() == [[[[8, 3, 2, 11], [8, 3, 2, 11]]]]


def test_fake_functions():
    r = cs.fake_check(1, 2, 3, 4)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, (2, 3, 4))
    assert cs.fake_check(a=1, b=2, c=3, d=4).RetData == (2, 3, 4)
    assert cs.fake_ic_check(1, 2, 3).RetData == 3
    assert cs.fake_rf_layout() == (4, 1, 4)
    for call in (lambda: cs.fake_check(1, 2, 3), lambda: cs.fake_ic_check(1, 2, 3, 4)):
        with pytest.raises(TypeError):
            call()


def test_names_passed_on():
    names = {}
    exec("from quelvor.qrndev.calibstore import *", names)
    assert names["POL"] is POLARIZATION and names["BeamType"] is BeamType
    for name in (
        "RFMode",
        "RetCode",
        "CellRFMode",
        "RetType",
        "CalibrationTableManager",
        "QRNTableDBError",
    ):
        assert name in names
    assert "_Utils" not in names and "_QRNTableDB" not in names
    assert issubclass(cs.QRNTableDBError, Exception)
    e = cs.QRNTableDBError(RetCode.ERROR_DB_FEEDBACK, "m")
    assert str(e) == "m" and (e.ret.RetCode, e.ret.RetMsg) == (RetCode.ERROR_DB_FEEDBACK, "m")


LOGGING_CONF = '{"version": 1, "handlers": {}, "loggers": {}}'


def run_selftest(tmp_path, env_url, conf=LOGGING_CONF):
    return run_table_selftest(tmp_path, env_url, conf)


def test_selftest_with_database(tmp_path, table_db):
    def reply(path, body):
        if path.endswith("getFreqList"):
            return {"json": {"code": 0, "data": [28.0]}}
        if path.endswith("getMultiData"):
            answers = {}
            for k, q in body.items():
                if q["query"][0].endswith("OFFSET_CHIP_1"):
                    answers[k] = {q["query"][0]: {"CHANNEL_1": 1, "CHANNEL_2": 2}}
                else:
                    answers[k] = {p: [1, 2, 0.5, 0.25] for p in q["query"]}
            return {"json": {"code": 0, "data": answers}}
        q = body["query"]
        if q == ["DR"]:
            return {"json": {"code": 0, "data": {"DR": {"TX": [-8.0, 7.0], "RX": [-10.0, 5.0]}}}}
        mode = q[0].split(".")[0]
        return {"json": {"code": 0, "data": {
            f"{mode}.COMDR": [-10.0, 5.0], f"{mode}.ELEDR": [11.0], f"{mode}.COMSTEPDR": {"COM_3": [12, 2]},
        }}}  # fmt: skip

    table_db.default = reply
    done = run_selftest(tmp_path, table_db.base)
    assert done.returncode == 255, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == f"quelvor.db.recordclient - URL: {table_db.base}/calibration/table/"
    assert lines[1] == "[[1, 2], [1, 2], [1, 2], [1, 2]]"
    assert lines[2] == "{'TX': [-8.0, 7.0], 'RX': [-10.0, 5.0]}"
    assert lines[5:7] == ["['COM_3']", "['COM_3']"]
    assert lines[7] == "Board-1:"
    assert lines[9] == "Board-2:"
    assert lines[8].startswith("{'COM_3': [[1, 2, 0.5, 0.25],")


def test_selftest_without_database(tmp_path):
    from sim.table_db import closed_port_base

    done = run_selftest(tmp_path, closed_port_base())
    assert done.returncode == 255, done.stderr
    assert done.stdout.splitlines()[1:] == [str(int(RetCode.ERROR_DB_SERVER))]


def test_selftest_needs_logging_conf(tmp_path):
    code = textwrap.dedent(
        "import runpy; runpy.run_module('quelvor.qrndev.calibstore', run_name='__main__')"
    )
    env = dict(os.environ, MONGO_DB_API_URL="http://127.0.0.1:9/api/db")
    done = subprocess.run(
        [sys.executable, "-c", code],
        cwd=tmp_path,
        env=env,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert done.returncode not in (0, 255)
    assert "Error" in done.stderr


# The file-based configuration format: loggers, handlers and formatters as INI sections.
INI_CONF = """[loggers]
keys=root,cali

[handlers]
keys=file

[formatters]
keys=plain

[logger_root]
level=WARNING
handlers=

[logger_cali]
level=DEBUG
handlers=file
propagate=0
qualname=TblDB

[handler_file]
class=FileHandler
level=DEBUG
formatter=plain
args=('tbl.log', 'w')

[formatter_plain]
format=%(name)s|%(levelname)s|%(message)s
"""


@pytest.mark.parametrize(
    "conf, lines",
    [
        ("[loggers]\nkeys=root\n[handlers]\nkeys=\n[formatters]\nkeys=\n"
         "[logger_root]\nlevel=INFO\nhandlers=\n", None),
        (INI_CONF, ["TblDB|DEBUG|[Query]: {'sn': 'D2230E013-28', 'frequency': 28, "
                    "'category': 'BOARD_4', 'query': ['TX.OFFSET_CHIP_1']}"]),
    ],
    ids=["minimal", "handler-and-format"],
)  # fmt: skip
def test_selftest_reads_the_file_based_configuration(tmp_path, table_db, conf, lines):
    table_db.default = lambda path, body: (
        {"json": {"code": 0, "data": [28.0]}}
        if path.endswith("getFreqList")
        else {"json": {"code": 7, "message": "no table"}}
    )
    done = run_selftest(tmp_path, table_db.base, conf)
    # The database refuses the offsets, so the run goes on to getDR's request and stops at the
    # step search, whose database error passes through.
    assert done.returncode not in (0, 255)
    assert "QRNTableDBError" in done.stderr and "no table" in done.stderr
    assert done.stdout.splitlines()[1] == "[RetType] ERROR_DB_FEEDBACK, no table"
    if lines is not None:
        assert (tmp_path / "tbl.log").read_text().splitlines()[: len(lines)] == lines


@pytest.mark.parametrize(
    "entry",
    [
        "args=(__import__('os').system('touch marker'),)",
        "args=(open('marker', 'w'),)",
        "kwargs={'stream': __import__('sys').stdout, 'x': __import__('os').system('touch marker')}",
        "class=__import__('os').system('touch marker') or StreamHandler",
    ],
)
def test_selftest_configuration_evaluates_nothing(tmp_path, entry):
    conf = (
        "[loggers]\nkeys=root\n[handlers]\nkeys=h\n[formatters]\nkeys=\n"
        "[logger_root]\nhandlers=h\n[handler_h]\nclass=StreamHandler\nargs=(sys.stderr,)\n"
    )
    key = entry.split("=", 1)[0]
    conf = "\n".join(line for line in conf.splitlines() if not line.startswith(key + "="))
    done = run_selftest(tmp_path, "http://127.0.0.1:9/api/db", conf + "\n" + entry + "\n")
    assert done.returncode not in (0, 255)
    assert "logging configuration" in done.stderr
    assert not (tmp_path / "marker").exists()
