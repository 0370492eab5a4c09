import enum
from typing import ClassVar, Final

from quelvor.QRNPublic import RetCode as RetCode


class _RspType(enum.Enum):
    """Reply kind of a device command."""

    RSP_NONE = 0

    RSP_STRING = 1

    RSP_INT = 2

    RSP_BOOL = 3

    RSP_LIST = 4

class ScanMode(enum.Enum):
    """Scan mode (deprecated since 2.0.0)."""

    SCAN_NORMAL = 0

    SCAN_FAST = 1

    SCAN_COMM_SKIP = 2

class _RetTypeBase:
    @property
    def name(self) -> str: ...

    @name.setter
    def name(self, arg: str, /) -> None: ...

    @property
    def value(self) -> int: ...

    @value.setter
    def value(self, arg: int, /) -> None: ...

class RetType(_RetTypeBase):
    def __init__(self, ret: object | None = ..., msg: object | None = None, data: object | None = None) -> None: ...

    RetCode: _ClassDefaultField = ...

    RetMsg: _ClassDefaultField = ...

    RetData: _ClassDefaultField = ...

    def __str__(self) -> str: ...

    def toJson(self) -> str: ...

    def reload(self, value: object | None) -> None: ...

class _ClassDefaultField:
    def __get__(self, obj: object | None, type: object | None = None) -> object: ...

    def __set__(self, obj: object | None, value: object | None) -> None: ...

class VER:
    def __init__(self, ver: object | None = None, exclude_zero_patch: object | None = True) -> None: ...

    @property
    def ver(self) -> object: ...

    @property
    def _ver_s(self) -> list: ...

    def __str__(self) -> str: ...

    def __repr__(self) -> str: ...

    def __lt__(self, other: object | None) -> object: ...

    def __le__(self, other: object | None) -> object: ...

    def __eq__(self, other: object | None) -> object: ...

    def __ne__(self, other: object | None) -> object: ...

    def __gt__(self, other: object | None) -> object: ...

    def __ge__(self, other: object | None) -> object: ...

    __hash__: None = None

class _Utils:
    fromLib: ClassVar[bool] = ...
    """(arg: object, /) -> bool"""

    funcName: ClassVar[str] = ...
    """(arg: object, /) -> str"""

    root: ClassVar[str] = ...
    """(arg: object, /) -> str"""

    files_dir: ClassVar[str] = ...
    """(arg: object, /) -> str"""

    log_dir: ClassVar[str] = ...
    """(arg: object, /) -> str"""

    _Utils__file: Final[object] = ...
    """(arg: object, /) -> object"""

    @staticmethod
    def _setFuncName(name: object | None) -> None: ...

    @staticmethod
    def _getFuncName() -> str: ...

    @staticmethod
    def _get_deep_size(obj: object | None) -> object: ...

    @staticmethod
    def _initRoot(path: object | None = None, files_dir: object | None = None, log_dir: object | None = None) -> None: ...

    @staticmethod
    def _get_root() -> str: ...

    @staticmethod
    def _get_files_dir() -> str: ...

    @staticmethod
    def _get_log_dir() -> str: ...
