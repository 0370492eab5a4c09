"""A short lab script for the serial power detector: created on its port (or found by the
serial scan), a voltage, the calibration of a frequency, a power reading.

Without hardware (docs/guide.md, "Trying it without hardware"), the simulator serves a
pseudo-terminal, ROOT/ttyPD0 with --tables ROOT; the detector is created on that port:

    PYTHONPATH=tests .venv/bin/python -m sim.powerprobe_sim --sn PD-00000042 --source 28=-17.4 --tables lab/pd &
    .venv/bin/python examples/powerprobe_lab.py --root lab/pd --sn PD-00000042 --port lab/pd/ttyPD0

or found by the serial scan, which is shown the pseudo-terminal as a USB-serial bridge's port
with --scan-port lab/pd/ttyPD0 in place of --port.
"""

import labsupport
from labsupport import check
from quelvor.frontdesk import FrontDesk
from quelvor.QRNPublic import DevInterface, QRNDevType


def main() -> None:
    p = labsupport.arguments(__doc__, "PD-00000042")
    p.add_argument(
        "--port", help="the detector's serial port: it is created there directly, without a scan"
    )
    p.add_argument(
        "--scan-port",
        help="without --port: the serial scan sees this port (a pseudo-terminal) as a USB-serial "
        "bridge's port (without hardware); by default it looks at the host's bridge ports",
    )
    args = p.parse_args()
    sn = args.sn

    fd = FrontDesk(working_root=args.root)
    if args.port:
        check("create", fd.initDev(sn, args.port, QRNDevType.DEV_PD_COMPORT))
    else:
        if args.scan_port:
            labsupport.serial_port_of_bridge(args.scan_port)  # without hardware only
        found = check("serial scan", fd.scanDevices(DevInterface.COMPORT))  # ['SN,port,40']
        if not any(record.split(",")[0] == sn for record in found):
            raise SystemExit(f"{sn} was not found")
        check("create", fd.initDev(sn))

    print("voltage at 28 GHz (mV):", check("voltage", fd.getVoltageValue(sn, 28)))
    r = fd.getPowerValue(sn, 28)
    print("power before calibration:", r)  # ERROR_PD_CALI: no calibration for 28 GHz yet
    # Two points of the detector's curve at 28 GHz: power in dBm, voltage in mV.
    cal = {"28GHz": {"lowPower": -36, "lowVolt": 40.46, "highPower": -5, "highVolt": 936.36}}
    check("calibration", fd.setCaliConfig(sn, cal))
    print("power at 28 GHz (dBm):", check("power", fd.getPowerValue(sn, 28)))
    check("remove", fd.DeInitDev(sn))


if __name__ == "__main__":
    main()
