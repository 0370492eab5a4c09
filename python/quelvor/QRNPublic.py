"""Public enumerations that scripts pass to the library and get back from it."""

from quelvor._native.QRNPublic import (
    POLARIZATION,
    BeamType,
    CellRFMode,
    DevInterface,
    RetCode,
    RFMode,
)

__all__ = ["RetCode", "DevInterface", "RFMode", "CellRFMode", "POLARIZATION", "BeamType"]
