"""The power detector end to end through the service: a serial scan finds the simulated
detector on its pseudo-terminal, FrontDesk.initDev creates a PD for the scan record and the
detector's operations are reached through the service by serial number."""

import pytest
from pd_support import SN
from quelvor._native import _testing
from quelvor.commonkit import RetCode
from quelvor.frontdesk import FrontDesk
from quelvor.linkhub import _ComPortConn
from quelvor.qrndev.device import DevInitState, getDevClassInfo
from quelvor.qrndev.powerprobe import PD
from quelvor.QRNPublic import DevInterface
from sim.powerprobe_sim import DEV_TYPE, PowerDetectorSim, calibration

BRIDGE = "USB VID:PID=1A86:7523 SER=A1 LOCATION=1-4"
CAL_28 = calibration(-36, 40.46, -5, 936.36)


@pytest.fixture
def serial_ports(registered):
    """Sets the host's serial port list: ``serial_ports([(device, description, hwid), ...])``."""
    yield _testing.set_serial_ports
    _testing.set_serial_ports(None)


@pytest.fixture
def service(tmp_path):
    fd = FrontDesk(working_root=str(tmp_path))
    yield fd
    for sn in list(fd._FrontDesk__deviceList):
        fd.DeInitDev(sn)


def test_the_registry_names_the_detector_class(registered):
    module, name = getDevClassInfo(DEV_TYPE)
    assert (module.__name__, name) == ("quelvor.qrndev.powerprobe", "PD")
    assert getattr(module, name) is PD


def test_a_serial_scan_finds_the_detector_and_the_service_reads_power(
    pty_devices, serial_ports, service
):
    sim = PowerDetectorSim(sn=SN)
    sim.connect_source(28, -17.4)
    dev = pty_devices(model=sim)
    serial_ports([(dev.port, "USB-SERIAL CH340", BRIDGE)])

    scan = service.scanDevices(DevInterface.COMPORT)
    assert scan.RetCode is RetCode.OK
    assert scan.RetData == [f"{SN},{dev.port},{DEV_TYPE}"]
    assert service.initDev(SN).RetCode is RetCode.OK
    pd = service._FrontDesk__deviceList[SN]
    assert type(pd) is PD and type(pd.connection) is _ComPortConn
    assert pd._dev_state is DevInitState.ST_INIT_OK and sim.initialised

    assert service.getPowerValue(SN, 28).RetCode is RetCode.ERROR_PD_CALI
    assert service.setCaliConfig(SN, {"28GHz": CAL_28}).RetCode is RetCode.OK
    r = service.getPowerValue(SN, 28)
    assert (r.RetCode, r.RetData) == (RetCode.OK, -17.4)
    assert service.getVoltageValue(SN, 28).RetData == pytest.approx(sim._millivolts(28))

    # Removing the device closes its serial port.
    assert service.DeInitDev(SN).RetCode is RetCode.OK
    assert dev.wait_until(lambda d: not d.is_open)


def test_a_direct_init_with_port_and_type_creates_the_detector(pty_devices, registered, service):
    sim = PowerDetectorSim(sn=SN)
    dev = pty_devices(model=sim)
    assert service.initDev(SN, dev.port, DEV_TYPE).RetCode is RetCode.OK
    pd = service._FrontDesk__deviceList[SN]
    assert type(pd) is PD and pd.address == dev.port
    assert service._reboot(SN).RetCode is RetCode.OK
    assert sim.boots == 2 and sim.initialised
