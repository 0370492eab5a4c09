import enum
from typing import Any

import quelvor.QRNPublic


class BeamMode(enum.Enum):
    """Which field of a phase beam holds its direction."""

    THETA_PHI = 'theta_phi_deg'
    """Which field of a phase beam holds its direction."""

    AZ_EL = 'az_el_deg'
    """Which field of a phase beam holds its direction."""

class BasePattern:
    """
    The protocol of every beam record: the pattern store creates, updates, serializes and rebuilds records through it.
    """

    def update_element(self, *args: Any, **kwargs: Any) -> None:
        """
        Changes the record's fields (each record class names its own); raises ValueError for a value it does not take.
        """

    def serialize(self) -> Any:
        """
        The record in the form the store uploads (each record class gives its own).
        """

    @staticmethod
    def from_dict(data: dict[str, Any]) -> BasePattern:
        """Rebuilds a record from its dict form."""

    @staticmethod
    def create(beam_id: int) -> BasePattern:
        """A default record of the given id."""

    def validate(self) -> bool:
        """Whether the record's fields are valid (the base record: always True)."""

    def __eq__(self, arg: object, /) -> object: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class StrellDuoFBSPattern(BasePattern):
    """
    One phase beam of fast beam steering: its id, the RF frequency (kHz) and the direction, as theta/phi or as azimuth/elevation, in the field its mode names.
    """

    def __init__(self, config_id: int, mode: BeamMode, freq: float, theta_phi_deg: tuple[float, float] | list[float] | None = None, az_el_deg: tuple[float, float] | list[float] | None = None) -> None:
        """
        A phase beam: config_id its id, mode the BeamMode that names the direction field, freq the RF frequency in kHz, and the direction in degrees as (theta, phi) or (azimuth, elevation), or None. ValueError for values out of range.
        """

    @property
    def config_id(self, /) -> int: ...

    @config_id.setter
    def config_id(self, value: int, /) -> None: ...

    @property
    def mode(self, /) -> BeamMode: ...

    @mode.setter
    def mode(self, value: BeamMode, /) -> None: ...

    @property
    def freq(self, /) -> float: ...

    @freq.setter
    def freq(self, value: float, /) -> None: ...

    @property
    def theta_phi_deg(self, /) -> quelvor.QRNPublic.ThetaPhiAngle | None: ...

    @theta_phi_deg.setter
    def theta_phi_deg(self, value: tuple[float, float] | list[float] | None, /) -> None: ...

    @property
    def az_el_deg(self, /) -> quelvor.QRNPublic.AzElAngle | None: ...

    @az_el_deg.setter
    def az_el_deg(self, value: tuple[float, float] | list[float] | None, /) -> None: ...

    def update_element(self, freq: float, theta_phi_deg: tuple[float, float] | list[float] | None = None, az_el_deg: tuple[float, float] | list[float] | None = None) -> None:
        """
        Sets the RF frequency (kHz) and the direction, (theta, phi) or (azimuth, elevation) in degrees; ValueError for values out of range.
        """

    def serialize(self) -> Any:
        """The record in the box's upload form."""

    @staticmethod
    def from_dict(data: dict[str, Any]) -> StrellDuoFBSPattern:
        """Rebuilds a record from its dict form."""

    @staticmethod
    def create(config_id: int) -> StrellDuoFBSPattern:
        """A default record of the given id."""

class StrellDuoTDBSPattern(BasePattern):
    """
    One gain entry of time-division beam switching: its id, a common gain (dB), an enable flag and an element gain (whole dB).
    """

    def __init__(self, config_id: int, com_gain_db: float = 0, enable: bool = True, ele_gain_db: int = 0) -> None:
        """
        A gain entry: config_id its id, com_gain_db the common gain in dB, enable whether the entry is on, ele_gain_db the element gain in whole dB. ValueError for values out of range.
        """

    @property
    def config_id(self, /) -> int: ...

    @config_id.setter
    def config_id(self, value: int, /) -> None: ...

    @property
    def com_gain_db(self, /) -> float: ...

    @com_gain_db.setter
    def com_gain_db(self, value: float, /) -> None: ...

    @property
    def enable(self, /) -> bool: ...

    @enable.setter
    def enable(self, value: bool, /) -> None: ...

    @property
    def ele_gain_db(self, /) -> int: ...

    @ele_gain_db.setter
    def ele_gain_db(self, value: int, /) -> None: ...

    def update_element(self, enable: bool | None = None, com_gain_db: float | None = None, ele_gain_db: int | None = None) -> None:
        """
        Sets the given fields: enable, the common and element gain in dB (None keeps a field); ValueError for values out of range.
        """

    def serialize(self) -> Any:
        """The record in the box's upload form."""

    @staticmethod
    def from_dict(data: dict[str, Any]) -> StrellDuoTDBSPattern:
        """Rebuilds a record from its dict form."""

    @staticmethod
    def create(config_id: int) -> StrellDuoTDBSPattern:
        """A default record of the given id."""

# Names the module takes from other modules.
from quelvor.qrndev.constants import PHI_MAX_DEG as PHI_MAX_DEG
from quelvor.qrndev.constants import STRELLDUO_AZ_MAX_DEG as STRELLDUO_AZ_MAX_DEG
from quelvor.qrndev.constants import STRELLDUO_COM_GAIN_MIN_MAX_DB as STRELLDUO_COM_GAIN_MIN_MAX_DB
from quelvor.qrndev.constants import STRELLDUO_EL_MAX_DEG as STRELLDUO_EL_MAX_DEG
from quelvor.qrndev.constants import STRELLDUO_ELE_GAIN_MIN_MAX_DB as STRELLDUO_ELE_GAIN_MIN_MAX_DB
from quelvor.qrndev.constants import STRELLDUO_RF_FREQ_MAX_KHZ as STRELLDUO_RF_FREQ_MAX_KHZ
from quelvor.qrndev.constants import STRELLDUO_RF_FREQ_MIN_KHZ as STRELLDUO_RF_FREQ_MIN_KHZ
from quelvor.qrndev.constants import STRELLDUO_THETA_MAX_DEG as STRELLDUO_THETA_MAX_DEG
from quelvor.QRNPublic import AzElAngle as AzElAngle
from quelvor.QRNPublic import ThetaPhiAngle as ThetaPhiAngle
