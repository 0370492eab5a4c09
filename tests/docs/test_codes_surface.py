"""The result codes of the operations the surface controller's lab script calls
(examples/surface_lab.py): each row a condition made against the simulator through the service;
the descriptions name exactly the codes the rows give."""

from dataclasses import dataclass

import pytest
from docs_codes import Row, check_row, link_timeout, mismatches
from quelvor.frontdesk import FrontDesk
from quelvor.qrndev.surfacectl import RISController
from quelvor.QRNPublic import RIS_Dir, RIS_ModuleConfig
from sim.surface_sim import SurfaceSim

SN = "RIS-DOC-01"
INCIDENT = RIS_Dir(angle=(10, 0), distance=1.0)
REFLECTION = RIS_Dir(angle=(30, 0), distance=2.0)


@dataclass
class Lab:
    fd: FrontDesk
    sn: str
    sim: SurfaceSim


@pytest.fixture
def lab(tmp_path):
    made = []

    def make(row: Row) -> Lab:
        sim = SurfaceSim(sn=SN, **dict(row.options)).start()
        made.append(sim)
        fd = FrontDesk(working_root=str(tmp_path))
        assert fd.initDev(SN, sim.host, 30).RetCode.name == "OK"
        fd.getDeviceConnection(SN).RetData.setConnTimeout(link_timeout(row))
        if row.stage != "created":  # the lab script reads the modules first
            assert fd.getRISModuleInfo(SN).RetCode.name == "OK"
        return Lab(fd, SN, sim)

    yield make
    for sim in made:
        sim.stop()


def answer(word, text):
    def prepare(lab):
        lab.sim.on(word, text)

    return prepare


def steer(module=1, freq=28000, incident=INCIDENT):
    config = RIS_ModuleConfig(module=module, central_freq_mhz=freq)
    return lambda lab: lab.fd.setRISAngle(lab.sn, incident, REFLECTION, config)


def store(entries, module=1):
    return lambda lab: lab.fd.setMemoryPatterns(lab.sn, entries, False, module)


def load(index=3, module=1):
    return lambda lab: lab.fd.LoadPatternFromMemory(lab.sn, index, module)


SILENT = {"silent": True}
REJECT = {"reject": True}
PATTERN = "AB" * 128


def R(op, code, why, call, **kw):
    return Row(RISController, op, code, why, call, **kw)


def link_rows(op, word, call, **kw):
    """A command the controller does not answer, and one it rejects."""
    return [
        R(op, "ERROR_SEND_CMD_TIMEOUT", "no-answer", call, fault=(word, SILENT),
          says="timed out", **kw),
        R(op, "ERROR_SEND_CMD", "rejected", call, fault=(word, REJECT),
          says="Wrong response(0xFF)", **kw),
    ]  # fmt: skip


ROWS = [
    R("getRISModuleInfo", "ERROR_RIS_MODULE", "no-record",
      lambda lab: lab.fd.getRISModuleInfo(lab.sn), stage="created",
      options=(("fe_info", "{}"),)),
    *link_rows("getRISModuleInfo", "GET_FE_INFO", lambda lab: lab.fd.getRISModuleInfo(lab.sn),
               stage="created"),
    R("setRISAngle", "ERROR_CMD_PARAM", "theta-above-60",
      steer(incident=RIS_Dir(angle=(70, 0), distance=1.0)), says="Invalid incident theta: 70"),
    R("setRISAngle", "ERROR_CMD_PARAM", "no-such-module", steer(module=5),
      says="Module on port 5 not available!"),
    R("setRISAngle", "ERROR_CMD_PARAM", "frequency-of-no-module", steer(freq=1234),
      says="Given freq: 1234 MHz is not allowed!"),
    R("setRISAngle", "ERROR_SEND_CMD_TIMEOUT", "port-selection-unanswered", steer(),
      fault=("SET_RIS_CHANNEL", SILENT), says="timed out"),
    R("setRISAngle", "ERROR_SEND_CMD", "pattern-rejected", steer(),
      fault=("SET_PATTERN", REJECT), says="Wrong response(0xFF)"),
    R("getRISPattern", "ERROR_INVALID_PARAMETER", "no-such-module",
      lambda lab: lab.fd.getRISPattern(lab.sn, 5), says="Invalid module number: 5."),
    R("getRISPattern", "ERROR_RIS_MODULE", "reply-no-pattern",
      lambda lab: lab.fd.getRISPattern(lab.sn, 1), prepare=answer("GET_PATTERN", "zz\r\n"),
      says="Invalid pattern of module 1"),
    *link_rows("getRISPattern", "GET_PATTERN", lambda lab: lab.fd.getRISPattern(lab.sn, 1)),
    R("setMemoryPatterns", "ERROR", "index-40000", store({"40000": PATTERN}),
      says="Invalid patterns index"),
    R("setMemoryPatterns", "ERROR_INVALID_PARAMETER", "no-such-module",
      store({"3": PATTERN}, module=5), says="Invalid module number: 5."),
    R("setMemoryPatterns", "ERROR_INVALID_PARAMETER", "not-hexadecimal", store({"3": "XYZ"}),
      says="not text of hexadecimal digit pairs"),
    *link_rows("setMemoryPatterns", "SET_PATTERN_ID_DATA", store({"3": PATTERN})),
    R("LoadPatternFromMemory", "ERROR_INVALID_PARAMETER", "index-40000", load(index=40000),
      says="Invalid pattern index"),
    R("LoadPatternFromMemory", "ERROR_INVALID_PARAMETER", "no-such-module", load(module=5),
      says="Invalid module number: 5."),
    R("LoadPatternFromMemory", "ERROR_FW_NOT_SUPPORT", "firmware-0.1.0.5", load(),
      options=(("fw", "0.1.0.5"),)),
    *link_rows("LoadPatternFromMemory", "LOAD_PATTERN_ID", load()),
    *link_rows("getLoadedId", "GET_LOADED_ID", lambda lab: lab.fd.getLoadedId(lab.sn)),
]  # fmt: skip

LAB_OPS = [
    (RISController, op)
    for op in (
        "getRISModuleInfo setRISAngle getRISPattern setMemoryPatterns LoadPatternFromMemory "
        "getLoadedId"
    ).split()
]


@pytest.mark.parametrize("row", ROWS, ids=[r.id for r in ROWS])
def test_the_condition_gives_the_code(lab, row):
    check_row(row, lab(row))


def test_the_descriptions_name_the_codes_the_rows_give():
    assert mismatches(LAB_OPS, ROWS) == {}
