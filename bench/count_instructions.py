"""User-space instructions a call of the library's counted paths runs, by callgrind: the same
script is run under `valgrind --tool=callgrind` with a loop of N calls and with a loop of 2N
calls (everything before the loop alike), and the difference of the two totals over N is the
count per call (the loop's own instructions included). The interpreter's hash seed is fixed so
that the two runs start alike.

Paths (`--paths`, default all):
  door-method   `_TCPConn.closeConnection()` on a link that is not connected (the cheapest calls)
  door-property `_TCPConn.PORT`
  door-function `calibstore.fake_rf_layout()`
  door-argument the test hook `is_py_space(32)`: the cheapest bound call with an argument
  watched-method `closeConnection()` as door-method, while an object whose construction never
                ran lives (the door's watch on: the call's object is looked at); its difference
                from door-method is the watch's fixed cost
  subclass-one  `closeConnection()` on two objects of a script's subclass of the link class in
                turn, the call made through a cycle of their bound methods (`next(calls)()`)
  subclass-two  the same on objects of two script subclasses in turn (the entry remembers more
                than one other class it let pass)
  slot-instant  the slot cell's `setBeamAngle(3, 30, 0, TX, HORIZON, [1, 2])`, instant link
  evb-instant   the evaluation board's `getOperatingStatus()`, instant link
  beam64-instant `setBeamAngle(10, 30, 45)` of a 64-channel beamformer, instant link
  slot-responder the slot cell's `setBeamAngle` against the compiled responder (a socket: the
                blocking regions of the exchange, the responder's process not counted)
  ris-responder the surface controller's `setRISAngle` on 2 x 2 modules against the compiled
                responder (eight exchanges, four of them pattern texts of 300-odd bytes)
  ris-angles    the same, steering to another reflection angle at each call (600 in turn), so
                that each call sends pattern texts of its own

    .venv/bin/python bench/count_instructions.py [--calls 2000] [--paths slot-instant ...]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "tests")

# A surface controller made against the simulator, whose link then goes to the compiled
# responder, which answers every line "OK".
RIS = """
os.environ["OPENBLAS_NUM_THREADS"] = "1"  # numpy's idle threads would spin while the calls wait
import surface_controller as s
from floors.devices import Responder
from quelvor.linkhub import _TCPConn
from quelvor.qrndev.surfacectl import RISController
from sim.surface_sim import SurfaceSim
sim = SurfaceSim(fw=s.FW, modules=s.MODULES).start()
conn = _TCPConn(sim.host)
conn.initConnection()
dev = RISController("RIS-BENCH", sim.host, 30, conn)
conn.closeConnection()
sim.stop()  # its threads would run their own instructions while the calls wait
responder = Responder(default=s.OK).start()
conn = _TCPConn(responder.host)
conn.initConnection()
dev.connection = conn


def finish():
    conn.closeConnection()
    responder.stop()
"""

SETUP = {
    "door-method": """
from quelvor.linkhub import _TCPConn
conn = _TCPConn("127.0.0.1")
call = conn.closeConnection
""",
    "door-property": """
from quelvor.linkhub import _TCPConn
conn = _TCPConn("127.0.0.1")
call = lambda: conn.PORT
""",
    "watched-method": """
from quelvor.commonkit import VER
from quelvor.linkhub import _TCPConn
unbuilt = VER.__new__(VER)  # the door's watch stays on while it lives
conn = _TCPConn("127.0.0.1")
call = conn.closeConnection
""",
    "subclass-one": """
import itertools
from quelvor.linkhub import _TCPConn
class One(_TCPConn):
    pass
calls = itertools.cycle([One("127.0.0.1").closeConnection, One("127.0.0.1").closeConnection])
call = lambda: next(calls)()
""",
    "subclass-two": """
import itertools
from quelvor.linkhub import _TCPConn
class One(_TCPConn):
    pass
class Two(_TCPConn):
    pass
calls = itertools.cycle([One("127.0.0.1").closeConnection, Two("127.0.0.1").closeConnection])
call = lambda: next(calls)()
""",
    "floor-method": """
call = {}.clear
""",
    "door-function": """
from quelvor.qrndev.calibstore import fake_rf_layout as call
""",
    "door-argument": """
from quelvor._native._testing import is_py_space
call = lambda: is_py_space(32)
""",
    "slot-instant": """
import quadpanel_device as q
sim = q.QuinselSim(kind="xelt", fw="1.2.11").start()
conn, dev = q.device("xelt", sim.host)
call = q.call_of("xelt", dev)
sim.commands.clear()
call()
(text,) = sim.commands
q.use_instant_link(dev, True, sim.handle((text + "\\r\\n").encode()).decode().strip())
""",
    "evb-instant": """
import quadpanel_device as q
sim = q.QuinselSim(kind="evb", fw="1.2.11").start()
conn, dev = q.device("evb", sim.host)
call = q.call_of("evb", dev)
sim.commands.clear()
call()
(text,) = sim.commands
q.use_instant_link(dev, True, sim.handle((text + "\\r\\n").encode()).decode().strip())
""",
    "beam64-instant": """
import beamformer_device as b
sim = b.BeamformerSim(chains=[b.ICS], fw="1.2.11", ic_order=list(range(b.ICS))).start()
conn, dev = b.device(sim.host)
call, _ = b.calls(dev)
b.use_instant_link(dev, True, "\\x00")
""",
    "slot-responder": """
import quadpanel_device as q
host, call, text, reply, finish, core = q.recorded("xelt", None)
""",
    "ris-responder": RIS
    + """
_, call = s.library_calls(dev, {})
""",
    "ris-angles": RIS
    + """
import itertools
from quelvor.QRNPublic import RIS_Dir
angles = itertools.cycle([RIS_Dir(angle=(10 + i % 50, i * 7 % 360), distance=2.0)
                          for i in range(600)])


def call():
    r = dev.setRISAngle(s.INCIDENT, next(angles), s.LAYOUT)
    if r.RetCode is not s.RetCode.OK:
        raise SystemExit(f"setRISAngle failed: {r}")
""",
}

SCRIPT = """
import os, sys
sys.path[:0] = [{here!r}, {tests!r}]
finish = None
{setup}
for _ in range(3):
    call()
n = int(os.environ["COUNT_CALLS"])
for _ in range(n):
    call()
if finish:
    finish()  # the responder's process, which holds the output pipes too
os._exit(0)
"""


def total(path, calls):
    """callgrind's total of user-space instructions for the script of `path` with `calls`."""
    script = SCRIPT.format(here=HERE, tests=os.path.abspath(TESTS), setup=SETUP[path])
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        env = dict(os.environ, COUNT_CALLS=str(calls), PYTHONHASHSEED="0")
        done = subprocess.run(
            [
                "valgrind",
                "--tool=callgrind",
                f"--callgrind-out-file={out}",
                sys.executable,
                "-c",
                script,
            ],
            env=env,
            capture_output=True,
            text=True,
            timeout=1800,
        )
        if done.returncode != 0:
            raise SystemExit(f"{path}: the run failed\n{done.stderr[-3000:]}")
        with open(out) as f:
            found = re.search(r"^summary:\s+(\d+)", f.read(), re.M)
        return int(found.group(1))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--calls", type=int, default=2000)
    ap.add_argument("--paths", nargs="*", default=list(SETUP))
    args = ap.parse_args()
    for path in args.paths:
        one, two = total(path, args.calls), total(path, 2 * args.calls)
        print(f"{path:16s} {(two - one) / args.calls:10.0f} instructions a call", flush=True)


if __name__ == "__main__":
    main()
