class QRNLogging:
    """Applies the package's logging configuration."""

    def __init__(self) -> None: ...

    def applyLogger(self) -> None:
        """
        Applies the package's logging configuration, with log files in the working root's log folder.
        """
