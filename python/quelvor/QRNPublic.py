"""Public enumerations that scripts pass to the library and get back from it."""

from quelvor._native.QRNPublic import (
    POLARIZATION,
    BeamType,
    CellRFMode,
    DevInterface,
    QRNDevType,
    RetCode,
    RFMode,
    ScanFilter,
)

__all__ = [
    "RetCode",
    "DevInterface",
    "QRNDevType",
    "ScanFilter",
    "RFMode",
    "CellRFMode",
    "POLARIZATION",
    "BeamType",
]

# The surface controller family's enumeration and records.
from quelvor._native.QRNPublic import IPMode, RIS_Dir, RIS_ModuleConfig  # noqa: E402

__all__ += ["IPMode", "RIS_Dir", "RIS_ModuleConfig"]
