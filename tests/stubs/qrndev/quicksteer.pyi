import _abc
import enum

import quelvor.qrndev.steerbank


class StartEndEnum(enum.IntEnum):
    """Enum for start and end states."""

    __str__ = __repr__

    OTHER = 0

    START = 1

    END = 2

    START_END = 3

class _AbstractOperation:
    """An operation each fast-beam device class supplies."""

    def __call__(self, *args, **kwargs) -> object: ...

    def __get__(self, obj: object | None, owner: object | None = None) -> object: ...

class _MixinOperation:
    """An operation of the fast-beam mix-in."""

    def __init__(self, func: object | None) -> None: ...

    def __call__(self, *args, **kwargs) -> object: ...

    def __get__(self, obj: object | None, owner: object | None = None) -> object: ...

class _require_beam_pattern_setup:
    """
    Brackets a device operation with the device's pattern-storage commands: storage enable "1", erase, the operation, then storage enable "0" and apply in every case.
    """

    def __init__(self, func: object | None) -> None: ...

    def __call__(self, *args, **kwargs) -> object: ...

    def __get__(self, obj: object | None, owner: object | None = None) -> object: ...

class _FbsCmdDict:
    """The fast-beam entries of the command table, as a new map."""

    def __call__(self, arg: object, /) -> object: ...

    def __get__(self, obj: object | None, owner: object | None = None) -> object: ...

class QuickSteer:
    """Abstract base class for managing fast beam operations."""

    external_control_enabled: bool = False

    _beam_pattern_mgr: None = None

    _create_beam_pattern_mgr: _AbstractOperation = ...

    getFastBeamGain: _AbstractOperation = ...

    getFastBeamPattern: _AbstractOperation = ...

    setFastBeamGain: _AbstractOperation = ...

    setFastBeamPatternThetaPhi: _AbstractOperation = ...

    setFastBeamPatternAzEl: _AbstractOperation = ...

    _fbs_cmd_dict: _FbsCmdDict = ...

    __abstractmethods__: frozenset = ...

    _abc_impl: _abc._abc_data = ...

    @property
    def beam_pattern_mgr(self) -> quelvor.qrndev.steerbank.SteerBank: ...

    getFastParallelMode: _MixinOperation = ...

    setFastParallelMode: _MixinOperation = ...

    eraseFastBeamConfig: _MixinOperation = ...

    syncFastBeamConfig: _MixinOperation = ...
