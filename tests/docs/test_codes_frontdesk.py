"""The result codes of the service's own operations that the lab scripts call (scanDevices,
initDev, DeInitDev) and of a call the service cannot forward: each row a condition made against
the service (and a simulated box where a device is needed); the descriptions name exactly the
codes the rows give. A dev_type given with an address that names no device type raises."""

from dataclasses import dataclass
from typing import Optional

import pytest
from docs_codes import Row, check_row, mismatches
from quelvor.commonkit import RetType
from quelvor.frontdesk import FrontDesk
from quelvor.QRNPublic import DevInterface, QRNDevType
from sim.beamformer_sim import BeamformerSim
from sim.sample_tables import write_beamformer_tables

SN = "BF-DOC-02"
FREE = "127.0.0.250"  # a loopback address where nothing listens


@dataclass
class Lab:
    fd: FrontDesk
    sn: str
    sim: Optional[BeamformerSim]


@pytest.fixture
def lab(tmp_path):
    made = []

    def make(row: Row) -> Lab:
        fd = FrontDesk(working_root=str(tmp_path))
        if row.stage != "box":
            return Lab(fd, SN, None)
        write_beamformer_tables(tmp_path, SN, 1, boards=1, channels=4)
        sim = BeamformerSim(chains=[1], fw="1.2.11", sn=SN).start()
        made.append(sim)
        assert fd.initDev(SN, sim.host, sim.dev_type).RetCode.name == "OK"
        return Lab(fd, SN, sim)

    yield make
    for sim in made:
        sim.stop()


def web_scan_of(*records):
    """A scan through the service's callback, which gives these records."""
    return lambda mode, interface: RetType(data=list(records))


def scanned_type_without_class(lab):
    lab.fd.scanDevices(DevInterface.LAN, web_scan_of("ODD-01,127.0.0.9,777"))
    return lab.fd.initDev("ODD-01")


def rescanned(lab):
    lab.fd.scanDevices()  # finds nothing here, and removes the device all the same
    return lab.fd.getDR(lab.sn)


def R(op, code, why, call, **kw):
    return Row(FrontDesk, op, code, why, call, **kw)


ROWS = [
    R("scanDevices", "ERROR_SCAN", "nothing-answers", lambda lab: lab.fd.scanDevices(),
      says="Can not found any device"),
    R("initDev", "ERROR_SCAN", "not-scanned", lambda lab: lab.fd.initDev("NOT-SCANNED"),
      says="CAN NOT find key:'NOT-SCANNED' from scan result"),
    R("initDev", "ERROR_INIT_OBJECT", "scanned-type-without-class", scanned_type_without_class,
      says="Dev init exception"),
    R("initDev", "ERROR_DISCONNECT", "nothing-listens",
      lambda lab: lab.fd.initDev("BF-NOWHERE", FREE, QRNDevType.DEV_STRELL_LITE_28A),
      says="Fail to connect device: BF-NOWHERE"),
    R("DeInitDev", "ERROR_GET_SN", "never-created", lambda lab: lab.fd.DeInitDev("NOT-MADE"),
      says="[DeInit] Can not find sn: NOT-MADE"),
    R("", "ERROR_GET_SN", "never-created", lambda lab: lab.fd.getDR("NOT-MADE"),
      says="Can not find sn: NOT-MADE"),
    R("", "ERROR_GET_SN", "removed-by-a-new-scan", rescanned, stage="box",
      says=f"Can not find sn: {SN}"),
    R("", "ERROR_METHOD_NOT_FOUND", "no-such-operation",
      lambda lab: lab.fd.noSuchOperation(lab.sn), stage="box",
      says="Device not support func: 'noSuchOperation'"),
    R("", "ERROR", "operation-raises", lambda lab: lab.fd.getDR(lab.sn), stage="box",
      says="Exception from calling: getDR"),
]  # fmt: skip

LAB_OPS = [(FrontDesk, op) for op in ("scanDevices", "initDev", "DeInitDev", "")]


@pytest.mark.parametrize("row", ROWS, ids=[r.id for r in ROWS])
def test_the_condition_gives_the_code(lab, row):
    check_row(row, lab(row))


def test_the_descriptions_name_the_codes_the_rows_give():
    assert mismatches(LAB_OPS, ROWS) == {}


def test_a_device_type_given_with_an_address_that_names_none_raises(tmp_path):
    fd = FrontDesk(working_root=str(tmp_path))
    with pytest.raises(ValueError, match="^777 is not a valid QRNDevType$"):
        fd.initDev("ODD-02", FREE, 777)
