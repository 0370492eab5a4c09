"""The converter base against the simulated text converter: the module's names, construction and
the set-up, the limit and range replies, the injection LO, and tuning with its equation check,
harmonic windows and reply codes."""

import logging

import pytest
import quelvor.qrndev.freqblock as freqblock
import quelvor.qrndev.freqcase as freqcase
import quelvor.qrndev.freqmodule as freqmodule
import quelvor.qrndev.freqshift as freqshift
from quelvor.commonkit import VER, RetCode, RetType
from quelvor.linkhub import _TCPConn
from quelvor.qrndev.freqshift import UDConverter
from quelvor.QRNPublic import UD_REF, DevInterface, QRNDevType
from sim.received import received

IF_LIMITS = {"min": 1000000, "max": 8000000}


def test_the_variant_modules_take_every_public_name_of_the_base():
    names = set(freqshift.__all__)
    assert {"UDConverter", "RetType", "VER", "RspType", "UDFreq", "UD_REF", "Device"} <= names
    for module in (freqcase, freqblock):
        for name in names:
            assert getattr(module, name) is getattr(freqshift, name), (module.__name__, name)
    assert freqmodule.UDConverter is UDConverter
    assert issubclass(freqmodule.Pikar, UDConverter)
    assert freqshift.RetType is RetType and freqshift.VER is VER
    assert [(m.name, m.value) for m in freqshift._Ref_Type] == [
        ("INTERNAL", 0),
        ("INTERNAL_OUT_10M", 1),
        ("INTERNAL_OUT_100M", 2),
        ("EXTERNAL_IN_10M", 3),
        ("EXTERNAL_IN_100M", 4),
    ]
    with pytest.raises(ValueError):
        freqshift._Ref_Type(5)


def test_construction_runs_no_set_up(converter_sim, named_log):
    log = named_log("UDConverter")
    sim = converter_sim()
    conn = _TCPConn(sim.host)
    try:
        dev = UDConverter("UDC-0001", sim.host, QRNDevType.DEV_PIKAR_USB.value, conn)
        assert log.named() == [("DEBUG", "[UDC-0001] freqshift init")]
        assert received(sim.commands, device=sim.device) == []
        for field in ("_ud_limit_dict", "_ud_range_dict", "_ref", "_ref_internal", "_ud_type"):
            with pytest.raises(AttributeError):
                getattr(dev, field)
        assert str(dev._fw_ver) == "v0.0.0"
        with pytest.raises(TypeError):
            UDConverter("UDC-0001", sim.host, 23, connection=conn)
    finally:
        conn.closeConnection()


def test_set_up_reads_versions_limits_and_state(base, named_log):
    log = named_log("UDConverter")
    unit = base(fw="1.4.2", hw="HW-7")
    dev = unit.dev
    assert unit.sent() == [
        "FW_VER?",
        "HW_VER?",
        "GET_LO_CAPABILITY",
        "GET_LO_RANGE",
        "GET_ALL_STATUS",
    ]
    assert dev._fw_ver == VER("1.4.2")
    assert dev._ud_type is QRNDevType.DEV_PIKAR_USB
    messages = log.messages()
    assert "[UDC-0001] DEV_PIKAR_USB: HW-7, FW: v1.4.2" in messages
    assert "[UDC-0001] freqshift init done" in messages
    assert messages[-1] == (
        "[UDC-0001] Current state: {'SYSTEM': <PIKAR_SYS.NORMAL: 0>, 'PLO_LOCK': "
        "<UD_PLO.LOCK: 0>, 'REF_LOCK': <UD_REF.INTERNAL: 0>}"
    )
    limit, rng = dev._ud_limit_dict, dev._ud_range_dict
    assert list(limit) == ["IFFreq", "UDFreq", "RFFreq"]
    assert limit == {
        "IFFreq": IF_LIMITS,
        "UDFreq": {"min": 5000000.0, "max": 50000000.0},
        "RFFreq": {"min": 5000000.0, "max": 50000000.0},
    }
    assert type(limit["UDFreq"]["min"]) is float and type(limit["IFFreq"]["min"]) is int
    assert rng["UDFreq"] == {"min": 6000000.0, "max": 45000000.0}
    # Separate maps with equal values, never one object twice.
    assert limit["UDFreq"] is not limit["RFFreq"] and limit["IFFreq"] is not rng["IFFreq"]
    assert dev.getUDFreqLimit().RetData is dev._ud_limit_dict


def test_reference_maps_hold_each_other(base):
    dev = base().dev
    assert dev._ref_internal == {"output": False, "supported_freq": [10000, 100000], "freq": 10000}
    assert dev._ref_external == {"supported_freq": [10000], "freq": 10000}
    assert dev._ref["source"] is UD_REF.INTERNAL
    assert dev._ref["INTERNAL"] is dev._ref_internal
    assert dev._ref["EXTERNAL"] is dev._ref_external
    dev._ref["INTERNAL"]["freq"] = 100000
    assert dev._ref_internal["freq"] == 100000
    dev._ref_external["freq"] = 12345
    assert dev._ref["EXTERNAL"]["freq"] == 12345


@pytest.mark.parametrize(
    "reply, expected",
    [
        ("1500, 2500 ,7", {"min": 1.5, "max": 2.5}),
        ("-1000,0", {"min": -1.0, "max": 0.0}),
        ("1500", IndexError),
        ("1500,", ValueError),
        ("a,b", ValueError),
        ("1,2,x", ValueError),  # further fields are read too
    ],
)
def test_limit_replies(base, reply, expected):
    unit = base()
    unit.sim.fail("GET_LO_CAPABILITY", reply=reply)
    if isinstance(expected, dict):
        r = unit.dev.getUDFreqLimit()
        assert r.RetCode is RetCode.OK
        assert unit.dev._ud_limit_dict["UDFreq"] == expected
        assert unit.dev._ud_limit_dict["RFFreq"] == expected
    else:
        # A reply that cannot be read raises; the maps keep what they held.
        with pytest.raises(expected):
            unit.dev.getUDFreqLimit()
        assert unit.dev._ud_limit_dict["UDFreq"] == {"min": 5000000.0, "max": 50000000.0}


def test_a_failed_range_query_leaves_its_map_with_the_if_entry(units):
    unit = units(UDConverter, "converter", QRNDevType.DEV_PIKAR_USB.value, DevInterface.LAN)
    unit.sim.fail("GET_LO_RANGE", reject=True)
    unit.dev._initDevStruct()
    assert unit.dev._ud_range_dict == {"IFFreq": IF_LIMITS}
    assert unit.dev._ud_limit_dict["UDFreq"] == {"min": 5000000.0, "max": 50000000.0}
    assert unit.sent()[-1] == "GET_ALL_STATUS"  # the set-up went on


def test_a_limit_reply_that_cannot_be_read_ends_the_set_up(units):
    unit = units(UDConverter, "converter", QRNDevType.DEV_PIKAR_USB.value, DevInterface.LAN)
    unit.sim.fail("GET_LO_CAPABILITY", reply="7")
    with pytest.raises(IndexError):
        unit.dev._initDevStruct()
    assert unit.sent()[-1] == "GET_LO_CAPABILITY"


@pytest.mark.parametrize(
    "devtype, limits",
    [
        (QRNDevType.DEV_SORVU, True),
        (QRNDevType.DEV_PIKAR_USB, True),
        (QRNDevType.DEV_RIS, True),
        (QRNDevType.DEV_UD_00E, False),
        (QRNDevType.DEV_UD_00F, False),
    ],
)
def test_only_the_converter_box_types_read_no_limits(units, devtype, limits):
    unit = units(UDConverter, "converter", devtype.value, DevInterface.LAN, setup=True)
    sent = ["GET_LO_CAPABILITY", "GET_LO_RANGE"] if limits else []
    assert unit.sent() == ["FW_VER?", "HW_VER?", *sent, "GET_ALL_STATUS"]
    assert hasattr(unit.dev, "_ref") is limits
    assert hasattr(unit.dev, "_ud_range_dict") is limits


def test_a_box_type_reads_no_limits(units):
    unit = units(UDConverter, "converter", QRNDevType.DEV_UD_00E.value, setup=True)
    assert unit.sent() == ["FW_VER?", "HW_VER?", "GET_ALL_STATUS"]
    assert unit.dev._ud_type is QRNDevType.DEV_UD_00E
    r = unit.dev.getUDFreqLimit()
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_METHOD_NOT_SUPPORT,
        "getUDFreqLimit is not supported by UDConverter",
    )


def test_an_unknown_firmware_version_stays_the_lowest(units, named_log):
    log = named_log("UDConverter")
    unit = units(UDConverter, "converter", QRNDevType.DEV_PIKAR_USB.value, DevInterface.LAN)
    unit.sim.fail("FW_VER?", reject=True)
    unit.dev._initDevStruct()
    assert unit.dev._fw_ver == VER("0.0.0")
    assert log.messages(logging.WARNING) == []
    assert "[UDC-0001] DEV_PIKAR_USB: 2.0, FW: v0.0.0" in log.messages()


def test_a_type_number_of_no_member_ends_the_set_up(units):
    unit = units(UDConverter, "converter", 999, DevInterface.LAN)
    with pytest.raises(ValueError):
        unit.dev._initDevStruct()


def test_injection_lo_and_the_deprecated_recommendation(base):
    unit = base()
    unit.clear()
    r = unit.dev.getInjectionLO(28000000, 2000000)
    assert r.RetCode is RetCode.OK and r.RetData == {"LSI": 26000000.0, "HSI": 30000000.0}
    assert type(r.RetData["LSI"]) is float
    assert unit.dev.getInjectionLO(1000, 3000).RetData["LSI"] == -2000.0
    r = unit.dev.getRecommendLO("anything", None, [])
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_METHOD_NOT_SUPPORT,
        "getRecommendLO is deprecated",
    )
    assert unit.sent() == []


@pytest.mark.parametrize(
    "reply, code, data, message",
    [
        ("24000000000", RetCode.OK, {"UDFreq": 24000000.0, "RFFreq": 0, "IFFreq": 0}, None),
        ("24000000500", RetCode.OK, {"UDFreq": 24000000.5, "RFFreq": 0, "IFFreq": 0}, None),
        ("24e9", RetCode.ERROR_CMD, None, "Exception"),
    ],
)
def test_frequency_read_back(base, reply, code, data, message):
    unit = base()
    unit.sim.fail("GET_LO_FREQ", reply=reply)
    r = unit.dev.getUDFreq()
    assert (r.RetCode, r.RetData, r.RetMsg) == (code, data, message)
    if data:
        assert type(r.RetData["UDFreq"]) is float


def test_a_failed_read_back_is_the_links_result(base):
    unit = base()
    unit.sim.fail("GET_LO_FREQ", reject=True)
    r = unit.dev.getUDFreq()
    assert r.RetCode is RetCode.ERROR_SEND_CMD


HARMONIC = "Harmonic warning <LO:24000000,IF:3000000> by IF range: (2880000.0, 3120000.0)"


@pytest.mark.parametrize(
    "args, reply_code, code, message, sent",
    [
        ((26000000,), 0, RetCode.ERROR_FREQ_EQUATION, "Frequency equation error !", None),
        ((26000000, 0, 0, 100000, True), 0, RetCode.OK, None, "SET_LO_FREQ26000000000"),
        ((25000000, 28000000, 3000000), 0, RetCode.OK, None, "SET_LO_FREQ25000000000"),
        ((28000000, 25000000, 3000000), 0, RetCode.OK, None, "SET_LO_FREQ28000000000"),
        ((24000000, 27000000, 3000000), 0, RetCode.WARNING_HARMONIC, HARMONIC, "SET_LO_FREQ24000000000"),
        ((24000000, 27000000, 3000000), 1, RetCode.WARNING_HARMONIC, HARMONIC, "SET_LO_FREQ24000000000"),
        ((24000000, 27000000, 3000000), 255, RetCode.WARNING_HARMONIC, HARMONIC, "SET_LO_FREQ24000000000"),
        ((24000000, 27000000, 3000000), 254, RetCode.ERROR_PLO_CRC, "PLO response CRC error", "SET_LO_FREQ24000000000"),
        ((24000000, 27000000, 3000000, 100000, True), 0, RetCode.OK, None, "SET_LO_FREQ24000000000"),
        ((25000000, 28000000, 3000000), 85, RetCode.ERROR_PLO_UNLOCK, None, "SET_LO_FREQ25000000000"),
        ((25000000, 28000000, 3000000), 253, RetCode.ERROR_CMD, "exception", "SET_LO_FREQ25000000000"),
        ((0,), 0, RetCode.WARNING_HARMONIC,
         "Harmonic warning <LO:0,IF:0> by IF range: (-120000.0, 120000.0)", "SET_LO_FREQ0"),
        ((2.5, 2.5, 0, 0, False), 0, RetCode.WARNING_HARMONIC,
         "Harmonic warning <LO:2,IF:0> by IF range: (-19999.6875, 20000.3125)", "SET_LO_FREQ2500"),
    ],
)  # fmt: skip
def test_frequency_setting(base, args, reply_code, code, message, sent):
    unit = base(freq_code=reply_code)
    unit.clear()
    r = unit.dev.setUDFreq(*args)
    assert (r.RetCode, r.RetMsg) == (code, message)
    assert unit.sent("SET_LO_FREQ") == ([sent] if sent else [])
    if code is RetCode.WARNING_HARMONIC:
        assert r.RetData is True


def test_a_reply_without_a_comma_is_read_whole(base):
    unit = base()
    unit.sim.fail("SET_LO_FREQ", reply=" 84 ")
    assert unit.dev.setUDFreq(25000000, 28000000, 3000000).RetCode is RetCode.ERROR_PLO_CRC


@pytest.mark.parametrize("reply", ["24000000000,x", "24000000000,", "OK", "0,2.5"])
def test_a_reply_code_that_is_no_integer_raises(base, reply):
    unit = base()
    unit.sim.fail("SET_LO_FREQ", reply=reply)
    with pytest.raises(ValueError, match="invalid literal for int"):
        unit.dev.setUDFreq(25000000, 28000000, 3000000)
    assert unit.sent("SET_LO_FREQ") == ["SET_LO_FREQ25000000000"]


def test_harmonic_check_alone(base):
    dev = base().dev
    r = dev.getHarmonic(24000000, 3000000, 100000)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, HARMONIC, True)
    r = dev.getHarmonic(25000000, 3000000, 100000)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, False)
    # On the bound is a hit; with bandwidth 0 the window is 20 MHz wide on each side.
    assert dev.getHarmonic(24000000, 2980000, 0).RetData is True
    assert dev.getHarmonic(24000000, 2979999.5, 0).RetData is False


@pytest.mark.parametrize(
    "ud, sent",
    [
        (24000000, "SET_LO_FREQ24000000000"),
        (2.5, "SET_LO_FREQ2500"),
        (1000.0005, "SET_LO_FREQ1000000"),
    ],
)
def test_the_frequency_command_drops_fractions_of_a_hertz(base, ud, sent):
    unit = base()
    unit.clear()
    r = unit.dev._sendUDFreqCmd(ud, 0, 0)
    assert r.RetCode is RetCode.OK
    assert unit.sent() == [sent]


def test_arguments_that_are_no_numbers_are_refused(base):
    unit = base()
    with pytest.raises(TypeError, match="freq_ud"):
        unit.dev.setUDFreq("24000000")
    with pytest.raises(TypeError, match="bandwidth"):
        unit.dev.getHarmonic(1, 2, None)
    unit.clear()
    # A truth value counts as the integer it is; forceSend takes any value by its truth.
    assert unit.dev.setUDFreq(True, 5, 0, forceSend="yes").RetCode is RetCode.OK
    assert unit.sent() == ["SET_LO_FREQ1000"]
