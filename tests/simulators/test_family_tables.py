"""Every family's simulator speaks every command of its family's command table: each entry of a
device object's own table (`_cmd_list`, as the family builds it) is called by its key against the
family's simulator, with an argument the device takes where the command carries one, and gets an
answer of its kind (an OK result), never the device's refusal of a command it does not know
(0xFF)."""

from typing import Callable

import pytest
from quelvor._native import _testing
from quelvor.commonkit import RetCode
from quelvor.linkhub import _ComPortConn, _TCPConn
from quelvor.qrndev import quadpanel
from quelvor.qrndev.arraybase import Strell
from quelvor.qrndev.arraycard import Tavlo28A
from quelvor.qrndev.arraydual import StrellDuo
from quelvor.qrndev.arraymini import StrellLite28A
from quelvor.qrndev.arraysingle import StrellOne28A
from quelvor.qrndev.freqblock import Sorvu
from quelvor.qrndev.freqcase import Wendle
from quelvor.qrndev.freqshift import UDConverter
from quelvor.qrndev.powerprobe import PD
from quelvor.qrndev.surfacectl import RISController, RISRdtool
from quelvor.QRNPublic import QRNDevType
from sim import family_devices
from sim.beamformer_sim import BeamformerSim
from sim.converter_sim import ConverterSim
from sim.duo_sim import DuoSim
from sim.model import REJECT, as_list
from sim.powerprobe_sim import PowerDetectorSim
from sim.pty_device import PtyDevices
from sim.quadpanel_sim import DEV_TYPES, QuinselSim
from sim.surface_sim import SurfaceSim
from sim.timeouts import ANSWER


class Rig:
    """A device object on its family's simulator; `answers` collects what the simulator answered
    since it was last cleared (None where the model lives in the fake bridge)."""

    def __init__(self, dev, model, close):
        self.dev, self.close = dev, close
        self.answers = None
        if model is not None:
            self.answers = []
            handle = model.handle

            def recording(command):
                answer = handle(command)
                self.answers.append(answer)
                return answer

            model.handle = recording


def tcp(sim, make, timeout=ANSWER):
    sim.start()
    conn = _TCPConn(sim.host)
    assert conn.initConnection()
    conn.setConnTimeout(timeout)
    dev = make(sim, conn)
    conn.setConnTimeout(timeout)
    return Rig(dev, sim, lambda: (conn.closeConnection(), sim.stop()))


def pd_rig(tmp_path):
    devices = PtyDevices(str(tmp_path))
    sim = PowerDetectorSim(sn="PD-00000007")
    port = devices(model=sim).port
    conn = _ComPortConn(port)
    assert conn.initConnection() is True
    dev = PD("PD-00000007", port, 40, conn)
    return Rig(dev, sim, lambda: (conn.closeConnection(), devices.close()))


def pikar_rig(tmp_path):
    _, _, dev, close = family_devices.usb_module()
    return Rig(dev, None, close)


def beamformer(cls, dev_type=1):
    return lambda tmp: tcp(
        BeamformerSim(chains=[2], fw="1.2.11"), lambda s, c: cls(s.sn, s.host, dev_type, c)
    )


def cell(kind, cls):
    return lambda tmp: tcp(
        QuinselSim(kind=kind), lambda s, c: cls(s.sn, s.host, DEV_TYPES[kind], c)
    )


def converter(kind, cls, dev_type, **fields):
    sim = lambda: ConverterSim(kind=kind, fw="3.1.0", lo_freq=24000000, discovery=False, **fields)  # noqa: E731
    return lambda tmp: tcp(sim(), lambda s, c: cls(s.sn, s.host, dev_type, c))


def surface(cls, dev_type):
    return lambda tmp: tcp(
        SurfaceSim(fw="1.0.0", hw="1.0", modules={"1": 28000}),
        lambda s, c: cls("RIS-BOX-01", s.host, dev_type, c),
    )


def after(step: Callable, *args):
    """An entry's arguments once `step` ran on the device (a state the command needs first)."""
    return lambda dev: (step(dev), args)[1]


# The argument texts of the entries whose commands carry one (joined to the word as the family
# joins it: the device base directly, so a word the device reads before a blank gets one).
CELL_ARGS = {
    "_queryModuleConfig": (" 1",),
    "_setTCEnable": (" 1",),
    "_setChannel": (" 0,1,0",),
    "_setIcConfig": (" 0,1,0",),
    "_setAllChannel": (" 1,0,0",),
}
CONVERTER_ARGS = {"_setLOFreq": ("24000000",), "_setLOFreqNS": ("24000000",)}
PATTERN = ",".join(["0"] * 32)
FAMILIES = {
    "Strell": (beamformer(Strell), {}),
    "StrellLite28A": (beamformer(StrellLite28A), {}),
    "StrellOne28A": (beamformer(StrellOne28A), {}),
    "Tavlo28A": (beamformer(Tavlo28A, 9), {}),
    "QuinselCell": (cell("cell", quadpanel.QuinselCell), CELL_ARGS),
    "QuinselCellEvb": (cell("evb", quadpanel.QuinselCellEvb), CELL_ARGS),
    "QuinselCellElite": (cell("elite", quadpanel.QuinselCellElite), CELL_ARGS),
    "QuinselCellXelt": (cell("xelt", quadpanel.QuinselCellXelt), CELL_ARGS),
    "StrellDuo": (
        lambda tmp: tcp(
            DuoSim(), lambda s, c: StrellDuo(s.sn, s.host, QRNDevType.DEV_STRELL_DUO, c)
        ),
        {
            "_setLoFreq": ("21000000",),
            "_setRFFreq": ("28000000",),
            "_setRefSource": ("0",),
            "_setBeam": ("8,8,10,0,0,0",),
            "_setTRx": ("1",),
            "_setBficConfig": ("0,1,5",),
            "_setAllBficEnable": ("0,1",),
            "_setUdicAtt": ("0,100",),
            "_getBficPdet": ("0",),
            "_getBeamAngle": ("0",),
            "_getAntEleEirp": ("0",),
            "_setExtCtrl": ("0,1",),
            "_setBeamPatternEnable": ("1",),
            "_setBeamPatternStoreTDBS": ("0,1,0,1,0,1,1,0,1,1",),
            "_setBeamPatternStoreFBS": ("0,0,1,28000000000,10,20,28000000000,10,20",),
            "_applyBeamPatternToBFIC": after(lambda d: d._setBeamPatternEnable("0")),
        },
    ),
    "UDConverter": (converter("converter", UDConverter, 23), CONVERTER_ARGS),
    "Sorvu": (
        converter("small", Sorvu, QRNDevType.DEV_SORVU.value),
        {**CONVERTER_ARGS, "_setLOConfig": ("1",)},
    ),
    "Wendle": (
        converter("box", Wendle, QRNDevType.DEV_UD_00E.value),
        {"_setLOFreq": ("24000000",), "_setLOFreqNS": ("24000000",), "_setState": ("011000011",)},
    ),
    "Pikar": (pikar_rig, {}),
    "PD": (pd_rig, {}),
    "RISController": (
        surface(RISController, 30),
        {
            "_setIPMode": ("1",),
            "_setSubnetMsk": ("255,255,255,0",),
            "_setGateway": ("192,168,1,1",),
            "_setRISchannel": ("1",),
            "_getPatternDirect": ("1",),
            "_setPatternDirect": (PATTERN,),
            "_setPatternIdPtr": ("0",),
            "_setPatternIdData": (
                b"#3128" + bytes(128) + b"\r\n",
            ),  # a bytes command: its ending too
            "_loadPatternId": ("0",),
            "_setExtSpi": ("0",),
            "_setFindMe": ("1",),
        },
    ),
}
FAMILIES["RISRdtool"] = (surface(RISRdtool, 31), FAMILIES["RISController"][1])


@pytest.mark.parametrize("family", FAMILIES)
def test_a_familys_simulator_answers_every_command_of_its_table(tmp_path, family):
    make, arguments = FAMILIES[family]
    _testing.set_time_scale(0.05)
    rig = make(tmp_path)
    try:
        table = [(k, e) for k, e in rig.dev._cmd_list.items() if e is not None]
        assert table
        refused = []
        for key, (command, _) in table:
            args = arguments.get(key, ())
            if callable(args):
                args = args(rig.dev)
            if rig.answers is not None:
                rig.answers.clear()
            r = getattr(rig.dev, key)(*args)
            rejected = rig.answers is not None and any(
                answer is not None and REJECT in as_list(answer) for answer in rig.answers
            )
            if r.RetCode is not RetCode.OK or rejected:
                refused.append(f"{key} {command!r}{args}: {r.RetCode.name} {r.RetMsg}")
        assert not refused, "\n".join(refused)
        assert set(arguments) <= {k for k, _ in table}  # no argument for an entry it lacks
    finally:
        rig.close()
        _testing.set_time_scale(1.0)
