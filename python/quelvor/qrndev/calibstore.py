"""Calibration, antenna-kit, delta-frequency and beam-pattern tables of the devices.

The module declares no __all__: a module that takes all its public names also receives the
names it takes from elsewhere (POL, BeamType, RFMode, RetCode, CellRFMode, RetType). Run as the
main program (python -m quelvor.qrndev.calibstore) it runs its self-test against the table
database named by MONGO_DB_API_URL and ends the process with status -1.
"""

from quelvor._native.qrndev.calibstore import (  # noqa: F401 -- re-exported names
    AAKitField,
    AAKitTableManager,
    BeamPatternTableManager,
    BTBeamField,
    BTField,
    BTModeFilter,
    BTSetOption,
    CalibrationTableManager,
    QRNTableDBError,
    UDDeltaFreqTableManager,
    _CaliTableView,
    _QRNTableDB,
    fake_check,
    fake_ic_check,
    fake_rf_layout,
    quinsel_cali,
)
from quelvor.commonkit import RetType, _Utils  # noqa: F401
from quelvor.QRNPublic import POLARIZATION as POL  # noqa: F401
from quelvor.QRNPublic import BeamType, CellRFMode, RetCode, RFMode  # noqa: F401

if __name__ == "__main__":
    import os
    import sys

    from quelvor._native.qrndev.calibstore import _selftest_main

    _status = _selftest_main()
    # The run ends at once, without the normal clean-up; what was printed is flushed first.
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(_status)
