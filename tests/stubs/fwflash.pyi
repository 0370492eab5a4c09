from collections.abc import Sequence
import enum
from typing import TypeAlias

import quelvor.commonkit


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

def getCurrentFirewall(address: object | None = '127.0.0.1') -> object:
    """
    Returns current firewall enable status or not, but only Ubuntu must giving root privileges

    Returns:
        dict: firewall enable status
    """

def __postDFUCheck(target_ip: object | None, ver: object | None, wait_s: object | None = 10) -> bool: ...

def main(argv: Sequence[str]) -> int: ...

class FwFlash:
    def __init__(self, dfu_dev_info: object | None, comm_serv: object | None = None) -> None: ...

    def _FwFlash__upload_buffer_to_tftp(self, client: object | None, remote_filename: object | None, data_bytes: object | None, timeout: object | None) -> None: ...

    def _FwFlash__is_url(self, string: object | None) -> bool: ...

    def _FwFlash__download_file(self, url: str, local_path: object) -> None: ...

    def _parseDFUFile(self, img_path: object | None) -> quelvor.commonkit.RetType: ...

    def getParsedHeader(self) -> object:
        """
        Get the parsed header information from the last parsed DFU file.

        Call checkDFUHeader first.
        """

    def checkDFUHeader(self, image_path: object | None) -> quelvor.commonkit.RetType:
        """Check if the DFU file is valid and return its header information"""

    def setToDFUMode(self, cmd_list: object | None, reboot_time: object | None = 8) -> object: ...

    def transmit(self, check_firewall: object | None = True, timeout: object | None = 14) -> quelvor.commonkit.RetType: ...

    def waitAndVerify(self, fw_ver_before: object | None = None, wait_s: object | None = 12) -> quelvor.commonkit.RetType: ...

    def processDFUInDFUMode(self, image_path: object | None, fw_ver_before: object | None = None) -> quelvor.commonkit.RetType: ...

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
