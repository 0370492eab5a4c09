"""What is no regular file, planted where the library reads one: a pipe (FIFO) or a link to
/dev/zero standing as a kit file, a beam table, the calibration file or its JSON export, the
delta file or a CSV to convert, and a pipe swapped in and out at an image's name while the image
is checked. Each read gives its family's file error at once, reads nothing, and holds no other
thread up. The faults were hangs (with the interpreter held) and reads without end, so every
case runs in a child interpreter with a time limit, a link to a device under a memory limit."""

import json
import os
import subprocess
import sys
import textwrap

import pytest
from sim.child import run_child

pytestmark = pytest.mark.timeout(240)

SN = "D2230E013-28"
UD = "UD2301A001"

# The child: a working root whose files folder holds the planted entry, a ticking thread that
# must keep running while the call is made in a worker thread, and the result as one JSON line.
CHILD = """
import json, logging, os, sys, threading, time
from quelvor.commonkit import _Utils

ROOT, KIND, PLANT, MEMORY = {root!r}, {kind!r}, {plant!r}, {memory!r}
files = os.path.join(ROOT, "files")
os.makedirs(os.path.join(files, "BeamTable"), exist_ok=True)
os.makedirs(os.path.join(ROOT, "log"), exist_ok=True)
_Utils._initRoot(ROOT, files, os.path.join(ROOT, "log"))

records = []
class Keep(logging.Handler):
    def emit(self, record):
        err = record.exc_info[1] if record.exc_info else None
        records.append([record.getMessage(), repr(err) if err is not None else None])
logging.getLogger().addHandler(Keep(logging.ERROR))

def plant(path):
    if PLANT == "fifo":
        os.mkfifo(path)
    else:
        os.symlink("/dev/zero", path)
    return path

if MEMORY:
    import resource
    with open("/proc/self/status") as f:
        size = next(int(l.split()[1]) for l in f if l.startswith("VmSize:")) * 1024
    # The call may take at most 512 MiB more than the process holds now.
    resource.setrlimit(resource.RLIMIT_AS, (size + (512 << 20), resource.RLIM_INFINITY))

def ret(r):
    return [r.RetCode.name, r.RetMsg]

def kits():
    from quelvor.qrndev.calibstore import AAKitTableManager
    good = ("AAKIT_NAME,Good\\r\\nDEV_TYPE,9\\r\\nTYPE,0\\r\\nSPACING,5.0,5.0\\r\\n"
            "STEERING_H,-45.0,45.0\\r\\nSTEERING_V,-45.0,45.0\\r\\nOFFSET_TX,0,0,0,0\\r\\n"
            "OFFSET_RX,0,0,0,0\\r\\n")
    with open(os.path.join(files, "AAKIT_good.csv"), "w", newline="") as f:
        f.write(good)
    plant(os.path.join(files, "AAKIT_x.csv"))
    return AAKitTableManager(9, 4, support_dev=[9]).getAAKitList().RetData

def beam_table():
    from quelvor.commonkit import RetType
    from quelvor.qrndev.calibstore import BeamPatternTableManager
    plant(os.path.join(files, "BeamTable", "Beam_Configuration_S_28GHz.json"))
    checks = [lambda *a: RetType(), lambda *a: RetType()]
    m = BeamPatternTableManager("S", 7, 64, (4, 1, 4), checks, False)
    return ret(m._load(28))

def calibration():
    from quelvor.qrndev.calibstore import CalibrationTableManager
    plant(os.path.join(files, {SN!r} + "_28GHz.csv"))
    return ret(CalibrationTableManager({SN!r}, 28, lambda: (1, 1, 4)).parse(28))

def calibration_json():
    from quelvor.qrndev.calibstore import CalibrationTableManager
    plant(os.path.join(files, {SN!r} + "_28GHz.json"))
    return ret(CalibrationTableManager({SN!r}, 28, lambda: (1, 1, 4)).parseRawJson())

def delta():
    from quelvor.qrndev.calibstore import UDDeltaFreqTableManager
    plant(os.path.join(files, {UD!r} + ".csv"))
    return ret(UDDeltaFreqTableManager({UD!r}).parse())

def convert():
    from quelvor.qrndev import surfacemath
    surfacemath.convert_csv(plant(os.path.join(files, "in.csv")), os.path.join(ROOT, "out"))
    return "converted"

def call():
    try:
        done.append(globals()[KIND]())
    except Exception as e:
        done.append(["raised", type(e).__name__, getattr(e, "errno", None), str(e)])

done = []
worker = threading.Thread(target=call, daemon=True)
worker.start()
# The main thread runs while the call is made (a call that held the interpreter while it waited
# would stop it here, and the parent's time limit would end the child).
end = time.monotonic() + 30
while worker.is_alive() and time.monotonic() < end:
    time.sleep(0.001)
print(json.dumps({{"result": done[0] if done else "still waiting", "errors": records}}))
"""

# family: what the call gives when its file is no regular file (what it gives today for a file
# that cannot be read), and the message of the error logged with it
CASES = {
    "kits": (["Good"], "exception"),  # the kit file is skipped
    "beam_table": (["ERROR_BF_BEAM", "BeamTable loading exception"], "BeamTable loading exception"),
    "calibration": (["ERROR_BF_CALI_PARSE", "parse exception"], "parse exception"),
    "delta": (
        ["ERROR", "Exception while delta csv parsing"],
        "Exception while delta csv parsing",
    ),
    "calibration_json": ("raised", None),  # an export that cannot be read raises its error
    "convert": ("raised", None),
}


@pytest.mark.parametrize("plant", ["fifo", "zero"])
@pytest.mark.parametrize("kind", CASES)
def test_a_planted_file_is_the_familys_file_error(tmp_path, kind, plant):
    script = CHILD.format(
        root=str(tmp_path / "root"), kind=kind, plant=plant, memory=plant == "zero", SN=SN, UD=UD
    )
    child = run_child(script)
    assert child.code == 0, child.err
    out = json.loads(child.out.splitlines()[-1])
    result, logged = CASES[kind]
    # Refused as what it is, not read: a read of /dev/zero would have ended in the memory
    # limit, the open of a pipe in a wait for a writer.
    if result == "raised":
        assert out["result"][:3] == ["raised", "OSError", 22], out
        assert out["result"][3].startswith("[Errno 22] Not a regular file: "), out
        assert out["errors"] == []
        assert not (tmp_path / "root" / "out").exists()
    else:
        assert out["result"] == result
        errors = [e[1] for e in out["errors"] if e[0] == logged]
        assert len(errors) == 1 and errors[0].startswith('OSError(22, "Not a regular file: '), out


# ---- an image swapped for a pipe while it is checked ---------------------------------------

SWAPPER = """
import os, sys, time
target, master, stop = sys.argv[1:4]
folder = os.path.dirname(target)
end = time.monotonic() + 120
i = 0
while not os.path.exists(stop) and time.monotonic() < end:
    tmp = os.path.join(folder, ".swap%d" % (i % 2))
    if i % 2:
        os.link(master, tmp)
    else:
        os.mkfifo(tmp)
    os.replace(tmp, target)
    i += 1
"""

CHECKER = """
import json, logging, os, time
logging.disable(logging.CRITICAL)
from quelvor import fwflash, gateload
path = {path!r}
fw = fwflash.FwFlash({{"sn": "a", "address": "127.0.0.1", "dev_type": 32, "in_dfu": False}})

class NoLink:  # the file check sends nothing
    pass

tool = gateload.FpgaTool(connection=NoLink())
seen = {{}}
calls = 0
end = time.monotonic() + {seconds!r}
while time.monotonic() < end or calls < 200:
    r = fw._parseDFUFile(path)
    key = "dfu: " + (r.RetCode.name if r.RetCode.name == "OK" else r.RetMsg[len(path) + 10:])
    seen[key] = seen.get(key, 0) + 1
    key = "fpga: %s" % tool._checkUpdateFile(path)
    seen[key] = seen.get(key, 0) + 1
    calls += 1
print(json.dumps(seen))
"""


def test_an_image_swapped_for_a_pipe_is_never_waited_for(tmp_path):
    """A pipe put at the image's name between the check of its kind and its open: the open is
    the check, so every call gives the image or the family's refusal, and none waits."""
    master = tmp_path / "master.bin"
    master.write_bytes(b"\x5a" * 64)
    target = tmp_path / "fw.bin"
    os.link(master, target)
    stop = tmp_path / "stop"
    swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, str(target), str(master), str(stop)])
    try:
        child = run_child(textwrap.dedent(CHECKER.format(path=str(target), seconds=2.0)))
    finally:
        stop.touch()
        swapper.wait(timeout=30)
    assert child.code == 0, child.err
    seen = json.loads(child.out.splitlines()[-1])
    allowed = {"dfu: OK", "dfu:  is not a valid file", "fpga: True", "fpga: False"}
    assert set(seen) <= allowed, seen
    assert sum(seen.values()) >= 400
