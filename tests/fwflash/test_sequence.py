"""The update sequence against the simulated device: boot-loader entry over the command link,
the TFTP upload with its messages, the wait with its console figures and the version check."""

import math
from decimal import Decimal
from fractions import Fraction

import numpy
import pytest
from quelvor import fwflash
from quelvor.commonkit import VER, RetCode
from sim.image_builder import build_container, firmware_header, payload_bytes, write
from sim.model import GARBAGE, REJECT, chunks
from sim.received import received
from sim.tcp_device import long_reply

PAYLOAD = payload_bytes(4000)
STARS45 = "*" * 45
CENTOS = 'ID="centos"\nPRETTY_NAME="CentOS Linux 7 (Core)"\n'
FIREWALL_CMD = ("/usr/bin/firewall-cmd", "--state")

pytestmark = pytest.mark.usefixtures("fast_clock")


def flasher(dev, in_dfu=False, **extra):
    info = {"sn": "SN-7", "address": dev.host, "dev_type": 32, "in_dfu": in_dfu}
    info.update(extra)
    return fwflash.FwFlash(info)


@pytest.fixture
def container(tmp_path):
    def make(**fields):
        return write(tmp_path / "fw.tbin", build_container(PAYLOAD, firmware_header(**fields)))

    return make


@pytest.fixture
def quiet_firewall(firewall):
    firewall.system("SunOS")  # a system whose query runs nothing
    return firewall


def test_whole_update_through_the_object(dfu_device, container, quiet_firewall, dfu_log, capsys):
    dev = dfu_device(version="1.0.0", new_version="2.1.0")
    fw = flasher(dev)
    assert fw.checkDFUHeader(container(update_time=1)).RetCode is RetCode.OK
    cmds = ["QUERY_FW_VERSION \n\r", "IAPEnable 1 \n\r", "SystemReboot \n\r"]
    before = fw.setToDFUMode(cmds)
    assert str(before) == "v1.0.0" and isinstance(before, VER)
    sent = received(dev.commands, len(cmds), device=dev.tcp)
    assert [c.strip() for c in sent] == [c.strip().encode() for c in cmds]
    assert type(fw._FwFlash__comm_serv).__name__ == "LinkHub"
    r = fw.transmit()
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, None)
    assert dev.flashed == PAYLOAD
    r = fw.waitAndVerify(before)
    assert r.RetCode is RetCode.OK and str(r.RetData) == "v2.1.0"
    assert capsys.readouterr().out.endswith("50%\r100%\r")
    log = dfu_log()
    assert "LinkHub is not initialized, initialize it first" in log
    assert "FW version before upgrade: v1.0.0" in log
    assert "TFTP transmission start with timeout: 14.0s" in log
    assert not any(line.startswith("Update transmission timeout to ") for line in log)
    assert "[DFU] Waiting 1s for device to flash and reboot..." in log
    sep = "\r\n" + "*" * 71 + "\r\n"
    assert sep + "[DFU] Done! FW ver: v1.0.0 -> v2.1.0" + sep in log
    assert (
        sep + "TFTP transmission completed ! Waiting for device flashing and reboot..." + sep in log
    )


def test_device_already_in_boot_loader(dfu_device, container, quiet_firewall):
    dev = dfu_device(in_bootloader=True, new_version="3.0", flash_s=0)
    fw = flasher(dev, in_dfu=True)
    r = fw.processDFUInDFUMode(container(update_time=0, fw_ver="3.0"))
    assert r.RetCode is RetCode.OK and str(r.RetData) == "v3.0"
    assert dev.flashed == PAYLOAD
    assert [c.strip() for c in received(dev.commands, 1, device=dev.tcp)] == [b"QUERY_FW_VERSION"]


def test_a_stray_acknowledgement_before_the_first_reply_spoils_nothing(
    dfu_device, container, quiet_firewall
):
    """An acknowledgement of block 7 (not sent yet) from another port of the boot loader's
    address, 5 ms before the boot loader's first reply, is not taken and does not fix the
    transfer port: the boot loader's own reply is taken and the image arrives whole."""
    dev = dfu_device(in_bootloader=True, flash_s=0)
    server = dev.tftp
    server.stray_ack_first = (7, 0.005)
    fw = flasher(dev, in_dfu=True)
    assert fw.checkDFUHeader(container()).RetCode is RetCode.OK
    r = fw.transmit(False)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, None)
    assert server.strays_sent == 1 and server.requests == 1
    assert dev.flashed == PAYLOAD


def test_upload_after_a_script_read_the_kept_image(dfu_device, container, quiet_firewall):
    dev = dfu_device(in_bootloader=True)
    fw = flasher(dev, in_dfu=True)
    fw.checkDFUHeader(container())
    assert fw._image_data is fw._dfu_struct["image_data"]
    assert fw.transmit().RetCode is RetCode.OK
    assert dev.flashed == PAYLOAD


def test_process_refuses_a_device_not_in_boot_loader(dfu_device, container, dfu_log):
    dev = dfu_device()
    r = flasher(dev).processDFUInDFUMode(container())
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, "[DFU] Device is not in DFU mode")
    assert received(dev.commands, device=dev.tcp) == [] and dev.tftp is None


def test_process_hands_back_the_failed_steps(dfu_device, tmp_path, quiet_firewall, dfu_log):
    dev = dfu_device(in_bootloader=True)
    fw = flasher(dev, in_dfu=True)
    bad = write(
        tmp_path / "bad.tbin", build_container(PAYLOAD, firmware_header(), flip_payload=True)
    )
    r = fw.processDFUInDFUMode(bad)
    assert r.RetMsg == "Image hash mismatch"
    assert "[DFU] Invalid DFU image header -> quit" in dfu_log(40)
    dev.tftp.error_at = (2, 3, "Disk full")
    good = write(tmp_path / "g.tbin", build_container(PAYLOAD, firmware_header()))
    r = fw.processDFUInDFUMode(good)
    assert r.RetCode is RetCode.ERROR_DFU_TRANSMIT
    assert "[DFU] DFU transmission failed -> quit" in dfu_log(40)


@pytest.mark.parametrize(
    "release,tool_output,check,middle",
    [
        (
            CENTOS,
            b"running\n",
            True,
            "Please check your firewall or network. Detected firewall activated, ",
        ),
        (CENTOS, b"inactive\n", True, "Please check your firewall or network. "),
        (None, None, False, "Please check your firewall or network"),
    ],
)
def test_failed_upload_explains_the_firewall(
    dfu_device, container, firewall, dfu_log, release, tool_output, check, middle
):
    dev = dfu_device(in_bootloader=True)
    dev.tftp.silent = True
    firewall.system("Linux")
    if release:
        firewall.os_release(release)
        firewall.outputs = {FIREWALL_CMD: (0, tool_output)}
    fw = flasher(dev, in_dfu=True)
    fw.checkDFUHeader(container(transmit_timeout=0.4))
    r = fw.transmit(check)
    expected = (
        "\r\n"
        + STARS45
        + "\r\nTFTP exception occurs! "
        + middle
        + "\r\nReboot device and retry again\r\n"
        + STARS45
        + "\r\n"
    )
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DFU_TRANSMIT, expected)
    assert expected in dfu_log(40)
    assert "Update transmission timeout to 0.4s" in dfu_log()
    assert "TFTP transmission start with timeout: 0.4s" in dfu_log()
    assert firewall.calls == ([FIREWALL_CMD] if check else [])
    # The device takes the next upload. It runs at the call's own time-out: the header's short
    # one was for the silent device, and a busy machine may keep an answer longer than that.
    dev.tftp.silent = False
    assert fw.checkDFUHeader(container()).RetCode is RetCode.OK
    assert fw.transmit(False).RetCode is RetCode.OK and dev.flashed == PAYLOAD
    assert "TFTP transmission start with timeout: 14.0s" in dfu_log()


def test_failing_firewall_query_fails_the_transmission(dfu_device, container, firewall, dfu_log):
    dev = dfu_device(in_bootloader=True)
    firewall.system("Linux")
    firewall.os_release(CENTOS)
    firewall.outputs = {FIREWALL_CMD: (252, b"not running\n")}
    fw = flasher(dev, in_dfu=True)
    fw.checkDFUHeader(container())
    r = fw.transmit()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DFU_TRANSMIT, "DFU transmission failed")
    rec = [x for x in dfu_log.records() if x.getMessage() == "DFU transmission exception"]
    assert rec and rec[0].exc_info is not None
    assert received(lambda: dev.tftp.requests, device=dev.tftp) == 0


def test_transmit_without_an_image_sends_nothing(dfu_device, quiet_firewall):
    dev = dfu_device(in_bootloader=True)
    r = flasher(dev, in_dfu=True).transmit()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DFU_TRANSMIT, "DFU transmission failed")
    assert received(lambda: dev.tftp.requests, device=dev.tftp) == 0


def test_transmit_of_a_digest_holding_a_nul_sends_nothing(dfu_device, container, quiet_firewall):
    # A script's spoiled digest would add fields to the write request: refused as every error of
    # the upload's set-up is, before anything is sent.
    dev = dfu_device(in_bootloader=True)
    fw = flasher(dev, in_dfu=True)
    assert fw.checkDFUHeader(container()).RetCode is RetCode.OK
    fw._dfu_struct = dict(fw._dfu_struct, image_hash="0\0mode\0netascii")
    r = fw.transmit()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DFU_TRANSMIT, "DFU transmission failed")
    assert received(lambda: dev.tftp.requests, device=dev.tftp) == 0


def test_set_to_dfu_mode_edge_cases(dfu_device, container, dfu_log):
    dev = dfu_device(version="1.0.0")
    fw = flasher(dev)
    fw.checkDFUHeader(container(reboot_time=10))
    assert fw.setToDFUMode([]) == ""
    assert "Update reboot time to 10s" in dfu_log()
    hub = fw._FwFlash__comm_serv
    # Two version queries: the second reply wins; the hub is kept.
    assert (
        str(fw.setToDFUMode(["QUERY_FW_VERSION \n\r", "X \n\r", "QUERY_FW_VERSION \n\r"]))
        == "v1.0.0"
    )
    assert fw._FwFlash__comm_serv is hub
    with pytest.raises(TypeError, match="cmd_list"):
        fw.setToDFUMode(("QUERY_FW_VERSION",))


REBOOT_COMMANDS = ["QUERY_FW_VERSION \n\r", "IAPEnable 1 \n\r", "SystemReboot \n\r"]


@pytest.mark.parametrize(
    "wait, exc",
    [(math.inf, OverflowError), (2**63, OverflowError), (-1, ValueError), ("x", TypeError)],
    ids=repr,
)
@pytest.mark.parametrize("source", ["argument", "image header", "header set by the script"])
def test_reboot_time_that_cannot_be_slept_raises_before_anything_is_sent(
    dfu_device, container, dfu_log, source, wait, exc
):
    """The reboot wait (the argument, or the image header's, which replaces it) is checked once
    the device is connected, before the first command: a device is never told to reboot by a
    call that then fails, the link is closed again, and a script that tries again gets it
    rebooted once."""
    dev = dfu_device(version="1.0.0")
    fw = flasher(dev)
    argument = wait
    if source == "image header" and wait is not math.inf:  # JSON holds no infinity
        assert fw.checkDFUHeader(container(reboot_time=wait)).RetCode is RetCode.OK
        argument = 0
    elif source != "argument":
        assert fw.checkDFUHeader(container(reboot_time=1)).RetCode is RetCode.OK
        header = dict(fw._dfu_struct["header"], reboot_time=wait)
        fw._dfu_struct = dict(fw._dfu_struct, header=header)
        argument = 0
    logged = len(dfu_log())
    with pytest.raises(exc):
        fw.setToDFUMode(REBOOT_COMMANDS, argument)
    assert dfu_log()[logged:] == ["LinkHub is not initialized, initialize it first"]
    assert fw._FwFlash__comm_serv.getCommState("SN-7").RetData is False  # closed again
    assert received(lambda: dev.tcp.connections, 1, device=dev.tcp) == 1
    assert received(dev.commands, device=dev.tcp) == []
    # Tried again with a wait that can be slept, the device gets each command once.
    if source != "argument":
        fw._dfu_struct = dict(fw._dfu_struct, header=dict(fw._dfu_struct["header"], reboot_time=0))
    assert str(fw.setToDFUMode(REBOOT_COMMANDS, 0)) == "v1.0.0"
    sent = received(dev.commands, len(REBOOT_COMMANDS), device=dev.tcp)
    assert [c.strip() for c in sent] == [c.strip().encode() for c in REBOOT_COMMANDS]


def test_reboot_time_read_by_a_script_raises_after_the_connection(dfu_device, dfu_log):
    """The argument is read (a script's __index__ run) once the device is connected, in the
    order of the steps; what the reading raises reaches the caller, the link closed again and
    nothing sent."""
    dev = dfu_device(version="1.0.0")
    fw = flasher(dev)
    order = []

    class Wait:
        def __index__(self):
            order.append(fw._FwFlash__comm_serv.getCommState("SN-7").RetData)
            raise ZeroDivisionError("the script's own")

    with pytest.raises(ZeroDivisionError, match="the script's own"):
        fw.setToDFUMode(REBOOT_COMMANDS, Wait())
    assert order == [True]  # read once, with the link open
    assert fw._FwFlash__comm_serv.getCommState("SN-7").RetData is False
    assert "Device into DFU mode" not in dfu_log()
    assert received(dev.commands, device=dev.tcp) == []


UNSLEEPABLE_WAITS = [math.inf, 2**63, math.nan, -1, "x"]


@pytest.mark.parametrize("wait", UNSLEEPABLE_WAITS, ids=repr)
@pytest.mark.parametrize("source", ["argument", "header set by the script"])
def test_unreachable_device_ends_with_none_whatever_the_reboot_time(
    dfu_device, container, dfu_log, source, wait
):
    """A connection that fails ends the call with none at once: the wait, which cannot be slept,
    is never read, so nothing is raised."""
    dev = dfu_device(version="1.0.0")
    dev.tcp.set_offline(True)  # nothing listens at the device's address
    fw = flasher(dev)
    argument = wait
    if source != "argument":
        assert fw.checkDFUHeader(container(reboot_time=1)).RetCode is RetCode.OK
        fw._dfu_struct = dict(
            fw._dfu_struct, header=dict(fw._dfu_struct["header"], reboot_time=wait)
        )
        argument = 0
    assert fw.setToDFUMode(REBOOT_COMMANDS, argument) is None
    assert dfu_log()[-1] == "Device connect failed"
    assert "Device into DFU mode" not in dfu_log()


def test_unreachable_device_leaves_a_scripts_wait_unread(dfu_device):
    dev = dfu_device(version="1.0.0")
    dev.tcp.set_offline(True)

    class Wait:
        def __index__(self):
            raise AssertionError("read before the connection")

    assert flasher(dev).setToDFUMode(REBOOT_COMMANDS, Wait()) is None


def test_header_reboot_time_replaces_an_argument_that_cannot_be_slept(
    dfu_device, container, dfu_log
):
    """Where the image header gives the reboot time, the argument is not slept, so not refused."""
    dev = dfu_device(version="1.0.0")
    fw = flasher(dev)
    assert fw.checkDFUHeader(container(reboot_time=0)).RetCode is RetCode.OK
    assert str(fw.setToDFUMode(["QUERY_FW_VERSION \n\r"], "x")) == "v1.0.0"
    assert "Update reboot time to 0s" in dfu_log()


@pytest.mark.parametrize("wait", [numpy.int64(0), numpy.uint8(0), numpy.float64(0.0)], ids=repr)
def test_reboot_time_as_time_sleep_takes_it(dfu_device, wait):
    """A numpy integer is slept by its __index__ and a numpy float64 as the float it is, as
    time.sleep takes them."""
    dev = dfu_device(version="1.0.0")
    assert str(flasher(dev).setToDFUMode(["QUERY_FW_VERSION \n\r"], wait)) == "v1.0.0"


def test_connect_failure_returns_none_at_once(dfu_device, dfu_log):
    dev = dfu_device()
    dev.tcp.set_offline(True)
    fw = flasher(dev)
    assert fw.setToDFUMode(["QUERY_FW_VERSION \n\r"]) is None
    assert "Device connect failed" in dfu_log()


def test_wait_and_verify_when_the_device_never_comes_back(dfu_device, dfu_log, capsys):
    dev = dfu_device()
    dev.tcp.set_offline(True)
    fw = flasher(dev)
    r = fw.waitAndVerify(wait_s=0)
    msg = "[DFU] Post DFU verification failed, could not reconnect to device"
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, msg)
    assert msg in dfu_log(40)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize(
    "wait_s,figures",
    [
        (1, "50%\r100%\r"),
        (2.9, "25%\r50%\r75%\r100%\r"),
        (0, ""),
        # Numbers of other kinds are cut toward zero as well.
        (Fraction(3, 2), "50%\r100%\r"),
        (Decimal("2.9"), "25%\r50%\r75%\r100%\r"),
        (numpy.int64(1), "50%\r100%\r"),
        (numpy.float32(1.75), "50%\r100%\r"),
    ],
)
def test_wait_figures(dfu_device, capsys, wait_s, figures):
    dev = dfu_device(version="4.4")
    r = flasher(dev).waitAndVerify(None, wait_s)
    assert str(r.RetData) == "v4.4"
    assert capsys.readouterr().out == figures


def test_update_time_from_the_header(dfu_device, container, dfu_log, capsys):
    dev = dfu_device(version="2.1.0")  # the version the image's header names
    fw = flasher(dev)
    fw.checkDFUHeader(container(update_time=15.9))
    fw.waitAndVerify()
    assert "[DFU] Waiting 15s for device to flash and reboot..." in dfu_log()
    out = capsys.readouterr().out
    assert out.count("%\r") == 30 and "[DFU] Done! FW ver: None -> v2.1.0" in "".join(dfu_log())
    # A header time that is no whole number falls back to the argument with a warning.
    fw.checkDFUHeader(container(update_time="15.9"))
    assert fw.waitAndVerify(wait_s=1).RetCode is RetCode.OK
    assert "[DFU] Waiting 1s for device to flash and reboot..." in dfu_log()


def test_wait_s_must_be_a_number(dfu_device):
    with pytest.raises(TypeError, match="wait_s"):
        flasher(dfu_device()).waitAndVerify(None, "12")


def test_a_scripts_own_link_service_is_used_and_kept(container):
    class Hub:
        def __init__(self):
            self.calls = []

        def connectDevice(self, sn, address, interface):
            self.calls.append(("connect", sn, address, interface.name))
            from quelvor.commonkit import RetType

            return RetType()

        def sendDevice(self, sn, cmd, kind):
            from quelvor.commonkit import RetType

            self.calls.append(("send", cmd, kind.name))
            return RetType(RetCode.OK, None, "7.7")

        def disConnDevice(self, sn):
            self.calls.append(("disconnect", sn))

    hub = Hub()
    fw = fwflash.FwFlash({"sn": "S1", "address": "127.0.0.1", "dev_type": 32, "in_dfu": False}, hub)
    assert str(fw.setToDFUMode(["QUERY_FW_VERSION \n\r"], 0)) == "v7.7"
    assert fw._FwFlash__comm_serv is hub
    assert hub.calls == [
        ("connect", "S1", "127.0.0.1", "LAN"),
        ("send", "QUERY_FW_VERSION \n\r", "RSP_STRING"),
        ("disconnect", "S1"),
    ]


# ---- the version a device comes back with ---------------------------------------------------

# (the version the device reports after the update, the header's "fw_ver" or None for a raw
# image, the expected outcome: None for success, else the two versions the failure names)
COMING_BACK = [
    ("2.1.0", "2.1.0", None),
    ("v2.1.0", "2.1.0", None),  # compared as versions, not as texts
    # Four parts against three: another version, though the text form leaves out the fourth
    # part 0; the message shows the parts compared.
    ("2.1.0.0", "2.1.0", ("v2.1.0.0", "v2.1.0")),
    ("1.0.0", "2.1.0", ("v1.0.0", "v2.1.0")),  # the old firmware still runs
    ("2.1", "2.1.0", ("v2.1", "v2.1.0")),  # the shorter list is a lower version
    ("2.10.0", "2.1.0", ("v2.10.0", "v2.1.0")),
    ("1.0.0", None, None),  # a raw image names no version: any answer will do
]


@pytest.mark.parametrize("reported,image_version,mismatch", COMING_BACK)
def test_a_device_must_come_back_with_the_images_version(
    dfu_device, tmp_path, quiet_firewall, dfu_log, reported, image_version, mismatch
):
    dev = dfu_device(in_bootloader=True, new_version=reported, flash_s=0)
    fw = flasher(dev, in_dfu=True)
    if image_version is None:
        path = write(tmp_path / "app.bin", PAYLOAD)
    else:
        header = firmware_header(update_time=0, fw_ver=image_version)
        path = write(tmp_path / "fw.tbin", build_container(PAYLOAD, header))
    r = fw.processDFUInDFUMode(path, "0.9")
    assert dev.flashed == PAYLOAD
    if mismatch is None:
        assert (r.RetCode, r.RetMsg) == (RetCode.OK, None)
        assert r.RetData == VER(reported)
        return
    msg = (
        "[DFU] Post DFU verification failed, the device reports FW ver %s, the image holds FW "
        "ver %s" % mismatch
    )
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR, msg, None)
    assert msg in dfu_log(40)
    assert not any("[DFU] Done!" in line for line in dfu_log())
    # The device answered: no further tries once it has named its version.
    assert [c.strip() for c in received(dev.commands, 1, device=dev.tcp)] == [b"QUERY_FW_VERSION"]


def test_a_device_that_keeps_its_old_firmware_fails_wait_and_verify(
    dfu_device, container, quiet_firewall
):
    dev = dfu_device(version="1.0.0", keep_version=True, flash_s=0)
    fw = flasher(dev)
    assert fw.checkDFUHeader(container(update_time=0)).RetCode is RetCode.OK
    before = fw.setToDFUMode(["QUERY_FW_VERSION \n\r", "IAPEnable 1 \n\r", "SystemReboot \n\r"], 0)
    assert fw.transmit().RetCode is RetCode.OK
    r = fw.waitAndVerify(before)
    assert r.RetCode is RetCode.ERROR
    assert r.RetMsg.endswith("the device reports FW ver v1.0.0, the image holds FW ver v2.1.0")


# Answers to the version query that name no version: each try fails, and after three the
# check reports that it could not reach the device (never a success with a made-up version).
NO_VERSION = [
    chunks("\r\n", "\r\n", "\r\n"),  # an empty text, read three times
    GARBAGE + b"\r\n",  # a garbled line
    REJECT,
    long_reply(300),  # a stream of text, not a version
]


@pytest.mark.parametrize("answer", NO_VERSION, ids=["empty", "garbage", "reject", "oversized"])
def test_a_reply_that_names_no_version_is_a_failed_try(dfu_device, dfu_log, answer):
    dev = dfu_device(version="4.4")
    dev.model.inject(answer, count=50)
    r = flasher(dev).waitAndVerify(None, 0)
    msg = "[DFU] Post DFU verification failed, could not reconnect to device"
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, msg)
    assert dev.tcp.wait_for(lambda d: d.closed_connections == d.connections)


def test_the_whole_upload_has_a_time_limit(dfu_device, tmp_path, quiet_firewall, monkeypatch):
    dev = dfu_device(in_bootloader=True)
    server = dev.tftp  # the boot loader, which the device leaves once the image arrived
    # Every block is acknowledged well within its time-out (14 s), but 40 blocks at 20 ms each
    # take longer than the whole upload's limit (20 s, run at a hundredth under the test clock).
    server.ack_delay = 0.02
    monkeypatch.setattr(fwflash, "_TFTP_UPLOAD_TIME_LIMIT", 20.0)
    fw = flasher(dev, in_dfu=True)
    payload = payload_bytes(20000)
    fw.checkDFUHeader(write(tmp_path / "big.tbin", build_container(payload, firmware_header())))
    r = fw.transmit(False)
    assert r.RetCode is RetCode.ERROR_DFU_TRANSMIT
    assert "TFTP exception occurs! Please check your firewall or network" in r.RetMsg
    assert not server.last.complete and len(server.last.data) < len(payload)
    # Within the limit the same upload goes through.
    server.ack_delay = 0
    monkeypatch.setattr(fwflash, "_TFTP_UPLOAD_TIME_LIMIT", 900.0)
    assert fw.transmit(False).RetCode is RetCode.OK
    assert server.wait_complete() and bytes(server.last.data) == payload


class ServiceFault(Exception):
    """An exception type of a script's own."""


@pytest.mark.parametrize(
    "exc",
    [
        RuntimeError("hub down"),
        KeyError("sn"),
        ConnectionResetError(104, "reset"),
        ServiceFault("x"),
    ],
    ids=lambda e: type(e).__name__,
)
@pytest.mark.parametrize("op", ["connectDevice", "sendDevice", "disConnDevice"])
def test_a_link_service_exception_reaches_the_caller_unchanged(exc, op):
    from quelvor.commonkit import RetType

    class Hub:
        def connectDevice(self, sn, address, interface):
            if op == "connectDevice":
                raise exc
            return RetType()

        def sendDevice(self, sn, cmd, kind):
            if op == "sendDevice":
                raise exc
            return RetType(RetCode.OK, None, "1.0")

        def disConnDevice(self, sn):
            if op == "disConnDevice":
                raise exc

    info = {"sn": "S1", "address": "127.0.0.1", "dev_type": 32, "in_dfu": False}
    fw = fwflash.FwFlash(info, Hub())
    with pytest.raises(type(exc)) as got:
        fw.setToDFUMode(["QUERY_FW_VERSION \n\r"], 0)
    assert got.value is exc
