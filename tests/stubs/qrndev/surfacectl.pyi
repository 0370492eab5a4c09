from typing import Optional, Union

import quelvor.QRNPublic
import quelvor.commonkit
import quelvor.qrndev.device


MAX_MEMORY_PATTERNS_INDEX: int = 32767

class RISController(quelvor.qrndev.device.Device):
    """
    Reconfigurable Intelligent Surface. A RIS pattern is the radiation pattern of a RIS module: a grid of elements switched off (0) or on (1). The controller box drives up to four modules on its ports 1 to 4.
    """

    def __init__(self, *args) -> None: ...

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
        The module records of the controller, normalised; the pattern configuration of each module is rebuilt from them.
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
        The network settings: mac, ip_mode, ip (the address the controller was opened at), static_ip, subnet_mask, gateway.
        """

    def setIPMode(self, ip_mode: Union[quelvor.QRNPublic.IPMode, int]) -> quelvor.commonkit.RetType:
        """Sets the address mode (DHCP or STATIC)."""

    def setSubnetMsk(self, mask: object | None) -> quelvor.commonkit.RetType:
        """Sets the subnet mask, given as x.x.x.x."""

    def setGateway(self, gateway: object | None) -> quelvor.commonkit.RetType:
        """Sets the gateway, given as x.x.x.x."""

    def setRISAngle(self, incident: quelvor.QRNPublic.RIS_Dir, reflection: quelvor.QRNPublic.RIS_Dir, module_config: quelvor.QRNPublic.RIS_ModuleConfig, save: object = False) -> quelvor.commonkit.RetType:
        """
        Points the reflection of the surface: the patterns of the module layout for the two directions, computed and written to the modules.
        """

    def setRISPattern(self, module_pattern: Union[list, dict]) -> quelvor.commonkit.RetType:
        """
        Writes one pattern (to module 1) or a map from module number to pattern.
        """

    def getRISPattern(self, module: Union[int, list] = 1) -> quelvor.commonkit.RetType:
        """
        The pattern of a module, or a map from module key to pattern for a list of modules.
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
        """The module's pattern from the controller's hexadecimal pattern text."""

    def getPort(self) -> quelvor.commonkit.RetType:
        """The selected port."""

    def selectPort(self, module_number: int) -> quelvor.commonkit.RetType:
        """Selects the module's port."""

    def clearMemoryPatterns(self, module_number: Optional[int] = None) -> quelvor.commonkit.RetType:
        """Erases the module's pattern memory."""

    def setMemoryPatterns(self, pattern_dict: dict[str, str], override: bool = True, module_number: Optional[int] = None) -> quelvor.commonkit.RetType:
        """
        Stores patterns (hexadecimal text) at memory indexes (decimal text), erasing the memory first unless override is false.
        """

    def getMemoryPatterns(self, indexs: list = [0], module_number: Optional[int] = None) -> quelvor.commonkit.RetType:
        """The patterns stored at the memory indexes."""

    def getMemoryPointer(self, module_number: Optional[int] = None) -> quelvor.commonkit.RetType:
        """The memory pointer."""

    def setMemoryPointer(self, index: int, module_number: Optional[int] = None) -> quelvor.commonkit.RetType:
        """Sets the memory pointer."""

    def getFastParallelMode(self) -> quelvor.commonkit.RetType:
        """Whether the box is under external parallel (SPI) control."""

    def setFastParallelMode(self, toEnable: bool) -> quelvor.commonkit.RetType:
        """Switches the external parallel control on or off."""

    def setFindMe(self, isEnable: bool, module_number: int) -> quelvor.commonkit.RetType:
        """Switches the find-me indication of a module on or off."""

    def applyMemoryPatternToAnt(self, index: int, module_number: Optional[int] = None) -> quelvor.commonkit.RetType:
        """Loads the pattern of a memory index into the module's antenna."""

    def LoadPatternFromMemory(self, index: int, module_number: Optional[int] = None) -> quelvor.commonkit.RetType:
        """Runs applyMemoryPatternToAnt with the same arguments."""

    def getLoadedId(self) -> quelvor.commonkit.RetType:
        """The index of the pattern last loaded."""

class RISRdtool(RISController):
    pass
