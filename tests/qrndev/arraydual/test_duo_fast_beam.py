"""Fast beam steering of the box through the Python API against the simulated box: the support
check by firmware and FPGA version, the host copy of the tables and its single-record
operations, fast parallel mode, the upload against the box's pattern memory (which afterwards
holds exactly the host copy), faults during the upload, and the configuration map."""

import logging

import pytest
from quelvor.commonkit import RetCode
from quelvor.qrndev.arraydual import (
    AzElAngle,
    BeamMode,
    RFMode,
    StrellDuoSteerBank,
    ThetaPhiAngle,
)
from quelvor.QRNPublic import CellRFMode, FBSMode

EXT = "External control is enabled. Operation is not supported while external control is active."
STORES = ("BEAM_PATTERN_STORE_FBS_BEAM", "BEAM_PATTERN_STORE_TDBS_BEAM")


def expected_memory(dev):
    """The pattern memory that an upload of the device's host copy gives, computed here from the
    records: frequency in Hz and angles cut to integers, disable flags and attenuation steps."""
    bank = dev.beam_pattern_mgr
    fbs = {}
    for pair in range(256):
        fields = []
        for i in (2 * pair, 2 * pair + 1):
            rec = bank.getFBSBeamPattern(i).RetData
            if rec.mode is BeamMode.THETA_PHI:
                t, p = rec.theta_phi_deg
            else:
                t, p = dev._convert_azel_to_thetaphi(*rec.az_el_deg)
            fields += [int(rec.freq * 1000), int(t), int(p)]
        fbs[pair] = tuple(fields)
    tdbs = {}
    for mode_field, mode in ((1, RFMode.TX), (2, RFMode.RX)):
        for pair in range(32):
            fields = []
            for i in (2 * pair, 2 * pair + 1):
                rec = bank.getTDBSBeamPattern(mode, i).RetData
                steps = [round(2 * max(6.5 - g, 1.5)) for g in (rec.com_gain_db, rec.ele_gain_db)]
                fields += [0 if rec.enable else 1, *steps]
            tdbs[(mode_field, pair)] = tuple(fields)
    return {"fbs": fbs, "tdbs": tdbs}


def guarded_calls(dev):
    return [
        lambda: dev.getFastBeamGain(RFMode.TX, 1),
        lambda: dev.getFastBeamPattern(1),
        lambda: dev.setFastBeamGain(RFMode.TX, 1, True),
        lambda: dev.setFastBeamPatternThetaPhi(1, 28000000, 10, 10),
        lambda: dev.setFastBeamPatternAzEl(1, 28000000, 10, 10),
        lambda: dev.syncFastBeamConfig(),
        lambda: dev.setFastBeamConfig({"phase": {}, "tx_gain": {}, "rx_gain": {}}),
    ]


@pytest.mark.parametrize(
    "fw, fpga, message",
    [
        ("1.0.0.1", "0.2.4.4", "FW version v1.0.0.1 is lower than the required v1.0.0.2"),
        ("1.0.0.2", "0.2.4.3", "FPGA version v0.2.4.3 is lower than the required v0.2.4.4"),
    ],
)
def test_support_check_comes_first(make_duo, fw, fpga, message):
    box = make_duo(fw=fw, fpga=fpga)
    box.dev.external_control_enabled = True  # the support check is consulted before the guard
    for call in guarded_calls(box.dev):
        r = call()
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_FW_NOT_SUPPORT, message)
    assert box.dev._beam_pattern_mgr is None
    # Versions are read once: the firmware at construction, the FPGA image at its first check.
    assert box.sent() == ([] if fw == "1.0.0.1" else ["FPGA_VER?"])


def test_the_host_copy_is_made_on_first_use_and_kept(duo):
    assert duo.dev._beam_pattern_mgr is None
    mgr = duo.dev.beam_pattern_mgr
    assert isinstance(mgr, StrellDuoSteerBank) and duo.dev.beam_pattern_mgr is mgr
    assert duo.dev._beam_pattern_mgr is mgr and not mgr._is_web_mode
    assert duo.dev._create_beam_pattern_mgr() is not mgr


def test_single_record_operations_change_only_the_host_copy(duo):
    r = duo.dev.setFastBeamPatternThetaPhi(5, 28000000, 10, 45)
    assert (r.RetCode, r.RetData) == (RetCode.OK, None)
    rec = duo.dev.getFastBeamPattern(5).RetData
    assert (rec.freq, rec.theta_phi_deg, rec.mode) == (28000000.0, (10.0, 45.0), BeamMode.THETA_PHI)
    assert duo.dev.setFastBeamPatternAzEl(5, 27000000, -10, 5).RetCode is RetCode.OK
    assert (rec.mode, rec.az_el_deg, rec.theta_phi_deg) == (BeamMode.AZ_EL, (-10.0, 5.0), None)
    assert duo.dev.setFastBeamGain(RFMode.TX, 3, 0, 2.7, 1).RetCode is RetCode.OK
    gain = duo.dev.getFastBeamGain(int(RFMode.TX), 3.9).RetData
    assert (gain.enable, gain.com_gain_db, gain.ele_gain_db) == (False, 2.0, 1)
    assert duo.dev.getFastBeamGain(RFMode.RX, 3).RetData.enable is False
    rec.update_element(freq=26000000, theta_phi_deg=ThetaPhiAngle(1, 1))  # the host copy itself
    assert duo.dev.beam_pattern_mgr.serializeFBS(5).RetData["freq"] == 26000000.0
    assert duo.sent() == ["FPGA_VER?"]  # nothing of fast beam went to the box


@pytest.mark.parametrize(
    "call, code, message",
    [
        (lambda d: d.getFastBeamPattern(512), RetCode.ERROR_BF_BEAM, "Invalid FBS beam id: 512"),
        (lambda d: d.getFastBeamGain(RFMode.RX, 64), RetCode.ERROR_BF_GAIN,
         "Invalid TDBS beam id: 64"),
        (lambda d: d.setFastBeamPatternThetaPhi(0, 25999999, 0, 0), RetCode.ERROR_BF_BEAM,
         "Invalid RF frequency: 25999999.0 kHz (valid range: 26000000-29000000 kHz)"),
        (lambda d: d.setFastBeamPatternThetaPhi(0, 29000001, 0, 0), RetCode.ERROR_BF_BEAM,
         "Invalid RF frequency: 29000001.0 kHz (valid range: 26000000-29000000 kHz)"),
        (lambda d: d.setFastBeamPatternThetaPhi(0, 28000000, -1, 0), RetCode.ERROR_BF_BEAM,
         "Invalid theta angle: -1.0 (max theta=60.0 at phi=0.0)"),
        (lambda d: d.setFastBeamPatternThetaPhi(0, 28000000, 31, 90), RetCode.ERROR_BF_BEAM,
         "Invalid theta angle: 31.0 (max theta=30.0 at phi=90.0)"),
        (lambda d: d.setFastBeamPatternThetaPhi(0, 28000000, 10, -45), RetCode.ERROR_BF_BEAM,
         "Phi must be 0 to 360, got -45.0"),
        (lambda d: d.setFastBeamPatternAzEl(0, 30000000, 0, 0), RetCode.ERROR_BF_BEAM,
         "Frequency must be 26000000-29000000 kHz, got 30000000.0"),
        (lambda d: d.setFastBeamPatternAzEl(0, 28000000, 0, 31), RetCode.ERROR_BF_BEAM,
         "Elevation must be -30 to 30, got 31.0"),
        (lambda d: d.setFastBeamGain(RFMode.TX, 0, True, 6), RetCode.ERROR_BF_GAIN,
         "Com gain must be 0-5, got 6.0"),
        (lambda d: d.setFastBeamGain(RFMode.RX, 0, True, 5.9, 6.5), RetCode.ERROR_BF_GAIN,
         "Element gain must be 0-5, got 6"),
    ],
)  # fmt: skip
def test_refusals_leave_the_host_copy(duo, call, code, message):
    before = duo.dev.getFastBeamPattern(0).RetData.serialize()
    r = call(duo.dev)
    assert (r.RetCode, r.RetMsg) == (code, message)
    assert duo.dev.getFastBeamPattern(0).RetData.serialize() == before


def test_limits_themselves_are_accepted(duo):
    for call in (
        lambda d: d.setFastBeamPatternThetaPhi(1, 26000000, 60, 0),
        lambda d: d.setFastBeamPatternThetaPhi(1, 29000000, 30, 270),
        lambda d: d.setFastBeamPatternAzEl(1, 28000000, -60, 30),
    ):
        assert call(duo.dev).RetCode is RetCode.OK


def test_argument_kinds(duo):
    with pytest.raises(TypeError, match="beam_id"):
        duo.dev.getFastBeamPattern("3")
    with pytest.raises(ValueError):
        duo.dev.getFastBeamGain(7, 1)
    with pytest.raises(TypeError, match="com_gain"):
        duo.dev.setFastBeamGain(RFMode.TX, 1, True, "2")
    with pytest.raises(TypeError, match="rf_freq"):
        duo.dev.setFastBeamPatternAzEl(1, "28000000", 0, 0)


@pytest.mark.parametrize(
    "com, ele, stored",
    [(2, 3, (2.0, 3)), (2.7, 3.9, (2.0, 3)), (True, False, (1.0, 0)), (0, 5, (0.0, 5)),
     (RFMode.RX, 0, (1.0, 0))],
)  # fmt: skip
def test_fast_beam_gains_are_whole_decibels_kept_as_the_record_takes_them(duo, com, ele, stored):
    assert duo.dev.setFastBeamGain(RFMode.RX, 5, True, com, ele).RetCode is RetCode.OK
    rec = duo.dev.getFastBeamGain(RFMode.RX, 5).RetData
    assert (rec.com_gain_db, rec.ele_gain_db) == stored
    assert (type(rec.com_gain_db), type(rec.ele_gain_db)) == (float, int)


@pytest.mark.parametrize("enable, stored", [("0", True), ("", False), (2, True), ([], False)])
def test_a_gain_entry_is_enabled_by_the_truth_value(duo, enable, stored):
    assert duo.dev.setFastBeamGain(RFMode.TX, 9, enable).RetCode is RetCode.OK
    assert duo.dev.getFastBeamGain(RFMode.TX, 9).RetData.enable is stored


@pytest.mark.parametrize("mode", [RFMode.TX, 0, CellRFMode.TX])
def test_the_tx_gain_table_by_its_member_its_value_or_the_cells_tx(duo, mode):
    assert duo.dev.setFastBeamGain(mode, 4, True, 1, 2).RetCode is RetCode.OK
    rec = duo.dev.getFastBeamGain(RFMode.TX, 4).RetData
    assert (rec.enable, rec.com_gain_db, rec.ele_gain_db) == (True, 1.0, 2)
    # An integer that names no RFMode is refused by the table's mode conversion.
    with pytest.raises(ValueError, match="5 is not a valid RFMode"):
        duo.dev.setFastBeamGain(5, 4, True, 1, 2)


@pytest.mark.parametrize("mode", ["LOOP", None, 1.5, ("a", 1)])
def test_a_gain_table_of_another_mode_is_kept_beside_tx_and_rx(duo, mode):
    assert duo.dev.setFastBeamGain(mode, 2, True, 3, 4).RetCode is RetCode.OK
    rec = duo.dev.getFastBeamGain(mode, 2).RetData
    assert (rec.enable, rec.com_gain_db, rec.ele_gain_db) == (True, 3.0, 4)
    assert duo.dev.getFastBeamGain(RFMode.TX, 2).RetData.enable is False
    assert mode in duo.dev.beam_pattern_mgr._tdbs_beam_table
    # The upload sends the tables of TX and RX only.
    assert duo.dev.syncFastBeamConfig().RetCode is RetCode.OK
    assert duo.sim.memory() == expected_memory(duo.dev)
    with pytest.raises(TypeError, match="unhashable"):
        duo.dev.getFastBeamGain([1], 2)


def test_external_control_refuses_the_sets_only(duo):
    duo.dev.external_control_enabled = True
    for call in guarded_calls(duo.dev)[2:]:
        assert (call().RetMsg) == EXT
    assert duo.dev.getFastBeamGain(RFMode.TX, 1).RetCode is RetCode.OK
    assert duo.dev.getFastBeamPattern(1).RetCode is RetCode.OK
    assert not [c for c in duo.sent() if c.startswith("BEAM_PATTERN")]


def test_web_mode_reads_give_maps(web_duo):
    assert web_duo.dev.beam_pattern_mgr._is_web_mode
    r = web_duo.dev.getFastBeamPattern(7)
    assert r.RetData == {"config_id": 7, "freq": 28000000.0, "theta": 0, "phi": 0}
    r = web_duo.dev.getFastBeamGain(RFMode.RX, 2)
    assert r.RetData == {"config_id": 2, "enable": False, "ele_gain_db": 0, "com_gain_db": 0.0}


# ---- fast parallel mode ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "args, text, flag",
    [
        ((True,), f"ExtCtrl_EN 1,{FBSMode.FULL_GAIN_PHASE.value}", True),
        ((False, FBSMode.FULL_GAIN_PHASE), "ExtCtrl_EN 0,0", False),
        ((2, 0), "ExtCtrl_EN 1,0", True),
        ((None,), "ExtCtrl_EN 0,0", False),
        # Any value by its truth value, texts included; any integer mode as its digits.
        (("on",), "ExtCtrl_EN 1,0", True),
        (("0",), "ExtCtrl_EN 1,0", True),
        (("",), "ExtCtrl_EN 0,0", False),
        (([0], 7), "ExtCtrl_EN 1,7", True),
        ((1, 12), "ExtCtrl_EN 1,12", True),
        ((0, True), "ExtCtrl_EN 0,1", False),
        ((1, RFMode.RX), "ExtCtrl_EN 1,1", True),
    ],
)
def test_fast_parallel_mode(duo, args, text, flag):
    r = duo.dev.setFastParallelMode(*args)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, None)
    assert duo.sent() == [text]
    assert duo.dev.external_control_enabled is flag
    assert duo.sim.ext_ctrl == (int(flag), int(text.split(",")[1]))


def test_fast_parallel_mode_refusals_and_reads(duo):
    for mode in (2.0, "1", None):
        with pytest.raises(TypeError, match="fbs_mode"):
            duo.dev.setFastParallelMode(True, mode)
    assert duo.sent() == []
    duo.dev.setFastParallelMode(True)
    duo.sim.fail("ExtCtrl_EN", refuse=True, count=1)
    assert duo.dev.setFastParallelMode(False).RetCode is RetCode.ERROR_SEND_CMD
    assert duo.dev.external_control_enabled is True
    for reply, data in (("0", False), ("1", True), ("7", True)):
        duo.sim.reply("ExtCtrl_EN?", reply)
        assert duo.dev.getFastParallelMode().RetData is data
    duo.sim.reply("ExtCtrl_EN?", "on")
    with pytest.raises(ValueError, match="invalid literal for int"):
        duo.dev.getFastParallelMode()
    assert duo.dev.external_control_enabled is True  # a read never changes the host's flag


def test_erase(duo):
    r = duo.dev.eraseFastBeamConfig()
    assert (r.RetCode, r.RetData) == (RetCode.OK, None)
    assert duo.sent() == [
        "BEAM_PATTERN_STORE_EN 1",
        "BEAM_PATTERN_ERASE",
        "BEAM_PATTERN_STORE_EN 0",
        "BEAM_PATTERN_APPLY_BFIC",
    ]
    assert duo.sim.erases == 1 and duo.sim.applied == {"fbs": {}, "tdbs": {}}


@pytest.mark.parametrize(
    "word, sent",
    [
        # A failed erase: the half-erased store is not applied.
        ("BEAM_PATTERN_ERASE", ["BEAM_PATTERN_STORE_EN 1", "BEAM_PATTERN_ERASE",
                                "BEAM_PATTERN_STORE_EN 0"]),
        # Storage never went on, nothing was erased: apply is sent as after any failed set-up.
        ("BEAM_PATTERN_STORE_EN", ["BEAM_PATTERN_STORE_EN 1", "BEAM_PATTERN_STORE_EN 0",
                                   "BEAM_PATTERN_APPLY_BFIC"]),
    ],
)  # fmt: skip
def test_a_failed_erase_is_not_applied(duo, word, sent):
    assert duo.dev.syncFastBeamConfig().RetCode is RetCode.OK
    in_force = duo.sim.applied
    duo.sim.fail(word, refuse=True, count=1)
    duo.clear()
    r = duo.dev.eraseFastBeamConfig()
    assert r.RetCode is RetCode.ERROR_SEND_CMD
    assert duo.sent() == sent
    assert duo.sim.applied == in_force


# ---- upload ---------------------------------------------------------------------------------------


def edit_host_copy(dev):
    dev.setFastBeamPatternThetaPhi(3, 28500000, 29.9, 45.99)
    dev.setFastBeamPatternAzEl(200, 26000000.4, -20, 10)
    dev.setFastBeamPatternAzEl(511, 29000000, 60, -30)
    dev.setFastBeamGain(RFMode.TX, 0, True, 2, 5)
    dev.setFastBeamGain(RFMode.RX, 63, True, 5, 1)


def test_the_upload_leaves_the_memory_holding_exactly_the_host_copy(duo):
    edit_host_copy(duo.dev)
    duo.clear()
    r = duo.dev.syncFastBeamConfig()
    assert (r.RetCode, r.RetData) == (RetCode.OK, None)
    sent = duo.sent()
    assert sent[:2] == ["BEAM_PATTERN_STORE_EN 1", "BEAM_PATTERN_ERASE"]
    assert sent[-2:] == ["BEAM_PATTERN_STORE_EN 0", "BEAM_PATTERN_APPLY_BFIC"]
    assert len(sent) == 324
    assert sent[2] == "BEAM_PATTERN_STORE_FBS_BEAM 0,0,1,28000000000,0,0,28000000000,0,0"
    assert sent[3] == "BEAM_PATTERN_STORE_FBS_BEAM 0,1,0,28000000000,0,0,28500000000,29,45"
    assert sent[257].startswith("BEAM_PATTERN_STORE_FBS_BEAM 0,255,2,")
    assert sent[258] == "BEAM_PATTERN_STORE_TDBS_BEAM 0,1,0,1,0,9,3,1,13,13"
    assert sent[289].startswith("BEAM_PATTERN_STORE_TDBS_BEAM 0,1,31,2,")
    assert sent[290].startswith("BEAM_PATTERN_STORE_TDBS_BEAM 0,2,0,1,")
    assert sent[321] == "BEAM_PATTERN_STORE_TDBS_BEAM 0,2,31,2,1,13,13,0,3,11"
    expected = expected_memory(duo.dev)
    assert duo.sim.memory() == expected
    assert duo.sim.applied == {
        "fbs": {(0, p): f for p, f in expected["fbs"].items()},
        "tdbs": {(0, m, p): f for (m, p), f in expected["tdbs"].items()},
    }


@pytest.mark.parametrize(
    "word, after, count, fault, stored, applied",
    [
        # A link dropped for good after the 100th store command (the link's own retries fail).
        ("BEAM_PATTERN_STORE_FBS_BEAM", 100, 5, "close", 100, False),
        ("BEAM_PATTERN_STORE_FBS_BEAM", 9, 1, "refuse", 9, False),
        ("BEAM_PATTERN_STORE_TDBS_BEAM", 0, 1, "refuse", 256, False),
        # Storage never went on: apply is sent as after any failed set-up step, and puts the
        # unchanged memory into force again.
        ("BEAM_PATTERN_STORE_EN", 0, 1, "refuse", 0, True),
        ("BEAM_PATTERN_ERASE", 0, 1, "refuse", 0, False),
        ("BEAM_PATTERN_APPLY_BFIC", 0, 1, "refuse", 320, True),
    ],
)
def test_faults_during_the_upload(duo, named_log, word, after, count, fault, stored, applied):
    assert duo.dev.syncFastBeamConfig().RetCode is RetCode.OK
    in_force = duo.sim.applied
    edit_host_copy(duo.dev)
    duo.sim.fail(word, after=after, count=count, **{fault: True})
    duo.clear()
    r = duo.dev.syncFastBeamConfig()
    assert r.RetCode is not RetCode.OK
    sent = duo.sent()
    assert len({c for c in sent if c.split(" ")[0] in STORES}) == stored + (word in STORES)
    assert sent.count("BEAM_PATTERN_STORE_EN 0") == 1  # storage is always switched off again
    assert ("BEAM_PATTERN_APPLY_BFIC" in sent) is applied
    assert duo.sim.applied == in_force  # nothing partial was put into force
    if word in STORES:
        # The failed store's own result, unchanged; what was stored is told in the log.
        assert "store commands stored" not in (r.RetMsg or "")
        if fault == "refuse":
            assert r.RetCode is RetCode.ERROR_SEND_CMD
        assert (
            f"[DUO-0001] Fast-beam upload stopped: {stored} of 320 store commands stored; the "
            "tables were not applied"
        ) in named_log("StrellDuo").messages(logging.ERROR)
    # The next upload works and leaves the whole host copy in force.
    duo.sim.clear_faults()
    assert duo.dev.syncFastBeamConfig().RetCode is RetCode.OK
    expected = expected_memory(duo.dev)
    assert duo.sim.memory() == expected and duo.sim.applied != in_force
    assert len(duo.sim.applied["fbs"]) == 256


def test_a_link_dropped_once_is_taken_up_again_by_the_link(duo):
    duo.sim.fail("BEAM_PATTERN_STORE_FBS_BEAM", after=100, count=1, close=True)
    assert duo.dev.syncFastBeamConfig().RetCode is RetCode.OK
    assert duo.sim.memory() == expected_memory(duo.dev)
    assert duo.sim.applied is not None


def test_the_upload_is_guarded(duo):
    duo.dev.external_control_enabled = True
    r = duo.dev.syncFastBeamConfig()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_METHOD_NOT_SUPPORT, EXT)
    assert not [c for c in duo.sent() if c.startswith("BEAM_PATTERN")]


def test_the_two_uploads_alone(duo):
    duo.sim.store_en = True
    assert duo.dev._syncFastBeamPattern().RetCode is RetCode.OK
    assert duo.dev._syncFastBeamGain().RetCode is RetCode.OK
    assert [c.split(" ")[0] for c in duo.sent()].count(STORES[0]) == 256
    assert duo.sim.memory() == expected_memory(duo.dev)


def test_a_refused_record_keeps_its_beam_for_the_next_upload(duo):
    duo.dev.setFastBeamPatternThetaPhi(4, 27000000, 20, 30)
    r = duo.dev.setFastBeamPatternAzEl(4, 27000000, 70, 0)
    assert r.RetCode is RetCode.ERROR_BF_BEAM
    assert duo.dev.syncFastBeamConfig().RetCode is RetCode.OK
    assert duo.sim.memory()["fbs"][2][:3] == (27000000000, 20, 30)


# ---- the configuration map ---------------------------------------------------------------------


def dev_gain(dev, mode, beam):
    g = dev.getFastBeamGain(mode, beam).RetData
    return (g.enable, g.com_gain_db, g.ele_gain_db)


def config(phase=None, tx=None, rx=None):
    return {"phase": phase or {}, "tx_gain": tx or {}, "rx_gain": rx or {}}


def test_a_configuration_fills_the_host_copy_then_uploads_it(duo):
    r = duo.dev.setFastBeamConfig(
        config(
            phase={"0": {"rf_mhz": 28000, "theta": 10, "phi": 20, "az": 99, "el": 99},
                   " 7 ": {"rf_mhz": "27500.5", "az": -5, "el": 5}},
            tx={1: {"enable": True, "com": 2.7, "ele": 3}},
            rx={"63": {"enable": 0, "com": 5, "ele": 5}, "3": {"enable": "0", "com": 1, "ele": 1}},
        )
    )  # fmt: skip
    assert (r.RetCode, r.RetData) == (RetCode.OK, None)
    assert dev_gain(duo.dev, RFMode.RX, 3) == (True, 1.0, 1)  # a non-empty text is true
    dev = duo.dev
    assert dev.getFastBeamPattern(0).RetData.theta_phi_deg == (10, 20)
    b7 = dev.getFastBeamPattern(7).RetData
    assert (b7.mode, b7.freq, b7.az_el_deg) == (BeamMode.AZ_EL, 27500500.0, (-5, 5))
    assert dev_gain(dev, RFMode.TX, 1) == (True, 2.0, 3)
    assert dev.getFastBeamGain(RFMode.RX, 63).RetData.enable is False
    assert duo.sim.memory() == expected_memory(dev)
    assert len([c for c in duo.sent() if c.split(" ")[0] in STORES]) == 320


@pytest.mark.parametrize(
    "data, code, message",
    [
        ({"phase": {}, "tx_gain": {}}, RetCode.ERROR_INVALID_PARAMETER,
         "FBS config must contain rx_gain."),
        ({"tx_gain": {}, "rx_gain": {}}, RetCode.ERROR_INVALID_PARAMETER,
         "FBS config must contain phase."),
        (config(phase={"5": {"theta": 10, "phi": 1}}), RetCode.ERROR_INVALID_PARAMETER,
         "Invalid RF frequency for beam_id 5: None. Must be a number."),
        (config(phase={"5": {"rf_mhz": "abc", "theta": 10, "phi": 1}}),
         RetCode.ERROR_INVALID_PARAMETER,
         "Invalid RF frequency for beam_id 5: abc. Must be a number."),
        (config(phase={"5": {"rf_mhz": 28000, "theta": 10}}), RetCode.ERROR_INVALID_PARAMETER,
         "Invalid FBS config for beam_id 5: {'rf_mhz': 28000, 'theta': 10}"),
        (config(phase={"5": {"rf_mhz": 30000, "theta": 10, "phi": 1}}), RetCode.ERROR,
         "Failed to set FBS config for beam_id 5: Invalid RF frequency: 30000000.0 kHz (valid "
         "range: 26000000-29000000 kHz)"),
        (config(phase={"600": {"rf_mhz": 28000, "az": 1, "el": 1}}), RetCode.ERROR,
         "Failed to set FBS config for beam_id 600: Invalid FBS beam id: 600"),
        (config(phase={"5": {"rf_mhz": 28000, "az": 1, "el": 40}}), RetCode.ERROR,
         "Failed to set FBS config for beam_id 5: Elevation must be -30 to 30, got 40.0"),
        (config(tx={3: {"enable": True, "com": 1}}), RetCode.ERROR_INVALID_PARAMETER,
         "Invalid TDBS config for rf_mode TX, beam_id 3: {'enable': True, 'com': 1}. Must "
         "include 'enable', 'com', and 'ele' keys."),
        (config(rx={64: {"enable": True, "com": 1, "ele": 1}}), RetCode.ERROR_BF_GAIN,
         "Invalid TDBS beam id: 64"),
        (config(tx={2: {"enable": True, "com": 7, "ele": 1}}), RetCode.ERROR_BF_GAIN,
         "Com gain must be 0-5, got 7.0"),
    ],
)  # fmt: skip
def test_a_refused_configuration_changes_nothing(duo, data, code, message):
    # A valid entry comes before the refused one: the whole map is checked before any change.
    for key, first in (("phase", {"1": {"rf_mhz": 26000, "theta": 5, "phi": 5}}),
                       ("tx_gain", {0: {"enable": True, "com": 1, "ele": 1}})):  # fmt: skip
        if key in data:
            data[key] = {**first, **data[key]}
    bank = duo.dev.beam_pattern_mgr
    before = (bank.serializeFBS(1).RetData, bank.serializeTDBS(RFMode.TX, 0).RetData)
    duo.dev.getFastBeamPattern(0)  # the FPGA version, asked once
    duo.clear()
    r = duo.dev.setFastBeamConfig(data)
    assert (r.RetCode, r.RetMsg) == (code, message)
    assert (bank.serializeFBS(1).RetData, bank.serializeTDBS(RFMode.TX, 0).RetData) == before
    assert duo.sent() == []


def test_configuration_argument_errors(duo):
    duo.dev.getFastBeamPattern(0)
    duo.clear()
    with pytest.raises(TypeError):
        duo.dev.setFastBeamConfig(config(phase={5: {"rf_mhz": 28000, "az": 1, "el": 1}}))
    with pytest.raises(ValueError):
        duo.dev.setFastBeamConfig(config(phase={"x": {"rf_mhz": 28000, "az": 1, "el": 1}}))
    with pytest.raises(TypeError):
        duo.dev.setFastBeamConfig([("phase", {})])
    with pytest.raises(TypeError):
        duo.dev.setFastBeamConfig(config(phase={"5": {"rf_mhz": 28000, "az": "1", "el": 1}}))
    assert duo.sent() == []


def test_a_full_configuration_asks_the_versions_once(make_duo):
    box = make_duo(clear=False)
    data = config(
        phase={str(i): {"rf_mhz": 26000 + i, "theta": i % 30, "phi": i % 360} for i in range(512)},
        tx={i: {"enable": i % 2 == 0, "com": i % 6, "ele": 5 - i % 6} for i in range(64)},
        rx={str(i): {"enable": True, "com": 1, "ele": 2} for i in range(64)},
    )
    assert box.dev.setFastBeamConfig(data).RetCode is RetCode.OK
    versions = [c for c in box.sent() if c in ("FW_VER?", "FPGA_VER?")]
    assert versions == ["FW_VER?", "FPGA_VER?"]
    assert box.sim.memory() == expected_memory(box.dev)
    assert box.dev.getFastBeamPattern(511).RetData.freq == 26511000.0


def test_the_single_entry_operations(duo):
    r = duo.dev._setFastBeamPattern("9", {"rf_mhz": 27000, "az": 1, "el": 2})
    assert r.RetCode is RetCode.OK
    assert duo.dev.getFastBeamPattern(9).RetData.az_el_deg == AzElAngle(1, 2)
    r = duo.dev._setFastBeamGainForMode(
        RFMode.RX, "rx_gain", {"rx_gain": {4: {"enable": True, "com": 1, "ele": 1}}}
    )
    assert r.RetCode is RetCode.OK and duo.dev.getFastBeamGain(1, 4).RetData.enable is True
    assert duo.dev._setFastBeamGainForMode(RFMode.TX, "none", {}).RetCode is RetCode.OK
    with pytest.raises(TypeError):
        duo.dev._setFastBeamPattern(9, {})


def test_the_mixins_own_operations_on_the_box(duo):
    from quelvor.qrndev.quicksteer import QuickSteer

    assert QuickSteer.getFastParallelMode(duo.dev).RetData is False
    assert QuickSteer.beam_pattern_mgr.__get__(duo.dev) is duo.dev.beam_pattern_mgr
    duo.clear()
    # The mix-in's own synchronisation reboots the device inside the storage sequence.
    r = QuickSteer.syncFastBeamConfig(duo.dev)
    assert r.RetCode is RetCode.OK and r.RetData == 0
    assert duo.sent() == [
        "BEAM_PATTERN_STORE_EN 1",
        "BEAM_PATTERN_ERASE",
        "REBOOT",
        "BEAM_PATTERN_STORE_EN 0",
        "BEAM_PATTERN_APPLY_BFIC",
    ]
    # On any other object the mix-in calls the object's entries: one without them has none.
    with pytest.raises(AttributeError, match="_getExtCtrl"):
        QuickSteer.getFastParallelMode(object())
