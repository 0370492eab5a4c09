from typing import Any

import quelvor.QRNPublic
import quelvor.commonkit
import quelvor.qrndev.freqshift


class Wendle(quelvor.qrndev.freqshift.UDConverter):
    """
    The up/down-converter box: newline-ended text commands, static IP, and the state as one text of digits.
    """

    def __init__(self, *args) -> None: ...

    def _initDevCmd(self) -> None: ...

    def queryStaticIP(self) -> quelvor.commonkit.RetType:
        """
        Reads the box's static IP address. RetData (OK): the address text. A failed exchange gives its code (ERROR_SEND_CMD, ERROR_CMD, ...).
        """

    def resetStaticIP(self, reboot: bool = False) -> quelvor.commonkit.RetType:
        """
        Resets the box's static IP address to its default; reboot restarts the box. Returns OK. A failed exchange gives its code (ERROR_SEND_CMD, ERROR_CMD, ...).
        """

    def getUDState(self, item: quelvor.QRNPublic.UDState | int = quelvor.QRNPublic.UDState.NO_SET) -> quelvor.commonkit.RetType:
        """
        Reads the box's state. RetData (OK): the state map for NO_SET, else the integer of that item. A failed exchange gives its code (ERROR_SEND_CMD, ERROR_CMD, ...).
        """

    def setUDState(self, newState: Any, item: quelvor.QRNPublic.UDState | int = quelvor.QRNPublic.UDState.NO_SET) -> quelvor.commonkit.RetType:
        """
        Writes the box's state: for NO_SET a map of every item to its value, else the value of item (SOURCE_100M: a UD_REF member or value). RetData (OK): the whole state map after the write; ERROR_INVALID_PARAMETER for a value the item does not take. A failed exchange gives its code (ERROR_SEND_CMD, ERROR_CMD, ...).
        """

    def _Wendle__checkUDState(self, state_str: object | None, item_get: object | None = quelvor.QRNPublic.UDState.NO_SET) -> quelvor.commonkit.RetType: ...

    @property
    def _Wendle__state(self) -> quelvor.qrndev.freqshift._LiveMap: ...

    @property
    def _delta_mgt(self) -> object: ...
