"""Strell against the simulated box: construction and command table, firmware gates, start-up,
RF mode, chain commands, single fields and raw steps, temperature compensation, fast parallel
mode, read-back, and what a refusing, silent or closing device leaves in the host's stores."""

import pytest
from quelvor.commonkit import RetCode
from quelvor.commonkit import _RspType as RspType
from quelvor.qrndev.arraybase import Strell, TCField, _ChField, _ICMode
from quelvor.qrndev.device import DevInitState
from quelvor.QRNPublic import RFMode
from sim.timeouts import SILENCE_AMID_ANSWERS, silence

# ---- object model and command table --------------------------------------------------------


def test_enumerations():
    assert str(_ChField.COM_STEP) == "COM_STEP"
    assert (_ChField.PHASE.value, _ICMode.SLEEP.value, TCField.RXQ.value) == (1, 3, 3)


def test_construction_sends_only_the_firmware_query(make_box, caplog):
    box = make_box(init=False)
    assert box.dev._cmd_list["_initBF"] == ("INIT 0", RspType.RSP_INT)
    assert box.dev._cmd_list["_queryTCConfig"] == ("QUERY_TC_PARAMS", RspType.RSP_STRING)
    assert box.dev._cmd_list["_setExtSPI"] == ("ExternalSPI:EN_", RspType.RSP_INT)
    assert str(box.dev._fw_ver) == "v1.2.10"
    with pytest.raises(TypeError):
        Strell(sn="x", address="y", dev_type=1, connection=None)


def test_rf_layout(make_box, caplog):
    box = make_box("four", init=False)
    with caplog.at_level("INFO"):
        assert box.dev._getRFLayout() == (4, 1, 4)
    assert any(r.getMessage().endswith(": 4 * 1 * 4") for r in caplog.records)


@pytest.mark.parametrize(
    "fw, hw_sent, mac_sent",
    [
        ("1.2.9", False, False),
        ("1.2.10", False, True),
        ("1.2.11", True, True),
        ("1.2.9.0", False, True),
    ],
)
def test_firmware_gates_of_the_hardware_queries(make_box, fw, hw_sent, mac_sent):
    box = make_box(fw=fw, init=False)
    hw, mac = box.dev.queryHWVer(), box.dev.queryMAC()
    assert hw.RetCode is RetCode.OK and mac.RetCode is RetCode.OK
    assert (hw.RetData == "HW-01") == hw_sent and (hw.RetData == "unknown") != hw_sent
    assert (mac.RetData == "02:00:00:00:00:01") == mac_sent
    assert box.sent() == [c for c, s in (("HW_VER?", hw_sent), ("MAC?", mac_sent)) if s]


# ---- start-up ------------------------------------------------------------------------------


def test_startup_builds_separate_zero_stores(make_box):
    box = make_box(init=False)
    r = box.dev._instanceInit()
    assert r.RetCode is RetCode.OK and box.dev._dev_state is DevInitState.ST_INIT_OK
    zero = {
        "DISABLE": [[[0, 0, 0, 0]]],
        "PHASE": [[[0, 0, 0, 0]]],
        "GAIN": [[[0, 0, 0, 0]]],
        "COM_STEP": [[0]],
    }
    assert box.dev._dev_config == {"TX": zero, "RX": zero}
    assert box.dev._ui_config == box.dev._dev_config
    assert box.dev._TC_config == [[[8, 6, 2, 11]]]
    assert box.sent() == ["INIT 0"]


@pytest.mark.parametrize(
    "fault, code, message",
    [
        (dict(refuse=5), RetCode.ERROR_DEV_NOT_INIT, "Init failed, dev error code: 5"),
        (dict(silent=True), RetCode.ERROR_SEND_CMD_TIMEOUT, None),
    ],
)
def test_startup_refused_changes_nothing(make_box, fault, code, message):
    box = make_box(init=False)
    box.sim.fail("INIT", **fault)
    with silence(box.conn, applies="silent" in fault, timeout=SILENCE_AMID_ANSWERS):
        r = box.dev._instanceInit()
    assert r.RetCode is code
    if message:
        assert r.RetMsg == message
    assert box.dev._dev_config == {} and box.dev._ui_config == {}
    assert set(box.sent()) == {"INIT 0"}


def test_custom_calibration_refuses_the_guarded_operations(make_box):
    box = make_box(init=False)
    assert box.dev._instanceInit(True).RetCode is RetCode.OK
    assert box.dev.setBeamAngle(10, 0, 0).RetCode is RetCode.ERROR_METHOD_NOT_SUPPORT
    assert box.dev.getFastParallelMode().RetCode is RetCode.ERROR_METHOD_NOT_SUPPORT
    assert box.dev.getOperatingFreq().RetData == 28
    assert box.dev.setRFMode(RFMode.TX).RetCode is RetCode.OK


@pytest.mark.parametrize(
    "name, args",
    [("getDR", ()), ("getFrequencyList", ()), ("getAAKitList", ()), ("getBeamPattern", (1,))],
)
def test_custom_calibration_refuses_the_forwarded_table_operations(make_box, name, args):
    box = make_box(init=False)
    assert box.dev._instanceInit(True).RetCode is RetCode.OK
    ret = getattr(box.dev, name)(*args)
    assert ret.RetCode is RetCode.ERROR_METHOD_NOT_SUPPORT
    assert ret.RetMsg.startswith(name + " is not available")


# ---- RF mode -------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "mode, fault, code, sent, message_end",
    [
        (RFMode.TX, None, RetCode.OK, "TDD 1", None),
        (1, None, RetCode.OK, "TDD 2", None),
        (
            RFMode.TX,
            dict(refuse=3),
            RetCode.ERROR_BF_RFMODE,
            "TDD 1",
            " to device and return error: 3",
        ),
        (99, None, RetCode.ERROR_BF_RFMODE, None, "[Exception] Invalid RF mode: 99"),
    ],
)
def test_rf_mode(make_box, mode, fault, code, sent, message_end):
    box = make_box()
    if fault:
        box.sim.fail("TDD", **fault)
    r = box.dev.setRFMode(mode)
    assert r.RetCode is code
    assert box.sent() == ([sent] if sent else [])
    if message_end:
        assert r.RetMsg.endswith(message_end)
        assert box.dev.getRFMode().RetMsg == "Please call setRFMode() first"
    else:
        assert box.dev.getRFMode().RetData is RFMode(mode)


def test_rf_mode_slots_need_the_family_hook(make_box):
    class Slotted(Strell):
        def _convertDictToList(self, slots):
            return sum(1 << (s - 1) for s in slots if 1 <= s <= 4)

    plain = make_box()
    r = plain.dev.setRFMode(RFMode.RX, [1, 2])
    assert r.RetCode is RetCode.ERROR_BF_RFMODE and plain.sent() == []
    slotted = make_box(cls=Slotted)
    assert slotted.dev.setRFMode(RFMode.RX, [1, 2]).RetCode is RetCode.OK
    assert slotted.sent() == ["TDD 2,2,3"]


# ---- chain commands ------------------------------------------------------------------------


def one_ic(dis, ph, ga, com):
    return {"DISABLE": [[dis]], "PHASE": [[ph]], "GAIN": [[ga]], "COM_STEP": [[com]]}


A = one_ic([0, 0, 0, 0], [10, 20, 30, 40], [3, 3, 3, 3], 7)
B = one_ic([1, 0, 0, 1], [5, 6, 7, 8], [1, 2, 3, 4], 2)


@pytest.mark.parametrize(
    "beam, configs, texts",
    [
        (0, [A], ["MODULE_CTRL_ 1,1,0,0,0,0,0,10,20,30,40,3,3,3,3,7"]),
        (
            1,
            [A, B],
            [
                "BEAM_PATTERN_STORE_TDBS_ 1,0,0,0,0,0,0,3,3,3,3,7,1,0,0,1,1,2,3,4,2",
                "BEAM_PATTERN_STORE_FBS_ 1,0,0,10,20,30,40,5,6,7,8",
            ],
        ),
        (
            63,
            [A, B],
            [
                "BEAM_PATTERN_STORE_TDBS_ 1,0,31,0,0,0,0,3,3,3,3,7,1,0,0,1,1,2,3,4,2",
                "BEAM_PATTERN_STORE_FBS_ 1,0,31,10,20,30,40,5,6,7,8",
            ],
        ),
        (65, [A, B], []),
        (2, [A, B], []),
    ],
)
def test_chain_texts(make_box, beam, configs, texts):
    box = make_box()
    r = box.dev._setChainConfig(_ICMode.TX, 0, beam, configs)
    assert box.sent() == texts
    assert r.RetCode is (RetCode.OK if texts else RetCode.ERROR_BF_BEAM)


@pytest.mark.parametrize("args", [(), (0,), (0, [])])
def test_chain_command_without_configurations_sends_the_device_store(make_box, args, caplog):
    box = make_box()
    with caplog.at_level("DEBUG"):
        r = box.dev._setChainConfig(_ICMode.TX, 0, *args)
    assert r.RetCode is RetCode.OK
    assert box.sent() == ["MODULE_CTRL_ 1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0"]
    assert any(m.endswith("] [SetChainConfig] Take dev_config") for m in caplog.messages)
    # The default list is shared by every call and stays empty: a later call that leaves it out
    # sends the device store again.
    box.clear()
    assert box.dev._setChainConfig(_ICMode.TX, 0).RetCode is RetCode.OK
    assert box.sent() == ["MODULE_CTRL_ 1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0"]


@pytest.mark.parametrize("word", ["BEAM_PATTERN_STORE_TDBS_", "BEAM_PATTERN_STORE_FBS_"])
def test_a_refused_beam_store_is_a_failure(make_box, word):
    box = make_box()
    box.sim.fail(word, refuse=1)
    r = box.dev._setChainConfig(_ICMode.TX, 0, 1, [A, B])
    assert r.RetCode is RetCode.ERROR_BF_BEAM
    # The command word keeps its own trailing blank before " with ".
    assert "SCPI cmd:" + word + "  with TX mode return: (" in r.RetMsg


# ---- single fields and raw steps -------------------------------------------------------------


@pytest.mark.parametrize(
    "call, args, field, index, value",
    [
        ("setChannelPhaseStep", (3, 32, 2), "PHASE", (0, 1, 2), 32),
        ("setChannelPhaseStep", (3, 32), "PHASE", (0, 0, 2), 32),
        ("setChannelGainStep", (7, 5), "GAIN", (0, 1, 2), 5),
        ("setComGainStep", (14, 3), "COM_STEP", (0, 2), 14),
        ("setComGainStep", (9,), "COM_STEP", (0, 0), 9),
        ("switchChannel", (2, True), "DISABLE", (0, 0, 1), 1),
    ],
)
def test_single_fields_reach_both_stores_and_the_device(make_box, call, args, field, index, value):
    box = make_box("four", rf=RFMode.TX)
    r = getattr(box.dev, call)(*args)
    assert r.RetCode is RetCode.OK
    for store in (box.dev._dev_config, box.dev._ui_config):
        node = store["TX"][field]
        for i in index:
            node = node[i]
        assert node == value
    (text,) = box.sent()
    assert text.startswith("MODULE_CTRL_ 4,1,0,")
    fields = [int(v) for v in text.split(" ", 1)[1].split(",")[3:]]
    per_ic = 13
    position = [3, 2, 1, 0].index(index[1])  # the IC's place in the command
    block = fields[position * per_ic : (position + 1) * per_ic]
    offset = {"DISABLE": 0, "PHASE": 4, "GAIN": 8, "COM_STEP": 12}[field]
    assert block[offset + (index[2] if len(index) == 3 else 0)] == value


@pytest.mark.parametrize(
    "call, args",
    [
        ("setChannelPhaseStep", (1, 64)),
        ("setComGainStep", (16,)),
        ("setChannelGainStep", (1, 32)),
        ("setChannelPhaseStep", (17, 1)),  # beyond the device's 16 channels
        ("setChannelPhaseStep", (5, 1, 2)),  # beyond the board's 4 channels
        ("setChannelPhaseStep", (1, 1, 5)),  # no board 5
        ("switchChannel", (0, True, 0)),
    ],
)
def test_out_of_range_steps_and_addresses_are_refused(make_box, call, args):
    box = make_box("four", rf=RFMode.TX)
    before = box.dev._dev_config
    assert getattr(box.dev, call)(*args).RetCode is RetCode.ERROR_BF_BEAM
    assert box.sent() == [] and box.dev._dev_config == before


def test_raw_steps_take_exact_integers(make_box):
    box = make_box("four", rf=RFMode.TX)
    with pytest.raises(TypeError):
        box.dev.setChannelGainStep(1, 2.0)
    assert box.sent() == []


def test_single_field_before_rf_mode(make_box):
    box = make_box()
    r = box.dev.setChannelPhaseStep(1, 1)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_RFMODE, "Please call setRFMode() first")
    assert box.sent() == []


@pytest.mark.parametrize("fault", [dict(refuse=1), dict(silent=True), dict(close=True)])
def test_a_failed_write_leaves_the_stores_as_the_device_has_them(make_box, fault):
    box = make_box("four", rf=RFMode.TX)
    before = (box.dev._dev_config, box.dev._ui_config)
    box.sim.fail("MODULE_CTRL_", count=3, **fault)
    with silence(box.conn, applies="silent" in fault):
        assert box.dev.setChannelPhaseStep(3, 32, 2).RetCode is not RetCode.OK
    assert (box.dev._dev_config, box.dev._ui_config) == before
    box.sim.clear_faults()
    assert box.dev.setChannelPhaseStep(3, 32, 2).RetCode is RetCode.OK
    assert box.dev._dev_config["TX"]["PHASE"][0][1][2] == 32


def test_all_channels_on_two_chains_keep_the_chain_the_device_took(make_box):
    box = make_box("twochains", rf=RFMode.TX)
    box.sim.inject(b"\x00")  # chain 0 taken
    box.sim.inject(b"\x01")  # chain 1 refused
    assert box.dev.switchChannel(0, True).RetCode is RetCode.ERROR_BF_BEAM
    assert box.dev._dev_config["TX"]["DISABLE"] == [[[1] * 4, [1] * 4], [[0] * 4, [0] * 4]]


# ---- read-back -----------------------------------------------------------------------------


def test_channel_switch_and_read_back(make_box):
    box = make_box(rf=RFMode.TX)
    assert box.dev.getBeamGainList().RetData == [[0.0, 0.0, 0.0, 0.0]]
    box.dev.switchChannel(2, True)
    assert box.dev.getChannelSwitch(RFMode.TX).RetData == [[0, 1, 0, 0]]
    assert box.dev.getChannelSwitch(RFMode.TX, chain=2).RetCode is RetCode.ERROR_CMD
    fresh = make_box()
    assert fresh.dev.getBeamPhaseList().RetCode is RetCode.ERROR_BF_RFMODE


def test_show_error_message(make_box):
    from quelvor.commonkit import RetType

    show = make_box(init=False).dev._Strell__showErrorMsg
    assert show(RetType(RetCode.OK, None, 0), "_setExtSPI(True)") is None
    r = show(RetType(RetCode.OK, None, 3), "_setExtSPI(True)")
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, "_setExtSPI(True) failed: 3")
    r = show(RetType(RetCode.ERROR_SEND_CMD, "x"), "_setExtSPI(True)")
    assert r.RetMsg == "_setExtSPI(True) failed due to network issue"


# ---- temperature compensation ------------------------------------------------------------


def test_tc_pushed_when_dynamic_tc_is_off(make_box):
    box = make_box()
    assert box.dev._checkTCConfig().RetCode is RetCode.OK
    assert box.sent() == ["QUERY_TC_SWITCH", "TC_MODULE_CTRL_ 1,0,8,6,2,11"]
    box.clear()
    box.sim.fail("TC_MODULE_CTRL_", refuse=3)
    r = box.dev._checkTCConfig()
    assert r.RetCode is RetCode.ERROR_BF_TC and r.RetMsg.endswith(":3")
    box.clear()
    box.sim.tc_switch = 1
    assert box.dev._checkTCConfig().RetCode is RetCode.OK
    assert box.sent() == ["QUERY_TC_SWITCH"]


@pytest.mark.parametrize(
    "refused, kept",
    [
        # Both chains refused: the device kept its values everywhere.
        ([1, 1], [[[8, 6, 2, 11]] * 2, [[8, 6, 2, 11]] * 2]),
        # The first chain taken, the second refused: each chain as the device has it.
        ([0, 1], [[[1, 2, 3, 4]] * 2, [[8, 6, 2, 11]] * 2]),
    ],
)
def test_tc_values_the_device_refused_are_not_kept(calibrated, refused, kept):
    """A calibration table's TC values go to every chain; where the device refuses a chain, the
    host keeps the values the device holds, and reports those."""
    box = calibrated("twochains")
    box.cali._getTC = lambda: [[[1, 2, 3, 4]] * 2, [[1, 2, 3, 4]] * 2]
    for reply in refused:
        box.sim.fail("TC_MODULE_CTRL_", count=1, refuse=reply)
    r = box.dev._loadCalibrationTable(True)
    assert r.RetCode is RetCode.ERROR_BF_TC
    assert box.dev._TC_config == kept
    assert box.dev.queryTCConfig().RetData == kept
    # Sent up to the first refusal.
    sent = box.sent("TC_MODULE_CTRL_")
    assert sent[0] == "TC_MODULE_CTRL_ 2,0,1,2,3,4,1,2,3,4"
    assert len(sent) == refused.index(1) + 1


def test_tc_command_follows_the_ic_order(make_box):
    box = make_box("four", tc=None)
    box.dev._TC_config = [[[0, 0, 0, 0], [1, 1, 1, 1], [2, 2, 2, 2], [3, 3, 3, 3]]]
    box.dev._setTCChainConfig(0)
    assert box.sent() == ["TC_MODULE_CTRL_ 4,0,3,3,3,3,2,2,2,2,1,1,1,1,0,0,0,0"]


@pytest.mark.parametrize(
    "reply, code",
    [
        ("1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", RetCode.OK),
        ("", None),  # an empty reply is a failure of the exchange or of the command
        ("1,2,3", RetCode.ERROR_BF_TC),
        ("1,x,3,4,5,6,7,8,9,10,11,12,13,14,15,16", RetCode.ERROR_BF_TC),
    ],
)
def test_tc_query_reads_all_or_nothing(make_box, reply, code):
    box = make_box("four")
    box.sim.tc_switch = 1
    before = box.dev._TC_config
    box.sim.on("QUERY_TC_PARAMS", reply + "\r\n" if reply else "\r\n")
    r = box.dev.queryTCConfig()
    assert r.RetCode is not RetCode.OK if code is None else r.RetCode is code
    if code is RetCode.OK:
        assert r.RetData[0][3] == [1, 2, 3, 4] and r.RetData[0][0] == [13, 14, 15, 16]
        assert box.dev._TC_config == r.RetData
    else:
        assert box.dev._TC_config == before


def test_tc_query_with_dynamic_tc_off_reads_the_host(make_box):
    box = make_box()
    assert box.dev.queryTCConfig().RetData == [[[8, 6, 2, 11]]]
    assert box.sent() == ["QUERY_TC_SWITCH"]


@pytest.mark.parametrize(
    "reply, code, temps",
    [
        (",".join(str(i) for i in range(20)), RetCode.OK, [15, 10, 5, 0]),
        (",".join(str(i) for i in range(19)), RetCode.ERROR_METHOD_NOT_SUPPORT, None),
        (",".join(str(i) for i in range(21)), RetCode.ERROR_METHOD_NOT_SUPPORT, None),
    ],
)
def test_temperature_read_back(make_box, reply, code, temps):
    box = make_box("four")
    box.sim.on("MODULE_READBACK:M0", reply + "\r\n")
    r = box.dev.getTemperatureADC()
    assert r.RetCode is code
    assert r.RetData == temps


# ---- fast parallel mode --------------------------------------------------------------------


def test_fast_parallel_mode_needs_firmware_above_1_2_9(make_box):
    box = make_box(fw="1.2.9")
    for r in (box.dev.getFastParallelMode(), box.dev.setFastParallelMode(True)):
        assert r.RetCode is RetCode.ERROR_FW_NOT_SUPPORT
    assert box.sent() == []


def test_fast_parallel_mode_queries_stop_at_the_first_off(make_box, caplog):
    box = make_box()
    with caplog.at_level("INFO"):
        r = box.dev.getFastParallelMode()
    assert r.RetData is False and box.sent() == ["QUERY_TDBS_SWITCH"]
    assert any(rec.getMessage().endswith("Current FastParallelMode: OFF") for rec in caplog.records)


def test_leaving_fast_parallel_mode(make_box):
    box = make_box()
    box.sim.fast_beam = box.sim.tdbs_switch = box.sim.fbs_switch = box.sim.ext_spi = True
    assert box.dev.setFastParallelMode(False).RetCode is RetCode.OK
    assert box.sent()[-2:] == ["ExternalSPI:EN_0", "FAST_BEAM_MODE_0"]
    box.clear()
    assert box.dev.setFastParallelMode(0).RetCode is RetCode.OK
    assert box.sent() == ["QUERY_TDBS_SWITCH"]  # already off: nothing else sent
    box.sim.fast_beam = box.sim.tdbs_switch = box.sim.fbs_switch = box.sim.ext_spi = True
    box.sim.fail("FAST_BEAM_MODE_", refuse=5)
    r = box.dev.setFastParallelMode(False)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, "_setFastBeamMode(False) failed: 5")


def test_a_family_method_answers_for_the_init_entry(make_box):
    from quelvor.commonkit import RetType

    class Family(Strell):
        def _initBF(self):
            return RetType(RetCode.OK, None, 0)

    box = make_box(cls=Family, init=False)
    assert box.dev._instanceInit().RetCode is RetCode.OK
    assert box.sent() == []


@pytest.mark.parametrize(
    "gains, com, message",
    [
        ([0, 7.5, 1, 2], 2.0, "CheckELEDR: 7.5 exceed the max limit: 7.0"),
        (
            [1, 9, 1, 1],
            None,
            "CheckELEDR: Difference of ELE gains: [1, 9, 1, 1] are over the range: 7.0",
        ),
        ([0, 7, 1, 1], 2.0, None),
    ],
)
def test_element_gain_limit(make_box, gains, com, message):
    r = make_box(init=False).dev._Strell__checkELEDR(7.0, gains, com)
    assert r.RetMsg == message


def test_beam_attribute_read_back(make_box):
    box = make_box(rf=RFMode.TX)
    assert box.dev._Strell__getBeamAttr("GAIN", None, str).RetData == [["0", "0", "0", "0"]]
    with pytest.raises(TypeError):
        box.dev._Strell__getBeamAttr(2, None, float)
    r = box.dev._Strell__getBeamAttr("PHASE", None, lambda v: 1 / 0)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, "exception")


# ---- phase snapping through the device ----------------------------------------------------------


def python_snap(deg, step=5):
    norm = round(deg, 1) % 360
    count = int(norm / step)
    if norm % step >= step / 2:
        count += 1
    return (count * step) % 360


def test_phase_snapping_matches_python(make_box, caplog):
    import random

    dev = make_box(init=False).dev
    rng = random.Random(7)
    values = [rng.uniform(-1000, 1000) for _ in range(3000)] + [
        rng.randint(-3600, 3600) / 10 for _ in range(3000)
    ]
    for v in values:
        step = rng.choice([1, 5, 7, 11, 180])
        assert dev._phaseDegShift(v, step) == python_snap(v, step), (v, step)
        assert dev._phaseDegShift(v, divide=False) == round(v, 1) % 360
    assert (
        dev._phaseDegShift(362, divide=False) == 2
        and type(dev._phaseDegShift(362, divide=False)) is int
    )
    assert dev._phaseDegShift(7.5, 5.9) == 10  # the step is truncated to 5
    assert dev._phaseDegShift(10, 0) == 0
    assert any(r.getMessage().endswith("Invalid step:0") for r in caplog.records)
    with pytest.raises(TypeError):
        dev._phaseDegShift(10, "5")


def test_ic_mode_of_an_rf_mode(make_box):
    from quelvor.QRNPublic import CellRFMode

    dev = make_box(rf=RFMode.RX).dev
    assert dev._getICRFMode(CellRFMode.STANDBY) is _ICMode.STANDBY
    assert dev._getICRFMode(RFMode.TX) is _ICMode.TX
    assert dev._getICRFMode(0) is _ICMode.TX
    assert dev._getICRFMode() is _ICMode.RX
