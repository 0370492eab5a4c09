"""Both classes created by FrontDesk.initDev from their device types and driven end to end through
the service by serial number: found by a scan restricted to loopback, or given address and type;
hostile module records give an error result at construction, never an exception."""

import os

import pytest
from quelvor.commonkit import RetCode
from quelvor.frontdesk import FrontDesk
from quelvor.qrndev.device import QRNDevType, getDevClassInfo
from quelvor.qrndev.surfacectl import RISController, RISRdtool
from quelvor.QRNPublic import RIS_Dir, RIS_ModuleConfig
from sim.received import received
from sim.surface_sim import SurfaceSim, module_record

# The serial number with the process id: a scan on loopback also hears another test run's boxes.
SCAN_SN = f"RIS-SCAN-{os.getpid()}"


@pytest.fixture
def sims():
    started = []

    def start(**options):
        sim = SurfaceSim(**options).start()
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.mark.parametrize(
    "dev_type, cls",
    [(QRNDevType.DEV_RIS, RISController), (QRNDevType.DEV_RIS_RDTOOL, RISRdtool)],
)
def test_the_service_creates_each_class_from_its_type(tmp_path, sims, dev_type, cls):
    sim = sims(fw="1.0.0", sn="RIS-E2E", modules={"1": 28000, "2": 28000})
    assert getDevClassInfo(dev_type.value)[1] == cls.__name__
    fd = FrontDesk(working_root=str(tmp_path))
    r = fd.initDev("RIS-E2E", sim.host, dev_type.value)
    assert r.RetCode is RetCode.OK, r.RetMsg
    dev = fd._FrontDesk__deviceList["RIS-E2E"]
    assert type(dev) is cls
    assert received(sim.commands, device=sim.device)[:2] == ["GET_FW_VER", "GET_HW_VER"]
    # Operations forwarded by serial number.
    steer = fd.setRISAngle(
        "RIS-E2E",
        RIS_Dir(angle=(10, 0), distance=1.0),
        RIS_Dir(angle=(30, 0), distance=2.0),
        RIS_ModuleConfig(module=1, central_freq_mhz=28000),
    )
    assert steer.RetCode is RetCode.OK
    assert fd.getRISPattern("RIS-E2E", 1).RetData == [
        [int(b) for b in f"{w:032b}"] for w in sim.antenna[1]
    ]
    net = fd.getNetInfo("RIS-E2E")
    if cls is RISRdtool:
        assert net.RetCode is RetCode.ERROR_METHOD_NOT_SUPPORT
    else:
        assert net.RetData["ip"] == sim.host
    # A command-table entry called by its key, and an argument error turned into a result.
    assert fd._getRISchannel("RIS-E2E").RetData == "1"
    err = fd.selectPort("RIS-E2E", "1")
    assert (err.RetCode, err.RetMsg) == (RetCode.ERROR, "Exception from calling: selectPort")
    assert fd.DeInitDev("RIS-E2E").RetCode is RetCode.OK


@pytest.mark.parametrize(
    "fe_info",
    [
        repr({"1": module_record(antenna_size=[100000, 100000])}),
        "{'1': {'module_sn': 'X'",
        repr({"1": module_record(freq=12345)}),
    ],
)
def test_hostile_records_give_an_error_result_at_construction(tmp_path, sims, fe_info):
    sim = sims(fw="1.0.0", sn="RIS-BAD", fe_info=fe_info)
    fd = FrontDesk(working_root=str(tmp_path))
    r = fd.initDev("RIS-BAD", sim.host, QRNDevType.DEV_RIS.value)
    assert r.RetCode is RetCode.OK, r.RetMsg  # the object exists, without modules
    info = fd.getRISModuleInfo("RIS-BAD")
    assert info.RetCode is RetCode.ERROR_RIS_MODULE
    assert fd.selectPort("RIS-BAD", 1).RetCode is RetCode.ERROR_INVALID_PARAMETER
    assert fd.DeInitDev("RIS-BAD").RetCode is RetCode.OK


def test_creation_from_cpp_by_type_names_the_class():
    for t, name in (
        (QRNDevType.DEV_RIS, "RISController"),
        (QRNDevType.DEV_RIS_RDTOOL, "RISRdtool"),
    ):
        assert getDevClassInfo(t.value)[0].__name__ == "quelvor.qrndev.surfacectl"
        assert getDevClassInfo(t.value)[1] == name


# ---- found by a scan restricted to loopback ---------------------------------------------------


def test_a_scan_restricted_to_loopback_finds_the_box(tmp_path, sims, loopback_scan, fast_clock):
    sim = sims(fw="0.1.0.6", sn=SCAN_SN)
    fd = FrontDesk(working_root=str(tmp_path))
    assert f"{SCAN_SN},{sim.host},30" in fd.scanDevices().RetData
    r = fd.initDev(SCAN_SN)
    assert r.RetCode is RetCode.OK, r.RetMsg
    assert type(fd._FrontDesk__deviceList[SCAN_SN]) is RISController
    assert fd.setMemoryPatterns(SCAN_SN, {"3": "AB" * 128}, False, 1).RetCode is RetCode.OK
    assert sim.memory[1][3] == b"\xab" * 128
    assert fd.DeInitDev(SCAN_SN).RetCode is RetCode.OK
