"""Public enumerations that scripts pass to the library and get back from it."""

from quelvor._native.QRNPublic import (
    POL,
    POL_SYN,
    POLAR_SYNTHESIS,
    POLARIZATION,
    UD_PLO,
    UD_REF,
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
    "POL",
    "POL_SYN",
    "POLAR_SYNTHESIS",
    "UD_PLO",
    "UD_REF",
]
