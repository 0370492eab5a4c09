"""Web mode: the table-database adaptor's payloads, batches and reply rules against a database
on loopback, and the calibration readers that ask it."""

import pytest
from quelvor.qrndev.calibstore import (
    AAKitTableManager,
    CalibrationTableManager,
    QRNTableDBError,
    UDDeltaFreqTableManager,
    _QRNTableDB,
)
from quelvor.QRNPublic import RetCode, RFMode
from sim.calfiles import layout
from sim.received import received
from sim.table_db import closed_port_base

SN = "D2230E013-28"
BASE = "/api/db/calibration/table/"


def payload(category, *paths, freq=28):
    return {"sn": SN, "frequency": freq, "category": category, "query": list(paths)}


@pytest.fixture
def adaptor(table_db):
    return _QRNTableDB("calibration", {"sn": SN, "frequency": 28})


class TestAdaptor:
    def test_single_query(self, adaptor, table_db):
        table_db.ok({"VER": "2.0.0"})
        r = adaptor.query("VER")
        assert (r.RetCode, r.RetData) == (RetCode.OK, "2.0.0")
        assert table_db.requests == [(BASE + "getData", payload("GENERAL", "VER"))]

    @pytest.mark.parametrize(
        "key, paths",
        [
            ([["TX", "COMDR"], ["TX", "ELEDR"]], ["TX.COMDR", "TX.ELEDR"]),
            (["TX", "DATA_CHIP_1"], ["TX.DATA_CHIP_1"]),
            ([], []),
        ],
    )
    def test_key_paths(self, adaptor, table_db, key, paths):
        table_db.ok({"a": 1, "b": 2})
        assert adaptor.query(key, "BOARD_1").RetData == {"a": 1, "b": 2}
        assert table_db.bodies() == [payload("BOARD_1", *paths)]

    def test_mixed_key_joins_everything(self, adaptor, table_db):
        with pytest.raises(TypeError):  # the inner list cannot be joined as a text
            adaptor.query([["TX", "A"], "B"])
        assert received(table_db.requests, device=table_db) == []

    def test_pending_queries_go_out_together_in_order(self, adaptor, table_db):
        for n in range(2):
            r = adaptor.query(f"K{n}", applySetting=False)
            assert (r.RetCode, r.RetData) == (RetCode.OK, None)
        assert received(table_db.requests, device=table_db) == []
        table_db.ok({"query-2": "c", "query-0": "a", "query-1": "b"})
        assert adaptor.query("K2").RetData == ["a", "b", "c"]
        path, body = table_db.requests[0]
        assert path == BASE + "getMultiData"
        assert body == {f"query-{n}": payload("GENERAL", f"K{n}") for n in range(3)}
        table_db.ok({"x": 1})
        adaptor.query("K3")
        assert table_db.paths()[-1] == BASE + "getData"

    def test_partial_combined_reply(self, adaptor, table_db):
        adaptor.query("A", applySetting=False)
        adaptor.query("B", applySetting=False)
        table_db.ok({"query-1": "b", "query-0": "a"})
        assert adaptor.query("C").RetData == ["a", "b"]

    def test_clean_drops_pending(self, adaptor, table_db):
        adaptor.query("A", applySetting=False)
        adaptor.cleanQueryCache()
        table_db.ok({"x": 1, "y": 2})
        adaptor.query("B")
        assert table_db.paths() == [BASE + "getData"]

    def test_template_changes_in_place(self, table_db):
        temp = {"sn": SN, "frequency": 28}
        db = _QRNTableDB("calibration", temp)
        assert db.setFreq(27.5).RetCode is RetCode.OK
        db.setAAKitName("Kit")
        assert temp == {"sn": SN, "frequency": 27.5, "AAKIT_NAME": "Kit"}
        table_db.ok({"x": 1, "y": 2})
        db.query("VER")
        assert table_db.bodies()[0] == {**temp, "category": "GENERAL", "query": ["VER"]}
        assert temp == {"sn": SN, "frequency": 27.5, "AAKIT_NAME": "Kit"}

    def test_table_list_sends_the_template_alone(self, adaptor, table_db):
        adaptor.query("A", applySetting=False)
        table_db.ok([27.5, 28.0])
        assert adaptor.getTableList("Freq").RetData == [27.5, 28.0]
        assert table_db.requests == [(BASE + "getFreqList", {"sn": SN, "frequency": 28})]
        assert len(adaptor._QRNTableDB__query_unsend) == 1

    @pytest.mark.parametrize(
        "reply, code, message",
        [
            ({"json": {"code": 3, "message": "no such table"}}, RetCode.ERROR_DB_FEEDBACK, "no such table"),
            ({"raw": b"<html>"}, RetCode.ERROR_DB_SERVER, "DB server connection error"),
            ({"json": {"data": 1}}, RetCode.ERROR_DB_FEEDBACK, "Unexpected reply from DB server"),
            # A query's data is a map of key paths: any other form is no answer.
            ({"json": {"code": 0, "data": ["2.0.0"]}}, RetCode.ERROR_DB_FEEDBACK, "Unexpected reply from DB server"),
            ({"json": {"code": 0, "data": None}}, RetCode.ERROR_DB_FEEDBACK, "Unexpected reply from DB server"),
            ({"json": {"code": 0, "data": "2.0.0"}}, RetCode.ERROR_DB_FEEDBACK, "Unexpected reply from DB server"),
        ],
    )  # fmt: skip
    def test_failures_raise_the_error_with_its_result(
        self, adaptor, table_db, reply, code, message
    ):
        table_db.reply(**reply)
        with pytest.raises(QRNTableDBError) as exc:
            adaptor.query("VER")
        assert str(exc.value) == message
        assert (exc.value.ret.RetCode, exc.value.ret.RetMsg) == (code, message)

    def test_empty_data_map(self, adaptor, table_db):
        table_db.ok({})
        assert adaptor.query("VER").RetData == {}

    def test_failed_combined_request_keeps_pending(self, adaptor, table_db):
        adaptor.query("A", applySetting=False)
        table_db.reply(json={"code": 2, "message": "busy"})
        with pytest.raises(QRNTableDBError):
            adaptor.query("B")
        assert len(adaptor._QRNTableDB__query_unsend) == 2

    def test_unreachable_server(self, monkeypatch, fast_clock):
        monkeypatch.setenv("MONGO_DB_API_URL", closed_port_base())
        with pytest.raises(QRNTableDBError) as exc:
            _QRNTableDB("calibration", {}).query("VER")
        assert exc.value.ret.RetCode is RetCode.ERROR_DB_SERVER

    def test_template_must_be_a_map(self, table_db):
        with pytest.raises(TypeError):
            _QRNTableDB("calibration", [("sn", SN)])


@pytest.fixture
def web(table_db):
    return CalibrationTableManager(SN, 28, layout(2, 1, 4), is_web_mode=True)


class TestWebManager:
    def test_location_needs_no_request(self, web, table_db):
        assert web.checkCaliTableLocation().RetData is True
        assert received(table_db.requests, device=table_db) == []

    def test_frequency_list_always_asks(self, web, table_db):
        table_db.ok([27.0, 28.0])
        table_db.ok([28.0])
        assert web.getFrequencyList().RetData == [27.0, 28.0]
        assert web.getFrequencyList().RetData == [28.0]
        assert web._freq_list == [28.0]
        assert table_db.paths() == [BASE + "getFreqList"] * 2

    @pytest.mark.parametrize(
        "reply, call",
        [
            ({"VER": 2}, "queryCaliTableVer"),  # a version that is a number
            ({"VER": None}, "queryCaliTableVer"),
            ({"27": 27.0}, "getFrequencyList"),  # a list request answered with a map
            (None, "getFrequencyList"),
        ],
        ids=repr,
    )
    def test_replies_of_the_wrong_type_are_feedback_errors(self, web, table_db, reply, call):
        table_db.ok(reply)
        r = getattr(web, call)()
        assert (r.RetCode, r.RetMsg) == (
            RetCode.ERROR_DB_FEEDBACK,
            "Unexpected reply from DB server",
        )

    def test_database_errors_become_results(self, web, table_db, log_lines):
        table_db.reply(json={"code": 4, "message": "refused"})
        r = web.getFrequencyList()
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DB_FEEDBACK, "refused")
        assert (
            "CaliTbl",
            "ERROR",
            "Exception: [RetType] ERROR_DB_FEEDBACK, refused",
        ) in log_lines()

    def test_parse_only_moves_the_frequency(self, web, table_db):
        assert web.parse(27.5).RetCode is RetCode.OK
        table_db.ok({"VER": "2.0.0"})
        assert web.queryCaliTableVer().RetData == "2.0.0"
        assert table_db.bodies() == [payload("GENERAL", "VER", freq=27.5)]

    def test_offsets_one_request_per_mode(self, web, table_db):
        chans = {"CHANNEL_1": 1, "CHANNEL_2": 2}
        table_db.ok(
            {
                "query-0": {"TX.OFFSET_CHIP_1": chans},
                "query-1": {"TX.OFFSET_CHIP_1": {"CHANNEL_1": 3}},
            }
        )
        table_db.ok(
            {"query-0": {"RX.OFFSET_CHIP_1": chans}, "query-1": {"RX.OFFSET_CHIP_1": chans}}
        )
        assert web._getBoardsOffset([1, 2]) == [[1, 2], [3]]
        assert table_db.paths() == [BASE + "getMultiData"] * 2
        assert table_db.bodies()[0] == {
            "query-0": payload("BOARD_1", "TX.OFFSET_CHIP_1"),
            "query-1": payload("BOARD_2", "TX.OFFSET_CHIP_1"),
        }
        assert web._getBoardsOffset([1], "RX") == [[1, 2], [1, 2]]
        assert len(table_db.requests) == 2

    def test_offsets_one_board(self, web, table_db):
        table_db.ok({"TX.OFFSET_CHIP_1": {"CHANNEL_1": 5, "CHANNEL_2": 6}})
        table_db.ok({"RX.OFFSET_CHIP_1": {"CHANNEL_1": 7}})
        assert web._getBoardsOffset([1]) == [[5, 6]]
        assert web._getBoardsOffset([1], "RX") == [[7]]

    def test_offsets_error_then_retry(self, web, table_db):
        table_db.reply(json={"code": 1, "message": "down"})
        r = web._getBoardsOffset([1, 2])
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DB_FEEDBACK, "down")
        table_db.ok({"query-0": {"p": {"C": 1}}, "query-1": {"p": {"C": 2}}})
        table_db.ok({"query-0": {"p": {"C": 3}}, "query-1": {"p": {"C": 4}}})
        assert web._getBoardsOffset([1, 2]) == [[1], [2]]
        # the failed gather's held query did not ride along with the retry
        assert set(table_db.bodies()[1]) == {"query-0", "query-1"}

    def test_ranges_and_steps(self, web, table_db):
        def reply(path, body):
            mode = body["query"][0].split(".")[0]
            b = int(body["category"].split("_")[1])
            return {"json": {"code": 0, "data": {
                f"{mode}.COMDR": [-b, 5.0], f"{mode}.ELEDR": [3.5], f"{mode}.COMSTEPDR": {"COM_1": [10.5, 3], "COM_2": ["8", "1"]},
            }}}  # fmt: skip

        table_db.default = reply
        assert web.getCOMDR().RetData == [[[-1, 5.0], [-2, 5.0]], [[-1, 5.0], [-2, 5.0]]]
        assert [b["category"] for b in table_db.bodies()] == ["BOARD_1", "BOARD_2"] * 2
        assert table_db.bodies()[0]["query"] == ["TX.COMDR", "TX.ELEDR", "TX.COMSTEPDR"]
        assert web.getELEDR().RetData == [[3.5, 3.5], [3.5, 3.5]]
        assert web._searchComStepDR(2, "RX", 3, 8) == ["COM_1", "COM_2"]
        assert len(table_db.requests) == 4

    @pytest.mark.parametrize("mode", ["STANDBY", "tx", ""])
    def test_step_search_for_no_mode_fails_without_a_request(self, web, table_db, mode):
        with pytest.raises(KeyError):
            web._searchComStepDR(1, mode, 3, 8)
        assert received(table_db.requests, device=table_db) == []

    def test_dr_queries(self, web, table_db):
        table_db.ok({"DR.TX": [-8.0, 7.0]})
        table_db.ok({"DR": {"TX": [1, 2], "RX": [3, 4]}})
        assert web.getDR(RFMode.TX).RetData == [-8.0, 7.0]
        assert web.getDR().RetData == {"TX": [1, 2], "RX": [3, 4]}
        assert [b["query"] for b in table_db.bodies()] == [["DR.TX"], ["DR"]]

    def test_temperature_compensation(self, web, table_db):
        table_db.default = lambda path, body: {"json": {"code": 0, "data": {"x": ["8", 6.7]}}}
        assert web._getTC() == [[[8, 6, 8, 6], [8, 6, 8, 6]]]
        assert [(b["category"], b["query"]) for b in table_db.bodies()] == [
            ("BOARD_1", ["TX.TC"]), ("BOARD_1", ["RX.TC"]), ("BOARD_2", ["TX.TC"]), ("BOARD_2", ["RX.TC"]),
        ]  # fmt: skip

    def test_element_data_one_request_then_cache(self, table_db, log_lines):
        m = CalibrationTableManager(SN, 28, layout(3, 1, 4), is_web_mode=True)

        def reply(path, body):
            answers = {}
            for k, q in body.items():
                answers[k] = {p: [len(p), 0, 0.5, 1.0] for p in q["query"]}
            return {"json": {"code": 0, "data": answers}}

        table_db.default = reply
        args = ("TX", 3, 1, [1, 2], [[3.0, 3.0]] * 3, [[0, 90]] * 3, [["COM_1", "COM_2"]] * 3)
        got = m._getComData(*args)
        assert len(got) == 3 and list(got[0]) == ["COM_1", "COM_2"]
        assert got[0]["COM_1"] == [
            [len("TX.DATA_CHIP_1.COM_1.1_30_0"), 0, 0.5, 1.0],
            [len("TX.DATA_CHIP_1.COM_1.2_30_90"), 0, 0.5, 1.0],
        ]
        assert table_db.paths() == [BASE + "getMultiData"]
        assert table_db.bodies()[0]["query-2"]["category"] == "BOARD_3"
        assert m._getComData(*args) == got
        assert len(table_db.requests) == 1
        assert ("CaliTbl", "DEBUG", "[ComData] Fetched from cache") in log_lines()
        m.parse(28)
        m._getComData(*args)
        assert len(table_db.requests) == 2

    def test_element_data_with_database_down(self, monkeypatch, log_lines, fast_clock):
        monkeypatch.setenv("MONGO_DB_API_URL", closed_port_base())
        m = CalibrationTableManager(SN, 28, layout(2, 1, 4), is_web_mode=True)
        assert m._getComData("TX", 2, 1, [1], [[3.0]] * 2, [[0]] * 2, [["COM_1"]] * 2) == []
        assert ("CaliTbl", "ERROR", "Exception to fetch ComData") in log_lines()

    def test_client_module_missing(self, monkeypatch, log_lines):
        import sys

        monkeypatch.setitem(sys.modules, "quelvor.db.recordclient", None)
        m = CalibrationTableManager(SN, 28, layout(1, 1, 4), is_web_mode=True)
        assert ("TblDB", "ERROR", "Dynamically import DB lib failed") in log_lines()
        r = m.getFrequencyList()
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DB_SERVER, "DB server connection error")


def test_internal_readers_let_the_database_error_through(web, table_db, log_lines):
    table_db.reply(json={"code": 9, "message": "gone"})
    with pytest.raises(QRNTableDBError) as exc:
        web._getBoardCOMDR(RFMode.TX, 0)
    assert (exc.value.ret.RetCode, exc.value.ret.RetMsg) == (RetCode.ERROR_DB_FEEDBACK, "gone")
    table_db.reply(json={"code": 9, "message": "gone"})
    r = web.getCOMDR()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DB_FEEDBACK, "gone")
    assert web._CalibrationTableManager__allXXXDR is None
    table_db.reply(json={"code": 9, "message": "gone"})
    with pytest.raises(QRNTableDBError):
        web._getTC()


def test_hanging_database_gives_the_server_error(web, table_db, fast_clock):
    table_db.reply(hang=True)
    r = web.getFrequencyList()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DB_SERVER, "DB server connection error")
    table_db.ok([28.0])
    assert web.getFrequencyList().RetData == [28.0]


class TestPrivateFields:
    """The private fields the managers and the adaptor are described with, under their mangled
    names: the named loggers, the adaptor of a web-mode manager and the adaptor's client."""

    @pytest.mark.parametrize(
        "make, field, logger",
        [
            (lambda: CalibrationTableManager(SN, 28, layout(1, 1, 4), is_web_mode=True),
             "_CalibrationTableManager__logger", "CaliTbl"),
            (lambda: _QRNTableDB("calibration", {"sn": SN}), "_QRNTableDB__logger", "TblDB"),
            (lambda: AAKitTableManager(1, 4, is_web_mode=True),
             "_AAKitTableManager__logger", "AAKitTbl"),
            (lambda: UDDeltaFreqTableManager(SN), "_UDDeltaFreqTableManager__logger", "UDDeltaTbl"),
        ],
    )  # fmt: skip
    def test_loggers(self, table_db, make, field, logger):
        import logging

        assert getattr(make(), field) is logging.getLogger(logger)

    def test_web_manager_adaptor_and_client(self, web, table_db):
        from quelvor.db.recordclient import DBQueryer

        db = web._CalibrationTableManager__db
        assert isinstance(db, _QRNTableDB)
        assert db is web._CalibrationTableManager__db
        assert db._QRNTableDB__template == {"sn": SN, "frequency": 28}
        assert web.parse(27.5).RetCode is RetCode.OK
        assert db._QRNTableDB__template == {"sn": SN, "frequency": 27.5}
        client = db._QRNTableDB__db
        assert isinstance(client, DBQueryer)
        assert client._DBQueryer__url == table_db.base + "/calibration/table/"

    @pytest.mark.parametrize("polar", [False, True])
    def test_file_and_polarised_managers_have_no_adaptor(self, files_dir, polar):
        m = CalibrationTableManager(SN, 28, layout(1, 1, 4), support_polar=polar, is_web_mode=polar)
        assert not hasattr(m, "_CalibrationTableManager__db")

    def test_adaptor_without_client_has_no_client_field(self, monkeypatch):
        import sys

        monkeypatch.setitem(sys.modules, "quelvor.db.recordclient", None)
        assert not hasattr(_QRNTableDB("calibration", {"sn": SN}), "_QRNTableDB__db")
