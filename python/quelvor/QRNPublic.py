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

# The dual-polarisation box's enumerations and records.
from quelvor._native.QRNPublic import (  # noqa: E402
    DUT_SYSTEM_STATE,
    POLAR_SYNTHESIS,
    POLARIZATION_TYPE,
    UD_PLO,
    AzElAngle,
    BFICConfig,
    BFICICConfig,
    FBSMode,
    ThetaPhiAngle,
)

__all__ += [
    "POLARIZATION_TYPE",
    "POLAR_SYNTHESIS",
    "FBSMode",
    "DUT_SYSTEM_STATE",
    "UD_PLO",
    "AzElAngle",
    "ThetaPhiAngle",
    "BFICConfig",
    "BFICICConfig",
]
