"""The up/down-converter box Wendle, with every public name of freqshift."""

from quelvor._native.qrndev.freqcase import Wendle  # noqa: F401 -- re-exported name
from quelvor.qrndev.calibstore import UDDeltaFreqTableManager  # noqa: F401

# Every public name of the converter base.
from quelvor.qrndev.freqshift import (  # noqa: F401
    PIKAR_SYS,
    UD_PLO,
    UD_REF,
    VER,
    Device,
    DevInterface,
    PikarState,
    QRNDevType,
    RetCode,
    RetType,
    RspType,
    UDConverter,
    UDFreq,
)

__all__ = [
    "Wendle",
    "UDConverter",
    "RetType",
    "VER",
    "RspType",
    "DevInterface",
    "RetCode",
    "UDFreq",
    "PikarState",
    "PIKAR_SYS",
    "UD_PLO",
    "UD_REF",
    "Device",
    "QRNDevType",
]
