"""Calibration tables, antenna kits and stored beam tables of the beamformer devices."""

from quelvor._native.qrndev.calibstore import (  # noqa: F401 -- re-exported names
    BeamPatternTableManager,
    BTBeamField,
    BTField,
    BTModeFilter,
    BTSetOption,
)

__all__ = [
    "BeamPatternTableManager",
    "BTBeamField",
    "BTField",
    "BTModeFilter",
    "BTSetOption",
]
