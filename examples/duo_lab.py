"""A short lab script for the dual-polarisation box: scan, create, converter frequencies, RF
mode, a beam by angle on each polarisation and its read-back, fast beams written into the box's
pattern memory.

Without hardware (docs/guide.md, "Trying it without hardware"):

    PYTHONPATH=tests .venv/bin/python -m sim.duo_sim --host 127.0.0.23 --sn DUO-LAB-01 --tables lab/duo &
    .venv/bin/python examples/duo_lab.py --root lab/duo --sn DUO-LAB-01 --host 127.0.0.23
"""

import labsupport
from quelvor.frontdesk import FrontDesk
from quelvor.QRNPublic import (
    POLARIZATION_TYPE,
    CellRFMode,
    QRNDevType,
    RetCode,
    RFMode,
    ThetaPhiAngle,
)


def check(what, r):
    """Prints a step's result; ends the script when the step failed."""
    print(f"{what}: {r}")
    if r.RetCode is not RetCode.OK:
        raise SystemExit(f"{what} failed: {r.RetCode.name} {r.RetMsg}")
    return r.RetData


def main():
    args = labsupport.lan_arguments(
        __doc__.splitlines()[0], "DUO-LAB-01", QRNDevType.DEV_STRELL_DUO
    ).parse_args()
    sn = args.sn

    fd = FrontDesk(working_root=args.root)
    # At --host directly; else scanDevices() finds it and initDev(sn) creates it.
    labsupport.create_device(fd, args, check)

    check("LO frequency", fd.setLoFreq(sn, 21000000))  # kHz
    check("RF frequency", fd.setRFFreq(sn, 28000000))  # kHz
    print("LO lock:", check("LO status", fd.getLoStatus(sn)))
    check("RF mode", fd.setRFMode(sn, CellRFMode.TX))
    # The two channel sets (POL_H, POL_V, POL_RC, POL_LC are synthesised from both).
    for polar in (POLARIZATION_TYPE.POL_1, POLARIZATION_TYPE.POL_2):
        # theta 10, phi 0 (degrees), gain 35 dB
        check(
            f"beam {polar.name}",
            fd.setBeamAngle(sn, polar, CellRFMode.TX, ThetaPhiAngle(10, 0), 35),
        )
        print(f"{polar.name} angle:", check("read-back", fd.getBeamAngle(sn, polar, CellRFMode.TX)))

    print("EIRP estimate:", check("EIRP", fd.estimateEIRP(sn, POLARIZATION_TYPE.POL_1)))

    # Fast beams: the host keeps the pattern store, syncFastBeamConfig writes it into the box.
    check("fast beam 5", fd.setFastBeamPatternThetaPhi(sn, 5, 28000000, 10, 45))  # kHz, degrees
    check("fast beam 5 gain", fd.setFastBeamGain(sn, RFMode.TX, 5, True, 3, 2))  # gains in dB
    print("fast beam 5:", check("pattern", fd.getFastBeamPattern(sn, 5)))
    check("pattern memory", fd.syncFastBeamConfig(sn))
    check("remove", fd.DeInitDev(sn))


if __name__ == "__main__":
    main()
