import enum
from typing import Any, ClassVar, Final

import quelvor.QRNPublic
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
    """
    The result of an operation.

    RetCode: the RetCode member (RetCode.OK on success, a WARNING_* or ERROR_* member otherwise).
    RetMsg: the message text, or None.
    RetData: the payload, or None; what it holds is given by each operation.
    name, value: the name and integer value of the code the result was made with.

    str(result) is the payload's text for an OK result with a payload, else "[RetType] <code name>" followed by ", <message>" when the code is not OK.
    """

    def __init__(self, ret: quelvor.QRNPublic.RetCode = quelvor.QRNPublic.RetCode.OK, msg: str | None = None, data: Any = None) -> None:
        """
        A result: the code ret (a RetCode member), the message msg (text or None) and the payload data (any object or None).
        """

    RetCode: quelvor.QRNPublic.RetCode

    RetMsg: str | None

    RetData: Any

    def __str__(self) -> str: ...

    def toJson(self) -> str:
        """
        The result as one JSON object: "RetCode" (the code's integer value), then "RetMsg" and "RetData" when they are not None. The result is not changed.
        """

    def reload(self, value: str | bytes | bytearray) -> None:
        """
        Updates the result in place from a JSON object text (as toJson writes it): "RetCode" (an integer, required) sets the code, "RetMsg" and "RetData" set the message and payload when present and not null. name and value keep the code given at construction. Text that is no JSON object with a known "RetCode" raises (ValueError, TypeError or KeyError) and leaves the result unchanged.
        """

class _ClassDefaultField:
    def __get__(self, obj: object | None, type: object | None = None) -> object: ...

    def __set__(self, obj: object | None, value: object | None) -> None: ...

class VER:
    """
    A version number from a text such as "v1.2.11": every "v" is removed and the parts between dots read as integers (a part that is no number counts as 0). Versions compare part by part (<, <=, ==, !=, >, >=; a prefix is the lower). The text form is "v" and the parts; with exclude_zero_patch (default True) a fourth part 0 is left out of the text only.
    """

    def __init__(self, ver: str | None = None, exclude_zero_patch: bool = True) -> None: ...

    @property
    def ver(self, /) -> list[int]: ...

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
    def _initRoot(path: str, files_dir: str, log_dir: str) -> None: ...

    @staticmethod
    def _get_root() -> str: ...

    @staticmethod
    def _get_files_dir() -> str: ...

    @staticmethod
    def _get_log_dir() -> str: ...
