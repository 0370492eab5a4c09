"""Shared result, reply-kind, version and folder types."""
from quelvor._native.commonkit import (RetCode, RetType, ScanMode, VER, _RetTypeBase,
                                       _RspType, _Utils)

__all__ = ["RetType", "ScanMode", "VER"]
