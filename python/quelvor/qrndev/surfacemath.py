"""Surface phase-pattern calculation and the pattern calculator command line."""

from quelvor._native.qrndev.surfacemath import (  # noqa: F401 -- re-exported names
    _main,
    calc,
    calc_math,
    calc_numpy,
    clip,
    convert_csv,
    get_wave_len,
    light_speed,
    rotate_pattern_90,
)

__all__ = [
    "calc",
    "calc_math",
    "calc_numpy",
    "clip",
    "convert_csv",
    "get_wave_len",
    "light_speed",
    "rotate_pattern_90",
]

if __name__ == "__main__":
    import sys

    sys.exit(_main(sys.argv))
