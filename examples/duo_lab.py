"""A short lab script for the dual-polarisation box: scan, create, converter frequencies, RF
mode, a beam by angle on each polarisation and its read-back, fast beams written into the box's
pattern memory. The box's setters give its reply text as data ("0" when it took the
setting), so the script reads each value back and prints that.

Without hardware (docs/guide.md, "Trying it without hardware"):

    PYTHONPATH=tests .venv/bin/python -m sim.duo_sim --host 127.0.0.23 --sn DUO-LAB-01 --tables lab/duo &
    .venv/bin/python examples/duo_lab.py --root lab/duo --sn DUO-LAB-01 --host 127.0.0.23
"""

import labsupport
from labsupport import check
from quelvor.frontdesk import FrontDesk
from quelvor.QRNPublic import (
    POLARIZATION_TYPE,
    AzElAngle,
    CellRFMode,
    QRNDevType,
    RFMode,
    ThetaPhiAngle,
)


def main() -> None:
    args = labsupport.lan_arguments(__doc__, "DUO-LAB-01", QRNDevType.DEV_STRELL_DUO).parse_args()
    sn = args.sn

    fd = FrontDesk(working_root=args.root)
    # At --host directly; else scanDevices() finds it and initDev(sn) creates it.
    labsupport.create_device(fd, args)

    # A setter's data is the box's reply text ("0": taken), no value: read the value back.
    check("LO frequency set", fd.setLoFreq(sn, 21000000))  # kHz
    print("LO frequency (kHz):", check("LO frequency", fd.getLoFreq(sn)))
    check("RF frequency set", fd.setRFFreq(sn, 28000000))  # kHz
    print("RF frequency (kHz):", check("RF frequency", fd.getRFFreq(sn)))
    print("LO lock:", check("LO status", fd.getLoStatus(sn)))
    check("RF mode set", fd.setRFMode(sn, CellRFMode.TX))
    print("RF mode:", check("RF mode", fd.getRFMode(sn)))
    # The two channel sets (POL_H, POL_V, POL_RC, POL_LC are synthesised from both).
    for polar in (POLARIZATION_TYPE.POL_1, POLARIZATION_TYPE.POL_2):
        # theta 10, phi 0 (degrees; theta 0 up to 60 at phi 0, never negative), gain 35 dB
        check(
            f"beam {polar.name}",
            fd.setBeamAngle(sn, polar, CellRFMode.TX, ThetaPhiAngle(10, 0), 35),
        )
        print(f"{polar.name} angle:", check("read-back", fd.getBeamAngle(sn, polar, CellRFMode.TX)))
    # The other side by azimuth; the read-back gives absolute values (azimuth about +9.8).
    check(
        "beam by azimuth",
        fd.setBeamAngle(sn, POLARIZATION_TYPE.POL_1, CellRFMode.TX, AzElAngle(-10, 5), 35),
    )
    print(
        "POL_1 angle:",
        check("absolute read-back", fd.getBeamAngle(sn, POLARIZATION_TYPE.POL_1, CellRFMode.TX)),
    )

    print("EIRP estimate:", check("EIRP", fd.estimateEIRP(sn, POLARIZATION_TYPE.POL_1)))

    # Fast beams: the host keeps the pattern store, syncFastBeamConfig writes it into the box.
    check("fast beam 5", fd.setFastBeamPatternThetaPhi(sn, 5, 28000000, 10, 45))  # kHz, degrees
    check("fast beam 5 gain", fd.setFastBeamGain(sn, RFMode.TX, 5, True, 3, 2))  # gains in dB
    print("fast beam 5:", check("pattern", fd.getFastBeamPattern(sn, 5)))
    print("fast beam 5 gains:", check("gain", fd.getFastBeamGain(sn, RFMode.TX, 5)))
    check("pattern memory", fd.syncFastBeamConfig(sn))
    check("remove", fd.DeInitDev(sn))


if __name__ == "__main__":
    main()
