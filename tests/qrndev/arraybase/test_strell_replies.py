"""Replies the device should not give, to every command of the beamformer family: a garbled reply
(bytes that are neither UTF-8 nor a number the device sends), an oversized one (more than one
receive holds) and an empty one (for a text its line end alone, after which the link waits for
the text in vain; a number or a flag has no empty form, so the device closes the link without a
byte). Each gives an error result, never an exception: the operation's own code where the reply
came and was wrong, the link's failure where none came. The next call works once the device
answers properly again.

The flag queries of fast parallel mode are read by the link from their first byte, so a garbled
or oversized flag reads as a flag; only their empty reply is a failure to see."""

import pytest
from quelvor.commonkit import RetCode
from quelvor.qrndev.arraybase import _ICMode
from quelvor.QRNPublic import RFMode

BLANK = {"DISABLE": [[[0] * 4]], "PHASE": [[[0] * 4]], "GAIN": [[[0] * 4]], "COM_STEP": [[0]]}
LINK = "the link's failure"


def fast_mode_on(sim):
    sim.fast_beam = sim.tdbs_switch = sim.fbs_switch = sim.ext_spi = True


def tc_switch_on(sim):
    sim.tc_switch = 1


# word, call, codes for (garbled, oversized, empty), set-up of the simulator
CASES = [
    ("INIT", lambda d: d._instanceInit(True), (RetCode.ERROR_DEV_NOT_INIT,) * 2 + (LINK,), None),
    ("TDD", lambda d: d.setRFMode(RFMode.RX), (RetCode.ERROR_BF_RFMODE,) * 3, None),
    ("MODULE_CTRL_", lambda d: d.switchChannel(2, True), (RetCode.ERROR_BF_BEAM,) * 3, None),
    ("MODULE_CTRL_", lambda d: d.setComGainStep(3), (RetCode.ERROR_BF_BEAM,) * 3, None),
    (
        "BEAM_PATTERN_STORE_TDBS_",
        lambda d: d._setChainConfig(_ICMode.TX, 0, 1, [BLANK, BLANK]),
        (RetCode.ERROR_BF_BEAM,) * 3,
        None,
    ),
    (
        "BEAM_PATTERN_STORE_FBS_",
        lambda d: d._setChainConfig(_ICMode.TX, 0, 63, [BLANK, BLANK]),
        (RetCode.ERROR_BF_BEAM,) * 3,
        None,
    ),
    ("TC_MODULE_CTRL_", lambda d: d._setTCChainConfig(0), (RetCode.ERROR_BF_TC,) * 3, None),
    ("QUERY_TC_SWITCH", lambda d: d.queryTCEnable(), (RetCode.ERROR_BF_TC,) * 2 + (LINK,), None),
    ("QUERY_TC_SWITCH", lambda d: d._checkTCConfig(), (RetCode.ERROR_BF_TC,) * 2 + (LINK,), None),
    (
        "QUERY_TC_PARAMS",
        lambda d: d.queryTCConfig(),
        (LINK, RetCode.ERROR_BF_TC, LINK),
        tc_switch_on,
    ),
    (
        "MODULE_READBACK:M",
        lambda d: d.getTemperatureADC(),
        (LINK, RetCode.ERROR_METHOD_NOT_SUPPORT, LINK),
        None,
    ),
    (
        "ExternalSPI:EN_",
        lambda d: d.setFastParallelMode(False),
        (RetCode.ERROR_BF_BEAM,) * 3,
        fast_mode_on,
    ),
    (
        "FAST_BEAM_MODE_",
        lambda d: d.setFastParallelMode(False),
        (RetCode.ERROR_BF_BEAM,) * 3,
        fast_mode_on,
    ),
    ("QUERY_TDBS_SWITCH", lambda d: d.getFastParallelMode(), (None, None, LINK), fast_mode_on),
]
FAULTS = ("garble", "oversize", "empty")
# One row per command, fault and the result it must give (a flag has no garbled or oversized
# form to tell apart: those cells are None).
ROWS = [
    pytest.param(word, call, fault, code, setup, id=f"{word}-{i}-{fault}")
    for i, (word, call, codes, setup) in enumerate(CASES)
    for fault, code in zip(FAULTS, codes)
    if code is not None
]


@pytest.mark.parametrize("word, call, fault, expected, setup", ROWS)
def test_a_reply_the_device_should_not_give_is_an_error_result(
    make_box, fast_clock, word, call, fault, expected, setup
):
    box = make_box(rf=RFMode.TX)
    if setup:
        setup(box.sim)
    box.sim.fail(word, **{fault: True})
    r = call(box.dev)
    if expected is LINK:
        assert r.RetCode is not RetCode.OK
    else:
        assert r.RetCode is expected, r.RetMsg
    assert box.sim.sent(word)
    box.sim.clear_faults()
    if setup:
        setup(box.sim)
    r = call(box.dev)
    assert r.RetCode is RetCode.OK, r.RetMsg


def test_a_garbled_chain_reply_leaves_the_stores_and_the_mode(make_box):
    box = make_box("four", rf=RFMode.TX)
    before = (box.dev._dev_config, box.dev._ui_config)
    box.sim.fail("MODULE_CTRL_", garble=True)
    assert box.dev.setChannelPhaseStep(3, 32, 2).RetCode is RetCode.ERROR_BF_BEAM
    assert (box.dev._dev_config, box.dev._ui_config) == before
    box.sim.fail("TDD", garble=True)
    r = box.dev.setRFMode(RFMode.RX)
    assert r.RetCode is RetCode.ERROR_BF_RFMODE
    assert " to device and return error: " in r.RetMsg
    assert box.dev.getRFMode().RetData is RFMode.TX
