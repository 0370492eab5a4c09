"""The result codes of the operations the power detector's lab script calls
(examples/powerprobe_lab.py): each row a condition made against the simulator on a
pseudo-terminal through the service; the descriptions name exactly the codes the rows give."""

from dataclasses import dataclass

import pytest
from docs_codes import Row, check_row, mismatches
from quelvor.frontdesk import FrontDesk
from quelvor.qrndev.powerprobe import PD
from sim.powerprobe_sim import DEV_TYPE, PowerDetectorSim, calibration
from sim.pty_device import PtyDevice

SN = "PD-00000042"
CAL = {"28GHz": calibration(-36, 40.46, -5, 936.36)}


@dataclass
class Lab:
    fd: FrontDesk
    sn: str
    sim: PowerDetectorSim
    port: PtyDevice

    def link(self):
        return self.fd.getDeviceConnection(self.sn).RetData


@pytest.fixture
def lab(tmp_path, time_scale):
    time_scale(0.1)  # the serial link's 1 s read time-out becomes 0.1 s
    made = []

    def make(row: Row) -> Lab:
        sim = PowerDetectorSim(sn=SN)
        sim.connect_source(28, -17.4)
        port = PtyDevice(str(tmp_path), model=sim)
        made.append(port)
        fd = FrontDesk(working_root=str(tmp_path))
        assert fd.initDev(SN, port.port, DEV_TYPE).RetCode.name == "OK"
        return Lab(fd, SN, sim, port)

    yield make
    for port in made:
        port.close()


def no_source(lab):
    lab.sim.sources.clear()


def port_gone(lab):
    """The link is down and the port has gone: it cannot be opened again."""
    lab.link().closeConnection()
    lab.port.close()


def calibration_refused_after_reopening(lab):
    assert lab.fd.setCaliConfig(lab.sn, CAL).RetCode.name == "OK"
    lab.sim.reject_calibration = {"28GHz"}
    lab.link().closeConnection()


def voltage(lab):
    return lab.fd.getVoltageValue(lab.sn, 28)


def power(lab):
    return lab.fd.getPowerValue(lab.sn, 28)


def R(op, code, why, call, **kw):
    return Row(PD, op, code, why, call, **kw)


SILENT = {"silent": True}

ROWS = [
    R("getVoltageValue", "ERROR_PD_SOURCE", "no-signal", voltage, prepare=no_source,
      says="Please connect the signal source"),
    R("getVoltageValue", "ERROR_COMM_INIT", "port-gone", voltage, prepare=port_gone),
    R("getVoltageValue", "ERROR_PD_CALI", "calibration-refused-after-reopening", voltage,
      prepare=calibration_refused_after_reopening, says="Please calibrate PD"),
    R("getVoltageValue", "ERROR_SEND_CMD", "no-answer", voltage, fault=(4, SILENT),
      says="Empty data from ComPort!"),
    R("getPowerValue", "ERROR_PD_CALI", "not-calibrated", power, says="Please calibrate PD"),
    R("getPowerValue", "ERROR_COMM_INIT", "port-gone", power, prepare=port_gone),
    R("getPowerValue", "ERROR_SEND_CMD", "no-answer", power, fault=(5, SILENT),
      says="Empty data from ComPort!"),
    R("setCaliConfig", "ERROR_PD_CALI", "refused",
      lambda lab: lab.fd.setCaliConfig(lab.sn, {"28GHz": {"lowPower": -36}}),
      says="Invalid calibration for 28GHz"),
    R("setCaliConfig", "ERROR_SEND_CMD", "no-answer",
      lambda lab: lab.fd.setCaliConfig(lab.sn, CAL), fault=(6, SILENT),
      says="Empty data from ComPort!"),
    R("setCaliConfig", "ERROR", "not-a-dict", lambda lab: lab.fd.setCaliConfig(lab.sn, [CAL]),
      says="Exception from calling: setCaliConfig"),
]  # fmt: skip

LAB_OPS = [(PD, op) for op in ("getVoltageValue", "getPowerValue", "setCaliConfig")]


@pytest.mark.parametrize("row", ROWS, ids=[r.id for r in ROWS])
def test_the_condition_gives_the_code(lab, row):
    check_row(row, lab(row))


def test_the_descriptions_name_the_codes_the_rows_give():
    assert mismatches(LAB_OPS, ROWS) == {}
