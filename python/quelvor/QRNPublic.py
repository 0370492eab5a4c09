"""Public enumerations that scripts pass to the library and get back from it."""

from quelvor._native.QRNPublic import (
    POL,
    POL_SYN,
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
    "POL",
    "POL_SYN",
]

# The up/down converters' enumerations.
from quelvor._native.QRNPublic import (  # noqa: E402
    PIKAR_SYS,
    UD_LO_CONFIG,
    UD_PLO,
    UD_REF,
    UD_SN_TYPE,
    PikarState,
    UDFreq,
    UDState,
)

__all__ += [
    "UDFreq",
    "UD_REF",
    "PikarState",
    "PIKAR_SYS",
    "UD_PLO",
    "UDState",
    "UD_SN_TYPE",
    "UD_LO_CONFIG",
]

# The dual-polarisation box's enumerations and records.
from quelvor._native.QRNPublic import (  # noqa: E402
    DUT_SYSTEM_STATE,
    POLAR_SYNTHESIS,
    POLARIZATION_TYPE,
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
    "AzElAngle",
    "ThetaPhiAngle",
    "BFICConfig",
    "BFICICConfig",
]

# The surface controller family's enumeration and records.
from quelvor._native.QRNPublic import IPMode, RIS_Dir, RIS_ModuleConfig  # noqa: E402

__all__ += ["IPMode", "RIS_Dir", "RIS_ModuleConfig"]
