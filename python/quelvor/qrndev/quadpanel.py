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

__all__ = [
    "QuinselCell",
    "QuinselCellEvb",
    "QuinselCellElite",
    "QuinselCellXelt",
    "_OPType",
    "Slots",
    "_STAT",
]
