"""A calibration file of any size is read whole, line by line: a regular file well beyond 256 MiB
parses to its END row without the memory of the file, and a pipe put in its place is refused at
once. The large file is mostly holes (a sparse file), so that it costs little disk and time."""

import json
import os

import pytest
from sim.calfiles import CHILD_HEAD, child_root, table_rows
from sim.child import run_child

pytestmark = pytest.mark.timeout(120)

SN = "D2230E013-28"

# The file's size: past 256 MiB, the cap the reader once had.
SIZE = (256 << 20) + (1 << 20)
# Its ignored rows: lines of NUL bytes, each under the csv module's field limit (131072).
LINE = 1 << 17


def write_large_table(path):
    """The rows of a complete table, then ignored rows up to SIZE, then END: the table is
    complete only when its last line was read."""
    head = "".join(",".join(r) + "\n" for r in table_rows(SN, 28, end=False)).encode()
    with open(path, "wb") as f:
        f.write(head)
        end = len(head)
        while end < SIZE:
            end += LINE
            f.seek(end - 1)
            f.write(b"\n")  # the bytes before it, back to the last line end, are a hole
        f.write(b"END\n")
    return os.path.getsize(path)


CHILD = (
    CHILD_HEAD
    + """
errors = []
class Keep(logging.Handler):
    def emit(self, record):
        errors.append([record.getMessage(), repr(record.exc_info[1]) if record.exc_info else None])
logging.getLogger().addHandler(Keep(logging.ERROR))

m = CalibrationTableManager({sn!r}, 28, lambda: (1, 1, 4))
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
r = m.parse(28)
grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - peak) * 1024
read = [r.RetCode.name, r.RetMsg, m._CaliTable.get("SN"), grown, errors[:]]

path = os.path.join(root, "files", {sn!r} + "_28GHz.csv")
os.remove(path)
os.mkfifo(path)
r = m.parse(28)
print(json.dumps([read, [r.RetCode.name, r.RetMsg, errors[len(read[4]):]]]))
"""
)


def test_a_file_beyond_256_mib_is_read_and_a_pipe_in_its_place_refused(tmp_path):
    root = child_root(tmp_path)
    assert write_large_table(root / "files" / f"{SN}_28GHz.csv") > 256 << 20
    child = run_child(CHILD.format(root=str(root), sn=SN))
    assert child.code == 0, child.err
    (code, message, sn, grown, errors), fifo = json.loads(child.out.splitlines()[-1])
    # Read to its last line (END), the rows at its head in the table.
    assert (code, message, sn, errors) == ("OK", None, SN, [])
    # Line by line: the peak memory grew by far less than the file.
    assert grown < 64 << 20, grown
    # The pipe: the open never waited for a writer, and nothing was read.
    code, message, errors = fifo
    assert (code, message) == ("ERROR_BF_CALI_PARSE", "parse exception")
    assert [e[0] for e in errors] == ["parse exception"]
    assert errors[0][1].startswith('OSError(22, "Not a regular file: '), errors
