import enum
from typing import Any

import quelvor.QRNPublic
import quelvor.commonkit
import quelvor.linkhub
import quelvor.qrndev.device


class _Ref_Type(enum.Enum):
    """Configuration index of the reference clock."""

    INTERNAL = 0

    INTERNAL_OUT_10M = 1

    INTERNAL_OUT_100M = 2

    EXTERNAL_IN_10M = 3

    EXTERNAL_IN_100M = 4

class _LiveMap(dict[Any, Any]):
    """
    A map a converter keeps and hands out by reference: a dict whose items are the device's own, so an edit through one holder is seen through every other.
    """

class _LiveList(list[Any]):
    """
    A list a converter keeps and hands out by reference: a list whose items are the device's own, so an edit through one holder is seen through every other.
    """

class UDConverter(quelvor.qrndev.device.Device):
    """
    Base class of the up/down converters: frequency plan and checks, limits, reference clock and converter state over text commands.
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

    def getInjectionLO(self, freq_rf: float, freq_if: float) -> quelvor.commonkit.RetType:
        """
        The LO frequencies for an RF and IF pair (kHz). RetData (OK): {"LSI": rf - if, "HSI": rf + if}.
        """

    def getRecommendLO(self, freq_rf: float, freq_if: float, bandwidth: float) -> quelvor.commonkit.RetType:
        """
        Not supported by the converters: returns ERROR_METHOD_NOT_SUPPORT and sends nothing.
        """

    def setUDFreq(self, freq_ud: float, freq_rf: float = 0, freq_if: float = 0, bandwidth: float = 100000, forceSend: bool = False) -> quelvor.commonkit.RetType:
        """
        Sets the converter's frequencies in kHz: freq_ud the LO, freq_rf and freq_if the RF and IF that must satisfy the converter's frequency equation (unless forceSend), bandwidth the IF bandwidth for the harmonic check. Only the LO goes to the converter (the first-generation box, firmware 2.1.3 or older, takes all three).
        Returns OK; WARNING_HARMONIC when the IF band meets a harmonic window of the LO (LO / 8, / 4, / 2 or LO, each widened by bandwidth + 20000 kHz; the frequency is still sent); ERROR_FREQ_EQUATION ("Frequency equation error !") when freq_rf is neither freq_ud + freq_if nor freq_ud - freq_if (nothing is sent); ERROR_FREQ_RANGE on the USB module for an LO outside its range (getUDFreqRange); ERROR_PLO_CRC when the converter reports a PLO CRC error; ERROR_CMD ("exception") for a reply code that is no result code; another code the converter replied as it is. A reply whose code cannot be read raises ValueError (through FrontDesk: ERROR). A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when a device on a TCP link does not answer, ERROR_SEND_CMD when the command is rejected, its reply cannot be read or a serial or USB transfer fails.
        """

    def _UDConverter__checkSupportedRef(self, source_name: object | None, freq: object | None) -> quelvor.commonkit.RetType: ...

    def getRefFrequencyList(self, source: quelvor.QRNPublic.UD_REF | int) -> quelvor.commonkit.RetType:
        """
        The reference frequencies a source (UD_REF member or value) can take. RetData (OK): list of frequencies in kHz.
        """

    def getRefConfig(self, returnIntSource: bool = False) -> quelvor.commonkit.RetType:
        """
        Reads the reference-clock configuration. RetData (OK): {'source': the UD_REF member of the source (its integer with returnIntSource), 'freq': the reference frequency in kHz (0: the internal source with its output off)}. The converter box (types 20 and 21) keeps no reference frequency lists: there a configuration that names a frequency raises AttributeError. A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when a device on a TCP link does not answer, ERROR_SEND_CMD when the command is rejected, its reply cannot be read or a serial or USB transfer fails.
        """

    def setRefSource(self, source: quelvor.QRNPublic.UD_REF | int, ext_ref_freq: float = 0, timeout: float = 0) -> quelvor.commonkit.RetType:
        """
        Selects the reference-clock source; ext_ref_freq: the external reference in kHz (required for EXTERNAL); timeout: seconds to wait for lock (0: no wait). Returns OK, ERROR_FREQ_RANGE for a frequency the source cannot take, ERROR_REF_CHANGE when the converter does not report the source in time. A failed exchange gives the link's result as it is.
        """

    def getOutputReference(self) -> quelvor.commonkit.RetType:
        """
        Whether the reference output is on. RetData (OK): a truth value. A failed exchange gives the link's result as it is.
        """

    def setOutputReference(self, output: bool, ref_freq: float = 0) -> quelvor.commonkit.RetType:
        """
        Switches the reference output on (at ref_freq kHz) or off. Returns OK, or ERROR_FREQ_RANGE for a frequency the output cannot take. A failed exchange gives the link's result as it is.
        """

    def getFullRefSourceStatus(self) -> quelvor.commonkit.RetType:
        """
        Reads the reference source, its frequency and lock state. RetData (OK): a map of them. A failed exchange gives the link's result as it is.
        """

    def getUDState(self, item: quelvor.QRNPublic.PikarState | int = quelvor.QRNPublic.PikarState.ALL, returnIntState: bool = False) -> quelvor.commonkit.RetType:
        """
        Reads the converter's state. RetData (OK): the state of item (all items: a map), members or integers with returnIntState. An item that is no PikarState raises ValueError (through FrontDesk: ERROR). A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when a device on a TCP link does not answer, ERROR_SEND_CMD when the command is rejected, its reply cannot be read or a serial or USB transfer fails.
        """

    @property
    def _ud_type(self) -> object: ...

    @property
    def _ud_limit_dict(self) -> object: ...

    @property
    def _ud_range_dict(self) -> object: ...

    @property
    def _ref_internal(self) -> object: ...

    @property
    def _ref_external(self) -> object: ...

    @property
    def _ref(self) -> object: ...

# Names the module takes from other modules.
import quelvor.commonkit
from quelvor.commonkit import VER as VER
from quelvor.commonkit import RetType as RetType
RspType = quelvor.commonkit._RspType
from quelvor.qrndev.device import Device as Device
from quelvor.QRNPublic import QRNDevType as QRNDevType
from quelvor.QRNPublic import PIKAR_SYS as PIKAR_SYS
from quelvor.QRNPublic import UD_PLO as UD_PLO
from quelvor.QRNPublic import UD_REF as UD_REF
from quelvor.QRNPublic import DevInterface as DevInterface
from quelvor.QRNPublic import PikarState as PikarState
from quelvor.QRNPublic import RetCode as RetCode
from quelvor.QRNPublic import UDFreq as UDFreq
