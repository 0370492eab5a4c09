"""The device log dump against the simulated box: the file's exact bytes, 7-bit filtering and
escapes, a silent device, a device that closes the link, an endless stream cut at its limit, the
export folder, a serial number that would leave the folder, and the link's read time-out put
back afterwards."""

import glob
import os

import pytest
from quelvor.commonkit import RetCode
from sim.tcp_device import CLOSE, SILENT, chunks

HEADER = b"export started.\n" + b"-" * 27 + b"\r\n"
FOOTER = b"\n" + b"-" * 27 + b"\nexport completed.\n"


def dump_file(folder):
    (path,) = glob.glob(os.path.join(str(folder), "DevLog_*.log"))
    with open(path, "rb") as f:
        return os.path.basename(path), f.read()


@pytest.mark.parametrize(
    "answer, text",
    [
        (SILENT, b""),
        (chunks(b"abc\xe9def"), b"abcdef"),
        (chunks(b"a\\nb"), b"a\nb"),
        (chunks(b"first ", b"second"), b"first second"),
        (chunks(b"bye", then=CLOSE), b"bye"),
    ],
)
def test_dump_file_bytes(make_box, tmp_path, answer, text):
    box = make_box(init=False)
    box.sim.dump_answer = answer
    r = box.dev.exportDevLog(str(tmp_path))
    assert r.RetCode is RetCode.OK
    name, data = dump_file(tmp_path)
    assert name.startswith("DevLog_D2252E058-28_") and len(name) == len(
        "DevLog_D2252E058-28_20261214-080414.log"
    )
    assert data == HEADER + text + FOOTER
    assert box.sent() == ["DUMP_LOG 127"]


def test_the_read_timeout_is_put_back(make_box, tmp_path):
    box = make_box(init=False)
    box.sim.dump_answer = SILENT
    box.dev.exportDevLog(str(tmp_path))
    assert box.conn._TCPConn__TIMEOUT == 0.3
    assert box.dev.queryMAC().RetCode is RetCode.OK


def test_an_endless_stream_stops_at_the_limit(make_box, tmp_path):
    box = make_box(init=False)
    box.dev._dump_max_bytes = 4000
    box.sim.dump_answer = chunks(*([b"x" * 1000] * 20), pause=0.001)
    r = box.dev.exportDevLog(str(tmp_path))
    assert r.RetCode is RetCode.WARNING and "limit" in r.RetMsg
    _, data = dump_file(tmp_path)
    assert data.startswith(HEADER) and data.endswith(FOOTER)
    assert 4000 <= len(data) - len(HEADER) - len(FOOTER) < 6000


def test_export_folder(make_box, tmp_path, monkeypatch):
    box = make_box(init=False)
    box.sim.dump_answer = SILENT
    monkeypatch.chdir(tmp_path)
    assert box.dev.exportDevLog("newdir").RetCode is RetCode.OK
    assert dump_file(tmp_path / "newdir")
    r = box.dev.exportDevLog("missing/newdir")
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_EXPORT_LOG, "exception")


def test_a_serial_number_cannot_leave_the_folder(make_box, tmp_path):
    box = make_box(init=False, sn="../../evil/x")
    box.sim.dump_answer = SILENT
    (tmp_path / "out").mkdir()
    assert box.dev.exportDevLog(str(tmp_path / "out")).RetCode is RetCode.OK
    name, _ = dump_file(tmp_path / "out")
    assert "/" not in name and ".." not in name
    assert not glob.glob(str(tmp_path / "**" / "evil*"), recursive=True)
