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
        Reads the LO configuration. RetData (OK): {"lo": UD_LO_CONFIG member} (its integer with returnIntValue). A failed exchange gives its code (ERROR_SEND_CMD, ERROR_CMD, ...).
        """

    def setLOConfig(self, config: quelvor.QRNPublic.UD_LO_CONFIG | int) -> quelvor.commonkit.RetType:
        """
        Sets the LO configuration (UD_LO_CONFIG member or value). Returns OK, or ERROR_INVALID_PARAMETER for another value. A failed exchange gives its code (ERROR_SEND_CMD, ERROR_CMD, ...).
        """
