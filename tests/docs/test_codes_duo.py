"""The result codes of the operations the dual-polarisation box's lab script calls
(examples/duo_lab.py): each row a condition made against the simulator through the service; the
descriptions name exactly the codes the rows give."""

from dataclasses import dataclass

import pytest
from docs_codes import Row, check_row, link_timeout, mismatches
from quelvor.frontdesk import FrontDesk
from quelvor.qrndev.arraydual import StrellDuo
from quelvor.QRNPublic import POLARIZATION_TYPE as POL
from quelvor.QRNPublic import CellRFMode, RFMode, ThetaPhiAngle
from sim.duo_sim import DEV_TYPE, DuoSim

SN = "DUO-DOC-01"
BEAM = ThetaPhiAngle(10, 0)


@dataclass
class Lab:
    fd: FrontDesk
    sn: str
    sim: DuoSim


@pytest.fixture
def lab(tmp_path):
    made = []

    def make(row: Row) -> Lab:
        sim = DuoSim(sn=SN, **dict(row.options)).start()
        made.append(sim)
        fd = FrontDesk(working_root=str(tmp_path))
        assert fd.initDev(SN, sim.host, DEV_TYPE).RetCode.name == "OK"
        fd.getDeviceConnection(SN).RetData.setConnTimeout(link_timeout(row))
        if row.stage != "created":  # the lab script's RF mode
            assert fd.setRFMode(SN, CellRFMode.TX).RetCode.name == "OK"
        return Lab(fd, SN, sim)

    yield make
    for sim in made:
        sim.stop()


def external_control(lab):
    assert lab.fd.setFastParallelMode(lab.sn, True).RetCode.name == "OK"


def lo_state(value):
    def prepare(lab):
        lab.sim.lo_status = value

    return prepare


def detector_status(status):
    def prepare(lab):
        lab.sim.eirp = {0: f"{status},0"}  # POL_1 in TX

    return prepare


SILENT = {"silent": True}
REFUSE = {"refuse": True}  # the box's 0xFF
OLD_FW = (("fw", "1.0.0.1"),)


def R(op, code, why, call, **kw):
    return Row(StrellDuo, op, code, why, call, **kw)


def steer(polar=POL.POL_1, mode=CellRFMode.TX, angle=BEAM, gain=35):
    return lambda lab: lab.fd.setBeamAngle(lab.sn, polar, mode, angle, gain)


def eirp(polar=POL.POL_1):
    return lambda lab: lab.fd.estimateEIRP(lab.sn, polar)


def link_rows(op, word, call):
    """A command the box does not answer, and one it rejects."""
    return [
        R(op, "ERROR_SEND_CMD_TIMEOUT", "no-answer", call, fault=(word, SILENT),
          says="timed out"),
        R(op, "ERROR_SEND_CMD", "rejected", call, fault=(word, REFUSE),
          says="Wrong response(0xFF)"),
    ]  # fmt: skip


ROWS = [
    R("setLoFreq", "ERROR_UD_FREQ", "outside-the-LO-range",
      lambda lab: lab.fd.setLoFreq(lab.sn, 1), says="Invalid frequency: 1 (16000000 - 25000000)"),
    *link_rows("setLoFreq", "SET_LO_FREQ", lambda lab: lab.fd.setLoFreq(lab.sn, 21000000)),
    R("setRFFreq", "ERROR_UD_FREQ", "outside-the-RF-range",
      lambda lab: lab.fd.setRFFreq(lab.sn, 1), says="Invalid frequency: 1 (26000000 - 29000000)"),
    *link_rows("setRFFreq", "SET_RF_FREQ", lambda lab: lab.fd.setRFFreq(lab.sn, 28000000)),
    R("getLoStatus", "ERROR", "no-such-state", lambda lab: lab.fd.getLoStatus(lab.sn),
      prepare=lo_state(7), says="Unknown LO status value: 7"),
    *link_rows("getLoStatus", "GET_LO_STATUS", lambda lab: lab.fd.getLoStatus(lab.sn)),
    R("setRFMode", "ERROR_INVALID_PARAMETER", "no-such-mode",
      lambda lab: lab.fd.setRFMode(lab.sn, 9), says="Invalid RF mode value: 9."),
    *link_rows("setRFMode", "TDD", lambda lab: lab.fd.setRFMode(lab.sn, CellRFMode.RX)),
    R("setBeamAngle", "ERROR_INVALID_PARAMETER", "no-such-polarisation", steer(polar=9),
      says="Invalid polarization value: 9"),
    R("setBeamAngle", "ERROR_INVALID_PARAMETER", "standby", steer(mode=CellRFMode.STANDBY),
      says="Invalid RF mode value: -1"),
    R("setBeamAngle", "ERROR_INVALID_PARAMETER", "gain-above-40", steer(gain=41),
      says="Invalid gain setting: 41.0 dB. Valid range: 0-40 dB"),
    R("setBeamAngle", "ERROR_INVALID_PARAMETER", "angle-a-tuple", steer(angle=(10, 0)),
      says="Must be AzElAngle or ThetaPhiAngle"),
    R("setBeamAngle", "ERROR_BF_BEAM", "theta-beyond-the-box", steer(angle=ThetaPhiAngle(80, 0)),
      says="Invalid theta angle: 80"),
    R("setBeamAngle", "ERROR_METHOD_NOT_SUPPORT", "external-control", steer(),
      prepare=external_control, says="External control is enabled"),
    R("setBeamAngle", "ERROR", "converter-gain-refused", steer(),
      fault=("SET_UDIC_ATT", REFUSE), says="Failed to set UD gain: 30.0 dB"),
    *link_rows("setBeamAngle", "SETBEAM", steer()),
    R("getBeamAngle", "ERROR", "synthesised-polarisation",
      lambda lab: lab.fd.getBeamAngle(lab.sn, POL.POL_H, CellRFMode.TX),
      says="Exception from calling: getBeamAngle"),
    R("getBeamAngle", "ERROR_BF_PHASE", "no-answer",
      lambda lab: lab.fd.getBeamAngle(lab.sn, POL.POL_1, CellRFMode.TX),
      fault=("GET_BEAM_ANGLE", SILENT), says="Failed to get beam angle for polar 0"),
    R("getBeamAngle", "ERROR_METHOD_NOT_SUPPORT", "external-control",
      lambda lab: lab.fd.getBeamAngle(lab.sn, POL.POL_1, CellRFMode.TX),
      prepare=external_control, says="External control is enabled"),
    R("estimateEIRP", "ERROR_INVALID_PARAMETER", "synthesised-polarisation", eirp(POL.POL_H),
      says="Must be POL_1 or POL_2"),
    R("estimateEIRP", "ERROR_BF_STATE", "not-TX", eirp(), stage="created",
      says="only applicable in TX mode, current mode: STANDBY"),
    R("estimateEIRP", "ERROR_METHOD_NOT_SUPPORT", "external-control", eirp(),
      prepare=external_control, says="External control is enabled"),
    R("estimateEIRP", "ERROR", "mode-unread", eirp(), fault=("TDD?", SILENT),
      says="Failed to get RF mode for EIRP estimation"),
    R("estimateEIRP", "ERROR", "powers-unread", eirp(), fault=("GET_ANT_ELE_EIRP", SILENT),
      says="Failed to get antenna element power detected"),
    R("estimateEIRP", "ERROR_UD_FREQ", "LO-unread", eirp(), fault=("GET_LO_FREQ", SILENT),
      says="Failed to get LO frequency for EIRP estimation"),
    R("estimateEIRP", "WARNING_BF_PDET_LOW", "detector-low", eirp(),
      prepare=detector_status(1), says="power detect status for tmode 0: 1,0"),
    R("estimateEIRP", "WARNING_BF_PDET_HIGH", "detector-high", eirp(),
      prepare=detector_status(2), says="power detect status for tmode 0: 2,0"),
    R("estimateEIRP", "WARNING_BF_PDET_UNKNOWN", "detector-unknown", eirp(),
      prepare=detector_status(3), says="power detect status for tmode 0: 3,0"),
    R("setFastBeamPatternThetaPhi", "ERROR_BF_BEAM", "id-999",
      lambda lab: lab.fd.setFastBeamPatternThetaPhi(lab.sn, 999, 28000000, 10, 45),
      says="Invalid FBS beam id: 999"),
    R("setFastBeamPatternThetaPhi", "ERROR_BF_BEAM", "frequency-in-GHz",
      lambda lab: lab.fd.setFastBeamPatternThetaPhi(lab.sn, 5, 28, 10, 45),
      says="Invalid RF frequency: 28.0 kHz"),
    R("setFastBeamPatternThetaPhi", "ERROR_FW_NOT_SUPPORT", "firmware-1.0.0.1",
      lambda lab: lab.fd.setFastBeamPatternThetaPhi(lab.sn, 5, 28000000, 10, 45),
      options=OLD_FW, says="lower than the required v1.0.0.2"),
    R("setFastBeamGain", "ERROR_BF_GAIN", "id-999",
      lambda lab: lab.fd.setFastBeamGain(lab.sn, RFMode.TX, 999, True, 3, 2),
      says="Invalid TDBS beam id: 999"),
    R("setFastBeamGain", "ERROR_BF_GAIN", "common-gain-99",
      lambda lab: lab.fd.setFastBeamGain(lab.sn, RFMode.TX, 5, True, 99, 2),
      says="Com gain must be 0-5"),
    R("setFastBeamGain", "ERROR_FW_NOT_SUPPORT", "firmware-1.0.0.1",
      lambda lab: lab.fd.setFastBeamGain(lab.sn, RFMode.TX, 5, True, 3, 2), options=OLD_FW,
      says="lower than the required v1.0.0.2"),
    R("setFastBeamGain", "ERROR", "no-such-mode",
      lambda lab: lab.fd.setFastBeamGain(lab.sn, 7, 5, True, 3, 2),
      says="Exception from calling: setFastBeamGain"),
    R("getFastBeamPattern", "ERROR_BF_BEAM", "id-999",
      lambda lab: lab.fd.getFastBeamPattern(lab.sn, 999), says="Invalid FBS beam id: 999"),
    R("getFastBeamPattern", "ERROR_FW_NOT_SUPPORT", "firmware-1.0.0.1",
      lambda lab: lab.fd.getFastBeamPattern(lab.sn, 5), options=OLD_FW,
      says="lower than the required v1.0.0.2"),
    R("syncFastBeamConfig", "ERROR_METHOD_NOT_SUPPORT", "external-control",
      lambda lab: lab.fd.syncFastBeamConfig(lab.sn), prepare=external_control,
      says="External control is enabled"),
    R("syncFastBeamConfig", "ERROR_FW_NOT_SUPPORT", "firmware-1.0.0.1",
      lambda lab: lab.fd.syncFastBeamConfig(lab.sn), options=OLD_FW,
      says="lower than the required v1.0.0.2"),
    *link_rows("syncFastBeamConfig", "BEAM_PATTERN_STORE_EN",
               lambda lab: lab.fd.syncFastBeamConfig(lab.sn)),
]  # fmt: skip

LAB_OPS = [
    (StrellDuo, op)
    for op in (
        "setLoFreq setRFFreq getLoStatus setRFMode setBeamAngle getBeamAngle estimateEIRP "
        "setFastBeamPatternThetaPhi setFastBeamGain getFastBeamPattern syncFastBeamConfig"
    ).split()
]


@pytest.mark.parametrize("row", ROWS, ids=[r.id for r in ROWS])
def test_the_condition_gives_the_code(lab, row):
    check_row(row, lab(row))


def test_the_descriptions_name_the_codes_the_rows_give():
    assert mismatches(LAB_OPS, ROWS) == {}
