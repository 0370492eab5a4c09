"""Up/down-converter base: UDConverter and the reference configuration index _Ref_Type.

Besides the class, scripts find here the names the module works with (the result, version and
reply-kind types, the public enumerations of the converters, the device base); the variant
modules freqcase and freqblock take every public name of this one at once.
"""

from quelvor._native.qrndev.freqshift import (  # noqa: F401 -- re-exported names
    UDConverter,
    _LiveList,
    _LiveMap,
    _Ref_Type,
)
from quelvor.commonkit import VER, RetType  # noqa: F401 -- the module's own names
from quelvor.commonkit import _RspType as RspType  # noqa: F401
from quelvor.qrndev.device import Device, QRNDevType  # noqa: F401
from quelvor.QRNPublic import (  # noqa: F401
    PIKAR_SYS,
    UD_PLO,
    UD_REF,
    DevInterface,
    PikarState,
    RetCode,
    UDFreq,
)

__all__ = [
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
