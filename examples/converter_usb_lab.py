"""A short lab script for the USB converter module: USB scan, create, frequency ranges, a
frequency plan, the reference configuration and the converter state.

Without hardware the module is the test suite's fake USB-to-SPI bridge, in this process
(docs/guide.md, "Trying it without hardware"):

    .venv/bin/python examples/converter_usb_lab.py --root lab/usb
"""

import labsupport
from labsupport import check
from quelvor.frontdesk import FrontDesk
from quelvor.QRNPublic import DevInterface


def main() -> None:
    args = labsupport.arguments(__doc__, None).parse_args()
    module = labsupport.usb_module_on_fake_bridge()  # without hardware only
    sn = args.sn or module.sn_text

    fd = FrontDesk(working_root=args.root)
    found = check("USB scan", fd.scanDevices(DevInterface.USB))  # ['SN,location,23']
    if not any(record.split(",")[0] == sn for record in found):
        raise SystemExit(f"{sn} was not found")
    check("create", fd.initDev(sn))

    print("firmware:", check("firmware", fd.queryFWVer(sn)))
    print("ranges (kHz):", check("frequency ranges", fd.getUDFreqRange(sn)))
    # LO 25 GHz for RF 28 GHz and IF 3 GHz, all in kHz
    check("frequency plan", fd.setUDFreq(sn, 25000000, 28000000, 3000000))
    print("frequencies (kHz):", check("read-back", fd.getUDFreq(sn)))
    print("reference:", check("reference", fd.getRefConfig(sn)))
    print("state:", check("state", fd.getUDState(sn)))
    check("remove", fd.DeInitDev(sn))


if __name__ == "__main__":
    main()
