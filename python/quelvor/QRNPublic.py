"""Public enumerations that scripts pass to the library and get back from it."""

from quelvor._native.QRNPublic import BeamType, DevInterface, RetCode, RFMode

__all__ = ["RetCode", "DevInterface", "RFMode", "BeamType"]
