import logging
import logging.handlers
from typing import TextIO


class QRNLogging:
    """Applies the package's logging configuration."""

    def __init__(self) -> None: ...

    def applyLogger(self) -> None:
        """
        Adds the package's log handlers, writing into the working root's log folder, to the package's loggers and to those of the device classes, and changes nothing else in the process's logging. Applied again, it puts no second handler on a logger; when the log folder changed, the handlers it made for the earlier one are taken off and closed.
        """

class _LogFileHandler(logging.handlers.RotatingFileHandler):
    """
    The rotating file handler of the package's log files. Its file is opened for appending without following a link at its name, nor one at its folder's that is not this user's own; a link there, or a file that is not this user's own, is refused with one line on standard error and its records dropped until a later record finds the file fit again (tried when its name changes, else at most once a second), with one line more when it resumes. A file at its name that is no longer the one it writes (deleted, renamed away, replaced) is opened again, with the same checks, before the next record. A stream the script gives it (setStream) stays its stream until the script gives it another or closes the handler: the records are written to it as they come, never checked, and doRollover then rotates no file and keeps the stream; closing the handler lets go of the stream and leaves it open.
    """

    def _open(self) -> TextIO: ...

    def shouldRollover(self, record: logging.LogRecord) -> bool: ...

    def close(self) -> None: ...

    def doRollover(self) -> None: ...

class _LogFormatter(logging.Formatter):
    """
    The formatter of the package's own log handlers. A record's line is logging's own, with every control character its fields hold (C0 and C1 controls, line and paragraph separators) written as Python's backslash escape (\\r, \\n, \\x1b, \\x9b, \\u2028), so that no text from outside begins a line of the log or acts on a terminal; the line breaks and tabs of a message the library lays out itself are kept. A traceback (exc_info, stack_info) is written as logging writes it. The record is not changed.
    """

    def formatMessage(self, record: logging.LogRecord) -> str: ...

class _ToolFormatter(_LogFormatter):
    """
    The formatter of the console handler that loading a tool module sets up. A record of one of the package's loggers (the library's named loggers, the device classes' loggers) is written as _LogFormatter writes it, its control characters escaped; any other record, the script's own, is written as logging's own formatter writes it, its line breaks and tabs as given. The record is not changed.
    """

    def formatMessage(self, record: logging.LogRecord) -> str: ...
