"""Eight threads make their first call of each kind of argument reading at once: a truth value, a
text, a real number, a whole number taken exactly or cut, int(), an exact int, a number as given,
an enumeration member and the plain int, real and text-sequence parameters, each with an argument
taken plainly, one converted by its own method and one refused. Whatever the bindings make on a
kind's first use (a class looked up, a module imported) is made without a static's guard held
while Python runs, so no thread waits for a guard holding the interpreter: every thread ends with
the same outcome as the others.

The threads run in child interpreters with a tiny switch interval, released by a barrier before
each call; the child prints each kind as it passes it, so a child that hangs (the fault: its time
limit ends it) names the kind it hung in."""

import textwrap

import pytest
from sim.child import run_children

SCRIPT = textwrap.dedent("""
    import sys, threading
    sys.setswitchinterval(1e-6)
    from quelvor.commonkit import VER, RetCode, RetType, _Utils
    from quelvor.linkhub import _LANScanner, _TCPConn
    from quelvor.qrndev.arraybase import Strell
    from quelvor.qrndev.calibstore import BeamPatternTableManager
    from quelvor.qrndev.device import Device
    from quelvor.qrndev.modules.steershapes import StrellDuoFBSPattern, StrellDuoTDBSPattern

    class Index:  # an int by its __index__
        def __index__(self):
            return 4

    class Real:  # a number by its __float__
        def __float__(self):
            return 28.5

    class Cut:  # int() by its __int__ only
        def __int__(self):
            return 3

    class Falsy:
        def __bool__(self):
            return False

    def box():
        return Strell("SN-FIRST", "127.0.0.9", 1, _TCPConn("127.0.0.9"))

    # kind: (the call with the argument, the arguments: plain, converted, refused)
    KINDS = {
        "truth value": (lambda x: VER("1.2.3", x), [True, Falsy(), object()]),
        "text": (lambda x: _Utils._setFuncName(x), ["first", 3, object()]),
        "real number": (lambda x: StrellDuoFBSPattern.create(1).update_element(x),
                        [2.8e7, Real(), Index(), "x", object()]),
        "whole number, exact": (
            lambda x: BeamPatternTableManager("SN-FIRST", 1, x, (1, 1, 4), None, False),
            [4, Index(), 4.0, "x"]),
        "whole number, cut": (lambda x: StrellDuoFBSPattern.create(x),
                              [3, 3.7, Index(), Cut(), "x", object()]),
        "int()": (lambda x: Device("SN-FIRST", "127.0.0.9", x, _TCPConn("127.0.0.9")),
                  ["7", 7.5, Cut(), "x", object()]),
        "exact int": (lambda x: str(RetType(RetCode.OK, "", x)), [5, 10**700, True]),
        "number as given": (lambda x: StrellDuoTDBSPattern(1, x),
                            [2, 1.5, True, Index(), Real(), object()]),
        "enumeration member": (lambda x: setattr(RetType(), "RetCode", x),
                               [RetCode.ERROR, 0, 5000, object()]),
        "plain int parameter": (lambda x: setattr(RetType(), "value", x),
                                [5, Index(), 2**70, "x"]),
        "plain real parameter": (lambda x: setattr(box(), "_dump_max_seconds", x),
                                 [1.5, Real(), Index(), "x"]),
        "text sequence": (lambda x: setattr(_LANScanner(), "_recv_queue", x),
                          [["a"], ("a", "b"), ["a", 3], object()]),
    }

    def outcome(call, arg):
        try:
            call(arg)
            return "returned"
        except Exception as e:
            return type(e).__name__

    for kind, (call, args) in KINDS.items():
        for arg in args:
            barrier = threading.Barrier(8)
            seen = []

            def run():
                barrier.wait()
                seen.append(outcome(call, arg))

            threads = [threading.Thread(target=run) for _ in range(8)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            if len(set(seen)) != 1:
                print(f"{kind}: {type(arg).__name__} gave {sorted(seen)}", flush=True)
            if {"RuntimeError", "SystemError"} & set(seen):
                print(f"{kind}: {type(arg).__name__} gave a C++ failure {sorted(seen)}", flush=True)
        print(f"passed {kind}", flush=True)
    print("done", flush=True)
""")

RUNS = 4  # children side by side, each making every first call anew
LIMIT = 60  # seconds: the calls take well under one; only a deadlock reaches it


@pytest.mark.timeout(LIMIT + 60)
def test_first_calls_of_every_reading_from_eight_threads_end_alike():
    for run in run_children(SCRIPT, RUNS, limit=LIMIT):
        out, err = run.out + ("hung\n" if run.hung else ""), run.err
        lines = out.splitlines()
        passed = [line.removeprefix("passed ") for line in lines if line.startswith("passed ")]
        assert lines[-1:] == ["done"] and len(passed) == 12, (
            f"hung or failed in the kind after {passed[-1:] or 'the start'}:\n{out}\n{err[-2000:]}"
        )
        assert all(line.startswith("passed ") for line in lines[:-1]), out
