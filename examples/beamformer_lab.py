"""A lab script for a beamformer box: scan, create, RF mode, frequency, antenna kit, a beam by
angle and its read-back, a stored beam, the beam memory of the box and its log.

Without hardware, start the simulator with its sample tables first (docs/guide.md, "Trying it
without hardware"):

    PYTHONPATH=tests .venv/bin/python -m sim.beamformer_sim --host 127.0.0.21 --sn BF-LAB-01 --fw 1.2.11 --tables lab/bf &
    .venv/bin/python examples/beamformer_lab.py --root lab/bf --sn BF-LAB-01 --host 127.0.0.21
"""

import labsupport
from labsupport import check
from quelvor.frontdesk import FrontDesk
from quelvor.QRNPublic import BeamType, QRNDevType, RFMode


def main() -> None:
    args = labsupport.lan_arguments(
        __doc__, "BF-LAB-01", QRNDevType.DEV_STRELL_LITE_28A
    ).parse_args()
    sn = args.sn

    fd = FrontDesk(working_root=args.root)
    # At --host directly; else scanDevices() finds it and initDev(sn) creates it.
    labsupport.create_device(fd, args)

    check("RF mode", fd.setRFMode(sn, RFMode.TX))
    print("frequencies (GHz):", check("frequency list", fd.getFrequencyList(sn)))
    check("frequency", fd.setOperatingFreq(sn, 28))
    print("gain range (dB):", check("dynamic range", fd.getDR(sn, RFMode.TX)))
    kits = check("kit list", fd.getAAKitList(sn))  # reads the kit files
    check("kit", fd.selectAAKit(sn, kits[0]))

    check("beam by angle", fd.setBeamAngle(sn, 5, 20, 0))  # 5 dB, theta 20, phi 0 (degrees)
    print("channel gains (dB):", check("gain read-back", fd.getBeamGainList(sn)))
    print("channel phases (deg):", check("phase read-back", fd.getBeamPhaseList(sn)))

    print("beam ids per mode:", check("beam storage", fd.getBeamIdStorage(sn)))
    config = {"db": 4.5, "theta": -15, "phi": 0}
    check("store beam 3", fd.setBeamPattern(sn, RFMode.TX, 3, BeamType.BEAM, config))
    # A description given while the beam changes type is not kept: name it in a second call.
    check("describe beam 3", fd.setBeamPattern(sn, RFMode.TX, 3, BeamType.BEAM, None, "lab beam"))
    print("stored beam 3:", check("read beam 3", fd.getBeamPattern(sn, RFMode.TX, 3)))

    check("beam memory", fd.setFastParallelMode(sn, True))  # every stored beam into the box
    print("fast parallel mode:", check("mode", fd.getFastParallelMode(sn)))
    check("leave fast parallel mode", fd.setFastParallelMode(sn, False))

    check("log export", fd.exportDevLog(sn, f"{args.root}/devlog"))
    check("remove", fd.DeInitDev(sn))


if __name__ == "__main__":
    main()
