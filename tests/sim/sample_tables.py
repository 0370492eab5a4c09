"""Sample table files in a working root, for a simulated device to be driven with: the same
builders the table tests use (sim.calfiles for calibration tables, sim.beamformer_tables for
antenna kits and stored beams), written where the library looks for them.

A working root holds the folder "files" (and "quelvor_log", which FrontDesk makes); the tables
of a beamformer box are

  files/<SN>_<freq>GHz.csv                        calibration table, one per frequency (GHz)
  files/AAKIT_<kit>.csv                            antenna kit, one per kit
  files/BeamTable/Beam_Configuration_<SN>_<freq>GHz_<kit>.json   stored beams of a frequency and kit

and a converter box (device types 20 and 21) reads files/<SN>.csv, its delta frequency.

``write_beamformer_tables`` and ``write_converter_tables`` return the paths they wrote.
"""

from __future__ import annotations

import json
from pathlib import Path

from sim import calfiles
from sim.beamformer_tables import channel_beam, steered_beam, write_kit

__all__ = [
    "BEAMFORMER_KITS",
    "band_frequencies",
    "beamformer_table_rows",
    "write_beamformer_tables",
    "write_converter_tables",
]

#: Dynamic range of a whole beam per mode in the sample tables (dB): the DR row lists RX first.
SAMPLE_DR = {"TX": (0.0, 7.0), "RX": (0.0, 7.0)}
#: Common-arm range and element-arm limit per board and mode (dB). A stored channel beam's gain
#: is its common gain plus its element gain, and the default beam is at the top of both: 7 dB,
#: the top of the dynamic range, so every default beam can be written into beam memory.
SAMPLE_COMDR = (0.0, 3.5)
SAMPLE_ELEDR = (3.5,)
#: Common gain steps: step number -> (upper end, lower end) of the element gains it serves (dB).
SAMPLE_STEPS = {1: (7.0, 0.0)}
#: The kits written for a box: name -> phase offsets per channel (TX and RX alike), in degrees.
BEAMFORMER_KITS = {"KIT_PLAIN": 0, "KIT_TILTED": 5}


def band_frequencies(dev_type: int) -> list:
    """The frequencies (GHz) the sample calibration tables of a beamformer box type cover: its
    band's centre and half a GHz either side (28, 26 or 39 GHz)."""
    centre = {3: 26, 7: 26, 10: 26, 4: 39, 8: 39, 11: 39}.get(dev_type, 28)
    return [centre - 0.5, centre, centre + 0.5]


def _gains(low: float, high: float) -> list:
    """The 0.5 dB grid from low to high, both included."""
    n = int(round((high - low) * 2))
    return [low + 0.5 * i for i in range(n + 1)]


def _data_rows(boards: int, channels: int) -> list:
    """Element data for every gain of the sample range on the 0.5 dB grid and every phase on the
    5-degree grid: gain step 2 x gain, phase step phase / 5 (the device's step units)."""
    rows = []
    for mode, (low, high) in SAMPLE_DR.items():
        for board in range(1, boards + 1):
            for ch in range(1, channels + 1):
                for gain in _gains(low, high):
                    for phase in range(0, 360, 5):
                        for step in SAMPLE_STEPS:
                            record = (int(2 * gain), phase // 5, 0.0, 0.0)
                            rows.append(
                                calfiles.data_row(mode, board, 1, ch, gain, phase, step, record)
                            )
    return rows


def beamformer_table_rows(sn: str, freq, boards: int = 1, channels: int = 4) -> list:
    """The rows of one calibration table of a box of `boards` one-IC boards."""
    dr = (*SAMPLE_DR["RX"], *SAMPLE_DR["TX"])
    rows = calfiles.header_rows(sn, freq, dr=dr)
    rows += calfiles.offset_rows(boards, 1, channels)
    rows += calfiles.range_rows(boards, comdr=SAMPLE_COMDR, eledr=SAMPLE_ELEDR)
    rows += calfiles.tc_rows(boards)
    rows += calfiles.comstep_rows(boards, SAMPLE_STEPS)
    rows += _data_rows(boards, channels)
    rows.append(["END"])
    return rows


def _frequency_text(freq) -> str:
    return str(int(freq)) if float(freq).is_integer() else str(freq)


def _beam_table(sn: str, dev_type: int, freq, kit: str, boards: int, channels: int) -> dict:
    """A beam table with two stored beams per mode: beam 1 steered, beam 2 set per channel."""
    beams = {
        "1": steered_beam(4.0, 10, 0),
        "2": channel_beam(boards, db=3.0, deg=0, channels=channels),
    }
    beams["1"]["beam_description"] = "sample: 4 dB towards theta 10, phi 0"
    beams["2"]["beam_description"] = "sample: every channel 3 dB, 0 degrees"
    return {
        "VERSION": "v2.0.0",
        "SN": sn,
        "DEV_TYPE": dev_type,
        "FREQ": freq,
        "AAKIT_NAME": kit,
        "TX": beams,
        "RX": json.loads(json.dumps(beams)),
    }


def write_beamformer_tables(
    root, sn: str, dev_type: int = 1, boards: int = 1, channels: int = 4, freqs=None
) -> list:
    """Writes the calibration tables of `freqs` (default: the band's), the kits of
    BEAMFORMER_KITS and the beam tables of the band's centre frequency for each kit."""
    files = Path(root) / "files"
    (files / "BeamTable").mkdir(parents=True, exist_ok=True)
    freqs = band_frequencies(dev_type) if freqs is None else list(freqs)
    written = []
    for freq in freqs:
        name = f"{sn}_{_frequency_text(freq)}GHz.csv"
        written.append(
            calfiles.write_rows(files / name, beamformer_table_rows(sn, freq, boards, channels))
        )
    total = boards * channels
    for kit, offset in BEAMFORMER_KITS.items():
        offsets = [offset * c for c in range(total)]
        written.append(write_kit(files, kit, dev_type, total, offset_tx=offsets, offset_rx=offsets))
    centre = freqs[len(freqs) // 2]
    for kit in BEAMFORMER_KITS:
        path = (
            files / "BeamTable" / f"Beam_Configuration_{sn}_{_frequency_text(centre)}GHz_{kit}.json"
        )
        table = _beam_table(sn, dev_type, centre, kit, boards, channels)
        path.write_text(json.dumps(table, indent=2), encoding="utf-8")
        written.append(path)
    return written


def write_converter_tables(root, sn: str, delta: int = 250) -> list:
    """Writes the delta-frequency table of a converter box: its serial number, a comment and
    the value."""
    files = Path(root) / "files"
    files.mkdir(parents=True, exist_ok=True)
    path = files / f"{sn}.csv"
    path.write_text(f"{sn}\n# delta frequency between LO and IF\n{delta}\n")
    return [path]


def add_tables_option(parser, what: str):
    """The simulators' --tables ROOT option; `what` says which tables the family reads."""
    parser.add_argument(
        "--tables",
        metavar="ROOT",
        default=None,
        help=f"prepare the working root ROOT for a script: its folder files, with {what}",
    )


def prepare_root(root) -> Path:
    """Makes the working root and its files folder; gives the files folder."""
    files = Path(root) / "files"
    files.mkdir(parents=True, exist_ok=True)
    return files
