"""Device creation and removal, and forwarding by serial number: the scanned and the direct
path, the connection by device type, failures as results, and forwarded calls."""

import logging

import pytest
from fd_support import (
    BROKEN_CTOR_TYPE,
    ECHO_TYPE,
    FAILING_INIT_TYPE,
    UNKNOWN_TYPE,
    EchoDevice,
    scan_callback,
)
from quelvor.commonkit import RetCode
from quelvor.frontdesk import FrontDesk
from quelvor.qrndev.device import Device
from quelvor.QRNPublic import DevInterface, QRNDevType


@pytest.fixture
def local(workdir, fake_hub):
    fd = FrontDesk()
    return fd, fake_hub.instances[0]


@pytest.fixture
def webfd(workdir, fake_hub, web):
    return FrontDesk(web, "cid")


def test_scanned_path_creates_once(webfd, fd_log):
    webfd.scanDevices(callback=scan_callback([f"S1,127.0.0.2,{ECHO_TYPE}"]))
    assert webfd.initDev("S1").RetCode is RetCode.OK
    dev = webfd._FrontDesk__deviceList["S1"]
    assert isinstance(dev, EchoDevice) and dev.address == "127.0.0.2"
    again = webfd.initDev("S1")
    msg = "There is device with the same SN(S1), skip this init"
    assert again.RetCode is RetCode.OK and again.RetMsg == msg
    assert msg in fd_log(logging.WARNING)
    assert webfd._FrontDesk__deviceList["S1"] is dev
    assert webfd.getDeviceConnection("S1").RetData is dev.connection


@pytest.mark.parametrize(
    "dev_type, interface",
    [
        (QRNDevType.DEV_PD_COMPORT.value, DevInterface.COMPORT),
        (QRNDevType.DEV_PIKAR_USB.value, DevInterface.USB),
        (ECHO_TYPE, DevInterface.LAN),
        (float(ECHO_TYPE) + 0.7, DevInterface.LAN),
    ],
)
def test_direct_path_connects_by_device_type(local, dev_type, interface):
    fd, hub = local
    r = fd.initDev("S1", "/dev/ttyX", dev_type)
    assert r.RetCode is RetCode.OK
    assert hub.calls == [("connectDevice", "S1", "/dev/ttyX", interface)]
    assert fd._FrontDesk__deviceList["S1"].connection is hub.conns["S1"]


def test_argument_errors_reach_the_caller(local):
    fd, hub = local
    with pytest.raises(ValueError):
        fd.initDev("S1", "1.2.3.4")  # dev_type -1 names no device type
    with pytest.raises(TypeError):
        fd.initDev(1)
    with pytest.raises(TypeError):
        fd.initDev("S1", "a", "9")
    assert hub.calls == []


@pytest.mark.parametrize(
    "record, code, msg",
    [
        (None, RetCode.ERROR_SCAN, "CAN NOT find key:'S1' from scan result"),
        (f"S1,a,{BROKEN_CTOR_TYPE}", RetCode.ERROR_INIT_OBJECT, "Dev init exception"),
        ("S1,a,777", RetCode.ERROR_INIT_OBJECT, "Dev init exception"),
        (
            f"S1,a,{UNKNOWN_TYPE}",
            RetCode.ERROR_INIT_OBJECT,
            f"Unknown device type for direct init: {UNKNOWN_TYPE}",
        ),
        (f"S1,,{ECHO_TYPE}", RetCode.ERROR_INIT_OBJECT, "Dev init exception"),
        (f"../S1,a,{ECHO_TYPE}", RetCode.ERROR_INIT_OBJECT, "Invalid serial number: '../S1'"),
    ],
)
def test_failures_are_results(local, record, code, msg):
    fd, hub = local
    sn = "S1" if record is None else record.split(",")[0]
    hub.scan_result.RetData = [record] if record else []
    fd.scanDevices()
    r = fd.initDev(sn)
    assert r.RetCode is code and r.RetMsg == msg
    assert sn not in fd._FrontDesk__deviceList


def test_constructor_failure_keeps_the_connection(local):
    fd, hub = local
    r = fd.initDev("S1", "a", BROKEN_CTOR_TYPE)
    assert r.RetCode is RetCode.ERROR_INIT_OBJECT
    assert "S1" in hub.conns and "S1" not in fd._FrontDesk__deviceList


def test_failing_instance_init_keeps_the_device(webfd):
    webfd.scanDevices(callback=scan_callback([f"S1,a,{FAILING_INIT_TYPE}"]))
    r = webfd.initDev("S1", is_custom_calibration=1)
    assert r.RetCode is RetCode.ERROR_INVALID_PARAMETER and r.RetMsg == "init refused"
    assert webfd.getDeviceConnection("S1").RetCode is RetCode.OK


def test_interrupt_is_not_turned_into_a_result(webfd, family):
    def interrupted(self, flag=False):
        raise KeyboardInterrupt

    family.EchoDevice._instanceInit = interrupted
    try:
        webfd.scanDevices(callback=scan_callback([f"S1,a,{ECHO_TYPE}"]))
        with pytest.raises(KeyboardInterrupt):
            webfd.initDev("S1")
    finally:
        del family.EchoDevice._instanceInit


def test_mismatched_web_flags_cannot_create_devices(workdir, fake_hub):
    fd = FrontDesk(web_client_id="cid")  # a client id without a web callback
    r = fd.initDev("S1", "a", ECHO_TYPE)
    assert r.RetCode is RetCode.ERROR_INIT_OBJECT and r.RetMsg == "Dev init exception"


def test_deinit(webfd, web, fd_log):
    webfd.scanDevices(callback=scan_callback([f"S1,a,{ECHO_TYPE}"]))
    webfd.initDev("S1")
    web.calls.clear()
    assert webfd.DeInitDev("S1").RetCode is RetCode.OK
    assert [c[:2] for c in web.calls] == [("S1", "disconnect")]
    assert "DeInit for S1" in fd_log(logging.DEBUG)
    again = webfd.DeInitDev("S1")
    assert again.RetCode is RetCode.ERROR_GET_SN
    assert again.RetMsg == "[DeInit] Can not find sn: S1"
    missing = webfd.getDeviceConnection("S1")
    assert missing.RetCode is RetCode.ERROR_GET_SN and missing.RetMsg == "Can not find sn: S1"


class NamedBox(EchoDevice):
    """A device class of the script's with a text form of its own."""

    def __str__(self):
        return "BOX-7"


# A serial number that is not text, as the script gives it: the device object it holds, a bare
# object of the library's own device class, one of a script's class with its own str().
NOT_TEXT = {
    "the script's device object": lambda fd: fd._FrontDesk__deviceList["S1"],
    "a library device object": lambda fd: Device("S2", "a", ECHO_TYPE, None),
    "a device object with its own str()": lambda fd: NamedBox("S3", "a", ECHO_TYPE, None),
    "a tuple": lambda fd: ("S1", 1),
}


@pytest.mark.parametrize("given", list(NOT_TEXT))
def test_a_serial_number_that_is_not_text_is_shown_by_its_str(created, fd_log, given):
    """What the results and log lines show of the serial number is its str(), as a forwarded
    call shows it: not the library's own form with the object's address in memory."""
    fd, hub = created
    sn = NOT_TEXT[given](fd)
    shown = str(sn)
    for call, code, message in [
        (fd.DeInitDev, RetCode.ERROR_GET_SN, f"[DeInit] Can not find sn: {shown}"),
        (fd.getDeviceConnection, RetCode.ERROR_GET_SN, f"Can not find sn: {shown}"),
        (fd.getScanInfo, RetCode.ERROR_SCAN, f"CAN NOT find key:'{shown}' from scan result"),
        (fd.echo, RetCode.ERROR_GET_SN, f"Can not find sn: {shown}"),
    ]:
        r = call(sn)
        assert (r.RetCode, r.RetMsg) == (code, message), call
        assert fd_log(logging.ERROR)[-1] == message
    # The object is looked up as itself: the device kept under it is found and removed.
    fd._FrontDesk__deviceList[sn] = fd._FrontDesk__deviceList["S1"]
    assert fd.getDeviceConnection(sn).RetData is fd.getDeviceConnection("S1").RetData
    assert fd.DeInitDev(sn).RetCode is RetCode.OK
    assert f"DeInit for {shown}" in fd_log(logging.DEBUG)
    assert sn not in fd._FrontDesk__deviceList


def test_local_deinit_sends_nothing(local):
    fd, hub = local
    fd.initDev("S1", "a", ECHO_TYPE)
    assert fd.DeInitDev("S1").RetCode is RetCode.OK
    assert hub.conns["S1"].sent == []


# ---- forwarding --------------------------------------------------------------------------


@pytest.fixture
def created(local):
    fd, hub = local
    fd.initDev("S1", "a", ECHO_TYPE)
    return fd, hub


@pytest.mark.parametrize(
    "call, data",
    [
        (lambda fd: fd.echo("S1", 1, key=2), ((1,), {"key": 2})),
        (lambda fd: fd.echo(sn="S1"), ((), {})),
        (lambda fd: fd.echo("ignored", 3, sn="S1"), ((3,), {})),
    ],
)
def test_forwarded_calls(created, call, data):
    fd, hub = created
    r = call(fd)
    assert r.RetCode is RetCode.OK and r.RetData == data


def test_forwarded_entry_reaches_the_connection(created):
    fd, hub = created
    assert fd._ping("S1").RetData == "pong"
    assert hub.conns["S1"].sent == ["PING\r\n"]


@pytest.mark.parametrize(
    "call, code, msg",
    [
        (
            lambda fd: fd.echo(),
            RetCode.ERROR_GET_SN,
            "Invalid parameter: parameters is empty, please input device sn or check this "
            "function exists or not",
        ),
        (
            lambda fd: fd.echo(""),
            RetCode.ERROR_GET_SN,
            "Invalid parameter: parameters is empty, please input device sn or check this "
            "function exists or not",
        ),
        (lambda fd: fd.echo("S9"), RetCode.ERROR_GET_SN, "Can not find sn: S9"),
        (
            lambda fd: fd.nosuch("S1"),
            RetCode.ERROR_METHOD_NOT_FOUND,
            "Device not support func: 'nosuch'",
        ),
        (lambda fd: fd.sn("S1"), RetCode.ERROR, "Exception from calling: sn"),
        (lambda fd: fd.boom("S1"), RetCode.ERROR, "Exception from calling: boom"),
        # an error other than a missing attribute while looking the name up
        (lambda fd: fd.failing("S1"), RetCode.ERROR, "Exception from calling: failing"),
        (lambda fd: fd.echo(["unhashable"]), RetCode.ERROR, "Exception from calling: echo"),
    ],
)
def test_forwarding_failures(created, fd_log, call, code, msg):
    fd, hub = created
    r = call(fd)
    assert r.RetCode is code and r.RetMsg == msg and r.RetData is None
    assert fd_log(logging.ERROR)[-1] == msg
    assert "S1" in fd._FrontDesk__deviceList


def test_forwarding_logs_the_call_and_the_trace(created, fd_log):
    fd, hub = created
    fd.boom("S1", 1, k=2)
    assert "Calling func: 'boom()' with ('S1', 1) and {'k': 2}" in fd_log(logging.DEBUG)
    record = [r for r in fd_log.records() if r.getMessage() == "Exception from calling: boom"][0]
    assert record.exc_info and isinstance(record.exc_info[1], TypeError)


def one_error_record(caplog, line, cause, frame):
    """The one error record caught, of message ``line``: its text shows, after the line, the
    trace (with ``frame`` in it, when given) ending in ``cause``. Gives the record."""
    errors = [rec for rec in caplog.records if rec.levelno >= logging.ERROR]
    assert len(errors) == 1, [e.getMessage() for e in errors]
    assert errors[0].getMessage() == line
    text = logging.Formatter().format(errors[0])
    assert text.startswith(line + "\n") and text.endswith("\n" + cause), text
    if frame:
        trace = text.removeprefix(line + "\n")
        assert trace.startswith("Traceback (most recent call last):\n"), text
        assert 'fd_support.py", line ' in trace and frame in trace, text
    return errors[0]


@pytest.mark.parametrize(
    "call, name, cause, frame",
    [
        # the device's own failure, raised by its operation
        (lambda fd: fd.boom("S1"), "boom", "RuntimeError: device failure", "in boom"),
        # a call the operation does not take: Python's own error, type and text (raised before
        # any of the operation's code runs, so its trace holds no frame)
        (
            lambda fd: fd.boom("S1", 1, k=2),
            "boom",
            "TypeError: EchoDevice.boom() got an unexpected keyword argument 'k'",
            None,
        ),
        # a failure while the operation is looked up
        (lambda fd: fd.failing("S1"), "failing", "RuntimeError: property failure", "in failing"),
    ],
)
def test_a_failed_forwarded_call_writes_one_record_with_its_cause_and_trace(
    created, caplog, call, name, cause, frame
):
    """The result names only the operation; one error record of that line carries the failure,
    which its text shows after the line: the trace, ending in the cause's type and text."""
    fd, hub = created
    caplog.set_level(logging.DEBUG)
    r = call(fd)
    line = f"Exception from calling: {name}"
    assert r.RetMsg == line
    one_error_record(caplog, line, cause, frame)


def test_own_operations_win(created):
    fd, hub = created
    assert hasattr(fd, "anything")
    assert fd.getScanInfo().RetCode is RetCode.OK
    assert fd._testDoc("x", []) is DevInterface.LAN


@pytest.mark.parametrize(
    "record, cause, frame",
    [
        # the device class's constructor raised
        (f"S1,a,{BROKEN_CTOR_TYPE}", "RuntimeError: cannot build", "in __init__"),
        # a type that names no device class (the library's own failure: no Python frame)
        ("S1,a,777", "ValueError: No device class registered for device type 777", None),
        # the link service found no interface for an empty address
        (
            f"S1,,{ECHO_TYPE}",
            "ValueError: Fail to get device interface for SN: S1",
            "in getDeviceInterface",
        ),
    ],
)
def test_a_creation_failure_writes_one_record_with_its_cause_and_trace(
    local, caplog, record, cause, frame
):
    """Every cause gives the same result message; one error record of that line carries the
    failure, which its text shows after the line: the trace, ending in the cause's type and
    text."""
    fd, hub = local
    hub.scan_result.RetData = [record]
    fd.scanDevices()
    caplog.set_level(logging.DEBUG)
    r = fd.initDev("S1")
    line = "Dev init exception"
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_INIT_OBJECT, line)
    record = one_error_record(caplog, line, cause, frame)
    assert (record.name, record.levelno) == ("FrontDesk", logging.ERROR)
