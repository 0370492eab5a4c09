"""A short lab script for a surface controller: scan, create, its modules, steering by angle
and the pattern read back, a pattern into the pattern memory and loaded from it.

Without hardware (docs/guide.md, "Trying it without hardware"):

    PYTHONPATH=tests .venv/bin/python -m sim.surface_sim --host 127.0.0.25 --sn RIS-LAB-01 --tables lab/ris &
    .venv/bin/python examples/surface_lab.py --root lab/ris --sn RIS-LAB-01 --host 127.0.0.25
"""

import labsupport
from labsupport import check
from quelvor.frontdesk import FrontDesk
from quelvor.QRNPublic import QRNDevType, RIS_Dir, RIS_ModuleConfig


def main() -> None:
    args = labsupport.lan_arguments(__doc__, "RIS-LAB-01", QRNDevType.DEV_RIS).parse_args()
    sn = args.sn

    fd = FrontDesk(working_root=args.root)
    # At --host directly; else scanDevices() finds it and initDev(sn) creates it.
    labsupport.create_device(fd, args)

    modules = check("modules", fd.getRISModuleInfo(sn))
    print("module numbers:", list(modules))
    # Incident wave from theta 10, phi 0 at 1 m; reflection towards theta 30, phi 0 at 2 m;
    # module 1 at 28000 MHz.
    incident = RIS_Dir(angle=(10, 0), distance=1.0)
    reflection = RIS_Dir(angle=(30, 0), distance=2.0)
    check(
        "steer",
        fd.setRISAngle(
            sn, incident, reflection, RIS_ModuleConfig(module=1, central_freq_mhz=28000)
        ),
    )
    pattern = check("pattern", fd.getRISPattern(sn, 1))
    print(f"pattern of module 1: {len(pattern)} rows of {len(pattern[0])} elements")

    # Pattern memory: entry 3 of module 1 holds a pattern as hexadecimal text (one bit an element).
    check("store entry 3", fd.setMemoryPatterns(sn, {"3": "AB" * 128}, False, 1))
    check("load entry 3", fd.LoadPatternFromMemory(sn, 3, 1))
    print("loaded entry:", check("loaded", fd.getLoadedId(sn)))
    check("remove", fd.DeInitDev(sn))


if __name__ == "__main__":
    main()
