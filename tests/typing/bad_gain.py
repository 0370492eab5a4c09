"""The lab script of lab_script.py with a text for a gain: the type check must reject it."""

from quelvor.commonkit import VER, RetType
from quelvor.frontdesk import FrontDesk
from quelvor.qrndev.arraybase import Strell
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
    checked(dev.setBeamAngle("3.5", 15, 0), "beam")  # a text for the gain
    checked(dev.setBeamAngle(gain_db=2, theta=-10.0, phi=90, polar=POLARIZATION.DUAL), "beam")
    gains = checked(dev.getBeamGainList(), "read-back").RetData
    beam = checked(dev.getBeamPattern(RFMode.TX, 3), "stored beam").RetData
    checked(dev.setFastParallelMode(True), "beam memory")
    checked(dev.switchChannel(1, True, board=2), "channel")
    checked(dev.checkFWVersion(VER("1.2.3")), "firmware")
    print(gains, beam, dev.sn, str(dev.queryFWVer()))
    r = dev.getOperatingFreq()
    return float(r.RetData) if r.RetCode is RetCode.OK else 0.0
