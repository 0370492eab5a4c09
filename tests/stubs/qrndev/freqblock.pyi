import quelvor.QRNPublic
import quelvor.commonkit
import quelvor.qrndev.freqshift


class Sorvu(quelvor.qrndev.freqshift.UDConverter):
    """
    The small up/down-converter box: the converter's text commands, boot-loader updates, a 100 MHz external reference, serial numbers of box and module, and the LO source.
    """

    def __init__(self, *args) -> None: ...

    def _initDevCmd(self) -> None: ...

    def querySN(self, sn_type: quelvor.QRNPublic.UD_SN_TYPE | int = quelvor.QRNPublic.UD_SN_TYPE.WENDLE) -> quelvor.commonkit.RetType:
        """
        Reads a serial number of the box (sn_type: which one). RetData (OK): the serial number text. A failed exchange gives its code (ERROR_SEND_CMD, ERROR_CMD, ...).
        """

    def getLOConfig(self, returnIntValue: bool = False) -> quelvor.commonkit.RetType:
        """
        Reads the LO configuration. RetData (OK): {"lo": UD_LO_CONFIG member} (its integer with returnIntValue); ValueError for a reply that names none. A failed exchange gives its code (ERROR_SEND_CMD, ERROR_CMD, ...).
        """

    def setLOConfig(self, config: quelvor.QRNPublic.UD_LO_CONFIG | int) -> quelvor.commonkit.RetType:
        """
        Sets the LO configuration (UD_LO_CONFIG member or value; ValueError for another value). Returns OK. A failed exchange gives its code (ERROR_SEND_CMD, ERROR_CMD, ...).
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
