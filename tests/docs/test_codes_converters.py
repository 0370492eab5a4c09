"""The result codes of the operations the converters' lab scripts call (examples/converter_lab.py
on the converter box, examples/converter_usb_lab.py on the USB module): each row a condition made
against a simulator through the service (the box, the small box where a shared description speaks
of a LAN converter, the USB module on the fake bridge); the descriptions name exactly the codes
the rows give."""

from dataclasses import dataclass
from typing import Optional

import pytest
from docs_codes import Row, check_row, link_timeout, mismatches
from quelvor.frontdesk import FrontDesk
from quelvor.qrndev.freqblock import Sorvu
from quelvor.qrndev.freqcase import Wendle
from quelvor.qrndev.freqmodule import Pikar
from quelvor.QRNPublic import UDState
from sim.converter_sim import ConverterSim
from sim.pikar_model import PikarModule
from sim.sample_tables import write_converter_tables


@dataclass
class Lab:
    fd: FrontDesk
    sn: str
    sim: Optional[ConverterSim]
    module: Optional[PikarModule] = None


@pytest.fixture
def lab(tmp_path, request, fast_clock):
    made = []

    def make(row: Row) -> Lab:
        fd = FrontDesk(working_root=str(tmp_path))
        if row.cls is Pikar:
            module = PikarModule().attach(request.getfixturevalue("fake_bridge"))
            sn = module.sn_text
            assert fd.initDev(sn, str(module.location), 23).RetCode.name == "OK"
            return Lab(fd, sn, None, module)
        kind = "box" if row.cls is Wendle else "small"
        options = {"fw": "3.1.0", **dict(row.options)} if kind == "box" else dict(row.options)
        sn = "UD-DOC-01"
        write_converter_tables(tmp_path, sn)
        sim = ConverterSim(kind=kind, sn=sn, **options).start()
        made.append(sim)
        assert fd.initDev(sn, sim.host, sim.dev_type).RetCode.name == "OK"
        fd.getDeviceConnection(sn).RetData.setConnTimeout(link_timeout(row))
        return Lab(fd, sn, sim)

    yield make
    for sim in made:
        sim.stop()


def bridge(**settings):
    """A fault of the USB module's bridge (the fake's settings, -1: every transfer)."""

    def prepare(lab):
        lab.module.bridge.set(lab.module.serial, **settings)

    return prepare


def sim_field(name, value):
    def prepare(lab):
        setattr(lab.sim, name, value)

    return prepare


SILENT = {"silent": True}
REJECT = {"reject": True}
NO_ACK = bridge(bad_read_ack=-1)


def plan(ud=25000000, rf=28000000, if_=3000000):
    return lambda lab: lab.fd.setUDFreq(lab.sn, ud, rf, if_)


def R(cls, op, code, why, call, **kw):
    return Row(cls, op, code, why, call, **kw)


def link_rows(cls, op, word, call):
    """A LAN converter that does not answer the command, and one that rejects it."""
    return [
        R(cls, op, "ERROR_SEND_CMD_TIMEOUT", "no-answer", call, fault=(word, SILENT),
          says="timed out"),
        R(cls, op, "ERROR_SEND_CMD", "rejected", call, fault=(word, REJECT),
          says="Wrong response(0xFF)"),
    ]  # fmt: skip


def usb_row(op, call):
    """A read the USB module does not acknowledge."""
    return R(Pikar, op, "ERROR_SEND_CMD", "transfer-fails", call, prepare=NO_ACK,
             says="Wrong ACK")  # fmt: skip


ROWS = [
    # ---- frequency plan
    R(Wendle, "setUDFreq", "ERROR_FREQ_EQUATION", "rf-not-lo-plus-or-minus-if",
      plan(if_=2000000), says="Frequency equation error !"),
    R(Pikar, "setUDFreq", "WARNING_HARMONIC", "if-at-lo-over-8",
      plan(ud=24000000, rf=27000000), says="Harmonic warning <LO:24000000,IF:3000000>"),
    R(Pikar, "setUDFreq", "ERROR_FREQ_RANGE", "lo-above-the-module-range",
      plan(ud=55000000, rf=58000000), says="UDFreq(55000000) not in available range"),
    R(Wendle, "setUDFreq", "ERROR_PLO_CRC", "reply-254", plan(),
      fault=("FREQ", {"reply": "254"}), says="PLO response CRC error"),
    R(Wendle, "setUDFreq", "ERROR_CMD", "reply-code-99", plan(),
      fault=("FREQ", {"reply": "0,99"}), says="exception"),
    R(Wendle, "setUDFreq", "ERROR", "reply-not-a-number", plan(),
      fault=("FREQ", {"reply": "busy"}), says="Exception from calling: setUDFreq"),
    *link_rows(Wendle, "setUDFreq", "FREQ", plan()),
    usb_row("setUDFreq", plan()),
    R(Wendle, "getUDFreq", "ERROR_CMD", "reply-not-a-number",
      lambda lab: lab.fd.getUDFreq(lab.sn), fault=("QUERYFREQ?", {"reply": "busy"}),
      says="Exception"),
    *link_rows(Wendle, "getUDFreq", "QUERYFREQ?", lambda lab: lab.fd.getUDFreq(lab.sn)),
    usb_row("getUDFreq", lambda lab: lab.fd.getUDFreq(lab.sn)),
    # ---- the box's address and state
    R(Wendle, "queryStaticIP", "ERROR_FW_NOT_SUPPORT", "firmware-3.0.0",
      lambda lab: lab.fd.queryStaticIP(lab.sn), options=(("fw", "3.0.0"),),
      says="not support query Static IP, please upgrade to v3.1.0 or later."),
    *link_rows(Wendle, "queryStaticIP", "STATIC_IP?", lambda lab: lab.fd.queryStaticIP(lab.sn)),
    R(Wendle, "getUDState", "ERROR_UD_STATE", "short-state-text",
      lambda lab: lab.fd.getUDState(lab.sn), fault=("UDGETSTATE", {"reply": "1"}),
      says="Invalid state: 1"),
    R(Wendle, "getUDState", "ERROR_UD_STATE", "state-code-5",
      lambda lab: lab.fd.getUDState(lab.sn), prepare=sim_field("state_code", 5),
      says="Unknown UD state:110000011(5)"),
    R(Wendle, "getUDState", "ERROR_PLO_UNLOCK", "plo-never-locks",
      lambda lab: lab.fd.getUDState(lab.sn), prepare=sim_field("lock_after", None),
      says="PLO unlock for 3.3s"),
    *link_rows(Wendle, "getUDState", "UDGETSTATE", lambda lab: lab.fd.getUDState(lab.sn)),
    R(Wendle, "setUDState", "ERROR_UD_STATE", "map-without-every-item",
      lambda lab: lab.fd.setUDState(lab.sn, {"CH1": 1}), says="SetUDState exception"),
    R(Wendle, "setUDState", "ERROR_UD_STATE", "two-digits",
      lambda lab: lab.fd.setUDState(lab.sn, 10, UDState.CH1), says="SetUDState exception"),
    R(Wendle, "setUDState", "ERROR_UD_STATE", "no-answer",
      lambda lab: lab.fd.setUDState(lab.sn, 1, UDState.CH2), fault=("UDSETSTATE", SILENT),
      says="SetUDState exception"),
    R(Wendle, "setUDState", "ERROR_PLO_UNLOCK", "plo-never-locks",
      lambda lab: lab.fd.setUDState(lab.sn, 1, UDState.CH2),
      prepare=sim_field("lock_after", None), says="PLO unlock"),
    # ---- the USB module's script
    R(Wendle, "queryFWVer", "ERROR_SEND_CMD_TIMEOUT", "no-answer",
      lambda lab: lab.fd.queryFWVer(lab.sn), fault=("QUERYFWV?", SILENT), says="timed out"),
    usb_row("queryFWVer", lambda lab: lab.fd.queryFWVer(lab.sn)),
    R(Wendle, "getUDFreqRange", "ERROR_METHOD_NOT_SUPPORT", "converter-box",
      lambda lab: lab.fd.getUDFreqRange(lab.sn), says="getUDFreqRange is not supported by Wendle"),
    R(Sorvu, "getUDFreqRange", "ERROR_SEND_CMD_TIMEOUT", "no-answer",
      lambda lab: lab.fd.getUDFreqRange(lab.sn), fault=("GET_LO_RANGE", SILENT),
      says="timed out"),
    usb_row("getUDFreqRange", lambda lab: lab.fd.getUDFreqRange(lab.sn)),
    R(Sorvu, "getRefConfig", "ERROR_SEND_CMD_TIMEOUT", "no-answer",
      lambda lab: lab.fd.getRefConfig(lab.sn), fault=("GET_REF_CONFIG", SILENT),
      says="timed out"),
    usb_row("getRefConfig", lambda lab: lab.fd.getRefConfig(lab.sn)),
    R(Pikar, "getUDState", "ERROR", "no-such-item", lambda lab: lab.fd.getUDState(lab.sn, 99),
      says="Exception from calling: getUDState"),
    R(Sorvu, "getUDState", "ERROR_SEND_CMD_TIMEOUT", "no-answer",
      lambda lab: lab.fd.getUDState(lab.sn), fault=("GET_ALL_STATUS", SILENT),
      says="timed out"),
    usb_row("getUDState", lambda lab: lab.fd.getUDState(lab.sn)),
]  # fmt: skip

LAB_OPS = [(Wendle, op) for op in "setUDFreq getUDFreq queryStaticIP getUDState setUDState".split()]
LAB_OPS += [
    (Pikar, op)
    for op in "queryFWVer getUDFreqRange setUDFreq getUDFreq getRefConfig getUDState".split()
]


@pytest.mark.parametrize("row", ROWS, ids=[r.id for r in ROWS])
def test_the_condition_gives_the_code(lab, row):
    check_row(row, lab(row))


def test_the_descriptions_name_the_codes_the_rows_give():
    assert mismatches(LAB_OPS, ROWS) == {}
