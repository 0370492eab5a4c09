"""The device objects' own lines in the log file: a short session of each family through the
service against its simulator writes every line of the device's logger, with the serial number
in brackets, once into quelvor_log/quelvor.log, beside the service's lines; every registered
class logs there; and the standard console set-up (logging.basicConfig) shows them once."""

import logging
from collections import Counter

import pytest
from quelvor._native import _testing
from quelvor.commonkit import RetCode, _Utils
from quelvor.frontdesk import FrontDesk
from quelvor.qrndev.arraydual import POL
from quelvor.qrndev.device import QRNDevType, getDevClassInfo
from quelvor.QRNPublic import (
    CellRFMode,
    DevInterface,
    RFMode,
    RIS_Dir,
    RIS_ModuleConfig,
    ThetaPhiAngle,
)
from sim.beamformer_sim import BeamformerSim
from sim.child import run_child
from sim.converter_sim import ConverterSim
from sim.duo_sim import DuoSim
from sim.pikar_model import PikarModule
from sim.powerprobe_sim import PowerDetectorSim
from sim.quadpanel_sim import QuinselSim
from sim.surface_sim import SurfaceSim

T = QRNDevType


@pytest.fixture(autouse=True)
def families():
    """The library's own registry entries (other tests replace some of them), in place before
    the service applies its logging configuration; the folders are put back afterwards."""
    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    _testing.register_device_families()
    yield
    _Utils._initRoot(*saved)


@pytest.fixture
def started():
    """Starts a simulator and stops it at teardown: ``started(sim)`` gives the started sim."""
    sims = []

    def start(sim):
        sims.append(sim.start())
        return sim

    yield start
    for sim in sims:
        sim.stop()


def log_text(root):
    return (root / "quelvor_log" / "quelvor.log").read_text(encoding="utf-8")


# Each session creates the device through the service and runs a few operations; it gives the
# serial number and the message of the refusal it provoked, which the device logs as an error
# (None where it provoked none).


def beamformer_box(fd, started, request):
    sim = started(BeamformerSim(chains=[1], ic_order=[0], sn="LOG-BF"))
    assert fd.initDev("LOG-BF", sim.host, T.DEV_STRELL_LITE_28A.value).RetCode is RetCode.OK
    refused = fd.setBeamAngle("LOG-BF", 5, 20, 0)  # no RF mode yet
    assert refused.RetCode is RetCode.ERROR_BF_RFMODE
    assert fd.setRFMode("LOG-BF", RFMode.TX).RetCode is RetCode.OK
    return "LOG-BF", refused.RetMsg


def multi_panel_cell(fd, started, request):
    sim = started(QuinselSim(kind="evb", sn="LOG-QP"))
    assert fd.initDev("LOG-QP", sim.host, T.DEV_QUINSEL_CELL_EVB.value).RetCode is RetCode.OK
    refused = fd.setBeamAngle("LOG-QP", 5, 20, 0)  # still in standby
    assert refused.RetCode is RetCode.ERROR_BF_BEAM
    assert fd.setRFMode("LOG-QP", CellRFMode.TX).RetCode is RetCode.OK
    return "LOG-QP", refused.RetMsg


def dual_box(fd, started, request):
    sim = started(DuoSim(sn="LOG-DUO"))
    assert fd.initDev("LOG-DUO", sim.host, T.DEV_STRELL_DUO.value).RetCode is RetCode.OK
    beam = fd.setBeamAngle("LOG-DUO", POL.POL_V, CellRFMode.TX, ThetaPhiAngle(10, 0), 35)
    assert beam.RetCode is RetCode.OK
    assert fd.syncFastBeamConfig("LOG-DUO").RetCode is RetCode.OK
    refused = fd.setBeamAngle("LOG-DUO", POL.POL_V, CellRFMode.TX, ThetaPhiAngle(10, 0), 99)
    assert refused.RetCode is RetCode.ERROR_INVALID_PARAMETER
    return "LOG-DUO", refused.RetMsg


def converter_box(fd, started, request):
    sim = started(ConverterSim(kind="box", sn="LOG-UD", fw="3.1.0", discovery=False))
    assert fd.initDev("LOG-UD", sim.host, T.DEV_UD_00E.value).RetCode is RetCode.OK
    assert fd.setUDFreq("LOG-UD", 25000000, 28000000, 3000000).RetCode is RetCode.OK
    return "LOG-UD", None


def usb_module(fd, started, request):
    PikarModule(serial="PKRLOG").attach(request.getfixturevalue("fake_bridge"))
    assert fd.scanDevices(DevInterface.USB).RetData == ["PKRLOG-4410,17,23"]
    assert fd.initDev("PKRLOG-4410").RetCode is RetCode.OK
    assert fd.setUDFreq("PKRLOG-4410", 25000000, 28000000, 3000000).RetCode is RetCode.OK
    return "PKRLOG-4410", None


def surface_controller(fd, started, request):
    sim = started(SurfaceSim(fw="1.0.0", sn="LOG-RIS", modules={"1": 28000}))
    assert fd.initDev("LOG-RIS", sim.host, T.DEV_RIS.value).RetCode is RetCode.OK
    module = RIS_ModuleConfig(module=1, central_freq_mhz=28000)
    reflection = RIS_Dir(angle=(30, 0), distance=2.0)
    steer = fd.setRISAngle("LOG-RIS", RIS_Dir(angle=(10, 0), distance=1.0), reflection, module)
    assert steer.RetCode is RetCode.OK
    refused = fd.setRISAngle("LOG-RIS", RIS_Dir(angle=(70, 0), distance=1.0), reflection, module)
    assert refused.RetCode is RetCode.ERROR_CMD_PARAM
    return "LOG-RIS", refused.RetMsg


def power_detector(fd, started, request):
    sim = PowerDetectorSim(sn="PD-00000077")
    sim.connect_source(28, -17.4)
    port = request.getfixturevalue("pty_devices")(model=sim).port
    assert fd.initDev("PD-00000077", port, T.DEV_PD_COMPORT.value).RetCode is RetCode.OK
    assert fd.getPowerValue("PD-00000077", 28).RetCode is RetCode.ERROR_PD_CALI
    return "PD-00000077", None


SESSIONS = [
    beamformer_box,
    multi_panel_cell,
    dual_box,
    converter_box,
    usb_module,
    surface_controller,
    power_detector,
]


@pytest.mark.parametrize("session", SESSIONS, ids=[s.__name__ for s in SESSIONS])
def test_a_session_writes_the_devices_own_lines_into_the_log_file(
    tmp_path, caplog, time_scale, started, request, session
):
    time_scale(0.1)
    caplog.set_level(logging.DEBUG)  # every logger at DEBUG, restored at teardown
    fd = FrontDesk(working_root=str(tmp_path))
    sn, refusal = session(fd, started, request)
    name = type(fd._FrontDesk__deviceList[sn]).__name__
    assert fd.DeInitDev(sn).RetCode is RetCode.OK

    own = [r for r in caplog.records if r.name == name]
    assert own and all(r.getMessage().startswith(f"[{sn}] ") for r in own)
    text = log_text(tmp_path)
    # Each of the device's records is in the file as often as it was logged, in the file's line
    # format: none is lost and none is written twice.
    lines = Counter(f" - {name} [{r.levelname}] {r.getMessage()}\n" for r in own)
    for line, times in lines.items():
        assert text.count(line) == times, line
    if refusal:  # the reason of a refusal, as the device logged it
        assert text.count(f" - {name} [ERROR] [{sn}] {refusal}\n") == 1
    # Beside the service's lines, which are not written twice either.
    assert text.count(" - FrontDesk [INFO] Init successfully\n") == 1


def test_every_registered_device_class_logs_into_the_log_file(tmp_path):
    FrontDesk(working_root=str(tmp_path))
    made = set()
    for t in QRNDevType:
        module, cls_name = getDevClassInfo(t.value)
        if cls_name in made:
            continue
        made.add(cls_name)
        dev = getattr(module, cls_name)("SN-" + cls_name, "127.0.0.9", t.value, None)
        assert dev._logger.name == cls_name
        dev._logger.warning("probe %d", 7)
    text = log_text(tmp_path)
    assert len(made) >= 10  # every family's classes, not a handful
    for cls_name in made:
        assert text.count(f" - {cls_name} [WARNING] [SN-{cls_name}] probe 7\n") == 1, cls_name


CONSOLE_SCRIPT = """
    import logging
    from quelvor.frontdesk import FrontDesk
    from quelvor.QRNPublic import QRNDevType, RFMode
    from sim.beamformer_sim import BeamformerSim

    if {before}:
        logging.basicConfig(level=logging.INFO)
    sim = BeamformerSim(chains=[1], ic_order=[0], sn="CON-1").start()
    fd = FrontDesk(working_root={root!r})
    if not {before}:
        logging.basicConfig(level=logging.INFO)
    assert fd.initDev("CON-1", sim.host, QRNDevType.DEV_STRELL_LITE_28A.value).RetCode == 0
    fd.setBeamAngle("CON-1", 5, 20, 0)  # no RF mode yet: refused
    fd.setRFMode("CON-1", RFMode.TX)
    fd.DeInitDev("CON-1")
    sim.stop()
"""


@pytest.mark.parametrize("before", [True, False], ids=["before", "after"])
def test_basic_config_shows_the_lines_on_the_console_once(tmp_path, before):
    """logging.basicConfig, called before or after the service is made, puts every line of the
    library's loggers on standard error once; the log file keeps them too."""
    run = run_child(CONSOLE_SCRIPT.format(before=before, root=str(tmp_path)))
    assert run.code == 0, run.err
    console = run.err.splitlines()
    text = log_text(tmp_path)
    for level, name, message in [
        ("INFO", "StrellLite28A", "[CON-1] Set RF mode: TX"),
        ("ERROR", "StrellLite28A", "[CON-1] Please call setRFMode() first"),
        ("INFO", "Comm", "Close connection for CON-1"),
    ]:
        assert console.count(f"{level}:{name}:{message}") == 1, message
        assert text.count(f" - {name} [{level}] {message}\n") == 1, message
    # The service's banner shows only where the set-up came first: before it, INFO was off.
    assert console.count("INFO:FrontDesk:Init successfully") == (1 if before else 0)
    assert text.count(" - FrontDesk [INFO] Init successfully\n") == (1 if before else 0)
