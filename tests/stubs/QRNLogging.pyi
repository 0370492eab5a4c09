import logging.handlers
from typing import TextIO


class QRNLogging:
    """Applies the package's logging configuration."""

    def __init__(self) -> None: ...

    def applyLogger(self) -> None:
        """
        Applies the package's logging configuration, with log files in the working root's log folder.
        """

class _LogFileHandler(logging.handlers.RotatingFileHandler):
    """
    The rotating file handler of the package's log files. Its file is opened for appending without following a link at its name; a link there, or a file that is not this user's own, is refused with one line on standard error and its records dropped.
    """

    def _open(self) -> TextIO: ...
