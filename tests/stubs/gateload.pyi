from collections.abc import Callable
from typing import Any

import quelvor.commonkit


_RECV_SIZE: int = 1024

_FPGA_FW_VER_MIN: str = '0.1.0.6'

_FPGA_VER_MIN_DEV28: str = '1.1.0.0'

_FPGA_VER_MIN_DEV32: str = '0.2.3.4'

_FPGA_PROGRAM_TIME_LIMIT: float = 1800.0

_IMAGE_KEY_BASE: str = '52719034'

class FpgaTool:
    """
    Programs a device's FPGA image over its command link.

    FpgaTool(connection=None, address=None, port=5025): the link is connection (the library's TCP link or any object with its operations) or, without one, a new TCP link to address:port that the tool owns and disconnect closes.
    """

    def __init__(self, connection: object | None = None, address: str | None = None, port: int = 5025) -> None:
        """Initialize the FPGA tool."""

    def _getRecv(self, log_print: bool = False, size: object = 1024, isdecode: bool = True) -> object:
        """Receive data from the FPGA."""

    def _sendCmd(self, cmd: bytes | str, log_print: bool = False, size: object = 1024, isdecode: bool = True) -> object:
        """Send a command to the FPGA and receive the response."""

    def _fpgaCtrlInit(self) -> object:
        """Initialize the FPGA control."""

    def _fpgaGetId(self) -> object:
        """Get the FPGA ID."""

    def _fpgaGetVersion(self) -> object:
        """Get the FPGA version."""

    def _fpgaCfgMode(self, mode: bytes | str) -> object:
        """Configure the FPGA mode."""

    def _fpgaErase(self, erase_bits: bytes | str) -> object:
        """Erase the FPGA memory."""

    def _fpgaRstPagePtr(self, section: bytes | str) -> object:
        """Reset the FPGA page pointer."""

    def _fpgaDone(self) -> object:
        """Mark the FPGA programming as done."""

    def _fpgaRefresh(self) -> object:
        """Refresh the FPGA."""

    def _fpgaReinit(self) -> object:
        """Reinitialize the FPGA and FW."""

    def _fpgaGetInfo(self) -> object:
        """Get the FPGA information."""

    def _fpgaGetControlFwVer(self) -> object:
        """Get the FPGA control firmware version."""

    def _fpgaGetSerialNumber(self) -> object:
        """Get the FPGA serial number."""

    def _fpgaProgram(self, data_block: object | None) -> bool:
        """Program the FPGA with the given data block."""

    def _fpgaRead(self) -> bytes:
        """Read data from the FPGA."""

    def _fpgaProgramFile(self, image_path: str, device_type: int = 32) -> bool:
        """Process FPGA update with the given image path."""

    def _checkUpdateFile(self, image_path: str) -> bool:
        """Check if the update file is valid."""

    def _checkFileHeader(self, image_path: str) -> bool: ...

    def _checkControlFwVersion(self) -> bool:
        """Check if the control firmware version is compatible."""

    def initFpga(self, device_type: int, disable_fw_check: bool = False) -> quelvor.commonkit.RetType:
        """
        Initialize FPGA.

        Args:
            device_type: The type of the FPGA device.
            disable_fw_check: If True, skip firmware version check.

        Returns:
            RetType: dict of success, error_message, device_count, device_info, fpga_id and fw_version
        """

    def set_progress_callback(self, callback: Callable[..., Any] | None) -> None:
        """
        Set progress callback function.

        Args:
            callback: The callback function to be called on progress updates.
        """

    def processFpgaUpdate(self, image_path: str | None = None, device_type: int = 32) -> quelvor.commonkit.RetType:
        """
        Process FPGA update with the given image path.

        Args:
            image_path: The path to the FPGA image file.
            device_type: The type of the device (default is 32).

        Returns:
            RetType: RetData is a dict of 'success': bool, 'error_message': str, 'fw_version': str
        """

    def disconnect(self) -> None:
        """Close the connection and clean up."""

    @property
    def _conn(self) -> object: ...

    @_conn.setter
    def _conn(self, value: object | None) -> None: ...

    @property
    def _owns_conn(self) -> bool: ...

    @_owns_conn.setter
    def _owns_conn(self, value: object | None) -> None: ...

    @property
    def progress_callback(self, /) -> Callable[..., Any] | None: ...

    @progress_callback.setter
    def progress_callback(self, value: Callable[..., Any] | None, /) -> None: ...

_DEVICE_WHITELIST: list = [32]

# Names the module takes from other modules.
import logging
import quelvor.commonkit
from pathlib import Path as Path
from struct import unpack as unpack
from quelvor.commonkit import VER as VER
from quelvor.commonkit import RetType as RetType
RspType = quelvor.commonkit._RspType
from quelvor.QRNPublic import RetCode as RetCode
logger: logging.Logger
