"""The beamformer board and its band classes, and the decorator that switches device
operations off per class."""

from quelvor._native.qrndev.arraycard import (  # noqa: F401 -- re-exported names
    TAVLO_DISABLED_METHODS,
    Tavlo,
    Tavlo26A,
    Tavlo28A,
    Tavlo39A,
    _box_method,
    class_decorator,
    disable_methods,
    disabled_method,
)

__all__ = ["TAVLO_DISABLED_METHODS", "disable_methods", "Tavlo", "Tavlo28A", "Tavlo26A", "Tavlo39A"]
