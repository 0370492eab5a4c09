from typing import Optional, Union

import quelvor.QRNPublic
import quelvor.commonkit
import quelvor.linkhub
import quelvor.qrndev.device


MAX_MEMORY_PATTERNS_INDEX: int = 32767

class RISController(quelvor.qrndev.device.Device):
    """
    Reconfigurable Intelligent Surface. A RIS pattern is the radiation pattern of a RIS module: a grid of elements switched off (0) or on (1). The controller box drives up to four modules on its ports 1 to 4.
    """

    def __init__(self, sn: str, address: str, devtype: quelvor.QRNPublic.QRNDevType | int, connection: quelvor.linkhub.DevConnection | quelvor.linkhub._webConn | None, devinterface: quelvor.QRNPublic.DevInterface | None = None, /) -> None: ...

    def _initDevCmd(self) -> None: ...

    def _createDefaultModuleInfo(self, f_mhz: object | None = 28000, package_include_mod_id: object | None = True) -> object:
        """
        The built-in module record of a module frequency (28000, 4700, 3500 MHz), as {'1': record} or the record itself; None for another frequency.
        """

    def _updateFreqConfig(self, mod_info: dict) -> None:
        """
        Checks the module records, normalises them in place and rebuilds the pattern configuration of each module.
        """

    def _update_features_config(self, mod_info: dict) -> dict:
        """Gives each module record its features; returns the same map."""

    def getRISModuleInfo(self) -> quelvor.commonkit.RetType:
        """
        Reads the module records of the controller ("GET_FE_INFO", or the built-in record on early firmware), normalises them and rebuilds the pattern configuration of each module. RetData (OK): module key ("1" to "4") to its record (module_sn, freq in MHz, hw_ver, fpga_ver, element_spacing and edge_gap_size in micrometres, antenna_size, driver_size, features). ERROR_RIS_MODULE when the controller reports no module record or one that cannot be read. A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when the device does not answer, ERROR_SEND_CMD when it rejects the command or its reply cannot be read.
        """

    @property
    def _hw_ver(self) -> object: ...

    @property
    def _RISController__freq_config(self) -> object: ...

    @property
    def _RISController__pattern(self) -> dict: ...

    @property
    def _RISController__size(self) -> int: ...

    @property
    def _RISController__row_bytes(self) -> float: ...

    @property
    def _RISController__freq_range(self) -> object: ...

    def getNetInfo(self) -> quelvor.commonkit.RetType:
        """
        Reads the network settings. RetData (OK): a dict with mac, ip_mode (IPMode member), ip (the address the controller was opened at), static_ip, subnet_mask, gateway. A failed query gives its own code with the message "Get <key> error: ...".
        """

    def setIPMode(self, ip_mode: Union[quelvor.QRNPublic.IPMode, int]) -> quelvor.commonkit.RetType:
        """
        Sets the address mode: ip_mode an IPMode member (DHCP, STATIC) or its value. RetData None (OK); a failed command gives its own result.
        """

    def setSubnetMsk(self, mask: str) -> quelvor.commonkit.RetType:
        """
        Sets the subnet mask, given as text x.x.x.x (sent with every "." as ","). RetData None (OK); ERROR_INVALID_PARAMETER for a text holding a control character (nothing is sent); a failed command gives its own result.
        """

    def setGateway(self, gateway: str) -> quelvor.commonkit.RetType:
        """
        Sets the gateway, given as text x.x.x.x (sent with every "." as ","). RetData None (OK); ERROR_CMD when the device answers other than 0; ERROR_INVALID_PARAMETER for a text holding a control character (nothing is sent); a failed command gives its own result.
        """

    def setRISAngle(self, incident: quelvor.QRNPublic.RIS_Dir, reflection: quelvor.QRNPublic.RIS_Dir, module_config: quelvor.QRNPublic.RIS_ModuleConfig, save: bool = False) -> quelvor.commonkit.RetType:
        """
        Steers the surface by angle: computes the pattern of every module of the layout for the incident and reflection directions (RIS_Dir: angle (theta, phi) in degrees, theta 0 to 60; distance in metres) and the module configuration (RIS_ModuleConfig: module number or rows of module numbers, central_freq_mhz in MHz, optional module_rotate in degrees, a multiple of 90), then writes them with setRISPattern. Returns OK (RetData None); ERROR_CMD_PARAM for an angle, a module without a record, a layout, a rotation or a frequency that is refused (nothing is written); else setRISPattern's first failure, where a failed port selection or pattern write gives the link's code: ERROR_SEND_CMD_TIMEOUT when the controller does not answer, ERROR_SEND_CMD when it rejects the command.
        """

    def setRISPattern(self, module_pattern: Union[list, dict]) -> quelvor.commonkit.RetType:
        """
        Writes surface patterns: module_pattern one pattern (a list of rows of 0 and 1, written to module 1) or a dict from module number to pattern; each pattern has the module's antenna size (as the row count and the first row's length give it). Returns OK (RetData None) when every module took its pattern, else the first failure: ERROR_CMD_PARAM for a pattern of another size (nothing more is written), a failed port selection (nothing more is written) or write (the others are still written; that module's cached pattern becomes all zeros).
        """

    def getRISPattern(self, module: Union[int, list] = 1) -> quelvor.commonkit.RetType:
        """
        Reads patterns back: module a module number, or a list or tuple of them (nested lists allowed). RetData: the pattern (list of rows) when one module was read, else a dict from module key text to pattern. A module that could not be read is left out, and the result has the code of the first such module: ERROR_INVALID_PARAMETER for a module number without configuration, ERROR_RIS_MODULE for a reply that is no pattern, or the link's code (ERROR_SEND_CMD_TIMEOUT when the controller does not answer, ERROR_SEND_CMD when it rejects the command).
        """

    def _RISController__sendCMDBytes(self, header: str, payload: list = []) -> quelvor.commonkit.RetType:
        """
        Sends the header and the rows as a definite-length block of 32-bit words.
        """

    def _RISController__getDefaultPattern(self, size: list) -> list:
        """An all-zero pattern of [rows, columns]."""

    def _RISController__scalePattern(self, orip: object, dri_size: object, phy_size: object) -> list:
        """The pattern widened to the driver grid of phy_size x phy_size."""

    def _RISController__traverse_list(self, lst: object | None) -> list:
        """The module numbers of a selection, nested lists opened, in order."""

    def _validateModuleNumber(self, module_number: int) -> quelvor.commonkit.RetType:
        """OK when the module number names a configured module."""

    def hexPatternToIntMatrix(self, module_number: int, hex_pattern: str) -> list[list[int]]:
        """
        The module's surface pattern (list of rows of 0 and 1, the antenna size) from the controller's hexadecimal pattern text. module_number an integer; an unconfigured one gives a RetType with ERROR_INVALID_PARAMETER instead.
        """

    def getPort(self) -> quelvor.commonkit.RetType:
        """
        Reads the selected port. RetData (OK): the reply text. Firmware before 0.1.0.6: ERROR_FW_NOT_SUPPORT.
        """

    def selectPort(self, module_number: int) -> quelvor.commonkit.RetType:
        """
        Selects the port of a module (module_number an integer). RetData (OK): the reply text. ERROR_INVALID_PARAMETER for an unconfigured module; firmware before 0.1.0.6: ERROR_FW_NOT_SUPPORT.
        """

    def clearMemoryPatterns(self, module_number: Optional[int] = None) -> quelvor.commonkit.RetType:
        """
        Erases the pattern memory of a module (module_number an integer; None or 0: the selected port). RetData (OK): the reply text. ERROR_INVALID_PARAMETER for an unconfigured module; firmware before 0.1.0.6: ERROR_FW_NOT_SUPPORT.
        """

    def setMemoryPatterns(self, pattern_dict: dict[str, str], override: bool = True, module_number: Optional[int] = None) -> quelvor.commonkit.RetType:
        """
        Stores patterns in the pattern memory: pattern_dict from memory index (decimal text, 0 to 32767) to pattern (hexadecimal text, 256 digits for a full pattern); the memory is erased first unless override is false; module_number as for clearMemoryPatterns. RetData None (OK). ERROR ("Invalid patterns index") for an index out of range, ERROR_INVALID_PARAMETER for an index that is no ASCII decimal text (digits 0-9 with an optional sign, blanks around them), an unconfigured module or a pattern that is no text of hexadecimal digit pairs (nothing is sent). A failed store gives the link's code (ERROR_SEND_CMD_TIMEOUT when the controller does not answer, ERROR_SEND_CMD when it rejects the command); the entries stored before it stay stored.
        """

    def getMemoryPatterns(self, indexs: list = [0], module_number: Optional[int] = None) -> quelvor.commonkit.RetType:
        """
        Reads stored patterns: indexs a list of memory indexes (0 to 32767); module_number as for clearMemoryPatterns. RetData (OK): dict from index (decimal text) to pattern (hexadecimal text); an index whose pointer command failed is left out. ERROR for an index out of range, ERROR_INVALID_PARAMETER for an unconfigured module.
        """

    def getMemoryPointer(self, module_number: Optional[int] = None) -> quelvor.commonkit.RetType:
        """
        Reads the memory pointer (module_number as for clearMemoryPatterns). RetData (OK): the reply text.
        """

    def setMemoryPointer(self, index: int, module_number: Optional[int] = None) -> quelvor.commonkit.RetType:
        """
        Sets the memory pointer to index (0 to 32767; module_number as for clearMemoryPatterns). RetData (OK): the reply text. ERROR ("Invalid patterns index") out of range.
        """

    def getFastParallelMode(self) -> quelvor.commonkit.RetType:
        """
        Whether the box is under external parallel (SPI) control. RetData (OK): True or False. Firmware before 0.1.0.6: ERROR_FW_NOT_SUPPORT.
        """

    def setFastParallelMode(self, toEnable: bool) -> quelvor.commonkit.RetType:
        """
        Switches the external parallel (SPI) control on or off (toEnable taken by its truth value). RetData (OK): the reply text. Firmware before 0.1.0.6: ERROR_FW_NOT_SUPPORT.
        """

    def setFindMe(self, isEnable: bool, module_number: int) -> quelvor.commonkit.RetType:
        """
        Switches the find-me indication of a module on or off (module_number an integer; modules of hardware version 1.0 only). RetData (OK): the reply text. ERROR_INVALID_PARAMETER for an unconfigured module or module 0; the hardware check's refusal for another module version.
        """

    def applyMemoryPatternToAnt(self, index: int, module_number: Optional[int] = None) -> quelvor.commonkit.RetType:
        """
        Loads the pattern stored at index (0 to 32767) into the module's antenna (module_number an integer; None or 0: the selected port). RetData (OK): the reply text. ERROR_INVALID_PARAMETER for an index out of range or an unconfigured module; firmware before 0.1.0.6: ERROR_FW_NOT_SUPPORT. A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when the device does not answer, ERROR_SEND_CMD when it rejects the command or its reply cannot be read.
        """

    def LoadPatternFromMemory(self, index: int, module_number: Optional[int] = None) -> quelvor.commonkit.RetType:
        """
        Runs applyMemoryPatternToAnt with the same arguments and returns its result: the pattern stored at index (0 to 32767) is loaded into the module's antenna. RetData (OK): the reply text. ERROR_INVALID_PARAMETER for an index out of range or an unconfigured module; firmware before 0.1.0.6: ERROR_FW_NOT_SUPPORT. A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when the device does not answer, ERROR_SEND_CMD when it rejects the command or its reply cannot be read.
        """

    def getLoadedId(self) -> quelvor.commonkit.RetType:
        """
        Reads the index of the pattern last loaded. RetData (OK): the reply text. A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when the device does not answer, ERROR_SEND_CMD when it rejects the command or its reply cannot be read.
        """

class RISRdtool(RISController):
    def getNetInfo(self) -> quelvor.commonkit.RetType:
        """
        The bench unit answers no network query: always ERROR_METHOD_NOT_SUPPORT, "Not support for getting network info on RD Tool", logged; nothing is sent.
        """

    def getRISModuleInfo(self) -> quelvor.commonkit.RetType:
        """
        The built-in record of one 28 GHz module, without asking the device; the pattern configuration of module 1 is rebuilt from it. RetData (OK): {"1": record} (module_sn, hw_ver, fpga_ver, element_spacing, antenna_size, edge_gap_size, freq_mhz), a new record each call.
        """

# Names the module takes from other modules.
import quelvor.commonkit
from typing import Optional as Optional
from typing import Union as Union
from quelvor.commonkit import RetType as RetType
from quelvor.commonkit import VER as VER
RspType = quelvor.commonkit._RspType
from quelvor.QRNPublic import RetCode as RetCode
from quelvor.QRNPublic import IPMode as IPMode
from quelvor.QRNPublic import RIS_Dir as RIS_Dir
from quelvor.QRNPublic import RIS_ModuleConfig as RIS_ModuleConfig
from quelvor.qrndev.device import Device as Device
