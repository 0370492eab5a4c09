"""Running out of memory while a calibration table is read, made real by a limit on the address
space of a child interpreter: the error is the interpreter's own MemoryError(), without C++
words, whether it is raised (the JSON export read) or logged under a failed parse's result."""

import json

import pytest
from sim.calfiles import CHILD_HEAD, child_root, table_rows
from sim.child import run_child

pytestmark = pytest.mark.timeout(120)

SN = "D2230E013-28"
ROOM = 128 << 20  # what the child may still take once limited

CHILD = (
    CHILD_HEAD
    + """
logged = []
class Keep(logging.Handler):
    def emit(self, record):
        exc = record.exc_info[1] if record.exc_info else None
        logged.append([record.getMessage(), repr(exc), self.format(record).splitlines()[-1]])
logging.getLogger().addHandler(Keep(logging.ERROR))
m = CalibrationTableManager({sn!r}, 28, lambda: (1, 1, 4))

with open("/proc/self/status") as f:
    size = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize"))
resource.setrlimit(resource.RLIMIT_AS, (size + {room}, size + {room}))
r = m.parse(28)
parsed = [r.RetCode.name, r.RetMsg]
try:
    m.parseRawJson()
    raised = None
except MemoryError as e:
    raised = [repr(e), str(e)]
print(json.dumps([parsed, logged, raised]))
"""
)


def test_no_memory_is_the_interpreters_memory_error(tmp_path):
    root = child_root(tmp_path)
    files = root / "files"
    # A table behind a line longer than the room (NUL bytes: the file is a hole, no disk).
    table = "".join(",".join(r) + "\n" for r in table_rows(SN, 28)).encode()
    with open(files / f"{SN}_28GHz.csv", "wb") as f:
        f.seek(2 * ROOM)
        f.write(b"\n" + table)
    # A JSON export whose values take many times its size once read.
    (files / f"{SN}_28GHz.json").write_text("[" + "0," * (16 << 20) + "0]")
    child = run_child(CHILD.format(root=str(root), sn=SN, room=ROOM))
    assert child.code == 0, child.err
    parsed, logged, raised = json.loads(child.out.splitlines()[-1])
    assert parsed == ["ERROR_BF_CALI_PARSE", "parse exception"]
    assert logged == [["parse exception", "MemoryError()", "MemoryError"]]
    assert raised == ["MemoryError()", ""]
