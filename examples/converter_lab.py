"""A short lab script for an up/down converter box: scan, create, a frequency
plan, the static address and the converter state.

Without hardware (docs/guide.md, "Trying it without hardware"):

    PYTHONPATH=tests .venv/bin/python -m sim.converter_sim --kind box --sn UD-LAB-01 --tables lab/ud &
    .venv/bin/python examples/converter_lab.py --root lab/ud --sn UD-LAB-01
"""

import labsupport
from quelvor.frontdesk import FrontDesk
from quelvor.QRNPublic import RetCode, UDState


def check(what, r):
    """Prints a step's result; ends the script when the step failed."""
    print(f"{what}: {r}")
    if r.RetCode is not RetCode.OK:
        raise SystemExit(f"{what} failed: {r.RetCode.name} {r.RetMsg}")
    return r.RetData


def main():
    args = labsupport.arguments(__doc__.splitlines()[0], "UD-LAB-01").parse_args()
    labsupport.restrict_discovery_to_loopback(args.scan_from)  # without hardware only
    sn = args.sn

    fd = FrontDesk(working_root=args.root)
    found = check("scan", fd.scanDevices())
    if not any(record.split(",")[0] == sn for record in found):
        raise SystemExit(f"{sn} was not found")
    check("create", fd.initDev(sn))  # a box of type 20 or 21 reads files/<SN>.csv here

    # LO 25 GHz for RF 28 GHz and IF 3 GHz, all in kHz
    check("frequency plan", fd.setUDFreq(sn, 25000000, 28000000, 3000000))
    print("frequencies (kHz):", check("read-back", fd.getUDFreq(sn)))
    print("static address:", check("static IP", fd.queryStaticIP(sn)))
    print("state:", check("state", fd.getUDState(sn)))
    check("channel 2 on", fd.setUDState(sn, 1, UDState.CH2))
    print("channel 2:", check("channel 2", fd.getUDState(sn, UDState.CH2)))
    check("remove", fd.DeInitDev(sn))


if __name__ == "__main__":
    main()
