"""Numbers a script gives, of every kind a lab script meets (Python's own, numpy scalars of every
width, a fraction, a decimal, objects that only convert by __index__ or by __float__), reach
every device family as the plain Python number of the same value does: the same commands on the
wire and the same result, or the same refusal. The plain number of an integral kind is its int,
of any other kind its float; where the operation's Python keeps a truth value as it is, or takes
a whole number by int(), the table says so."""

from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest
from quelvor._native import _testing
from quelvor.commonkit import RetCode, _Utils
from quelvor.linkhub import _ComPortConn, _TCPConn
from quelvor.qrndev import quadpanel, surfacemath
from quelvor.qrndev.arraybase import Strell
from quelvor.qrndev.arraydual import StrellDuo
from quelvor.qrndev.arraymini import StrellLite28A
from quelvor.qrndev.arraysingle import StrellOne28A
from quelvor.qrndev.freqblock import Sorvu
from quelvor.qrndev.freqcase import Wendle
from quelvor.qrndev.powerprobe import PD
from quelvor.qrndev.surfacectl import RISController
from quelvor.QRNPublic import POLARIZATION as POL
from quelvor.QRNPublic import POLARIZATION_TYPE as DUO_POL
from quelvor.QRNPublic import AzElAngle, CellRFMode, QRNDevType, RFMode, ThetaPhiAngle
from sim import family_devices
from sim.beamformer_sim import BeamformerSim
from sim.converter_sim import ConverterSim
from sim.duo_sim import DuoSim
from sim.powerprobe_sim import PowerDetectorSim
from sim.pty_device import PtyDevices
from sim.quadpanel_sim import DEV_TYPES, QuinselSim
from sim.received import received
from sim.surface_sim import SurfaceSim
from sim.timeouts import ANSWER

# ---- the kinds of number ------------------------------------------------------------------------


class OnlyIndex:
    """An integer that converts by __index__ alone."""

    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class OnlyFloat:
    """A real number that converts by __float__ alone."""

    def __init__(self, v):
        self.v = v

    def __float__(self):
        return self.v


def _integral(make, lo=-(2**63), hi=2**63 - 1):
    return lambda v: make(int(v)) if v == int(v) and lo <= v <= hi else None


def _real(make):
    return lambda v: make(v) if float(make(v)) == v else None


# kind -> (maker of the kind's object for a value, or None where it cannot hold it exactly;
# whether the kind is integral)
KINDS = {
    "int": (_integral(int, -(2**200), 2**200), True),
    "float": (_real(float), False),
    "bool": (lambda v: bool(v) if v in (0, 1) else None, True),
    "numpy.bool": (lambda v: np.bool_(v) if v in (0, 1) else None, True),
    "int8": (_integral(np.int8, -128, 127), True),
    "int32": (_integral(np.int32, -(2**31), 2**31 - 1), True),
    "int64": (_integral(np.int64), True),
    "uint64": (_integral(np.uint64, 0, 2**64 - 1), True),
    "float32": (_real(np.float32), False),
    "float64": (_real(np.float64), False),
    "Fraction": (_real(Fraction), False),
    "Decimal": (_real(lambda v: Decimal(float(v))), False),
    "__index__": (_integral(OnlyIndex, -(2**200), 2**200), True),
    "__float__": (_real(lambda v: OnlyFloat(float(v))), False),
}


def plain(kind, value):
    return int(value) if KINDS[kind][1] else float(value)


# ---- the families -----------------------------------------------------------------------------


class Rig:
    """A device object on a simulated device, and what the device received."""

    def __init__(self, dev, sent, clear, close=()):
        self.dev, self.sent, self.clear, self.close = dev, sent, clear, close


def _tcp(sim, timeout=ANSWER):
    conn = _TCPConn(sim.host)
    assert conn.initConnection()
    conn.setConnTimeout(timeout)
    return conn


def _tcp_rig(sim, dev, conn):
    return Rig(dev, _sent_to(sim), sim.commands.clear, (conn.closeConnection, sim.stop))


def _sent_to(sim):
    """What the simulated LAN device received, once it has read everything sent to it."""
    return lambda: received(sim.commands, device=sim.device)


def box_rig(cls):
    """A beamformer box of two ICs with the synthetic calibration table and kit, in TX."""
    sim = BeamformerSim(chains=[2], fw="1.2.11", ic_order=[0, 1]).start()
    conn = _tcp(sim)
    dev = cls("BOX-1", sim.host, 1, conn)
    dev._chain_ic_map = [2]
    dev._constructDefaultTC([8, 6, 2, 11])
    assert dev._instanceInit(True).RetCode is RetCode.OK
    dev._is_custom_calibration = False
    _testing.install_bench_tables(dev, 2)
    assert dev.setRFMode(RFMode.TX).RetCode is RetCode.OK
    return _tcp_rig(sim, dev, conn)


def cell_rig(kind):
    """A multi-panel cell of the kind, started up (the evaluation board in TX)."""
    sim = QuinselSim(kind=CELLS[kind], sn="Q2250A00001-28").start()
    conn = _tcp(sim)
    dev = getattr(quadpanel, kind)("Q2250A00001-28", sim.host, DEV_TYPES[CELLS[kind]], conn)
    conn.setConnTimeout(ANSWER)
    assert dev._instanceInit().RetCode is RetCode.OK
    if kind != "QuinselCellXelt":
        assert dev.setRFMode(CellRFMode.TX).RetCode is RetCode.OK
    return _tcp_rig(sim, dev, conn)


CELLS = {"QuinselCellEvb": "evb", "QuinselCellElite": "elite", "QuinselCellXelt": "xelt"}


def duo_rig():
    sim = DuoSim(sn="DUO-0001").start()
    conn = _tcp(sim)
    dev = StrellDuo("DUO-0001", sim.host, QRNDevType.DEV_STRELL_DUO, conn)
    sim.clear()
    return Rig(dev, _sent_to(sim), sim.clear, (conn.closeConnection, sim.stop))


def converter_rig(cls, kind, sn, dev_type):
    sim = ConverterSim(kind=kind, sn=sn, fw="3.1.0", lo_freq=24000000, discovery=False).start()
    conn = _tcp(sim)
    dev = cls(sn, sim.host, dev_type, conn)
    sim.commands.clear()
    return _tcp_rig(sim, dev, conn)


def pikar_rig():
    """The USB module in the fake bridge, which is the library's bridge library meanwhile."""
    module, bridge, dev, close = family_devices.usb_module()
    bridge.clear_journal()
    return Rig(dev, module.frames, bridge.clear_journal, (close,))


def surface_rig():
    sim = SurfaceSim(fw="1.0.0", hw="1.0", modules={"1": 28000, "2": 28000}).start()
    conn = _tcp(sim)
    dev = RISController("RIS-BOX-01", sim.host, 30, conn)
    sim.commands.clear()
    return _tcp_rig(sim, dev, conn)


def pd_rig(folder):
    devices = PtyDevices(folder)
    sim = PowerDetectorSim(sn="PD-00000007")
    port = devices(model=sim).port
    conn = _ComPortConn(port)
    assert conn.initConnection() is True
    dev = PD("PD-00000007", port, 40, conn)
    assert dev._instanceInit().RetCode is RetCode.OK
    sim.connect_source(28, -17.4)
    sim.commands.clear()
    return Rig(
        dev, lambda: list(sim.commands), sim.commands.clear, (conn.closeConnection, devices.close)
    )


def math_rig():
    return Rig(surfacemath, lambda: [], lambda: None)


# ---- the parameters ---------------------------------------------------------------------------

SURFACE = {
    "freq_hz": 28e9,
    "incident": {"angle": (0, 0), "distance": 1.0},
    "reflection": {"angle": (30, 0), "distance": 1.0},
    "element_spacing": (5.4, 5.4),
    "antenna_size": (4, 4),
    "module_mn": (1, 1),
    "edge_gap_size": (0, 0, 0, 0),
}


def surface_config(**changes):
    cfg = dict(SURFACE)
    for key, value in changes.items():
        if key.startswith("reflection_"):
            cfg["reflection"] = dict(cfg["reflection"], angle=(value, 0))
        else:
            cfg[key] = value
    return cfg


# (rig, parameter, call(dev, number), values). Each value is given in every kind that holds it.
BOXES = ["Strell", "StrellLite28A", "StrellOne28A"]
CASES = [
    *[
        case
        for box in BOXES
        for case in [
            (box, "setBeamAngle.gain_db", lambda d, x: d.setBeamAngle(x, 30, 45), [10, 10.5, 0.3]),
            (box, "setBeamAngle.theta", lambda d, x: d.setBeamAngle(10, x, 45), [30, -20, 22.5, 99]),
            (box, "setBeamAngle.phi", lambda d, x: d.setBeamAngle(10, 30, x), [45, 370, -90.5]),
            (box, "switchChannel.channel", lambda d, x: d.switchChannel(x, True), [2, 0, 9, -1]),
            (box, "switchChannel.board", lambda d, x: d.switchChannel(1, True, x), [2, -1, 5]),
            (box, "setChannelPhaseStep.phase_step", lambda d, x: d.setChannelPhaseStep(1, x), [3, 64]),
        ]
    ],
    ("QuinselCellEvb", "setIcComGain.board", lambda d, x: d.setIcComGain(POL.HORIZON, x, -5.0), [1, 0, 3]),
    ("QuinselCellEvb", "setIcComGain.common_gain",
     lambda d, x: d.setIcComGain(POL.HORIZON, 1, x), [-9, 1.5, 3, 40]),
    ("QuinselCellEvb", "switchChannel.channel",
     lambda d, x: d.switchChannel(x, True, POL.HORIZON), [1, 6, -2]),
    ("QuinselCellElite", "setLOFreq.freq", lambda d, x: d.setLOFreq(x), [720, 720.5]),
    ("QuinselCellElite", "setPwrIC.pwr_ic", lambda d, x: d.setPwrIC(x, True), [16, 1, 17, 2.5]),
    ("QuinselCellElite", "setPwrIC.disable", lambda d, x: d.setPwrIC(3, x), [1, 0, 7]),
    ("QuinselCellElite", "setBeamAngle.phi",
     lambda d, x: d.setBeamAngle(3, 20, x, POL.VERTICAL), [-30, 200, 12.5]),
    ("QuinselCellElite", "setBeamAngle.theta",
     lambda d, x: d.setBeamAngle(3, x, 0, POL.VERTICAL), [20, 20.5, 1]),
    ("QuinselCellXelt", "setBeamAngle.gain_att_step",
     lambda d, x: d.setBeamAngle(x, 30, 0, CellRFMode.TX, POL.HORIZON, [1, 2]), [3, 2.5, 0]),
    ("QuinselCellXelt", "setOperatingFreq.freq", lambda d, x: d.setOperatingFreq(x), [28, 29, 28.5]),
    ("QuinselCellXelt", "setRefSource.timeout",
     lambda d, x: d.setRefSource(0, 100000.0, x), [0]),
    ("StrellDuo", "setLoFreq.lo_freq", lambda d, x: d.setLoFreq(x), [16000000, 25000000, 15999999]),
    ("StrellDuo", "setUdGain.gain_db", lambda d, x: d.setUdGain(DUO_POL.POL_2, CellRFMode.TX, x), [5, 2.5]),
    ("StrellDuo", "setUdGain.polar", lambda d, x: d.setUdGain(x, CellRFMode.TX, 5), [0, 1, 3]),
    ("StrellDuo", "setBeamAngle.theta",
     lambda d, x: d.setBeamAngle(DUO_POL.POL_2, CellRFMode.TX, ThetaPhiAngle(x, 0), 5), [10, 12.5]),
    ("StrellDuo", "setBeamAngle.gain_db",
     lambda d, x: d.setBeamAngle(DUO_POL.POL_2, CellRFMode.TX, ThetaPhiAngle(10, 0), x), [5, 0.5]),
    ("StrellDuo", "setBeamAngle.azimuth",
     lambda d, x: d.setBeamAngle(DUO_POL.POL_2, CellRFMode.TX, AzElAngle(x, 10), 5), [30, -12.5]),
    *[
        case
        for rig in ["Pikar", "Wendle", "Sorvu"]
        for case in [
            (rig, "setUDFreq.freq_ud",
             lambda d, x: d.setUDFreq(x, 28000000, 3000000), [25000000, 25000000.5, 5]),
            (rig, "setUDFreq.freq_if",
             lambda d, x: d.setUDFreq(25000000, 28000000, x), [3000000, 3000000.5]),
            (rig, "getHarmonic.bandwidth", lambda d, x: d.getHarmonic(24000000, 3000000, x),
             [100000, 0.5, 1]),
        ]
    ],
    ("RISController", "selectPort.module_number", lambda d, x: d.selectPort(x), [2, 1, 3, 2.5]),
    ("RISController", "setMemoryPointer.index", lambda d, x: d.setMemoryPointer(x), [3, 32768, 7.9]),
    ("RISController", "setFindMe.module_number", lambda d, x: d.setFindMe(True, x), [1, 0]),
    ("RISController", "steerAngle.theta",
     lambda d, x: d.setRISAngle({"angle": (0, 0), "distance": 1.0},
                                {"angle": (x, 0), "distance": 1.0},
                                {"module": [[1]], "central_freq_mhz": 28000}), [30, 12.5]),
    ("PD", "getPowerValue.freq", lambda d, x: d.getPowerValue(x), [28, 28.5, 1]),
    ("PD", "getVoltageValue.freq", lambda d, x: d.getVoltageValue(x), [28, 30]),
    ("surfacemath", "calc_math.theta",
     lambda m, x: m.calc_math(surface_config(reflection_=x)), [30, 12.5]),
    ("surfacemath", "calc_math.antenna_size",
     lambda m, x: m.calc_math(surface_config(antenna_size=(x, 4))), [4, 2]),
    ("surfacemath", "calc_math.freq_hz",
     lambda m, x: m.calc_math(surface_config(freq_hz=x)), [28000000000, 2.5]),
    ("surfacemath", "rotate_pattern_90.n",
     lambda m, x: m.rotate_pattern_90([[1, 0], [0, 0]], x), [1, 3, 6, -1]),
]  # fmt: skip

# Parameters that the operation passes on as a truth value gives itself (a text field, a JSON
# value): there a truth value stays one, as in the operation's Python.
TRUTH_KEPT = {
    "QuinselCellElite.setBeamAngle.theta",
    "QuinselCellXelt.setBeamAngle.gain_att_step",
    "QuinselCellXelt.setOperatingFreq.freq",
    "PD.getPowerValue.freq",
    "PD.getVoltageValue.freq",
    "Pikar.setUDFreq.freq_ud",
    "Wendle.setUDFreq.freq_ud",
    "Sorvu.setUDFreq.freq_ud",
    "Pikar.setUDFreq.freq_if",
    "Wendle.setUDFreq.freq_if",
    "Sorvu.setUDFreq.freq_if",
    "Pikar.getHarmonic.bandwidth",
    "Wendle.getHarmonic.bandwidth",
    "Sorvu.getHarmonic.bandwidth",
}


# Whole numbers as int() takes them from a number ("any number and its integer part"): int() takes
# no object that converts by __float__ alone, so such an object is refused (TypeError) where a
# plain float of its value is cut to its integer part.
INT_TAKEN = {
    f"{box}.{name}" for box in BOXES for name in ("switchChannel.channel", "switchChannel.board")
} | {
    "QuinselCellEvb.setIcComGain.board",
    "QuinselCellEvb.switchChannel.channel",
    "QuinselCellElite.setPwrIC.pwr_ic",
    "QuinselCellElite.setPwrIC.disable",
    "StrellDuo.setLoFreq.lo_freq",
    "StrellDuo.setUdGain.polar",
    "RISController.selectPort.module_number",
    "RISController.setMemoryPointer.index",
    "RISController.setFindMe.module_number",
}

# Whole numbers taken exactly (operator.index()): numpy's truth value has no __index__, so it is
# refused there as Python refuses it, where Python's own bool is an int.
INDEX_TAKEN = {"surfacemath.rotate_pattern_90.n"}

# Parameters that a message names by the text the script gave (str() of the object).
NAMED_AS_GIVEN = {"StrellDuo.setUdGain.polar"}


def _params():
    out = []
    for rig, name, call, values in CASES:
        for value in values:
            for kind, (make, _) in KINDS.items():
                if make(value) is None or kind == "int":
                    continue
                out.append(
                    pytest.param(rig, call, value, kind, id=f"{rig}.{name}-{value!r}-{kind}")
                )
    return out


# ---- the comparison ---------------------------------------------------------------------------


def outcome(rig, call, x, renamed=()):
    """What a call gives: its result (code, message, data) or the exception it raises, with the
    texts of `renamed` ((old, new) pairs) replaced in its message; and the commands the device
    received."""

    def text(message):
        for old, new in renamed:
            message = message.replace(old, new)
        return message

    rig.clear()
    try:
        r = call(rig.dev, x)
        if hasattr(r, "RetCode"):
            got = ("result", r.RetCode, r.RetMsg and text(r.RetMsg), r.RetData)
        else:
            got = ("result", r)
    except (TypeError, ValueError, OverflowError, KeyError, IndexError) as e:
        got = ("raised", type(e), text(str(e)))
    return got, rig.sent()


def type_names(t):
    return [f"{t.__module__}.{t.__qualname__}", t.__name__]


@pytest.fixture(scope="module")
def rigs(tmp_path_factory):
    """Each family's rig, made when a case first asks for it."""
    made = {}
    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    root = tmp_path_factory.mktemp("root")
    (root / "files").mkdir()
    _Utils._initRoot(str(root), str(root / "files"), str(root / "log"))
    _testing.set_time_scale(0.05)
    makers = {
        "Strell": lambda: box_rig(Strell),
        "StrellLite28A": lambda: box_rig(StrellLite28A),
        "StrellOne28A": lambda: box_rig(StrellOne28A),
        **{k: (lambda k=k: cell_rig(k)) for k in CELLS},
        "StrellDuo": duo_rig,
        "Pikar": pikar_rig,
        "Wendle": lambda: converter_rig(Wendle, "box", "UD-BOX-1", QRNDevType.DEV_UD_00E.value),
        "Sorvu": lambda: converter_rig(Sorvu, "small", "SV-1", QRNDevType.DEV_SORVU.value),
        "RISController": surface_rig,
        "PD": lambda: pd_rig(str(tmp_path_factory.mktemp("pd"))),
        "surfacemath": math_rig,
    }

    def get(name):
        if name not in made:
            made[name] = makers[name]()
        return made[name]

    yield get
    for rig in made.values():
        for close in rig.close:
            close()
    _testing.set_time_scale(1.0)
    _Utils._initRoot(*saved)


@pytest.mark.parametrize("rig_name, call, value, kind", _params())
def test_every_kind_of_number_acts_as_the_plain_number(rigs, rig_name, call, value, kind):
    rig = rigs(rig_name)
    x = KINDS[kind][0](value)
    reference = plain(kind, value)
    name = next(f"{r}.{n}" for r, n, c, _ in CASES if r == rig_name and c is call)
    if kind == "bool" and name in TRUTH_KEPT:
        reference = x
    if kind == "numpy.bool":  # numpy's truth value acts as Python's own
        reference = bool(x)
    renamed = [(n, type(reference).__name__) for n in type_names(type(x))]
    if name in NAMED_AS_GIVEN:
        renamed.insert(0, (str(x), str(reference)))
    got = outcome(rig, call, x, renamed)
    if (kind == "__float__" and name in INT_TAKEN) or (
        kind == "numpy.bool" and name in INDEX_TAKEN
    ):
        assert got[0][:2] == ("raised", TypeError) and got[1] == []
        return
    assert got == outcome(rig, call, reference)
