"""A short lab script for an up/down converter box: scan, create, a frequency
plan, the static address and the converter state.

Without hardware (docs/guide.md, "Trying it without hardware"):

    PYTHONPATH=tests .venv/bin/python -m sim.converter_sim --kind box --host 127.0.0.24 --sn UD-LAB-01 --tables lab/ud &
    .venv/bin/python examples/converter_lab.py --root lab/ud --sn UD-LAB-01 --host 127.0.0.24
"""

import labsupport
from labsupport import check
from quelvor.frontdesk import FrontDesk
from quelvor.QRNPublic import QRNDevType, UDState


def main() -> None:
    args = labsupport.lan_arguments(__doc__, "UD-LAB-01", QRNDevType.DEV_UD_00E).parse_args()
    sn = args.sn

    fd = FrontDesk(working_root=args.root)
    # At --host directly; else scanDevices() finds it and initDev(sn) creates it. A box of
    # type 20 or 21 reads files/<SN>.csv (its delta frequency) when it is created.
    labsupport.create_device(fd, args)

    # LO 25 GHz for RF 28 GHz and IF 3 GHz, all in kHz. Only the LO goes to the box, and the
    # box keeps only the LO: the read-back gives RF and IF as 0.
    check("frequency plan", fd.setUDFreq(sn, 25000000, 28000000, 3000000))
    print("frequencies (kHz):", check("read-back", fd.getUDFreq(sn)))
    print("static address:", check("static IP", fd.queryStaticIP(sn)))
    print("state:", check("state", fd.getUDState(sn)))
    check("channel 2 on", fd.setUDState(sn, 1, UDState.CH2))
    print("channel 2:", check("channel 2", fd.getUDState(sn, UDState.CH2)))
    check("remove", fd.DeInitDev(sn))


if __name__ == "__main__":
    main()
