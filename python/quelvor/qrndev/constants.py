"""Limits of the dual-polarisation box StrellDuo and of its fast-beam records.

STRELLDUO_AZ_MAX_DEG, STRELLDUO_EL_MAX_DEG: 60 and 30 degrees, symmetric about 0.
STRELLDUO_THETA_MAX_DEG: 90 degrees (the corner (60, 30) of the steering range in sine space);
the limit at a given phi is the box's own check.
PHI_MAX_DEG: 360 degrees.
STRELLDUO_RF_FREQ_MIN_KHZ, STRELLDUO_RF_FREQ_MAX_KHZ: 26000000 to 29000000 kHz.
STRELLDUO_COM_GAIN_MIN_MAX_DB, STRELLDUO_ELE_GAIN_MIN_MAX_DB: (0, 5) dB each.
STRELLDUO_RESTRICTED_COM_ELE_GAIN_MIN_MAX_DB: (1.5, 6.5) dB, the attenuation range a stored gain
entry is sent in (13 to 3 steps of the beamformer IC's attenuation word).

The fast-beam records read their limits from this module at every check: a value set here
applies from the next check on.
"""

from quelvor._native.qrndev.constants import (  # noqa: F401 -- re-exported names
    PHI_MAX_DEG,
    STRELLDUO_AZ_MAX_DEG,
    STRELLDUO_COM_GAIN_MIN_MAX_DB,
    STRELLDUO_EL_MAX_DEG,
    STRELLDUO_ELE_GAIN_MIN_MAX_DB,
    STRELLDUO_RESTRICTED_COM_ELE_GAIN_MIN_MAX_DB,
    STRELLDUO_RF_FREQ_MAX_KHZ,
    STRELLDUO_RF_FREQ_MIN_KHZ,
    STRELLDUO_THETA_MAX_DEG,
)

__all__ = [
    "STRELLDUO_AZ_MAX_DEG",
    "STRELLDUO_EL_MAX_DEG",
    "STRELLDUO_THETA_MAX_DEG",
    "PHI_MAX_DEG",
    "STRELLDUO_RF_FREQ_MIN_KHZ",
    "STRELLDUO_RF_FREQ_MAX_KHZ",
    "STRELLDUO_COM_GAIN_MIN_MAX_DB",
    "STRELLDUO_ELE_GAIN_MIN_MAX_DB",
    "STRELLDUO_RESTRICTED_COM_ELE_GAIN_MIN_MAX_DB",
]
