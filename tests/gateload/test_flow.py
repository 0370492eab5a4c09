"""The FPGA update flow: file and container checks, initialisation with its version checks,
the whole update with the version read back, against the simulated device."""

import os
import pathlib
import subprocess
import sys
from decimal import Decimal
from fractions import Fraction

import numpy
import pytest
from quelvor import gateload
from quelvor.commonkit import RetCode
from sim.image_builder import TEST_KEY_BASE, build_container, payload_bytes, write
from sim.model import SILENT
from sim.received import received

pytestmark = pytest.mark.usefixtures("fast_clock")
PAYLOAD = payload_bytes(200)


def test_file_checks(tool, tmp_path, fpga_log):
    t, _ = tool
    (tmp_path / "fw.bin").mkdir()
    write(tmp_path / "fw.img", b"x")
    write(tmp_path / "empty.bin", b"")
    write(tmp_path / "one.BIN", b"x")
    write(tmp_path / "fw.TBIN", b"x")
    cases = [
        ("missing.bin", False, "FPGA image path not found: "),
        ("fw.bin", False, "FPGA image not found: "),
        ("fw.img", False, "FPGA image file type error: "),
        ("empty.bin", False, "FPGA image is empty: "),
        ("one.BIN", True, None),
        ("fw.TBIN", True, None),
    ]
    for name, ok, message in cases:
        path = str(tmp_path / name)
        assert t._checkUpdateFile(path) is ok
        if message:
            assert fpga_log(40)[-1] == message + path
    with pytest.raises(TypeError, match="image_path"):
        t._checkUpdateFile(pathlib.Path(tmp_path / "one.BIN"))


CONTAINERS = [
    # (header, builder options, accepted, log line)
    ({"DEV_TYPE": 32}, {}, True, None),
    ({"DEV_TYPE": 28}, {}, True, None),  # never compared with the device
    ({"dev_type": [32, 28]}, {}, True, None),
    ({"DEV_TYPE": 0, "dev_type": 32}, {}, True, None),
    ({"DEV_TYPE": "32"}, {"key_types": 32}, True, None),
    ({"DEV_TYPE": 32}, {"flip_padding": True}, False, "FPGA tbin header hash mismatch"),
    ({"DEV_TYPE": 32}, {"flip_payload": True}, False, "FPGA tbin image hash mismatch"),
    ({"DEV_TYPE": 0}, {"key_types": 32}, False, "FPGA tbin header missing dev_type/DEV_TYPE"),
]


@pytest.mark.parametrize("header,options,accepted,line", CONTAINERS)
def test_container_check(tool, tmp_path, fpga_log, header, options, accepted, line):
    t, _ = tool
    path = write(tmp_path / "fw.tbin", build_container(PAYLOAD, header, **options))
    assert t._checkFileHeader(path) is accepted
    if line:
        assert line in fpga_log()
    if not accepted and "missing" in (line or ""):
        assert any(m.startswith("FPGA tbin header parse error: ") for m in fpga_log(40))


def test_short_container_is_a_parse_error(tool, tmp_path, fpga_log):
    t, _ = tool
    path = write(tmp_path / "fw.tbin", b"\x00" * 10)
    assert t._checkFileHeader(path) is False
    assert "FPGA tbin header parse error: unpack requires a buffer of 4 bytes" in fpga_log(40)
    r = t.processFpgaUpdate(path, 32)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, "FPGA image header check failed.")


INIT = [
    (28, "0.2.3.4", False, RetCode.WARNING, "Device type 28 is not supported for FPGA update."),
    (
        32,
        "0.2.3.3",
        False,
        RetCode.WARNING,
        "FPGA version 0.2.3.3 is lower than minimum required version 0.2.3.4.",
    ),
    (32, "0.2.3.3", True, RetCode.OK, "FPGA initialized successfully"),
    (32, "0.2.3.4", False, RetCode.OK, "FPGA initialized successfully"),
    (32.7, "1.0", False, RetCode.OK, "FPGA initialized successfully"),
]


@pytest.mark.parametrize("dev_type,version,disable,code,message", INIT)
def test_init(tool, dev_type, version, disable, code, message):
    t, dev = tool
    dev.model.version = version
    r = t.initFpga(dev_type, disable)
    assert (r.RetCode, r.RetMsg) == (code, message)
    if int(dev_type) == 28:
        assert received(dev.commands, device=dev) == []
    else:
        assert dev.model.words()[:3] == ["FPGA_CTRL_INIT", "FPGA_CFG_MODE TRANS", "FPGA_GET_ID"]
    if code is RetCode.OK:
        assert r.RetData == {
            "success": True,
            "error_message": "",
            "device_count": 0,
            "device_info": None,
            "fpga_id": "FPGA-7A35T",
            "fw_version": "",
            "fpga_version": version,
        }
    else:
        assert r.RetData is None


def test_init_with_a_silent_device_is_no_success(tool):
    t, dev = tool
    t._conn.setConnTimeout(0.05)
    dev.model.inject(SILENT, count=100)
    r = t.initFpga(32)
    assert r.RetCode is RetCode.ERROR and r.RetMsg.startswith("FPGA initialization failed: ")


def test_init_argument_check(tool):
    t, _ = tool
    with pytest.raises(
        TypeError, match=r"^Argument 'device_type' has incorrect type \(expected int, got str\)$"
    ):
        t.initFpga("32")


# A device type given as another kind of number is cut toward zero: 28 in every case, which
# initFpga refuses before sending anything.
OTHER_NUMBERS = [
    28.9,
    numpy.uint8(28),
    numpy.int64(28),
    numpy.float32(28.5),
    Fraction(57, 2),
    Decimal("28.9"),
]


@pytest.mark.parametrize("device_type", OTHER_NUMBERS)
def test_device_type_of_another_number_kind(tool, device_type):
    t, dev = tool
    r = t.initFpga(device_type)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.WARNING,
        "Device type 28 is not supported for FPGA update.",
    )
    assert received(dev.commands, device=dev) == []


@pytest.mark.parametrize("device_type", [None, "28", b"28", [28]])
def test_device_type_that_is_no_whole_number_is_refused(tool, device_type):
    t, dev = tool
    with pytest.raises(TypeError, match=r"^Argument 'device_type' has incorrect type"):
        t.initFpga(device_type)
    assert received(dev.commands, device=dev) == []


def test_module_settings_are_read_when_used(tool, monkeypatch, fpga_log):
    t, dev = tool  # the device reports FPGA 0.2.3.4 and control firmware 0.1.0.6
    monkeypatch.setattr(gateload, "_DEVICE_WHITELIST", [28, 32])
    r = t.initFpga(28)
    assert (r.RetCode, r.RetMsg) == (RetCode.OK, "FPGA initialized successfully")
    assert "FPGA_CTRL_INIT" in dev.model.words()

    monkeypatch.setattr(gateload, "_FPGA_VER_MIN_DEV32", "0.3")
    r = t.initFpga(32)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.WARNING,
        "FPGA version 0.2.3.4 is lower than minimum required version 0.3.",
    )

    monkeypatch.setattr(gateload, "_FPGA_FW_VER_MIN", "0.1.0.7")
    assert t._checkControlFwVersion() is False
    assert (
        "RIS control FW version v0.1.0.6 is lower than minimum required version 0.1.0.7"
        in fpga_log(30)
    )

    gateload._DEVICE_WHITELIST.remove(28)  # the list itself, changed in place
    assert t.initFpga(28).RetCode is RetCode.WARNING


@pytest.mark.parametrize("fw_ver,ok", [("0.1.0.6", True), ("0.1.0.5", False), ("1.0", True)])
def test_control_firmware_version(tool, fpga_log, fw_ver, ok):
    t, dev = tool
    dev.model.fw_ver = fw_ver
    assert t._checkControlFwVersion() is ok
    if not ok:
        assert (
            f"RIS control FW version v{fw_ver} is lower than minimum required version 0.1.0.6"
            in fpga_log(30)
        )


UPDATES = [
    # (device type, GET_FE_INFO, expected fw_version)
    (32, None, "0.2.3.4"),
    (28, {"1": {"fpga_ver": "1.1.0.9"}, "2": {"fpga_ver": "0.0.1"}}, "1.1.0.9"),
    (28, {}, ""),
    (28, {"1": {"hw_ver": "x"}}, ""),
    (5, None, ""),
]


@pytest.mark.parametrize("dev_type,fe_info,version", UPDATES)
def test_update(tool, tmp_path, fpga_log, dev_type, fe_info, version):
    t, dev = tool
    if fe_info is not None:
        dev.model.fe_info = fe_info
    path = write(tmp_path / "fw.tbin", build_container(PAYLOAD, {"DEV_TYPE": 32}))
    r = t.processFpgaUpdate(path, dev_type)
    assert (r.RetCode, r.RetMsg) == (RetCode.OK, None)
    assert r.RetData == {"success": True, "error_message": "", "fw_version": version}
    assert bytes(dev.model.memory) == PAYLOAD
    assert "FPGA update process completed successfully." in fpga_log()


def test_update_refusals(tool, tmp_path):
    t, dev = tool
    for path, message in [
        (None, "FPGA image path is not provided."),
        ("", "FPGA image path is not provided."),
        (str(tmp_path / "none.bin"), "FPGA update file check failed."),
    ]:
        r = t.processFpgaUpdate(path)
        assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR, message, None)
    bad = write(
        tmp_path / "bad.tbin", build_container(PAYLOAD, {"DEV_TYPE": 32}, flip_payload=True)
    )
    assert t.processFpgaUpdate(bad).RetMsg == "FPGA image header check failed."
    assert received(dev.commands, device=dev) == []
    dev.model.corrupt_at = 7
    good = write(tmp_path / "good.tbin", build_container(PAYLOAD, {"DEV_TYPE": 32}))
    r = t.processFpgaUpdate(good)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, "FPGA update process failed.")
    with pytest.raises(TypeError, match="image_path"):
        t.processFpgaUpdate(pathlib.Path(good))


# Module-record replies (GET_FE_INFO) that hold no version: the update answers an error result
# that says so, never an exception. (the device's answer, as a fault of the one fault map, and the
# reason in the result). Each answer is a whole line, as the device ends its replies (a reply
# without its line end waits for the link's time-out: tests/linkhub covers that).
NOT_JSON = "GET_FE_INFO reply is not JSON: "  # then the decoding error's str()
BROKEN_RECORDS = [
    (dict(reply="not json"), NOT_JSON + "Expecting value: line 1 column 1 (char 0)"),
    (dict(reply=""), NOT_JSON + "Expecting value: line 1 column 1 (char 0)"),
    (dict(reply="[1, 2]"), "GET_FE_INFO reply is not a JSON object"),
    (dict(reply='{"1": 5}'), "the first module record is not a JSON object"),
    (
        dict(reply='{"1": {"fpga_ver": "1.0"'),
        NOT_JSON + "Expecting ',' delimiter: line 1 column 25 (char 24)",
    ),
    (dict(garble=True), NOT_JSON + "Expecting value: line 1 column 1 (char 0)"),
]


@pytest.mark.parametrize("answer,why", BROKEN_RECORDS)
def test_update_with_a_broken_module_record_reply_is_an_error_result(
    tool, tmp_path, fpga_log, answer, why
):
    t, dev = tool
    dev.model.fail("GET_FE_INFO", **answer)
    path = write(tmp_path / "fw.bin", PAYLOAD)
    r = t.processFpgaUpdate(path, 28)
    assert (r.RetCode, r.RetMsg, r.RetData) == (
        RetCode.ERROR,
        "FPGA version read-back failed: " + why,
        None,
    )
    assert r.RetMsg in fpga_log(40)
    # The image went in before the version was asked for, and the link still works.
    assert bytes(dev.model.memory) == PAYLOAD
    dev.model.clear_faults()
    assert t._fpgaGetInfo() == '{"1": {"fpga_ver": "1.1.0.2"}}'


def test_module_constants():
    assert gateload._RECV_SIZE == 1024
    assert (
        gateload._FPGA_FW_VER_MIN,
        gateload._FPGA_VER_MIN_DEV28,
        gateload._FPGA_VER_MIN_DEV32,
    ) == ("0.1.0.6", "1.1.0.0", "0.2.3.4")
    assert gateload._DEVICE_WHITELIST == [32]
    assert gateload.logger.name == "FPGA"


# ---- image size and memory -------------------------------------------------------------------

IMAGE_LIMIT = 256 * 1024 * 1024


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)
    return str(path)


@pytest.mark.parametrize(
    "name,size,accepted",
    [
        ("fw.bin", IMAGE_LIMIT, True),
        ("fw.bin", IMAGE_LIMIT + 1, False),
        ("fw.tbin", IMAGE_LIMIT + 1, False),
    ],
)
def test_image_size_limit(tool, tmp_path, fpga_log, name, size, accepted):
    t, dev = tool
    path = sparse(tmp_path / name, size)
    assert t._checkUpdateFile(path) is accepted
    if accepted:
        return
    line = f"FPGA image is too large: {path}, {size} bytes (limit {IMAGE_LIMIT} bytes)"
    assert fpga_log(40)[-1] == line
    if name.endswith(".tbin"):  # the container check refuses it as well, unread
        assert t._checkFileHeader(path) is False and fpga_log(40)[-1] == line
    r = t.processFpgaUpdate(path)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, "FPGA update file check failed.")
    assert received(dev.commands, device=dev) == []


def without_quarantine():
    """The environment of a memory probe: under a sanitizer run, freed memory is reused at once
    instead of being held back (it would count as memory in use); no effect otherwise."""
    options = os.environ.get("ASAN_OPTIONS", "")
    return dict(
        os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "quarantine_size_mb=0"
    )


# Peak memory of a child process that checks a 48 MiB container and programs one whose 32-byte
# payload lies behind 48 MiB of other bytes, through a connection of its own that stores and
# reads back pages; as multiples of the file's size. Neither holds the file.
MEMORY_PROBE = """
import logging, os, sys
from quelvor import gateload
from quelvor.commonkit import RetCode, RetType
logging.disable(logging.CRITICAL)
gateload._IMAGE_KEY_BASE = sys.argv[3]

class Pages:
    def __init__(self):
        self.pages, self.reads = [], 0
    def sendCmd(self, cmd, rsp):
        if cmd.startswith(b"FPGA_PROGRAM #"):
            n = int(cmd[14:15])
            self.pages.append(cmd[15 + n : -2])
            return RetType(RetCode.OK, None, "0")
        self.reads = 0
        return RetType(RetCode.OK, None, "OK")
    def sendRawBytes(self, data):
        return True
    def recvRawBytes(self, size):
        page = self.pages[self.reads]
        self.reads += 1
        return b"#2%02d" % len(page) + page + b"\\r\\n"
    def closeConnection(self):
        pass

def peak():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024

tool = gateload.FpgaTool(Pages())
base = peak()
checked = tool._checkFileHeader(sys.argv[1])
after_check = (peak() - base) / os.path.getsize(sys.argv[1])
programmed = tool._fpgaProgramFile(sys.argv[2], 30)
after_run = (peak() - base) / os.path.getsize(sys.argv[2])
print(checked, programmed, after_check, after_run)
"""


def test_checks_and_runs_do_not_hold_the_image(tmp_path):
    big = 48 * 1024 * 1024
    checked = write(tmp_path / "big.tbin", build_container(os.urandom(big), {"DEV_TYPE": 32}))
    gapped = write(
        tmp_path / "gap.tbin", build_container(PAYLOAD[:32], {"DEV_TYPE": 32}, gap=bytes(big))
    )
    out = subprocess.run(
        [sys.executable, "-c", MEMORY_PROBE, checked, gapped, TEST_KEY_BASE],
        capture_output=True,
        text=True,
        timeout=120,
        env=without_quarantine(),
    )
    ok, programmed, after_check, after_run = out.stdout.splitlines()[-1].split()
    assert (ok, programmed) == ("True", "True"), out.stderr
    assert float(after_check) < 0.25
    assert float(after_run) < 0.25


@pytest.mark.parametrize(
    "fault,code",
    [
        (dict(garble=True), RetCode.OK),  # no usable reply: no version to check, as for silence
        (dict(oversize=True), RetCode.WARNING),  # no version at all: below every minimum
        (dict(reject=True), RetCode.OK),
    ],
    ids=["garbage", "oversized", "reject"],
)
def test_version_replies_that_name_no_version_give_results(tool, fault, code):
    t, dev = tool
    dev.model.fail("GET_FPGA_VER", **fault)
    dev.model.fail("GET_FW_VER", **fault)
    r = t.initFpga(32)
    assert r.RetCode is code
    assert isinstance(t._checkControlFwVersion(), bool)
    dev.model.clear_faults("GET_FPGA_VER")
    assert t.initFpga(32).RetCode is RetCode.OK
