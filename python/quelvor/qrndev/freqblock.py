"""The small up/down-converter box Sorvu, with every public name of freqshift."""

from quelvor._native.qrndev.freqblock import Sorvu  # noqa: F401 -- re-exported name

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
from quelvor.QRNPublic import UD_LO_CONFIG, UD_SN_TYPE  # noqa: F401

__all__ = [
    "Sorvu",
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
