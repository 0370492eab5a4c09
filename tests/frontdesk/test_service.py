"""Construction and working folders: the folders made and registered, the start-up lines, the
service that reports it did not start, setRootDirectory and the version query."""

import logging
import os

import pytest
import quelvor.frontdesk as frontdesk_module
from fd_support import ECHO_TYPE, scan_callback
from quelvor.commonkit import RetCode, _Utils
from quelvor.frontdesk import FrontDesk
from quelvor.linkhub import LinkHub, QRNWebCommService


def folders(root):
    return {
        "root_directory": str(root),
        "files_dir": os.path.join(str(root), "files"),
        "log_dir": os.path.join(str(root), "quelvor_log"),
    }


def test_construction_makes_and_registers_folders(workdir, fd_log, fake_hub):
    root = workdir / "w"
    fd = FrontDesk(working_root=str(root))
    assert fd.running is True
    assert (root / "files").is_dir() and (root / "quelvor_log").is_dir()
    assert fd.getRootDirectory().RetData == folders(root)
    assert (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir()) == tuple(
        folders(root).values()
    )
    assert fd_log(logging.INFO) == [
        "========= QVLService v%s - local =========" % fd.version,
        f"Working Root directory: {root}",
        f"Files        directory: {root}/files",
        f"Log file     directory: {root}/quelvor_log",
        "Init successfully",
    ]
    assert fd.web_client_id is None
    assert isinstance(fd._FrontDesk__comm, fake_hub)
    ver = fd.queryQuelvorVer()
    assert ver.RetCode is RetCode.OK and ver.RetMsg is None and ver.RetData == fd.version


@pytest.mark.parametrize("given", [None, "", ".", "./"])
def test_working_root_defaults_to_current_directory(workdir, given, fake_hub):
    fd = FrontDesk(working_root=given)
    assert fd.getRootDirectory().RetData == folders(workdir)


def test_relative_root_keeps_parent_steps(workdir, fake_hub):
    (workdir / "a").mkdir()
    fd = FrontDesk(working_root="a/./../b")
    assert fd.getRootDirectory().RetData["root_directory"] == f"{workdir}/a/../b"


def test_file_in_the_way_stops_construction(workdir, capsys, fake_hub):
    (workdir / "files").write_text("not a folder")
    fd = FrontDesk()
    assert fd.running is False
    out = capsys.readouterr().out
    assert out == (
        f"Wrong permission to create {workdir}/files! please check your permission -> init failed\n"
    )
    assert "_FrontDesk__comm" not in vars(fd) and fake_hub.instances == []
    del fd  # a service that did not start tears down without error


def test_logging_configuration_writes_into_the_log_folder(workdir, fake_hub):
    FrontDesk(working_root=str(workdir))
    logging.getLogger("FrontDesk").warning("into the file")
    for h in logging.getLogger("FrontDesk").handlers:
        h.flush()
    assert "into the file" in (workdir / "quelvor_log" / "quelvor.log").read_text()


@pytest.mark.parametrize(
    "callback, client, banner, logger, link",
    [
        (None, "", "local", "FrontDesk", "LinkHub"),
        (lambda *a: None, "cid", "web", "FrontDeskJson", "QRNWebCommService"),
        (None, "cid", "local", "FrontDeskJson", "LinkHub"),
        (lambda *a: None, None, "web", "FrontDesk", "QRNWebCommService"),
    ],
)
def test_the_two_web_flags(workdir, fd_log, callback, client, banner, logger, link):
    fd = FrontDesk(callback, client)
    assert fd_log(logging.INFO, name=logger)[0].endswith(f" - {banner} =========")
    comm = fd._FrontDesk__comm
    assert isinstance(comm, {"LinkHub": LinkHub, "QRNWebCommService": QRNWebCommService}[link])
    if client:
        record = [r for r in fd_log.records() if r.name == "FrontDeskJson"][0]
        assert record.user == client


def test_set_root_directory(workdir, fd_log, fake_hub):
    fd = FrontDesk(working_root=str(workdir / "old"))
    new = workdir / "new"
    r = fd.setRootDirectory(str(new), "my_files", "my_logs")
    expected = {
        "root_directory": str(new),
        "files_dir": f"{new}/my_files",
        "log_dir": f"{new}/my_logs",
    }
    assert r.RetCode is RetCode.OK and r.RetData == expected
    assert fd.getRootDirectory().RetData == expected
    assert _Utils._get_files_dir() == f"{new}/my_files"
    assert fd_log(logging.INFO)[-4:] == [
        "Directories updated:",
        f"  Root directory: {workdir}/old -> {new}",
        f"  Files dir: {workdir}/old/files -> {new}/my_files",
        f"  Log dir: {workdir}/old/quelvor_log -> {new}/my_logs",
    ]
    assert fd.setRootDirectory().RetData == folders(workdir)


@pytest.mark.parametrize(
    "blocked, args, message",
    [
        ("x/files", ("x",), "Failed to create files directory: {w}/x/files"),
        ("x/quelvor_log", ("x",), "Failed to create log directory: {w}/x/quelvor_log"),
        (
            None,
            ("x", 5),
            "Error setting working directories: join() argument must be str, bytes, or "
            "os.PathLike object, not 'int'",
        ),
        (
            None,
            ("x", "files", None),
            "Error setting working directories: join() argument must be str, bytes, or "
            "os.PathLike object, not 'NoneType'",
        ),
        (
            None,
            ("x", b"files"),
            "Error setting working directories: Can't mix strings and bytes in path components",
        ),
    ],
)
def test_set_root_directory_failures_leave_fields(workdir, fake_hub, blocked, args, message):
    fd = FrontDesk()
    before = fd.getRootDirectory().RetData
    if blocked:
        (workdir / blocked).parent.mkdir(parents=True, exist_ok=True)
        (workdir / blocked).write_text("")
    r = fd.setRootDirectory(str(workdir / args[0]), *args[1:])
    assert r.RetCode is RetCode.ERROR
    assert r.RetMsg == message.format(w=workdir)
    assert fd.getRootDirectory().RetData == before
    if blocked == "x/quelvor_log":
        assert (workdir / "x" / "files").is_dir()


def test_create_directory(workdir, capsys, fd_log, fake_hub):
    fd = FrontDesk()
    assert fd._createDirectory(str(workdir / "a" / "b")) is True
    assert fd._createDirectory(str(workdir / "a" / "b")) is True
    (workdir / "f").write_text("")
    assert fd._createDirectory(str(workdir / "f")) is False
    assert fd_log(logging.ERROR) == [
        f"Error creating directory '{workdir}/f': [Errno 17] File exists: '{workdir}/f'"
    ]
    assert "Wrong permission to create" in capsys.readouterr().out


def test_web_callback_without_client_id(workdir, web, fake_hub):
    fd = FrontDesk(web)
    assert fd.running is True and fd.web_client_id is None
    comm = fd._FrontDesk__comm
    assert type(comm) is QRNWebCommService
    assert comm._QRNWebCommService__web_client_id is None
    assert comm._QRNWebCommService__web_callback is web
    with pytest.raises(TypeError):  # a web connection needs a client id
        comm.initDeviceConn("S1")
    # the service takes the local path, which the web link service cannot serve
    fd.scanDevices(callback=scan_callback([f"S1,a,{ECHO_TYPE}"]))
    for args in [("S1",), ("S2", "a", ECHO_TYPE)]:
        r = fd.initDev(*args)
        assert r.RetCode is RetCode.ERROR_INIT_OBJECT and r.RetMsg == "Dev init exception"
    assert fd._FrontDesk__deviceList == {} and web.calls == []
    # a script still cannot build the web link service without a client id
    for make in (lambda: QRNWebCommService(web), lambda: QRNWebCommService(web, None)):
        with pytest.raises(TypeError):
            make()


def test_web_link_service_named_by_the_module_gets_the_client_id(workdir, web, monkeypatch):
    made = []

    class Recorder:
        def __init__(self, *args):
            made.append(args)

    monkeypatch.setattr(frontdesk_module, "QRNWebCommService", Recorder)
    for client in (None, "cid"):
        assert isinstance(FrontDesk(web, client)._FrontDesk__comm, Recorder)
    assert made == [(web, None), (web, "cid")]


def test_dealloc_only_marks_stopped(workdir, fake_hub):
    fd = FrontDesk()
    fd.__dealloc__()
    assert fd.running is False
    assert fd.getScanInfo().RetCode is RetCode.OK
