light_speed: float = 300000000.0

def get_wave_len(freq_hz: object | None) -> object:
    """Wavelength in metres of a frequency in Hz."""

def clip(n: object | None, minn: object | None, maxn: object | None) -> object:
    """n limited to the range [minn, maxn]."""

def rotate_pattern_90(pattern: object | None, n: object | None = 1) -> object:
    """The pattern turned counter-clockwise by n quarter turns."""

def calc(ptn_config: object | None, using_numpy: object | None, save: object | None, plot: object | None) -> list:
    """The surface pattern of every module of the array."""

def calc_math(ptn_config: object | None, save: object | None = False, plot: object | None = False) -> list:
    """calc() on the plain path."""

def calc_numpy(ptn_config: object | None, save: object | None = False, plot: object | None = False) -> list:
    """calc() on the vector path."""

def convert_csv(input_path: object | None, output_path: object | None) -> None:
    """Writes the CSV file's cells as the text of a list of rows of integers."""

def _main(argv: object | None) -> int:
    """Runs the pattern calculator's command line."""
