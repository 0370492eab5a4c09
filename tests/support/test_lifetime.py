"""Objects of the library are released like Python objects: reference cycles through a result's
payload or a web callback are collected, and nothing is left behind at interpreter exit."""

import gc
import os
import subprocess
import sys
import textwrap
import weakref

from quelvor.commonkit import RetType
from quelvor.linkhub import QRNWebCommService, _webConn


class Box:
    pass


def test_cycle_through_a_result_payload_is_collected():
    box = Box()
    box.result = RetType(data=[box])
    ref = weakref.ref(box)
    del box
    gc.collect()
    assert ref() is None


def test_cycle_through_web_callbacks_is_collected():
    class Frontend:
        def __init__(self):
            self.service = QRNWebCommService(self.answer, "client")
            self.conn = self.service.initDeviceConn("SN1")
            self.own = _webConn("SN2", self.answer, "client")
            self.conn.sendCmd("queued", None, False)

        def answer(self, sn, cmd, rsp):
            return RetType()

    frontend = Frontend()
    ref = weakref.ref(frontend)
    del frontend
    gc.collect()
    assert ref() is None


def test_nothing_is_leaked_at_exit(tmp_path):
    script = textwrap.dedent("""
        from quelvor.commonkit import RetType, RetCode, VER
        from quelvor.linkhub import LinkHub, QRNWebCommService, _TCPConn

        class Frontend:
            def __init__(self):
                self.service = QRNWebCommService(self.answer, "client")
                self.conn = self.service.initDeviceConn("SN1")
            def answer(self, sn, cmd, rsp):
                return RetType(RetCode.OK, None, [self])

        frontend = Frontend()
        result = frontend.conn.sendCmd("x")
        hub = LinkHub()
        hub.getDeviceConn("none")
        tcp = _TCPConn("127.0.0.1")
        version = VER("1.2.3")
        # Refused calls, whose words Python makes: by a def of the operation's declaration, and
        # by one the core names by its class.
        for refused in (lambda: tcp.setConnTimeout(1, 2), lambda: RetType(code=1)):
            try:
                refused()
            except TypeError:
                pass
        hub._LinkHub__devConn["SN2"] = tcp
        try:
            hub._reInitPD("SN2")
        except TypeError:
            pass
        print("done")
    """)
    env = dict(os.environ, QUELVOR_LEAK_WARNINGS="1")
    out = subprocess.run(
        [sys.executable, "-c", script],
        capture_output=True,
        text=True,
        timeout=60,
        env=env,
        cwd=tmp_path,
    )
    assert out.returncode == 0 and out.stdout.strip() == "done", out.stderr
    assert "leaked" not in out.stderr, out.stderr


def test_a_value_s_containers_are_whole_before_python_code_can_reach_them(tmp_path):
    # Converting a value to Python objects can run Python code before a list or tuple of it is
    # whole (the first use of an enumeration's member calls its class): a profiler's hook that
    # walks the collector's objects meanwhile, as memory profilers do, must not meet one with
    # empty slots (reading such a slot crashes the interpreter).
    script = textwrap.dedent("""
        import gc, sys
        from quelvor._native import _testing
        from quelvor.commonkit import RetCode

        gc.disable()  # new objects stay in the first generation, which the hook walks
        members = list(RetCode)
        value = [members[0::2], tuple(members[1::2])]
        calls = []

        def walk(frame, event, arg):
            if event == "call":
                calls.append(frame.f_code.co_name)
                for o in gc.get_objects(0):
                    if type(o) in (list, tuple):
                        list(o)

        sys.setprofile(walk)
        out = _testing.value_round_trip(value)
        sys.setprofile(None)
        assert out == value and out is not value
        print("python code ran:", len(calls) > 0)
    """)
    out = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, timeout=120, cwd=tmp_path
    )
    assert out.returncode == 0, out.stderr[-3000:]
    assert out.stdout.strip() == "python code ran: True"
