from collections.abc import Callable, Iterator, Sequence
import enum
import os
from typing import Any, SupportsFloat

import quelvor.QRNPublic
import quelvor.commonkit


class DevConnection:
    """
    Base of a device connection. A script's own connection class derives from it and defines initConnection, getConnAvailable, setConnTimeout, sendCmd and closeConnection.
    """

    def __init__(self) -> None: ...

    def initConnection(self) -> bool:
        """Opens the connection; True when it is ready."""

    def getConnAvailable(self) -> bool | None:
        """Whether the connection is usable (None: unknown)."""

    def setConnTimeout(self, timeout: float | None = None) -> None:
        """
        Sets the reply time-out in seconds; None or 0 applies the kept one again.
        """

    def sendCmd(self, cmd: str | bytes, rspType: quelvor.commonkit._RspType = quelvor.commonkit._RspType.RSP_NONE, user_delay: float = 0) -> quelvor.commonkit.RetType:
        """
        Sends one command and reads the reply as rspType asks (RSP_NONE: no reply). user_delay: seconds to wait before reading. RetData (OK): the reply (text, integer or truth value); a failed send gives ERROR_SEND_CMD, ERROR_SEND_CMD_TIMEOUT or ERROR_COMM_NOT_INIT.
        """

    def closeConnection(self) -> bool:
        """Closes the connection; True when it was closed."""

    @property
    def _logger(self) -> object: ...

class DevScanner:
    """
    Base of a device scanner for one interface. A script's own scanner derives from it and defines scan.
    """

    def __init__(self) -> None: ...

    def scan(self) -> quelvor.commonkit.RetType:
        """
        Scans the interface. RetData (OK): the list of records "sn,address,type" found; ERROR_SCAN when the scan fails.
        """

    @property
    def _logger(self) -> object: ...

class _SerialPortView:
    @property
    def port(self) -> str | None: ...

    @property
    def baudrate(self) -> int: ...

    @property
    def timeout(self) -> object: ...

    @property
    def write_timeout(self) -> object: ...

    @property
    def dtr(self) -> bool: ...

    @property
    def is_open(self) -> bool: ...

    @property
    def xonxoff(self) -> bool: ...

    @property
    def rtscts(self) -> bool: ...

    def __repr__(self) -> str: ...

    def __eq__(self, other: object, /) -> bool: ...

    def __hash__(self) -> int: ...

class _ComPortScanner(DevScanner):
    def __init__(self) -> None: ...

    def scan(self) -> quelvor.commonkit.RetType: ...

    @property
    def _recv_queue(self) -> list[str]: ...

    @_recv_queue.setter
    def _recv_queue(self, arg: Sequence[str], /) -> None: ...

class _ComPortConn(DevConnection):
    def __init__(self, devPort: object | None = None) -> None: ...

    def initConnection(self, reboot: bool = False) -> bool: ...

    def getConnAvailable(self) -> object: ...

    def setConnTimeout(self, timeout: float | None = None) -> None: ...

    def sendCmd(self, cmd: str, rspType: quelvor.commonkit._RspType = quelvor.commonkit._RspType.RSP_NONE, user_delay: float | SupportsFloat = 0.01) -> quelvor.commonkit.RetType: ...

    def closeConnection(self) -> bool: ...

    @property
    def _DEVPORT(self) -> str | None: ...

    @_DEVPORT.setter
    def _DEVPORT(self, value: str | None) -> None: ...

    @property
    def _BAUDRATE(self) -> int: ...

    @_BAUDRATE.setter
    def _BAUDRATE(self, arg: int, /) -> None: ...

    @property
    def _ComPortConn__ComPortReady(self) -> object: ...

    @property
    def _ComPortConn__TIMEOUT(self) -> object: ...

    @property
    def _ComPortConn__ComPortCom(self) -> object: ...

    delay: bool = True

    win_min_delay: float = 0.015

    worst_perf_time: int = 0

    BUF_SIZE: int = 256

class _LANScanner(DevScanner):
    def __init__(self) -> None: ...

    def scan(self, scanMode: quelvor.commonkit.ScanMode | int = quelvor.commonkit.ScanMode.SCAN_NORMAL) -> quelvor.commonkit.RetType: ...

    @property
    def _recv_queue(self) -> list[str]: ...

    @_recv_queue.setter
    def _recv_queue(self, arg: Sequence[str], /) -> None: ...

    @property
    def _LANScanner__slice(self) -> float: ...

    def _LANScanner__getNICs(self) -> object: ...

    def _LANScanner__UdpScanning(self, bindIP: str, bindPort: int, scanCount: int) -> quelvor.commonkit.RetType: ...

    SRC_PORT: int = 7025

    RECV_TIMEOUT: tuple = (2, 0.6)

    BUF_SIZE: int = 256

    broadcast_addr: tuple = ('255.255.255.255', 5025)

    cmd: str = 'IP? \n\r'

class _TCPSocketView:
    def fileno(self) -> int: ...

    def gettimeout(self) -> float | None: ...

    def getpeername(self) -> tuple: ...

    @property
    def _closed(self) -> bool: ...

    def __repr__(self) -> str: ...

    def __eq__(self, other: object, /) -> bool: ...

    def __hash__(self) -> int: ...

class _TCPConn(DevConnection):
    def __init__(self, address: str = '192.168.1.10', port: int = 5025) -> None: ...

    def initConnection(self, retry: int = 3) -> bool: ...

    def getConnAvailable(self) -> object: ...

    def setConnTimeout(self, timeout: float | None = None) -> None: ...

    def sendCmd(self, cmd: str | bytes | list[str | bytes], rspType: quelvor.commonkit._RspType = quelvor.commonkit._RspType.RSP_NONE, user_delay: float | SupportsFloat = 0.01) -> quelvor.commonkit.RetType:
        """
        Sends one command, or each command of a list in turn (a batch, which stops at the first failure), and reads the reply as rspType asks (RSP_NONE: no reply). A text goes out as its UTF-8 bytes with every reply kind but RSP_LIST; a bytes command goes out as it is with RSP_LIST only: another pairing is refused before anything is sent (ERROR_SEND_CMD). user_delay: seconds (any real number) to wait after an empty text reply before reading again; one the clock cannot sleep, or no number, fails the text reply's exchange before its command is sent (ERROR_SEND_CMD).
        RetData (OK): the reply (text for RSP_STRING and RSP_LIST, an integer, a truth value). A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when the device does not answer, ERROR_SEND_CMD when it rejects the command or its reply cannot be read. ERROR_COMM_NOT_INIT on a link never opened.
        """

    def closeConnection(self) -> bool: ...

    def _set_tcp_keepalive(self, after_idle_sec: int = 10, interval_sec: int = 5, max_fails: int = 4) -> None: ...

    def _TCPConn__sendOneCmd(self, cmd: object | None, rspType: object | None, user_delay: object | None) -> quelvor.commonkit.RetType: ...

    def pureSendTcpCmd(self, cmd: str) -> quelvor.commonkit.RetType | None: ...

    def pureRecvTcp(self, bufSize: int = 1024) -> quelvor.commonkit.RetType: ...

    def sendRawBytes(self, data: bytes) -> bool: ...

    def recvRawBytes(self, bufSize: int = 1024) -> bytes: ...

    @property
    def HOST(self) -> str: ...

    @property
    def PORT(self) -> int: ...

    @property
    def _TCPConn__TcpReady(self) -> object: ...

    @property
    def _TCPConn__TIMEOUT(self) -> object: ...

    @property
    def _TCPConn__TCPsocket(self) -> object: ...

    delay: bool = True

    win_min_delay: float = 0.015

    worst_perf_time: int = 0

    BUF_SIZE: int = 1024

class _SPITracSeq(enum.Enum):
    """SPI tranaction flow."""

    SEQ_ORIGINAL = 0

    SEQ_WRITE_SEND = 1

    SEQ_WRITE_ACK = 2

    SEQ_READ_SEND = 3

    SEQ_READ_ACK = 4

class _SPIRet(enum.Enum):
    """SPI return code from device."""

    SPI_RET_OK = 0

    SPI_RET_ERROR_PAYLOAD = 1

    SPI_RET_ERROR_OPERATION = 2

    SPI_RET_ERROR = 3

class _USBScanner(DevScanner):
    def __init__(self) -> None: ...

    def scan(self) -> quelvor.commonkit.RetType: ...

    @property
    def _recv_queue(self) -> list: ...

    @_recv_queue.setter
    def _recv_queue(self, arg: Sequence[str], /) -> None: ...

class _BridgeLibraryView:
    def __repr__(self) -> str: ...

    def __str__(self) -> str: ...

class _BridgeDeviceView:
    @property
    def serial(self) -> str: ...

    @property
    def is_open(self) -> bool: ...

    def __repr__(self) -> str: ...

    def __eq__(self, other: object, /) -> bool: ...

    def __hash__(self) -> int: ...

class _USBConn(DevConnection):
    def __init__(self, sn: str = '') -> None: ...

    def initConnection(self) -> bool: ...

    def getConnAvailable(self) -> object: ...

    def setConnTimeout(self, timeout: float | None = None) -> None: ...

    def sendCmd(self, cmd: bytes, rspType: quelvor.commonkit._RspType = quelvor.commonkit._RspType.RSP_NONE, user_delay: float = 0.01) -> quelvor.commonkit.RetType: ...

    def closeConnection(self) -> bool: ...

    @property
    def _usb_serial(self) -> str: ...

    @_usb_serial.setter
    def _usb_serial(self, arg: str, /) -> None: ...

    @property
    def _USBConn__UsbReady(self) -> object: ...

    @property
    def _USBConn__comm(self) -> object: ...

    @property
    def _USBConn__ft4222(self) -> _BridgeLibraryView: ...

    @property
    def _USBConn__module_path(self) -> _BridgeLibraryView: ...

    def _USBConn__checkReadback(self, readback: object | None, cmd_id: object | None = None) -> quelvor.commonkit.RetType: ...

    def _USBConn__dumpBytesArray(self, byte_array: object | None, seq: object | None = _SPITracSeq.SEQ_ORIGINAL) -> object: ...

class _QNC_STAT(enum.Enum):
    def __str__(self) -> object: ...

    PRODUCT_ID = 0

    PRODUCT_VER = 1

    PDET = 2

    TEMPERATURE = 3

    POWER = 4

class LinkHub:
    """
    The link service: scans the LAN, serial ports and USB for devices and keeps one connection per serial number.

    LinkHub(log_path=None, disconnect_callback=None)
    """

    def __init__(self, log_path: str | os.PathLike[str] | None = None, disconnect_callback: Callable[..., Any] | None = None) -> None:
        """
        A link service with a scanner per interface and no connection. disconnect_callback is accepted and not used.
        """

    def queryVer(self) -> quelvor.commonkit.RetType:
        """The link service's version. RetData: the version text (OK)."""

    def scanDevices(self, scanMode: quelvor.commonkit.ScanMode = quelvor.commonkit.ScanMode.SCAN_NORMAL, interface: quelvor.QRNPublic.DevInterface | int = quelvor.QRNPublic.DevInterface.LAN) -> quelvor.commonkit.RetType:
        """
        Scans the given interfaces (a DevInterface member, a combination of them, or the integer value) for devices. scanMode sets how long the LAN scan waits.
        Returns OK with RetData the list of scan records "sn,address,type" (",DFU" appended in boot-loader mode), or ERROR_SCAN ("Can not found any device") when none was found; an interface's failure leaves its code with the records found.
        """

    def getDeviceInterface(self, sn: str) -> quelvor.QRNPublic.DevInterface:
        """
        The interface (DevInterface member) whose last scan found the serial number; raises ValueError when no scan found it.
        """

    def connectDevice(self, sn: str, address: str | None, interface: quelvor.QRNPublic.DevInterface | int) -> quelvor.commonkit.RetType:
        """
        Opens a connection to a device and keeps it under its serial number, replacing (and closing) one kept before.

        address: the IP address (LAN) or serial port (COMPORT); USB devices are opened by serial number.
        interface: one DevInterface member (LAN, COMPORT, USB) or its value.
        Returns OK, ERROR_INVALID_PARAMETER for another interface, or ERROR_COMM_INIT when the connection cannot be opened.
        """

    def disConnDevice(self, sn: str) -> quelvor.commonkit.RetType:
        """
        Closes the device's connection (it stays kept, to be opened again). Returns OK, also for an unknown serial number.
        """

    def sendDevice(self, sn: str, *args: str | bytes | quelvor.commonkit._RspType | float | SupportsFloat) -> quelvor.commonkit.RetType:
        """
        Sends one command over the device's connection (its sendCmd). args, by position only: the command, then optionally the reply kind (an RspType member) and the user delay (seconds to wait before the reply is read); what is left out takes the defaults of the connection's own sendCmd.
        Returns the connection's result (RetData: the reply as the kind asks: text, integer, truth value), or ERROR_GET_SN when no connection is kept for sn.
        """

    def getCommState(self, sn: str) -> quelvor.commonkit.RetType:
        """
        Whether the device's connection is usable. RetData (OK): True, False or None (unknown); ERROR_GET_SN when no connection is kept for sn.
        """

    def getDeviceConn(self, sn: str) -> quelvor.commonkit.RetType:
        """
        The connection kept for a device. RetData (OK): the connection object; ERROR_GET_SN when none is kept for sn.
        """

    def setConnParam(self, sn: str, timeout: float | None) -> quelvor.commonkit.RetType:
        """
        Sets the time-out (seconds) of the device's connection (its setConnTimeout). Returns OK, or ERROR_GET_SN when no connection is kept for sn.
        """

    def _getQNCStat(self, sn: object | None) -> quelvor.commonkit.RetType: ...

    def _sendQNCCmd(self, sn: object | None, cmd: object | None) -> quelvor.commonkit.RetType: ...

    def _sendPD(self, sn: object | None, cmd: object | None) -> quelvor.commonkit.RetType: ...

    def _reInitPD(self, sn: object | None) -> quelvor.commonkit.RetType: ...

    @staticmethod
    def _LinkHub__updateScanResult(ret_all: quelvor.commonkit.RetType, ret_target: quelvor.commonkit.RetType, dev_list: list) -> None: ...

    @property
    def _LinkHub__scanner(self) -> _ScannerTable: ...

    @property
    def _LinkHub__devConn(self) -> _ConnectionTable: ...

    @property
    def _LinkHub__logger(self) -> object: ...

    _LinkHub__version: str = '1.1.5'

class _ScannerTable:
    def __getitem__(self, arg: object, /) -> object: ...

    def __setitem__(self, arg0: object, arg1: object, /) -> None: ...

    def __len__(self) -> int: ...

    def __contains__(self, arg: object, /) -> bool: ...

    def keys(self) -> list: ...

    def values(self) -> list: ...

    def items(self) -> list: ...

    def __iter__(self) -> Iterator: ...

    def __repr__(self) -> str: ...

class _ConnectionTable:
    def __getitem__(self, arg: object, /) -> object: ...

    def __setitem__(self, arg0: object, arg1: object, /) -> None: ...

    def __delitem__(self, arg: object, /) -> None: ...

    def __len__(self) -> int: ...

    def __contains__(self, arg: object, /) -> bool: ...

    def get(self, sn: object | None, default: object | None = None) -> object: ...

    def keys(self) -> list: ...

    def values(self) -> list: ...

    def items(self) -> list: ...

    def __iter__(self) -> Iterator: ...

    def __repr__(self) -> str: ...

class _webConn:
    def __init__(self, sn: object | None, web_callback: object | None, web_client_id: object | None) -> None: ...

    def sendCmd(self, cmd: str | bytes, rspType: quelvor.commonkit._RspType = quelvor.commonkit._RspType.RSP_NONE, apply_sending: bool = True) -> Any: ...

    def set_web_callback(self, web_callback: Callable[..., Any] | None) -> None: ...

    def setConnTimeout(self, timeout: int) -> None: ...

    @property
    def sn(self) -> str: ...

    @property
    def web_callback(self) -> object: ...

    @property
    def web_client_id(self) -> str: ...

    @property
    def _batch_cmd_list(self) -> list: ...

class QRNWebCommService:
    """
    The link service of a web front end: every device connection hands its commands to the web callback.

    QRNWebCommService(web_callback, web_client_id)
    """

    def __init__(self, web_callback: Callable[..., Any] | None, web_client_id: str) -> None: ...

    def set_web_callback(self, web_callback: Callable[..., Any] | None) -> None:
        """Replaces the web callback of the service."""

    def initDeviceConn(self, sn: str) -> _webConn:
        """
        Makes and keeps the web connection of a device (serial number sn) and returns it.
        """

    @property
    def _QRNWebCommService__web_callback(self) -> object: ...

    @property
    def _QRNWebCommService__web_client_id(self) -> str | None: ...

    @property
    def _QRNWebCommService__devConn(self) -> dict: ...

    @property
    def _QRNWebCommService__logger(self) -> object: ...
