from collections.abc import Iterator
import enum
import types
import typing

import quelvor.QRNPublic
from quelvor.QRNPublic import QRNDevType as QRNDevType
import quelvor.commonkit
import quelvor.linkhub


class DevInitState(enum.Enum):
    """Start-up states of a device, in the order it reaches them."""

    ST_COMM = 1

    ST_DEV_INIT = 2

    ST_CALI_TABLE = 3

    ST_AAKIT_TABLE = 4

    ST_INIT_OK = 5

class _CommandEntry:
    def __call__(self, value: str | float | bytes | list[int] | None = None, /, *, user_delay: float | typing.SupportsFloat = 0) -> quelvor.commonkit.RetType: ...

    @property
    def name(self) -> str: ...

    def __repr__(self) -> str: ...

class _CommandTable:
    def __getitem__(self, arg: str, /) -> object: ...

    def __setitem__(self, key: str, value: object | None) -> None: ...

    def __delitem__(self, arg: str, /) -> None: ...

    def __contains__(self, arg: object, /) -> bool: ...

    def __len__(self) -> int: ...

    def keys(self) -> list: ...

    def items(self) -> list: ...

    def __iter__(self) -> Iterator: ...

    def get(self, key: str, default: object | None = None) -> object: ...

    def __repr__(self) -> str: ...

class _DeviceLogger:
    @property
    def name(self) -> str: ...

    def debug(self, arg0: object, /, *args) -> None: ...

    def info(self, arg0: object, /, *args) -> None: ...

    def warning(self, arg0: object, /, *args) -> None: ...

    def error(self, arg0: object, /, *args) -> None: ...

    def exception(self, arg0: object, /, *args) -> None: ...

class Device:
    """
    Base class of every device: command table and send routine.

    Device(sn, address, devtype, connection, devinterface=None): sn the serial number, address the device's address text, devtype its QRNDevType value, connection its DevConnection, devinterface the DevInterface it is reached by (None: the one of its type). A device is normally made by FrontDesk.initDev.

    Fields: sn, address, devtype, connection, is_web_mode. An entry of the command table is also an operation of that name (one optional argument, and user_delay by name: seconds the device is given to settle after the command), giving the reply as RetType.
    """

    def __init__(self, sn: str, address: str, devtype: quelvor.QRNPublic.QRNDevType | int, connection: quelvor.linkhub.DevConnection | quelvor.linkhub._webConn | None, devinterface: quelvor.QRNPublic.DevInterface | None = None) -> None: ...

    def _initDevCmd(self) -> None: ...

    def _instanceInit(self, is_custom_calibration: object | None = False) -> quelvor.commonkit.RetType: ...

    def _sendCMD(self, cmd: object | None, rspType: object | None = quelvor.commonkit._RspType.RSP_NONE, apply_sending: object | None = True) -> quelvor.commonkit.RetType: ...

    def _invoke(self, arg: str, /) -> quelvor.commonkit.RetType: ...

    def queryFWVer(self) -> quelvor.commonkit.RetType:
        """
        Asks the device for its firmware version and keeps it for the version checks. RetData (OK): the version text. A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when a device on a TCP link does not answer, ERROR_SEND_CMD when the command is rejected, its reply cannot be read or a serial or USB transfer fails.
        """

    def queryHWVer(self) -> quelvor.commonkit.RetType:
        """
        Asks the device for its hardware version. RetData (OK): the version text.
        """

    def checkFWVersion(self, arg: quelvor.commonkit.VER, /) -> quelvor.commonkit.RetType:
        """
        Whether the device's firmware (as read at start-up) is at least the given VER. Returns OK, or ERROR_FW_NOT_SUPPORT ("FW version ... is lower than the required ...").
        """

    def checkHWVersion(self, supported: list[quelvor.commonkit.VER], *, check_version: quelvor.commonkit.VER) -> quelvor.commonkit.RetType:
        """
        Whether check_version is one of the supported hardware versions. Returns OK, or ERROR_NOT_SUPPORT ("HW version ... is not supported").
        """

    def _checkState(self, arg: object, /) -> bool: ...

    def _getCurrentDevClassInfo(self) -> tuple: ...

    @property
    def _cmd_list(self) -> _CommandTable: ...

    @_cmd_list.setter
    def _cmd_list(self, value: object | None) -> None: ...

    @property
    def sn(self) -> str: ...

    @property
    def address(self) -> str: ...

    @property
    def devtype(self) -> int: ...

    @property
    def connection(self, /) -> quelvor.linkhub.DevConnection | quelvor.linkhub._webConn | None: ...

    @connection.setter
    def connection(self, connection: quelvor.linkhub.DevConnection | quelvor.linkhub._webConn | None, /) -> None: ...

    @property
    def is_web_mode(self) -> bool: ...

    @property
    def _dev_interface(self) -> object: ...

    @property
    def _dev_state(self) -> object: ...

    @_dev_state.setter
    def _dev_state(self, value: object | None) -> None: ...

    @property
    def _is_custom_calibration(self) -> bool: ...

    @_is_custom_calibration.setter
    def _is_custom_calibration(self, value: object | None) -> None: ...

    @property
    def _dfu_support(self) -> bool: ...

    @_dfu_support.setter
    def _dfu_support(self, value: object | None) -> None: ...

    @property
    def _fw_ver(self) -> quelvor.commonkit.VER: ...

    @_fw_ver.setter
    def _fw_ver(self, arg: quelvor.commonkit.VER, /) -> None: ...

    @property
    def _endian(self) -> str: ...

    @_endian.setter
    def _endian(self, arg: str, /) -> None: ...

    @property
    def _cmd_ending(self) -> str: ...

    @_cmd_ending.setter
    def _cmd_ending(self, arg: str, /) -> None: ...

    @property
    def _logger(self) -> _DeviceLogger: ...

    def __getstate__(self) -> tuple: ...

    def __setstate__(self, arg: tuple, /) -> None: ...
    def __getattr__(self, name: str, /) -> _CommandEntry: ...

class _CommandKey:
    """A command-table key as an attribute of devices."""

class deny_when_custom_calibration:
    """
    Refuses the wrapped device operation while the device runs on custom calibration.
    """

    def __init__(self, arg: object, /) -> None: ...

    def __call__(self, /, *args, **kwargs) -> object: ...

    def __get__(self, obj: object | None, owner: object | None = None) -> object: ...

def getDevClassInfo(dev_type: quelvor.QRNPublic.QRNDevType | int) -> tuple[types.ModuleType, str]:
    """
    The module that holds the device class of a device type (a QRNDevType member or its value), and the class's name, as (module, name). ValueError for a type without a registered class.
    """
