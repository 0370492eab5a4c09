"""The up/down-converter module on the USB-to-SPI bridge: Pikar and the index enumerations of
its reference configuration."""

from quelvor._native.qrndev.freqmodule import (  # noqa: F401 -- re-exported names
    Pikar,
    UDConverter,
    _ExtRef_Type,
    _IntRef_Type,
)

__all__ = ["Pikar"]
