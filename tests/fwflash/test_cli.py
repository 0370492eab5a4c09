"""The command-line updater in child processes: options, help, refusals, exit statuses, and
whole updates against the simulated device; and its module functions in this process."""

import argparse
import json
import os
import subprocess
import sys
import time

import pytest
from quelvor import fwflash
from quelvor._native import _testing
from quelvor.commonkit import RetCode, RetType
from sim.image_builder import TEST_KEY_BASE, build_container, firmware_header, payload_bytes, write
from sim.received import received

RUNNER = os.path.join(os.path.dirname(__file__), "cli_runner.py")
PAYLOAD = payload_bytes(2500)


def run(args, scan=None, direct=False, timeout=60):
    env = dict(os.environ, QUELVOR_IMAGE_KEY_BASE=TEST_KEY_BASE)
    if scan is not None:
        env["QUELVOR_TEST_SCAN"] = json.dumps(scan)
    cmd = [sys.executable, "-m", "quelvor.fwflash"] if direct else [sys.executable, RUNNER]
    return subprocess.run(cmd + args, capture_output=True, text=True, env=env, timeout=timeout)


def reference_parser(prog="fwflash.py"):
    parent = argparse.ArgumentParser(add_help=False)
    parent.add_argument("--dfu", help="DFU mode: image path or url")
    p = argparse.ArgumentParser(prog=prog, parents=[parent])
    p.add_argument("--sn", help="The SN to DFU")
    p.add_argument("--ip", help="The IP Address to DFU")
    return p


@pytest.mark.parametrize("args", [["--help"], ["-h"], ["--he"], ["--dfu", "x", "-h"]])
def test_help_is_the_argument_parser_help(args):
    r = run(args, direct=True)
    assert (r.returncode, r.stdout, r.stderr) == (0, reference_parser().format_help(), "")


REFUSED = [
    ["--bogus", "1"],
    ["--dfu"],
    ["--sn", "--ip", "x"],
    ["stray", "--sn", "a"],
    ["-x"],
]


@pytest.mark.parametrize("args", REFUSED)
def test_parser_refusals_exit_2_as_the_argument_parser_does(args):
    r = run(args, direct=True)
    with pytest.raises(SystemExit) as e:
        import contextlib
        import io

        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            reference_parser().parse_args(args)
    assert e.value.code == 2
    assert (r.returncode, r.stdout, r.stderr) == (2, "", err.getvalue())


def test_even_word_count_prints_help_and_exits_minus_one():
    r = run(["--dfu=image.tbin"])
    assert r.returncode == 255
    assert r.stdout.startswith("usage: fwflash.py [-h] [--dfu DFU] [--sn SN] [--ip IP]")
    assert "DFU [" not in r.stdout  # no log line


def test_run_without_image_is_refused_before_the_scan():
    r = run(["--sn", "X"], scan={"code": "ERROR_SCAN", "records": []})
    assert r.returncode == 255
    assert "No DFU image given" in r.stdout
    assert "[DFU] failed due to scanned empty list" not in r.stdout


@pytest.fixture
def image(tmp_path):
    def make(**fields):
        return write(tmp_path / "fw.tbin", build_container(PAYLOAD, firmware_header(**fields)))

    return make


def records(dev, dfu=False):
    # The other device's address lies outside 127.0.0.2-254, where the simulators take theirs.
    return {
        "code": "OK",
        "records": ["OTHER,127.0.1.250,5", f"SN-9,{dev.host},32" + (",DFU" if dfu else "")],
    }


def test_update_from_the_command_line(dfu_device, image):
    dev = dfu_device(version="1.0.0", new_version="1.1.0", flash_s=0)
    r = run(["--dfu", image(update_time=1, fw_ver="1.1.0"), "--sn", "SN-9"], scan=records(dev))
    assert r.returncode == 0, r.stdout + r.stderr
    assert "DFU processing succeeded" in r.stdout
    assert "SN:SN-9, info:('%s', 32, False)\nFound SN: SN-9" % dev.host in r.stdout
    assert "[DFU] Done! FW version after upgraded: v1.0.0 -> v1.1.0" in r.stdout
    assert [c.strip() for c in received(dev.commands, 3)][:3] == [
        b"QUERY_FW_VERSION",
        b"IAPEnable 1",
        b"SystemReboot",
    ]
    assert dev.flashed == PAYLOAD


def test_device_in_boot_loader_gets_no_commands(dfu_device, image):
    dev = dfu_device(in_bootloader=True, flash_s=0)
    r = run([f"--dfu={image(fw_ver='2.0.0')}", f"--ip={dev.host}"], scan=records(dev, dfu=True))
    assert r.returncode == 0, r.stdout + r.stderr
    assert "Device already in DFU mode" in r.stdout
    assert "Found IP: " + dev.host in r.stdout
    sent = received(dev.commands, 1, device=dev.tcp)
    assert [c.strip() for c in sent] == [b"QUERY_FW_VERSION"]  # the check afterwards


def test_refusals_of_the_run(dfu_device, image, tmp_path):
    dev = dfu_device()
    bad = write(tmp_path / "bad.tbin", build_container(PAYLOAD, firmware_header(dev_type=28)))
    r = run(["--dfu", bad, "--sn", "SN-9"], scan=records(dev))
    assert r.returncode == 255 and "Invalid DFU header" in r.stdout
    # An unsuitable image never reaches the device.
    assert received(dev.commands, device=dev.tcp) == []

    r = run(["--dfu", image(), "--sn", "NONE"], scan=records(dev))
    assert r.returncode == 255 and "Can not find device to DFU" in r.stdout

    r = run(["--dfu", image(), "--sn", "SN-9"], scan={"code": "ERROR_SCAN", "records": []})
    assert r.returncode == 255
    assert "[DFU] failed due to scanned empty list, please check your device or network" in r.stdout


def test_failed_transmission_and_failed_check(dfu_device, image):
    dev = dfu_device(in_bootloader=True)
    dev.tftp.silent = True
    r = run(["--dfu", image(transmit_timeout=0.3), "--sn", "SN-9"], scan=records(dev, dfu=True))
    assert r.returncode == 255 and "DFU transmission failed" in r.stdout
    assert "Post DFU check" not in r.stdout

    dev2 = dfu_device(in_bootloader=True, never_back=True)
    r = run(["--dfu", image(update_time=0), "--sn", "SN-9"], scan=records(dev2, dfu=True))
    assert r.returncode == 255 and "Post DFU check failed" in r.stdout


def test_a_device_that_comes_back_with_its_old_version_fails_the_run(dfu_device, image):
    dev = dfu_device(version="1.0.0", keep_version=True, flash_s=0)
    r = run(["--dfu", image(update_time=0, fw_ver="1.1.0"), "--sn", "SN-9"], scan=records(dev))
    assert r.returncode == 255, r.stdout + r.stderr
    assert dev.flashed == PAYLOAD  # the upload went through; the device did not take it
    assert (
        "[DFU] FW version verification failed: the device reports v1.0.0, the image holds v1.1.0"
        in r.stdout
    )
    assert "Post DFU check failed" in r.stdout
    assert "DFU processing succeeded" not in r.stdout and "[DFU] Done!" not in r.stdout


# ---- the module functions ------------------------------------------------------------------

parse = getattr(fwflash, "__parseScanedResult")
find = getattr(fwflash, "__findTargetDevice")
post_check = getattr(fwflash, "__postDFUCheck")


def test_scan_records_are_normalised_in_place(dfu_log):
    lst = [" A , 1.2.3.4 , 015 , DFU ", "B,1.2.3.5,7,DFU,x", "A,1.2.3.6,8"]
    m = parse(lst)
    assert m == {"A": ("1.2.3.6", 8, False), "B": ("1.2.3.5", 7, False)}
    assert list(m) == ["A", "B"]
    assert lst == ["A,1.2.3.4,15,DFU", "B,1.2.3.5,7", "A,1.2.3.6,8"]
    assert "[SCAN] DEVICE_TYPE : 15" in dfu_log() and "[SCAN] DFU_STATUS  : True" in dfu_log()
    empty = []
    assert parse(empty) == {} and empty == []
    broken = ["A,1,2", "B,2"]
    with pytest.raises(IndexError):
        parse(broken)
    assert broken == ["A,1,2"]


@pytest.fixture
def scan():
    def set_result(code, records):
        _testing.set_fwflash_scan(lambda: RetType(code, "scan", list(records)))

    yield set_result
    _testing.set_fwflash_scan(None)


LOOKUPS = [
    ("B", None, "B"),
    (None, "10.0.0.1", "A"),  # a prefix of a longer address matches the first in scan order
    ("", "10.0.0.2", "B"),
    ("C", "10.0.0.1", "A"),  # an earlier entry matching by address wins
    (None, None, None),
    ("", "", None),
]


@pytest.mark.parametrize("sn,ip,found", LOOKUPS)
def test_target_lookup(scan, capsys, dfu_log, sn, ip, found):
    scan(RetCode.OK, ["A,10.0.0.12,5", "B,10.0.0.2,32,DFU", "C,10.0.0.3,7"])
    t = find(sn, ip)
    if found is None:
        assert t is None and "Can not find device to DFU" in dfu_log(40)
    else:
        assert list(t) == ["sn", "address", "dev_type", "in_dfu"] and t["sn"] == found
    assert "SN:A, info:('10.0.0.12', 5, False)" in capsys.readouterr().out


def test_lookup_after_a_partly_failed_scan(scan, dfu_log):
    scan(RetCode.ERROR_SCAN, ["B,10.0.0.2,32,DFU"])
    assert find("B", None) == {"sn": "B", "address": "10.0.0.2", "dev_type": 32, "in_dfu": True}
    assert (
        "There is some errors while scanning but still found devices in another interface"
        in dfu_log(30)
    )


@pytest.mark.usefixtures("fast_clock")
def test_post_check(dfu_device, capsys, dfu_log):
    dev = dfu_device(version="5.0")
    assert post_check(dev.host, None, 3) is True
    assert capsys.readouterr().out == "16%\r33%\r50%\r66%\r83%\r100%\r"
    assert "[DFU] Done! FW version after upgraded: -> v5.0" in dfu_log()
    assert received(dev.commands, 1, device=dev.tcp)[-1].strip() == b"QUERY_FW_VERSION"
    assert post_check(dev.host, "", 0) is True
    assert "[DFU] Done! FW version after upgraded:  -> v5.0" in dfu_log()
    # An unanswered query is no success: the device must report its version.
    dev.tcp.next(b"\xff", count=50)
    assert post_check(dev.host, "1.0", 0) is False
    assert "[DFU] FW version verification failed after retries" in dfu_log(40)
    dev.tcp.set_offline(True)
    start = time.monotonic()
    assert post_check(dev.host, "1.0", 0) is False
    assert time.monotonic() - start < 5
    with pytest.raises(TypeError):
        post_check(dev.host, None, 1.5)
    with pytest.raises(TypeError):
        post_check(dev.host, None, "3")


def test_module_surface():
    ns = {}
    exec("from quelvor.fwflash import *", ns)
    assert sorted(k for k in ns if not k.startswith("__")) == ["FwFlash", "getCurrentFirewall"]
    assert fwflash._DFU_HEADER(10) is fwflash._DFUH.TRANSMIT_TIMEOUT
    assert str(fwflash._DFU_HEADER.UPDATE_TIME) == "update_time"
    assert str(fwflash._DFU_TYPE(1)) == "ARDUINO"
    with pytest.raises(ValueError):
        fwflash._DFU_HEADER(11)


def test_module_load_in_a_fresh_process():
    code = (
        "import logging, sys;"
        "logging.basicConfig(level=logging.WARNING, format='SCRIPT %(message)s');"
        "from quelvor import fwflash;"
        "import os;"
        "root = os.path.dirname(os.path.dirname(fwflash.__file__)).replace(os.sep, '/');"
        "print(sys.path.count(root), logging.getLogger().level, fwflash.logger.name);"
        "import importlib; importlib.reload(fwflash); print(sys.path.count(root))"
    )
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert r.stdout.split("\n")[:2] == ["1 30 DFU", "1"], r.stderr


def test_missing_package_module_ends_the_process():
    code = (
        "import sys\n"
        "class Block:\n"
        "    def find_spec(self, name, path=None, target=None):\n"
        "        if name == 'quelvor.commonkit': raise ImportError('blocked')\n"
        "sys.meta_path.insert(0, Block())\n"
        "import quelvor.fwflash\n"
        "print('still here')\n"
    )
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert r.returncode == 255
    assert "still here" not in r.stdout and "ImportError: blocked" in r.stderr
