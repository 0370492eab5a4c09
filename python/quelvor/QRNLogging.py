"""The package's logging configuration, applied by QRNLogging().applyLogger()."""

from quelvor._native.QRNLogging import (  # noqa: F401 -- re-exported names
    QRNLogging,
    _LogFileHandler,
    _LogFormatter,
    _ToolFormatter,
)

__all__ = ["QRNLogging"]
