"""Device discovery and connections: the link service LinkHub, its scanners and connections."""

from quelvor._native import linkhub as _native

globals().update({k: v for k, v in vars(_native).items() if not k.startswith("__")})

__all__ = ["DevConnection", "DevScanner", "LinkHub"]  # noqa: F822
