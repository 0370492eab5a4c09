"""The converter delta-frequency table: the first value row of "<SN>.csv" in the files folder
taken at construction."""

import pytest
from quelvor.commonkit import _Utils
from quelvor.qrndev.calibstore import UDDeltaFreqTableManager
from quelvor.QRNPublic import RetCode

SN = "UD2301A001"


@pytest.mark.parametrize(
    "text, code, message, value",
    [
        (f"{SN}\n#comment\n 250 ,x\n300\n", RetCode.OK, None, 250),
        ("\n\n250,500\n", RetCode.OK, None, 250),
        (f"{SN}\n# only comments\n", RetCode.WARNING, "No delta freq info, skip it", 0),
        ("25.5\n", RetCode.ERROR, "Exception while delta csv parsing", 0),
        (" #x\n", RetCode.ERROR, "Exception while delta csv parsing", 0),
        ('"1,5"\n', RetCode.ERROR, "Exception while delta csv parsing", 0),
    ],
)
def test_parse(files_dir, log_lines, text, code, message, value):
    (files_dir / f"{SN}.csv").write_text(text)
    m = UDDeltaFreqTableManager(SN)
    r = m.parse()
    assert (r.RetCode, r.RetMsg) == (code, message)
    assert m.getUDDeltaFreq().RetData == value
    if code is RetCode.OK:
        assert ("UDDeltaTbl", "INFO", f"Update delta freq to {value}") in log_lines()


def test_missing_file_keeps_the_value(files_dir, log_lines):
    path = files_dir / f"{SN}.csv"
    path.write_text("120\n")
    m = UDDeltaFreqTableManager(SN)
    assert m.getUDDeltaFreq().RetData == 0
    assert m.parse().RetCode is RetCode.OK
    path.unlink()
    r = m.parse()
    assert (r.RetCode, r.RetMsg) == (RetCode.WARNING, "Delta csv not exist, skip it")
    assert m.getUDDeltaFreq().RetData == 120
    assert ("UDDeltaTbl", "WARNING", "Delta csv not exist, skip it") in log_lines()


def test_folder_is_fixed_at_construction(files_dir, tmp_path):
    (files_dir / f"{SN}.csv").write_text("7\n")
    m = UDDeltaFreqTableManager(SN)
    other = tmp_path / "other"
    other.mkdir()
    _Utils._initRoot(str(other), str(other), str(other))
    assert m.parse().RetCode is RetCode.OK and m.getUDDeltaFreq().RetData == 7


@pytest.mark.parametrize("sn", ["../UD", "a/b"])
def test_serial_number_outside_the_folder(files_dir, sn):
    (files_dir.parent / "UD.csv").write_text("5\n")
    r = UDDeltaFreqTableManager(sn).parse()
    assert r.RetCode is RetCode.ERROR
