"""Caller text on a device's command line, family by family against its simulator: every text
parameter that reaches a command refuses a control character (NUL, TAB, ESC, CR, LF, DEL) and,
where the text stands for one field of an argument list, the field separator, with the family's
parameter error, and nothing reaches the wire. The power detector writes its commands as JSON,
whose writer escapes such characters: there the text goes out escaped, as one command."""

import json
from dataclasses import dataclass
from typing import Callable, Optional

import pytest
from quelvor.commonkit import RetCode, _Utils
from quelvor.linkhub import _ComPortConn
from quelvor.qrndev.powerprobe import PD
from quelvor.QRNPublic import POLARIZATION as POL
from quelvor.QRNPublic import CellRFMode
from sim.family_devices import beamformer, cell, converter, dual, surface
from sim.powerprobe_sim import PowerDetectorSim
from sim.received import received

CONTROLS = {"NUL": "\x00", "TAB": "\t", "ESC": "\x1b", "CR": "\r", "LF": "\n", "DEL": "\x7f"}
TX, RX = CellRFMode.TX, CellRFMode.RX
H = POL.HORIZON


def elite():
    sim, conn, dev = cell("elite")
    sim.slot_modes[0] = 1  # the elite reports TX
    return sim, conn, dev


def xelt():
    return cell("xelt")


def evb():
    return cell("evb")


def converter_box():
    return converter("box")


def small_converter_box():
    return converter("small")


@dataclass
class Case:
    family: str
    make: Callable
    call: Callable  # (device, text) -> result
    code: RetCode  # the family's parameter error
    separator: Optional[str] = None  # refused too: the text stands for one field
    quoted: bool = True  # the message shows the text by its repr (else as it is)


CMD_PARAM, INVALID = RetCode.ERROR_CMD_PARAM, RetCode.ERROR_INVALID_PARAMETER
ONE_IC = {"enable": [1], "com_gain_db": 1, "ele_gain_db": [1], "phase_deg": [0]}

CASES = {
    # elite cell: the beam's gain and theta go out in their text form, one field each
    "elite setBeamAngle gain_db": Case(
        "elite", elite, lambda d, t: d.setBeamAngle(t, 0, 0, H), CMD_PARAM, ","
    ),
    "elite setBeamAngle theta": Case(
        "elite", elite, lambda d, t: d.setBeamAngle(0, t, 0, H), CMD_PARAM, ","
    ),
    "elite entry by name": Case("elite", elite, lambda d, t: d._setBeam(t), CMD_PARAM),
    # slot cell: gain step, angles, element range and attenuations, one field each
    "slot setBeamAngle gain_att_step": Case(
        "xelt", xelt, lambda d, t: d.setBeamAngle(t, 0, 0, TX, H), CMD_PARAM, ","
    ),
    "slot setBeamAngle theta": Case(
        "xelt", xelt, lambda d, t: d.setBeamAngle(0, t, 0, TX, H), CMD_PARAM, ","
    ),
    "slot setBeamAngle phi": Case(
        "xelt", xelt, lambda d, t: d.setBeamAngle(0, 0, t, RX, POL.VERTICAL), CMD_PARAM, ","
    ),
    "slot setFlexibleBeam gain_att_step": Case(
        "xelt", xelt, lambda d, t: d.setFlexibleBeam(t, 0, 0, TX, H), CMD_PARAM, ","
    ),
    "slot setFlexibleBeam beam_range": Case(
        "xelt",
        xelt,
        lambda d, t: d.setFlexibleBeam(0, 0, 0, TX, H, [[t, 1], [2, 2]]),
        CMD_PARAM,
        ",",
    ),
    "slot _setBeamBase beam_range": Case(
        "xelt", xelt, lambda d, t: d._setBeamBase(0, 0, 0, TX, H, [[0, 0], [1, t]]), CMD_PARAM, ","
    ),
    "slot setAmpAttenuation att_com": Case(
        "xelt", xelt, lambda d, t: d.setAmpAttenuation(TX, H, t), CMD_PARAM, ","
    ),
    "slot setAmpAttenuation att_ele of the plane not sent": Case(
        "xelt", xelt, lambda d, t: d.setAmpAttenuation(RX, POL.VERTICAL, 15, t), CMD_PARAM, ","
    ),
    "slot setUdAttenuation step pair": Case(
        "xelt", xelt, lambda d, t: d.setUdAttenuation(TX, H, [1, t]), CMD_PARAM, ","
    ),
    "slot entry by name": Case("xelt", xelt, lambda d, t: d._setAmpIC(t), CMD_PARAM),
    # evaluation cell: its operations take numbers, its entries text
    "evb entry by name": Case("evb", evb, lambda d, t: d._setChannel(t), CMD_PARAM),
    # dual box: an entry called by its key, with or without its settling time
    "dual entry by key": Case("dual", dual, lambda d, t: d._setBeam(t), INVALID),
    "dual setBficConfig IC key": Case(
        "dual",
        dual,
        lambda d, t: d.setBficConfig({"tx": {"pol_1": {t: ONE_IC}}}),
        INVALID,
        ",",
        quoted=False,
    ),
    "dual entry with user_delay": Case(
        "dual", dual, lambda d, t: d._setTRx(t, user_delay=0.5), INVALID
    ),
    # surface controller: addresses (dots become commas), memory indexes as written, block header
    "surface setSubnetMsk": Case("surface", surface, lambda d, t: d.setSubnetMsk(t), INVALID),
    "surface setGateway": Case("surface", surface, lambda d, t: d.setGateway(t), INVALID),
    "surface setMemoryPatterns index": Case(
        "surface", surface, lambda d, t: d.setMemoryPatterns({t: "ab" * 128}), INVALID
    ),
    "surface block header": Case(
        "surface", surface, lambda d, t: d._RISController__sendCMDBytes(t, [1]), INVALID, " "
    ),
    "surface entry by name": Case("surface", surface, lambda d, t: d._setGateway(t), INVALID),
    # the converters and the beamformer box take numbers; their entries take text
    "converter box entry by name": Case(
        "converter box", converter_box, lambda d, t: d._setState(t), CMD_PARAM
    ),
    "small converter box entry by name": Case(
        "small converter box", small_converter_box, lambda d, t: d._qMAC(t), CMD_PARAM
    ),
    "beamformer box entry by name": Case(
        "beamformer box", beamformer, lambda d, t: d._setExtSPI(t), CMD_PARAM
    ),
}


@pytest.fixture
def made(tmp_path):
    """The devices a test made, closed at teardown; the process-wide folders point at a root of
    the test's own (the converter box reads its table folder)."""
    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    (tmp_path / "files").mkdir()
    _Utils._initRoot(str(tmp_path), str(tmp_path / "files"), str(tmp_path / "log"))
    devices = {}

    def make(case):
        if case.family not in devices:
            devices[case.family] = case.make()
        return devices[case.family]

    yield make
    for sim, conn, _ in devices.values():
        conn.closeConnection()
        sim.stop()
    _Utils._initRoot(*saved)


def bad_texts(case):
    # Leading, so that an index that int() reads past white space (" 12", "\t12") is one too.
    texts = {name: f"{c}12" for name, c in CONTROLS.items()}
    if case.separator:
        texts["separator"] = f"1{case.separator}2"
    return texts


@pytest.mark.timeout(60)
@pytest.mark.parametrize("case", list(CASES))
def test_a_text_that_cannot_go_on_the_command_line_is_refused_and_nothing_sent(made, case):
    c = CASES[case]
    sim, _, dev = made(c)
    for name, text in bad_texts(c).items():
        before = received(sim.commands, device=sim.device)
        r = c.call(dev, text)
        assert (r.RetCode, received(sim.commands, device=sim.device)) == (c.code, before), name
        assert (repr(text) if c.quoted else text) in r.RetMsg, name


# The same texts without the bad character go out as given: the refusal above is the check's,
# not the simulator's or another rule's.
ACCEPTED = {
    "elite setBeamAngle gain_db": ("12", "SETBEAM 12,0,180,0"),
    "slot setFlexibleBeam beam_range": ("12", "SETBEAM 0,0,0,0,12,1,2,2"),
    "slot setAmpAttenuation att_com": ("1 2", "AMP_IC_CTRL 15,1,15,15,15,15,1 2,0,0,0,0,0"),
    "surface setGateway": ("1.2", "SET_GATEWAY1,2"),
    "surface setMemoryPatterns index": (" 12", "SET_PATTERN_ID_PTR 12"),  # int() takes it
    "dual entry by key": ("1,2", "SETBEAM 1,2"),
    "beamformer box entry by name": ("12", "ExternalSPI:EN_12"),
}


@pytest.mark.parametrize("case", list(ACCEPTED))
def test_the_same_text_without_the_character_is_sent(made, case):
    c = CASES[case]
    sim, _, dev = made(c)
    text, sent = ACCEPTED[case]
    before = len(received(sim.commands, device=sim.device))
    c.call(dev, text)
    assert sent in received(sim.commands, before + 1, device=sim.device)[before:]


def test_the_power_detector_sends_such_text_escaped_as_one_json_command(pty_devices, time_scale):
    time_scale(0.1)
    sim = PowerDetectorSim(sn="PD-1")
    dev = pty_devices(model=sim)
    conn = _ComPortConn(dev.port)
    assert conn.initConnection()
    try:
        pd = PD("PD-1", dev.port, 40, conn)
        for name, c in CONTROLS.items():
            config = {f"2{c}0GHz": {"lowPower": -36, "lowVolt": 40, "highPower": -5, "highVolt": 9}}
            sim.commands.clear()
            pd.setCaliConfig(config)
            assert len(received(sim.commands, 1, device=dev)) == 1, name
            raw = bytes(sim.commands[0])
            assert not [b for b in raw if b < 0x20 or b == 0x7F], (name, raw)
            assert json.loads(raw)["Data"] == [config], name
            # An entry's argument is joined to its whole command text, as on every device.
            r = pd._qFWVer(f"{c}12")
            sent = received(sim.commands, 1, device=dev)
            assert (r.RetCode, len(sent)) == (RetCode.ERROR_CMD_PARAM, 1), name
    finally:
        conn.closeConnection()
