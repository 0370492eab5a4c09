"""The calibration table in file mode: discovery by serial number and frequency, the parser
with its checks and failure results, and the readers (offsets, ranges, temperature
compensation, common steps, element data) on parsed files."""

import io
import json
import logging

import pytest
from quelvor.qrndev.calibstore import CalibrationTableManager
from quelvor.QRNPublic import CellRFMode, RetCode, RFMode
from sim.calfiles import data_row, layout, table_rows, write_rows
from sim.json_depth import json_loads_depth

# How deep the JSON reader goes: as deep as json.loads when a script calls it.
DEPTH = json_loads_depth()

SN = "D2230E013-28"


def manager(sn=SN, freq=28, lay=(1, 1, 4), **kw):
    return CalibrationTableManager(sn, freq, layout(*lay), **kw)


def write_table(files_dir, name=f"{SN}_28GHz.csv", **kw):
    sn, freq = name.split("_")[0], name.split("_")[-1][: -len("GHz.csv")]
    rows = table_rows(kw.pop("sn", sn), kw.pop("fcenter", freq), **kw)
    return write_rows(files_dir / name, rows)


class TestDiscovery:
    def test_frequency_list_and_working_file(self, files_dir):
        write_table(files_dir, f"{SN}_28GHz.csv")
        write_table(files_dir, f"{SN}_27.5GHz.csv")
        (files_dir / f"{SN}_28GHz.json").write_text("{}")
        for freq in (28, 28.0):
            m = manager(freq=freq)
            assert m._freq_list == [27.5, 28.0]
            assert m._searchCaliFile() == str(files_dir / f"{SN}_28GHz.csv")
        assert m._searchCaliFile(".json") == str(files_dir / f"{SN}_28GHz.json")
        assert m._freq_list == [28.0]

    def test_no_file(self, files_dir):
        m = manager()
        assert m._searchCaliFile() is False and m._freq_list == []
        r = m.checkCaliTableLocation()
        assert r.RetCode is RetCode.OK and r.RetData is False

    def test_longer_serial_numbers_match_the_pattern(self, files_dir):
        write_table(files_dir, f"{SN}X_26GHz.csv")
        assert manager()._freq_list == [26.0]

    def test_list_refreshes_only_when_forced(self, files_dir):
        m = manager()
        write_table(files_dir)
        assert m.getFrequencyList().RetData == []
        assert m.getFrequencyList(force_refresh=True).RetData == [28.0]

    def test_name_without_frequency_fails_the_search(self, files_dir):
        (files_dir / f"{SN}28GHz.csv").write_text("")
        (files_dir / f"{SN}_28GHz.csv").write_text("")
        with pytest.raises(ValueError):
            manager()

    @pytest.mark.parametrize("sn", ["../x", "a/b", "..", "a\x00b"])
    def test_serial_number_cannot_reach_outside_the_folder(self, files_dir, sn):
        write_rows(files_dir.parent / "x_28GHz.csv", table_rows("../x", 28))
        m = manager(sn=sn)
        assert m._freq_list == []
        r = m.parse(28)
        assert r.RetCode is RetCode.ERROR_BF_CALI_PATH

    def test_polarised_manager_has_a_fixed_list(self, files_dir):
        m = manager(support_polar=True, is_web_mode=True)
        expected = [26.5, 27.0, 27.5, 28.0, 28.5, 29.0, 29.5]
        assert m.getFrequencyList().RetData == expected
        assert m.getFrequencyList(True).RetData == expected
        assert m.checkCaliTableLocation().RetData is True
        assert m.queryCaliTableVer().RetData == "3.0.0"


class TestParse:
    def test_complete_file(self, files_dir, log_lines):
        path = write_table(files_dir)
        m = manager()
        r = m.parse(28)
        assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, None)
        assert m.path_cali == str(path)
        t = m._CaliTable
        assert list(t) == ["VER", "REALVER", "SN", "FCENTER", "DR", "BOARD_1"]
        assert t["FCENTER"] == "28" and t["DR"] == {"RX": [-10.0, 5.0], "TX": [-8.0, 7.0]}
        tx = t["BOARD_1"]["TX"]
        assert tx["OFFSET_CHIP_1"] == {
            "CHANNEL_1": 0,
            "CHANNEL_2": 1,
            "CHANNEL_3": 2,
            "CHANNEL_4": 3,
        }
        assert tx["COMDR"] == [-10.0, 5.0] and tx["ELEDR"] == [3.5]
        assert tx["TEMPADC"] == "37" and tx["TC"] == ["8", "6"]
        assert t["BOARD_1"]["RX"]["TC"] == ["2", "11"]
        assert tx["COMSTEPDR"] == {"COM_1": ["10.5", "3"], "COM_2": ["8", "1"]}
        assert ("CaliTbl", "INFO", f"{path} parsing done") in log_lines("CaliTbl")
        assert ("CaliTbl", "DEBUG", "RXmode DR: {-10.000000~5.000000}") in log_lines()
        assert m.queryCaliTableVer().RetData == "2.0.0"

    @pytest.mark.parametrize(
        "kw, message",
        [
            ({"ver": "1.9.9"}, "Version of Cali table is too low, please upgrade it."),
            ({"ver": "1.10"}, "Version of Cali table is too low, please upgrade it."),
            ({"sn": "OTHER"}, "Wrong SN!"),
            ({"fcenter": "27.5"}, "Wrong Freq"),
        ],
    )
    def test_basic_check(self, files_dir, log_lines, kw, message):
        rows = table_rows(kw.get("sn", SN), kw.get("fcenter", 28))
        if "ver" in kw:
            rows[0] = ["VER", kw["ver"]]
        write_rows(files_dir / f"{SN}_28GHz.csv", rows)
        m = manager()
        r = m.parse(28)
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_CALI_INCOMPLTE, message)
        assert ("CaliTbl", "ERROR", f"[RetType] ERROR_BF_CALI_INCOMPLTE, {message}") in log_lines()
        assert "BOARD_1" not in m._CaliTable or "COMDR" not in m._CaliTable["BOARD_1"]["TX"]

    @pytest.mark.parametrize("ver", ["2.0.0", "3.0.0", "10.0.0", "2.0", "v2.1"])
    def test_versions_compare_as_numbers(self, files_dir, ver):
        rows = table_rows(SN, 28)
        rows[0] = ["VER", ver]
        write_rows(files_dir / f"{SN}_28GHz.csv", rows)
        assert manager().parse(28).RetCode is RetCode.OK

    def row_variant(self, files_dir, change):
        rows = table_rows(SN, 28)
        change(rows)
        write_rows(files_dir / f"{SN}_28GHz.csv", rows)
        return manager().parse(28)

    @pytest.mark.parametrize(
        "change, code, message",
        [
            (lambda r: r.pop(), RetCode.ERROR_BF_CALI_PARSE, "cali file is broken"),
            (lambda r: r[5].pop(), RetCode.ERROR_BF_CALI_PARSE, "parse exception"),  # 3 offsets
            (lambda r: r.__setitem__(5, r[5][:2] + ["9.0"] + r[5][3:]), RetCode.ERROR_BF_CALI_PARSE, "parse exception"),
            (lambda r: r.insert(8, list(r[7])), RetCode.ERROR_BF_CALI_PARSE, "parse exception"),  # second COMDR
            (lambda r: r.insert(5, list(r[4])), RetCode.ERROR_BF_CALI_PARSE, "parse exception"),  # second DR
            (lambda r: r.insert(5, ["TEMPADC", "x", "1", "x", "40"]), RetCode.ERROR_BF_CALI_PARSE, "parse exception"),
            (lambda r: r.__setitem__(0, ["REALVER", "1"]), RetCode.ERROR_BF_CALI_PARSE, "parse exception"),
        ],
    )  # fmt: skip
    def test_broken_files(self, files_dir, log_lines, change, code, message):
        r = self.row_variant(files_dir, change)
        assert (r.RetCode, r.RetMsg) == (code, message)
        assert ("CaliTbl", "ERROR", message) in log_lines()

    def test_repeated_leaf_logs_the_merge(self, files_dir, log_lines):
        self.row_variant(files_dir, lambda r: r.insert(8, list(r[7])))
        assert (
            "CaliTbl",
            "ERROR",
            "__updateDict exception with key:COMDR, value:[-10.0, 5.0]",
        ) in log_lines()

    def test_extra_offset_cells_are_ignored_and_spaces_vanish(self, files_dir):
        def change(r):
            r[5] = r[5] + ["99"]
            r[4] = ["DR", "- 1 0", "5", "-8", "7"]

        r = self.row_variant(files_dir, change)
        assert r.RetCode is RetCode.OK

    def test_no_range_rows_means_no_check(self, files_dir):
        rows = [
            r
            for r in table_rows("OTHER", 27)
            if r[0] not in ("COMDR", "ELEDR", "TEMPADC", "TC", "COMSTEPDR")
        ]
        write_rows(files_dir / f"{SN}_28GHz.csv", rows)
        assert manager().parse(28).RetCode is RetCode.OK

    def test_repeated_data_key_replaces(self, files_dir):
        data = [
            data_row("TX", 1, 1, 3, 4.5, 90, 5, (1, 2, 0.5, 1.0)),
            data_row("TX", 1, 1, 3, 4.5, 90, 5, (7, 8, 0.25, -1.0)),
            data_row("TX", 1, 1, 3, -1.25, 0, 5, (1, 1, 1.0, 1.0)),
        ]
        write_rows(files_dir / f"{SN}_28GHz.csv", table_rows(SN, 28, data=data))
        m = manager()
        assert m.parse(28).RetCode is RetCode.OK
        assert m._CaliTable["BOARD_1"]["TX"]["DATA_CHIP_1"]["COM_5"] == {
            "3_45_90": [7, 8, 0.25, -1.0],
            "3_-12_0": [1, 1, 1.0, 1.0],
        }

    def test_missing_file_keeps_the_old_table(self, files_dir, log_lines):
        write_table(files_dir)
        m = manager()
        assert m.parse(28).RetCode is RetCode.OK
        r = m.parse(27)
        assert (r.RetCode, r.RetMsg) == (
            RetCode.ERROR_BF_CALI_PATH,
            "Can not find file for Cali table",
        )
        assert ("CaliTbl", "INFO", "Cali file path: False") in log_lines()
        assert m._CaliTable["SN"] == SN

    def test_file_object_is_read_and_left_open(self, files_dir):
        m = manager()
        text = "".join(",".join(r) + "\n" for r in table_rows(SN, 28))
        f = io.StringIO(text)
        assert m.parse(99, fileObject=f).RetCode is RetCode.OK
        assert not f.closed and m._CaliTable["SN"] == SN
        assert m.parse(28, fileObject=["VER,2.0.0\n", "SN,X\n"]).RetMsg == "cali file is broken"

    def test_quoted_cells_follow_the_csv_module(self, files_dir):
        rows = table_rows(SN, 28)
        text = "".join(",".join(r) + "\n" for r in rows).replace(
            "REALVER,2.1.3", 'REALVER,"a,\n""b"""'
        )
        m = manager()
        assert m.parse(28, fileObject=io.StringIO(text)).RetCode is RetCode.OK
        assert m._CaliTable["REALVER"] == 'a,\n"b"'


class TestJsonExport:
    def test_export_is_json_dumps_of_the_table(self, files_dir):
        data = [data_row("TX", 1, 1, 1, 4.5, 90, 1, (1, 2, 0.5, -1.5))]
        rows = table_rows(SN, 28, data=data)
        rows[1] = ["REALVER", "é€"]
        write_rows(files_dir / f"{SN}_28GHz.csv", rows)
        m = manager()
        assert m.parse(28, exportToJson=True).RetCode is RetCode.OK
        exported = (files_dir / f"{SN}_28GHz.json").read_text(encoding="utf-8")
        assert exported == json.dumps(m._CaliTable, indent=4, ensure_ascii=False)
        assert m.parseRawJson().RetCode is RetCode.OK
        assert m._CaliTable == json.loads(exported)

    @pytest.mark.parametrize(
        "content, message",
        [
            ("[" * 100000 + "]" * 100000, "Calibration JSON file is nested too deeply: "),
            (
                '{"a": ' * (DEPTH + 1) + "1" + "}" * (DEPTH + 1),
                "Calibration JSON file is nested too deeply: ",
            ),
            (None, "Calibration JSON file is larger than 268435456 bytes"),
        ],
        ids=["deep-lists", "deep-maps", "too-large"],
    )
    def test_raw_json_that_cannot_be_read_safely_is_an_error_result(
        self, files_dir, content, message
    ):
        write_table(files_dir)
        path = files_dir / f"{SN}_28GHz.json"
        if content is None:
            with open(path, "wb") as f:
                f.truncate((256 << 20) + 1)  # sparse: refused before it is read
        else:
            path.write_text(content)
        m = manager()
        before = m._CaliTable
        r = m.parseRawJson()
        assert r.RetCode is RetCode.ERROR_BF_CALI_PARSE and r.RetMsg.startswith(message)
        assert m._CaliTable == before

    def test_export_path_changes_folder_names_too(self, tmp_path):
        from quelvor.commonkit import _Utils

        saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
        files = tmp_path / "csvroot"
        files.mkdir()
        try:
            _Utils._initRoot(str(tmp_path), str(files), str(tmp_path))
            write_rows(files / f"{SN}_28GHz.csv", table_rows(SN, 28))
            m = manager()
            # The export goes to .../jsonroot/, which does not exist: the result says so.
            r = m.parse(28, exportToJson=True)
            assert r.RetCode is RetCode.ERROR_BF_CALI_PARSE
            assert r.RetMsg.startswith("JSON export exception: [Errno 2] ")
            (tmp_path / "jsonroot").mkdir()
            assert m.parse(28, exportToJson=True).RetCode is RetCode.OK
            assert (
                json.loads((tmp_path / "jsonroot" / f"{SN}_28GHz.json").read_text()) == m._CaliTable
            )
        finally:
            _Utils._initRoot(*saved)

    def test_export_needs_the_file(self, files_dir):
        with pytest.raises(ValueError):
            manager().parse(28, fileObject=["END\n"], exportToJson=True)

    def test_no_export_found(self, files_dir):
        r = manager().parseRawJson()
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_CALI_PARSE, "cali file error")


class TestReaders:
    @pytest.fixture
    def two_boards(self, files_dir):
        data = [
            data_row("TX", 1, 1, 1, 4.5, 90, 1, (1, 2, 0.5, -1.5)),
            data_row("TX", 1, 1, 2, 3.0, 0, 1, (3, 4, 0.25, 1.0)),
            data_row("TX", 1, 1, 1, 4.5, 90, 2, (5, 6, 0.5, -1.5)),
        ]
        write_rows(files_dir / f"{SN}_28GHz.csv", table_rows(SN, 28, boards=2, data=data))
        m = manager(lay=(2, 1, 4))
        assert m.parse(28).RetCode is RetCode.OK
        return m

    def test_offsets_cached_until_parse(self, two_boards, log_lines):
        m = two_boards
        assert m._getBoardsOffset([1, 2], "RX") == [[100, 101, 102, 103], [110, 111, 112, 113]]
        assert m._getBoardsOffset([2]) == [[0, 1, 2, 3], [10, 11, 12, 13]]
        assert ("CaliTbl", "DEBUG", "Fetch TX Offset from cache") in log_lines()
        assert ("CaliTbl", "DEBUG", "OFFSET_RX: brd:2, offsets:[110, 111, 112, 113]") in log_lines()
        m.parse(28)
        assert m._getBoardsOffset([2]) == [[10, 11, 12, 13]]
        assert m._getBoardsOffset([]) == [[10, 11, 12, 13]]

    def test_empty_boards_and_unknown_mode(self, two_boards):
        assert two_boards._getBoardsOffset([]) == []
        with pytest.raises(KeyError):
            two_boards._getBoardsOffset([1], "STANDBY")

    def test_ranges(self, two_boards, log_lines):
        m = two_boards
        assert m.getDR(RFMode.RX).RetData == [-10.0, 5.0]
        assert m.getDR(1).RetData == m.getDR(CellRFMode.RX).RetData == [-10.0, 5.0]
        with pytest.raises(KeyError):
            m.getDR(CellRFMode.STANDBY)
        assert m.getELEDR().RetData == [[3.5, 3.5], [3.5, 3.5]]
        assert m.getCOMDR().RetData == [[[-10.0, 5.0]] * 2] * 2
        assert ("CaliTbl", "DEBUG", "Fetch COMDR from cache") in log_lines()
        assert m._getBoardCOMDR(RFMode.TX, 1) == [-10.0, 5.0]
        assert m._getBoardELEDR(1, 0) == 3.5
        with pytest.raises(ValueError):
            m._getBoardCOMDR(5, 0)
        with pytest.raises(IndexError):
            m._getBoardCOMDR(0, 2)

    def test_temperature_compensation(self, two_boards):
        assert two_boards._getTC() == [[[8, 6, 2, 11], [8, 6, 2, 11]]]

    @pytest.mark.parametrize(
        "lo, hi, expected",
        [(3, 8, ["COM_1", "COM_2"]), (3, 9, ["COM_1"]), (2.5, 8, ["COM_2"]), (1, 10.5, [])],
    )
    def test_step_search(self, two_boards, lo, hi, expected):
        assert two_boards._searchComStepDR(1, "TX", lo, hi) == expected
        assert two_boards._CalibrationTableManager__appendComDictToList({}, lo, hi) == []

    def test_element_data(self, two_boards, log_lines):
        m = two_boards
        got = m._getComData("TX", 1, 1, [1, 2], [[4.5, 3.0]], [[90, 0]], [["COM_1", "COM_2"]])
        assert got == [
            {"COM_1": [[1, 2, 0.5, -1.5], [3, 4, 0.25, 1.0]], "COM_2": [[5, 6, 0.5, -1.5]]}
        ]
        assert (
            "CaliTbl",
            "ERROR",
            "[COM_2] Can not find the ComData from key: 2_30_0",
        ) in log_lines()
        assert m._getComData("TX", 0, 1, [1], [], [], []) == []

    def test_element_data_failure_gives_what_was_gathered(self, two_boards, log_lines):
        got = two_boards._getComData(
            "TX", 2, 1, [1], [[4.5], [4.5]], [[90], [90]], [["COM_1"], ["COM_1"]]
        )
        assert got == [{"COM_1": [[1, 2, 0.5, -1.5]]}]
        assert ("CaliTbl", "ERROR", "Exception to fetch ComData") in log_lines()

    @pytest.mark.parametrize("arg", [0, 1, 2, 3])
    def test_element_data_wants_lists(self, two_boards, arg):
        args = [[1], [[4.5]], [[90]], [["COM_1"]]]
        args[arg] = tuple(args[arg])
        with pytest.raises(TypeError):
            two_boards._getComData("TX", 1, 1, *args)

    def test_version_without_table(self, files_dir):
        r = manager().queryCaliTableVer()
        assert (r.RetCode, r.RetMsg) == (
            RetCode.ERROR_BF_CALI_INCOMPLTE,
            "Can not found any calibration table",
        )


@pytest.mark.parametrize("values", [(1, 1), (1, 1, 4, 1)])
def test_layout_must_give_three_values(files_dir, values):
    with pytest.raises(ValueError):
        CalibrationTableManager(SN, 28, lambda: values)


def test_numbers_read_as_python_reads_them(files_dir):
    """Random decimal and integer texts in DATA rows give exactly float() and int() of them."""
    import random

    rng = random.Random(5)

    def real_text():
        digits = "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 19)))
        cut = rng.randint(0, len(digits))
        text = digits[:cut] + "." + digits[cut:] if rng.random() < 0.8 else digits
        if rng.random() < 0.1:
            text += f"e{rng.randint(-30, 30)}"
        return rng.choice(["", "-", "+"]) + text

    expected, rows = {}, []
    for n in range(3000):
        ints = [
            str(rng.randint(-(10**17), 10**17))
            if rng.random() < 0.3
            else str(rng.randint(-999, 999))
            for _ in range(2)
        ]
        reals = [real_text(), real_text()]
        rows.append(data_row("TX", 1, 1, 1, n / 100, 0, 1, (*ints, *reals)))
        expected[f"1_{int(n / 100 * 10)}_0"] = [
            int(ints[0]),
            int(ints[1]),
            float(reals[0]),
            float(reals[1]),
        ]
    m = CalibrationTableManager(SN, 28, layout(1, 1, 4))
    text = "".join(",".join(r) + "\n" for r in table_rows(SN, 28, data=rows))
    assert m.parse(28, fileObject=io.StringIO(text)).RetCode is RetCode.OK
    assert m._CaliTable["BOARD_1"]["TX"]["DATA_CHIP_1"]["COM_1"] == expected
    # a step beyond 64 bits cannot be a record's integer
    rows = [data_row("TX", 1, 1, 1, 1.0, 0, 1, (str(2**63), "0", "0", "0"))]
    text = "".join(",".join(r) + "\n" for r in table_rows(SN, 28, data=rows))
    assert m.parse(28, fileObject=io.StringIO(text)).RetMsg == "parse exception"


@pytest.mark.parametrize(
    "channel, gain, phase",
    [
        ("3", "-2.95", "+5"),  # a sign the quick integer reader leaves alone
        ("3", "-0.05", "-000012"),  # int() of -0.5 is 0, not -0
        ("3", "1e20", "7"),  # ten times the gain beyond 64 bits
        ("3", "2.5", str(10**19)),  # a phase beyond 64 bits
        ("12345678901234567890", "0.25", "355"),  # a long channel cell
    ],
)
def test_data_keys_read_as_python_builds_them(files_dir, channel, gain, phase):
    """The record key is str(channel)_int(float(gain) * 10)_int(phase), whatever the cells."""
    row = data_row("TX", 1, 1, 1, 0, 0, 1, (1, 2, 0.5, 1.0))
    row[7], row[10], row[12] = channel, gain, phase
    m = CalibrationTableManager(SN, 28, layout(1, 1, 4))
    text = "".join(",".join(r) + "\n" for r in table_rows(SN, 28, data=[row]))
    assert m.parse(28, fileObject=io.StringIO(text)).RetCode is RetCode.OK
    key = f"{channel}_{int(float(gain) * 10)}_{int(phase)}"
    assert m._CaliTable["BOARD_1"]["TX"]["DATA_CHIP_1"]["COM_1"] == {key: [1, 2, 0.5, 1.0]}


@pytest.mark.parametrize("gain", ["nan", "inf", "-inf"])
def test_data_gain_that_has_no_integer_breaks_the_parse(files_dir, gain):
    row = data_row("TX", 1, 1, 1, gain, 0, 1, (1, 2, 0.5, 1.0))
    m = CalibrationTableManager(SN, 28, layout(1, 1, 4))
    text = "".join(",".join(r) + "\n" for r in table_rows(SN, 28, data=[row]))
    assert m.parse(28, fileObject=io.StringIO(text)).RetMsg == "parse exception"


@pytest.mark.parametrize("where", [0, 5, 11, 40])
def test_bytes_that_are_not_utf8_break_the_parse(files_dir, where):
    text = "".join(",".join(r) + "\n" for r in table_rows(SN, 28)).encode()
    at = text.index(b"\nDR,") + 1 + where
    (files_dir / f"{SN}_28GHz.csv").write_bytes(text[:at] + b"\xff" + text[at:])
    assert manager().parse(28).RetMsg == "parse exception"


class TestPrivateParserSteps:
    """The parser's merge rule and basic check, called directly under their mangled names."""

    @pytest.mark.parametrize(
        "src, key, value, after",
        [
            ({}, "k", [1, 2], {"k": [1, 2]}),
            ({"k": None}, "k", 5, {"k": 5}),
            ({"k": {"a": 1}}, "k", {}, {"k": {"a": 1}}),
            # an existing key has the level itself updated, not the value under the key
            ({"k": {"a": 1}}, "k", {"b": 2}, {"k": {"a": 1}, "b": 2}),
            ({"k": [1]}, "k", "", {"k": [1]}),
            ({"k": 1}, "k", [["x", 2]], {"k": 1, "x": 2}),
            ({"k": 1}, "k", ["ab"], {"k": 1, "a": "b"}),
        ],
    )
    def test_update_dict(self, files_dir, src, key, value, after):
        assert manager()._CalibrationTableManager__updateDict(src, key, value) is None
        assert src == after

    @pytest.mark.parametrize("value", [[-10.0, 5.0], "abc", 7])
    def test_update_dict_failure(self, files_dir, log_lines, value):
        src = {"COMDR": [1.0]}
        with pytest.raises(Exception, match="^__updateDict exception$"):
            manager()._CalibrationTableManager__updateDict(src, "COMDR", value)
        assert src == {"COMDR": [1.0]}
        assert (
            "CaliTbl",
            "ERROR",
            f"__updateDict exception with key:COMDR, value:{value!r}",
        ) in log_lines()

    @pytest.mark.parametrize(
        "error, shown",
        [
            # A text with line breaks and a terminal's escape: of the same type, escaped.
            (ValueError("bad\r\n2026-01-01 INFO forged\x1b[2J"),
             "ValueError: bad\\r\\n2026-01-01 INFO forged\\x1b[2J"),
            (RuntimeError("k\u2028\tx"), "RuntimeError: k\\u2028\\tx"),
            # A plain text is the error itself.
            (ValueError("plain words"), "ValueError: plain words"),
        ],
        ids=["line breaks", "separator and tab", "plain"],
    )  # fmt: skip
    def test_update_dict_failure_logs_its_error_escaped(self, files_dir, caplog, error, shown):
        class Refusing:
            def keys(self):
                raise error

        caplog.set_level(logging.ERROR, logger="CaliTbl")
        with pytest.raises(Exception, match="^__updateDict exception$"):
            manager()._CalibrationTableManager__updateDict({"COMDR": [1.0]}, "COMDR", Refusing())
        [record] = [r for r in caplog.records if r.name == "CaliTbl" and r.exc_info]
        kind, value, tb = record.exc_info
        assert kind is type(error) and isinstance(value, type(error))
        assert (value is error) == (shown == "ValueError: plain words")
        text = logging.Formatter().formatException(record.exc_info)
        # The traceback's own lines are kept, down to the frame that raised.
        assert text.startswith("Traceback (most recent call last):\n") and "in keys" in text
        assert text.splitlines()[-1] == shown
        assert not [c for c in text if c in "\r\x1b\u2028" or (c == "\t")]

    @pytest.mark.parametrize(
        "table, message",
        [
            ({"VER": "2.0.0", "SN": SN, "FCENTER": "28"}, None),
            ({"VER": "3.0.0", "SN": SN, "FCENTER": 28.0}, None),
            ({"VER": "1.9.9", "SN": SN, "FCENTER": "28"},
             "Version of Cali table is too low, please upgrade it."),
            ({"VER": "2.0.0", "SN": "OTHER", "FCENTER": "28"}, "Wrong SN!"),
            ({"VER": "2.0.0", "SN": SN, "FCENTER": "27.5"}, "Wrong Freq"),
        ],
    )  # fmt: skip
    def test_basic_check(self, files_dir, log_lines, table, message):
        r = manager()._CalibrationTableManager__basicCheck(table)
        if message is None:
            assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, None)
        else:
            assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_CALI_INCOMPLTE, message)
            assert ("CaliTbl", "ERROR", str(r)) in log_lines()

    def test_basic_check_needs_the_three_entries(self, files_dir):
        with pytest.raises(KeyError):
            manager()._CalibrationTableManager__basicCheck({"VER": "2.0.0", "SN": SN})
