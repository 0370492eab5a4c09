"""Every converter class created by the service from its device type and driven through it by
serial number: the boxes over TCP (from a scan restricted to loopback, or from their address and
type), the USB module through the USB scan and the USB-to-SPI connection; a link dropped in the
middle of a reply gives the connection's failure, and the next call works."""

import os

import pytest
from quelvor._native import _testing
from quelvor.commonkit import RetCode, _Utils
from quelvor.frontdesk import FrontDesk
from quelvor.qrndev.device import getDevClassInfo
from quelvor.qrndev.freqblock import Sorvu
from quelvor.qrndev.freqcase import Wendle
from quelvor.qrndev.freqmodule import Pikar
from quelvor.QRNPublic import UD_REF, DevInterface, QRNDevType, UDState
from sim.converter_sim import ConverterSim
from sim.model import CLOSE, chunks
from sim.pikar_model import PikarModule
from sim.received import received

# The serial number with the process id: a scan on loopback also hears another test run's boxes.
SCAN_SN = f"SV-9-{os.getpid()}"


@pytest.fixture
def service(tmp_path, fast_clock):
    """A FrontDesk in a working root of its own, the converters registered (other tests may have
    replaced these registry entries); the folders are put back afterwards."""
    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    _testing.register_device_families()
    fd = FrontDesk(working_root=str(tmp_path))
    yield fd
    del fd
    _Utils._initRoot(*saved)


@pytest.fixture
def sims():
    started = []

    def start(**fields):
        sim = ConverterSim(**fields).start()
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


def test_the_registry_names_each_class(service):
    for devtype, module, cls in [
        (QRNDevType.DEV_UD_00E, "quelvor.qrndev.freqcase", Wendle),
        (QRNDevType.DEV_UD_00F, "quelvor.qrndev.freqcase", Wendle),
        (QRNDevType.DEV_SORVU, "quelvor.qrndev.freqblock", Sorvu),
        (QRNDevType.DEV_PIKAR_USB, "quelvor.qrndev.freqmodule", Pikar),
    ]:
        found, name = getDevClassInfo(devtype.value)
        assert (found.__name__, getattr(found, name)) == (module, cls)


@pytest.mark.parametrize("devtype", [QRNDevType.DEV_UD_00E, QRNDevType.DEV_UD_00F])
def test_a_box_from_its_address_and_type(service, sims, devtype):
    sim = sims(kind="box", sn="BOX-7", fw="3.1.0", discovery=False)
    r = service.initDev("BOX-7", sim.host, devtype.value)
    assert r.RetCode is RetCode.OK, r.RetMsg
    assert type(service._FrontDesk__deviceList["BOX-7"]) is Wendle
    assert service.setUDFreq("BOX-7", 25000000, 28000000, 3000000).RetCode is RetCode.OK
    assert sim.sent("FREQ") == ["FREQ25000000"]
    assert service.getUDFreq("BOX-7").RetData["UDFreq"] == 25000000
    r = service.setUDState("BOX-7", 1, UDState.CH2)
    assert r.RetCode is RetCode.OK and r.RetData["CH2"] == 1
    assert service.getUDState("BOX-7", UDState.CH2).RetData == 1
    # An entry of the command table, by its key through the service.
    assert service._querySN("BOX-7").RetData == "BOX-7"
    assert service.DeInitDev("BOX-7").RetCode is RetCode.OK


def test_the_small_box_from_a_loopback_scan(service, sims, loopback_scan):
    sim = sims(kind="small", sn=SCAN_SN, discovery=True)
    assert f"{SCAN_SN},{sim.host},22" in service.scanDevices().RetData
    r = service.initDev(SCAN_SN)
    assert r.RetCode is RetCode.OK, r.RetMsg
    assert type(service._FrontDesk__deviceList[SCAN_SN]) is Sorvu
    sim.commands.clear()
    assert service.setRefSource(SCAN_SN, UD_REF.EXTERNAL, 100000, 1).RetCode is RetCode.OK
    assert received(sim.commands, device=sim.device) == [
        "SET_REF_CONFIG 4",
        "GET_REF_STATUS",
        "GET_REF_STATUS",
    ]
    assert service.getRefConfig(SCAN_SN, True).RetData == {"source": 1, "freq": 100000}
    assert service.querySN(SCAN_SN, 3).RetData == {"WENDLE": SCAN_SN, "PIKAR": "PIKAR-0001"}
    r = service.setUDFreq(SCAN_SN, 26000000)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_FREQ_EQUATION, "Frequency equation error !")
    assert service.DeInitDev(SCAN_SN).RetCode is RetCode.OK


def test_the_usb_module_from_the_usb_scan(service, fake_bridge):
    module = PikarModule(serial="PKR77").attach(fake_bridge)
    assert service.scanDevices(DevInterface.USB).RetData == ["PKR77-4410,17,23"]
    r = service.initDev("PKR77-4410")
    assert r.RetCode is RetCode.OK, r.RetMsg
    dev = service._FrontDesk__deviceList["PKR77-4410"]
    assert type(dev) is Pikar and dev._dev_interface is DevInterface.USB
    assert service.getUDFreqRange("PKR77-4410").RetData["IFFreq"] == {
        "min": 1000000,
        "max": 10000000,
    }
    r = service.setUDFreq("PKR77-4410", 25000000, 28000000, 3000000)
    assert r.RetCode is RetCode.OK
    assert module.current("freq") == (25000000).to_bytes(4, "little")
    assert service.getUDFreq("PKR77-4410").RetData["UDFreq"] == 25000000
    assert service.queryFWVer("PKR77-4410").RetData == "v1.2.3"
    assert service.DeInitDev("PKR77-4410").RetCode is RetCode.OK


def test_a_box_link_dropped_in_a_reply(service, sims):
    sim = sims(kind="box", sn="BOX-8", fw="3.1.0", lo_freq=28000000, discovery=False)
    assert service.initDev("BOX-8", sim.host, QRNDevType.DEV_UD_00E.value).RetCode is RetCode.OK
    # Half a reply, then the end of the link: the box has the command, which is not sent again.
    sim.queue("QUERYFREQ?", chunks(b"2800", then=CLOSE))
    r = service.getUDFreq("BOX-8")
    assert r.RetCode is RetCode.ERROR_SEND_CMD_TIMEOUT
    assert "closed by peer" in r.RetMsg
    assert sim.sent("QUERYFREQ?") == ["QUERYFREQ?"]
    r = service.getUDFreq("BOX-8")
    assert (r.RetCode, r.RetData["UDFreq"]) == (RetCode.OK, 28000000)


@pytest.mark.parametrize("first", [True, False], ids=["first-call", "after-other-calls"])
def test_a_fresh_box_without_a_frequency_gives_zeros(service, sims, first):
    """No LO frequency set: the box answers its frequency query with an empty line, which is
    the empty reply, read once and never asked for again."""
    sim = sims(kind="box", sn="BOX-9", fw="3.1.0", discovery=False)
    assert service.initDev("BOX-9", sim.host, QRNDevType.DEV_UD_00E.value).RetCode is RetCode.OK
    if not first:
        assert service.getUDState("BOX-9", UDState.CH2).RetCode is RetCode.OK
    for _ in range(2):
        r = service.getUDFreq("BOX-9")
        assert (r.RetCode, r.RetData) == (RetCode.OK, {"UDFreq": 0, "RFFreq": 0, "IFFreq": 0})
    assert sim.sent("QUERYFREQ?") == ["QUERYFREQ?"] * 2


def test_a_usb_link_cut_short_in_a_reply(service, fake_bridge):
    module = PikarModule(serial="PKR78").attach(fake_bridge)
    service.scanDevices(DevInterface.USB)
    assert service.initDev("PKR78-4410").RetCode is RetCode.OK
    fake_bridge.set(module.serial, short_frames=-1, short_length=7)
    r = service.getUDFreq("PKR78-4410")
    assert r.RetCode is RetCode.ERROR_SEND_CMD
    fake_bridge.set(module.serial, short_frames=0)
    r = service.getUDFreq("PKR78-4410")
    assert (r.RetCode, r.RetData["UDFreq"]) == (RetCode.OK, 28000000)
