import logging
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
    The rotating file handler of the package's log files. Its file is opened for appending without following a link at its name, nor one at its folder's that is not this user's own; a link there, or a file that is not this user's own, is refused with one line on standard error and its records dropped until a later record finds the file fit again (tried when its name changes, else at most once a second), with one line more when it resumes. A file at its name that is no longer the one it writes (deleted, renamed away, replaced) is opened again, with the same checks, before the next record. A stream the script gives it (setStream) is written as it is: never checked, rolled over or closed.
    """

    def _open(self) -> TextIO: ...

    def shouldRollover(self, record: logging.LogRecord) -> bool: ...

    def close(self) -> None: ...

    def doRollover(self) -> None: ...
