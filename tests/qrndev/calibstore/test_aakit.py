"""The antenna-kit store: loading kit files (and skipping bad ones), selection and info, editing,
saving with the exact file content, renaming, deleting, custom-kit time stamps, web callbacks,
and names that must not leave the files folder."""

import os
import time

import pytest
from quelvor._native import _testing
from quelvor.qrndev.calibstore import AAKitTableManager
from quelvor.QRNPublic import RetCode

DEV = 9
# 2024-01-02 03:04:05.678901 at UTC+8, as an instant
STAMP_INSTANT = 1704135845678901


def kit_text(name, dev=DEV, kind=1, channels=4, extra=""):
    zeros = ",".join(["0"] * channels)
    return (
        f"AAKIT_NAME,{name}\r\nDEV_TYPE,{dev}\r\nTYPE,{kind}\r\nSPACING,5.0,5.0\r\n"
        f"STEERING_H,-45.0,45.0\r\nSTEERING_V,-45.0,45.0\r\nOFFSET_TX,{zeros}\r\n"
        f"OFFSET_RX,{zeros}\r\n{extra}"
    )


def write_kit(files_dir, file_name, text):
    path = files_dir / f"AAKIT_{file_name}.csv"
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    return path


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def store(**kw):
    kw.setdefault("support_dev", [DEV])
    return AAKitTableManager(DEV, 4, **kw)


@pytest.fixture
def utc8(monkeypatch):
    monkeypatch.setenv("TZ", "XXX-8")
    time.tzset()
    _testing.set_wall_time(STAMP_INSTANT)
    yield
    _testing.set_wall_time(None)
    monkeypatch.delenv("TZ")
    time.tzset()


class TestLoad:
    def test_written_kit_loads_back_equal(self, files_dir):
        s = store()
        spacing, steer = [5, 5.5], [-45, 45]
        assert (
            s.setAAKitInfo(
                "Kit_A", spacing, steer, steer, [0, 1, 2, 3], [4, 5, 6, 7], custom=0
            ).RetData
            == "Kit_A"
        )
        assert s.saveAAKitFile("Kit_A").RetCode is RetCode.OK
        info = s.getAAKitInfo("Kit_A").RetData
        again = store()
        assert again.parse().RetCode is RetCode.OK
        assert again.getAAKitInfo("Kit_A").RetData == info
        assert info == {
            "DEV_TYPE": DEV, "TYPE": 0, "SPACING": [5.0, 5.5], "STEERING_H": [-45.0, 45.0],
            "STEERING_V": [-45.0, 45.0], "OFFSET_TX": [0, 1, 2, 3], "OFFSET_RX": [4, 5, 6, 7],
        }  # fmt: skip
        assert type(info["SPACING"][0]) is float and type(info["OFFSET_TX"][0]) is int

    @pytest.mark.parametrize(
        "text, level, message",
        [
            (kit_text("K", dev=3), "WARNING", "Skip {path}, due to dev type(3) not match"),
            (kit_text("K", kind=2), "ERROR", "Unknown custom type: 2"),
            (kit_text("K", channels=3), "ERROR", "OFFSET_TX: number of channel:3 not equal to 4"),
            ("", "ERROR", "Skip {path} due to unknown file"),
            ("\ufeff" + kit_text("K"), "ERROR", "Skip {path} due to unknown file"),
            ("AAKIT_NAME,K\r\nSPACING,1\r\n", "ERROR", "exception"),
            ("AAKIT_NAME,K\r\nOFFSET_RX,0,0,1.5,0\r\n", "ERROR", "exception"),
            (b"AAKIT_NAME,K\xff\r\n", "ERROR", "exception"),
        ],
    )
    def test_bad_files_are_skipped(self, files_dir, log_lines, text, level, message):
        bad = write_kit(files_dir, "bad", text)
        write_kit(files_dir, "good", kit_text("Good", kind=0))
        s = store()
        assert s.parse().RetCode is RetCode.OK
        assert s.getAAKitList().RetData == ["Good"]
        assert ("AAKitTbl", level, message.format(path=bad)) in log_lines("AAKitTbl")

    def test_order_duplicates_and_names(self, files_dir):
        write_kit(files_dir, "aa", kit_text("Same", kind=0))
        write_kit(files_dir, "Bz", kit_text("First", kind=0))
        write_kit(files_dir, "zz", kit_text("Same", kind=0, extra="DEV_TYPE,9,extra\r\n"))
        (files_dir / "AAKIT.csv").write_text(kit_text("Never"))
        write_kit(files_dir, "only", "AAKIT_NAME,Bare\r\n")
        s = store(support_dev=[])
        s.parse()
        assert list(s._AAKitTable) == ["Bare"]
        s = store()
        s.parse()
        assert s.getAAKitList().RetData == ["First", "Same", "Bare"]
        assert s.getAAKitInfo("Bare").RetData == {}

    def test_no_kit_files(self, files_dir, log_lines):
        r = store().parse()
        msg = f"'{files_dir}' does not exist any AAKit table"
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_NO_AAKIT, msg)
        write_kit(files_dir, "x", kit_text("X", dev=1))
        r = store().parse()
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_NO_AAKIT, "No available AAKit table here")

    def test_forced_refresh_keeps_kits_when_files_vanish(self, files_dir):
        p = write_kit(files_dir, "x", kit_text("X", kind=0))
        s = store()
        assert s.getAAKitList().RetData == ["X"]
        p.unlink()
        assert s.getAAKitList(force_refresh=True).RetData == ["X"]

    def test_custom_kit_without_stamp_is_renamed(self, files_dir, utc8, log_lines):
        write_kit(files_dir, "Mine", kit_text("Mine"))
        s = store()
        s.parse()
        new = "Mine_2024010203040567+0800"
        assert s.getAAKitList().RetData == [new]
        assert not (files_dir / "AAKIT_Mine.csv").exists()
        assert (files_dir / f"AAKIT_{new}.csv").read_text().startswith(f"AAKIT_NAME,{new}\n")
        assert ("AAKitTbl", "INFO", "Invalid custom AAKit name(old format): Mine") in log_lines()
        s.parse()
        assert s.getAAKitList().RetData == [new]
        assert ("AAKitTbl", "DEBUG", "Valid custom AAKit name") in log_lines()


class TestSelectAndInfo:
    def test_selection(self, files_dir, log_lines):
        s = store()
        s.setAAKitInfo("K", [1, 2], [1, 2], [1, 2], [0] * 4, [0] * 4, custom=0)
        r = s._selectAAKit("nope")
        assert (r.RetCode, r.RetMsg) == (
            RetCode.ERROR_BF_NO_AAKIT,
            "There is NOT matched AAKit name: nope",
        )
        assert s._selectAAKit("K").RetCode is RetCode.OK
        assert s.getAAKitInfo().RetData["SPACING"] == [1.0, 2.0]
        assert s._selectAAKit("").RetCode is RetCode.OK
        r = s.getAAKitInfo()
        assert (r.RetCode, r.RetMsg) == (
            RetCode.ERROR_BF_AAKIT,
            "Fail to getAAKitInfo, please call selectAAKit() first",
        )
        assert list(s.getAAKitInfo(local=True).RetData) == ["K"]
        r = s.getAAKitInfo("absent")
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_AAKIT, "getAAKitInfo exception")

    def test_field_count_check(self, files_dir, log_lines):
        two = AAKitTableManager(DEV, 4, num_polar=2)
        one = AAKitTableManager(DEV, 4)
        offsets = {"HORIZON": [0] * 4, "VERTICAL": [0] * 4}
        assert two._AAKitTableManager__checkAAKitField("OFFSET_TX", offsets) is True
        assert one._AAKitTableManager__checkAAKitField("OFFSET_TX", offsets) is False
        assert (
            "AAKitTbl",
            "ERROR",
            "setAAKitInfo: Wrong counts:8 of value for dict field: OFFSET_TX",
        ) in log_lines()

    def test_default_support_list_is_shared(self, files_dir):
        a, b = AAKitTableManager(1, 4), AAKitTableManager(2, 4)
        assert a._AAKitTableManager__supportDevs is b._AAKitTableManager__supportDevs


class TestSharedKitMaps:
    """A kit info map handed out is the stored one: the store and every caller share it."""

    @staticmethod
    def loaded(files_dir):
        write_kit(files_dir, "K", kit_text("K", kind=0))
        s = store()
        assert s.parse().RetCode is RetCode.OK
        assert s._selectAAKit("K").RetCode is RetCode.OK
        return s

    @pytest.mark.parametrize(
        "read",
        [
            lambda s: s.getAAKitInfo().RetData,
            lambda s: s.getAAKitInfo(local=True).RetData["K"],
            lambda s: s._AAKitTable["K"],
        ],
        ids=["selected", "whole-table", "field"],
    )
    def test_every_read_gives_the_stored_map(self, files_dir, read):
        s = self.loaded(files_dir)
        info = s.getAAKitInfo("K").RetData
        assert read(s) is info
        info["SPACING"] = [7.0, 8.0]
        assert s.saveAAKitFile("K").RetCode is RetCode.OK
        assert b"SPACING,7.0,8.0\r\n" in (files_dir / "AAKIT_K.csv").read_bytes()

    def test_update_keeps_the_map_object(self, files_dir):
        s = self.loaded(files_dir)
        held = s.getAAKitInfo("K").RetData
        held["NOTE"] = "kept"
        r = s.setAAKitInfo("K", [1, 2], [3, 4], [5, 6], [1] * 4, [2] * 4)
        assert (r.RetCode, r.RetData) == (RetCode.OK, "K")
        assert s.getAAKitInfo("K").RetData is held
        assert (held["TYPE"], held["SPACING"], held["NOTE"]) == (1, [1.0, 2.0], "kept")

    def test_whole_table_is_one_object_in_step_with_the_store(self, files_dir):
        s = self.loaded(files_dir)
        table = s.getAAKitInfo(local=True).RetData
        assert s._AAKitTable is table
        s.setAAKitInfo("New", [1, 2], [3, 4], [5, 6], [0] * 4, [0] * 4, custom=0)
        assert list(table) == ["K", "New"]
        assert table["New"] is s.getAAKitInfo("New").RetData
        table["Script"] = dict(s.getAAKitInfo("New").RetData)
        assert s.getAAKitList().RetData == ["K", "New", "Script"]
        assert s._selectAAKit("Script").RetCode is RetCode.OK
        assert s.getAAKitInfo().RetData is table["Script"]

    def test_web_list_keeps_the_given_table(self, files_dir):
        from quelvor.commonkit import RetType

        given = {"A": {"TYPE": 1}, "B": {"TYPE": 0}}
        s = AAKitTableManager(DEV, 4, is_web_mode=True)
        assert s.getAAKitList(callback=lambda *a: RetType(data=given)).RetData == ["A", "B"]
        assert s._AAKitTable is given
        assert s.getAAKitInfo("A").RetData is given["A"]

    def test_web_save_hands_over_the_stored_map(self, files_dir):
        from quelvor.commonkit import RetType

        contexts = []
        s = AAKitTableManager(DEV, 4, is_web_mode=True)
        s.setAAKitInfo("W", [5, 5], [-45, 45], [-45, 45], [0] * 4, [0] * 4, custom=0)

        def cb(**kw):
            contexts.append(kw["context"])
            return RetType()

        assert s.saveAAKitFile("W", callback=cb).RetCode is RetCode.OK
        assert contexts[0] is s.getAAKitInfo("W").RetData


class TestEdit:
    def test_field_checks(self, files_dir):
        s = store()
        r = s.setAAKitInfo("K", [1], [1], [1, 2], [0] * 4, [0] * 3)
        assert r.RetMsg == "AAKit field checking failed: ['SPACING', 'OFFSET_RX']"
        assert s._AAKitTable == {}
        r = s.setAAKitInfo("K", [1], [1], [1, 2], [0] * 9, [0], dev_type=5)
        assert (r.RetCode, r.RetData) == (RetCode.OK, "K")
        assert s._AAKitTable["K"]["DEV_TYPE"] == 5

    @pytest.mark.parametrize("arg", ["kitName", "spacing", "steeringH", "steeringV"])
    def test_argument_types(self, files_dir, arg):
        kw = dict(
            kitName="K",
            spacing=[1, 2],
            steeringH=[1, 2],
            steeringV=[1, 2],
            offsetTx=[0] * 4,
            offsetRx=[0] * 4,
        )
        kw[arg] = 5 if arg == "kitName" else (1, 2)
        with pytest.raises(TypeError):
            store().setAAKitInfo(**kw)

    def test_bad_values_give_exception_result(self, files_dir):
        r = store().setAAKitInfo("K", [1, 2], [1, 2], [1, 2], 7, [0] * 4, dev_type=1)
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_AAKIT, "exception")

    def test_official_and_custom_updates(self, files_dir, log_lines):
        s = store()
        args = ([1, 2], [1, 2], [1, 2], [0] * 4, [0] * 4)
        assert s.setAAKitInfo("Off", *args, custom=0).RetData == "Off"
        assert s.setAAKitInfo("Off", [3, 4], *args[1:], custom=0).RetData == "Off"
        assert s._AAKitTable["Off"]["SPACING"] == [1.0, 2.0]
        assert ("AAKitTbl", "WARNING", "Duplicated official AAKit case -> skip it") in log_lines()
        assert s.setAAKitInfo("Off", [3, 4], *args[1:]).RetData == "Off"
        assert s._AAKitTable["Off"]["TYPE"] == 1 and s._AAKitTable["Off"]["SPACING"] == [3.0, 4.0]

    def test_save_exact_content(self, files_dir):
        s = store()
        s.setAAKitInfo("MyKit", [5.0, 5.0], [-45.0, 45.0], [-45.0, 45.0], [0] * 4, [0] * 4)
        s._selectAAKit("MyKit")
        assert s.saveAAKitFile().RetCode is RetCode.OK
        assert (files_dir / "AAKIT_MyKit.csv").read_bytes() == kit_text("MyKit").encode()

    @pytest.mark.parametrize("mode", [0o600, 0o640, 0o444, 0o664])
    def test_a_saved_kit_file_keeps_its_mode(self, files_dir, mode):
        s = store()
        s.setAAKitInfo("K", [5.0, 5.0], [-45.0, 45.0], [-45.0, 45.0], [0] * 4, [0] * 4)
        assert s.saveAAKitFile("K").RetCode is RetCode.OK
        path = files_dir / "AAKIT_K.csv"
        assert path.stat().st_mode & 0o777 == 0o644 & ~current_umask()  # a new file
        path.chmod(mode)
        s.setAAKitInfo("K", [6.0, 6.0], [-45.0, 45.0], [-45.0, 45.0], [0] * 4, [0] * 4)
        assert s.saveAAKitFile("K").RetCode is RetCode.OK
        assert b"SPACING,6.0,6.0\r\n" in path.read_bytes()
        assert path.stat().st_mode & 0o7777 == mode

    @pytest.mark.parametrize(
        "planted, mode, expected",
        [
            ("file", 0o6777, 0o777),  # set-user and set-group bits are not kept
            ("file", 0o4755, 0o755),
            ("file", 0o1640, 0o640),  # nor the sticky bit
            ("link", 0o666, None),  # a link lends the target's mode to nothing
            ("link", 0o4755, None),
            ("link", 0o444, None),
        ],
    )
    def test_a_saved_kit_file_takes_only_permission_bits_of_its_own(
        self, files_dir, tmp_path, planted, mode, expected
    ):
        path = files_dir / "AAKIT_K.csv"
        target = tmp_path / "target.csv"
        target.write_bytes(b"not a kit")
        os.chmod(target, mode)
        if planted == "link":
            path.symlink_to(target)
        else:
            os.replace(target, path)
        s = store()
        s.setAAKitInfo("K", [6.0, 6.0], [-45.0, 45.0], [-45.0, 45.0], [0] * 4, [0] * 4)
        assert s.saveAAKitFile("K").RetCode is RetCode.OK
        assert not path.is_symlink() and b"SPACING,6.0,6.0\r\n" in path.read_bytes()
        new_file = 0o644 & ~current_umask()
        assert path.stat().st_mode & 0o7777 == (new_file if expected is None else expected)
        if planted == "link":  # the file the link named is left as it was
            assert target.read_bytes() == b"not a kit"
            assert target.stat().st_mode & 0o7777 == mode

    def test_save_refusals(self, files_dir):
        s = store()
        r = s.saveAAKitFile()
        assert r.RetMsg == "Fail to save, please call selectAAKit() first or assign aakit name"
        r = s.saveAAKitFile("ghost")
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_AAKIT, "ghost not exist in list")

    @pytest.mark.parametrize(
        "breakage", ["missing field", "directory in the way", "per polarisation"]
    )
    def test_failed_save_leaves_the_old_file(self, files_dir, breakage):
        s = store()
        s.setAAKitInfo("K", [5, 5], [-45, 45], [-45, 45], [0] * 4, [0] * 4)
        s.saveAAKitFile("K")
        old = (files_dir / "AAKIT_K.csv").read_bytes()
        context = dict(s.getAAKitInfo("K").RetData)
        if breakage == "missing field":
            del context["STEERING_V"]
        elif breakage == "per polarisation":
            context["OFFSET_TX"] = {"HORIZON": [0] * 2, "VERTICAL": [0] * 2}
        else:
            s.setAAKitInfo("D", [5, 5], [-45, 45], [-45, 45], [0] * 4, [0] * 4)
            (files_dir / "AAKIT_D.csv").mkdir()
            r = s.saveAAKitFile("D")
            assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_AAKIT, "exception")
            assert (files_dir / "AAKIT_D.csv").is_dir()
        r = s.saveAAKitFile("K", context=context)
        if breakage != "directory in the way":
            assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_AAKIT, "exception")
        assert (files_dir / "AAKIT_K.csv").read_bytes() == old
        assert [p.name for p in files_dir.iterdir() if p.name.startswith(".")] == []

    def test_rename_custom_kit(self, files_dir, utc8):
        s = store()
        args = ([5, 5], [-45, 45], [-45, 45], [0] * 4, [0] * 4)
        s.setAAKitInfo("Old", *args)
        s.saveAAKitFile("Old")
        r = s.setAAKitInfo("Old", *args, newKitName="New")
        new = "New_2024010203040567+0800"
        assert r.RetData == new
        assert sorted(p.name for p in files_dir.iterdir()) == [f"AAKIT_{new}.csv"]
        assert list(s._AAKitTable) == [new]

    def test_rename_official_kit_is_refused(self, files_dir, utc8, log_lines):
        s = store()
        args = ([5, 5], [-45, 45], [-45, 45], [0] * 4, [0] * 4)
        s.setAAKitInfo("Off", *args, custom=0)
        s.saveAAKitFile("Off")
        r = s.setAAKitInfo("Off", *args, newKitName="New")
        assert r.RetMsg == "Off must be customized AAKit for deletion"
        assert ("AAKitTbl", "ERROR", "Rename file failed") in log_lines()
        assert list(s._AAKitTable) == ["Off", "New_2024010203040567+0800"]
        assert sorted(p.name for p in files_dir.iterdir()) == ["AAKIT_Off.csv"]

    def test_delete(self, files_dir):
        s = store()
        args = ([5, 5], [-45, 45], [-45, 45], [0] * 4, [0] * 4)
        s.setAAKitInfo("C", *args)
        s.saveAAKitFile("C")
        s.setAAKitInfo("Off", *args, custom=0)
        s.setAAKitInfo("Unsaved", *args)
        assert s.deleteAAKitInfo("C").RetCode is RetCode.OK
        assert not (files_dir / "AAKIT_C.csv").exists()
        assert s.deleteAAKitInfo("Off").RetMsg == "Off must be customized AAKit for deletion"
        assert s.deleteAAKitInfo("nope").RetMsg == "nope not exist in list"
        r = s.deleteAAKitInfo("Unsaved")
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_AAKIT, "exception")
        assert list(s._AAKitTable) == ["Off"]

    @pytest.mark.parametrize("name", ["../evil", "a/b", "..", "x\x00y"])
    def test_unsafe_names_touch_no_file(self, files_dir, name):
        outside = files_dir.parent / "AAKIT_evil.csv"
        outside.write_text("keep")
        s = store()
        s.setAAKitInfo(name, [5, 5], [-45, 45], [-45, 45], [0] * 4, [0] * 4)
        assert s.saveAAKitFile(name).RetCode is RetCode.ERROR_BF_AAKIT
        assert s.deleteAAKitInfo(name, check=False).RetCode is RetCode.ERROR_BF_AAKIT
        assert outside.read_text() == "keep"
        assert list(files_dir.iterdir()) == []


class TestStamps:
    @pytest.mark.parametrize(
        "tz, expected",
        [("XXX-8", "MyKit_2024010203040567+0800"), ("XXX+5", "MyKit_2024010203040567-0500")],
    )
    def test_full_name(self, monkeypatch, tz, expected):
        # the same local time (03:04:05.678901 on 2 January 2024) in two zones
        offset = {"XXX-8": 8, "XXX+5": -5}[tz] * 3600 * 1_000_000
        monkeypatch.setenv("TZ", tz)
        time.tzset()
        _testing.set_wall_time(1704164645678901 - offset)
        try:
            name = AAKitTableManager(DEV, 4).computeAAKitFullName("MyKit")
        finally:
            _testing.set_wall_time(None)
            monkeypatch.delenv("TZ")
            time.tzset()
        assert name == expected
        assert AAKitTableManager._AAKitTableManager__checkAAKitTimeFormat(name.split("_")[-1])

    @pytest.mark.parametrize(
        "text, ok",
        [
            ("2024010203040567+0800", True),
            ("2024010203040567-0500", True),
            ("20240102030405ab+0800", True),
            ("2024130203040567+0800", False),
            ("2024023003040567+0800", False),
            ("2024010203040567", False),
            ("MyKit", False),
            ("2024010203040567+2500", False),
        ],
    )
    def test_stamp_check(self, text, ok):
        assert AAKitTableManager._AAKitTableManager__checkAAKitTimeFormat(text) is ok


class TestWeb:
    def test_parse_and_list_callback(self, files_dir):
        s = AAKitTableManager(DEV, 4, support_dev=[DEV], is_web_mode=True)
        assert s.parse().RetCode is RetCode.OK
        assert s.getAAKitList().RetData == []
        seen = []

        def listing(devtype, total, devs):
            seen.append((devtype, total, devs))
            from quelvor.commonkit import RetType

            return RetType(data={"A": {"TYPE": 1}, "B": {"TYPE": 0}})

        assert s.getAAKitList(callback=listing).RetData == ["A", "B"]
        assert seen == [(DEV, 4, [DEV])]

    def test_file_callbacks(self, files_dir, utc8):
        from quelvor.commonkit import RetType

        calls = []

        def cb(**kw):
            calls.append(kw)
            return RetType(data="ignored")

        s = AAKitTableManager(DEV, 4, is_web_mode=True)
        args = ([5, 5], [-45, 45], [-45, 45], [0] * 4, [0] * 4)
        name = s.setAAKitInfo("W", *args, callback=cb).RetData
        assert name == "W_2024010203040567+0800"
        r = s.saveAAKitFile(name, callback=cb)
        assert (r.RetCode, r.RetData) == (RetCode.OK, None)
        assert calls[-1] == {
            "func_name": "saveAAKitFile",
            "kitName": name,
            "check": False,
            "context": s._AAKitTable[name],
        }
        assert s.deleteAAKitInfo(name, callback=cb).RetData == "ignored"
        assert calls[-1] == {"func_name": "deleteAAKitInfo", "kitName": name, "check": False}
        assert list(files_dir.iterdir()) == []
        assert os.listdir(files_dir) == []
