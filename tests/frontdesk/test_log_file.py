"""The package's log files in the working root's log folder: opened for appending without
following a link planted at their names. Whatever stands there that is not a file of this
user's own (a link to a file outside the root, a dangling link, a second name of an outside
file, a folder) is left as it is: the service still starts, its records still reach the
script's own handlers, one line on standard error says that the file's lines are dropped, and
nothing outside the root is written or made. Rotation keeps working and never writes through a
link either."""

import logging
import logging.handlers
import os

import pytest
from quelvor._native import QRNLogging as native_logging
from quelvor.frontdesk import FrontDesk

DROPPED = "Log file not opened, its log lines are dropped: "


def refusal(path):
    return f"{DROPPED}a link, or a file that is not this user's own, stands at '{path}'"


def plant_link(path, outside):
    path.symlink_to(outside.file)


def plant_dangling(path, outside):
    path.symlink_to(outside.folder / "made-by-the-log.txt")


def plant_hard_link(path, outside):
    os.link(outside.file, path)


def plant_folder_link(path, outside):
    path.symlink_to(outside.folder, target_is_directory=True)


def plant_folder(path, outside):
    path.mkdir()


# (what stands at the log file's name, the line on standard error)
PLANTED = {
    "link to an outside file": (plant_link, refusal),
    "dangling link": (plant_dangling, refusal),
    "hard link of an outside file": (plant_hard_link, refusal),
    "link to a folder": (plant_folder_link, refusal),
    "folder": (plant_folder, lambda p: f"{DROPPED}[Errno 21] Is a directory: '{p}'"),
}


class Outside:
    """A file outside the working root, and the check that nothing changed out there."""

    def __init__(self, folder):
        folder.mkdir()
        self.folder, self.file = folder, folder / "victim.txt"
        self.file.write_text("keep me\n")
        self.file.chmod(0o640)
        self.names = sorted(os.listdir(folder))

    def untouched(self):
        assert self.file.read_text() == "keep me\n"
        assert self.file.stat().st_mode & 0o777 == 0o640
        assert sorted(os.listdir(self.folder)) == self.names


@pytest.fixture
def outside(tmp_path):
    return Outside(tmp_path / "outside")


def flush_package_handlers():
    for name in ("FrontDesk", "FrontDeskJson"):
        for h in logging.getLogger(name).handlers:
            h.flush()


@pytest.mark.parametrize("log_name", ["quelvor.log", "quelvor_web.log"])
@pytest.mark.parametrize("planted", list(PLANTED))
def test_what_is_planted_at_a_log_files_name_is_never_written(
    tmp_path, outside, capfd, caplog, fake_hub, planted, log_name
):
    root = tmp_path / "root"
    (root / "quelvor_log").mkdir(parents=True)
    path = root / "quelvor_log" / log_name
    plant, line = PLANTED[planted]
    plant(path, outside)
    kind = os.lstat(path).st_mode

    caplog.set_level(logging.INFO)
    fd = FrontDesk(working_root=str(root))
    assert fd.running is True
    for name in ("FrontDesk", "FrontDeskJson"):  # the web file's lines name their client
        for i in range(33):
            logging.getLogger(name).error("line %d of %s", i, name, extra={"user": "client"})
    flush_package_handlers()

    outside.untouched()
    assert os.lstat(path).st_mode == kind  # the link or folder stays what it was
    err = capfd.readouterr().err
    assert err.splitlines() == [line(path)]
    # The records reach the script's handlers still, and the other log file is written.
    assert caplog.messages.count("line 32 of FrontDesk") == 1
    other = root / "quelvor_log" / ({"quelvor.log", "quelvor_web.log"} - {log_name}).pop()
    assert "line 32 of" in other.read_text()


def test_an_earlier_log_file_of_our_own_is_extended(tmp_path, capfd, fake_hub):
    path = tmp_path / "quelvor_log" / "quelvor.log"
    path.parent.mkdir()
    path.write_text("earlier line\n")
    FrontDesk(working_root=str(tmp_path))
    logging.getLogger("FrontDesk").warning("later line")
    flush_package_handlers()
    text = path.read_text()
    assert text.startswith("earlier line\n") and text.endswith(" [WARNING] later line\n")
    assert capfd.readouterr().err == ""


def test_rotation_renames_files_and_never_writes_through_a_link(tmp_path, outside, capfd):
    log = tmp_path / "quelvor.log"
    (tmp_path / "quelvor.log.1").symlink_to(outside.file)  # replaced as a name, never written
    cls = native_logging._LogFileHandler  # the class the package's configuration names
    assert issubclass(cls, logging.handlers.RotatingFileHandler)
    handler = cls(str(log), maxBytes=200, backupCount=2, encoding="utf-8")
    logger = logging.getLogger("quelvor-test-rotation")
    logger.propagate = False
    logger.addHandler(handler)
    try:
        for i in range(12):
            logger.error("record %02d %s", i, "x" * 40)
    finally:
        logger.removeHandler(handler)
        handler.close()
    outside.untouched()
    names = sorted(p.name for p in tmp_path.iterdir() if p.name.startswith("quelvor.log"))
    assert names == ["quelvor.log", "quelvor.log.1", "quelvor.log.2"]
    assert not (tmp_path / "quelvor.log.1").is_symlink()
    assert "record 11" in log.read_text()
    assert capfd.readouterr().err == ""
