"""The beamformer box StrellOne and its band classes."""

from quelvor._native.qrndev.arraysingle import (  # noqa: F401 -- re-exported names
    StrellOne,
    StrellOne26A,
    StrellOne28A,
    StrellOne39A,
)

__all__ = ["StrellOne", "StrellOne28A", "StrellOne26A", "StrellOne39A"]
