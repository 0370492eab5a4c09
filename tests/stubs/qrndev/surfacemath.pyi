import os
from typing import Any


light_speed: float = 300000000.0

def get_wave_len(freq_hz: float) -> float:
    """Wavelength in metres of a frequency in Hz (int or float)."""

def clip(n: float, minn: float, maxn: float) -> float:
    """n limited to the range [minn, maxn] (minn when minn > maxn)."""

def rotate_pattern_90(pattern: list[list[int]], n: int = 1) -> list[list[int]]:
    """
    The pattern (a list of rows) turned 90 degrees counter-clockwise n times.
    """

def calc(ptn_config: dict[str, Any], using_numpy: bool, save: bool, plot: bool) -> list[list[list[int]]]:
    """
    The surface pattern of every module of the array, a list of patterns (rows of 0 and 1, row 0 on top), module 0 the top-left one. ptn_config holds freq_hz (Hz), incident and reflection ({'angle': (theta, phi) in degrees, 'distance': metres}), element_spacing (dx, dy) and edge_gap_size (L, R, U, D) in mm, antenna_size (rows, columns) and module_mn (modules across, module rows). using_numpy selects the vector path; save changes nothing; plot needs the plotting library.
    """

def calc_math(ptn_config: dict[str, Any], save: bool = False, plot: bool = False) -> list[list[list[int]]]:
    """calc() on the plain path: the list of module patterns of ptn_config."""

def calc_numpy(ptn_config: dict[str, Any], save: bool = False, plot: bool = False) -> list[list[list[int]]]:
    """calc() on the vector path: the list of module patterns of ptn_config."""

def convert_csv(input_path: str | os.PathLike[str], output_path: str | os.PathLike[str]) -> None:
    """
    Writes the CSV file's cells (input_path) as the text of a list of rows of integers (output_path).
    """

def _main(argv: object | None) -> int:
    """Runs the pattern calculator's command line."""
