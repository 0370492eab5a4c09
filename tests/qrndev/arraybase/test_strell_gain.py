"""Strell's gains, phases and beams with calibration data: the conversion into steps and the
chain command it sends, the range checks and their messages, the per-channel and per-IC
setters, beam steering, the beam memory, the calibration load and the frequency change. The
table managers are the in-memory ones of conftest; the device is the simulated box."""

import logging
import math

import pytest
from quelvor.commonkit import RetCode
from quelvor.commonkit import _RspType as RspType
from quelvor.linkhub import DevConnection
from quelvor.qrndev.arraybase import Strell, _ICMode
from quelvor.QRNPublic import RFMode
from sim.beamformer_tables import channel_beam


def fields(text):
    return [int(v) for v in text.split(" ", 1)[1].split(",")]


# ---- conversion ----------------------------------------------------------------------------


def test_conversion_sends_the_steps_of_the_cheapest_common_step(calibrated, caplog):
    box = calibrated(rf=RFMode.TX)
    ui = box.dev._ui_config
    ui["TX"]["GAIN"] = [[[4.5, 4.5, 4.5, 4.5]]]
    ui["TX"]["PHASE"] = [[[205, 204, 10, 350]]]
    box.dev._ui_config = ui
    with caplog.at_level(logging.DEBUG):
        r = box.dev._setDeviceControl(_ICMode.TX)
    assert r.RetCode is RetCode.OK
    (text,) = box.sent()
    # COM_3 covers 4.5 and costs 0.15 per channel, COM_7 does not cover it.
    assert fields(text) == [1, 1, 0, 0, 0, 0, 0, 41, 41, 2, 70 % 64, 9, 9, 9, 9, 3]
    assert box.dev._dev_config["TX"]["COM_STEP"] == [[3]]
    assert box.dev._ui_config["TX"]["PHASE"] == [[[205, 204, 10, 350]]]  # user values untouched
    messages = [r.getMessage() for r in caplog.records]
    assert any(
        m.endswith("DevCtrl-cfg0: TX 0/0, finding COMSTEPDR range {4.5 ~ 4.5}") for m in messages
    )
    assert any(
        m.endswith("[TX] idx:0/0/2, gain/phase step: 9/2 from gain/phase/COM: 4.5/10/3")
        for m in messages
    )


def test_conversion_refusals(calibrated):
    box = calibrated(rf=RFMode.TX)
    box.cali.offsets = [[0.0, 0.0, 0.0]]
    r = box.dev._setDeviceControl(_ICMode.TX)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_BF_BEAM,
        "Channel count:3 not match with calibration table:4",
    )
    box.cali.offsets = [[0.0] * 4]
    ui = box.dev._ui_config
    ui["TX"]["GAIN"] = [[[30.0] * 4]]
    box.dev._ui_config = ui
    r = box.dev._setDeviceControl(_ICMode.TX)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_BF_BEAM,
        "DevCtrl: Failed to find matched COMSTEPDR in cali table",
    )
    assert box.sent() == []


def test_beam_memory_conversion_hands_back_snapped_phases(calibrated):
    box = calibrated(rf=RFMode.TX)
    cfg = box.dev._ui_config["TX"]
    cfg["GAIN"] = [[[6.0] * 4]]
    cfg["PHASE"] = [[[12.5, 2.4, 357.5, -2.6]]]
    before = box.dev._dev_config
    r = box.dev._setDeviceControl(_ICMode.TX, 3, [cfg, cfg])
    assert r.RetCode is RetCode.OK
    assert cfg["PHASE"] == [[[15, 0, 0, 355]]]
    assert [t.split(" ")[0] for t in box.sent()] == [
        "BEAM_PATTERN_STORE_TDBS_",
        "BEAM_PATTERN_STORE_FBS_",
    ]
    assert fields(box.sent()[0])[:3] == [1, 0, 1]
    assert box.dev._dev_config == before


# ---- checks --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "gains, com, message",
    [
        (
            [1, 9, 1, 1],
            None,
            "CheckELEDR: Difference of ELE gains: [1, 9, 1, 1] are over the range: 7.0",
        ),
        ([0, 7.5, 1, 2], 2.0, "CheckELEDR: 7.5 exceed the max limit: 7.0"),
        ([-0.5, 1, 1, 1], 2.0, "CheckELEDR: -0.5 lower than 0"),
        ([1, 1, 1, 1], 12, "Board_1: common_gain:12.0 not in range([0.0, 10.0])!"),
        ([1, 1, 1, 1], 2.3, "Board_1: common_gain:2.3 must be multiples of 0.5 db!"),
        ([17.25] * 4, None, "CheckGainRange: 17.250000 > max gain(17.0) in TX mode"),
        ([17.0] * 4, None, None),
        ([0, 7, 3, 1], 10.0, None),
    ],
)
def test_ic_gain_check(calibrated, gains, com, message):
    box = calibrated()
    r = box.dev._checkIcChannelGain(RFMode.TX, 0, gains, com)
    if message is None:
        assert r.RetCode is RetCode.OK and r.RetData is gains
    else:
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_GAIN, message)


def test_ic_gain_check_takes_lists_only(calibrated):
    with pytest.raises(TypeError):
        calibrated().dev._checkIcChannelGain(RFMode.TX, 0, (1, 2, 3, 4))


@pytest.mark.parametrize(
    "gain, message",
    [
        (21, "[HORIZON] Gain:21.0 > Max DR:20.0"),
        (-1, "[HORIZON] Gain:-1.0 < Min DR:0.0"),
        (10.25, "Gain:10.2 must be multiples of 0.5 db!"),
        (10.5, None),
    ],
)
def test_dynamic_range_check(calibrated, gain, message):
    r = calibrated().dev._checkDR(RFMode.TX, gain)
    assert r.RetCode is (RetCode.OK if message is None else RetCode.ERROR_BF_GAIN)
    assert r.RetMsg == message


# ---- per-channel and per-IC setters ---------------------------------------------------------


def test_one_channel_gain_and_phase(calibrated):
    box = calibrated("four", rf=RFMode.TX)
    r = box.dev.setChannelGainPhase(3, 6.0, 90, board=2)
    assert r.RetCode is RetCode.OK
    assert box.dev._ui_config["TX"]["GAIN"][0][1][2] == 6.0
    assert box.dev._ui_config["TX"]["PHASE"][0][1][2] == 90
    (text,) = box.sent()
    assert text.startswith("MODULE_CTRL_ 4,1,0,")


def test_all_channels_need_enough_values(calibrated):
    box = calibrated("four", rf=RFMode.TX)
    with pytest.raises(IndexError):
        box.dev.setChannelGainPhase(0, [5.0] * 15, [0] * 16)
    assert box.dev.setChannelGainPhase(0, [5.0] * 16, list(range(0, 160, 10))).RetCode is RetCode.OK
    assert box.dev.getBeamPhaseList().RetData == [
        [0, 10, 20, 30],
        [40, 50, 60, 70],
        [80, 90, 100, 110],
        [120, 130, 140, 150],
    ]
    assert len(box.sent()) == 1


@pytest.mark.parametrize("fault", [dict(refuse=1), dict(close=True)])
def test_a_refused_write_puts_the_user_values_back(calibrated, fault):
    box = calibrated("four", rf=RFMode.TX)
    before = box.dev._ui_config
    box.sim.fail("MODULE_CTRL_", count=3, **fault)
    assert box.dev.setChannelGainPhase(3, 6.0, 90, board=2).RetCode is not RetCode.OK
    assert box.dev._ui_config == before
    box.sim.clear_faults()
    assert box.dev.setChannelGainPhase(3, 6.0, 90, board=2).RetCode is RetCode.OK


class CtrlCAtChain(DevConnection):
    """A script's connection over the library's link in which Ctrl-C comes in place of the nth
    chain command (its KeyboardInterrupt ends the write as Ctrl-C between two commands does)."""

    def __init__(self, link, nth):
        super().__init__()
        self.link, self.nth, self.chains = link, nth, 0

    def initConnection(self):
        return True

    def getConnAvailable(self):
        return True

    def setConnTimeout(self, timeout):
        self.link.setConnTimeout(timeout)

    def closeConnection(self):
        return True

    def sendCmd(self, cmd, rspType=RspType.RSP_NONE, third=0.01):
        if str(cmd).startswith("MODULE_CTRL_"):
            self.chains += 1
            if self.chains == self.nth:
                raise KeyboardInterrupt
        return self.link.sendCmd(cmd, rspType, third)


CHAIN_WRITES = {
    "setBeamAngle": lambda d: d.setBeamAngle(6, 30, 90),
    "setChannelGainPhase": lambda d: d.setChannelGainPhase(0, [6.0] * 16, [90] * 16),
    "setIcChannelGain": lambda d: d.setIcChannelGain(0, [[3.0, 4.0, 5.0, 6.0]] * 4),
}


@pytest.mark.parametrize("write", list(CHAIN_WRITES))
def test_ctrl_c_at_the_chain_command_leaves_what_a_refused_chain_leaves(calibrated, write):
    refused = calibrated("four", rf=RFMode.TX)
    refused.sim.fail("MODULE_CTRL_", count=3, refuse=1)
    assert CHAIN_WRITES[write](refused.dev).RetCode is not RetCode.OK
    box = calibrated("four", rf=RFMode.TX)
    before = box.dev._ui_config
    link = box.dev.connection
    box.dev.connection = CtrlCAtChain(link, 1)
    with pytest.raises(KeyboardInterrupt):
        CHAIN_WRITES[write](box.dev)
    assert box.dev._ui_config == refused.dev._ui_config == before
    assert box.dev._dev_config == refused.dev._dev_config
    box.dev.connection = link
    assert CHAIN_WRITES[write](box.dev).RetCode is RetCode.OK
    assert box.dev._ui_config != before


@pytest.mark.parametrize(
    "args, message",
    [
        ((1, [1.0, 2.0, 3.0]), "The length of channel gain list should be 4 not 3"),
        ((0, [[1.0] * 4] * 3), "The length of board list should be 4 not 3"),
        (
            (0, [[1.0] * 4] * 4, 2.0),
            "Invalid common_gain type! Please pass list type for all boards.",
        ),
        ((5, [1.0] * 4), "Invalid board: 5, valid boards are 1 to 4"),
    ],
)
def test_ic_gain_refusals(calibrated, args, message):
    box = calibrated("four", rf=RFMode.TX)
    before = box.dev._ui_config
    r = box.dev.setIcChannelGain(*args)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_GAIN, message)
    assert box.dev._ui_config == before and box.sent() == []


def test_ic_gain_with_common_gain(calibrated):
    box = calibrated("four", rf=RFMode.TX)
    assert (
        box.dev.setIcChannelGain(1, [1.0, 2.0, 3.0, 4.0], 2.0, applySetting=False).RetCode
        is RetCode.OK
    )
    assert box.dev._ui_config["TX"]["GAIN"][0][0] == [3.0, 4.0, 5.0, 6.0]
    assert box.sent() == []
    r = box.dev.setIcChannelGain(0, [[1.0] * 4, [1.0] * 4, [1.0, 9.0, 1.0, 1.0], [1.0] * 4])
    assert r.RetCode is RetCode.ERROR_BF_GAIN
    assert box.dev._ui_config["TX"]["GAIN"][0][1] != [1.0] * 4  # nothing of the refused call stays


# ---- beam steering -------------------------------------------------------------------------


def test_phase_matrix(calibrated):
    box = calibrated("four")
    m = box.dev._convertAngleToPhaseMatrix(30, 0).RetData
    for ic in m[0]:
        assert ic == pytest.approx([0, 84, 168, 252], abs=1e-9)


def test_steering(calibrated, caplog):
    box = calibrated("four", rf=RFMode.TX)
    with caplog.at_level(logging.INFO):
        r = box.dev.setBeamAngle(10, 30, 45)
    assert r.RetCode is RetCode.OK and len(box.sent()) == 1
    assert any(
        m.getMessage().endswith("setBeamAngle(): theta/phi: 30/45 with gain: 10.0 -> OK")
        for m in caplog.records
    )
    assert box.dev._ui_config["TX"]["GAIN"] == [[[10.0] * 4] * 4]


@pytest.mark.parametrize(
    "gain, theta, code, message",
    [
        (10, 61, RetCode.ERROR_BF_BEAM, "Set BeamAngle: Invalid theta: 61"),
        (10.25, 30, RetCode.ERROR_BF_GAIN, "Gain:10.2 must be multiples of 0.5 db!"),
        (10, 60, RetCode.OK, None),
    ],
)
def test_steering_refusals_change_nothing(calibrated, gain, theta, code, message):
    box = calibrated("four", rf=RFMode.TX)
    before = box.dev._ui_config
    r = box.dev.setBeamAngle(gain, theta, 0)
    assert (r.RetCode, r.RetMsg) == (code, message)
    if code is not RetCode.OK:
        assert box.dev._ui_config == before and box.sent() == []


@pytest.mark.parametrize("fault", [dict(refuse=1), dict(close=True)])
def test_a_failed_steered_beam_puts_both_stores_back(calibrated, fault):
    box = calibrated("four", rf=RFMode.TX)
    assert box.dev.setBeamAngle(4, 0, 0).RetCode is RetCode.OK
    before = (box.dev._ui_config, box.dev._dev_config)
    box.sim.fail("MODULE_CTRL_", count=3, **fault)
    assert box.dev.setBeamAngle(6, 30, 90).RetCode is RetCode.ERROR_BF_BEAM
    assert (box.dev._ui_config, box.dev._dev_config) == before
    box.sim.clear_faults()
    box.clear()
    assert box.dev.setBeamAngle(6, 30, 90).RetCode is RetCode.OK
    assert box.dev._ui_config["TX"]["GAIN"] == [[[6.0] * 4] * 4]
    assert fields(box.sent()[0])[3 + 8 : 3 + 12] == [12] * 4


def test_steering_before_the_kit_state(calibrated):
    from quelvor.qrndev.device import DevInitState

    box = calibrated(rf=RFMode.TX)
    box.dev._dev_state = DevInitState.ST_CALI_TABLE
    r = box.dev.setBeamAngle(10, 0, 0)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_AAKIT, "Invalid state while checkBeam")


# ---- beam memory -----------------------------------------------------------------------------


def test_channel_beams_into_beam_memory(calibrated, caplog):
    box = calibrated(rf=RFMode.TX)
    box.beams.records[(0, 1)] = channel_beam(1, common=3.0, db=2.0)
    before = box.dev._ui_config
    with caplog.at_level(logging.DEBUG):
        r = box.dev._syncBeamPatternTable(RFMode.TX, 1, 2)
    assert r.RetCode is RetCode.OK
    tdbs, fbs = box.sent()
    # Gain 5 dB (common 3 + element 2) gives the gain step 10 on every channel of beam 1.
    assert fields(tdbs)[:3] == [1, 0, 0] and fields(tdbs)[7:11] == [10, 10, 10, 10]
    assert fbs.startswith("BEAM_PATTERN_STORE_FBS_ 1,0,0,")
    assert box.dev._ui_config == before
    assert any(
        m.getMessage().endswith("SyncBeamTable with TX beamID: 01-02") for m in caplog.records
    )


@pytest.mark.parametrize(
    "beam, step, code", [(1, 0, RetCode.ERROR_BF_BEAM_FILE), (65, 2, RetCode.ERROR_BF_BEAM)]
)
def test_beam_memory_refusals(calibrated, beam, step, code):
    box = calibrated(rf=RFMode.TX)
    assert box.dev._syncBeamPatternTable(RFMode.TX, beam, step).RetCode is code
    assert box.sent() == []


def test_fast_parallel_mode_writes_the_beam_memory_first(calibrated, caplog):
    box = calibrated(rf=RFMode.TX)
    with caplog.at_level(logging.INFO):
        assert box.dev.setFastParallelMode(True).RetCode is RetCode.OK
    stores = [c for c in box.sent() if c.startswith("BEAM_PATTERN_STORE_")]
    assert len(stores) == 128 and box.beams.saved == 1
    assert box.sent()[-2:] == ["FAST_BEAM_MODE_1", "ExternalSPI:EN_1"]
    assert box.sim.fbs[(1, 0, 31)] and box.sim.fbs[(2, 0, 31)]
    assert any(m.getMessage().endswith("Turned ON FastParallelMode done") for m in caplog.records)


def test_a_refused_beam_store_stops_the_sync_and_saves_nothing(calibrated, caplog):
    box = calibrated(rf=RFMode.TX)
    box.sim.fail("BEAM_PATTERN_STORE_FBS_", refuse=1)
    r = box.dev._loadBeamPatternTable(syncToDev=True)
    assert r.RetCode is RetCode.ERROR_BF_BEAM and box.beams.saved == 0
    assert any(
        m.getMessage().endswith("Sync beam table failed at beamId:1, discard non-saving file")
        for m in caplog.records
    )


# ---- calibration load and frequency ------------------------------------------------------------


def test_calibration_load_sets_default_gains_and_pushes_tc(calibrated):
    box = calibrated()
    assert box.dev._loadCalibrationTable(True).RetCode is RetCode.OK
    assert box.dev._ui_config["TX"]["GAIN"] == [[[20.0] * 4]]
    assert box.dev._ui_config["RX"]["GAIN"] == [[[18.0] * 4]]
    assert box.dev._TC_config == [[[1, 2, 3, 4]]]
    assert box.sent() == ["QUERY_TC_SWITCH", "TC_MODULE_CTRL_ 1,0,1,2,3,4"]


def test_frequency_change(calibrated, caplog):
    box = calibrated()
    with caplog.at_level(logging.INFO):
        assert box.dev.setOperatingFreq(28).RetCode is RetCode.OK
    assert (
        box.dev.getOperatingFreq().RetData == 28 and type(box.dev.getOperatingFreq().RetData) is int
    )
    assert any(m.getMessage().endswith("Set Freq: 28.000000 OK") for m in caplog.records)
    r = box.dev.setOperatingFreq(30)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_FREQ_RANGE,
        "Freq: 30 is invalid, available frequency range is [27.5, 28.0, 28.5]",
    )


def test_a_refused_frequency_keeps_the_old_one_everywhere(calibrated):
    box = calibrated()
    box.cali.bad = {28.5}
    assert box.dev.setOperatingFreq(28).RetCode is RetCode.OK
    r = box.dev.setOperatingFreq(28.5)
    assert r.RetCode is RetCode.ERROR_BF_CALI_PARSE
    assert box.dev.getOperatingFreq().RetData == 28
    assert box.cali.parsed[-1] == 28  # the manager reads the old frequency's table again


def test_kit_selection(calibrated):
    box = calibrated()
    assert box.dev.selectAAKit("nope").RetCode is RetCode.ERROR_BF_NO_AAKIT
    assert box.dev.selectAAKit("KIT_B").RetCode is RetCode.OK
    assert box.dev._aakit_name == "KIT_B" and box.beams.loaded[-1][1] == "KIT_B"


# ---- forwarded table operations ---------------------------------------------------------------


def test_forwarded_operations_reach_the_manager_held_now(calibrated):
    from quelvor.qrndev.arraybase import Strell
    from quelvor.qrndev.calibstore import BeamPatternTableManager

    box = calibrated()
    assert box.dev.getBeamPattern(RFMode.TX, 1).RetData["beam_type"] == 1
    assert Strell.getBeamPattern.__doc__ == BeamPatternTableManager.getBeamPattern.__doc__
    box.dev._beam_mgt = None
    with pytest.raises(AttributeError):
        box.dev.getBeamPattern(RFMode.TX, 1)
    box.dev._is_custom_calibration = True
    assert box.dev.getBeamPattern(RFMode.TX, 1).RetCode is RetCode.ERROR_METHOD_NOT_SUPPORT


@pytest.fixture
def files_root(tmp_path):
    from quelvor.commonkit import _Utils

    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    (tmp_path / "files").mkdir()
    (tmp_path / "log").mkdir()
    _Utils._initRoot(str(tmp_path), str(tmp_path / "files"), str(tmp_path / "log"))
    yield tmp_path
    _Utils._initRoot(*saved)


def test_beam_memory_from_the_library_beam_store(calibrated, files_root):
    box = calibrated(rf=RFMode.TX)
    box.dev._beam_mgt = None  # the device makes the library's own store
    r = box.dev._loadBeamPatternTable(syncToDev=True)
    assert r.RetCode is RetCode.OK
    assert type(box.dev._beam_mgt).__name__ == "BeamPatternTableManager"
    assert (
        len(box.sent("BEAM_PATTERN_STORE_TDBS_")) == 64
        and len(box.sent("BEAM_PATTERN_STORE_FBS_")) == 64
    )
    assert list((files_root / "files").rglob("*.json"))


def reference_phase_steps(theta, phi, boards, freq=28, spacing=5.0):
    """The phase steps the in-memory calibration gives for a steered beam, from Python's own
    arithmetic: phases of the angle formula (steep-angle correction included), snapped to 5
    degrees with Python's round, then phase step = phase / 5 (mod 64)."""
    lam = (3 * 100.0) / freq
    x = math.degrees(
        ((spacing * 2) * math.pi / lam)
        * math.sin(math.radians(theta))
        * math.cos(math.radians(phi))
    )
    y = math.degrees(
        ((spacing * 2) * math.pi / lam)
        * math.sin(math.radians(theta))
        * math.sin(math.radians(phi))
    )
    if abs(theta) > 30:
        f = 1 + 0.015 * (abs(theta) - 31)
        x, y = x * f, y * f
    steps = []
    for k in range(boards):
        for j in range(4):
            norm = round(k * y + j * x, 1) % 360
            count = int(norm / 5) + (1 if norm % 5 >= 2.5 else 0)
            steps.append(((count * 5) % 360 // 5) % 64)
    return steps


@pytest.mark.parametrize("layout, boards", [("light", 1), ("four", 4)])
@pytest.mark.parametrize(
    "theta, phi", [(0, 0), (30, 0), (30, 90), (45, 45), (-30, 200), (60, 315), (12.5, 10)]
)
def test_steered_beam_command_texts(calibrated, layout, boards, theta, phi):
    box = calibrated(layout, rf=RFMode.TX)
    r = box.dev.setBeamAngle(6, theta, phi)
    assert r.RetCode is RetCode.OK, r.RetMsg
    (text,) = box.sent()
    values = fields(text)
    assert values[:3] == [boards, 1, 0]
    order = [0] if boards == 1 else [3, 2, 1, 0]
    normalised = phi if boards > 1 else (0 if (phi % 360) < 90 or (phi % 360) >= 270 else 180)
    expected = reference_phase_steps(theta, normalised, boards)
    for place, ic in enumerate(order):
        block = values[3 + 13 * place : 3 + 13 * (place + 1)]
        assert block[0:4] == [0, 0, 0, 0]  # enabled
        assert block[4:8] == expected[4 * ic : 4 * ic + 4]
        assert block[8:12] == [12, 12, 12, 12]  # gain step 2 x 6 dB
        assert block[12] == 7  # both steps cover 6 dB; COM_7 is the nearer and so the cheaper


# ---- two polarisations ---------------------------------------------------------------------------


class TwoPlanes(Strell):
    def __init__(self, *args):
        super().__init__(*args)
        self._num_polarization = 2


def test_two_polarisations_keep_a_plane_each(calibrated):
    from quelvor.QRNPublic import POLARIZATION as POL

    box = calibrated(cls=TwoPlanes, rf=RFMode.TX)
    dev = box.dev
    assert set(dev._dev_config["TX"]) == {"HORIZON", "VERTICAL"}
    r = dev.getChannelSwitch(RFMode.TX)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_CMD, "Dual polarity device must assign polarity")
    assert dev.getChannelSwitch(RFMode.TX, POL.HORIZON).RetData == [[0, 0, 0, 0]]
    r = dev.getBeamGainList()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_CMD, "Not allow to get dual polarization")
    r = dev.getBeamGainList(None)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_CMD, "Please assign polarization")
    gains = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0]
    assert dev.setChannelGainPhase(0, gains, [0] * 8, applySetting=False).RetCode is RetCode.OK
    assert dev.getBeamGainList(POL.HORIZON).RetData == [gains[:4]]
    assert dev.getBeamGainList(POL.VERTICAL).RetData == [gains[4:]]


# ---- table-database failures (web mode) -----------------------------------------------------------


class FailingTables:
    """Wraps the in-memory calibration manager; the named look-ups raise the table-database
    error that the table-database adaptor raises in web mode."""

    def __init__(self, inner, failing):
        self.inner, self.failing = inner, set(failing)

    def __getattr__(self, name):
        if name in self.failing:

            def fail(*args, **kwargs):
                from quelvor.qrndev.calibstore import QRNTableDBError

                raise QRNTableDBError(RetCode.ERROR_DB_SERVER, "table database down")

            return fail
        return getattr(self.inner, name)


@pytest.mark.parametrize(
    "failing, call",
    [
        (
            {"_getBoardELEDR"},
            lambda dev: dev._checkIcChannelGain(RFMode.TX, 0, [1.0, 1.0, 1.0, 1.0]),
        ),
        ({"_searchComStepDR"}, lambda dev: dev._setDeviceControl(_ICMode.TX)),
        ({"parse"}, lambda dev: dev.setOperatingFreq(28)),
    ],
)
def test_a_table_database_failure_is_answered_with_its_result(calibrated, failing, call):
    box = calibrated(rf=RFMode.TX)
    box.dev._cali_mgt = FailingTables(box.cali, failing)
    r = call(box.dev)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DB_SERVER, "table database down")
    assert box.dev.getOperatingFreq().RetData == 28
