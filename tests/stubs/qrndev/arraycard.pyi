import quelvor.commonkit
import quelvor.qrndev.arraybase


class disabled_method:
    """An operation switched off on a device class."""

    def __init__(self, operation: str, class_name: str) -> None: ...

    def __call__(self, /, *args, **kwargs) -> quelvor.commonkit.RetType: ...

    def __get__(self, obj: object | None, owner: object | None = None) -> object: ...

class _box_method:
    """An operation of a box class."""

    def __call__(self, /, *args, **kwargs) -> object: ...

    def __get__(self, obj: object | None, owner: object | None = None) -> object: ...

class class_decorator:
    """Switches the named operations off on the class it is applied to."""

    def __call__(self, arg: object, /) -> object: ...

def disable_methods(*args: str) -> class_decorator:
    """
    Makes a class decorator that switches the named operations off: each answers ERROR_NOT_SUPPORT naming the decorated class.
    """

TAVLO_DISABLED_METHODS: tuple[str, ...] = ()

class Tavlo(quelvor.qrndev.arraybase.Strell):
    """
    Beamformer board: a simple beamforming device with basic functions only (channel phase and gain steps, temperature-compensation configuration, common gain step). Calibration-table management, antenna-kit management, advanced beam-pattern operations and complex channel gain and phase settings are the ones it may switch off (TAVLO_DISABLED_METHODS); with the empty list none is switched off.
    """

    @classmethod
    def get_disabled_methods(cls, /) -> tuple[str, ...]:
        """The names of the operations switched off on this board (a tuple)."""

    @classmethod
    def is_method_disabled(cls, method_name: str) -> bool:
        """Whether the named operation is switched off on this board."""

    def setTCConfig(self, config: list[int], board: float = 1) -> quelvor.commonkit.RetType:
        "Sets the TC parameters [TXC, TXQ, RXC, RXQ] of a board when the device's dynamic TC is disabled; for example setTCConfig([8, 6, 2, 9]) on the default board. config a list of four integer steps, board a board number from 1 (default 1). Returns OK, or ERROR_BF_TC for a list of another length or a board without a TC entry; a failed exchange gives its own result."

class Tavlo28A(Tavlo):
    """Beamformer board of one band."""

class Tavlo26A(Tavlo):
    """Beamformer board of one band."""

class Tavlo39A(Tavlo):
    """Beamformer board of one band."""
