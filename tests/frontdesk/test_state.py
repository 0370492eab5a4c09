"""Teardown, saving a web-driven service and rebuilding it (in this process and in a child
interpreter), the web-callback swap, and a device on loopback behind the real link service."""

import logging
import os
import pickle
import subprocess
import sys

import pytest
from fd_support import ECHO_TYPE, scan_callback
from quelvor.commonkit import RetCode, _Utils
from quelvor.frontdesk import FrontDesk
from sim.received import received


@pytest.fixture
def webfd(workdir, web):
    fd = FrontDesk(web, "cid", str(workdir / "saved"))
    records = [f"S{i},a,{ECHO_TYPE}" for i in (1, 2, 3)]
    fd.scanDevices(callback=scan_callback(records))
    for i in (1, 2, 3):
        assert fd.initDev(f"S{i}").RetCode is RetCode.OK
    web.calls.clear()
    return fd


def test_teardown_logs_a_failing_device_and_goes_on(webfd, web, fd_log):
    def failing(sn, cmd, rsp):
        if sn == "S2":
            raise RuntimeError("front end gone")
        web.calls.append((sn, cmd))

    webfd._setWebCallback(failing)
    devices = webfd._FrontDesk__deviceList
    webfd.__del__()
    assert [c[:2] for c in web.calls] == [("S1", "disconnect"), ("S3", "disconnect")]
    assert list(devices) == ["S2"]  # its de-initialisation failed, so it was not removed
    assert fd_log(logging.ERROR) == ["Error in DeInitDev: front end gone"]
    assert "DeInit Quelvor Service" in fd_log(logging.DEBUG)


@pytest.mark.parametrize("count", [0, 2])
def test_dropping_the_service_tears_it_down(workdir, web, fd_log, count):
    fd = FrontDesk(web, "cid")
    records = [f"S{i},a,{ECHO_TYPE}" for i in range(1, count + 1)]
    fd.scanDevices(callback=scan_callback(records))
    for i in range(1, count + 1):
        fd.initDev(f"S{i}")
    devices = fd._FrontDesk__deviceList
    before = len(fd_log())
    web.calls.clear()
    del fd  # the last reference: the host destroys the service
    assert [c[:2] for c in web.calls] == [(f"S{i}", "disconnect") for i in range(1, count + 1)]
    assert devices == {}
    assert fd_log()[before:] == ["DeInit Quelvor Service"] + [
        f"DeInit for S{i}" for i in range(1, count + 1)
    ]


def test_dropping_a_service_that_did_not_start(workdir, fake_hub, fd_log):
    (workdir / "files").write_text("")
    fd = FrontDesk()
    assert fd.running is False
    del fd
    assert fd_log() == []


def test_set_web_callback(webfd, fd_log):
    before = [d.connection for d in webfd._FrontDesk__deviceList.values()]
    webfd._setWebCallback(None)
    assert "Clear web callback" in fd_log(logging.INFO)
    after = [d.connection for d in webfd._FrontDesk__deviceList.values()]
    assert all(a is not b and a.web_callback is None for a, b in zip(after, before))


@pytest.mark.parametrize("client", [None, ""])
def test_set_web_callback_without_client_does_nothing(workdir, web, fake_hub, fd_log, client):
    fd = FrontDesk(web_client_id=client)
    comm = fd._FrontDesk__comm
    count = len(fd_log())
    fd._setWebCallback(web)
    assert fd._FrontDesk__comm is comm and len(fd_log()) == count


def test_pickling_round_trip(webfd, workdir, web, monkeypatch):
    cls, args, state = webfd.__reduce__()
    assert cls is FrontDesk and args == ()
    assert "_FrontDesk__comm" not in state and list(state["_FrontDesk__deviceList"]) == [
        "S1",
        "S2",
        "S3",
    ]
    assert all(d.connection.web_callback is None for d in webfd._FrontDesk__deviceList.values())
    data = pickle.dumps(webfd)
    other = workdir / "other"
    other.mkdir()
    monkeypatch.chdir(other)
    copy = pickle.loads(data)
    assert "_FrontDesk__comm" not in vars(copy)
    assert copy.getRootDirectory().RetData["root_directory"] == str(workdir / "saved")
    assert _Utils._get_root() == str(other)
    seen = []
    copy._setWebCallback(lambda sn, cmd, rsp: seen.append((sn, cmd)) or 0)
    copy._ping("S2")
    assert seen == [("S2", "PING\r\n")]
    assert web.calls == []


def test_pickling_a_local_service_with_a_device_fails(workdir, fake_hub):
    fd = FrontDesk()
    pickle.dumps(fd)  # without devices it is saved
    fd.initDev("S1", "a", ECHO_TYPE)
    with pytest.raises(AttributeError):
        pickle.dumps(fd)


CHILD = """
import pickle, sys, types
from quelvor.commonkit import RetType
from quelvor.qrndev.device import Device
sys.path.insert(0, {tests!r})
from fd_support import EchoDevice
fd = pickle.loads(open({path!r}, "rb").read())
calls = []
fd._setWebCallback(lambda sn, cmd, rsp: calls.append((sn, cmd)) or RetType(data=0))
print(fd.echo("S3", 7).RetData, fd._ping("S1").RetData, calls)
"""


def test_pickling_across_a_child_interpreter(webfd, workdir):
    path = workdir / "state.bin"
    path.write_bytes(pickle.dumps(webfd))
    env = dict(os.environ)
    env.pop("PYTHONUNBUFFERED", None)
    code = CHILD.format(tests=os.path.dirname(__file__), path=str(path))
    child = subprocess.run(
        [sys.executable, "-c", code],
        capture_output=True,
        text=True,
        cwd=workdir,
        env=env,
        timeout=60,
    )
    assert child.returncode == 0, child.stderr
    assert child.stdout == "((7,), {}) 0 [('S1', 'PING\\r\\n')]\n"


def test_device_on_loopback_through_the_link_service(workdir, tcp_device, fd_log):
    sim = tcp_device({"PING": "pong\r\n"})
    fd = FrontDesk()
    assert fd.initDev("L1", sim.host, ECHO_TYPE).RetCode is RetCode.OK
    r = fd._ping("L1")
    assert r.RetCode is RetCode.OK and r.RetData == "pong"
    assert received(sim.commands, device=sim)[-1] == b"PING\r\n"
    assert fd.DeInitDev("L1").RetCode is RetCode.OK
