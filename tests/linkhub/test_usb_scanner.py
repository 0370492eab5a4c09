"""USB discovery: converter modules found in the bridge adapter's device list."""

import logging
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest
from quelvor.commonkit import RetCode
from quelvor.linkhub import DevScanner, _USBScanner
from sim.fake_ft4222 import INCOMPLETE_NAME, LIBRARY_ENV, fake_bridge, fake_library_path  # noqa: F401

MISSING_FIRST_LINE = "[Import_Exception] USB scan failed due to FT4222 module not found!\r\n"


def comm_records(caplog):
    return [r for r in caplog.records if r.name == "Comm"]


def messages(caplog, level=None):
    return [r.getMessage() for r in comm_records(caplog) if level is None or r.levelno == level]


def test_scanner_is_a_scanner_with_an_empty_record_list():
    scanner = _USBScanner()
    assert isinstance(scanner, DevScanner)
    assert scanner._recv_queue == []
    assert scanner._logger is logging.getLogger("Comm")


@pytest.mark.parametrize("where", ["unset", "no file at the path"])
def test_missing_library_gives_method_not_found(where, monkeypatch, tmp_path, caplog):
    if where == "unset":
        monkeypatch.delenv(LIBRARY_ENV, raising=False)
    else:
        monkeypatch.setenv(LIBRARY_ENV, str(tmp_path / "libquelvor_ft4222.so"))
    caplog.set_level(logging.DEBUG, logger="Comm")
    r = _USBScanner().scan()
    assert r.RetCode is RetCode.ERROR_METHOD_NOT_FOUND
    assert r.RetData == []
    first, second = r.RetMsg.split("\r\n")
    assert first + "\r\n" == MISSING_FIRST_LINE
    assert "FT4222" in second and "re-plug" in second and "USB" in second
    assert messages(caplog) == ["Scan USB", r.RetMsg]
    failure = comm_records(caplog)[-1]
    assert failure.levelno == logging.ERROR and failure.exc_info is not None


def junk_file(tmp_path):
    path = tmp_path / "libquelvor_ft4222.so"
    path.write_text("not a shared library\n")
    return str(path)


def incomplete_fake(tmp_path):
    return str(Path(fake_library_path()).with_name(INCOMPLETE_NAME))


@pytest.mark.parametrize(
    "library",
    [junk_file, lambda tmp: str(tmp), incomplete_fake],
    ids=["not a library", "a directory", "lacks a function"],
)
def test_library_that_does_not_load_gives_usb_error(library, monkeypatch, tmp_path, caplog):
    monkeypatch.setenv(LIBRARY_ENV, library(tmp_path))
    caplog.set_level(logging.DEBUG, logger="Comm")
    r = _USBScanner().scan()
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_USB, "USB scan exception", [])
    failure = comm_records(caplog)[-1]
    assert failure.getMessage() == "USB scan exception" and failure.exc_info is not None


def test_adapter_of_another_abi_version_is_refused(fake_bridge):
    fake_bridge.add_device(b"Pikar-4410", b"S1", 1)
    fake_bridge.set_abi_version(2)
    r = _USBScanner().scan()
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_USB, "USB scan exception", [])
    assert fake_bridge.journal() == []


def test_descriptions_select_converter_modules_in_list_order(fake_bridge, caplog):
    table = [  # (description, serial, location, record or None)
        (b" Pikar-4410 ", b"S1", 4113, "S1-4410,4113,23"),
        (b"FT4222 A", b"S2", 4114, None),
        (b"Pikar-4410", b"S3", 4115, "S3-4410,4115,23"),
        (b"pikar-4410", b"S4", 1, None),
        (b"Pikar-4410 B", b"S5", 2, None),
        (b"\t Pikar-4410\r\n", b"  S6\t", 0, "S6-4410,0,23"),
        (b"", b"S7", 3, None),
    ]
    for description, serial, location, _ in table:
        fake_bridge.add_device(description, serial, location)
    caplog.set_level(logging.DEBUG, logger="Comm")
    scanner = _USBScanner()
    r = scanner.scan()
    expected = [rec for *_, rec in table if rec]
    assert r.RetCode is RetCode.OK and r.RetMsg is None
    assert r.RetData == expected and scanner._recv_queue == expected
    info = [m for m in messages(caplog, logging.INFO) if m.startswith("Device Info: ")]
    assert [m.rsplit(" -> ", 1)[1] for m in info] == [
        rec.split(",")[0] if rec else "Unknown" for *_, rec in table
    ]
    assert "'description': b' Pikar-4410 '" in info[0] and "'location': 4113" in info[0]
    assert messages(caplog, logging.INFO)[:2] == ["Scan USB", "Scanned 7 USB devices"]
    importing = messages(caplog, logging.DEBUG)
    assert importing == [f"Importing: <library 'ft4222' from '{fake_bridge.path}'>"]
    # The scan reads the list once and each record without asking for a refresh; it opens nothing.
    assert fake_bridge.journal() == [("list",)] + [("detail", i, 0) for i in range(len(table))]


def test_no_devices(fake_bridge, caplog):
    caplog.set_level(logging.INFO, logger="Comm")
    r = _USBScanner().scan()
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, [])
    assert messages(caplog) == ["Scan USB", "Scanned 0 USB devices"]


def test_each_scan_replaces_the_records(fake_bridge):
    scanner = _USBScanner()
    fake_bridge.add_device(b"Pikar-4410", b"A", 1)
    assert scanner.scan().RetData == ["A-4410,1,23"]
    fake_bridge.reset()
    fake_bridge.add_device(b"Pikar-4410", b"B", 2)
    assert scanner.scan().RetData == ["B-4410,2,23"]
    assert scanner._recv_queue == ["B-4410,2,23"]


def test_serial_of_other_devices_is_not_decoded(fake_bridge):
    fake_bridge.add_device(b"FT4222 A", b"\xff\xfe", 1)
    fake_bridge.add_device(b"Pikar-4410", b"OK1", 2)
    r = _USBScanner().scan()
    assert (r.RetCode, r.RetData) == (RetCode.OK, ["OK1-4410,2,23"])


@pytest.mark.parametrize(
    "setup, journal_tail",
    [
        # the device-list call fails
        (lambda f: f.fail("list"), [("list",)]),
        # the second record cannot be read: the first device's record is kept
        (lambda f: f.fail("detail", skip=1), [("list",), ("detail", 0, 0), ("detail", 1, 0)]),
        # a description that is no UTF-8 stops the scan there
        (
            lambda f: f.add_device(b"Pikar-4410\xff", b"X", 9),
            [("list",), ("detail", 0, 0), ("detail", 1, 0)],
        ),
        # so does a converter module whose serial number is no UTF-8
        (
            lambda f: f.add_device(b"Pikar-4410", b"\xc3", 9),
            [("list",), ("detail", 0, 0), ("detail", 1, 0)],
        ),
    ],
    ids=["list fails", "record fails", "undecodable description", "undecodable serial"],
)
def test_failure_during_the_walk_keeps_earlier_records(fake_bridge, setup, journal_tail, caplog):
    fake_bridge.add_device(b"Pikar-4410", b"FIRST", 7)
    setup(fake_bridge)
    fake_bridge.add_device(b"Pikar-4410", b"LAST", 8)
    caplog.set_level(logging.ERROR, logger="Comm")
    scanner = _USBScanner()
    r = scanner.scan()
    kept = [] if journal_tail == [("list",)] else ["FIRST-4410,7,23"]
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_USB, "USB scan exception", kept)
    assert scanner._recv_queue == kept
    assert fake_bridge.journal() == journal_tail  # nothing after the failing device is read
    assert [(m.getMessage(), m.exc_info is not None) for m in comm_records(caplog)] == [
        ("USB scan exception", True)
    ]


# The adapter found by name on the dynamic loader's search path; a fresh interpreter, since the
# loader reads LD_LIBRARY_PATH only at start-up.
MARKER_NAME = "libquelvor_marker_lib.so"

SCAN_SCRIPT = textwrap.dedent("""
    from quelvor.linkhub import _USBScanner
    r = _USBScanner().scan()
    print(int(r.RetCode), r.RetMsg, r.RetData)
""")


def scan_in_subprocess(env_updates, cwd):
    env = {k: v for k, v in os.environ.items() if k != LIBRARY_ENV}
    env["PYTHONPATH"] = os.pathsep.join(os.fspath(p) for p in sys.path if p)
    env.update(env_updates)
    out = subprocess.run(
        [sys.executable, "-c", SCAN_SCRIPT],
        env=env,
        cwd=cwd,
        timeout=60,
        capture_output=True,
        text=True,
    )
    assert out.returncode == 0, out.stderr
    return out.stdout.strip()


NOT_FOUND = f"{RetCode.ERROR_METHOD_NOT_FOUND.value} "


@pytest.mark.parametrize(
    "content, search_path, expected",
    [
        ("fake", "lib", f"{RetCode.OK.value} None []"),
        ("junk", "lib", f"{RetCode.ERROR_USB.value} USB scan exception []"),
        ("marker", None, NOT_FOUND),
        ("marker", ".", NOT_FOUND),
        ("marker", ":", NOT_FOUND),
        ("marker", ":/nonexistent", NOT_FOUND),
    ],
    ids=[
        "adapter on the path",
        "broken file on the path",
        "only in the working directory",
        "path entry '.'",
        "empty path entries",
        "empty entry before a missing folder",
    ],
)
def test_adapter_is_searched_for_by_name(content, search_path, expected, tmp_path):
    libdir = tmp_path / "lib"
    libdir.mkdir()
    target = libdir / "libquelvor_ft4222.so"
    marker = tmp_path / "loaded"
    if content == "fake":
        target.symlink_to(fake_library_path())
    elif content == "marker":
        # A library whose constructor writes the marker: loading it at all would show.
        target.symlink_to(fake_library_path(MARKER_NAME))
    else:
        target.write_text("junk")
    if search_path == "lib":
        env, cwd = {"LD_LIBRARY_PATH": str(libdir)}, tmp_path
    else:
        # The working directory holds the adapter, but the library never looks there, not
        # even when the search path names it.
        env = {} if search_path is None else {"LD_LIBRARY_PATH": search_path}
        cwd = libdir
    env["QUELVOR_MARKER_FILE"] = str(marker)
    result = scan_in_subprocess(env, cwd=cwd)
    assert result.startswith(expected)
    if expected == NOT_FOUND:
        assert "FT4222 module not found" in result
        assert not marker.exists()


def test_relative_library_setting_is_refused_unloaded(tmp_path):
    (tmp_path / "libquelvor_ft4222.so").symlink_to(fake_library_path(MARKER_NAME))
    marker = tmp_path / "loaded"
    env = {LIBRARY_ENV: "libquelvor_ft4222.so", "QUELVOR_MARKER_FILE": str(marker)}
    result = scan_in_subprocess(env, cwd=tmp_path)
    assert result.startswith(NOT_FOUND)
    assert not marker.exists()
