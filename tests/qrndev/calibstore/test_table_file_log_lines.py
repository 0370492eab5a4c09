"""Where a table operation's message leaves out which file was looked for, a debug line names
it: calibration tables (serial number, frequency), antenna kits, beam tables, the delta table."""

import pytest
from quelvor.qrndev.calibstore import (
    AAKitTableManager,
    BeamPatternTableManager,
    CalibrationTableManager,
    UDDeltaFreqTableManager,
)
from quelvor.QRNPublic import RetCode
from sim.calfiles import layout, table_rows, write_rows

SN = "D2230E013-28"


@pytest.mark.parametrize(
    "present, freq, found",
    [
        ([], 28, "[]"),  # the case whose message lists no frequency at all
        (["27.5", "28"], 28, f"['{SN}_27.5GHz.csv', '{SN}_28GHz.csv']"),
        (["27.5"], 28, f"['{SN}_27.5GHz.csv']"),
    ],
)
def test_the_calibration_search_names_its_pattern_and_what_it_found(
    files_dir, log_lines, present, freq, found
):
    for f in present:
        write_rows(files_dir / f"{SN}_{f}GHz.csv", table_rows(SN, f))
    m = CalibrationTableManager(SN, freq, layout(1, 1, 4))
    r = m.parse(freq)
    assert r.RetCode is (RetCode.OK if str(freq) in present else RetCode.ERROR_BF_CALI_PATH)
    line = f"Calibration tables looked for: {files_dir}/{SN}*GHz.csv for {freq} GHz, found: {found}"
    assert ("CaliTbl", "DEBUG", line) in log_lines("CaliTbl")
    if not present:
        assert r.RetMsg == "Can not find file for Cali table"  # the message stays as it was


def test_the_kit_load_names_the_files_it_looked_for(files_dir, log_lines):
    m = AAKitTableManager(1, 4, support_dev=[1])
    assert m.parse().RetCode is RetCode.ERROR_BF_NO_AAKIT
    (files_dir / "AAKIT_A.csv").write_text("AAKIT_NAME,A\nDEV_TYPE,1\n")
    assert m.parse().RetCode is RetCode.OK
    looked = [msg for _, level, msg in log_lines("AAKitTbl") if level == "DEBUG"]
    assert looked == [
        f"AAKit tables looked for: {files_dir}/AAKIT_*.csv: 0 found",
        f"AAKit tables looked for: {files_dir}/AAKIT_*.csv: 1 found",
    ]


def test_the_beam_table_load_names_its_file(files_dir, log_lines, checks):
    m = BeamPatternTableManager("S", 7, 64, (1, 1, 4), [checks.beam, checks.ic])
    m._updateFreq(28, {"TX": [0, 7], "RX": [0, 7]}, [[[0, 3.5]], [[0, 3.5]]], [[3.5], [3.5]])
    path = files_dir / "BeamTable" / "Beam_Configuration_S_28GHz_K.json"
    assert m._load(28, "K").RetCode is RetCode.OK  # none yet: a default table is made
    assert m._load(28, "K").RetCode is RetCode.OK  # now read
    lines = [msg for _, level, msg in log_lines("BeamTbl") if level == "DEBUG"]
    assert f"Beam table file {path} does not exist, making a default one" in lines
    assert f"Reading beam table file {path}" in lines


def test_a_missing_delta_table_is_named(files_dir, log_lines):
    r = UDDeltaFreqTableManager("UD-1").parse()
    assert (r.RetCode, r.RetMsg) == (RetCode.WARNING, "Delta csv not exist, skip it")
    assert log_lines("UDDeltaTbl")[:2] == [
        ("UDDeltaTbl", "DEBUG", f"Delta csv looked for: {files_dir}/UD-1.csv"),
        ("UDDeltaTbl", "WARNING", "Delta csv not exist, skip it"),
    ]
