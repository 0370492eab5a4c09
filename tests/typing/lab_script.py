"""A lab script for the beamformer box as a script writer types it: scan, create the device, RF
mode, frequency, kit, beam by angle, read-back, stored beam, beam memory; then the power
detector, the surface controller, the fast-beam records and the surface arithmetic. The test
command type-checks it against the package's stubs (it is not run), and the same script with a
text for the gain of its steered beam, which the check must reject."""

from quelvor.commonkit import VER, RetType
from quelvor.frontdesk import FrontDesk
from quelvor.qrndev.arraybase import Strell
from quelvor.qrndev.arraydual import POL
from quelvor.qrndev.modules.steershapes import BeamMode, StrellDuoFBSPattern, StrellDuoTDBSPattern
from quelvor.qrndev.powerprobe import PD
from quelvor.qrndev.steerbank import StrellDuoSteerBank
from quelvor.qrndev.surfacectl import RISController
from quelvor.qrndev.surfacemath import calc_math, convert_csv, get_wave_len, rotate_pattern_90
from quelvor.QRNPublic import POLARIZATION, DevInterface, RetCode, RFMode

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
