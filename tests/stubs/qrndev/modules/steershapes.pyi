import enum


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

    def update_element(self, *args, **kwargs) -> None: ...

    def serialize(self) -> None: ...

    @staticmethod
    def from_dict(data: object | None) -> None: ...

    @staticmethod
    def create(beam_id: object | None) -> None: ...

    def validate(self) -> bool: ...

    def __eq__(self, arg: object, /) -> object: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class StrellDuoFBSPattern(BasePattern):
    """
    One phase beam of fast beam steering: its id, the RF frequency (kHz) and the direction, as theta/phi or as azimuth/elevation, in the field its mode names.
    """

    def __init__(self, config_id: object | None, mode: object | None, freq: object | None, theta_phi_deg: object | None = None, az_el_deg: object | None = None) -> None: ...

    @property
    def config_id(self) -> object: ...

    @config_id.setter
    def config_id(self, value: object | None) -> None: ...

    @property
    def mode(self) -> object: ...

    @mode.setter
    def mode(self, value: object | None) -> None: ...

    @property
    def freq(self) -> object: ...

    @freq.setter
    def freq(self, value: object | None) -> None: ...

    @property
    def theta_phi_deg(self) -> object: ...

    @theta_phi_deg.setter
    def theta_phi_deg(self, value: object | None) -> None: ...

    @property
    def az_el_deg(self) -> object: ...

    @az_el_deg.setter
    def az_el_deg(self, value: object | None) -> None: ...

    def update_element(self, freq: object | None, theta_phi_deg: object | None = None, az_el_deg: object | None = None) -> None:
        """
        Sets the frequency and the direction given (theta/phi when both are), with its mode.
        """

    def serialize(self) -> object: ...

    @staticmethod
    def from_dict(data: object | None) -> StrellDuoFBSPattern: ...

    @staticmethod
    def create(config_id: object | None) -> StrellDuoFBSPattern: ...

class StrellDuoTDBSPattern(BasePattern):
    """
    One gain entry of time-division beam switching: its id, a common gain (dB), an enable flag and an element gain (whole dB).
    """

    def __init__(self, config_id: object | None, com_gain_db: object | None = 0, enable: object | None = True, ele_gain_db: object | None = 0) -> None: ...

    @property
    def config_id(self) -> object: ...

    @config_id.setter
    def config_id(self, value: object | None) -> None: ...

    @property
    def com_gain_db(self) -> object: ...

    @com_gain_db.setter
    def com_gain_db(self, value: object | None) -> None: ...

    @property
    def enable(self) -> bool: ...

    @enable.setter
    def enable(self, value: object | None) -> None: ...

    @property
    def ele_gain_db(self) -> object: ...

    @ele_gain_db.setter
    def ele_gain_db(self, value: object | None) -> None: ...

    def update_element(self, enable: object | None = None, com_gain_db: object | None = None, ele_gain_db: object | None = None) -> None:
        """
        Assigns each field given, in the order enable, com_gain_db, ele_gain_db.
        """

    def serialize(self) -> object: ...

    @staticmethod
    def from_dict(data: object | None) -> StrellDuoTDBSPattern: ...

    @staticmethod
    def create(config_id: object | None) -> StrellDuoTDBSPattern: ...
