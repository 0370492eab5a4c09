"""How a calibration file's lines and rows are read: LF, CR and CR LF line ends (also a CR LF
split between the reader's blocks) give the same table as the lines Python itself iterates; rows
wider than the cells the reader keeps at hand (offsets of a wide layout, long range rows, in
plain, spaced and quoted form) give every cell, and a cell past the field limit anywhere in
them fails as the csv module fails; a long line costs about its own size in memory."""

import io
import json

import pytest
from quelvor.qrndev.calibstore import CalibrationTableManager
from quelvor.QRNPublic import RetCode
from sim.calfiles import CHILD_HEAD, child_root, data_row, layout, range_rows, table_rows
from sim.child import run_child

SN = "D2230E013-28"
# 40 offsets a mode, and range rows of 45 values: wider than the cells kept at hand.
LAYOUT = (2, 2, 10)
COMDR = tuple("" if i % 7 == 3 else f"{i / 4 - 5}" for i in range(45))
BLOCK = 1 << 20  # the size of the blocks the file is read in


def wide_rows():
    rows = table_rows(SN, 28, *LAYOUT, data=[data_row("RX", 2, 2, 10, 1.5, 90, 1, (3, 4, 0.25, 1))])
    at = next(i for i, r in enumerate(rows) if r[0] == "COMDR")
    rows[at] = range_rows(LAYOUT[0] * LAYOUT[1], comdr=COMDR)[0]
    return rows


def expected_offsets(rows):
    """The offsets as the parser files them: cells in board, chip, channel order."""
    boards, ics, channels = LAYOUT
    out = {}
    for row in rows:
        if not row[0].startswith("OFFSET_"):
            continue
        cells = iter(row[1:])
        for b in range(1, boards + 1):
            for c in range(1, ics + 1):
                chip = out.setdefault(f"BOARD_{b}", {}).setdefault(row[0][7:], {})
                chip[f"OFFSET_CHIP_{c}"] = {
                    f"CHANNEL_{ch}": int(next(cells)) for ch in range(1, channels + 1)
                }
    return out


def text_of(rows, form, keys=("OFFSET_TX", "OFFSET_RX")):
    """The rows as a file's text with LF line ends, those of the keys given in the form given
    (plain, spaced: blanks around each comma, quoted: every cell)."""
    joiners = {
        "plain": ",".join,
        "spaced": " , ".join,
        "quoted": lambda row: ",".join(f'"{c}"' for c in row),
    }
    text = "".join((joiners[form] if r[0] in keys else ",".join)(r) + "\n" for r in rows)
    # A quoted cell across two lines: the reader's full path for the row after it too.
    return text.replace("REALVER,2.1.3", 'REALVER,"2.1,\n""3"""')


def padded(line_end, data):
    """data after a row of short cells whose line end starts at the last byte of the first
    block the file is read in."""
    key = b"PAD" if (BLOCK - 4) % 2 == 0 else b"PADD"
    pad = key + b",x" * ((BLOCK - 1 - len(key)) // 2)
    assert len(pad) == BLOCK - 1
    return pad + line_end + data


def parse_file(files_dir, data):
    path = files_dir / f"{SN}_28GHz.csv"
    path.write_bytes(data)
    m = CalibrationTableManager(SN, 28, layout(*LAYOUT))
    r = m.parse(28)
    return (r.RetCode, r.RetMsg), m._CaliTable


@pytest.mark.parametrize("form", ["plain", "spaced", "quoted"])
def test_line_ends_and_wide_rows(files_dir, form):
    rows = wide_rows()
    text = text_of(rows, form)
    # The reference: the same rows from the lines Python iterates.
    m = CalibrationTableManager(SN, 28, layout(*LAYOUT))
    assert m.parse(28, fileObject=io.StringIO(text)).RetCode is RetCode.OK
    reference = m._CaliTable
    assert reference["REALVER"] == '2.1,\n"3"'
    for board, modes in expected_offsets(rows).items():
        for mode, chips in modes.items():
            for chip, values in chips.items():
                assert reference[board][mode][chip] == values, (board, mode, chip)
    assert reference["BOARD_1"]["TX"]["COMDR"] == [float(v) for v in COMDR if v]
    assert reference["BOARD_2"]["RX"]["DATA_CHIP_2"]["COM_1"] == {"10_15_90": [3, 4, 0.25, 1.0]}
    data = text.encode()
    files = {end: data.replace(b"\n", end) for end in (b"\n", b"\r", b"\r\n")}
    # A CR LF split between the first two blocks; a lone CR at the first block's end.
    files["split CR LF"] = padded(b"\r\n", files[b"\r\n"])
    files["CR at the end"] = padded(b"\r", files[b"\r"])
    for name, content in files.items():
        assert parse_file(files_dir, content) == ((RetCode.OK, None), reference), name


LIMIT = 131072  # csv.field_size_limit(), in characters


@pytest.mark.parametrize("form", ["plain", "spaced", "quoted"])
@pytest.mark.parametrize(
    "cell, ok", [("x" * (LIMIT + 1), False), ("\u00e9" * LIMIT, True)], ids=["past", "at"]
)
def test_the_field_limit_holds_in_every_cell(files_dir, caplog, form, cell, ok):
    """The 40th cell of a row, past the cells kept at hand: beyond the limit it fails the parse
    as the csv module fails; at the limit (in characters, not bytes) it does not."""
    rows = wide_rows()
    rows.insert(5, ["IGNORED", *["1"] * 38, cell, "1"])
    result, _ = parse_file(files_dir, text_of(rows, form, keys=("IGNORED",)).encode())
    if ok:
        assert result == (RetCode.OK, None)
        return
    assert result == (RetCode.ERROR_BF_CALI_PARSE, "parse exception")
    (failed,) = [r for r in caplog.records if r.getMessage() == "parse exception"]
    assert repr(failed.exc_info[1]) == "Error('field larger than field limit (131072)')"


CHILD = (
    CHILD_HEAD
    + """
def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field))

m = CalibrationTableManager({sn!r}, 28, lambda: (1, 1, 4))
before = status("VmRSS")
r = m.parse(28)
print(json.dumps([r.RetCode.name, r.RetMsg, status("VmHWM") - before]))
"""
)


def test_a_long_line_costs_about_its_size(tmp_path):
    """A table behind a 16 MiB line of short cells: read, with the peak memory of the parse
    within three times the line (a view or a string a cell would cost 8 to 32 times it)."""
    root = child_root(tmp_path)
    line = b"LONG," + b"a," * (8 << 20) + b"\n"
    table = "".join(",".join(r) + "\n" for r in table_rows(SN, 28)).encode()
    (root / "files" / f"{SN}_28GHz.csv").write_bytes(line + table)
    child = run_child(CHILD.format(root=str(root), sn=SN))
    assert child.code == 0, child.err
    code, message, grown = json.loads(child.out.splitlines()[-1])
    assert (code, message) == ("OK", None)
    assert grown < 3 * len(line), grown
