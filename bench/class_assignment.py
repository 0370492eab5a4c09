"""What plain Python's `__class__` and `__bases__` assignment costs with the library loaded (its
guard stands in front of the interpreter's setters), side by side with the same assignments in
an interpreter without it: user-space instructions by callgrind. The same script is run under
`valgrind --tool=callgrind` with a loop of N rounds and with a loop of 2N rounds (everything
before the loop alike), and the difference of the two totals over 2N is the count of one
assignment (the loop's own instructions included, the same on both sides: a round is the two
assignments in a loop of one function, no call around them). The interpreter's
hash seed is fixed so that the runs start alike.

Paths (`--paths`, default all), each a round of two assignments that undo each other:
  class         an object of a plain class given another plain class, and back
  class-slots   the same for classes with `__slots__`
  class-module  a module given a subclass of the module type, and back
  bases         a plain class given other bases, and back
  bases-subs    the same for a class with three subclasses (their orders recomputed too)

    .venv/bin/python bench/class_assignment.py [--rounds 4000] [--paths class bases ...]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

SETUP = {
    "class": """
class A: pass
class B: pass
o = A()
one, two = B, A
""",
    "class-slots": """
class A: __slots__ = ("x",)
class B: __slots__ = ("x",)
o = A()
one, two = B, A
""",
    "class-module": """
import types
class M(types.ModuleType): pass
o = types.ModuleType("m")
one, two = M, types.ModuleType
""",
    "bases": """
class A: pass
class B: pass
class C(A): pass
one, two = (B,), (A,)
""",
    "bases-subs": """
class A: pass
class B: pass
class C(A): pass
class D(C): pass
class E(C): pass
class F(D, E): pass
one, two = (B,), (A,)
""",
}

# The target of each path's assignments.
TARGET = {path: "C.__bases__" if path.startswith("bases") else "o.__class__" for path in SETUP}

SCRIPT = """
import os
if os.environ["LIBRARY"] == "1":
    import quelvor._native  # the guard, in front of the interpreter's setters
{setup}
def rounds(n, o, C, one, two):
    for _ in range(n):
        {target} = one
        {target} = two
rounds(3, globals().get("o"), globals().get("C"), one, two)
rounds(int(os.environ["ROUNDS"]), globals().get("o"), globals().get("C"), one, two)
os._exit(0)
"""


def total(path, rounds, library):
    """callgrind's total of user-space instructions for the script of `path`."""
    script = SCRIPT.format(setup=SETUP[path], target=TARGET[path])
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        env = dict(os.environ, ROUNDS=str(rounds), LIBRARY=library, PYTHONHASHSEED="0")
        done = subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable, "-c",
             script],
            env=env,
            capture_output=True,
            text=True,
            timeout=1800,
        )  # fmt: skip
        if done.returncode != 0:
            raise SystemExit(f"{path}: the run failed\n{done.stderr[-3000:]}")
        with open(out) as f:
            found = re.search(r"^summary:\s+(\d+)", f.read(), re.M)
        return int(found.group(1))


def per_assignment(path, rounds, library):
    one, two = total(path, rounds, library), total(path, 2 * rounds, library)
    return (two - one) / (2 * rounds)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=4000)
    ap.add_argument("--paths", nargs="*", default=list(SETUP))
    args = ap.parse_args()
    print(f"{'path':14s} {'interpreter':>12s} {'library':>12s} {'more':>8s} {'ratio':>7s}")
    for path in args.paths:
        floor = per_assignment(path, args.rounds, "0")
        lib = per_assignment(path, args.rounds, "1")
        print(f"{path:14s} {floor:12.0f} {lib:12.0f} {lib - floor:8.0f} {lib / floor:7.3f}",
              flush=True)  # fmt: skip


if __name__ == "__main__":
    main()
