"""The multi-panel beamformer QuinselCell and its evaluation, elite and slot-based variants."""

from quelvor._native.qrndev.quadpanel import (  # noqa: F401 -- re-exported names
    _STAT,
    QuinselCell,
    QuinselCellElite,
    QuinselCellEvb,
    QuinselCellXelt,
    Slots,
    _OPType,
)
from quelvor.commonkit import RetType, _Utils  # noqa: F401 -- the names the module works with
from quelvor.commonkit import _RspType as RspType  # noqa: F401
from quelvor.qrndev import fromLib  # noqa: F401
from quelvor.qrndev.arraybase import Strell, _ChField, _ICMode  # noqa: F401
from quelvor.qrndev.device import DevInitState as State  # noqa: F401
from quelvor.qrndev.device import QRNDevType  # noqa: F401
from quelvor.QRNPublic import POL, POL_SYN, UD_PLO, UD_REF, CellRFMode, RetCode  # noqa: F401

__all__ = [
    "QuinselCell",
    "QuinselCellEvb",
    "QuinselCellElite",
    "QuinselCellXelt",
    "_OPType",
    "Slots",
    "_STAT",
]
