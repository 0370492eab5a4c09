"""One simulated device of a family on loopback with a device object of the library on it, for the
tests that go through every family the same way. Each maker gives (simulator, connection,
device); the caller closes the connection and stops the simulator. The converter boxes read
their table folder: a test that makes one points the process-wide folders at a root of its own.
The USB module lives in the fake bridge library instead (usb_module)."""

import os

from quelvor.linkhub import _TCPConn, _USBConn
from quelvor.qrndev import quadpanel
from quelvor.qrndev.arraybase import Strell
from quelvor.qrndev.arraydual import StrellDuo
from quelvor.qrndev.freqblock import Sorvu
from quelvor.qrndev.freqcase import Wendle
from quelvor.qrndev.freqmodule import Pikar
from quelvor.qrndev.surfacectl import RISController
from quelvor.QRNPublic import QRNDevType, RetCode

from sim.beamformer_sim import BeamformerSim
from sim.converter_sim import ConverterSim
from sim.duo_sim import DuoSim
from sim.quadpanel_sim import DEV_TYPES, QuinselSim
from sim.surface_sim import SurfaceSim
from sim.timeouts import ANSWER

CELL_CLASSES = {
    "cell": quadpanel.QuinselCell,
    "evb": quadpanel.QuinselCellEvb,
    "elite": quadpanel.QuinselCellElite,
    "xelt": quadpanel.QuinselCellXelt,
}
CONVERTERS = {"box": (Wendle, QRNDevType.DEV_UD_00E), "small": (Sorvu, QRNDevType.DEV_SORVU)}


def connect(sim):
    conn = _TCPConn(sim.host)
    assert conn.initConnection()
    conn.setConnTimeout(ANSWER)
    return conn


def cell(kind="evb"):
    """A multi-panel cell of a kind, brought up."""
    sim = QuinselSim(kind=kind).start()
    conn = connect(sim)
    dev = CELL_CLASSES[kind](sim.sn, sim.host, DEV_TYPES[kind], conn)
    conn.setConnTimeout(ANSWER)  # the variant set a time-out of its own
    assert dev._instanceInit().RetCode is RetCode.OK
    return sim, conn, dev


def dual():
    sim = DuoSim().start()
    conn = connect(sim)
    return sim, conn, StrellDuo(sim.sn, sim.host, QRNDevType.DEV_STRELL_DUO, conn)


def converter(kind="box"):
    """A converter box ("box") or the small box ("small")."""
    sim = ConverterSim(kind=kind, sn="UD-BOX-1", fw="3.1.0", lo_freq=22000000, discovery=False)
    sim.start()
    conn = connect(sim)
    cls, dev_type = CONVERTERS[kind]
    # The box closes its link and opens it again as it is made.
    dev = cls(sim.sn, sim.host, dev_type.value, conn)
    conn.setConnTimeout(ANSWER)
    return sim, conn, dev


def surface():
    sim = SurfaceSim(fw="1.0.0", hw="1.0", modules={"1": 28000}).start()
    conn = connect(sim)
    return sim, conn, RISController("RIS-BOX-01", sim.host, 30, conn)


def beamformer():
    sim = BeamformerSim(fw="1.2.11").start()
    conn = connect(sim)
    return sim, conn, Strell(sim.sn, sim.host, 1, conn)


def usb_module():
    """The USB converter module in the fake bridge, which is the library's bridge library until
    close() is called: (module model, bridge, device, close)."""
    from sim.fake_ft4222 import LIBRARY_ENV, FakeBridge, fake_library_path
    from sim.pikar_model import PikarModule

    bridge = FakeBridge(fake_library_path())
    bridge.reset()
    before = os.environ.get(LIBRARY_ENV)
    os.environ[LIBRARY_ENV] = bridge.path
    module = PikarModule().attach(bridge)
    conn = _USBConn(module.sn_text)
    assert conn.initConnection()
    dev = Pikar(module.sn_text, str(module.location), QRNDevType.DEV_PIKAR_USB.value, conn)

    def close():
        conn.closeConnection()
        bridge.reset()
        if before is None:
            del os.environ[LIBRARY_ENV]
        else:
            os.environ[LIBRARY_ENV] = before

    return module, bridge, dev, close
