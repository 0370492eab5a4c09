"""One operation at a time per device: threads that share devices (through one FrontDesk, or the
device objects themselves) never see the commands of two operations of one device mixed; an
operation that calls back into its own device (a script's override, a web callback) goes on;
the service waits for a running operation before it takes a device's link away; every way a
script runs an operation (a method, a forwarded call, a command entry, the box's entries, the
decorators and the mix-in, a forwarded table operation) sends its commands holding the device;
and every operation of every device class takes part. Ctrl-C while a thread waits for a device
is in test_interrupt_between_exchanges.py."""

import importlib
import threading
import time

import pytest
from quelvor._native import _testing
from quelvor.commonkit import RetCode, RetType
from quelvor.commonkit import _RspType as RspType
from quelvor.frontdesk import FrontDesk
from quelvor.linkhub import DevConnection, QRNWebCommService, _TCPConn
from quelvor.qrndev.arraybase import Strell
from quelvor.qrndev.arraydual import StrellDuo
from quelvor.qrndev.device import Device, QRNDevType
from quelvor.qrndev.quicksteer import QuickSteer, _require_beam_pattern_setup
from quelvor.qrndev.surfacectl import RISController
from sim.duo_sim import DuoSim
from sim.surface_sim import SurfaceSim

# The memory pointer each of the controller's modules is left at: reading it selects the
# module's port, then reads, so a port selected by another thread in between shows.
POINTERS = {1: 11, 2: 22}


@pytest.fixture
def started():
    sims = []

    def start(sim):
        sims.append(sim.start())
        return sims[-1]

    yield start
    for sim in sims:
        sim.stop()


def test_threads_through_one_service_never_mix_the_commands_of_an_operation(tmp_path, started):
    ris = started(SurfaceSim(fw="1.0.0", sn="RIS-LOCK", modules={"1": 28000, "2": 28000}))
    duo = started(DuoSim(sn="DUO-LOCK"))
    fd = FrontDesk(working_root=str(tmp_path))
    assert fd.initDev("RIS-LOCK", ris.host, QRNDevType.DEV_RIS.value).RetCode is RetCode.OK
    assert fd.initDev("DUO-LOCK", duo.host, QRNDevType.DEV_STRELL_DUO.value).RetCode is RetCode.OK
    for module, index in POINTERS.items():
        assert fd.setMemoryPointer("RIS-LOCK", index, module).RetCode is RetCode.OK
    controller = fd._FrontDesk__deviceList["RIS-LOCK"]

    # Each thread mixes forwarded calls, direct calls on the device object and calls of the
    # other device; the controller's modules alternate.
    def through_service(module):
        return fd.getMemoryPointer("RIS-LOCK", module)

    def direct(module):
        return controller.getMemoryPointer(module)

    calls = [0] * 8
    mismatches, failures = [], []
    end = time.monotonic() + 1.5

    def worker(t):
        n = 0
        while time.monotonic() < end:
            n += 1
            module = 1 + (n + t) % 2
            r = (through_service if (n + t) % 3 else direct)(module)
            if r.RetCode is not RetCode.OK:
                failures.append((module, r.RetCode, r.RetMsg))
            elif str(r.RetData) != str(POINTERS[module]):
                mismatches.append((module, r.RetData))
            if t % 2:
                other = fd.getFastParallelMode("DUO-LOCK")
                if other.RetCode is not RetCode.OK or other.RetData is not False:
                    failures.append(("duo", other.RetCode, other.RetData))
        calls[t] = n

    threads = [threading.Thread(target=worker, args=(t,)) for t in range(8)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert mismatches == [] and failures == []
    assert all(calls), calls


class LoadedIdKept(RISController):
    """A script's override that the library's operation calls (LoadPatternFromMemory runs
    applyMemoryPatternToAnt through the object) and that asks its device again."""

    def applyMemoryPatternToAnt(self, index, module_number=None):
        r = super().applyMemoryPatternToAnt(index, module_number)
        self.loaded = self.getLoadedId().RetData
        return r


def test_an_override_called_by_an_operation_uses_its_device(started):
    sim = started(SurfaceSim(fw="1.0.0", sn="RIS-RE", modules={"1": 28000}))
    conn = _TCPConn(sim.host)
    assert conn.initConnection()
    dev = LoadedIdKept("RIS-RE", sim.host, QRNDevType.DEV_RIS.value, conn)
    assert dev.LoadPatternFromMemory(5, 1).RetCode is RetCode.OK
    assert str(dev.loaded) == "5"
    conn.closeConnection()


def test_a_web_callback_may_use_its_device_while_an_operation_holds_it():
    model = DuoSim(sn="DUO-WEB")
    seen = []

    def callback(sn, cmd, rsp):
        if cmd.startswith("ExtCtrl_EN?"):
            # The device again, from the operation's own thread ...
            seen.append(dev.queryFPGAVer().RetCode)
            # ... and its fields from another thread, which an operation does not hold.
            reader = threading.Thread(target=lambda: seen.append(dev.sn))
            reader.start()
            reader.join(10)
        (answer,) = model.respond(cmd.encode())
        return RetType(data=answer.decode().strip())

    service = QRNWebCommService(callback, "client-1")
    dev = StrellDuo("DUO-WEB", "", QRNDevType.DEV_STRELL_DUO, service.initDeviceConn("DUO-WEB"))
    r = dev.getFastParallelMode()
    assert (r.RetCode, r.RetData) == (RetCode.OK, False)
    assert seen == [RetCode.OK, "DUO-WEB"]


def test_removing_a_device_waits_for_its_running_operation(tmp_path, started):
    sim = started(SurfaceSim(fw="1.0.0", sn="RIS-DEL", modules={"1": 28000}))
    sim.reply_delay = 0.002  # the store runs long after the removal is asked for
    fd = FrontDesk(working_root=str(tmp_path))
    assert fd.initDev("RIS-DEL", sim.host, QRNDevType.DEV_RIS.value).RetCode is RetCode.OK
    running = threading.Event()
    sim.when(b"SET_PATTERN_ID_PTR", 10, running.set)
    patterns = {str(i): "%02x" % i * 128 for i in range(200)}
    result = []
    worker = threading.Thread(
        target=lambda: result.append(fd.setMemoryPatterns("RIS-DEL", patterns, False))
    )
    worker.start()
    assert running.wait(10)
    assert fd.DeInitDev("RIS-DEL").RetCode is RetCode.OK
    stored_by_then = len(sim.memory[1])
    worker.join()
    assert result[0].RetCode is RetCode.OK, result[0].RetMsg
    assert stored_by_then == 200


class HeldLink(DevConnection):
    """A script's connection that answers as a dual box or beamformer would and notes, for each
    command, whether the calling thread holds the device's lock."""

    def __init__(self):
        super().__init__()
        self.device, self.held = None, []

    def initConnection(self):
        return True

    def getConnAvailable(self):
        return True

    def setConnTimeout(self, timeout):
        pass

    def closeConnection(self):
        return True

    def sendCmd(self, cmd, rspType=RspType.RSP_NONE, third=0.01):
        if self.device is not None:
            self.held.append(_testing.device_held(self.device))
        text = str(cmd)
        answer = "0.2.4.4" if "FPGA_VER" in text else "1.2.10" if "VER" in text else "0"
        return RetType(RetCode.OK, None, 0 if rspType is RspType.RSP_INT else answer)


class HeldKits:
    """A script's kit manager that notes whether the calling thread holds the device's lock."""

    def __init__(self, dev, held):
        self.dev, self.held = dev, held

    def getAAKitList(self):
        self.held.append(_testing.device_held(self.dev))
        return RetType(RetCode.OK, None, [])


def on_held_link(make):
    link = HeldLink()
    dev = make(link)
    link.device = dev
    return dev, link.held


def duo(link):
    return StrellDuo("DUO-HELD", "127.0.0.1", QRNDevType.DEV_STRELL_DUO, link)


def beamformer(link):
    dev = Strell("SN-HELD", "127.0.0.1", 1, link)
    dev._num_board, dev._chain_ic_map, dev._ic_order = 1, [1], [0]
    dev._constructDefaultTC([8, 6, 2, 11])
    return dev


class DecoratedDuo(StrellDuo):
    @_require_beam_pattern_setup
    def upload(self):
        return self._getExtCtrl()

    @StrellDuo._check_FBS_support
    def checked(self):
        return self._getExtCtrl()


def forwarded(call):
    """call(fd, sn) on a FrontDesk whose device map holds the device."""

    def run(dev, root):
        fd = FrontDesk(working_root=root)
        fd._FrontDesk__deviceList[dev.sn] = dev
        return call(fd, dev.sn)

    return run


def direct(call):
    return lambda dev, root: call(dev)


# Every way a script runs an operation: each command the device sends, the device is held.
CALL_PATHS = {
    "operation": (duo, direct(lambda d: d.getFastParallelMode())),
    "forwarded operation": (duo, forwarded(lambda fd, sn: fd.getFastParallelMode(sn))),
    "command entry by name": (beamformer, direct(lambda d: d._querySN())),
    "forwarded command entry": (beamformer, forwarded(lambda fd, sn: fd._querySN(sn))),
    "box entry by name": (duo, direct(lambda d: d._querySN())),
    "box entry with its delay": (duo, direct(lambda d: d._getExtCtrl(user_delay=0))),
    "storage sequence of a script's method": (
        lambda link: DecoratedDuo("DUO-HELD", "127.0.0.1", 16, link),
        direct(lambda d: d.upload()),
    ),
    "support check of a script's method": (
        lambda link: DecoratedDuo("DUO-HELD", "127.0.0.1", 16, link),
        direct(lambda d: d.checked()),
    ),
    "the mix-in's own upload": (duo, direct(lambda d: QuickSteer.syncFastBeamConfig(d))),
    "beamformer operation": (beamformer, direct(lambda d: d.queryMAC())),
}


@pytest.mark.parametrize("path", list(CALL_PATHS))
def test_every_command_of_an_operation_is_sent_holding_its_device(tmp_path, fast_clock, path):
    make, call = CALL_PATHS[path]
    dev, held = on_held_link(make)
    held.clear()
    r = call(dev, str(tmp_path))
    assert r.RetCode is RetCode.OK, r.RetMsg
    assert held and all(held), held
    assert not _testing.device_held(dev)


def test_forwarded_table_operations_hold_their_device():
    dev, held = on_held_link(beamformer)
    dev._aakit_mgt = HeldKits(dev, held)
    assert dev.getAAKitList().RetCode is RetCode.OK
    assert held == [True]


def device_classes():
    for module in (
        "arraybase",
        "arraycard",
        "arraymini",
        "arraysingle",
        "arraydual",
        "surfacectl",
        "powerprobe",
        "quadpanel",
        "freqshift",
        "freqmodule",
        "freqcase",
        "freqblock",
    ):
        importlib.import_module("quelvor.qrndev." + module)
    found, todo = [], [Device]
    while todo:
        cls = todo.pop()
        found.append(cls)
        todo.extend(cls.__subclasses__())
    return found


def test_every_operation_of_every_device_class_holds_its_device():
    operations = {
        f"{cls.__name__}.{name}": value
        for cls in device_classes()
        for name, value in vars(cls).items()
        if type(value).__name__ == "nb_method"
        and not (name.startswith("__") and name.endswith("__"))
    }
    assert len(operations) > 200
    assert [name for name, op in operations.items() if not _testing.holds_device(op)] == []
    assert not _testing.holds_device(vars(Device)["__init__"])


class CountingLink(HeldLink):
    """A script's link that counts the commands in flight on it: each command waits a little
    (without the interpreter) before its answer, so that a command another thread sends
    meanwhile shows."""

    def __init__(self):
        super().__init__()
        self.in_flight = self.most = self.sent = 0
        self.count_lock = threading.Lock()

    def sendCmd(self, cmd, rspType=RspType.RSP_NONE, third=0.01):
        with self.count_lock:
            self.in_flight += 1
            self.sent += 1
            self.most = max(self.most, self.in_flight)
        try:
            time.sleep(0.001)
            return super().sendCmd(cmd, rspType, third)
        finally:
            with self.count_lock:
                self.in_flight -= 1


def test_an_operation_holds_its_device_whatever_form_its_object_comes_in():
    import functools

    from quelvor.qrndev.quadpanel import QuinselCellXelt

    link = CountingLink()
    dev = QuinselCellXelt("SN-FORMS", "127.0.0.1", QRNDevType.DEV_QUINSEL_CELL_XELT, link)
    link.device = dev
    op = QuinselCellXelt.getRFMode
    forms = {
        "positional": lambda: op(dev),
        "keyword self": lambda: op(self=dev),
        "keyword self with an argument": lambda: op(self=dev, slots=[1, 2]),
        "partial, keyword self": functools.partial(op, self=dev),
        "partial, positional": functools.partial(op, dev),
        "bound": dev.getRFMode,
        "bound by __get__": op.__get__(dev, QuinselCellXelt),
    }
    link.held.clear()
    link.most = link.sent = 0
    results, failures = [], []

    def worker(names):
        try:
            for _ in range(15):
                for name in names:
                    results.append((name, forms[name]()))
        except BaseException as e:  # noqa: BLE001 -- reported below
            failures.append(repr(e))

    names = list(forms)
    # Three threads, each mixing the forms in its own order.
    threads = [threading.Thread(target=worker, args=(names[t:] + names[:t],)) for t in range(3)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert failures == []
    assert all(isinstance(r, RetType) for _, r in results), results[:3]
    assert link.sent >= len(results) and link.held and all(link.held)
    assert link.most == 1
