import quelvor.QRNPublic
import quelvor.commonkit
import quelvor.linkhub
import quelvor.qrndev.freqshift


class Sorvu(quelvor.qrndev.freqshift.UDConverter):
    """
    The small up/down-converter box: the converter's text commands, boot-loader updates, a 100 MHz external reference, serial numbers of box and module, and the LO source.
    """

    def __init__(self, sn: str, address: str, devtype: quelvor.QRNPublic.QRNDevType | int, connection: quelvor.linkhub.DevConnection | quelvor.linkhub._webConn | None, devinterface: quelvor.QRNPublic.DevInterface | None = None, /) -> None: ...

    def _initDevCmd(self) -> None: ...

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

    def querySN(self, sn_type: quelvor.QRNPublic.UD_SN_TYPE | int = quelvor.QRNPublic.UD_SN_TYPE.WENDLE) -> quelvor.commonkit.RetType:
        """
        Reads a serial number of the box (sn_type: which one). RetData (OK): the serial number text. A failed exchange gives the link's result as it is.
        """

    def getLOConfig(self, returnIntValue: bool = False) -> quelvor.commonkit.RetType:
        """
        Reads the LO configuration. RetData (OK): {"lo": UD_LO_CONFIG member} (its integer with returnIntValue); ValueError for a reply that names none. A failed exchange gives the link's result as it is.
        """

    def setLOConfig(self, config: quelvor.QRNPublic.UD_LO_CONFIG | int) -> quelvor.commonkit.RetType:
        """
        Sets the LO configuration (UD_LO_CONFIG member or value; ValueError for another value). Returns OK. A failed exchange gives the link's result as it is.
        """

# Names the module takes from other modules.
import quelvor.commonkit
from quelvor.QRNPublic import PIKAR_SYS as PIKAR_SYS
from quelvor.QRNPublic import UD_PLO as UD_PLO
from quelvor.QRNPublic import UD_REF as UD_REF
from quelvor.commonkit import VER as VER
from quelvor.qrndev.device import Device as Device
from quelvor.QRNPublic import DevInterface as DevInterface
from quelvor.QRNPublic import PikarState as PikarState
from quelvor.QRNPublic import QRNDevType as QRNDevType
from quelvor.QRNPublic import RetCode as RetCode
from quelvor.commonkit import RetType as RetType
RspType = quelvor.commonkit._RspType
from quelvor.qrndev.freqshift import UDConverter as UDConverter
from quelvor.QRNPublic import UDFreq as UDFreq
from quelvor.QRNPublic import UD_LO_CONFIG as UD_LO_CONFIG
from quelvor.QRNPublic import UD_SN_TYPE as UD_SN_TYPE
