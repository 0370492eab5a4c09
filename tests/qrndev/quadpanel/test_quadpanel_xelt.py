"""The slot cell against the simulated cell: construction, slots and INIT, RF mode per slot,
frequency and calibration placeholder, beams, attenuation, slot groups, converter state and the
reference-clock wait (through the fast test clock)."""

import json
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest
from quelvor.linkhub import _TCPConn
from quelvor.qrndev.quadpanel import QuinselCellXelt
from quelvor.QRNPublic import POL, UD_PLO, UD_REF, CellRFMode, RetCode
from sim.quadpanel_sim import QuinselSim
from sim.received import received
from sim.timeouts import ANSWER, SILENCE_AMID_ANSWERS, silence

SN = "Q2250A00001-28"
CLASS = "QuinselCellXelt"


class Third(int):
    """A script's int whose text form names slot 3 whatever its value."""

    def __str__(self):
        return "3"


class Backwards(list):
    """A script's list that gives its slots last to first when iterated."""

    def __iter__(self):
        return reversed(self)


def test_construction_queries_all_slots_first():
    with QuinselSim(kind="xelt", tdd_reply="1,1,2,0") as sim:
        conn = _TCPConn(sim.host)
        assert conn.initConnection()
        conn.setConnTimeout(ANSWER)
        try:
            dev = QuinselCellXelt(SN, sim.host, 15, conn)
            assert conn._TCPConn__TIMEOUT == 20
        finally:
            conn.closeConnection()
    assert received(sim.commands, device=sim.device) == ["FW_VER?", "QUERY_TDD 15"]
    assert dev._rf_mode is CellRFMode.TX and dev._freq == 28
    assert dev._supported_freq == [26.5, 28, 29.5]
    assert dev._cali_tbl == {"theta_max": 60} and dev.getInitStatus().RetData == []
    empty = {"HORIZON": [], "VERTICAL": []}
    assert dev._cali_tbl_L2 == {"TX": empty, "RX": empty}
    assert dev._cmd_list["_disableSlot"][0] == "DISable_SLOT"
    assert dev._cmd_list["_initBF"][0] == "INIT 0"  # kept, never sent


@pytest.mark.parametrize(
    "slots, mask",
    [
        ([1, 2, 3, 4], 15),
        ([3, 1], 5),
        ([1, 3], 5),
        ([1, 1], 1),  # a repeated slot selects its slot once, never another slot
        (["2"], 2),
        ([], 0),
        ([4, 4, 2], 10),
        # entries whose text form names no slot 1 to 4 are passed over
        ([0], 0),
        ([5], 0),
        ([1.0], 0),
        ([True], 0),
        (["x", " 1"], 0),
        ([1, 5], 1),
        ([None, "4"], 8),
        ([Third(1)], 4),  # an int subclass counts by its own text form
    ],
)
def test_slot_masks(make_cell, slots, mask):
    cell = make_cell("xelt", init=False)
    assert cell.dev._convertDictToList(slots) == mask
    assert cell.dev.setBeamAngle(1, 2, 3, CellRFMode.TX, POL.HORIZON, slots).RetCode is RetCode.OK
    assert cell.sent() == [f"SETBEAM 1,2,3,0,{mask}"]


def test_slot_arguments_must_be_lists(make_cell):
    cell = make_cell("xelt", init=False)
    for call in (
        lambda d: d._initBF((1, 2)),
        lambda d: d._convertDictToList((1, 2)),
        lambda d: d.getRFMode((1,)),
        lambda d: d.setRFMode(CellRFMode.TX, (1, 2)),
        lambda d: d.setRFMode(CellRFMode.TX, None),
        lambda d: d.getCaliTable(None),
        lambda d: d.setBeamAngle(1, 2, 3, CellRFMode.TX, POL.HORIZON, (1,)),
        lambda d: d.setFlexibleBeam(1, 2, 3, CellRFMode.TX, POL.HORIZON, ((0, 0), (1, 1))),
    ):
        with pytest.raises(TypeError):
            call(cell.dev)
    assert cell.sent() == []


@pytest.mark.parametrize(
    "slots, failed, code, data, warn",
    [
        ([1, 2, 3, 4], 0, RetCode.OK, [1, 2, 3, 4], None),
        ([1, 2, 3, 4], 5, RetCode.OK, [2, 4], "[1, 2, 3, 4] -> [2, 4]"),
        ([1, 2, 3, 4], 15, RetCode.ERROR_INIT_OBJECT, None, None),
        ([1], 2, RetCode.OK, [1], None),  # a failure bit outside the request initialises nothing
        # every entry of the caller's list counts, recognised or not, repeats included
        ([1, 1], 0, RetCode.OK, [1], "[1, 1] -> [1]"),
        ([1, 5], 0, RetCode.OK, [1], "[1, 5] -> [1]"),
        ([], 0, RetCode.OK, [], None),
        ([1, 2, 3, 4], 16, RetCode.OK, [1, 2, 3, 4], None),
    ],
)
def test_init_slots(make_cell, named_log, slots, failed, code, data, warn):
    cell = make_cell("xelt", init=False, init_failed=failed)
    log = named_log(CLASS)
    r = cell.dev._initBF(slots)
    assert (r.RetCode, r.RetData) == (code, data)
    mask = sum(1 << (s - 1) for s in set(slots) if s in (1, 2, 3, 4))
    assert cell.sent() == [f"INIT {mask}"]
    assert cell.dev.getInitStatus().RetData == (data or [])
    warnings = log.messages("WARNING")
    if warn:
        asked, got = warn.split(" -> ")
        assert warnings == [f"[{SN}] Assign slots: {asked}, but only init slots: {got}"]
    else:
        assert warnings == []
    if code is RetCode.ERROR_INIT_OBJECT:
        assert r.RetMsg == "all slots init failed"


@pytest.mark.parametrize(
    "failed, sent, code",
    [(0, ["INIT 15", "TDD 0,0,15"], RetCode.OK), (5, ["INIT 15", "TDD 0,0,10"], RetCode.OK),
     (15, ["INIT 15"], RetCode.ERROR_INIT_OBJECT)],
)  # fmt: skip
def test_start_up(make_cell, named_log, failed, sent, code):
    cell = make_cell("xelt", init=False, init_failed=failed)
    log = named_log(CLASS)
    r = cell.dev._instanceInit()
    assert r.RetCode is code and cell.sent() == sent
    if code is RetCode.OK:
        assert cell.dev._rf_mode is CellRFMode.STANDBY
    else:
        assert f"[{SN}] Init failed due to: all slots init failed" in log.messages("ERROR")


@pytest.mark.parametrize("fault", [dict(close=True), dict(garble=True), dict(silent=True)])
def test_failed_init_exchange_is_an_error_with_a_message(make_cell, fault):
    cell = make_cell("xelt", init=False)
    cell.sim.fail("INIT", **fault)
    with silence(cell.conn, applies="close" not in fault, timeout=SILENCE_AMID_ANSWERS):
        r = cell.dev._instanceInit()
    assert r.RetCode is RetCode.ERROR_INIT_OBJECT and r.RetMsg
    assert "TDD" not in [c.split(" ")[0] for c in cell.sent()]
    assert cell.dev.getInitStatus().RetData == []


@pytest.mark.parametrize(
    "slots, reply, data, stored",
    [
        ([1, 2, 3, 4], "1,1,2,0", {"1": 0, "2": 0, "3": 1, "4": -1}, CellRFMode.TX),
        ([3, 1], "1,2", {"3": 0, "1": 1}, CellRFMode.TX),
        ([1, 3], "2,,2", {"1": 1, "3": 1}, CellRFMode.RX),  # the empty field is skipped
        ([2, 2], "2", {"2": 1}, CellRFMode.RX),
        ([2, 2], "1,2", {"2": 1}, CellRFMode.TX),  # the repeated key takes the later mode
        ([1, 3], "2", {"1": 1, "3": 1}, CellRFMode.RX),  # past the reply: the first mode
        ([1, 2, 3], "0,1", {"1": -1, "2": 0, "3": -1}, CellRFMode.STANDBY),
        ([1], "1,2,0", {"1": 0}, CellRFMode.TX),
        ([1, "7"], "2", {"1": 1, "7": 1}, CellRFMode.RX),
        # plain ints before an entry read by its text form: each slot once, in its place
        ([1, Third(7)], "1,2", {"1": 0, "3": 1}, CellRFMode.TX),
        (Backwards([1, 2]), "1,2", {"2": 0, "1": 1}, CellRFMode.TX),  # by its own iteration
    ],
)
def test_rf_mode_per_slot(make_cell, slots, reply, data, stored):
    cell = make_cell("xelt", init=False, tdd_reply=reply)
    r = cell.dev.getRFMode(slots)
    assert (r.RetCode, r.RetData) == (RetCode.OK, data)
    assert cell.dev._rf_mode is stored


@pytest.mark.parametrize("reply", ["3,1", "x,1", "1,4", ",", "-1"])
def test_rf_mode_reply_naming_no_mode(make_cell, reply):
    cell = make_cell("xelt", init=False, tdd_reply=reply)
    cell.dev._rf_mode  # noqa: B018 -- STANDBY from construction's reply
    before = cell.dev._rf_mode
    r = cell.dev.getRFMode([1, 3])
    assert r.RetCode is not RetCode.OK and cell.dev._rf_mode is before


@pytest.mark.parametrize(
    "mode, slots, sent",
    [(CellRFMode.TX, [1, 2], "TDD 1,1,3"), (CellRFMode.RX.value, [4], "TDD 2,2,8"),
     (CellRFMode.STANDBY, [1, 2, 3, 4], "TDD 0,0,15")],
)  # fmt: skip
def test_set_rf_mode_for_slots(make_cell, mode, slots, sent):
    cell = make_cell("xelt")
    assert cell.dev.setRFMode(mode, slots).RetCode is RetCode.OK
    assert cell.sent() == [sent]
    cell.sim.fail("TDD", refuse=1)
    r = cell.dev.setRFMode(CellRFMode.RX, [1])
    assert (
        r.RetCode is RetCode.ERROR_BF_RFMODE and cell.dev._rf_mode.value == CellRFMode(mode).value
    )


@pytest.mark.parametrize(
    "freq, code",
    [(28.0, RetCode.OK), (26.5, RetCode.OK), (29.5, RetCode.OK), (27, RetCode.ERROR_FREQ_RANGE),
     ("28", RetCode.ERROR_FREQ_RANGE)],
)  # fmt: skip
def test_operating_frequency(make_cell, freq, code):
    cell = make_cell("xelt")
    r = cell.dev.setOperatingFreq(freq)
    assert r.RetCode is code and cell.sent() == []
    # The frequency is only checked: the slot cell keeps its own.
    assert cell.dev._freq == 28 and cell.dev.getOperatingFreq().RetData == 28
    if code is not RetCode.OK:
        assert r.RetMsg == (
            f"Freq: {freq} is invalid, available frequency range is [26.5, 28, 29.5]"
        )
    assert cell.dev.getFrequencyList().RetData == [26.5, 28, 29.5]


def test_calibration_placeholder(make_cell):
    cell = make_cell("xelt")
    entry = {"TX": {"HORIZON": [-8, 0], "VERTICAL": [-8, 0]},
             "RX": {"HORIZON": [-8, 0], "VERTICAL": [-8, 0]}}  # fmt: skip
    assert cell.dev.getCaliTable([1]).RetData == {"theta_max": 60, "1": entry}
    assert cell.dev.getCaliTable([2]).RetData == {"theta_max": 60, "1": entry, "2": entry}
    assert cell.dev.getCaliTable([]).RetData == {"theta_max": 60, "1": entry, "2": entry}
    # Any entry makes a key of its text form.
    table = cell.dev.getCaliTable([7, "x", 1.0]).RetData
    assert list(table) == ["theta_max", "1", "2", "7", "x", "1.0"]
    assert cell.dev._cali_tbl == table and cell.sent() == []


def test_calibration_placeholder_is_the_stored_table_itself(make_cell):
    dev = make_cell("xelt").dev
    t = dev.getCaliTable([1]).RetData
    assert "2" not in t
    dev.getCaliTable([2])
    # The table handed out earlier shows the entry added since: it is the stored one.
    assert "2" in t and t is dev.getCaliTable([]).RetData and t is dev._cali_tbl
    # So are its entries: an edit through one holder is seen through every other.
    t["1"]["TX"]["HORIZON"][0] = -6
    assert dev.getCaliTable([]).RetData["1"]["TX"]["HORIZON"] == [-6, 0]
    # It is the dict a script serialises, as the result holding it is.
    assert isinstance(t, dict) and isinstance(t["1"]["TX"]["HORIZON"], list)
    text = json.dumps(t)
    assert json.loads(text) == t and json.loads(dev.getCaliTable([]).toJson())["RetData"] == t
    # Asking again for a slot replaces its entry with a fresh copy of the template.
    assert dev.getCaliTable([1]).RetData["1"]["TX"]["HORIZON"] == [-8, 0]


def test_slot_entries_count_by_their_str_text(make_cell):
    # Plain ints are written without str() up to 64 bits; the keys show the text each entry
    # became, which must be str()'s at and past the 64-bit ends and for every other kind.
    cell = make_cell("xelt", init=False)
    entries = [0, -1, 4, 2**63 - 1, -(2**63), 2**63, -(2**63) - 1, 10**30,
               True, False, Third(1), 2.0, "07", CellRFMode.RX]  # fmt: skip
    table = cell.dev.getCaliTable(entries).RetData
    assert list(table)[1:] == [str(e) for e in entries]


# ---- beams, attenuation, slot groups ----------------------------------------------------------


@pytest.mark.parametrize(
    "call, sent",
    [
        (lambda d: d.setBeamAngle(3, 30, 0, CellRFMode.TX, POL.HORIZON, [1, 2]),
         "SETBEAM 3,30,0,0,3"),
        (lambda d: d.setBeamAngle(1.5, -20, 45.0, CellRFMode.RX, POL.HORIZON),
         "SETBEAM 1.5,-20,45.0,2,15"),
        (lambda d: d.setFlexibleBeam(0, 15, 90, CellRFMode.RX, POL.VERTICAL, [(0, 0), (7, 7)]),
         "SETBEAM 0,15,90,3,0,0,7,7"),
        (lambda d: d.setFlexibleBeam(0, 15, 90, CellRFMode.TX, POL.VERTICAL,
                                     [(0, 0), (1, 1), (2, 2)]), "SETBEAM 0,15,90,1"),
        (lambda d: d._setBeamBase(1, 2, 3, CellRFMode.TX, POL.VERTICAL, 9), "SETBEAM 1,2,3,1,9"),
        (lambda d: d.setAmpAttenuation(CellRFMode.TX, POL.HORIZON, 5, 7, [1]),
         "AMP_IC_CTRL 1,1,7,7,7,7,5,0,0,0,0,0"),
        (lambda d: d.setAmpAttenuation(CellRFMode.RX, POL.VERTICAL, 5, 7, [2]),
         "AMP_IC_CTRL 2,2,0,0,0,0,0,7,7,7,7,5"),
        (lambda d: d.setAmpAttenuation(CellRFMode.TX), "AMP_IC_CTRL 15,1,15,15,15,15,15,15,15,15,15,15"),
        (lambda d: d.setUdAttenuation(CellRFMode.TX, ud_att_step=[3, 4]), "TX_USER_ATT 15,3,4"),
        (lambda d: d.setUdAttenuation(CellRFMode.RX, ud_att_step=6, slots=[2]), "RX_USER_ATT 2,6"),
        (lambda d: d.disableSlot(True, CellRFMode.TX, POL.HORIZON), "DISable_SLOT True,0,15"),
        (lambda d: d.disableSlot(0, CellRFMode.RX, POL.VERTICAL, [3]), "DISable_SLOT False,3,4"),
    ],
)  # fmt: skip
def test_commands(make_cell, call, sent):
    cell = make_cell("xelt")
    r = call(cell.dev)
    assert (r.RetCode, r.RetData) == (RetCode.OK, None), r.RetMsg
    assert cell.sent() == [sent]


@pytest.mark.parametrize(
    "call, code, msg",
    [
        (lambda d: d.setBeamAngle(), RetCode.ERROR_BF_BEAM, "Not allow dual setting"),
        (lambda d: d.setBeamAngle(polar=POL.HORIZON), RetCode.ERROR_BF_RFMODE,
         "Invalid RFMode for setBeam: STANDBY"),
        (lambda d: d.setFlexibleBeam(), RetCode.ERROR_BF_BEAM, "Not allow dual setting"),
        (lambda d: d.setAmpAttenuation(CellRFMode.STANDBY), RetCode.ERROR_BF_RFMODE,
         "Invalid RFMode for setBeam: STANDBY"),
        (lambda d: d.setUdAttenuation(CellRFMode.TX), RetCode.ERROR_CMD_PARAM,
         "Invalid ud_att_step: TX takes two attenuation values"),
        (lambda d: d.setUdAttenuation(CellRFMode.RX, ud_att_step=[1, 2]), RetCode.ERROR_CMD_PARAM,
         "Invalid ud_att_step: RX takes one integer attenuation value"),
        (lambda d: d.disableSlot(), RetCode.ERROR_BF_RFMODE, "Invalid RFMode for setBeam: STANDBY"),
        (lambda d: d.disableSlot(True, CellRFMode.TX), RetCode.ERROR_CMD, "Not allow dual setting"),
    ],
)  # fmt: skip
def test_refusals_before_sending(make_cell, call, code, msg):
    cell = make_cell("xelt")
    r = call(cell.dev)
    assert (r.RetCode, r.RetMsg) == (code, msg)
    assert cell.sent() == []


@pytest.mark.parametrize(
    "call, code, msg",
    [
        (lambda d: d.setBeamAngle(1, 2, 3, 99, POL.DUAL), RetCode.ERROR_BF_BEAM,
         "Not allow dual setting"),
        (lambda d: d.setFlexibleBeam(mode="TX"), RetCode.ERROR_BF_BEAM, "Not allow dual setting"),
        (lambda d: d._setBeamBase(1, 2, 3, 99, POL.DUAL, 15), RetCode.ERROR_BF_BEAM,
         "Not allow dual setting"),
        (lambda d: d.disableSlot(True, CellRFMode.STANDBY, 99), RetCode.ERROR_BF_RFMODE,
         "Invalid RFMode for setBeam: STANDBY"),
        (lambda d: d.setBeamAngle(1, 2, 3, 99, POL.HORIZON), ValueError, None),
        (lambda d: d.setFlexibleBeam(mode="TX", polar=POL.VERTICAL), TypeError, None),
        (lambda d: d.disableSlot(True, CellRFMode.TX, 99), ValueError, None),
    ],
)  # fmt: skip
def test_refusal_comes_before_converting_a_later_argument(make_cell, call, code, msg):
    # beams check DUAL before they read the mode; disableSlot checks STANDBY before the plane
    cell = make_cell("xelt")
    if isinstance(code, type):
        with pytest.raises(code):
            call(cell.dev)
    else:
        r = call(cell.dev)
        assert (r.RetCode, r.RetMsg) == (code, msg)
    assert cell.sent() == []


@pytest.mark.parametrize(
    "word, call, code, msg",
    [
        ("SETBEAM", lambda d: d.setBeamAngle(1, 2, 3, CellRFMode.TX, POL.HORIZON),
         RetCode.ERROR_BF_BEAM, f"[{SN}] Set Beam: TX to device and return error: 1"),
        ("AMP_IC_CTRL", lambda d: d.setAmpAttenuation(CellRFMode.TX),
         RetCode.ERROR_CMD, "Set Amp att to device and return error: 1"),
        ("TX_USER_ATT", lambda d: d.setUdAttenuation(CellRFMode.TX, ud_att_step=[1, 2]),
         RetCode.ERROR_CMD, "Set UDIC att to device and return error: 1"),
        ("DISable_SLOT", lambda d: d.disableSlot(True, CellRFMode.TX, POL.HORIZON),
         RetCode.ERROR_CMD, "Disable failed: 1"),
    ],
)  # fmt: skip
def test_device_refusals_are_errors(make_cell, word, call, code, msg):
    cell = make_cell("xelt")
    cell.sim.fail(word, refuse=1)
    r = call(cell.dev)
    assert (r.RetCode, r.RetMsg) == (code, msg)
    cell.sim.clear_faults()
    cell.sim.fail(word, close=True)
    r = call(cell.dev)
    assert r.RetCode is code and "ERROR_SEND_CMD" in r.RetMsg
    cell.sim.clear_faults()
    assert call(cell.dev).RetCode is RetCode.OK


@pytest.mark.parametrize(
    "call, sent",
    [
        (lambda d: d.setBeamAngle("3", 2.5, True, CellRFMode.TX, POL.HORIZON, [1]),
         "SETBEAM 3,2.5,True,0,1"),
        (lambda d: d.setFlexibleBeam(float("nan"), 0, "x", CellRFMode.RX, POL.VERTICAL,
                                     [("0", 1), (2, 3.0)]), "SETBEAM nan,0,x,3,0,1,2,3.0"),
        (lambda d: d._setBeamBase(1, 2, 3, CellRFMode.TX, POL.VERTICAL, 99), "SETBEAM 1,2,3,1,99"),
        (lambda d: d._setBeamBase(1, 2, 3, CellRFMode.TX, POL.VERTICAL, "15"), "SETBEAM 1,2,3,1"),
        (lambda d: d.setAmpAttenuation(CellRFMode.TX, POL.HORIZON, "5", 2.0, [1]),
         "AMP_IC_CTRL 1,1,2.0,2.0,2.0,2.0,5,0,0,0,0,0"),
        (lambda d: d.setUdAttenuation(CellRFMode.TX, ud_att_step=("a", None), slots=[1]),
         "TX_USER_ATT 1,a,None"),
        (lambda d: d.setUdAttenuation(CellRFMode.RX, ud_att_step=True, slots=[1]),
         "RX_USER_ATT 1,True"),
        (lambda d: d.setUdAttenuation(CellRFMode.RX, ud_att_step=10**20, slots=[1]),
         "RX_USER_ATT 1,100000000000000000000"),
    ],
)  # fmt: skip
def test_caller_values_go_in_their_text_form(make_cell, call, sent):
    # The values go to the device as given (the device checks them; the simulator refuses
    # what is no number).
    cell = make_cell("xelt")
    call(cell.dev)
    assert cell.sent() == [sent]


class Tenth(float):
    """A script's float whose text form is no number."""

    def __str__(self):
        return "1/10"


# A number of each kind a script passes, and the text its field goes out in: str() of the value
# for Python's and numpy's numbers (a 32-bit float's "0.1", not the double nearest it), the value's
# int or float for a Fraction, a Decimal and a number whose str() is no number.
NUMBER_TEXTS = [
    (np.float32(0.1), "0.1"),
    (np.float32(2.5), "2.5"),
    (np.float64(0.1), "0.1"),
    (np.float16(0.3), "0.3"),
    (np.int8(-7), "-7"),
    (np.int64(2**40), "1099511627776"),
    (np.uint64(2**64 - 1), "18446744073709551615"),
    (0.1, "0.1"),
    (1e16, "1e+16"),
    (7, "7"),
    (True, "True"),
    (np.True_, "True"),
    (np.False_, "False"),
    (Third(9), "3"),
    (Tenth(0.1), "0.1"),
    (Fraction(1, 2), "0.5"),
    (Decimal("2.50"), "2.5"),
]


@pytest.mark.parametrize(
    "value, text", NUMBER_TEXTS, ids=[f"{type(v).__name__}-{t}" for v, t in NUMBER_TEXTS]
)
def test_numbers_go_in_the_text_form_of_the_value_passed(make_cell, value, text):
    cell = make_cell("xelt")
    cell.dev.setBeamAngle(value, value, 0, CellRFMode.TX, POL.HORIZON, [1])
    cell.dev.setUdAttenuation(CellRFMode.TX, ud_att_step=[value, 1], slots=[2])
    cell.dev.setAmpAttenuation(CellRFMode.TX, POL.HORIZON, value, 2, [1])
    assert cell.sent() == [
        f"SETBEAM {text},{text},0,0,1",
        f"TX_USER_ATT 2,{text},1",
        f"AMP_IC_CTRL 1,1,2,2,2,2,{text},0,0,0,0,0",
    ]


@pytest.mark.parametrize("bad", ["1\r\nIAPEnable 1", "2\n", "\r", "1,9"])
def test_a_text_that_cannot_be_a_field_never_reaches_a_command(make_cell, bad):
    cell = make_cell("xelt")
    for call in (
        lambda d: d.setBeamAngle(bad, 0, 0, CellRFMode.TX, POL.HORIZON),
        lambda d: d.setFlexibleBeam(0, 0, 0, CellRFMode.TX, POL.HORIZON, [(bad, 0), (1, 1)]),
        lambda d: d.setAmpAttenuation(CellRFMode.TX, POL.HORIZON, bad),
        lambda d: d.setUdAttenuation(CellRFMode.TX, POL.HORIZON, [1, bad]),
    ):
        r = call(cell.dev)
        assert r.RetCode is RetCode.ERROR_CMD_PARAM and repr(bad) in r.RetMsg
    assert cell.sent() == []


@pytest.mark.parametrize(
    "call",
    [
        lambda d: d.switchChannel(1, True),
        lambda d: d.switchChannel(),
        lambda d: d.setIcComGain(POL.HORIZON, 1, 3),
        lambda d: d.setChannelGainPhase(1, 2, 3),
        lambda d: d.setIcChannelGain(1, [1, 1, 1, 1]),
    ],
)
def test_store_operations_fail_on_the_slot_cell(make_cell, call):
    # The slot cell builds no configuration stores and loads no calibration: the operations it
    # inherits that need them fail, and send nothing.
    cell = make_cell("xelt")
    assert cell.dev.setRFMode(CellRFMode.TX).RetCode is RetCode.OK
    cell.sim.commands.clear()
    try:
        r = call(cell.dev)
    except (KeyError, AttributeError, TypeError, IndexError):
        pass
    else:
        assert r.RetCode is not RetCode.OK
    assert cell.sent() == []


# ---- converter state and reference clock ----------------------------------------------------------


def test_lo_state_and_reference_source(make_cell, named_log):
    cell = make_cell("xelt", lo_states=["UNLOCK"], ref_source=1)
    log = named_log(CLASS)
    assert cell.dev.getUDState().RetData is UD_PLO.UNLOCK
    r = cell.dev.getUDState(True)
    assert r.RetData == UD_PLO.UNLOCK.value and type(r.RetData) is int
    assert cell.dev.getRefConfig().RetData is UD_REF.EXTERNAL
    r = cell.dev.getRefConfig(returnIntSource=True)
    assert r.RetData == 1 and type(r.RetData) is int
    assert log.messages("INFO")[-1] == f"[{SN}] Get reference source: UD_REF.EXTERNAL"
    cell.sim.fail("GET_REF_CONFIG", close=True)
    log.clear()
    assert cell.dev.getRefConfig().RetCode is not RetCode.OK and log.messages("INFO") == []
    cell.sim.lo_states = ["x"]
    assert cell.dev.getUDState().RetCode is RetCode.ERROR_UD_STATE


def test_reference_source_without_wait(make_cell, named_log):
    cell = make_cell("xelt")
    log = named_log(CLASS)
    r = cell.dev.setRefSource(UD_REF.EXTERNAL, ext_ref_freq=10.5)
    assert (r.RetCode, r.RetData) == (RetCode.OK, 0)
    assert cell.sent() == ["SET_REF_CONFIG 1"] and cell.sim.ref_source == 1
    assert log.messages("INFO")[0] == f"[{SN}] Setting reference source to UD_REF.EXTERNAL: 10kHz"
    for freq, shown in ((-0.5, "0"), (1e19, "10000000000000000000")):
        log.clear()
        cell.dev.setRefSource(UD_REF.EXTERNAL, ext_ref_freq=freq)
        assert log.messages("INFO")[0] == (
            f"[{SN}] Setting reference source to UD_REF.EXTERNAL: {shown}kHz"
        )
    cell.clear()
    cell.sim.fail("SET_REF_CONFIG", refuse=2)
    r = cell.dev.setRefSource(0, timeout=3)
    assert r.RetCode is RetCode.ERROR_REF_CHANGE and r.RetMsg.endswith("return error: 2")
    assert cell.sent("GET_LO_STATUS") == []
    with pytest.raises(ValueError):
        cell.dev.setRefSource(7)


@pytest.mark.parametrize(
    "freq, error", [(float("nan"), ValueError), (float("inf"), OverflowError), (-float("inf"), OverflowError)]
)  # fmt: skip
def test_reference_frequency_that_is_no_whole_number(make_cell, named_log, freq, error):
    cell = make_cell("xelt")
    log = named_log(CLASS)
    with pytest.raises(error, match="cannot convert float"):
        cell.dev.setRefSource(UD_REF.EXTERNAL, ext_ref_freq=freq)
    assert cell.sent() == [] and log.messages("INFO") == []


@pytest.mark.parametrize("fault", [dict(close=True), dict(silent=True)])
@pytest.mark.parametrize(
    "call",
    [lambda d: d._setRefConfig(UD_REF.EXTERNAL), lambda d: d.setRefSource(UD_REF.EXTERNAL),
     lambda d: d.setRefSource(UD_REF.EXTERNAL, timeout=3)],
)  # fmt: skip
def test_failed_reference_send_is_answered_as_the_link_gave_it(make_cell, call, fault):
    cell = make_cell("xelt")
    cell.sim.fail("SET_REF_CONFIG", **fault)
    with silence(cell.conn, applies="silent" in fault):
        r = call(cell.dev)
    # the link's own result: its code and message, no refusal of the operation's own
    assert r.RetCode.name.startswith("ERROR_SEND_CMD") and r.RetData is None
    assert r.RetMsg.startswith("TCP cmd exception: ")
    assert set(cell.sent()) == {"SET_REF_CONFIG 1"}  # no wait after a failed send


@pytest.mark.parametrize(
    "timeout, polls, shown",
    [(3, 11, "3.0"), (0.9, 5, "1.2"), (1, 5, "1.2"), (1.8, 7, "1.8"), (-1, 1, "0.0")],
)
def test_reference_wait_times_out(make_cell, fast_clock, timeout, polls, shown):
    cell = make_cell("xelt", lo_states=["UNLOCK"])
    r = cell.dev.setRefSource(UD_REF.EXTERNAL, timeout=timeout)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_REF_CHANGE,
        f"Reference source changing timeout for {shown}s",
    )
    assert len(cell.sent("GET_LO_STATUS")) == polls


@pytest.mark.parametrize(
    "states, polls, code",
    [
        (["LOCK", "LOCK"], 2, RetCode.OK),
        (["UNLOCK", "LOCK", "LOCK"], 3, RetCode.OK),
        (["LOCK", "UNLOCK", "LOCK", "LOCK"], 4, RetCode.OK),
        (["LOCK", "UNLOCK"] * 20, 11, RetCode.ERROR_REF_CHANGE),  # never two in a row
    ],
)
def test_reference_wait_needs_two_locked_polls(
    make_cell, fast_clock, named_log, states, polls, code
):
    cell = make_cell("xelt", lo_states=states)
    log = named_log(CLASS)
    r = cell.dev.setRefSource(UD_REF.INTERNAL, timeout=3)
    assert r.RetCode is code and len(cell.sent("GET_LO_STATUS")) == polls
    if code is RetCode.OK:
        assert log.messages("INFO")[-1] == (
            f"[{SN}] Reference source changed to UD_REF.INTERNAL successfully"
        )


def test_reference_wait_goes_on_over_failed_polls(make_cell, fast_clock):
    cell = make_cell("xelt", lo_states=["LOCK"])
    cell.sim.fail("GET_LO_STATUS", count=2, close=True)
    r = cell.dev.setRefSource(UD_REF.EXTERNAL, timeout=3)
    assert r.RetCode is RetCode.OK
    cell.sim.lo_states = ["garbled"]
    cell.sim.lo_polls = 0
    r = cell.dev.setRefSource(UD_REF.EXTERNAL, timeout=3)
    assert r.RetCode is RetCode.ERROR_UD_STATE


def test_fast_parallel_mode(make_cell):
    cell = make_cell("xelt")
    assert cell.dev.setFastParallelMode(True).RetCode is RetCode.OK
    assert cell.sent() == ["QUERY_TR_Rel_STatus?", "Rel_TR 1"]
    assert cell.dev.getFastParallelMode().RetData is True
    assert cell.dev.setLOFreq(1000.9).RetCode is RetCode.OK
    assert cell.sent()[-1] == "PLO_FREQ_CTRL 1000"
