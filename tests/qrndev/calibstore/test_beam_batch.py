"""Batch read and write of beams: the option flags, all-or-nothing application, the single
write at the end, and the reload through the web callback."""

import pytest
from beamtable_support import (
    beam_beam,
    canonical,
    channel_beam,
    make_manager,
    table_path,
)
from quelvor.commonkit import RetType
from quelvor.qrndev.calibstore import BTModeFilter, BTSetOption
from quelvor.QRNPublic import RetCode


@pytest.fixture
def mgr(folder, checks):
    m = make_manager(checks)
    assert m._load(28).RetCode is RetCode.OK
    m.setBeamPattern(0, 1, 0, {"db": -9, "theta": 0, "phi": 0}, "old")
    checks.calls.clear()
    return m


def batch():
    return {
        "TX": {"1": beam_beam(-6, 10, 370, "new"), "2": channel_beam("c")},
        "RX": {"4": beam_beam(-8, -20, 5)},
        "tx": {"9": "skipped: not a mode name"},
    }


@pytest.mark.parametrize(
    "option, checked, data",
    [
        (BTSetOption.UI_EXPORT, True, "batch"),
        (BTSetOption.UI_IMPORT, True, None),
        (BTSetOption.GET, False, "batch"),
        (BTSetOption.REPLACE_ALL, False, None),
        (0, False, None),
        (BTSetOption.GET | BTSetOption.REPLACE_ALL, False, "batch"),
    ],
)
def test_options_without_save_change_nothing(mgr, checks, folder, option, checked, data):
    before_file = table_path(folder).read_bytes()
    before = mgr._BeamTable
    b = batch()
    r = mgr._setBatchBeamPattern(b, option, None)
    assert r.RetCode is RetCode.OK
    if data == "batch":
        assert r.RetData is b
        assert b == batch()  # phi not folded, nothing rewritten
    else:
        assert r.RetData is None
    assert bool(checks.calls) == checked
    if checked:
        assert [c[0] for c in checks.calls] == ["beam", "ic", "ic", "ic", "ic", "beam"]
    assert mgr._BeamTable == before
    assert table_path(folder).read_bytes() == before_file


def test_validation_failure_is_returned(mgr, checks):
    checks.refuse_boards = {2}
    r = mgr._setBatchBeamPattern(batch(), BTSetOption.UI_EXPORT, None)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, "Checking board_3 gain list failed")
    assert r.RetData is None


def test_upsert_applies_every_beam_and_writes_once(mgr, checks, folder):
    r = mgr._setBatchBeamPattern(batch(), BTSetOption.UI_SAVE_UPSERT, None)
    assert r.RetCode is RetCode.OK
    table = mgr._BeamTable
    assert r.RetData == table
    assert table["TX"]["1"] == beam_beam(-6, 10, 10, "new")  # through the check: phi folded
    assert table["TX"]["2"] == channel_beam("c")
    assert table["RX"]["4"] == beam_beam(-8, -20, 5)
    assert "9" not in table["TX"]
    assert table_path(folder).read_bytes() == canonical(table)


def test_upsert_is_all_or_nothing(mgr, folder):
    before = mgr._BeamTable
    before_file = table_path(folder).read_bytes()
    b = {"TX": {"1": beam_beam(-6, 1, 2, "changed"), "70": beam_beam()}}
    r = mgr._setBatchBeamPattern(b, BTSetOption.UI_SAVE_UPSERT, None)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, "Invaid beam id: 70")
    assert mgr._BeamTable == before
    assert table_path(folder).read_bytes() == before_file


def test_replace_is_validated_first(mgr, checks, folder):
    before = mgr._BeamTable
    before_file = table_path(folder).read_bytes()
    checks.refuse_boards = {0}
    r = mgr._setBatchBeamPattern(batch(), BTSetOption.UI_SAVE_REPLACE, None)
    assert r.RetCode is RetCode.ERROR_BF_BEAM
    assert mgr._BeamTable == before
    assert table_path(folder).read_bytes() == before_file


def test_replace_swaps_both_maps_and_returns_the_table(mgr, checks, folder):
    b = batch()
    r = mgr._setBatchBeamPattern(b, BTSetOption.UI_SAVE_REPLACE, None)
    assert r.RetCode is RetCode.OK
    table = mgr._BeamTable
    assert table["TX"] == b["TX"] and table["RX"] == b["RX"]
    assert r.RetData == table
    assert table_path(folder).read_bytes() == canonical(table)
    # Without VALIDATE nothing is checked.
    checks.calls.clear()
    opt = BTSetOption.SAVE | BTSetOption.REPLACE_ALL
    assert mgr._setBatchBeamPattern(batch(), opt, None).RetCode is RetCode.OK
    assert checks.calls == []


def test_save_with_get_returns_the_whole_table(mgr):
    r = mgr._setBatchBeamPattern(batch(), BTSetOption.SAVE | BTSetOption.GET, None)
    assert set(r.RetData) == {"VERSION", "SN", "DEV_TYPE", "FREQ", "AAKIT_NAME", "TX", "RX"}


FIRST = {"1": beam_beam(-6, 1, 2, "applied before the failure")}


@pytest.mark.parametrize(
    "bad, option, error",
    [
        ({"TX": {**FIRST, "x1": beam_beam()}}, BTSetOption.UI_SAVE_UPSERT, ValueError),
        ({"TX": {**FIRST, "2": {"beam_type": 0}}}, BTSetOption.UI_SAVE_UPSERT, KeyError),
        ({"TX": FIRST, "RX": []}, BTSetOption.UI_SAVE_UPSERT, TypeError),
        ({"TX": FIRST, "rx": {}}, BTSetOption.SAVE | BTSetOption.REPLACE_ALL, KeyError),
        ({"tx": {}, "RX": {}}, BTSetOption.SAVE | BTSetOption.REPLACE_ALL, KeyError),
        ({"TX": {"1": {"beam_type": 0, "beam_config": {}}}}, BTSetOption.UI_EXPORT, KeyError),
    ],
)
def test_malformed_batch_raises_and_changes_nothing(mgr, folder, bad, option, error):
    before = mgr._BeamTable
    before_file = table_path(folder).read_bytes()
    with pytest.raises(error):
        mgr._setBatchBeamPattern(bad, option, None)
    assert mgr._BeamTable == before
    assert table_path(folder).read_bytes() == before_file


def test_failed_write_undoes_the_batch(mgr, folder):
    before = mgr._BeamTable
    cb_answer = RetType(RetCode.ERROR_BF_BEAM_FILE, "web store refused")
    seen = []

    def cb(**kw):
        seen.append(kw)
        return cb_answer

    r = mgr._setBatchBeamPattern(batch(), BTSetOption.UI_SAVE_UPSERT, cb)
    assert r is cb_answer
    assert seen[0]["func_name"] == "_saveToBeamTableFile"
    assert seen[0]["new_table"]["TX"]["1"]["beam_description"] == "new"
    assert mgr._BeamTable == before


def test_option_bits_outside_the_set_are_refused(mgr):
    with pytest.raises(ValueError):
        mgr._setBatchBeamPattern({}, 16, None)
    with pytest.raises(TypeError):
        mgr._setBatchBeamPattern([], BTSetOption.GET, None)


@pytest.mark.parametrize(
    "mode_filter, keys",
    [(BTModeFilter.RX, ["RX"]), (1, ["TX"]), (BTModeFilter.ALL, ["TX", "RX"])],
)
def test_get_returns_copies_of_the_selected_maps(mgr, mode_filter, keys):
    r = mgr._getBatchBeamPattern(mode_filter)
    assert list(r.RetData) == keys
    r.RetData[keys[0]]["99"] = "edited outside"
    assert "99" not in mgr._BeamTable[keys[0]]


def test_default_filter_and_not_ready(folder, checks):
    m = make_manager(checks)
    r = m._getBatchBeamPattern()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, "BeamTable is not ready")
    m._load(28)
    assert list(m._getBatchBeamPattern().RetData) == ["TX", "RX"]


def test_get_with_callback_reloads_even_when_loaded(mgr):
    fresh = {"VERSION": "v2.0.0", "TX": {"3": beam_beam()}, "RX": {}}
    calls = []

    def cb(**kw):
        calls.append(kw)
        return RetType(RetCode.OK, data=fresh)

    r = mgr._getBatchBeamPattern(BTModeFilter.TX, cb)
    assert r.RetData == {"TX": fresh["TX"]}
    assert mgr._BeamTable == fresh
    assert calls[0]["func_name"] == "_load" and calls[0]["freq"] == 28


def test_get_with_failing_callback_keeps_the_table(mgr):
    before = mgr._BeamTable
    refusal = RetType(RetCode.ERROR, "web store down")
    assert mgr._getBatchBeamPattern(callback=lambda **kw: refusal) is refusal
    assert mgr._BeamTable == before


@pytest.mark.parametrize("option", [7, 5, 6, 2, BTSetOption.UI_IMPORT])
def test_option_is_logged_in_its_text_form(mgr, caplog, option):
    caplog.set_level("INFO", logger="BeamTbl")
    mgr._setBatchBeamPattern({}, option, None)
    assert f"setBatchBeamPattern with option: {BTSetOption(option)}" in caplog.messages
