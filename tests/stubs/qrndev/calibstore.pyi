import enum
import types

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

    def _BeamPatternTableManager__validateChannelConfig(self, config: object | None, mode: object | None) -> quelvor.commonkit.RetType: ...

    def _BeamPatternTableManager__generateDefaultBeamTableFile(self) -> quelvor.commonkit.RetType: ...

    @property
    def _BeamPatternTableManager__path(self) -> str: ...

    @property
    def _BeamPatternTableManager__defaultDir(self) -> str: ...

    @property
    def _BeamPatternTableManager__logger(self) -> object: ...

    @property
    def _BeamPatternTableManager__func_beam_checking(self) -> object: ...

    @property
    def _BeamPatternTableManager__func_ic_gain_checking(self) -> object: ...

    @property
    def _BeamPatternTableManager__sn(self) -> object: ...

    @property
    def _BeamPatternTableManager__devtype(self) -> object: ...

    @property
    def _BeamPatternTableManager__DR(self) -> object: ...

    @property
    def _BeamPatternTableManager__COMDR(self) -> object: ...

    @property
    def _BeamPatternTableManager__ELEDR(self) -> object: ...

    @property
    def _BeamPatternTableManager__num_board(self) -> int: ...

    @property
    def _BeamPatternTableManager__num_ic_per_board(self) -> int: ...

    @property
    def _BeamPatternTableManager__num_channel_per_ic(self) -> int: ...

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

class AAKitField(enum.Enum):
    """Fields of an antenna kit: kit-file row keys and kit info map keys."""

    AAKIT_NAME = 0

    DEV_TYPE = 1

    TYPE = 2

    SPACING = 3

    STEERING_H = 4

    STEERING_V = 5

    OFFSET_TX = 6

    OFFSET_RX = 7

quinsel_cali: dict = ...

class QRNTableDBError(Exception):
    """
    A refusal or failure of the table database; ret is the result to hand back.
    """

    def __init__(self, code, msg): ...

def fake_rf_layout() -> tuple: ...

def fake_check(a: object | None, b: object | None, c: object | None, d: object | None) -> quelvor.commonkit.RetType: ...

def fake_ic_check(a: object | None, b: object | None, c: object | None) -> quelvor.commonkit.RetType: ...

def _selftest_main() -> int: ...

class _CaliTableView(dict):
    """
    The parsed calibration table, its levels made as they are used; a dict in every other respect.
    """

    def __repr__(self, /):
        """Return repr(self)."""

    def __lt__(self, value, /):
        """Return self<value."""

    def __le__(self, value, /):
        """Return self<=value."""

    def __eq__(self, value, /):
        """Return self==value."""

    def __ne__(self, value, /):
        """Return self!=value."""

    def __gt__(self, value, /):
        """Return self>value."""

    def __ge__(self, value, /):
        """Return self>=value."""

    def __iter__(self, /):
        """Implement iter(self)."""

    def __or__(self, value, /):
        """Return self|value."""

    def __ror__(self, value, /):
        """Return value|self."""

    def __ior__(self, value, /):
        """Return self|=value."""

    def __len__(self, /):
        """Return len(self)."""

    def __getitem__(self, key, /):
        """Return self[key]."""

    def __setitem__(self, key, value, /):
        """Set self[key] to value."""

    def __delitem__(self, key, /):
        """Delete self[key]."""

    def __contains__(self, key, /):
        """Return bool(key in self)."""

    keys: types.MethodDescriptorType = ...

    items: types.MethodDescriptorType = ...

    values: types.MethodDescriptorType = ...

    get: types.MethodDescriptorType = ...

    copy: types.MethodDescriptorType = ...

    __reversed__: types.MethodDescriptorType = ...

    setdefault: types.MethodDescriptorType = ...

    pop: types.MethodDescriptorType = ...

    popitem: types.MethodDescriptorType = ...

    update: types.MethodDescriptorType = ...

    clear: types.MethodDescriptorType = ...

    __reduce__: types.MethodDescriptorType = ...

    __reduce_ex__: types.MethodDescriptorType = ...

    __hash__: None = None

class CalibrationTableManager:
    """Calibration table of one beamformer device at one working frequency."""

    def __init__(self, sn: object, freq: object, rf_layout: object, support_polar: bool = False, is_web_mode: bool = False, fetchCsvFromFile: bool = True) -> None: ...

    @property
    def sn(self) -> str: ...

    @sn.setter
    def sn(self, arg: str, /) -> None: ...

    @property
    def _freq_list(self) -> object: ...

    @_freq_list.setter
    def _freq_list(self, arg: object, /) -> None: ...

    @property
    def _num_board(self) -> int: ...

    @property
    def _num_ic_per_board(self) -> int: ...

    @property
    def _num_channel_per_ic(self) -> int: ...

    @property
    def _cali_table_ver_limit(self) -> str: ...

    @property
    def _CaliTable(self) -> object: ...

    @_CaliTable.setter
    def _CaliTable(self, arg: object, /) -> None: ...

    @property
    def defaultDir(self) -> object: ...

    @property
    def path_cali(self) -> str: ...

    @property
    def _CalibrationTableManager__freq(self) -> object: ...

    @property
    def _CalibrationTableManager__logger(self) -> object: ...

    @property
    def _CalibrationTableManager__db(self) -> _QRNTableDB: ...

    @property
    def _CalibrationTableManager__support_polar(self) -> bool: ...

    @property
    def _CalibrationTableManager__web_mode(self) -> bool: ...

    @property
    def _CalibrationTableManager__allOffset(self) -> object: ...

    @property
    def _CalibrationTableManager__allXXXDR(self) -> object: ...

    @property
    def _CalibrationTableManager__allComDataMap(self) -> object: ...

    def _searchCaliFile(self, extension: str = '.csv') -> object: ...

    def checkCaliTableLocation(self) -> quelvor.commonkit.RetType: ...

    def getFrequencyList(self, force_refresh: bool = False) -> quelvor.commonkit.RetType: ...

    def queryCaliTableVer(self) -> quelvor.commonkit.RetType: ...

    def parse(self, freq: object | None, fileObject: object | None = None, exportToJson: bool = False) -> quelvor.commonkit.RetType: ...

    def parseRawJson(self) -> quelvor.commonkit.RetType: ...

    def _CalibrationTableManager__basicCheck(self, table: object | None) -> quelvor.commonkit.RetType: ...

    def _CalibrationTableManager__updateDict(self, srcDict: object | None, key: object | None, value: object | None) -> None: ...

    def _getBoardsOffset(self, boards: object, rf_mode_str: str = 'TX', chip: object = 1) -> object: ...

    def getDR(self, rf_mode: object | None = None) -> quelvor.commonkit.RetType: ...

    def getCOMDR(self) -> quelvor.commonkit.RetType: ...

    def getELEDR(self) -> quelvor.commonkit.RetType: ...

    def _getBoardCOMDR(self, mode: object, board_idx: int) -> object: ...

    def _getBoardELEDR(self, mode: object, board_idx: int) -> object: ...

    def _CalibrationTableManager__getXXXDR(self, key: str) -> object: ...

    def _getTC(self) -> object: ...

    def _searchComStepDR(self, board: int, rf_mode_str: str, min: object, max: object, polar: object | None = None) -> object: ...

    def _CalibrationTableManager__appendComDictToList(self, comDict: object, min: object, max: object) -> object: ...

    def _getComData(self, rf_mode_str: str, board: int, chip: object, channel: object, gain: object, phase: object, com_list: object) -> object: ...

_AAKitTableManager_default_support_dev: list = []

class AAKitTableManager:
    """Antenna kits of one beamformer device."""

    def __init__(self, devtype: int, total_ch: int, path: object | None = 'files/', num_polar: int = 1, support_dev: object | None = [], is_web_mode: bool = False) -> None: ...

    @property
    def _AAKitTable(self) -> object: ...

    @_AAKitTable.setter
    def _AAKitTable(self, arg: object, /) -> None: ...

    @property
    def _aakit_name(self) -> str: ...

    @property
    def _AAKitTableManager__logger(self) -> object: ...

    @property
    def _num_polarization(self) -> int: ...

    @property
    def _AAKitTableManager__devtype(self) -> int: ...

    @property
    def _AAKitTableManager__totol_ch(self) -> int: ...

    @property
    def _AAKitTableManager__web_mode(self) -> bool: ...

    @property
    def _AAKitTableManager__supportDevs(self) -> object: ...

    @property
    def _AAKitTableManager__fieldlimit(self) -> object: ...

    @property
    def _AAKitTableManager__defaultDir(self) -> object: ...

    def _getAAKitTablePath(self) -> list[str]: ...

    def parse(self) -> quelvor.commonkit.RetType: ...

    def _selectAAKit(self, kitName: str) -> quelvor.commonkit.RetType: ...

    def getAAKitList(self, force_refresh: bool = False, callback: object | None = None) -> quelvor.commonkit.RetType: ...

    def getAAKitInfo(self, kitName: object | None = None, local: bool = False) -> quelvor.commonkit.RetType: ...

    def _AAKitTableManager__checkAAKitField(self, field_name: str, field: object) -> bool: ...

    def setAAKitInfo(self, kitName: object | None, spacing: object | None, steeringH: object | None, steeringV: object | None, offsetTx: object | None, offsetRx: object | None, custom: object | None = 1, callback: object | None = None, dev_type: object | None = None, newKitName: object | None = None) -> quelvor.commonkit.RetType: ...

    def deleteAAKitInfo(self, kitName: object | None, callback: object | None = None, check: bool = True) -> quelvor.commonkit.RetType: ...

    def saveAAKitFile(self, kitName: object | None = None, callback: object | None = None, check: bool = True, context: object | None = None) -> quelvor.commonkit.RetType: ...

    def computeAAKitFullName(self, kitName: str) -> str: ...

    def _AAKitTableManager__renameAAKit(self, oldName: str, newName: str, callback: object | None = None) -> quelvor.commonkit.RetType: ...

    def _AAKitTableManager__writeCSVRow(self, writer: object, table: object, field: object) -> None: ...

    @staticmethod
    def _AAKitTableManager__checkAAKitTimeFormat(time_str: object | None) -> bool: ...

class UDDeltaFreqTableManager:
    """Delta frequency of one up/down-converter box."""

    def __init__(self, sn: object) -> None: ...

    def parse(self) -> quelvor.commonkit.RetType: ...

    def getUDDeltaFreq(self) -> quelvor.commonkit.RetType: ...

    @property
    def _UDDeltaFreqTableManager__sn(self) -> str: ...

    @property
    def _UDDeltaFreqTableManager__logger(self) -> object: ...

    @property
    def _UDDeltaFreqTableManager__delta_freq(self) -> object: ...

    @property
    def _UDDeltaFreqTableManager__defaultDir(self) -> object: ...

class _QRNTableDB:
    """
    Responsible to dynamic loading DBQueryer then package query info to payload
    """

    def __init__(self, table_name: object, temp: object | None) -> None: ...

    def query(self, key: object | None = '', category: object | None = 'GENERAL', applySetting: bool = True) -> quelvor.commonkit.RetType: ...

    def getTableList(self, name: object) -> quelvor.commonkit.RetType: ...

    def setFreq(self, freq: object | None) -> quelvor.commonkit.RetType: ...

    def setAAKitName(self, name: object | None) -> quelvor.commonkit.RetType: ...

    def cleanQueryCache(self) -> None: ...

    @staticmethod
    def _QRNTableDB__returnDB(db_info: object | None) -> quelvor.commonkit.RetType: ...

    @property
    def _QRNTableDB__logger(self) -> object: ...

    @property
    def _QRNTableDB__db(self) -> object: ...

    @property
    def _QRNTableDB__template(self) -> object: ...

    @property
    def _QRNTableDB__query_unsend(self) -> dict: ...
