"""A short lab script for a multi-panel cell (the evaluation board): scan, create, operating
status, RF mode, frequency, the built-in antenna kit, gain ranges, a beam by angle on one
polarisation, a channel switched off, a common gain, the configuration read back, the device log.

Without hardware (docs/guide.md, "Trying it without hardware"):

    PYTHONPATH=tests .venv/bin/python -m sim.quadpanel_sim --kind evb --host 127.0.0.22 --sn QP-LAB-01 --tables lab/qp &
    .venv/bin/python examples/quadpanel_lab.py --root lab/qp --sn QP-LAB-01 --host 127.0.0.22
"""

import labsupport
from labsupport import check
from quelvor.frontdesk import FrontDesk
from quelvor.QRNPublic import POL, CellRFMode, QRNDevType


def main() -> None:
    args = labsupport.lan_arguments(
        __doc__, "QP-LAB-01", QRNDevType.DEV_QUINSEL_CELL_EVB
    ).parse_args()
    sn = args.sn

    fd = FrontDesk(working_root=args.root)
    # At --host directly; else scanDevices() finds it and initDev(sn) creates it.
    labsupport.create_device(fd, args)

    status = check("operating status", fd.getOperatingStatus(sn))
    print("temperature (degrees C):", status["temperature"])
    check("RF mode", fd.setRFMode(sn, CellRFMode.TX))
    print("frequencies (GHz):", check("frequency list", fd.getFrequencyList(sn)))
    check("frequency", fd.setOperatingFreq(sn, 28))
    kits = check("kit list", fd.getAAKitList(sn))  # the cell's built-in kit
    check("kit", fd.selectAAKit(sn, kits[0]))
    print("gain range (dB):", check("dynamic range", fd.getDR(sn, CellRFMode.TX)))

    # 3 dB, theta 15, phi 0 (degrees), horizontal polarisation only
    check("beam by angle", fd.setBeamAngle(sn, 3, 15, 0, POL.HORIZON))
    print("channel gains (dB):", check("gain read-back", fd.getBeamGainList(sn, POL.HORIZON)))
    check("channel 2 off (horizontal)", fd.switchChannel(sn, 2, True, POL.HORIZON))
    check("common gain of IC 1", fd.setIcComGain(sn, POL.DUAL, 1, -5.0))  # dB, both planes
    print("TX configuration:", check("read-back", fd.getOperatingConfig(sn, CellRFMode.TX)))

    check("log export", fd.exportDevLog(sn, f"{args.root}/devlog"))
    check("remove", fd.DeInitDev(sn))


if __name__ == "__main__":
    main()
