"""quelvor: device control for millimetre-wave radio equipment."""

__version__ = "0.1.0"
