"""A device removed, or removed and made again, while a service call waits for its lock: the call
acts on the device the service holds once it has the lock, or answers as for a serial number
that is not there; never with a raw error, never on the removed device."""

import random
import threading
import time
import weakref

import pytest
from fd_support import ECHO_TYPE
from quelvor._native._testing import device_held, device_lock_waiting
from quelvor.commonkit import RetCode, RetType
from quelvor.frontdesk import FrontDesk

SN = "S1"


class FrontEnd:
    """A web callback that records each command with whether the thread handing it holds the
    lock of the device the service holds for SN then ("held", "free", or "none" when it holds
    none). Armed, it keeps the next command (and so its operation, holding its device's lock)
    until `go` is set, then runs `inside` on that thread."""

    def __init__(self):
        self.fd = None
        self.calls = []
        self.armed = False
        self.entered = threading.Event()
        self.go = threading.Event()
        self.inside = None
        self.pause = 0.0

    def where(self):
        dev = self.fd._FrontDesk__deviceList.get(SN)
        if dev is None:
            return "none"
        return "held" if device_held(dev) else "free"

    def __call__(self, sn, cmd, rsp):
        self.calls.append((cmd, self.where()))
        if self.armed:
            self.armed = False
            self.entered.set()
            assert self.go.wait(60)
            self.inside()
        if self.pause:
            time.sleep(self.pause)
        return RetType(data=0)


@pytest.fixture
def front(workdir):
    front = FrontEnd()
    front.fd = FrontDesk(front, "cid")
    assert front.fd.initDev(SN, "a", ECHO_TYPE).RetCode is RetCode.OK
    return front


def in_thread(call):
    out = {}

    def run():
        try:
            out["result"] = call()
        except BaseException as e:  # the result the test looks at: no call may raise
            out["result"] = e

    t = threading.Thread(target=run)
    t.start()
    return t, out


def race(front, call, inside):
    """Runs `call` in a thread that waits for the device's lock while a forwarded operation of
    another thread holds it; once it waits, the holder runs `inside`. Gives the device that
    was waited for and `call`'s result."""
    fd = front.fd
    dev = fd._FrontDesk__deviceList[SN]
    front.inside = inside
    front.armed = True
    holder, _ = in_thread(lambda: fd._ping(SN))
    assert front.entered.wait(60)
    waiter, out = in_thread(call)
    while device_lock_waiting(dev) == 0:
        time.sleep(0.001)
    front.calls.clear()
    front.go.set()
    for t in (holder, waiter):
        t.join(60)
        assert not t.is_alive()
    return dev, out["result"]


def removed(front):
    assert front.fd.DeInitDev(SN).RetCode is RetCode.OK


def made_again(front):
    removed(front)
    assert front.fd.initDev(SN, "b", ECHO_TYPE).RetCode is RetCode.OK


# (operation, what the holder does meanwhile, the code and message of the call's result, the
# address of the device left for SN or None)
CASES = [
    ("DeInitDev", removed, RetCode.ERROR_GET_SN, "[DeInit] Can not find sn: S1", None),
    ("DeInitDev", made_again, RetCode.OK, None, None),
    ("initDev", removed, RetCode.OK, None, "c"),
    ("initDev", made_again, RetCode.OK, None, "c"),
    ("queryFWVer", removed, RetCode.ERROR_GET_SN, "Can not find sn: S1", None),
    ("_ping", removed, RetCode.ERROR_GET_SN, "Can not find sn: S1", None),
]

CALLS = {
    "DeInitDev": lambda fd: fd.DeInitDev(SN),
    "initDev": lambda fd: fd.initDev(SN, "c", ECHO_TYPE),
    "queryFWVer": lambda fd: fd.queryFWVer(SN),
    "_ping": lambda fd: fd._ping(SN),
}


@pytest.mark.timeout(120)
@pytest.mark.parametrize("name, meanwhile, code, msg, left", CASES)
def test_a_call_that_waited_answers_for_the_service_as_it_is_then(
    front, name, meanwhile, code, msg, left
):
    fd = front.fd
    _, r = race(front, lambda: CALLS[name](fd), lambda: meanwhile(front))
    assert isinstance(r, RetType), r
    assert (r.RetCode, r.RetMsg) == (code, msg)
    dev = fd._FrontDesk__deviceList.get(SN)
    assert (dev.address if dev else None) == left
    if name == "DeInitDev":
        # the removed device was told once, and the device made again by a thread holding its
        # lock
        told = [c for c in front.calls if c[0] == "disconnect"]
        assert told == [("disconnect", "held")] * (2 if meanwhile is made_again else 1)


@pytest.mark.timeout(120)
@pytest.mark.parametrize("name", ["queryFWVer", "_ping"])
def test_a_forwarded_call_runs_on_the_device_made_again(front, name):
    fd = front.fd
    _, r = race(front, lambda: CALLS[name](fd), lambda: made_again(front))
    assert isinstance(r, RetType) and r.RetCode is RetCode.OK, r
    # its command, the last one, went through the device the service holds, with its lock
    assert front.calls[-1][1] == "held"


def other_front_end(sn, cmd, rsp):
    return RetType(data=0)


# What a service-wide change gives each device it reaches: its connection's web callback.
CHANGES = {
    "_setWebCallback": (lambda fd: fd._setWebCallback(other_front_end), other_front_end),
    "__getstate__": (lambda fd: fd.__getstate__(), None),
}


@pytest.mark.timeout(120)
@pytest.mark.parametrize("meanwhile", [removed, made_again])
@pytest.mark.parametrize("change", list(CHANGES))
def test_a_removed_devices_connection_is_left_alone(front, meanwhile, change):
    fd = front.fd
    run, callback = CHANGES[change]
    dev, r = race(front, lambda: run(fd), lambda: meanwhile(front))
    assert not isinstance(r, BaseException), r
    # the removed device still hands its commands to the front end it had
    assert dev.connection.web_callback is front
    new = fd._FrontDesk__deviceList.get(SN)
    if meanwhile is made_again:
        assert new.connection.web_callback is callback
    else:
        assert new is None


@pytest.mark.timeout(120)
def test_removing_and_adding_one_serial_number_from_several_threads(front):
    """A stress run: three threads each make a fixed number of calls, every call one of adding,
    removing and two forwarded operations, chosen at random (seeded); the front end holds each
    command, and so its device's lock, a moment."""
    fd = front.fd
    front.pause = 0.0005
    calls = {
        "add": lambda: fd.initDev(SN, "a", ECHO_TYPE),
        "remove": lambda: fd.DeInitDev(SN),
        "ping": lambda: fd._ping(SN),
        "query": lambda: fd.queryFWVer(SN),
    }
    missing = {
        "add": set(),
        "remove": {(RetCode.ERROR_GET_SN, f"[DeInit] Can not find sn: {SN}")},
        "ping": {(RetCode.ERROR_GET_SN, f"Can not find sn: {SN}")},
        "query": {(RetCode.ERROR_GET_SN, f"Can not find sn: {SN}")},
    }
    start = threading.Barrier(3)
    seen = []

    def work(seed):
        names = random.Random(seed).choices(list(calls), k=300)
        start.wait()
        for name in names:
            r = calls[name]()
            seen.append((name, r.RetCode, r.RetMsg))

    runs = [in_thread(lambda s=s: work(s)) for s in range(3)]
    for t, out in runs:
        t.join(100)
        assert not t.is_alive()
        assert out["result"] is None, out["result"]
    assert len(seen) == 900
    for name, code, msg in seen:
        assert (code, msg) in {(RetCode.OK, None)} | missing[name], (name, code, msg)
    # every command went through the device the service held, by a thread holding its lock
    assert {where for _, where in front.calls} == {"held"}


def test_a_device_taken_out_of_the_map_while_its_operation_is_looked_up_lives_through_the_call(
    front,
):
    """Looking the operation up runs the device's own code, which may take the device out of the
    service's map and so drop the last reference to it: the call holds one of its own."""
    fd = front.fd
    seen = []

    class Vanishing:
        def __getattr__(self, name):
            fd._FrontDesk__deviceList.pop(SN)
            alive = weakref.ref(self)

            def operation():
                seen.append(alive() is not None)
                return RetType(data=1)

            return operation

    fd._FrontDesk__deviceList[SN] = Vanishing()
    r = fd.queryFWVer(SN)
    assert (r.RetCode, r.RetData) == (RetCode.OK, 1)
    assert seen == [True]
    assert SN not in fd._FrontDesk__deviceList
