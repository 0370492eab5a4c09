"""Public enumerations that scripts pass to the library and get back from it."""

from quelvor._native.QRNPublic import DevInterface, QRNDevType, RetCode, ScanFilter

__all__ = ["RetCode", "DevInterface", "QRNDevType", "ScanFilter"]
