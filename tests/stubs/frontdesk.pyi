from collections.abc import Callable
import os
from typing import Any

import quelvor.QRNPublic
import quelvor.commonkit
import quelvor.qrndev.device


class _Forwarder:
    def __call__(self, /, *args, **kwargs):
        """Call self as a function."""

    @property
    def name(self) -> str: ...

    def __repr__(self) -> str: ...

class FrontDesk:
    """
    The service object: working folders, scanning, device creation, and every device operation by serial number.

    FrontDesk(web_callback=None, web_client_id=None, working_root=None)

    Own operations: setRootDirectory, getRootDirectory, queryQuelvorVer, scanDevices, getScanInfo, initDev, DeInitDev, getDeviceConnection.

    Forwarding: any other operation name is a device operation, called with the device's serial number first (or as the keyword sn) and then that operation's own arguments: fd.setOperatingFreq(sn, 28.0) calls setOperatingFreq(28.0) on the device created by initDev(sn, ...) and gives its result. A call that cannot be forwarded gives ERROR_GET_SN (no serial number, or no device of that serial number), ERROR_METHOD_NOT_FOUND (the device has no such operation) or ERROR (the operation raised; the exception is logged). See each device class for its operations.
    """

    def __init__(self, web_callback: Callable[..., Any] | None = None, web_client_id: str | None = None, working_root: str | os.PathLike[str] | None = None) -> None:
        """
        Starts the service: the working root (default the current folder) with its "files" and "quelvor_log" folders, the logging configuration and the link service (with web_callback, the web front end's; a non-empty web_client_id makes every device connection a web hand-over).
        """

    def __reduce__(self) -> tuple: ...

    def __del__(self) -> None: ...

    def __getstate__(self) -> object: ...

    def __setstate__(self, state: object | None) -> None: ...

    def __dealloc__(self) -> None: ...

    def __getattr__(self, arg: str, /) -> _Forwarder: ...

    def _createDirectory(self, directory: object | None) -> bool: ...

    def queryQuelvorVer(self) -> quelvor.commonkit.RetType:
        """The library version. RetData: the version text (OK)."""

    def _setWebCallback(self, web_callback: object | None) -> None: ...

    def setRootDirectory(self, base_dir: str | os.PathLike[str] | None = None, files_dir_name: str = 'files', log_dir_name: str = 'quelvor_log') -> quelvor.commonkit.RetType:
        """
        Sets the working root and creates its folders.

        base_dir: the root folder (made absolute; None: the current folder); files_dir_name, log_dir_name: the table-file and log folders inside it (an absolute path is used as it is).
        Returns OK with RetData as getRootDirectory gives it, or ERROR when a folder cannot be created or set.
        """

    def getRootDirectory(self) -> quelvor.commonkit.RetType:
        """
        The working folders. RetData (OK): {"root_directory": path, "files_dir": path, "log_dir": path}.
        """

    def scanDevices(self, interface: quelvor.QRNPublic.DevInterface | int = quelvor.QRNPublic.DevInterface.LAN, callback: Callable[..., quelvor.commonkit.RetType] | None = None, keepDevs: list[str] = []) -> quelvor.commonkit.RetType:
        """
        Finds devices and remembers what was found (see getScanInfo). Every device created before is removed first (with a callback: all but those in keepDevs): create them again with initDev (until then the service knows no device of their serial number).

        interface: a DevInterface member, a combination of members (LAN, COMPORT, USB) or its integer value.
        callback: None, or a web scan: called with (ScanMode.SCAN_NORMAL, interface), it gives a RetType whose RetData is a list of scan records.
        keepDevs: serial numbers whose devices a web scan keeps.
        Returns the scan's result; RetData: the records found, each "sn,address,type" (type as a decimal integer) with ",DFU" appended for a device in boot-loader mode. ERROR_SCAN ("Can not found any device", followed by what the interfaces reported) when nothing was found; when one interface failed while another found devices, the failing interface's code with the records found.
        """

    def getScanInfo(self, sn: str | None = None, filter: quelvor.QRNPublic.ScanFilter | int = quelvor.QRNPublic.ScanFilter.ALL) -> quelvor.commonkit.RetType:
        """
        What the last scan found.

        sn: one device's serial number, or None for all.
        filter: a ScanFilter member (ALL, NONE, NORMAL, DFU) or its value.
        Returns OK with RetData {sn: (address, device-type integer, in boot-loader mode)}, or ERROR_SCAN when the serial number was not found ("CAN NOT find key:'...' from scan result").
        """

    def initDev(self, sn: str, address: str = '', dev_type: quelvor.qrndev.device.QRNDevType | int = -1, is_custom_calibration: bool = False) -> quelvor.commonkit.RetType:
        """
        Connects a device and creates its object, kept under its serial number for the forwarded operations.

        sn: the serial number.
        address: the device's address (IP address, serial port); with a known dev_type the device is created directly, without a scan. Empty: address and type come from the last scan.
        dev_type: a QRNDevType member or its integer value (another number is truncated).
        is_custom_calibration: the device's tables are the caller's own.
        Returns the device's start-up result (its _instanceInit); OK with a message when the last scan found it and a device of that serial number exists already; ERROR_SCAN ("CAN NOT find key:'...' from scan result") when the last scan did not find it; ERROR_INIT_OBJECT ("Dev init exception") when the device object cannot be made (a scanned type that no class drives, say; the trace in that "FrontDesk" error record says why); ERROR_DISCONNECT ("Fail to connect device: ...") when the connection cannot be made. A dev_type given with an address that is no QRNDevType value raises ValueError ("777 is not a valid QRNDevType").
        """

    def DeInitDev(self, sn: str) -> quelvor.commonkit.RetType:
        """
        Removes a device: closes its link (a web device's front end is told "disconnect") and forgets its object, once an operation of it running in another thread has ended. Returns OK, or ERROR_GET_SN for an unknown serial number (also one whose device another thread removed while this call waited).
        """

    def getDeviceConnection(self, sn: str) -> quelvor.commonkit.RetType:
        """
        A device's connection object. Returns OK with RetData the connection (a DevConnection), or ERROR_GET_SN for an unknown serial number.
        """

    def _parseScanedResult(self, dev_list: object | None) -> object: ...

    def _testDoc(self, sn: object | None, args: object | None) -> object: ...

# Names the module takes from other modules.
import pathlib
from pathlib import Path as Path
root: pathlib.Path
from quelvor.linkhub import LinkHub as LinkHub
from quelvor.linkhub import QRNWebCommService as QRNWebCommService
from quelvor.qrndev.device import Device as Device
from quelvor.QRNPublic import QRNDevType as QRNDevType
from quelvor.qrndev.device import getDevClassInfo as getDevClassInfo
from quelvor.QRNLogging import QRNLogging as QRNLogging
from quelvor.QRNPublic import DevInterface as DevInterface
from quelvor.QRNPublic import RetCode as RetCode
from quelvor.QRNPublic import ScanFilter as ScanFilter
from quelvor.commonkit import RetType as RetType
from quelvor.commonkit import ScanMode as ScanMode
from quelvor.commonkit import _Utils as _Utils
