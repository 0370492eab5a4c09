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
