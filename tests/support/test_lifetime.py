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
