import enum

import quelvor.commonkit
import quelvor.qrndev.freqshift
from quelvor.qrndev.freqshift import UDConverter as UDConverter


class _IntRef_Type(enum.Enum):
    """Index byte of an internal reference configuration."""

    INTERNAL = 0

    INTERNAL_OUT_10M = 1

    INTERNAL_OUT_100M = 2

class _ExtRef_Type(enum.Enum):
    """Index byte of an external reference configuration."""

    EXTERNAL = 0

class Pikar(quelvor.qrndev.freqshift.UDConverter):
    """
    The up/down-converter module on the USB-to-SPI bridge: binary commands of a 16-bit header and payload bytes.
    """

    def __init__(self, *args) -> None: ...

    def _initDevCmd(self) -> None: ...

    def queryFWVer(self) -> quelvor.commonkit.RetType:
        """
        Asks the device for its firmware version and keeps it for the version checks. RetData (OK): the version text; a failed exchange gives its code (ERROR_SEND_CMD, ERROR_CMD, ...).
        """

    def _Pikar__genCMD(self, header: object | None, payload: object | None = []) -> bytes: ...

    def _Pikar__sendCMDBytes(self, header: object | None, payload: object | None = []) -> quelvor.commonkit.RetType: ...

    def queryDevType(self) -> quelvor.commonkit.RetType:
        """
        Reads the module's device type. RetData (OK): the device-type integer (the reply's first byte). A failed exchange gives its code (ERROR_SEND_CMD, ERROR_CMD, ...).
        """

    def querySN(self) -> quelvor.commonkit.RetType:
        """
        Reads the module's serial number. RetData (OK): the serial number text. A failed exchange gives its code (ERROR_SEND_CMD, ERROR_CMD, ...).
        """

    def queryHWVer(self) -> quelvor.commonkit.RetType:
        """
        Reads the module's hardware version. RetData (OK): the version text. A failed exchange gives its code (ERROR_SEND_CMD, ERROR_CMD, ...).
        """
