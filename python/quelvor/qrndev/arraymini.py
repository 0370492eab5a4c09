"""The beamformer box StrellLite and its band classes."""

from quelvor._native.qrndev.arraymini import (  # noqa: F401 -- re-exported names
    StrellLite,
    StrellLite26A,
    StrellLite28A,
    StrellLite39A,
)

__all__ = ["StrellLite", "StrellLite28A", "StrellLite26A", "StrellLite39A"]
