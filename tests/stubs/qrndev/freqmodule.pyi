import enum

import quelvor.QRNPublic
import quelvor.commonkit
import quelvor.linkhub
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

    def __init__(self, sn: str, address: str, devtype: quelvor.QRNPublic.QRNDevType | int, connection: quelvor.linkhub.DevConnection | quelvor.linkhub._webConn | None, /) -> None: ...

    def _initDevCmd(self) -> None: ...

    def queryFWVer(self) -> quelvor.commonkit.RetType:
        """
        Asks the device for its firmware version and keeps it for the version checks. RetData (OK): the version text. A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when a device on a TCP link does not answer, ERROR_SEND_CMD when the command is rejected, its reply cannot be read or a serial or USB transfer fails.
        """

    def _Pikar__genCMD(self, header: object | None, payload: object | None = []) -> bytes: ...

    def _Pikar__sendCMDBytes(self, header: object | None, payload: object | None = []) -> quelvor.commonkit.RetType: ...

    def queryDevType(self) -> quelvor.commonkit.RetType:
        """
        Reads the module's device type. RetData (OK): the device-type integer (the reply's first byte). A failed exchange gives the link's result as it is.
        """

    def querySN(self) -> quelvor.commonkit.RetType:
        """
        Reads the module's serial number. RetData (OK): the serial number text. A failed exchange gives the link's result as it is.
        """

    def _initDevStruct(self) -> None: ...

    def queryHWVer(self) -> quelvor.commonkit.RetType:
        """
        Reads the converter's hardware version. RetData (OK): the version text. A failed exchange gives the link's result as it is.
        """

    def getUDFreqLimit(self) -> quelvor.commonkit.RetType:
        """
        The converter's frequency limits. RetData (OK): the limit map (kHz), the device's own object. ERROR_METHOD_NOT_SUPPORT on a converter box, which reads none.
        """

    def getUDFreqRange(self) -> quelvor.commonkit.RetType:
        """
        The converter's frequency ranges. RetData (OK): the range map (kHz) of the UD, RF and IF sides, read from the converter. ERROR_METHOD_NOT_SUPPORT on a converter box (types 20, 21), which reads none. A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when a device on a TCP link does not answer, ERROR_SEND_CMD when the command is rejected, its reply cannot be read or a serial or USB transfer fails.
        """

    def getUDFreq(self) -> quelvor.commonkit.RetType:
        """
        Reads the converter's frequencies. RetData (OK): {"UDFreq": the LO frequency, "RFFreq": 0, "IFFreq": 0} in kHz: a converter is sent and keeps its LO frequency alone, so RF and IF always read 0 (and the first-generation box, firmware 2.1.3 or older, reads all three as 0). ERROR_CMD ("Exception") for a reply that is no number. A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when a device on a TCP link does not answer, ERROR_SEND_CMD when the command is rejected, its reply cannot be read or a serial or USB transfer fails.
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
