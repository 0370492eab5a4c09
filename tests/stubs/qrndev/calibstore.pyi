import enum

import quelvor.commonkit


class BTField(enum.Enum):
    _version = '2.0.0'

    VERSION = 0

    SN = 1

    DEV_TYPE = 2

    FREQ = 3

    AAKIT_NAME = 4

    TX = 5

    RX = 6

class BTBeamField(enum.Enum):
    """Member names of a stored beam record."""

    beam_description = 0

    beam_type = 1

    beam_config = 2

    db = 3

    theta = 4

    phi = 5

    channel_config = 6

    board_ = 7

    common_db = 8

    channel_ = 9

    sw = 10

    deg = 11

class BTModeFilter(enum.Flag):
    _boundary_: enum.FlagBoundary = enum.FlagBoundary.STRICT

    _flag_mask_: int = 3

    _singles_mask_: int = 3

    _all_bits_: int = 3

    _inverted_: None = None

    TX = 1

    RX = 2

    ALL = 3

class BTSetOption(enum.Flag):
    _boundary_: enum.FlagBoundary = enum.FlagBoundary.STRICT

    _flag_mask_: int = 15

    _singles_mask_: int = 15

    _all_bits_: int = 15

    _inverted_: None = None

    VALIDATE = 1

    GET = 2

    SAVE = 4

    REPLACE_ALL = 8

    UI_IMPORT = 1

    UI_EXPORT = 3

    UI_SAVE_UPSERT = 5

    UI_SAVE_REPLACE = 13

class BeamPatternTableManager:
    """The stored beams of one device, frequency and antenna kit."""

    def __init__(self, sn: object | None, devtype: object | None, num_beam: object | None, rf_layout: object | None, check_funcs: object | None, is_web_mode: object | None = False) -> None: ...

    def _updateFreq(self, freq: object | None, DR: object | None, comDR: object | None, eleDR: object | None) -> None: ...

    def _updateAAKit(self, kitName: object | None) -> None: ...

    def _load(self, freq: object | None, aakit: object | None = '', callback: object | None = None) -> quelvor.commonkit.RetType: ...

    def _saveToBeamTableFile(self, callback: object | None = None, new_table: object | None = None) -> quelvor.commonkit.RetType: ...

    def getBeamIdStorage(self) -> quelvor.commonkit.RetType: ...

    def getBeamPattern(self, mode: object | None, beamId: object | None) -> quelvor.commonkit.RetType: ...

    def setBeamPattern(self, mode: object | None, beamId: object | None, beamType: object | None, config: object | None = None, description: object | None = None, save: object | None = True) -> quelvor.commonkit.RetType: ...

    def _getBatchBeamPattern(self, mode_filter: object | None = BTModeFilter.ALL, callback: object | None = None) -> quelvor.commonkit.RetType: ...

    def _setBatchBeamPattern(self, batch_config: object | None, option: object | None, callback: object | None) -> quelvor.commonkit.RetType: ...

    @property
    def _BeamTable(self) -> object: ...

    @_BeamTable.setter
    def _BeamTable(self, value: object | None) -> None: ...

    def _BeamPatternTableManager__generateDefaultBeam(self, beam: object | None, beam_type: object | None, mode: object | None) -> None: ...

    def _BeamPatternTableManager__generateDefaultBeamTableFile(self) -> quelvor.commonkit.RetType: ...

    @property
    def _BeamPatternTableManager__path(self) -> str: ...

    @property
    def _BeamPatternTableManager__defaultDir(self) -> str: ...

    @property
    def _BeamPatternTableManager__freq(self) -> object: ...

    @property
    def _BeamPatternTableManager__aakit(self) -> str: ...

    @property
    def _BeamPatternTableManager__num_beam(self) -> int: ...

    @property
    def _BeamPatternTableManager__totalCH(self) -> int: ...

    @property
    def _BeamPatternTableManager__web_mode(self) -> bool: ...
