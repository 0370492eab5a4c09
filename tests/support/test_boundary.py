"""Where C++ holds Python objects: containers read while a script's code runs, payloads replaced
while their finalisers run, reference cycles through results and through a hub's tables, and
exceptions of a script's code during argument conversion."""

import gc
import json
import threading

import pytest
from quelvor.commonkit import RetType
from quelvor.linkhub import LinkHub, _TCPConn


@pytest.fixture
def gc_every_allocation():
    """Collects garbage at (almost) every allocation, so finalisers run in the middle of
    conversions."""
    old = gc.get_threshold()
    gc.set_threshold(1, 1, 1)
    yield
    gc.set_threshold(*old)


class Clearer:
    """Garbage in a reference cycle whose finaliser empties the given containers."""

    def __init__(self, *targets):
        self.targets = targets
        self.me = self

    def __del__(self):
        for t in self.targets:
            t.clear()


def test_container_emptied_by_a_str_subclass_method():
    d = {}

    class K(str):
        def __str__(self):
            d.clear()
            return "k"

    d[K("a")] = [list(range(1000))]
    expected = json.dumps({"RetCode": 0, "RetData": d})
    assert RetType(data=d).toJson() == expected


@pytest.mark.parametrize(
    "make",
    [
        lambda: {str(i): [list(range(50))] for i in range(200)},
        lambda: [[list(range(50)), str(i)] for i in range(200)],
        lambda: [{"k": list(range(50))} for _ in range(200)],
    ],
    ids=["dict", "list", "list of dicts"],
)
def test_container_emptied_by_a_finaliser_during_conversion(gc_every_allocation, make):
    for _ in range(20):
        data = make()
        expected = json.dumps({"RetCode": 0, "RetData": data})
        Clearer(data)  # garbage at once: its finaliser runs at some allocation below
        got = RetType(data=data).toJson()
        # The snapshot taken before the finaliser ran, or the emptied container.
        assert got in (expected, json.dumps({"RetCode": 0, "RetData": type(data)()}))


class Writer:
    def __init__(self, result, field, value):
        self.result, self.field, self.value = result, field, value

    def __del__(self):
        setattr(self.result, self.field, self.value)


@pytest.mark.parametrize("field", ["RetData", "RetMsg"])
def test_finaliser_of_a_replaced_payload_writes_the_same_result(field):
    r = RetType()
    setattr(r, field, Writer(r, field, "from finaliser"))
    setattr(r, field, "new")
    # As in Python: the new value is stored first, then the old one is released.
    assert getattr(r, field) == "from finaliser"


@pytest.mark.parametrize("field", ["RetData", "RetMsg"])
def test_reload_releases_the_old_payload_after_the_new_one_is_in_place(field):
    r = RetType()
    setattr(r, field, Writer(r, field, "from finaliser"))
    r.reload('{"RetCode": 0, "RetMsg": "m", "RetData": 5}')
    assert getattr(r, field) == "from finaliser"


def test_threads_replacing_payloads_of_one_result():
    r = RetType()
    errors = []

    class Slow:
        def __del__(self):
            r.RetMsg = "x" * 10  # runs Python code, so other threads get the interpreter

    def work():
        try:
            for i in range(3000):
                r.RetData = Slow() if i % 2 else [i]
                r.RetMsg = Slow()
        except BaseException as e:  # noqa: BLE001 -- reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


class Flag:
    """Tells when it is released."""

    released = 0

    def __del__(self):
        Flag.released += 1


@pytest.fixture
def flag():
    Flag.released = 0
    return Flag


def test_result_that_is_its_own_payload_is_collected(flag):
    for _ in range(100):
        r = RetType()
        r.RetData = r
        r.marker = Flag()
    del r
    gc.collect()
    assert flag.released == 100


def test_results_payload_of_each_other_are_collected(flag):
    a, b = RetType(), RetType()
    a.RetData, b.RetData = b, a
    a.marker = Flag()
    del a, b
    gc.collect()
    assert flag.released == 1


class OwnConnection:
    """A script's connection that keeps the hub it was stored in."""

    def __init__(self, hub):
        self.hub = hub
        self.marker = Flag()

    def initConnection(self, reboot=False):
        return True

    def getConnAvailable(self):
        return True

    def setConnTimeout(self, timeout):
        pass

    def sendCmd(self, cmd, rspType=None, user_delay=None):
        return RetType()

    def closeConnection(self):
        return True


class OwnScanner:
    def __init__(self, hub):
        self.hub = hub
        self.marker = Flag()
        self._recv_queue = []

    def scan(self, scanMode=None):
        return RetType()


@pytest.mark.parametrize("table", ["_LinkHub__devConn", "_LinkHub__scanner"])
def test_hub_in_a_cycle_through_its_tables_is_collected(flag, table):
    from quelvor.QRNPublic import DevInterface

    hub = LinkHub()
    if table == "_LinkHub__devConn":
        hub._LinkHub__devConn["SN1"] = OwnConnection(hub)
    else:
        hub._LinkHub__scanner[DevInterface.USB] = OwnScanner(hub)
    del hub
    gc.collect()
    assert flag.released == 1


def test_hub_keeps_what_is_referenced_only_from_its_tables(flag):
    hub = LinkHub()
    hub._LinkHub__devConn["SN1"] = OwnConnection(None)
    gc.collect()
    assert flag.released == 0
    assert hub._LinkHub__devConn["SN1"].marker is not None


class Interrupting:
    def __str__(self):
        raise KeyboardInterrupt

    __repr__ = __str__


class Mine(Exception):
    pass


class RaisingStr:
    def __str__(self):
        raise Mine("from __str__")


def self_list():
    x = []
    x.append(x)
    return x


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: _TCPConn("127.0.0.1").setConnTimeout(self_list()), RecursionError),
        (lambda: _TCPConn("127.0.0.1").pureRecvTcp(self_list()), RecursionError),
        (lambda: RetType(data=self_list()).toJson(), RecursionError),
        (lambda: LinkHub().connectDevice("SN", Interrupting(), 1), KeyboardInterrupt),
        (lambda: LinkHub().connectDevice("SN", RaisingStr(), 1), Mine),
    ],
    ids=["setConnTimeout", "pureRecvTcp", "toJson", "KeyboardInterrupt", "own exception"],
)
def test_errors_while_converting_arguments_reach_the_caller(call, error):
    with pytest.raises(error):
        call()
