from collections.abc import Callable, Iterable, Sequence
import enum
import pathlib
from typing import Any

import quelvor.QRNPublic
import quelvor.commonkit


class BTField(enum.Enum):
    """
    The fields of a beam-table file (_version: the format it is written in).
    """

    _version = '2.0.0'
    """
    The fields of a beam-table file (_version: the format it is written in).
    """

    VERSION = 0
    """
    The fields of a beam-table file (_version: the format it is written in).
    """

    SN = 1
    """
    The fields of a beam-table file (_version: the format it is written in).
    """

    DEV_TYPE = 2
    """
    The fields of a beam-table file (_version: the format it is written in).
    """

    FREQ = 3
    """
    The fields of a beam-table file (_version: the format it is written in).
    """

    AAKIT_NAME = 4
    """
    The fields of a beam-table file (_version: the format it is written in).
    """

    TX = 5
    """
    The fields of a beam-table file (_version: the format it is written in).
    """

    RX = 6
    """
    The fields of a beam-table file (_version: the format it is written in).
    """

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
    """Which RF modes a batch read of beams returns: TX, RX, ALL."""

    _boundary_: enum.FlagBoundary = enum.FlagBoundary.STRICT

    _flag_mask_: int = 3

    _singles_mask_: int = 3

    _all_bits_: int = 3

    _inverted_: None = None

    TX = 1
    """Which RF modes a batch read of beams returns: TX, RX, ALL."""

    RX = 2
    """Which RF modes a batch read of beams returns: TX, RX, ALL."""

    ALL = 3
    """Which RF modes a batch read of beams returns: TX, RX, ALL."""

class BTSetOption(enum.Flag):
    """
    What a batch write of beams does: VALIDATE, GET, SAVE, REPLACE_ALL, and the combinations UI_IMPORT, UI_EXPORT, UI_SAVE_UPSERT, UI_SAVE_REPLACE.
    """

    _boundary_: enum.FlagBoundary = enum.FlagBoundary.STRICT

    _flag_mask_: int = 15

    _singles_mask_: int = 15

    _all_bits_: int = 15

    _inverted_: None = None

    VALIDATE = 1
    """
    What a batch write of beams does: VALIDATE, GET, SAVE, REPLACE_ALL, and the combinations UI_IMPORT, UI_EXPORT, UI_SAVE_UPSERT, UI_SAVE_REPLACE.
    """

    GET = 2
    """
    What a batch write of beams does: VALIDATE, GET, SAVE, REPLACE_ALL, and the combinations UI_IMPORT, UI_EXPORT, UI_SAVE_UPSERT, UI_SAVE_REPLACE.
    """

    SAVE = 4
    """
    What a batch write of beams does: VALIDATE, GET, SAVE, REPLACE_ALL, and the combinations UI_IMPORT, UI_EXPORT, UI_SAVE_UPSERT, UI_SAVE_REPLACE.
    """

    REPLACE_ALL = 8
    """
    What a batch write of beams does: VALIDATE, GET, SAVE, REPLACE_ALL, and the combinations UI_IMPORT, UI_EXPORT, UI_SAVE_UPSERT, UI_SAVE_REPLACE.
    """

    UI_IMPORT = 1
    """
    What a batch write of beams does: VALIDATE, GET, SAVE, REPLACE_ALL, and the combinations UI_IMPORT, UI_EXPORT, UI_SAVE_UPSERT, UI_SAVE_REPLACE.
    """

    UI_EXPORT = 3
    """
    What a batch write of beams does: VALIDATE, GET, SAVE, REPLACE_ALL, and the combinations UI_IMPORT, UI_EXPORT, UI_SAVE_UPSERT, UI_SAVE_REPLACE.
    """

    UI_SAVE_UPSERT = 5
    """
    What a batch write of beams does: VALIDATE, GET, SAVE, REPLACE_ALL, and the combinations UI_IMPORT, UI_EXPORT, UI_SAVE_UPSERT, UI_SAVE_REPLACE.
    """

    UI_SAVE_REPLACE = 13
    """
    What a batch write of beams does: VALIDATE, GET, SAVE, REPLACE_ALL, and the combinations UI_IMPORT, UI_EXPORT, UI_SAVE_UPSERT, UI_SAVE_REPLACE.
    """

class BeamPatternTableManager:
    """The stored beams of one device, frequency and antenna kit."""

    def __init__(self, sn: str, devtype: quelvor.QRNPublic.QRNDevType | int, num_beam: int, rf_layout: tuple[int, int, int] | Callable[[], tuple[int, int, int]], check_funcs: Sequence[Callable[..., quelvor.commonkit.RetType]] | None, is_web_mode: bool = False) -> None:
        """
        The beam store of a device: sn its serial number, devtype its QRNDevType, num_beam the number of beams per RF mode, rf_layout (boards, ICs per board, channels per IC) or a function giving it, check_funcs the device's beam check and IC-gain check (None: no checks).
        """

    def _updateFreq(self, freq: object | None, DR: object | None, comDR: object | None, eleDR: object | None) -> None: ...

    def _updateAAKit(self, kitName: object | None) -> None: ...

    def _load(self, freq: object | None, aakit: object | None = '', callback: object | None = None) -> quelvor.commonkit.RetType: ...

    def _saveToBeamTableFile(self, callback: object | None = None, new_table: object | None = None) -> quelvor.commonkit.RetType: ...

    def getBeamIdStorage(self) -> quelvor.commonkit.RetType:
        """The number of beam ids per RF mode. RetData (OK): an integer."""

    def getBeamPattern(self, mode: quelvor.QRNPublic.RFMode | int, beamId: int) -> quelvor.commonkit.RetType:
        """
        A stored beam. mode: RFMode member or value; beamId: 1 to getBeamIdStorage. RetData (OK): the beam record, a dict with "beam_description", "beam_type" (BeamType value) and "beam_config" {"db", "theta", "phi"} (dB, degrees) for a steered beam or "channel_config" {"board_<n>": {"common_db", "channel_<n>": {"sw", "db", "deg"}}} for a channel beam; a default channel beam when none is stored. ERROR_BF_BEAM ("Invaid beam id: N") for an id outside 1 to getBeamIdStorage. On a device: before setOperatingFreq has loaded a beam table it raises (through FrontDesk: ERROR "Exception from calling: getBeamPattern"); on custom calibration ERROR_METHOD_NOT_SUPPORT.
        """

    def setBeamPattern(self, mode: quelvor.QRNPublic.RFMode | int, beamId: int, beamType: quelvor.QRNPublic.BeamType | int, config: dict[str, Any] | None = None, description: str | None = None, save: bool = True) -> quelvor.commonkit.RetType:
        """
        Stores a beam: mode (RFMode), beamId (1 to getBeamIdStorage), beamType (BeamType.BEAM: config {"db", "theta", "phi"} in dB and degrees; BeamType.CHANNEL: config as "channel_config" of getBeamPattern), description text; save writes the beam-table file. The gains and angles are checked as setBeamAngle and setIcChannelGain check them. Returns OK; ERROR_BF_BEAM for an id outside 1 to getBeamIdStorage, a mode that is no RFMode or a theta beyond the kit's steering range; ERROR_BF_GAIN for a gain off the 0.5 dB grid or outside getDR; ERROR_BF_BEAM_FILE when the table file cannot be written. On a device: before setOperatingFreq has loaded a beam table it raises (through FrontDesk: ERROR); on custom calibration ERROR_METHOD_NOT_SUPPORT.
        """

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

def fake_rf_layout() -> tuple[int, int, int]:
    """
    A stand-in RF layout for tests: (4, 1, 4), 4 boards of 1 IC with 4 channels.
    """

def fake_check(a: object, b: object, c: object, d: object) -> quelvor.commonkit.RetType:
    """A stand-in beam check for tests: OK with RetData (b, c, d)."""

def fake_ic_check(a: object, b: object, c: object) -> quelvor.commonkit.RetType:
    """A stand-in IC-gain check for tests: OK with RetData c."""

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

    def keys(self, /):
        """A set-like view of this level's keys, as dict.keys gives."""

    def items(self, /):
        """
        A set-like view of this level's (key, value) pairs, as dict.items gives: a nested level is a table view of its own, every other value as the table's conversion makes it (a record as a list of four numbers).
        """

    def values(self, /):
        """
        A view of this level's values, as dict.values gives: a nested level is a table view of its own, every other value as the table's conversion makes it.
        """

    def get(self, key, default=None, /):
        """The value of key in this level; default where key is not there."""

    def copy(self, /):
        """
        A shallow copy of this level, as a plain dict: its nested levels are the same objects as this level's.
        """

    def __reversed__(self, /):
        """An iterator over this level's keys, the last first."""

    def setdefault(self, key, default=None, /):
        """
        The value of key in this level; where key is not there, default, put in under key first.
        """

    def pop(self, *args, **kwargs):
        """
        pop(key[, default]) -> value

        Takes key out of this level and gives its value; where key is not there, gives default when one is given, else raises KeyError.
        """

    def popitem(self, /):
        """
        Takes the last (key, value) pair put in this level out and gives it as a 2-tuple; raises KeyError when the level is empty.
        """

    def update(self, *args, **kwargs):
        """
        update([other, ]**kwargs) -> None

        Puts into this level the items of other (a mapping, or an iterable of (key, value) pairs), then the keyword arguments; each replaces the value its key had.
        """

    def clear(self, /):
        """Takes every item out of this level."""

    def __reduce__(self, /):
        """Helper for pickle: the level pickles as a plain dict."""

    def __reduce_ex__(self, protocol, /):
        """Helper for pickle: the level pickles as a plain dict."""

    __hash__: None = None

class CalibrationTableManager:
    """Calibration table of one beamformer device at one working frequency."""

    def __init__(self, sn: str, freq: float | None, rf_layout: Callable[[], tuple[int, int, int]], support_polar: bool = False, is_web_mode: bool = False, fetchCsvFromFile: bool = True) -> None:
        """
        sn: the device's serial number; freq: the working frequency in GHz; rf_layout: gives (boards, ICs per board, channels per IC); support_polar: a dual-polarisation device (fixed frequency list 26.5 to 29.5 GHz, built-in table); is_web_mode: tables come from the table database. Scans the files folder for the device's calibration files (<sn>...<freq>GHz.csv).
        """

    @property
    def sn(self) -> str: ...

    @sn.setter
    def sn(self, arg: str, /) -> None: ...

    @property
    def _freq_list(self) -> object: ...

    @_freq_list.setter
    def _freq_list(self, value: object | None) -> None: ...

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
    def _CaliTable(self, value: object | None) -> None: ...

    @property
    def defaultDir(self, /) -> pathlib.Path: ...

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

    def checkCaliTableLocation(self) -> quelvor.commonkit.RetType:
        """
        Whether a calibration file of the device exists. RetData (OK): a truth value (always True in web mode).
        """

    def getFrequencyList(self, force_refresh: bool = False) -> quelvor.commonkit.RetType:
        """
        The frequencies that have calibration. RetData (OK): list of frequencies in GHz, from the calibration files found (force_refresh scans the folder again), the fixed list of a dual-polarisation device, or the table database's in web mode; a table-database failure gives its result. On a device running on custom calibration: ERROR_METHOD_NOT_SUPPORT.
        """

    def queryCaliTableVer(self) -> quelvor.commonkit.RetType:
        """
        The version of the parsed calibration table. RetData (OK): the version text; ERROR_BF_CALI_INCOMPLTE ("Can not found any calibration table") before a table is parsed.
        """

    def parse(self, freq: float, fileObject: Iterable[str] | None = None, exportToJson: bool = False) -> quelvor.commonkit.RetType:
        """
        Reads the calibration table of freq (GHz) from its file (or from the lines of fileObject); exportToJson also writes it as JSON beside the file. Returns OK, ERROR_BF_CALI_PATH ("Can not find file for Cali table"), ERROR_BF_CALI_INCOMPLTE (version, serial number or frequency check failed) or ERROR_BF_CALI_PARSE (broken file).
        """

    def parseRawJson(self) -> quelvor.commonkit.RetType:
        """
        Reads the calibration table from the device's JSON calibration file (<sn>...GHz.json). Returns OK, or ERROR_BF_CALI_PARSE when there is no such file or it cannot be read.
        """

    def _CalibrationTableManager__basicCheck(self, table: object | None) -> quelvor.commonkit.RetType: ...

    def _CalibrationTableManager__updateDict(self, srcDict: object | None, key: object | None, value: object | None) -> None: ...

    def _getBoardsOffset(self, boards: object, rf_mode_str: str = 'TX', chip: object = 1) -> object: ...

    def getDR(self, rf_mode: quelvor.QRNPublic.RFMode | quelvor.QRNPublic.CellRFMode | int | None = None) -> quelvor.commonkit.RetType:
        """
        The calibrated gain range (dB). RetData (OK): without rf_mode a dict RF-mode name -> [min, max] (on a polarised table: RF-mode name -> plane name -> [min, max]); with rf_mode that mode's entry. STANDBY gives OK with a message and no data. Before a calibration table is read (on a box: before setOperatingFreq) it raises KeyError (through FrontDesk: ERROR "Exception from calling: getDR"). On a device running on custom calibration: ERROR_METHOD_NOT_SUPPORT.
        """

    def getCOMDR(self) -> quelvor.commonkit.RetType:
        """
        The common-gain ranges. RetData (OK): a list indexed by RF-mode value, [TX entry, RX entry], each one [min, max] in dB per board in board order: [[[0.0, 3.5]], [[0.0, 3.5]]] for one board. On a polarised table each board's entry is a dict plane name -> [min, max]. Before a calibration table is read (on a box: before setOperatingFreq) it raises KeyError (through FrontDesk: ERROR "Exception from calling: getCOMDR").
        """

    def getELEDR(self) -> quelvor.commonkit.RetType:
        """
        The element-gain limits. RetData (OK): a list indexed by RF-mode value, [TX entry, RX entry], each one limit in dB per board in board order: [[3.5], [3.5]] for one board. On a polarised table each board's entry is a dict plane name -> limit. Before a calibration table is read (on a box: before setOperatingFreq) it raises KeyError (through FrontDesk: ERROR "Exception from calling: getELEDR").
        """

    def _getBoardCOMDR(self, mode: object, board_idx: int) -> object: ...

    def _getBoardELEDR(self, mode: object, board_idx: int) -> object: ...

    def _CalibrationTableManager__getXXXDR(self, key: str) -> object: ...

    def _getTC(self) -> object: ...

    def _searchComStepDR(self, board: int, rf_mode_str: str, min: object, max: object, polar: object | None = None) -> object: ...

    def _CalibrationTableManager__appendComDictToList(self, comDict: object, min: object, max: object) -> object: ...

    def _getComData(self, rf_mode_str: str, board: int, chip: object, channel: object, gain: object, phase: object, com_list: object) -> object: ...

class AAKitTableManager:
    """Antenna kits of one beamformer device."""

    def __init__(self, devtype: int, total_ch: int, path: str | None = 'files/', num_polar: int = 1, support_dev: list[int] | None = ..., is_web_mode: bool = False) -> None:
        """
        devtype: the device-type value; total_ch: channels of one plane; path: the folder of the kit files; num_polar: planes; support_dev: device types whose kits are accepted; is_web_mode: kits come from the table database.
        """

    @property
    def _AAKitTable(self) -> object: ...

    @_AAKitTable.setter
    def _AAKitTable(self, value: object | None) -> None: ...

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

    def parse(self) -> quelvor.commonkit.RetType:
        """
        Reads every kit file AAKIT_<name>.csv of the folder (files of another device type or channel count are skipped). Returns OK, or ERROR_BF_NO_AAKIT when there is no kit file or no kit could be read.
        """

    def _selectAAKit(self, kitName: str) -> quelvor.commonkit.RetType: ...

    def getAAKitList(self, force_refresh: bool = False, callback: Callable[..., quelvor.commonkit.RetType] | None = None) -> quelvor.commonkit.RetType:
        """
        The antenna kits. RetData (OK): the list of kit names (a kit file AAKIT_<name>.csv), read again with force_refresh; with a callback (web mode) the kits are the callback's. No kit file gives OK with an empty list (an error line of "AAKitTbl" says so). On a device running on custom calibration: ERROR_METHOD_NOT_SUPPORT.
        """

    def getAAKitInfo(self, kitName: str | None = None, local: bool = False) -> quelvor.commonkit.RetType:
        """
        A kit's information (the selected kit without kitName). RetData (OK): dict keyed by AAKitField names: SPACING [x, y] in mm, STEERING_H / STEERING_V [lower, upper] in degrees, OFFSET_TX / OFFSET_RX one phase offset in degrees per channel, TYPE, DEV_TYPE. ERROR_BF_AAKIT when no kit is selected or the kit is unknown.
        """

    def _AAKitTableManager__checkAAKitField(self, field_name: str, field: object) -> bool: ...

    def setAAKitInfo(self, kitName: str, spacing: list[float], steeringH: list[float], steeringV: list[float], offsetTx: list[float], offsetRx: list[float], custom: int = 1, callback: Callable[..., quelvor.commonkit.RetType] | None = None, dev_type: int | None = None, newKitName: str | None = None) -> quelvor.commonkit.RetType:
        """
        Adds or changes a kit in memory (saveAAKitFile writes it): spacing [x, y] in mm, steeringH / steeringV [lower, upper] in degrees, offsetTx / offsetRx one phase offset in degrees per channel, custom 1 for a user kit; newKitName renames it. Returns OK, or ERROR_BF_AAKIT for values of the wrong form or length.
        """

    def deleteAAKitInfo(self, kitName: str, callback: Callable[..., quelvor.commonkit.RetType] | None = None, check: bool = True) -> quelvor.commonkit.RetType:
        """
        Removes a custom kit and its file. Returns OK, or ERROR_BF_AAKIT when the kit is unknown, not a custom kit, or its file cannot be removed.
        """

    def saveAAKitFile(self, kitName: str | None = None, callback: Callable[..., quelvor.commonkit.RetType] | None = None, check: bool = True, context: Any = None) -> quelvor.commonkit.RetType:
        """
        Writes a kit (the selected one without kitName) to its file AAKIT_<name>.csv. Returns OK, or ERROR_BF_AAKIT when no kit is named or selected or the file cannot be written.
        """

    def computeAAKitFullName(self, kitName: str) -> str:
        """
        The kit name with the local time stamp appended: <kitName>_YYYYmmddHHMMSSff+zzzz.
        """

    def _AAKitTableManager__renameAAKit(self, oldName: str, newName: str, callback: object | None = None) -> quelvor.commonkit.RetType: ...

    def _AAKitTableManager__writeCSVRow(self, writer: object, table: object, field: object) -> None: ...

    @staticmethod
    def _AAKitTableManager__checkAAKitTimeFormat(time_str: object | None) -> bool: ...

class UDDeltaFreqTableManager:
    """Delta frequency of one up/down-converter box."""

    def __init__(self, sn: str) -> None:
        """The delta-frequency table of the converter with serial number sn."""

    def parse(self) -> quelvor.commonkit.RetType:
        """
        Reads the delta frequency from the file <sn>.csv in the files folder. Returns OK, WARNING when the file is missing or holds no value, ERROR when it cannot be read.
        """

    def getUDDeltaFreq(self) -> quelvor.commonkit.RetType:
        """
        The delta frequency read by parse. RetData (OK): an integer (0 when none was read).
        """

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

    def query(self, key: str | list[str] | list[list[str]] = '', category: str = 'GENERAL', applySetting: bool = True) -> quelvor.commonkit.RetType:
        """
        Asks the table database for the entries key names (a key path text, or a list of them) within category. applySetting True sends the request (together with the pending queries) and gives the interpreted reply; False only keeps it as a pending query and gives OK. Raises QRNTableDBError: ERROR_DB_SERVER when the server cannot be reached, ERROR_DB_FEEDBACK when it refuses or its reply cannot be read.
        """

    def getTableList(self, name: str) -> quelvor.commonkit.RetType:
        """
        Asks the table database for a list (name "Freq": the frequency list) and gives the interpreted reply (QRNTableDBError as for query). Pending queries are neither sent nor dropped.
        """

    def setFreq(self, freq: float) -> quelvor.commonkit.RetType:
        """Sets the frequency the following requests name. Returns OK."""

    def setAAKitName(self, name: str) -> quelvor.commonkit.RetType:
        """Sets the antenna-kit name the following requests name. Returns OK."""

    def cleanQueryCache(self) -> None:
        """
        Drops the pending queries (those kept by query with applySetting False) without sending them. Returns None.
        """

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

# Names the module takes from other modules.
from quelvor.commonkit import RetType as RetType
from quelvor.commonkit import _Utils as _Utils
from quelvor.QRNPublic import POL as POL
from quelvor.QRNPublic import BeamType as BeamType
from quelvor.QRNPublic import CellRFMode as CellRFMode
from quelvor.QRNPublic import RetCode as RetCode
from quelvor.QRNPublic import RFMode as RFMode
