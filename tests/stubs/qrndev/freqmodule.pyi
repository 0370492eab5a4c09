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

    def _initDevStruct(self) -> None: ...

    def queryHWVer(self) -> quelvor.commonkit.RetType:
        """
        Reads the converter's hardware version. RetData (OK): the version text. A failed exchange gives its code (ERROR_SEND_CMD, ERROR_CMD, ...).
        """

    def getUDFreqLimit(self) -> quelvor.commonkit.RetType:
        """
        The converter's frequency limits. RetData (OK): the limit map (kHz), the device's own object. ERROR_METHOD_NOT_SUPPORT on a converter box, which reads none.
        """

    def getUDFreqRange(self) -> quelvor.commonkit.RetType:
        """
        The converter's frequency ranges. RetData (OK): the range map (kHz) of the UD, RF and IF sides. ERROR_METHOD_NOT_SUPPORT on a converter box, which reads none.
        """

    def getUDFreq(self) -> quelvor.commonkit.RetType:
        """
        Reads the converter's frequencies. RetData (OK): the UD, RF and IF frequencies in kHz; ERROR_CMD ("Exception") for an unreadable reply. A failed exchange gives its code (ERROR_SEND_CMD, ERROR_CMD, ...).
        """

    def _sendUDFreqCmd(self, freq_ud: float, freq_rf: float, freq_if: float, forceSend: bool = False) -> quelvor.commonkit.RetType: ...

    def getHarmonic(self, freq_ud: float, freq_if: float, bandwidth: float) -> quelvor.commonkit.RetType:
        """
        Whether an IF band (freq_if, bandwidth in kHz) meets a harmonic of the LO (freq_ud, kHz). RetData (OK): the harmonic finding.
        """

    def _getRefConfigList(self) -> quelvor.commonkit.RetType: ...

    def _convertToRefEnum(self, source: object | None, ref_freq: object | None = 0) -> object: ...

    def _setRefConfig(self, source: object | None, type_idx: object | None) -> quelvor.commonkit.RetType: ...

    def _convertUDState(self, state: object | None) -> object: ...

    def _transformFWState(self, value: object | None) -> object: ...
