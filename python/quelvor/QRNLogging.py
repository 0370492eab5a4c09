"""The package's logging configuration, applied by QRNLogging().applyLogger()."""

from quelvor._native.QRNLogging import QRNLogging

__all__ = ["QRNLogging"]
