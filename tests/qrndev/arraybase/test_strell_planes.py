"""Two-polarisation boxes: the RF mode as a CellRFMode member (STANDBY included), gain checks and
writes per plane, and the beam-memory synchronisation of both planes."""

import pytest
from quelvor.qrndev.arraybase import Strell
from quelvor.QRNPublic import POLARIZATION as POL
from quelvor.QRNPublic import CellRFMode, RetCode, RFMode


class TwoPlanes(Strell):
    def __init__(self, *args):
        super().__init__(*args)
        self._num_polarization = 2


# ---- RF mode --------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "cls, mode, sent, stored",
    [
        (TwoPlanes, 2, "TDD 0", CellRFMode.STANDBY),
        (TwoPlanes, 1, "TDD 2", CellRFMode.RX),
        (TwoPlanes, CellRFMode.STANDBY, "TDD 0", CellRFMode.STANDBY),
        (TwoPlanes, CellRFMode.TX, "TDD 1", CellRFMode.TX),
        (TwoPlanes, RFMode.RX, "TDD 2", RFMode.RX),
        (Strell, 1, "TDD 2", RFMode.RX),
        (Strell, CellRFMode.STANDBY, "TDD 0", CellRFMode.STANDBY),
    ],
)
def test_rf_mode_member_kept_as_given(make_box, cls, mode, sent, stored, caplog):
    box = make_box(cls=cls)
    with caplog.at_level("INFO"):
        r = box.dev.setRFMode(mode)
    assert r.RetCode is RetCode.OK
    assert box.sent() == [sent]
    got = box.dev.getRFMode().RetData
    assert got is stored
    assert box.dev._getICRFMode().name == stored.name
    assert any(
        r.getMessage().endswith(f"[{box.dev.sn}] Set RF mode: {stored.name}")
        for r in caplog.records
    )


def test_rf_mode_invalid_integer_on_polarised_device(make_box):
    box = make_box(cls=TwoPlanes)
    r = box.dev.setRFMode(3)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_RFMODE, "[Exception] Invalid RF mode: 3")
    assert box.sent() == []


def test_standby_refusal_names_the_mode_and_keeps_the_old_one(make_box):
    box = make_box(cls=TwoPlanes, rf=CellRFMode.TX)
    box.sim.fail("TDD", refuse=4)
    r = box.dev.setRFMode(CellRFMode.STANDBY)
    assert r.RetCode is RetCode.ERROR_BF_RFMODE
    assert r.RetMsg == f"[{box.dev.sn}] Set RF mode: STANDBY to device and return error: 4"
    assert box.dev.getRFMode().RetData is CellRFMode.TX


def test_operations_on_the_current_mode_refuse_in_standby(calibrated):
    box = calibrated(cls=TwoPlanes, rf=CellRFMode.STANDBY)
    dev = box.dev
    gain = (RetCode.ERROR_METHOD_NOT_SUPPORT, "STANDBY mode not support to assign gain/phase")
    other = (RetCode.ERROR_BF_BEAM, "No channel configuration in RF mode STANDBY")
    cases = [
        (lambda: dev.setChannelGainPhase(0, [1.0] * 8, [0] * 8), gain),
        (lambda: dev.setIcChannelGain(1, [1.0] * 4), gain),
        (lambda: dev.getBeamGainList(POL.HORIZON), other),
        (lambda: dev.setBeamAngle(3, 0, 0), other),
        (lambda: dev.switchChannel(1, True), other),
    ]
    box.clear()
    for call, expected in cases:
        r = call()
        assert (r.RetCode, r.RetMsg) == expected
    assert box.sent() == []
