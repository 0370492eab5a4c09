"""Beamformer-box device core: the enumerations of the boxes and the device class Strell."""

from quelvor._native.qrndev import arraybase as _native

globals().update({k: v for k, v in vars(_native).items() if not k.startswith("__")})

__all__ = ["TCField"]  # noqa: F822
