"""Beamformer-box device core: the enumerations of the boxes and the device class Strell.

Scripts find here, besides Strell and its enumerations, the names the module works with: the
result and version types, the RF-mode and result-code enumerations, the device base (its state
enumeration as State) and every public name of the table module.

The table managers' operations that scripts call on a device (getFrequencyList, getAAKitList,
getBeamPattern, ...) are installed on Strell here, as the module's own forwarding table: each
forwarding operation reads the manager from the device at call time and runs under the
custom-calibration guard of the device base.
"""

import functools

from quelvor._native.qrndev.arraybase import (  # noqa: F401 -- re-exported names
    Strell,
    TCField,
    _benchBeamCore,
    _ChField,
    _ICMode,
    _installBenchTables,
)
from quelvor.commonkit import VER, RetType, _Utils  # noqa: F401 -- the module's own names
from quelvor.commonkit import _RspType as RspType  # noqa: F401
from quelvor.qrndev import calibstore as _calibstore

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


def _proxy_method(src_class, method_name, attr_name):
    """A device operation that forwards to the operation method_name of the manager held in
    the device's attribute attr_name."""
    target = getattr(src_class, method_name)

    @functools.wraps(target)
    def forward(self, *args, **kwargs):
        return getattr(getattr(self, attr_name), method_name)(*args, **kwargs)

    return forward


_FORWARDED = [
    (
        "_cali_mgt",
        "CalibrationTableManager",
        [
            "getFrequencyList",
            "checkCaliTableLocation",
            "queryCaliTableVer",
            "getDR",
            "getCOMDR",
            "getELEDR",
        ],
    ),
    (
        "_aakit_mgt",
        "AAKitTableManager",
        ["getAAKitList", "getAAKitInfo", "setAAKitInfo", "deleteAAKitInfo", "saveAAKitFile"],
    ),
    (
        "_beam_mgt",
        "BeamPatternTableManager",
        ["getBeamIdStorage", "getBeamPattern", "setBeamPattern"],
    ),
]

# A manager class that the table module does not offer yet has no entry.
proxy_methods = [
    (attr, getattr(_calibstore, cls), names)
    for attr, cls, names in _FORWARDED
    if hasattr(_calibstore, cls)
]

for _attr, _cls, _names in proxy_methods:
    for _name in _names:
        setattr(Strell, _name, deny_when_custom_calibration(_proxy_method(_cls, _name, _attr)))

__all__ = ["Strell", "TCField", "proxy_methods"]
