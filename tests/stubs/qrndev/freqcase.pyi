from typing import Any

import quelvor.QRNPublic
import quelvor.commonkit
import quelvor.linkhub
import quelvor.qrndev.freqshift


class Wendle(quelvor.qrndev.freqshift.UDConverter):
    """
    The up/down-converter box: newline-ended text commands, static IP, and the state as one text of digits.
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

    def queryStaticIP(self) -> quelvor.commonkit.RetType:
        """
        Reads the box's static IP address. RetData (OK): the address text. ERROR_FW_NOT_SUPPORT below firmware 3.0.2.2 (nothing is sent). A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when the device does not answer, ERROR_SEND_CMD when it rejects the command or its reply cannot be read.
        """

    def resetStaticIP(self, reboot: bool = False) -> quelvor.commonkit.RetType:
        """
        Resets the box's static IP address to its default; reboot restarts the box. Returns OK, ERROR_FW_NOT_SUPPORT below firmware 3.0.2.2. A failed exchange gives the link's result as it is.
        """

    def getUDState(self, item: quelvor.QRNPublic.UDState | int = quelvor.QRNPublic.UDState.NO_SET) -> quelvor.commonkit.RetType:
        """
        Reads the box's state, waiting up to 3.3 s for the PLO to lock. RetData (OK): the state map for NO_SET, else the integer of that item. ERROR_UD_STATE for a state text of another length ("Invalid state: ..."), with a code other than 0 ("Unknown UD state:...") or with a character that is no digit; ERROR_PLO_UNLOCK ("PLO unlock for 3.3s") when the PLO does not lock. A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when the device does not answer, ERROR_SEND_CMD when it rejects the command or its reply cannot be read.
        """

    def setUDState(self, newState: Any, item: quelvor.QRNPublic.UDState | int = quelvor.QRNPublic.UDState.NO_SET) -> quelvor.commonkit.RetType:
        """
        Writes the box's state: for NO_SET a map of every item to its value, else the value of item (SOURCE_100M: a UD_REF member or value). RetData (OK): the whole state map after the write. ERROR_UD_STATE ("SetUDState exception") for a map without every item, a value that does not write as one digit or a SOURCE_100M value that is no UD_REF (nothing is sent), and when the exchange fails; the state text the box returns is checked as getUDState checks it (ERROR_UD_STATE, ERROR_PLO_UNLOCK).
        """

    def _Wendle__checkUDState(self, state_str: object | None, item_get: object | None = quelvor.QRNPublic.UDState.NO_SET) -> quelvor.commonkit.RetType: ...

    @property
    def _Wendle__state(self) -> object: ...

    @property
    def _delta_mgt(self) -> object: ...

# Names the module takes from other modules.
import quelvor.commonkit
from quelvor.qrndev.calibstore import UDDeltaFreqTableManager as UDDeltaFreqTableManager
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
