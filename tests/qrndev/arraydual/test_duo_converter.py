"""The box's converter through the Python API against the simulated box: construction and its
firmware-dependent ranges, frequencies and their limits, reference source and lock, system and
LO status (also in web mode), converter gain, the harmonic check."""

import inspect
import logging

import numpy as np
import pytest
from quelvor.commonkit import VER, RetCode
from quelvor.qrndev.arraydual import POL, CellRFMode, StrellDuo
from quelvor.QRNPublic import DUT_SYSTEM_STATE, UD_PLO
from sim.timeouts import SILENCE_AMID_ANSWERS, silence


@pytest.mark.parametrize(
    "fw, if_range, lo_range",
    [
        ("1.0.0", (5000000, 8000000), (18000000, 24000000)),
        ("v1.0.0", (5000000, 8000000), (18000000, 24000000)),
        ("0.9.9.9", (5000000, 8000000), (18000000, 24000000)),
        ("1.0.0.0", (4000000, 10000000), (16000000, 25000000)),
        ("1.0.0.1", (4000000, 10000000), (16000000, 25000000)),
        ("1.1", (4000000, 10000000), (16000000, 25000000)),
    ],
)
def test_firmware_selects_the_if_range(make_duo, fw, if_range, lo_range):
    dev = make_duo(fw=fw, clear=False).dev
    assert dev.getUdRange().RetData == {"RF": (26000000, 29000000), "IF": if_range, "LO": lo_range}
    assert (dev._if_freq_min, dev._if_freq_max) == if_range
    assert (dev._lo_freq_min, dev._lo_freq_max) == lo_range
    assert dev._fw_ver == VER(fw)


def test_construction(make_duo, named_log):
    log = named_log("StrellDuo")
    box = make_duo(clear=False)
    assert box.sent() == ["FW_VER?"]
    assert ("DEBUG", "[DUO-0001] arraydual init") in log.named()
    dev = box.dev
    assert (dev._az_max, dev._el_max, dev._slot, dev._array_gain, dev._element_pattern) == (
        60, 30, 0, 18.06, 0.0)  # fmt: skip
    assert dev._dfu_support is True and dev._fpga_support is True
    assert dev.external_control_enabled is False and dev._beam_pattern_mgr is None
    assert dev._cmd_list["_setBeam"] == ("SETBEAM", dev._cmd_list["_getTRx"][1])
    assert dev._cmd_list["_getTRx"][0] == "TDD?"
    with pytest.raises(TypeError):
        StrellDuo("S", box.sim.host, 16, box.conn, interface=None)


def test_entries_by_name_are_the_boxs_own_entries(duo):
    entry = duo.dev._getTRx
    assert type(entry).__name__ == "_BoxEntry" and entry.name == "_getTRx"
    assert entry().RetCode is RetCode.OK
    assert duo.sent() == ["TDD?"]
    with pytest.raises(AttributeError, match="'StrellDuo' object has no attribute '_nothing'"):
        _ = duo.dev._nothing


# What a box entry called by name takes as its argument: a text, or an integer of any kind
# (bool, the library's and a script's integer enumerations, numpy's integers), written in decimal.
ENTRY_ARGUMENTS_TAKEN = [
    ("7", "ExtCtrl_EN? 7"),
    (7, "ExtCtrl_EN? 7"),
    (-2**70, f"ExtCtrl_EN? {-2**70}"),
    (True, "ExtCtrl_EN? 1"),
    (np.int64(5), "ExtCtrl_EN? 5"),
    (np.uint8(200), "ExtCtrl_EN? 200"),
    (CellRFMode.RX, "ExtCtrl_EN? 1"),
    (POL.POL_2, f"ExtCtrl_EN? {int(POL.POL_2)}"),
    (None, "ExtCtrl_EN?"),
]  # fmt: skip


@pytest.mark.parametrize("arg, text", ENTRY_ARGUMENTS_TAKEN, ids=repr)
def test_a_box_entry_takes_a_text_or_an_integer(duo, arg, text):
    duo.dev._getExtCtrl(arg)  # the box refuses a query with an argument: only what went counts
    assert duo.sent() == [text]


def test_a_box_entry_refuses_other_arguments_and_declares_what_it_takes(duo):
    entry = duo.dev._getExtCtrl
    for arg, kind in [(7.5, "float"), (b"x", "bytes"), ([1, 2], "list"), (np.float64(2), "float")]:
        with pytest.raises(TypeError) as e:
            entry(arg)
        assert str(e.value) == f"_getExtCtrl() takes its argument as str or int, not {kind}"
    with pytest.raises(TypeError, match=r"^_getExtCtrl\(\) takes from 0 to 1 positional"):
        entry(1, 2)
    with pytest.raises(TypeError, match=r"^_getExtCtrl\(\) got an unexpected keyword .*'delay'"):
        entry(delay=1)
    assert duo.sent() == []
    # The one declaration of the call, as help() and the typed stubs show it.
    declared = inspect.signature(entry)
    assert str(declared) == (
        "(value: str | int | None = None, /, *, user_delay: float | typing.SupportsFloat = 0)"
        " -> quelvor.commonkit.RetType"
    )
    assert declared == inspect.signature(duo.dev._getTRx)
    assert entry(user_delay=0).RetCode is RetCode.OK
    assert duo.sent() == ["ExtCtrl_EN?"]


def test_a_failed_firmware_query_keeps_the_narrow_range(make_duo):
    box = make_duo(clear=False)
    box.sim.fail("FW_VER?", silent=True)
    with silence(box.conn, timeout=SILENCE_AMID_ANSWERS):
        dev = StrellDuo("DUO-0001", box.sim.host, 16, box.conn)
    assert dev._fw_ver is None
    assert (dev._if_freq_min, dev._if_freq_max) == (5000000, 8000000)


@pytest.mark.parametrize(
    "call, arg, text",
    [
        ("setLoFreq", 16000000, "SET_LO_FREQ 16000000"),
        ("setLoFreq", 25000000, "SET_LO_FREQ 25000000"),
        ("setLoFreq", None, "SET_LO_FREQ 21000000"),
        ("setRFFreq", 26000000, "SET_RF_FREQ 26000000"),
        ("setRFFreq", 28000000.7, "SET_RF_FREQ 28000000"),
        ("setRFFreq", None, "SET_RF_FREQ 28000000"),
        ("setRefSource", 2, "SET_REF_CONFIG 2"),
        ("setRefSource", None, "SET_REF_CONFIG 0"),
    ],
)
def test_sets_send_their_values(duo, call, arg, text):
    r = getattr(duo.dev, call)() if arg is None else getattr(duo.dev, call)(arg)
    assert r.RetCode is RetCode.OK and r.RetData == "0"
    assert duo.sent() == [text]


@pytest.mark.parametrize(
    "call, arg, code, message",
    [
        ("setLoFreq", 15999999, RetCode.ERROR_UD_FREQ,
         "Invalid frequency: 15999999 (16000000 - 25000000)"),
        ("setRFFreq", 29000001, RetCode.ERROR_UD_FREQ,
         "Invalid frequency: 29000001 (26000000 - 29000000)"),
        ("setRefSource", 3, RetCode.ERROR_INVALID_PARAMETER,
         "Invalid reference source value: 3. Valid values: [0, 1, 2]"),
    ],
)  # fmt: skip
def test_refused_values_send_nothing(duo, named_log, call, arg, code, message):
    r = getattr(duo.dev, call)(arg)
    assert (r.RetCode, r.RetMsg) == (code, message)
    assert duo.sent() == []
    assert f"[DUO-0001] {message}" in named_log("StrellDuo").messages(logging.ERROR)


def test_argument_kinds_of_the_sets(duo):
    with pytest.raises(TypeError, match="lo_freq"):
        duo.dev.setLoFreq("21000000")
    with pytest.raises(TypeError):
        duo.dev.setRFFreq(28000000, 1)
    assert duo.sent() == []


def test_a_failed_set_is_logged_and_handed_back(duo, named_log):
    duo.sim.fail("SET_RF_FREQ", refuse=True)
    r = duo.dev.setRFFreq(27000000)
    assert r.RetCode is RetCode.ERROR_SEND_CMD
    assert f"[DUO-0001] Failed to set RF frequency: 27000000 (error: {int(r.RetCode)})" in (
        named_log("StrellDuo").messages(logging.ERROR)
    )


def test_frequency_reads_give_the_reply_text(duo):
    duo.dev.setLoFreq(22000000)
    assert duo.dev.getLoFreq().RetData == "22000000"
    assert duo.dev.getRFFreq().RetData == "28000000"


LONG_DIGITS = "7" * 300_000
ESCAPES = "\x1b" * 200_000
# A line separator is white space: the text around them keeps them inside the reply.
SEPARATORS = "a" + "\u2028a" * 75_000


@pytest.mark.parametrize(
    "reply, shown",
    [
        # Within a few KiB a reply is quoted whole, as ever.
        ("22000000", "22000000"),
        ("9" * 3000, "9" * 3000),
        # Longer: its head, escaped, and its length.
        (LONG_DIGITS, "7" * 512 + "... (300000 bytes in all)"),
        (ESCAPES, "\\x1b" * 512 + "... (200000 bytes in all)"),
        (SEPARATORS, "a" + "\\u2028a" * 127 + "\\u2028... (300001 bytes in all)"),
    ],
    ids=["short", "3 kB", "300 kB of digits", "escapes", "line separators"],
)
def test_a_long_reply_makes_no_long_log_line(duo, caplog, named_log, reply, shown):
    """A family's read whose reply is hundreds of KiB, with every logger at DEBUG: the result
    carries the reply whole, and no record of the log is longer than a few KiB."""
    named_log("Comm")
    log = named_log("StrellDuo")
    duo.sim.reply("GET_LO_FREQ", reply)
    assert duo.dev.getLoFreq().RetData == reply
    assert f"[DUO-0001] Get lo frequency: {shown} kHz" in log.messages(logging.DEBUG)
    assert max(len(r.getMessage()) for r in caplog.records) < 8192


@pytest.mark.parametrize(
    "word, reply, call, code, data, message",
    [
        ("GET_SYS_STATUS", "0", "getSysStatus", RetCode.OK, DUT_SYSTEM_STATE.NORMAL, None),
        ("GET_SYS_STATUS", "17", "getSysStatus", RetCode.OK, DUT_SYSTEM_STATE.SYS_ERROR, None),
        ("GET_SYS_STATUS", " 17 ", "getSysStatus", RetCode.OK, DUT_SYSTEM_STATE.SYS_ERROR, None),
        ("GET_SYS_STATUS", "5", "getSysStatus", RetCode.ERROR, None,
         "Unknown system status value: 5"),
        ("GET_LO_STATUS", "0", "getLoStatus", RetCode.OK, UD_PLO.LOCK, None),
        ("GET_LO_STATUS", "17", "getLoStatus", RetCode.OK, UD_PLO.UNLOCK, None),
        ("GET_LO_STATUS", "1", "getLoStatus", RetCode.ERROR, None, "Unknown LO status value: 1"),
    ],
)  # fmt: skip
def test_status_reads(duo, word, reply, call, code, data, message):
    duo.sim.reply(word, reply)
    r = getattr(duo.dev, call)()
    assert (r.RetCode, r.RetData, r.RetMsg) == (code, data, message)
    if data is not None:
        assert r.RetData is data


@pytest.mark.parametrize(
    "word, reply, call, message",
    [
        ("GET_SYS_STATUS", "abc", "getSysStatus", "invalid literal for int() with base 10: 'abc'"),
        ("GET_LO_STATUS", "1.0", "getLoStatus", "invalid literal for int() with base 10: '1.0'"),
        ("GET_REF_CONFIG", "7", "getRefSource", "7 is not a valid _REF_SOURCE"),
        ("GET_REF_CONFIG", "x", "getRefSource", "invalid literal for int() with base 10: 'x'"),
        ("GET_REF_STATUS", "on", "getRefSource", "invalid literal for int() with base 10: 'on'"),
    ],
)
def test_replies_that_do_not_read_as_integers_raise(duo, word, reply, call, message):
    duo.sim.reply(word, reply)
    with pytest.raises(ValueError) as e:
        getattr(duo.dev, call)()
    assert str(e.value) == message


@pytest.mark.parametrize(
    "word, reply, call, data",
    [
        ("GET_SYS_STATUS", "17", "getSysStatus", {"status": "SYS_ERROR"}),
        ("GET_SYS_STATUS", "0", "getSysStatus", {"status": "SYS_NORMAL"}),
        ("GET_LO_STATUS", "17", "getLoStatus", {"status": "LO_UNLOCKED"}),
        ("TDD?", "2", "getRFMode", {"mode": "RX"}),
    ],
)
def test_web_mode_reads_give_maps_of_names(web_duo, word, reply, call, data):
    assert web_duo.dev.is_web_mode
    web_duo.sim.reply(word, reply)
    assert getattr(web_duo.dev, call)().RetData == data


@pytest.mark.parametrize(
    "source, locked, data",
    [
        (1, True, {"source": "EXTERNAL_10M", "status": "REF_LOCKED"}),
        (2, True, {"source": "EXTERNAL_100M", "status": "REF_LOCKED"}),
        (0, True, {"source": "INTERNAL", "status": "REF_LOCKED"}),
        (1, False, {"source": "EXTERNAL_10M", "status": "REF_UNLOCKED"}),
    ],
)
def test_reference_source_and_lock(duo, source, locked, data):
    duo.dev.setRefSource(source)
    duo.sim.ref_locked = locked
    r = duo.dev.getRefSource()
    assert r.RetCode is RetCode.OK and r.RetData == data and list(r.RetData) == ["source", "status"]


def test_reference_read_failures(duo):
    duo.sim.fail("GET_REF_CONFIG", refuse=True, count=1)
    r = duo.dev.getRefSource()
    assert r.RetCode is RetCode.ERROR_UD_STATE
    assert r.RetMsg == f"Failed to get reference source (error: {int(RetCode.ERROR_SEND_CMD)})"
    assert duo.sent("GET_REF_STATUS") == []
    # A lock value the box does not report is not taken for a lock.
    duo.sim.reply("GET_REF_STATUS", "5")
    r = duo.dev.getRefSource()
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_UD_STATE,
        "Unknown reference lock status value: 5",
    )


@pytest.mark.parametrize(
    "polar, mode, gain, argument",
    [
        (POL.POL_1, CellRFMode.TX, 20, "0,120"),
        (POL.POL_2, CellRFMode.RX, 0, "3,200"),
        (POL.POL_1, CellRFMode.RX, 30, "2,80"),
        (POL.POL_2, CellRFMode.TX, 0.125, "1,200"),
        (0, 0, 0.375, "0,198"),
        (1.9, 0, 10, "1,160"),
    ],
)
def test_converter_gain(duo, polar, mode, gain, argument):
    assert duo.dev.setUdGain(polar, mode, gain).RetCode is RetCode.OK
    assert duo.sent() == [f"SET_UDIC_ATT {argument}"]
    assert duo.sim.ud_att[int(argument.split(",")[0])] == int(argument.split(",")[1])


@pytest.mark.parametrize(
    "polar, mode, gain, message",
    [
        (2, 9, 99, "Invalid polarization value: 2. Valid values: POL.POL_1 (0), POL.POL_2 (1)"),
        (POL.POL_H, 0, 0, "Invalid polarization value: 2. Valid values: POL.POL_1 (0), "
         "POL.POL_2 (1)"),
        (0, CellRFMode.STANDBY, 0, f"Invalid RF mode value: {CellRFMode.STANDBY.value}. Valid "
         "values: CellRFMode.TX (0), CellRFMode.RX (1)"),
        (0, 0, 30.0001, "Invalid TX gain: 30.0001 dB. Valid range: 0-30 dB"),
        (0, 1, -0.0001, "Invalid TX gain: -0.0001 dB. Valid range: 0-30 dB"),
    ],
)  # fmt: skip
def test_converter_gain_refusals(duo, polar, mode, gain, message):
    r = duo.dev.setUdGain(polar, mode, gain)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_INVALID_PARAMETER, message)
    assert duo.sent() == []


def test_a_failed_converter_gain_names_the_gain(duo):
    duo.sim.fail("SET_UDIC_ATT", refuse=True)
    r = duo.dev.setUdGain(POL.POL_1, CellRFMode.TX, 20)
    assert r.RetCode is RetCode.ERROR
    assert r.RetMsg == f"Failed to set UD gain: 20.0 dB (error: {int(RetCode.ERROR_SEND_CMD)})"


@pytest.mark.parametrize(
    "lo, if_freq, bw, window",
    [
        (22000000, 6000000, 2000000, (22000000 / 4 - 2020000, 22000000 / 4 + 2020000)),
        (22000000, 7520000, 2000000, (3480000.0, 7520000.0)),  # on the window's end
        (24000000, 3000000, 0, (24000000 / 8 - 20000, 24000000 / 8 + 20000)),
        (20000000, 13000000, 100000, None),
    ],
)
def test_harmonic_check(duo, named_log, lo, if_freq, bw, window):
    r = duo.dev.checkHarmonic(lo, if_freq, bw)
    assert r.RetCode is RetCode.OK
    if window is None:
        assert (r.RetData, r.RetMsg) == (False, None)
        return
    message = f"Harmonic warning <LO:{lo},IF:{if_freq}> by IF range: ({window[0]!r}, {window[1]!r})"
    assert (r.RetData, r.RetMsg) == (True, message)
    assert f"[DUO-0001] {message}" in named_log("StrellDuo").messages(logging.WARNING)
    assert duo.sent() == []
