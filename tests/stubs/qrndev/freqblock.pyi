import quelvor.QRNPublic
import quelvor.commonkit
import quelvor.qrndev.freqshift


class Sorvu(quelvor.qrndev.freqshift.UDConverter):
    """
    The small up/down-converter box: the converter's text commands, boot-loader updates, a 100 MHz external reference, serial numbers of box and module, and the LO source.
    """

    def __init__(self, *args) -> None: ...

    def _initDevCmd(self) -> None: ...

    def querySN(self, sn_type: object | None = quelvor.QRNPublic.UD_SN_TYPE.WENDLE) -> quelvor.commonkit.RetType: ...

    def getLOConfig(self, returnIntValue: object | None = False) -> quelvor.commonkit.RetType: ...

    def setLOConfig(self, config: object | None) -> quelvor.commonkit.RetType: ...
