"""Beamformer-box device core: the enumerations of the boxes and the device class Strell.

Scripts find here, besides Strell and its enumerations, the names the module works with: the
result and version types, the RF-mode and result-code enumerations, the device base (its state
enumeration as State) and every public name of the table module.

The table managers' operations that scripts call on a device (getFrequencyList, getAAKitList,
getBeamPattern, ...) are installed on Strell by the extension, each made by _proxy_method;
proxy_methods lists them as (device attribute, manager class, operation names).
"""

from quelvor._native.qrndev.arraybase import (  # noqa: F401 -- re-exported names
    Strell,
    TCField,
    _ChField,
    _forwarded_operation,
    _ICMode,
    _proxy_method,
    proxy_methods,
)
from quelvor.commonkit import VER, RetType, _Utils  # noqa: F401 -- the module's own names
from quelvor.commonkit import _RspType as RspType  # noqa: F401

# Every public name of the table module (it declares no export list); the result and enumeration
# types it passes on are imported from their own modules below.
from quelvor.qrndev.calibstore import (  # noqa: F401
    POL,
    AAKitField,
    AAKitTableManager,
    BeamPatternTableManager,
    BeamType,
    BTBeamField,
    BTField,
    BTModeFilter,
    BTSetOption,
    CalibrationTableManager,
    QRNTableDBError,
    UDDeltaFreqTableManager,
    fake_check,
    fake_ic_check,
    fake_rf_layout,
    quinsel_cali,
)
from quelvor.qrndev.device import Device, deny_when_custom_calibration  # noqa: F401
from quelvor.qrndev.device import DevInitState as State  # noqa: F401
from quelvor.QRNPublic import CellRFMode, RetCode, RFMode  # noqa: F401

__all__ = ["Strell", "TCField", "proxy_methods"]
