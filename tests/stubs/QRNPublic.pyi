import dataclasses
import enum
from typing import NamedTuple, NotRequired, TypeAlias, TypedDict


class RetCode(enum.IntEnum):
    """Result codes of the library's operations."""

    __str__ = __repr__

    OK = 0

    WARNING = 1

    WARNING_HARMONIC = 2

    WARNING_BF_PDET_LOW = 3

    WARNING_BF_PDET_HIGH = 4

    WARNING_BF_PDET_UNKNOWN = 5

    ERROR = 10

    ERROR_INVALID_PARAMETER = 11

    ERROR_METHOD_NOT_FOUND = 12

    ERROR_METHOD_NOT_SUPPORT = 13

    ERROR_NOT_SUPPORT = 14

    ERROR_INIT_OBJECT = 15

    ERROR_DEV_NOT_INIT = 16

    ERROR_FW_NOT_SUPPORT = 17

    ERROR_EXPORT_LOG = 18

    ERROR_CMD = 19

    ERROR_CMD_PARAM = 20

    ERROR_SCAN = 30

    ERROR_GET_SN = 31

    ERROR_COMM_INIT = 32

    ERROR_COMM_NOT_INIT = 33

    ERROR_COMPORT = 34

    ERROR_SOCKET = 35

    ERROR_USB = 36

    ERROR_SEND_CMD = 37

    ERROR_SEND_CMD_TIMEOUT = 38

    ERROR_DISCONNECT = 39

    ERROR_BF_STATE = 50

    ERROR_BF_RFMODE = 51

    ERROR_BF_GAIN = 52

    ERROR_BF_PHASE = 53

    ERROR_BF_TC = 54

    ERROR_BF_BEAM = 55

    ERROR_BF_BEAM_FILE = 56

    ERROR_BF_AAKIT = 57

    ERROR_BF_NO_AAKIT = 58

    ERROR_BF_CALI_PATH = 59

    ERROR_BF_CALI_PARSE = 60

    ERROR_BF_CALI_INCOMPLTE = 61

    ERROR_DB_SERVER = 70

    ERROR_DB_FEEDBACK = 71

    ERROR_FREQ_RANGE = 80

    ERROR_FREQ_EQUATION = 81

    ERROR_UD_FREQ = 82

    ERROR_UD_STATE = 83

    ERROR_PLO_CRC = 84

    ERROR_PLO_UNLOCK = 85

    ERROR_REF_CHANGE = 86

    ERROR_RIS_MODULE = 90

    ERROR_PD_SOURCE = 100

    ERROR_PD_CALI = 101

    ERROR_DFU_HEADER = 110

    ERROR_DFU_TYPE = 111

    ERROR_DFU_TRANSMIT = 112

class DevInterface(enum.Flag):
    """Device interfaces; members combine into a set."""

    _boundary_: enum.FlagBoundary = enum.FlagBoundary.STRICT

    _flag_mask_: int = 7

    _singles_mask_: int = 7

    _all_bits_: int = 7

    _inverted_: None = None

    LAN = 1

    COMPORT = 2

    USB = 4

class QRNDevType(enum.IntEnum):
    """Device types, as scan records carry them."""

    __str__ = __repr__

    DEV_STRELL_LITE_28A = 1

    DEV_STRELL_LITE_28A_NI = 2

    DEV_STRELL_LITE_26A = 3

    DEV_STRELL_LITE_39A = 4

    DEV_STRELL_ONE_28A = 5

    DEV_STRELL_ONE_28A_NI = 6

    DEV_STRELL_ONE_26A = 7

    DEV_STRELL_ONE_39A = 8

    DEV_TAVLO_28A = 9

    DEV_TAVLO_26A = 10

    DEV_TAVLO_39A = 11

    DEV_QUINSEL_CELL = 12

    DEV_QUINSEL_CELL_EVB = 13

    DEV_QUINSEL_CELL_ELITE = 14

    DEV_QUINSEL_CELL_XELT = 15

    DEV_STRELL_DUO = 16

    DEV_UD_00E = 20

    DEV_UD_00F = 21

    DEV_SORVU = 22

    DEV_PIKAR_USB = 23

    DEV_RIS = 30

    DEV_RIS_RDTOOL = 31

    DEV_PD_COMPORT = 40

class ScanFilter(enum.Enum):
    """Which scanned devices getScanInfo gives."""

    ALL = 0

    NONE = 1

    NORMAL = 2

    DFU = 3

class RFMode(enum.IntEnum):
    """RF modes of a beamformer."""

    __str__ = __repr__

    TX = 0

    RX = 1

class CellRFMode(enum.IntEnum):
    """RF modes of the two-polarisation devices."""

    __str__ = __repr__

    TX = 0

    RX = 1

    STANDBY = -1

class POLARIZATION(enum.Flag):
    """Polarisation planes; DUAL holds both."""

    _boundary_: enum.FlagBoundary = enum.FlagBoundary.STRICT

    _flag_mask_: int = 3

    _singles_mask_: int = 3

    _all_bits_: int = 3

    _inverted_: None = None

    def __str__(self) -> str: ...

    HORIZON = 1

    VERTICAL = 2

    DUAL = 3

class BeamType(enum.IntEnum):
    """How a stored beam is set: by angle or channel by channel."""

    __str__ = __repr__

    BEAM = 0

    CHANNEL = 1

class IPMode(enum.IntEnum):
    """Address mode of the surface controller's network settings."""

    __str__ = __repr__

    DHCP = 0

    STATIC = 1

class RIS_Dir(TypedDict):
    """
    A direction of steering by angle: 'angle' (theta, phi) in degrees, theta first, and 'distance' in metres.
    """
    angle: tuple[float, float]
    distance: float

class RIS_ModuleConfig(TypedDict):
    """
    The module configuration of steering by angle: 'module' (a module number, or rows of module numbers, top row first), 'central_freq_mhz' (the centre frequency in MHz) and, optionally, 'module_rotate' (module number to its mounting rotation in degrees, counter-clockwise, a multiple of 90).
    """
    module: int | list[int] | list[list[int]]
    central_freq_mhz: float
    module_rotate: NotRequired[dict[int, float]]

class UDFreq(enum.Enum):
    """The quantities of a converter's frequency plan."""

    UDFreq = 0

    RFFreq = 1

    IFFreq = 2

class UD_REF(enum.Enum):
    """Reference clock source of a converter."""

    INTERNAL = 0

    EXTERNAL = 1

    UNLOCK = -1

class PikarState(enum.Flag):
    """Converter state items a state query reads; ALL is the combined query."""

    _boundary_: enum.FlagBoundary = enum.FlagBoundary.STRICT

    _flag_mask_: int = 15

    _singles_mask_: int = 15

    _all_bits_: int = 15

    _inverted_: None = None

    ALL = 8

    SYSTEM = 1

    PLO_LOCK = 2

    REF_LOCK = 4

class PIKAR_SYS(enum.Enum):
    """System state of a converter."""

    NORMAL = 0

    SYS_ERROR = -1

class UD_PLO(enum.Enum):
    """Lock state of a converter's PLO."""

    LOCK = 0

    UNLOCK = -1

class UDState(enum.Enum):
    """State items of the converter box; NO_SET stands for all."""

    PLO_LOCK = 0

    CH1 = 1

    CH2 = 2

    OUT_10M = 3

    OUT_100M = 4

    SOURCE_100M = 5

    LED_100M = 6

    PWR_5V = 7

    PWR_9V = 8

    NO_SET = 9

class UD_SN_TYPE(enum.Flag):
    """Serial numbers of the small converter box: the box, its module, both."""

    _boundary_: enum.FlagBoundary = enum.FlagBoundary.STRICT

    _flag_mask_: int = 3

    _singles_mask_: int = 3

    _all_bits_: int = 3

    _inverted_: None = None

    WENDLE = 1

    PIKAR = 2

    ALL = 3

class UD_LO_CONFIG(enum.Enum):
    """LO source of the small converter box."""

    LO_CFG_INTERNAL = 0

    LO_CFG_INTERNAL_OUT = 1

    LO_CFG_EXTERNAL_IN = 2

class POLARIZATION_TYPE(enum.IntEnum):
    """
    Polarisation of a dual-polarisation beam: one of the two, or one synthesised from both.
    """

    __str__ = __repr__

    POL_1 = 0

    POL_2 = 1

    POL_H = 2

    POL_V = 3

    POL_RC = 4

    POL_LC = 5

class POLAR_SYNTHESIS(enum.IntEnum):
    """
    Phase of polarisation 2 against polarisation 1 in a synthesised beam, in degrees.
    """

    __str__ = __repr__

    FORWARD = 0

    BACKWARD = 180

    RIGHT_HAND_CIRCULAR = 90

    LEFT_HAND_CIRCULAR = 270

class FBSMode(enum.IntEnum):
    """Mode of fast beam steering under external control."""

    __str__ = __repr__

    FULL_GAIN_PHASE = 0

class DUT_SYSTEM_STATE(enum.IntEnum):
    """System state of a device under test."""

    __str__ = __repr__

    NORMAL = 0

    SYS_ERROR = 1

class AzElAngle(NamedTuple):
    """A direction as azimuth and elevation, in degrees."""
    azimuth: float
    elevation: float

class ThetaPhiAngle(NamedTuple):
    """A direction as theta and phi, in degrees."""
    theta: float
    phi: float

class BFICICConfig:
    """
    The configuration of one beamformer IC: element states, common gain (dB), element gains (dB) and element phases (degrees).
    """

    __dataclass_params__: dataclasses._DataclassParams = ...

    __dataclass_fields__: dict = ...

    def __init__(self, enable: list, com_gain_db: float, ele_gain_db: list, phase_deg: list) -> None: ...

    def __repr__(self): ...

    def __eq__(self, other): ...

    __hash__: None = None

    __match_args__: tuple = ...

class BFICConfig:
    """
    Beamformer-IC configurations per RF mode: polarisation key ('pol_1', 'pol_2') to IC identifier to BFICICConfig.
    """

    __dataclass_params__: dataclasses._DataclassParams = ...

    __dataclass_fields__: dict = ...

    def __init__(self, tx: dict = ..., rx: dict = ...) -> None: ...

    def __repr__(self): ...

    def __eq__(self, other): ...

    __hash__: None = None

    __match_args__: tuple = ('tx', 'rx')

POL: TypeAlias = POLARIZATION

POL_SYN: TypeAlias = POLAR_SYNTHESIS
