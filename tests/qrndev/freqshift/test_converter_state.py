"""The converter state of the base against the simulated text converter: the state query for each
selection of items, the decoding of firmware values, replies that cannot be read, and the
enumerations of the converters."""

import pytest
from quelvor.commonkit import RetCode
from quelvor.frontdesk import FrontDesk
from quelvor.QRNPublic import (
    PIKAR_SYS,
    UD_LO_CONFIG,
    UD_PLO,
    UD_REF,
    UD_SN_TYPE,
    PikarState,
    UDFreq,
    UDState,
)

S = PikarState


@pytest.mark.parametrize(
    "item, sent, data",
    [
        (S.ALL, ["GET_ALL_STATUS"],
         {"SYSTEM": PIKAR_SYS.NORMAL, "PLO_LOCK": UD_PLO.UNLOCK, "REF_LOCK": UD_REF.EXTERNAL}),
        (S.SYSTEM, ["GET_SYS_STATUS"], {"SYSTEM": PIKAR_SYS.NORMAL}),
        (S.PLO_LOCK, ["GET_LO_STATUS"], {"PLO_LOCK": UD_PLO.UNLOCK}),
        (S.SYSTEM | S.REF_LOCK, ["GET_SYS_STATUS", "GET_REF_STATUS"],
         {"SYSTEM": PIKAR_SYS.NORMAL, "REF_LOCK": UD_REF.EXTERNAL}),
        # Only the member ALL takes the combined query; all three single flags take three.
        (S.SYSTEM | S.PLO_LOCK | S.REF_LOCK, ["GET_SYS_STATUS", "GET_LO_STATUS", "GET_REF_STATUS"],
         {"SYSTEM": PIKAR_SYS.NORMAL, "PLO_LOCK": UD_PLO.UNLOCK, "REF_LOCK": UD_REF.EXTERNAL}),
        (6, ["GET_LO_STATUS", "GET_REF_STATUS"],
         {"PLO_LOCK": UD_PLO.UNLOCK, "REF_LOCK": UD_REF.EXTERNAL}),
        (0, [], {}),
    ],
)  # fmt: skip
def test_state_items(base, item, sent, data):
    unit = base(plo_state=17, ref_state=1)
    unit.clear()
    unit.dev._ref["source"] = UD_REF.INTERNAL
    r = unit.dev.getUDState(item)
    assert r.RetCode is RetCode.OK
    assert unit.sent() == sent
    assert r.RetData == data and list(r.RetData) == list(data)
    for key, member in data.items():
        assert r.RetData[key] is member
    # The lock source is recorded, always as the member.
    expected = UD_REF.EXTERNAL if "REF_LOCK" in data else UD_REF.INTERNAL
    assert unit.dev._ref["source"] is expected
    ints = unit.dev.getUDState(item, returnIntState=True).RetData
    assert ints == {k: m.value for k, m in data.items()}
    assert unit.dev._ref["source"] is expected


def test_a_failed_query_drops_what_was_read(base):
    unit = base()
    unit.sim.fail("GET_LO_STATUS", reject=True)
    unit.clear()
    r = unit.dev.getUDState(S.SYSTEM | S.PLO_LOCK | S.REF_LOCK)
    assert r.RetCode is RetCode.ERROR_SEND_CMD
    assert unit.sent() == ["GET_SYS_STATUS", "GET_LO_STATUS"]


@pytest.mark.parametrize(
    "word, reply, item, error",
    [
        ("GET_ALL_STATUS", "0,17", S.ALL, IndexError),  # two values for three items
        ("GET_ALL_STATUS", "0", S.ALL, TypeError),  # one value is no list of values
        ("GET_ALL_STATUS", "a,0,0", S.ALL, ValueError),
        ("GET_SYS_STATUS", "0,1", S.SYSTEM, ValueError),  # a list is no PIKAR_SYS value
        ("GET_SYS_STATUS", "3", S.SYSTEM, ValueError),  # decodes to 3: no PIKAR_SYS member
        ("GET_REF_STATUS", "18", S.REF_LOCK, ValueError),  # decodes to -2
    ],
)
def test_replies_that_cannot_be_read_raise(base, word, reply, item, error):
    unit = base()
    unit.sim.fail(word, reply=reply)
    with pytest.raises(error):
        unit.dev.getUDState(item)
    assert unit.dev._ref["source"] is UD_REF.INTERNAL


def test_decoding_firmware_values(base):
    dev = base().dev
    assert dev._transformFWState([17, 16, 32]) == [-1, 0, 32]
    assert dev._transformFWState(48) == -32
    assert dev._convertUDState("17") == -1
    assert dev._convertUDState(" 1") == 1
    assert dev._convertUDState("0,17,1") == [0, -1, 1]
    assert dev._convertUDState(UD_REF.EXTERNAL.value) == 1
    with pytest.raises(ValueError):
        dev._convertUDState("x")
    with pytest.raises(TypeError):
        dev._transformFWState((17, 16))


def test_item_arguments(base):
    dev = base().dev
    with pytest.raises(ValueError):
        dev.getUDState(16)
    with pytest.raises(TypeError, match="item"):
        dev.getUDState("ALL")


def test_errors_of_arguments_and_replies_reach_a_script_through_the_service_as_results(
    base, tmp_path
):
    unit = base()
    fd = FrontDesk(working_root=str(tmp_path))
    fd._FrontDesk__deviceList["UDC-0001"] = unit.dev
    r = fd.getUDState("UDC-0001", 16)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, "Exception from calling: getUDState")
    # So do replies that cannot be read.
    unit.sim.fail("GET_SYS_STATUS", count=1, reply="3")
    r = fd.getUDState("UDC-0001", PikarState.SYSTEM)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, "Exception from calling: getUDState")
    assert fd.getUDState("UDC-0001", PikarState.SYSTEM).RetData == {"SYSTEM": PIKAR_SYS.NORMAL}


def test_the_converter_enumerations():
    assert [(m.name, m.value) for m in UDFreq] == [("UDFreq", 0), ("RFFreq", 1), ("IFFreq", 2)]
    assert [m.name for m in UDState] == [
        "PLO_LOCK", "CH1", "CH2", "OUT_10M", "OUT_100M", "SOURCE_100M", "LED_100M", "PWR_5V",
        "PWR_9V", "NO_SET",
    ]  # fmt: skip
    assert [m.value for m in UDState][:9] == list(range(9)) and len(UDState) == 10
    with pytest.raises(ValueError):
        UDState(10)
    assert (UD_REF(0), UD_REF(1)) == (UD_REF.INTERNAL, UD_REF.EXTERNAL)
    assert UD_REF(UD_REF.EXTERNAL) is UD_REF.EXTERNAL
    # Fault values decode to negative members: the firmware's 17 is -1.
    assert (PIKAR_SYS(-1), UD_PLO(-1), UD_REF(-1)) == (
        PIKAR_SYS.SYS_ERROR,
        UD_PLO.UNLOCK,
        UD_REF.UNLOCK,
    )
    assert (PIKAR_SYS.NORMAL.value, UD_PLO.LOCK.value) == (0, 0)
    # ALL is a flag of its own, not the three others together; 0 names no flag.
    assert S.SYSTEM not in S.ALL and S.ALL not in (S.SYSTEM | S.PLO_LOCK | S.REF_LOCK)
    assert S(0) == S(0) and S.SYSTEM not in S(0)
    assert UD_SN_TYPE.WENDLE in UD_SN_TYPE.ALL and UD_SN_TYPE.PIKAR in UD_SN_TYPE.ALL
    assert [(m.name, m.value) for m in UD_LO_CONFIG] == [
        ("LO_CFG_INTERNAL", 0),
        ("LO_CFG_INTERNAL_OUT", 1),
        ("LO_CFG_EXTERNAL_IN", 2),
    ]
    assert str(UD_LO_CONFIG.LO_CFG_INTERNAL_OUT) == "UD_LO_CONFIG.LO_CFG_INTERNAL_OUT"
