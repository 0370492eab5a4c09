import enum
from typing import Any, SupportsIndex, TypeAlias

import quelvor.commonkit
import quelvor.linkhub


class _DFU_TYPE(enum.Enum):
    def __str__(self) -> str: ...

    STM_TFTP = 0

    ARDUINO = 1

class _DFU_HEADER(enum.Enum):
    def __str__(self) -> str: ...

    VER = 0

    DEV_TYPE = 1

    FW_VER = 2

    DFU_TYPE = 3

    HW_VER_MIN = 4

    HW_VER_MAX = 5

    LOADER_VER_MIN = 6

    LOADER_VER_MAX = 7

    REBOOT_TIME = 8

    UPDATE_TIME = 9

    TRANSMIT_TIMEOUT = 10

_DFUH: TypeAlias = _DFU_HEADER

_IMAGE_KEY_BASE: str = '52719034'

_TFTP_UPLOAD_TIME_LIMIT: float = 900.0

def __parseScanedResult(dev_list: object) -> object: ...

def __findTargetDevice(target_sn: object | None, target_ip: object | None) -> object: ...

def __get_linux_distribution() -> object: ...

def getCurrentFirewall(address: str = '127.0.0.1') -> dict[str, Any]:
    """
    Returns current firewall enable status or not, but only Ubuntu must giving root privileges

    Returns:
        dict: firewall enable status
    """

def __postDFUCheck(target_ip: object | None, ver: object | None, wait_s: object | None = 10) -> bool: ...

class FwFlash:
    """
    Firmware update of one LAN device over TFTP.

    FwFlash(dfu_dev_info, comm_serv=None): dfu_dev_info is a dict with "sn", "address" (IPv4 text), "dev_type" (integer), "in_dfu" (device in boot-loader mode) and optionally "hw_ver", "loader_ver"; comm_serv the LinkHub used to reach the device (a new one when None).

    Steps: checkDFUHeader(image), setToDFUMode(commands), transmit(), waitAndVerify(); or processDFUInDFUMode(image) for a device already in boot-loader mode.
    """

    def __init__(self, dfu_dev_info: dict[str, Any], comm_serv: quelvor.linkhub.LinkHub | None = None) -> None: ...

    def _FwFlash__upload_buffer_to_tftp(self, client: object | None, remote_filename: object | None, data_bytes: object | None, timeout: object | None) -> None: ...

    def _FwFlash__is_url(self, string: object | None) -> bool: ...

    def _FwFlash__download_file(self, url: str, local_path: object) -> None: ...

    def _parseDFUFile(self, img_path: object | None) -> quelvor.commonkit.RetType: ...

    def getParsedHeader(self) -> dict[str, Any]:
        """
        Get the parsed header information from the last parsed DFU file.

        Call checkDFUHeader first.
        """

    def checkDFUHeader(self, image_path: str) -> quelvor.commonkit.RetType:
        """Check if the DFU file is valid and return its header information"""

    def setToDFUMode(self, cmd_list: list[str], reboot_time: float | SupportsIndex = 8) -> quelvor.commonkit.VER | str | None:
        """
        Connects to the device and sends the commands of cmd_list that switch it to boot-loader mode, then waits reboot_time seconds (the image header's reboot_time where the kept image gives one). Returns the firmware version read before the switch (VER), the empty text when the list holds no version query, or None when the connection fails, whatever the wait. Once connected, a wait that cannot be slept closes the connection and raises before anything is sent, as time.sleep raises (TypeError for no number, ValueError for a negative one, OverflowError for one too long).
        """

    def transmit(self, check_firewall: bool = True, timeout: float = 14) -> quelvor.commonkit.RetType:
        """
        Uploads the checked image to the device over TFTP; timeout: seconds per block. check_firewall: the local firewall state is asked and named in a failure message. Returns OK (no RetData) after a complete upload, else ERROR_DFU_TRANSMIT.
        """

    def waitAndVerify(self, fw_ver_before: object = None, wait_s: int = 12) -> quelvor.commonkit.RetType:
        """
        Waits up to wait_s seconds for the device to come back and reads its firmware version. RetData (OK): the new version (VER); ERROR when the device does not answer or the version is not the image's. fw_ver_before is only logged.
        """

    def processDFUInDFUMode(self, image_path: str, fw_ver_before: object = None) -> quelvor.commonkit.RetType:
        """
        Updates a device that is already in boot-loader mode: checks the image, transmits it and verifies the new version (as waitAndVerify). Returns ERROR when the device was not seen in boot-loader mode, else the first failing step's result or the verification's.
        """

    @property
    def _FwFlash__sn(self) -> object: ...

    @property
    def _FwFlash__address(self) -> object: ...

    @property
    def _FwFlash__devtype(self) -> object: ...

    @property
    def _FwFlash__in_dfu(self) -> bool: ...

    @property
    def _FwFlash__hw_ver(self) -> object: ...

    @property
    def _FwFlash__loader_ver(self) -> object: ...

    @property
    def _FwFlash__comm_serv(self) -> object: ...

    @property
    def _image_data(self) -> object: ...

    @_image_data.setter
    def _image_data(self, value: object | None) -> None: ...

    @property
    def _bin_path(self) -> object: ...

    @_bin_path.setter
    def _bin_path(self, value: object | None) -> None: ...

    @property
    def _dfu_struct(self) -> object: ...

    @_dfu_struct.setter
    def _dfu_struct(self, value: object | None) -> None: ...

# Names the module takes from other modules.
import logging
import quelvor.commonkit
from enum import Enum as Enum
from enum import auto as auto
from pathlib import Path as Path
from struct import pack as pack
from struct import unpack as unpack
from urllib.parse import urlparse as urlparse
_root: str
from quelvor.commonkit import VER as VER
from quelvor.QRNPublic import RetCode as RetCode
from quelvor.commonkit import RetType as RetType
RspType = quelvor.commonkit._RspType
from quelvor.linkhub import LinkHub as LinkHub
from quelvor.linkhub import _TCPConn as _TCPConn
from quelvor.QRNPublic import DevInterface as DevInterface
logger: logging.Logger
