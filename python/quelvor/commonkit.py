"""Shared result, reply-kind, version and folder types."""

from quelvor._native.commonkit import (  # noqa: F401 -- re-exported names
    VER,
    RetCode,
    RetType,
    ScanMode,
    _ClassDefaultField,
    _RetTypeBase,
    _RspType,
    _Utils,
)

__all__ = ["RetType", "ScanMode", "VER"]
