"""The fast-beam pattern store: SteerBank, and the dual-polarisation box's StrellDuoSteerBank."""

from quelvor._native.qrndev.steerbank import (  # noqa: F401 -- re-exported names
    SteerBank,
    StrellDuoSteerBank,
)
from quelvor.commonkit import RetType  # noqa: F401 -- the names the module works with
from quelvor.qrndev.modules.steershapes import (  # noqa: F401
    BasePattern,
    StrellDuoFBSPattern,
    StrellDuoTDBSPattern,
)
from quelvor.QRNPublic import RetCode, RFMode  # noqa: F401

__all__ = ["SteerBank", "StrellDuoSteerBank"]
