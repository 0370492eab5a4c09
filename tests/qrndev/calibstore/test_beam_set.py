"""Looking up one beam and setting one beam through the injected checks."""

import logging

import pytest
from beamtable_support import COMDR, ELEDR, make_manager, table_path
from quelvor.commonkit import RetType
from quelvor.QRNPublic import BeamType, RetCode, RFMode


@pytest.fixture
def mgr(folder, checks):
    m = make_manager(checks)
    assert m._load(28).RetCode is RetCode.OK
    return m


def stored(m, mode="TX"):
    return m._BeamTable[mode]


def default_channel(mode):
    config = {}
    for g in range(4):
        group = {"common_db": COMDR[mode][g][1]}
        for c in range(4):
            group[f"channel_{c + 1}"] = {"sw": 0, "db": ELEDR[mode][g], "deg": 0}
        config[f"board_{g + 1}"] = group
    return {"beam_description": "", "beam_type": 1, "channel_config": config}


# ---- look-up ----------------------------------------------------------------------------------


@pytest.mark.parametrize("mode, beam_id", [(0, 99), (RFMode.RX, 1), (1, 0)])
def test_lookup_before_any_load_is_not_ready(folder, checks, mode, beam_id, caplog):
    m = make_manager(checks)
    with caplog.at_level(logging.ERROR, logger="BeamTbl"):
        r = m.getBeamPattern(mode, beam_id)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, "BeamTable is not ready")
    assert caplog.messages == ["BeamTable is not ready"]
    assert m.getBeamIdStorage().RetData == 64


@pytest.mark.parametrize("beam_id", [0, 65, -1])
def test_ids_outside_the_storage_are_refused(mgr, beam_id):
    r = mgr.getBeamPattern(RFMode.TX, beam_id)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, f"Invaid beam id: {beam_id}")


@pytest.mark.parametrize("mode", [0, 1])
def test_unset_id_gives_the_default_channel_beam(mgr, mode):
    a = mgr.getBeamPattern(mode, 3)
    b = mgr.getBeamPattern(RFMode(mode), 3)
    assert a.RetCode is RetCode.OK
    assert a.RetData == b.RetData == default_channel(mode)
    assert a.RetData is not b.RetData
    assert stored(mgr, ["TX", "RX"][mode]) == {}


def test_default_beam_follows_new_ranges_and_outside_changes(mgr):
    first = mgr.getBeamPattern(0, 3).RetData
    first["channel_config"]["board_1"]["common_db"] = 99.0  # a copy: the next default is whole
    assert mgr.getBeamPattern(0, 5).RetData == default_channel(0)
    comdr = [[[-1.0, 4.0]] * 4, [[-1.0, 3.0]] * 4]
    mgr._updateFreq(28, {"TX": [-1, 0], "RX": [-1, 0]}, comdr, [[0.5] * 4, [1.5] * 4])
    for mode, common, element in [(0, 4.0, 0.5), (1, 3.0, 1.5)]:
        board = mgr.getBeamPattern(mode, 3).RetData["channel_config"]["board_2"]
        assert board["common_db"] == common and board["channel_4"]["db"] == element


def test_records_are_handed_out_as_copies(mgr, folder):
    mgr.setBeamPattern(0, 1, BeamType.BEAM, {"db": -6, "theta": 1, "phi": 2})
    before = table_path(folder).read_bytes()
    mgr.getBeamPattern(0, 1).RetData["beam_description"] = "changed outside"
    mgr._BeamTable["TX"]["1"]["beam_type"] = 99
    assert mgr.getBeamPattern(0, 1).RetData["beam_description"] == ""
    mgr._saveToBeamTableFile()
    assert table_path(folder).read_bytes() == before


def test_lookup_argument_errors_raise(mgr):
    with pytest.raises(ValueError):
        mgr.getBeamPattern(2, 1)
    with pytest.raises(TypeError):
        mgr.getBeamPattern(0, "1")


# ---- setting steered beams --------------------------------------------------------------------


def test_unset_id_set_as_beam_without_config_stores_the_checked_default(mgr, checks, folder):
    r = mgr.setBeamPattern(RFMode.TX, 5, BeamType.BEAM)
    assert r.RetCode is RetCode.OK and r.RetMsg is None and r.RetData is None
    assert checks.calls == [("beam", RFMode.TX, -5, 0, 0, None)]
    assert stored(mgr)["5"] == {
        "beam_description": "",
        "beam_type": BeamType.BEAM.value,
        "beam_config": {"db": -5, "theta": 0, "phi": 0},
    }
    assert b'"5"' in table_path(folder).read_bytes()


def test_beam_stores_the_values_the_check_returns(mgr, checks):
    config = {"db": -6, "theta": 10, "phi": 370, "extra": 1}
    assert mgr.setBeamPattern(0, 5, 0, config, "d").RetCode is RetCode.OK
    assert stored(mgr)["5"]["beam_config"] == {"db": -6, "theta": 10, "phi": 10}
    # Setting it again without a configuration runs the stored values through the check.
    checks.calls.clear()
    assert mgr.setBeamPattern(0, 5, BeamType.BEAM, description="new").RetCode is RetCode.OK
    assert checks.calls == [("beam", RFMode.TX, -6, 10, 10, None)]
    assert stored(mgr)["5"]["beam_description"] == "new"


def test_refused_beam_returns_the_check_result_and_changes_nothing(mgr, checks, folder):
    refusal = RetType(RetCode.ERROR_BF_BEAM, "Set BeamAngle: Invalid theta: 80")
    checks.beam_answer = refusal
    before = table_path(folder).read_bytes()
    assert mgr.setBeamPattern(0, 5, 0, {"db": -6, "theta": 80, "phi": 0}) is refusal
    assert stored(mgr) == {}
    assert table_path(folder).read_bytes() == before


def test_save_false_changes_memory_only(mgr, folder):
    before = table_path(folder).read_bytes()
    assert mgr.setBeamPattern(0, 5, 0, {"db": -6, "theta": 1, "phi": 2}, save=False).RetCode is (
        RetCode.OK
    )
    assert "5" in stored(mgr)
    assert table_path(folder).read_bytes() == before


# ---- setting channel beams --------------------------------------------------------------------


def test_channel_config_changes_only_the_named_entries(mgr, checks):
    new = {"sw": 1, "db": 2.5, "deg": 90}
    r = mgr.setBeamPattern(0, 7, BeamType.CHANNEL, {"board_1": {"channel_2": new}}, "x")
    assert r.RetCode is RetCode.OK
    want = default_channel(0)
    want["beam_description"] = "x"
    want["channel_config"]["board_1"]["channel_2"] = new
    assert stored(mgr)["7"] == want
    assert checks.boards_checked() == [0, 1, 2, 3]
    assert checks.calls[0] == ("ic", RFMode.TX, 0, [3.5, 2.5, 3.5, 3.5], 10.0)


def test_board_that_fails_stops_the_validation(mgr, checks, caplog):
    checks.refuse_boards = {1}
    with caplog.at_level(logging.ERROR, logger="BeamTbl"):
        r = mgr.setBeamPattern(0, 7, 1, {"board_3": {"common_db": 9.0}})
    msg = "BeamID_7: Checking channel config failed: Checking board_2 gain list failed"
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, msg)
    assert checks.boards_checked() == [0, 1]
    assert caplog.messages == ["Checking board_2 gain list failed", msg]
    assert stored(mgr) == {}


@pytest.mark.parametrize(
    "config",
    [
        {"board_1": {"channel_1": {"sw": 0, "deg": 0}}},  # channel without db
        {"board_2": {"common_db": None, "channel_3": "x"}},  # channel that is no map
    ],
)
def test_malformed_channel_config_never_deletes_a_stored_beam(mgr, folder, config):
    mgr.setBeamPattern(0, 7, 1, {"board_1": {"common_db": 9.5}})
    kept = stored(mgr)["7"]
    before = table_path(folder).read_bytes()
    r = mgr.setBeamPattern(0, 7, 1, config)
    assert r.RetCode is RetCode.ERROR_BF_BEAM
    assert stored(mgr)["7"] == kept
    assert table_path(folder).read_bytes() == before
    # The same on an id never set is refused as well.
    assert mgr.setBeamPattern(0, 8, 1, config).RetCode is RetCode.ERROR_BF_BEAM
    assert "8" not in stored(mgr)


@pytest.mark.parametrize(
    "config",
    [
        {"board_1": {"channel_1": {"sw": 0, "deg": 0}}},  # channel without db
        {"board_3": {"common_db": 1.0, "channel_2": "x"}},  # channel that is no map
        {"board_4": {"channel_4": {"sw": 1, "deg": 0}, "channel_1": 5}},  # last board
    ],
)
def test_malformed_channel_config_on_an_unset_id_is_the_operation_failure(
    mgr, folder, log_lines, config
):
    before = table_path(folder).read_bytes()
    r = mgr.setBeamPattern(0, 9, 1, config)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, "SetBeamPattern exception")
    errors = [m for _, level, m in log_lines("BeamTbl") if level == "ERROR"]
    assert errors[-2:] == ["Invalid channel config", "SetBeamPattern exception"]
    assert stored(mgr) == {} and table_path(folder).read_bytes() == before


def test_failing_ic_check_function_is_a_refusal(mgr, checks):
    def broken(*args):
        raise RuntimeError("check crashed")

    checks.ic = broken
    m = make_manager(checks)
    m._load(28)
    assert m.setBeamPattern(0, 1, 1).RetCode is RetCode.ERROR_BF_BEAM
    assert m._BeamTable["TX"] == {}


def test_type_changes(mgr, checks):
    mgr.setBeamPattern(0, 2, 0, {"db": -7, "theta": 3, "phi": 4}, "steered")
    # Steered to channel without configuration: the beam is reset.
    assert mgr.setBeamPattern(0, 2, 1, description="kept?").RetCode is RetCode.OK
    assert "2" not in stored(mgr)
    assert mgr.getBeamPattern(0, 2).RetData == default_channel(0)
    # Channel to steered: a new default steered beam, the description not carried over.
    mgr.setBeamPattern(0, 3, 1, description="chan")
    assert mgr.setBeamPattern(0, 3, BeamType.BEAM, description="lost").RetCode is RetCode.OK
    assert stored(mgr)["3"]["beam_description"] == ""
    assert stored(mgr)["3"]["beam_config"] == {"db": -5, "theta": 0, "phi": 0}
    # Steered to channel with a configuration: starts from the default channel beam.
    r = mgr.setBeamPattern(0, 3, 1, {"board_4": {"common_db": 1.0}}, "now channel")
    assert r.RetCode is RetCode.OK
    want = default_channel(0)
    want["beam_description"] = "now channel"
    want["channel_config"]["board_4"]["common_db"] = 1.0
    assert stored(mgr)["3"] == want
    # ... and without a description in that call it keeps the stored one.
    mgr.setBeamPattern(0, 4, 0, {"db": -7, "theta": 3, "phi": 4})
    mgr.setBeamPattern(0, 4, 0, None, "steered")
    assert stored(mgr)["4"]["beam_description"] == "steered"
    assert mgr.setBeamPattern(0, 4, 1, {"board_1": {"common_db": 1.0}}).RetCode is RetCode.OK
    assert stored(mgr)["4"]["beam_description"] == "steered"
    assert stored(mgr)["4"]["beam_type"] == 1


@pytest.mark.parametrize(
    "args",
    [
        (5, 1, 0),  # a mode of no member
        (0, 1, 7),  # a type of no member
        (0, 1, 0, {"db": 1, "theta": 2}),  # steered config without phi
        (0, 1, 1, {"board_9": {"common_db": 1}}),  # a board the beam does not have
        (0, 1, 1, {"board_1": 5}),  # a board entry that is no map
    ],
)
def test_other_failures_are_one_result(mgr, args):
    r = mgr.setBeamPattern(*args)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, "SetBeamPattern exception")
    assert stored(mgr) == {}


def test_check_result_without_three_values_is_a_failure(mgr, checks):
    checks.beam_answer = RetType(RetCode.OK, data=(1, 2))
    r = mgr.setBeamPattern(0, 1, 0)
    assert r.RetMsg == "SetBeamPattern exception"


@pytest.mark.parametrize(
    "kwargs",
    [
        {"beamId": "1"},
        {"beamId": None},
        {"config": [1]},
        {"config": "x"},
        {"description": 5},
    ],
)
def test_argument_errors_raise_before_anything_runs(mgr, checks, kwargs):
    args = {"mode": 0, "beamId": 1, "beamType": 0, **kwargs}
    with pytest.raises(TypeError):
        mgr.setBeamPattern(**args)
    assert checks.calls == []


def test_float_id_is_truncated(mgr):
    assert mgr.setBeamPattern(0, 2.9, 0).RetCode is RetCode.OK
    assert list(stored(mgr)) == ["2"]


def test_failed_save_is_reported(mgr, folder):
    for p in folder.iterdir():
        p.unlink()
    folder.rmdir()
    folder.write_text("a file where the folder should be")
    r = mgr.setBeamPattern(0, 2, 0)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM_FILE, "BeamFile saving exception")


def test_without_checks_nothing_is_stored(folder):
    from quelvor.qrndev.calibstore import BeamPatternTableManager

    m = BeamPatternTableManager("S", 7, 64, (1, 1, 4), None)
    m._updateFreq(28, {"TX": [-1, 0], "RX": [-1, 0]}, [[[0, 1]], [[0, 1]]], [[1], [1]])
    m._load(28)
    assert m.setBeamPattern(0, 1, 0).RetCode is RetCode.ERROR_BF_BEAM
    assert m.setBeamPattern(0, 1, 1).RetCode is RetCode.ERROR_BF_BEAM
    assert m._BeamTable["TX"] == {}


def test_private_helpers_fill_in_place_and_validate(mgr, checks):
    beam = {"keep": 1}
    mgr._BeamPatternTableManager__generateDefaultBeam(beam, BeamType.BEAM, RFMode.RX)
    assert beam == {
        "keep": 1,
        "beam_description": "",
        "beam_type": BeamType.BEAM.value,
        "beam_config": {"db": -6, "theta": 0, "phi": 0},
    }
    with pytest.raises(TypeError):
        mgr._BeamPatternTableManager__generateDefaultBeam([], BeamType.BEAM, RFMode.RX)
    validate = mgr._BeamPatternTableManager__validateChannelConfig
    assert validate(default_channel(1), RFMode.RX).RetCode is RetCode.OK
    assert checks.calls[0] == ("ic", RFMode.RX, 0, [2.0] * 4, 9.0)
    checks.refuse_boards = {3}
    assert validate(default_channel(1), 1).RetMsg == "Checking board_4 gain list failed"
    broken = default_channel(0)
    del broken["channel_config"]["board_2"]["channel_4"]["db"]
    with pytest.raises(KeyError):
        validate(broken, 0)
