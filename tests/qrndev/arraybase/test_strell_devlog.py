"""The device log dump against the simulated box: the file's exact bytes, 7-bit filtering and
escapes, a silent device, a device that closes the link, an endless stream cut at its limit, the
export folder, a serial number that would leave the folder, and the link's read time-out put
back afterwards; a dump cut short (at its limit, by the device, by Ctrl-C) says so and resets the
link, and a link planted at the dump's name is never followed."""

import glob
import os
import pathlib
import time

import pytest
from quelvor.commonkit import RetCode
from sim.beamformer_sim import BeamformerSim
from sim.child import interrupt_child
from sim.tcp_device import CLOSE, SILENT, chunks
from sim.timeouts import ANSWER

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
    assert box.conn._TCPConn__TIMEOUT == ANSWER
    assert box.dev.queryMAC().RetCode is RetCode.OK


def cut_footer(why):
    return b"\n" + b"-" * 27 + b"\nexport cut short: " + why.encode() + b"\n"


@pytest.mark.parametrize(
    "answer, limit, code, message, why",
    [
        (
            chunks(*([b"x" * 1000] * 200), pause=0.001),
            4000,
            RetCode.WARNING,
            "Device log dump stopped at its limit (4000 bytes, 120 s)",
            "stopped at its limit (4000 bytes, 120 s)",
        ),
        (
            chunks(b"bye", then=CLOSE),
            None,
            RetCode.ERROR_EXPORT_LOG,
            "Device log dump cut short: TCP connection closed by peer",
            "TCP connection closed by peer",
        ),
    ],
    ids=["endless-stream-at-its-limit", "device-closes-mid-dump"],
)
def test_a_dump_cut_short_says_so_and_later_commands_get_their_own_replies(
    make_box, tmp_path, answer, limit, code, message, why
):
    box = make_box(init=False)
    if limit is not None:
        box.dev._dump_max_bytes = limit
    box.sim.dump_answer = answer
    r = box.dev.exportDevLog(str(tmp_path))
    assert (r.RetCode, r.RetMsg) == (code, message)
    _, data = dump_file(tmp_path)
    assert data.startswith(HEADER) and data.endswith(cut_footer(why))
    assert b"export completed" not in data
    if limit is not None:
        assert limit <= len(data) - len(HEADER) - len(cut_footer(why)) < limit + 2000
    # The device may still be streaming its log on the old link: every later command answers
    # on a new one, with its own reply, and the read time-out is the one from before.
    for _ in range(3):
        mac = box.dev.queryMAC()
        assert (mac.RetCode, mac.RetData) == (RetCode.OK, box.sim.mac)
    assert box.conn._TCPConn__TIMEOUT == ANSWER
    assert box.conn._TCPConn__TCPsocket.gettimeout() == ANSWER


def test_a_link_planted_at_the_dump_name_is_not_followed(make_box, tmp_path):
    box = make_box(init=False)
    box.sim.dump_answer = chunks(b"device text")
    target = tmp_path / "victim.txt"
    target.write_bytes(b"keep me")
    out = tmp_path / "out"
    out.mkdir()
    # Plant links at the names of this second, the one before (the C library's time() reads a
    # coarse clock that can lag the one Python reads by a few milliseconds) and the next few.
    now = time.time()
    for delta in range(-1, 5):
        stamp = time.strftime("%Y%m%d-%H%M%S", time.localtime(now + delta))
        (out / f"DevLog_D2252E058-28_{stamp}.log").symlink_to(target)
    r = box.dev.exportDevLog(str(out))
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_EXPORT_LOG, "exception")
    assert target.read_bytes() == b"keep me"


def test_a_second_dump_in_the_same_second_extends_the_first(make_box, tmp_path):
    box = make_box(init=False)
    box.sim.dump_answer = chunks(b"one")
    for _ in range(20):  # two exports that fall within one second
        for f in tmp_path.glob("DevLog_*.log"):
            f.unlink()
        assert box.dev.exportDevLog(str(tmp_path)).RetCode is RetCode.OK
        assert box.dev.exportDevLog(str(tmp_path)).RetCode is RetCode.OK
        if len(list(tmp_path.glob("DevLog_*.log"))) == 1:
            break
    _, data = dump_file(tmp_path)
    assert data == (HEADER + b"one" + FOOTER) * 2


def test_export_folder(make_box, tmp_path, monkeypatch):
    box = make_box(init=False)
    box.sim.dump_answer = SILENT
    monkeypatch.chdir(tmp_path)
    assert box.dev.exportDevLog("newdir").RetCode is RetCode.OK
    assert dump_file(tmp_path / "newdir")
    r = box.dev.exportDevLog("missing/newdir")
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_EXPORT_LOG, "exception")


class Folder:
    """A script's path-like object."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


# The export folder in each form a folder path takes (os.fspath): the file goes into it, and no
# folder is named after the object's text form.
FOLDERS = {
    "str": str,
    "bytes": os.fsencode,
    "Path": pathlib.Path,
    "fspath str": Folder,
    "fspath bytes": lambda p: Folder(os.fsencode(p)),
}


@pytest.mark.parametrize("form", FOLDERS)
def test_the_export_folder_is_any_folder_path(make_box, tmp_path, monkeypatch, form):
    box = make_box(init=False)
    box.sim.dump_answer = chunks(b"abc")
    monkeypatch.chdir(tmp_path)
    assert box.dev.exportDevLog(FOLDERS[form](str(tmp_path / "out"))).RetCode is RetCode.OK
    assert dump_file(tmp_path / "out")[1] == HEADER + b"abc" + FOOTER
    assert os.listdir(tmp_path) == ["out"]


@pytest.mark.parametrize(
    "folder, text",
    [
        (5, "expected str, bytes or os.PathLike object, not int"),
        (None, "expected str, bytes or os.PathLike object, not NoneType"),
        (Folder(5), "expected Folder.__fspath__() to return str or bytes, not int"),
        ("a\0b", "embedded null byte"),
        ("\ud800", "surrogates not allowed"),
    ],
)
def test_what_is_no_folder_path_fails_the_export(
    make_box, tmp_path, monkeypatch, caplog, folder, text
):
    """os.fspath's refusal is a failure of the export, handled as every other: the result
    ERROR_EXPORT_LOG "exception", logged with its trace; nothing made, nothing sent."""
    box = make_box(init=False)
    box.sim.dump_answer = SILENT
    monkeypatch.chdir(tmp_path)
    r = box.dev.exportDevLog(folder)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_EXPORT_LOG, "exception")
    failures = [rec for rec in caplog.records if rec.getMessage().endswith("] exception")]
    assert len(failures) == 1 and failures[0].levelname == "ERROR"
    assert failures[0].exc_info and text in str(failures[0].exc_info[1])
    assert os.listdir(tmp_path) == [] and box.sent() == []


def test_an_interrupt_while_reading_the_folder_passes_through(make_box, tmp_path):
    class Stops:
        def __fspath__(self):
            raise KeyboardInterrupt

    box = make_box(init=False)
    with pytest.raises(KeyboardInterrupt):
        box.dev.exportDevLog(Stops())
    assert box.sent() == []


def test_a_serial_number_cannot_leave_the_folder(make_box, tmp_path):
    box = make_box(init=False, sn="../../evil/x")
    box.sim.dump_answer = SILENT
    (tmp_path / "out").mkdir()
    assert box.dev.exportDevLog(str(tmp_path / "out")).RetCode is RetCode.OK
    name, _ = dump_file(tmp_path / "out")
    assert "/" not in name and ".." not in name
    assert not glob.glob(str(tmp_path / "**" / "evil*"), recursive=True)


def test_ctrl_c_during_a_dump_resets_the_link(tmp_path):
    sim = BeamformerSim(chains=[1], fw="1.2.10", ic_order=[0], sn="D2252E058-28").start()
    # A dump that streams for far longer than the test waits.
    sim.dump_answer = chunks(*([b"log line\\n" * 100] * 100000), pause=0.001)
    try:
        run = interrupt_child(
            f"""
            from quelvor.linkhub import _TCPConn
            from quelvor.qrndev.arraybase import Strell
            conn = _TCPConn("{sim.host}")
            assert conn.initConnection()
            conn.setConnTimeout({ANSWER})
            dev = Strell("D2252E058-28", "{sim.host}", 1, conn)
            dev._num_board, dev._chain_ic_map, dev._ic_order = 1, [1], [0]
            if not blocked(lambda: dev.exportDevLog({str(tmp_path)!r})):
                sys.exit(3)
            for _ in range(2):
                r = dev.queryMAC()
                print("mac:", r.RetCode.name, r.RetData, flush=True)
            print("timeout:", conn._TCPConn__TIMEOUT, flush=True)
            """,
            settle=0.5,
        )
    finally:
        sim.stop()
    assert run.code == 0 and run.interrupted, (run.out, run.err)
    # Well before the dump's own limit (120 s) would have ended it.
    assert run.took < 10, run.took
    assert run.out.count(f"mac: OK {sim.mac}") == 2, run.out
    assert f"timeout: {ANSWER}" in run.out
    _, data = dump_file(tmp_path)
    assert data.startswith(HEADER + b"log line\n") and data.endswith(cut_footer("interrupted"))
