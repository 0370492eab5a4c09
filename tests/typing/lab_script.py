"""A lab script for the beamformer box as a script writer types it: scan, create the device, RF
mode, frequency, kit, beam by angle, read-back, stored beam, beam memory; then the power
detector, the surface controller, the fast-beam records and the surface arithmetic; then every
call the guide shows, for every family. The test command type-checks it against the package's
stubs (it is not run), and the same script with a text for the gain of its steered beam, which
the check must reject."""

from quelvor.commonkit import VER, RetType
from quelvor.db.recordclient import DBQueryer
from quelvor.frontdesk import FrontDesk
from quelvor.fwflash import FwFlash
from quelvor.gateload import FpgaTool
from quelvor.qrndev.arraybase import Strell
from quelvor.qrndev.arraydual import POL, StrellDuo
from quelvor.qrndev.arraymini import StrellLite28A
from quelvor.qrndev.freqcase import Wendle
from quelvor.qrndev.freqmodule import Pikar
from quelvor.qrndev.modules.steershapes import BeamMode, StrellDuoFBSPattern, StrellDuoTDBSPattern
from quelvor.qrndev.powerprobe import PD
from quelvor.qrndev.quadpanel import QuinselCellEvb, QuinselCellXelt
from quelvor.qrndev.steerbank import StrellDuoSteerBank
from quelvor.qrndev.surfacectl import RISController
from quelvor.qrndev.surfacemath import calc_math, convert_csv, get_wave_len, rotate_pattern_90
from quelvor.QRNPublic import POL as CellPOL
from quelvor.QRNPublic import (
    POLARIZATION,
    AzElAngle,
    BeamType,
    CellRFMode,
    DevInterface,
    QRNDevType,
    RetCode,
    RFMode,
    RIS_Dir,
    RIS_ModuleConfig,
    ThetaPhiAngle,
    UDState,
)
from quelvor.QRNPublic import POLARIZATION_TYPE as DuoPOL

SN = "BOX-0001"


def checked(r: RetType, what: str) -> RetType:
    if r.RetCode is not RetCode.OK:
        raise RuntimeError(f"{what}: {r.RetCode.name} {r.RetMsg or ''}")
    return r


def lab(fd: FrontDesk, dev: Strell) -> float:
    found = checked(fd.scanDevices(DevInterface.LAN), "scan").RetData
    info = checked(fd.getScanInfo(SN), "scan info").RetData
    print(found, info)
    checked(fd.initDev(SN, address="127.0.0.1", dev_type=13), "create")
    checked(dev.setRFMode(RFMode.TX), "RF mode")
    freqs: list[float] = checked(dev.getFrequencyList(), "frequencies").RetData
    checked(dev.setOperatingFreq(freqs[0]), "frequency")
    kits = checked(dev.getAAKitList(), "kits").RetData
    checked(dev.selectAAKit(kits[0]), "kit")
    checked(dev.setBeamAngle(3.5, 15, 0), "beam")
    checked(dev.setBeamAngle(gain_db=2, theta=-10.0, phi=90, polar=POLARIZATION.DUAL), "beam")
    gains = checked(dev.getBeamGainList(), "read-back").RetData
    beam = checked(dev.getBeamPattern(RFMode.TX, 3), "stored beam").RetData
    checked(dev.setFastParallelMode(True), "beam memory")
    checked(dev.switchChannel(1, True, board=2), "channel")
    checked(dev.checkFWVersion(VER("1.2.3")), "firmware")
    print(gains, beam, dev.sn, str(dev.queryFWVer()))
    r = dev.getOperatingFreq()
    return float(r.RetData) if r.RetCode is RetCode.OK else 0.0


def other_families(
    probe: PD, surface: RISController, store: StrellDuoSteerBank, path: str
) -> list[RetType]:
    """The power detector, the surface controller, the fast-beam records and the surface
    arithmetic, as a script writes them."""
    results = [
        probe.getPowerValue(28),
        probe.getVoltageValue(28.5),
        probe.setCaliConfig({"20GHz": {"lowPower": -36, "lowVolt": 40.46, "highPower": -5}}),
        surface.setRISAngle(
            {"angle": (30.0, 0.0), "distance": 1.0},
            {"angle": (10, 90), "distance": 2.5},
            {"module": [[1, 2]], "central_freq_mhz": 28000, "module_rotate": {2: 180}},
        ),
        surface.setRISPattern([[0, 1] * 16] * 32),
        surface.getRISPattern([1, 2]),
        surface.setMemoryPatterns({"5": "2D333C0F"}, override=False, module_number=2),
        surface.setSubnetMsk("255.255.255.0"),
        store.getFBSBeamPattern(1),
    ]
    beam = StrellDuoFBSPattern(1, BeamMode.THETA_PHI, 28_000_000, theta_phi_deg=(10.0, 45.0))
    beam.freq = 27_500_000.5
    gain = StrellDuoTDBSPattern(2, com_gain_db=1.5, enable=False)
    gain.ele_gain_db = 3
    horizontal: int = POL.POL_H  # a name the box's module takes from the public one
    patterns = calc_math({"freq_hz": get_wave_len(28e9)})
    convert_csv(path, path + ".txt")
    print(
        beam.theta_phi_deg,
        gain.com_gain_db,
        horizontal,
        len(patterns),
        rotate_pattern_90([[0, 1]], 2),
    )
    return results


# ---- every call the guide (docs/guide.md) shows, family by family, on the device classes ------
# The guide calls the operations through the service (fd.operation(sn, ...)), which forwards any
# name; here each is made on its device class with the same arguments, so that the stubs'
# parameter types check them.


def guide_basics(fd: FrontDesk) -> list[RetType]:
    lab = FrontDesk(working_root="lab")
    return [
        lab.scanDevices(),
        lab.scanDevices(interface=DevInterface.LAN),
        lab.scanDevices(DevInterface.LAN | DevInterface.USB),
        lab.scanDevices(DevInterface.COMPORT),
        lab.getScanInfo(),
        lab.initDev("BF-LAB-01"),
        lab.initDev("BF-LAB-01", "192.0.2.10", QRNDevType.DEV_STRELL_LITE_28A),
        lab.initDev("BF-LAB-01", "127.0.0.21", 1, is_custom_calibration=False),
        lab.getRootDirectory(),
        lab.setRootDirectory("lab2"),
        lab.DeInitDev("BF-LAB-01"),
        fd.getDeviceConnection("BF-LAB-01"),
    ]


def guide_beamformer(dev: StrellLite28A) -> list[RetType]:
    kits = dev.getAAKitList().RetData
    return [
        dev.setRFMode(RFMode.TX),
        dev.getRFMode(),
        dev.getFrequencyList(),
        dev.getFrequencyList(True),
        dev.setOperatingFreq(28),
        dev.setOperatingFreq(27.5),
        dev.getOperatingFreq(),
        dev.getDR(RFMode.TX),
        dev.getDR(),
        dev.getCOMDR(),
        dev.getELEDR(),
        dev.queryCaliTableVer(),
        dev.selectAAKit(kits[0]),
        dev.getAAKitInfo(),
        dev.setBeamAngle(5, 20, 0),
        dev.setBeamAngle(5, -20, 0, POLARIZATION.DUAL),
        dev.getBeamGainList(),
        dev.getBeamPhaseList(),
        dev.setChannelGainPhase(1, 3, 90),
        dev.switchChannel(2, True),
        dev.getBeamIdStorage(),
        dev.setBeamPattern(RFMode.TX, 3, BeamType.BEAM, {"db": 4.5, "theta": -15, "phi": 0}),
        dev.setBeamPattern(RFMode.TX, 3, BeamType.BEAM, None, "name"),
        dev.getBeamPattern(RFMode.TX, 3),
        dev.setFastParallelMode(True),
        dev.getFastParallelMode(),
        dev.exportDevLog("lab/bf/devlog"),
        dev.getTemperatureADC(),
        dev.queryTCEnable(),
        dev.queryTCConfig(),
    ]


def guide_cells(evb: QuinselCellEvb, slots: QuinselCellXelt) -> list[RetType]:
    return [
        evb.getOperatingStatus(),
        evb.setRFMode(CellRFMode.TX),
        evb.setOperatingFreq(28),
        evb.selectAAKit(evb.getAAKitList().RetData[0]),
        evb.getDR(CellRFMode.TX),
        evb.setBeamAngle(3, 15, 0, CellPOL.HORIZON),
        evb.getBeamGainList(CellPOL.HORIZON),
        evb.switchChannel(2, True, CellPOL.HORIZON),
        evb.setIcComGain(CellPOL.DUAL, 1, -5.0),
        evb.getOperatingConfig(CellRFMode.TX),
        evb.exportDevLog("lab/qp/devlog"),
        slots.setRFMode(CellRFMode.TX, [1, 2]),
        slots.setBeamAngle(3, 15, 0, CellRFMode.TX, CellPOL.HORIZON, [1, 2]),
        slots.getFrequencyList(),
        slots.setOperatingFreq(28),
        slots.getCaliTable([1]),
    ]


def guide_dual_box(dev: StrellDuo) -> list[RetType]:
    return [
        dev.setLoFreq(21000000),
        dev.getLoFreq(),
        dev.setRFFreq(28000000),
        dev.getRFFreq(),
        dev.getLoStatus(),
        dev.setRFMode(CellRFMode.TX),
        dev.getRFMode(),
        dev.setBeamAngle(DuoPOL.POL_1, CellRFMode.TX, ThetaPhiAngle(10, 0), 35),
        dev.setBeamAngle(DuoPOL.POL_2, CellRFMode.TX, ThetaPhiAngle(theta=10, phi=0), 35),
        dev.getBeamAngle(DuoPOL.POL_1, CellRFMode.TX),
        dev.setBeamAngle(DuoPOL.POL_1, CellRFMode.TX, AzElAngle(-10, 5), 35),
        dev.setBeamAngle(DuoPOL.POL_1, CellRFMode.TX, AzElAngle(azimuth=-10, elevation=5)),
        dev.estimateEIRP(DuoPOL.POL_1),
        dev.setFastBeamPatternThetaPhi(5, 28000000, 10, 45),
        dev.setFastBeamPatternAzEl(6, 28000000, -10, 5),
        dev.setFastBeamGain(RFMode.TX, 5, True, 3, 2),
        dev.getFastBeamGain(RFMode.TX, 5),
        dev.getFastBeamPattern(5),
        dev.syncFastBeamConfig(),
        dev.eraseFastBeamConfig(),
        dev.setFastParallelMode(True),
    ]


def guide_converters(box: Wendle, module: Pikar) -> list[RetType]:
    out = []
    for dev in (box, module):
        out += [
            dev.setUDFreq(25000000, 28000000, 3000000),
            dev.getUDFreq(),
            dev.getUDState(),
            dev.getRefConfig(),
            dev.queryFWVer(),
        ]
    return out + [
        box.setUDState(1, UDState.CH2),
        box.getUDState(UDState.CH2),
        box.queryStaticIP(),
        module.getUDFreqRange(),
    ]


def guide_surface(dev: RISController) -> list[RetType]:
    incident = RIS_Dir(angle=(10, 0), distance=1.0)
    return [
        dev.getRISModuleInfo(),
        dev.setRISAngle(
            incident,
            RIS_Dir(angle=(30, 0), distance=2.0),
            RIS_ModuleConfig(module=1, central_freq_mhz=28000),
        ),
        dev.getRISPattern(1),
        dev.setMemoryPatterns({"3": "AB" * 128}, False, 1),
        dev.LoadPatternFromMemory(3, 1),
        dev.getLoadedId(),
    ]


def guide_power_detector(fd: FrontDesk, dev: PD) -> list[RetType]:
    calibration = {
        "28GHz": {"lowPower": -36, "lowVolt": 40.46, "highPower": -5, "highVolt": 936.36}
    }
    return [
        fd.scanDevices(DevInterface.COMPORT),
        fd.initDev("PD-00000042"),
        fd.initDev("PD-00000042", "/dev/ttyUSB0", QRNDevType.DEV_PD_COMPORT),
        dev.getVoltageValue(28),
        dev.getPowerValue(28),
        dev.setCaliConfig(calibration),
    ]


def guide_tools(flash: FwFlash, image: str) -> list[RetType]:
    tool = FpgaTool(connection=None, address="127.0.0.1", port=5025)
    tool.set_progress_callback(lambda *progress: None)
    db = DBQueryer("calibration")
    print(db.queryDB({"sn": SN}))
    return [
        flash.checkDFUHeader(image),
        flash.transmit(),
        flash.waitAndVerify(),
        flash.processDFUInDFUMode(image),
        tool.initFpga(32),
        tool.processFpgaUpdate(image, 32),
    ]
