"""The package's log files in the working root's log folder: opened for appending without
following a link planted at their names or at the folder's. Whatever stands there that is not a
file of this user's own (a link to a file outside the root, a dangling link, a second name of an
outside file, a folder, a link in place of the log folder that another user could have planted)
is left as it is: the service still starts, its records still reach the script's own handlers,
one line on standard error says that the file's lines are dropped, and nothing outside the root
is written or made. A log folder that is the user's own link (to another disk, say) is followed
when its whole way, from the root down, is the user's own: every folder and link on it the
user's or root's, no folder on it that another user can write but root's sticky ones (as /tmp),
whose next step is then the user's own, and the folder reached writable by the user alone; a
refusal names what on the way failed and why, as root and as another user. A plain log folder
is taken as ever.
Rotation keeps working and never writes through a link either. A file swapped, deleted or moved
away while the handler writes it is checked again before the next record, as at the first open:
no line goes past the size limit into a file nobody sees. A refused file is tried again at a
later record, and written on once it is fit again, with one line on standard error when it
stops and one when it resumes; a second name given to the open file stops nothing. The
service's last line reaches the file at the script's end, when the interpreter reopens it while
it finalizes."""

import dataclasses
import io
import logging
import logging.handlers
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import threading
import weakref

import pytest
from fd_support import ECHO_TYPE
from quelvor._native import QRNLogging as native_logging
from quelvor.frontdesk import FrontDesk
from sim.child import run_child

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


# Text of a script's that has no UTF-8 form (a lone surrogate), as each call puts it into a
# record: (the call, given the service; the package's log file; the line written there).
UNENCODABLE = {
    "DeInitDev": (
        lambda fd: fd.DeInitDev("SN\ud800"),
        "quelvor.log",
        " - FrontDesk [ERROR] [DeInit] Can not find sn: SN\\ud800",
    ),
    "getScanInfo": (
        lambda fd: fd.getScanInfo("SN\ud800"),
        "quelvor.log",
        " - FrontDesk [ERROR] CAN NOT find key:'SN\\ud800' from scan result",
    ),
    "initDev by a scanned serial number": (
        lambda fd: fd.initDev("SN\ud800"),
        "quelvor.log",
        " - FrontDesk [ERROR] CAN NOT find key:'SN\\ud800' from scan result",
    ),
    "initDev by an address": (
        lambda fd: fd.initDev("SN1", "addr\udcff", ECHO_TYPE),
        "quelvor.log",
        f" - FrontDesk [INFO] Directly init device: SN1 with address: addr\\udcff, dev_type: "
        f"{ECHO_TYPE}",
    ),
    "a forwarded call": (
        lambda fd: fd._ping("SN\ud800"),
        "quelvor.log",
        " - FrontDesk [ERROR] Can not find sn: SN\\ud800",
    ),
    "a web record of a client id": (
        lambda fd: logging.getLogger("FrontDeskJson").error("reply", extra={"user": "c\ud800"}),
        "quelvor_web.log",
        " - FrontDeskJson [ERROR] [c\\ud800] reply",
    ),
}


@pytest.mark.parametrize("case", list(UNENCODABLE))
def test_text_without_a_utf8_form_is_written_escaped(tmp_path, capfd, caplog, fake_hub, case):
    call, log_name, line = UNENCODABLE[case]
    caplog.set_level(logging.INFO, logger="FrontDesk")
    fd = FrontDesk(working_root=str(tmp_path))
    call(fd)
    logging.getLogger("FrontDesk").warning("the record after it")
    flush_package_handlers()
    lines = (tmp_path / "quelvor_log" / log_name).read_text(encoding="utf-8").splitlines()
    assert [x for x in lines if x.endswith(line)], lines
    # Nothing lost: the file goes on with later records, and standard error has no traceback.
    if log_name == "quelvor.log":
        assert lines[-1].endswith(" - FrontDesk [WARNING] the record after it"), lines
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


OTHERS_WRITE = "can be written by other users"
NOT_OWN = "belongs to another user"
LINK_NOT_OWN = "is a link of another user"


def folder_refusal(path, at, why):
    """The line of a log folder link whose way fails at the entry at (named as reached)."""
    at = os.path.join(os.path.realpath(os.path.dirname(at)), os.path.basename(at))
    return f"{DROPPED}the log folder of '{path}' is a link, not followed: '{at}' on its way {why}"


RESUMED = "Log file opened again, its log lines are written: '{}'"

OTHER_USER = 65534  # the owner of what another user planted (giving it away needs root)
AS_ROOT = os.geteuid() == 0


def give_away(path):
    os.chown(path, OTHER_USER, -1, follow_symlinks=False)


# (how the log folder's link stands: how the folder holding it is changed, and who the link,
# its target and that folder belong to; where its way fails and why, None when it is followed)
FOLDER_LINKS = {
    "the user's own, in a folder only the user can write": (lambda root, outside: None, None),
    "in a folder others can write": (
        lambda root, outside: root.chmod(0o757),
        (lambda root, outside: root, OTHERS_WRITE),
    ),
    "in a folder its group can write": (
        lambda root, outside: root.chmod(0o775),
        (lambda root, outside: root, OTHERS_WRITE),
    ),
    "of another user": (
        lambda root, outside: give_away(root / "quelvor_log"),
        (lambda root, outside: root / "quelvor_log", LINK_NOT_OWN),
    ),
    "to a folder of another user": (
        lambda root, outside: give_away(outside.folder),
        (lambda root, outside: outside.folder, NOT_OWN),
    ),
    "in a folder of another user": (
        lambda root, outside: give_away(root),
        (lambda root, outside: root, NOT_OWN),
    ),
    "to a folder others can write": (
        lambda root, outside: outside.folder.chmod(0o777),
        (lambda root, outside: outside.folder, OTHERS_WRITE),
    ),
}
ROOT_ONLY = {"of another user", "to a folder of another user", "in a folder of another user"}


@pytest.mark.parametrize("link", list(FOLDER_LINKS))
def test_a_log_folder_link_is_followed_only_when_it_is_the_users_own(
    tmp_path, outside, capfd, caplog, fake_hub, link
):
    if link in ROOT_ONLY and not AS_ROOT:
        pytest.skip("giving a file to another user needs root")
    root = tmp_path / "root"
    root.mkdir()
    root.chmod(0o755)
    logs = root / "quelvor_log"
    logs.symlink_to(outside.folder, target_is_directory=True)
    change, fails = FOLDER_LINKS[link]
    change(root, outside)

    caplog.set_level(logging.INFO)
    fd = FrontDesk(working_root=str(root))
    assert fd.running is True
    for name in ("FrontDesk", "FrontDeskJson"):
        logging.getLogger(name).error("line of %s", name, extra={"user": "client"})
    flush_package_handlers()

    assert logs.is_symlink()
    assert caplog.messages.count("line of FrontDesk") == 1
    err = capfd.readouterr().err.splitlines()
    if fails is None:  # the lines go where the link leads, as into a folder of the root's own
        assert err == []
        assert "[ERROR] line of FrontDesk\n" in (outside.folder / "quelvor.log").read_text()
        assert "[client] line of FrontDeskJson" in (outside.folder / "quelvor_web.log").read_text()
    else:  # refused: one line per log file, naming what failed on the way
        outside.untouched()
        where, why = fails
        at = where(root, outside)
        assert sorted(err) == [
            folder_refusal(logs / "quelvor.log", at, why),
            folder_refusal(logs / "quelvor_web.log", at, why),
        ]


SCRIPT_USER = 65533  # the user a script runs as "as another user" when root runs the tests

# A script that logs through the package's handler into argv[1] as the user argv[2]: it imports
# all it needs first (the interpreter may be root's alone), then gives up root. Between its
# records it waits for a line on standard input, while the test changes the way.
WAY_SCRIPT = """
import logging, os, sys
from quelvor._native import QRNLogging

uid = int(sys.argv[2])
if uid != os.geteuid():
    os.setgroups([])
    os.setresgid(uid, uid, uid)
    os.setresuid(uid, uid, uid)
handler = QRNLogging._LogFileHandler(sys.argv[1], maxBytes=1 << 20, encoding="utf-8")
logger = logging.getLogger("way")
logger.propagate = False
logger.addHandler(handler)
for i in range(5):
    logger.error("before %d", i)
print("ready", flush=True)
sys.stdin.readline()
for i in range(5):
    logger.error("after %d", i)
handler.close()
"""


class Way:
    """Folders and links under a folder every user can reach (pytest's own is root's alone when
    root runs the tests), each the script's user's unless given to root or another user."""

    OWNERS = {"root": 0, "other": OTHER_USER}

    def __init__(self, base, user):
        self.base, self.user = base, user

    def lay_out(self, lines):
        """Each line a folder, "name [mode] [owner]" (0755, the script user's), or a link,
        "name -> target [owner]"."""
        for line in lines:
            name, *rest = line.split()
            path = self.base / name
            if rest[:1] == ["->"]:
                path.symlink_to(self.base / rest[1], target_is_directory=True)
                owners = rest[2:]
            else:
                path.mkdir()
                path.chmod(int(rest[0], 8) if rest else 0o755)
                owners = rest[1:]
            owner = self.OWNERS[owners[0]] if owners else self.user
            os.chown(path, owner, -1, follow_symlinks=False)


def swap_in_a_link_of_another_users(w):
    """Another user, who can write the shared folder, puts a link of theirs in place of the
    user's own folder there."""
    (w.base / "shared" / "mine").rename(w.base / "shared" / "gone")
    w.lay_out(["shared/mine -> private other"])


@dataclasses.dataclass
class WayCase:
    layout: list  # the lines of Way.lay_out
    lands: str | None = None  # where the records go, when the way is followed
    fails: tuple | None = None  # else the entry where it fails (as laid out), and why
    swap: object = None  # what changes between the records, given the Way
    folder: str = "root/quelvor_log"  # the log folder
    needs_root: bool = False  # to give an entry to another user or to root


WAYS = {
    "the user's own link through the user's own folders": WayCase(
        ["root", "mine 700", "mine/logs", "root/quelvor_log -> mine/logs"], lands="mine/logs"
    ),
    "a link chain through a shared 0777 folder": WayCase(
        ["root", "shared 777", "private 700", "shared/hop -> private"]
        + ["root/quelvor_log -> shared/hop"],
        fails=("shared", OTHERS_WRITE),
    ),
    "the user's own folder in a shared one, swapped between records": WayCase(
        ["root", "shared 777", "shared/mine 700", "shared/mine/logs", "private 700"]
        + ["private/logs", "root/quelvor_log -> shared/mine/logs"],
        fails=("shared", OTHERS_WRITE),
        swap=swap_in_a_link_of_another_users,
        needs_root=True,
    ),
    "root's sticky folder, then the user's own": WayCase(
        ["root", "sticky 1777 root", "sticky/mine 700", "sticky/mine/logs"]
        + ["root/quelvor_log -> sticky/mine/logs"],
        lands="sticky/mine/logs",
        needs_root=True,
    ),
    "root's sticky folder, then another user's link": WayCase(
        ["root", "sticky 1777 root", "private 700", "sticky/hop -> private other"]
        + ["root/quelvor_log -> sticky/hop"],
        fails=("sticky/hop", LINK_NOT_OWN),
        needs_root=True,
    ),
    "a link to a folder others can write": WayCase(
        ["root", "open 777", "root/quelvor_log -> open"], fails=("open", OTHERS_WRITE)
    ),
    "a plain log folder in a shared 0777 folder, taken as ever": WayCase(
        ["shared 777", "shared/root", "shared/root/quelvor_log"],
        lands="shared/root/quelvor_log",
        folder="shared/root/quelvor_log",
    ),
}


@pytest.fixture(params=["root", "another user"])
def script_user(request):
    if request.param == "root":
        if not AS_ROOT:
            pytest.skip("needs root to run a script as root")
        return 0
    return SCRIPT_USER if AS_ROOT else os.geteuid()


@pytest.fixture
def reachable_tmp():
    base = pathlib.Path(os.path.realpath(tempfile.mkdtemp(prefix="quelvor-way-")))
    base.chmod(0o755)
    yield base
    shutil.rmtree(base)


@pytest.mark.parametrize("way", list(WAYS))
def test_a_log_folder_link_is_followed_only_along_the_users_own_way(
    reachable_tmp, script_user, way
):
    case = WAYS[way]
    if case.needs_root and not AS_ROOT:
        pytest.skip("needs root to give an entry to another user or to root")
    laid = Way(reachable_tmp, script_user)
    laid.lay_out(case.layout)
    path = reachable_tmp / case.folder / "quelvor.log"

    env = dict(os.environ, PYTHONPATH=os.pathsep.join(os.fspath(p) for p in sys.path if p))
    script = subprocess.Popen(
        [sys.executable, "-c", WAY_SCRIPT, str(path), str(script_user)],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=env,
    )
    try:
        assert script.stdout.readline() == "ready\n"
        if case.swap:
            case.swap(laid)
        out, err = script.communicate("go\n", timeout=60)
    finally:
        script.kill()
        script.wait()
    assert script.returncode == 0, err

    # Every log file made anywhere under the folder, links not followed.
    made = sorted(
        pathlib.Path(folder, name)
        for folder, _, names in os.walk(reachable_tmp)
        for name in names
        if name.startswith("quelvor.log")
    )
    if case.lands:
        assert err == ""
        assert made == [reachable_tmp / case.lands / "quelvor.log"]
        records = [f"{when} {i}" for when in ("before", "after") for i in range(5)]
        assert made[0].read_text().splitlines() == records
        assert made[0].stat().st_uid == script_user
    else:
        at, why = case.fails
        assert err.splitlines() == [folder_refusal(path, reachable_tmp / at, why)]
        assert made == []


LIMIT = 2000  # the handler's maxBytes in the swap cases: a few dozen records


def swap_for_link_to(target):
    def swap(path, outside):
        staged = path.with_name("staged")
        staged.symlink_to(target if target != "outside" else outside.file)
        os.replace(staged, path)  # the open file loses its only name

    return swap


def delete(path, outside):
    path.unlink()


def rename_away(path, outside):
    path.rename(path.with_name("renamed.log"))


def swap_folder_for_planted_link(path, outside):
    path.parent.rename(path.parent.with_name("moved"))
    path.parent.symlink_to(outside.folder, target_is_directory=True)
    path.parent.parent.chmod(0o757)  # where others can write, the link may be theirs


# (what happens to the open log file between two records, the line on standard error: none
# when a new file of our own is made at the name)
SWAPS = {
    "replaced by a link to the null device": (swap_for_link_to(os.devnull), refusal),
    "replaced by a link to an outside file": (swap_for_link_to("outside"), refusal),
    "deleted": (delete, None),
    "renamed away": (rename_away, None),
    "its folder replaced by a link another user could have planted": (
        swap_folder_for_planted_link,
        lambda path: folder_refusal(path, path.parent.parent, OTHERS_WRITE),
    ),
}


@pytest.mark.parametrize("swap", list(SWAPS))
def test_a_log_file_swapped_between_records_is_checked_again(tmp_path, outside, capfd, swap):
    logs = tmp_path / "logs"
    logs.mkdir()
    path = logs / "quelvor.log"
    handler = native_logging._LogFileHandler(str(path), maxBytes=LIMIT, backupCount=2)
    logger = logging.getLogger("quelvor-test-swap")
    logger.propagate = False
    logger.addHandler(handler)
    change, line = SWAPS[swap]
    try:
        for i in range(10):
            logger.error("before %03d %s", i, "x" * 40)
        with open(path, "rb") as old:  # the file the handler writes, whatever its name becomes
            written = old.read()
            change(path, outside)
            for i in range(200):  # five times the limit
                logger.error("after %03d %s", i, "x" * 40)
            handler.flush()
            old.seek(0)
            assert old.read() == written  # not one line more into the file that was swapped
    finally:
        logger.removeHandler(handler)
        handler.close()

    outside.untouched()
    err = capfd.readouterr().err
    if line is None:  # a new file of our own at the name, rotated as usual
        assert err == ""
        assert path.read_text().endswith("\nafter 199 " + "x" * 40 + "\n")
        for kept in logs.iterdir():
            assert kept.stat().st_size <= LIMIT, kept.name
    else:  # refused as at the first open, once
        assert err.splitlines() == [line(path)]
        names = sorted(p.name for p in logs.iterdir())
        assert not any(name.startswith("quelvor.log.") for name in names), names


def for_one_record_a_link(path, outside):
    staged = path.with_name("staged")
    staged.symlink_to(outside.file)
    os.replace(staged, path)  # the file loses its name, as when it was deleted
    return path.unlink


def for_one_record_a_second_name(path, outside):
    second = path.with_name("backup.log")
    os.link(path, second)
    return second.unlink


def for_one_record_swapped_for_a_link(path, outside):
    saved = path.with_name("saved.log")
    os.link(path, saved)
    for_one_record_a_link(path, outside)
    return lambda: os.replace(saved, path)  # the same file back at its name


def for_one_record_a_pipe(path, outside):
    path.unlink()
    os.mkfifo(path)
    return path.unlink


def for_one_record_a_file_of_another_user(path, outside):
    path.unlink()
    path.write_text("theirs\n")
    give_away(path)
    return path.unlink


# (what stands at the log file's name for one record and then goes, whether the file that
# follows is the one written before it, whether that one record is written)
ONE_RECORD = {
    "a link, then nothing": (for_one_record_a_link, False, False),
    "a second name of the file, then none": (for_one_record_a_second_name, True, True),
    "a link, then the same file again": (for_one_record_swapped_for_a_link, True, False),
    "a pipe, then nothing": (for_one_record_a_pipe, False, False),
    "a file of another user, then nothing": (for_one_record_a_file_of_another_user, False, False),
}


def log_to(path, **kwargs):
    handler = native_logging._LogFileHandler(str(path), **kwargs)
    logger = logging.getLogger(f"quelvor-test-{path.parent.name}")
    logger.propagate = False
    logger.handlers = [handler]
    return logger, handler


@pytest.mark.parametrize("planted", list(ONE_RECORD))
def test_a_log_file_refused_for_one_record_is_written_again(tmp_path, outside, capfd, planted):
    if planted == "a file of another user, then nothing" and not AS_ROOT:
        pytest.skip("giving a file to another user needs root")
    path = tmp_path / "quelvor.log"
    logger, handler = log_to(path, maxBytes=1 << 20, backupCount=2)
    plant, same_file, during_written = ONE_RECORD[planted]
    try:
        for i in range(3):
            logger.error("before %d", i)
        undo = plant(path, outside)
        logger.error("during")
        undo()
        for i in range(5):
            logger.error("after %d", i)
        handler.flush()
    finally:
        handler.close()

    outside.untouched()  # nothing written through a link
    text = path.read_text()
    wanted = [f"before {i}" for i in range(3)] if same_file else []
    wanted += ["during"] if during_written else []
    wanted += [f"after {i}" for i in range(5)]
    assert text.splitlines() == wanted
    err = capfd.readouterr().err.splitlines()
    if during_written:  # a second name of the open file is no reason to stop
        assert err == []
    else:  # one line when it stops, whatever stood there, and one when it resumes
        assert len(err) == 2 and err[0].startswith(DROPPED), err
        assert err[1] == RESUMED.format(path)


def test_a_log_file_swapped_for_a_link_and_back_by_a_thread_is_written_once_back(
    tmp_path, outside, capfd
):
    path = tmp_path / "quelvor.log"
    logger, handler = log_to(path, maxBytes=1 << 24, backupCount=2)
    logger.error("first")
    stop = threading.Event()

    def swap():
        saved, staged = path.with_name("saved.log"), path.with_name("staged")
        while not stop.is_set():
            os.link(path, saved)
            staged.symlink_to(outside.file)
            os.replace(staged, path)
            os.replace(saved, path)

    swapper = threading.Thread(target=swap)
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)  # the threads take turns often, so records meet the link
    refused = 0
    swapper.start()
    try:
        for i in range(200_000):  # until the handler was refused a few times
            logger.error("swapping %d", i)
            refused += handler.stream.name == os.devnull
            if refused == 5:
                break
    finally:
        stop.set()
        swapper.join()
        sys.setswitchinterval(interval)
    try:
        for i in range(5):
            logger.error("after %d", i)
        handler.flush()
    finally:
        handler.close()

    assert refused > 0
    outside.untouched()
    lines = path.read_text().splitlines()
    assert lines[0] == "first" and lines[-5:] == [f"after {i}" for i in range(5)]
    # Each stop is followed by its resumption, in turn, and the last one resumed.
    err = capfd.readouterr().err.splitlines()
    assert len(err) >= 2 and len(err) % 2 == 0
    assert err[0::2] == [refusal(path)] * (len(err) // 2)
    assert err[1::2] == [RESUMED.format(path)] * (len(err) // 2)


# What lets go of the handler's stream: its own close, logging's shutdown (which closes every
# handler at the exit), a rollover.
LETTING_GO = {
    "close": lambda handler: handler.close(),
    "logging's shutdown": lambda handler: logging.shutdown([weakref.ref(handler)]),
    "a rollover": lambda handler: handler.doRollover(),
}


@pytest.mark.parametrize("scripts_stream", [False, True], ids=["its own stream", "the script's"])
@pytest.mark.parametrize("let_go", list(LETTING_GO))
def test_the_handler_closes_only_a_stream_it_opened(tmp_path, let_go, scripts_stream):
    logger, handler = log_to(tmp_path / "quelvor.log", maxBytes=200, backupCount=2)
    mine = open(tmp_path / "mine.log", "a")
    if scripts_stream:
        handler.setStream(mine)
    try:
        for i in range(10):  # three times the size limit
            logger.error("record %d %s", i, "x" * 40)
        stream = handler.stream  # the script's, or the file the handler writes now
        LETTING_GO[let_go](handler)
        assert stream.closed is not scripts_stream
    finally:
        handler.close()
        mine.close()
    if scripts_stream:  # every record, and never a rollover, which would close it
        lines = (tmp_path / "mine.log").read_text().splitlines()
        assert lines == [f"record {i} {'x' * 40}" for i in range(10)]


# A stream the script gave the handler stays its stream until the script gives another or
# closes the handler: an explicit rollover in between rotates no file and keeps the stream.
@pytest.mark.parametrize("kind", ["file", "text buffer"])
def test_a_rollover_keeps_the_scripts_stream_and_rotates_nothing(tmp_path, kind):
    path = tmp_path / "quelvor.log"
    logger, handler = log_to(path, maxBytes=200, backupCount=2)
    logger.error("the handler's own record")
    mine = open(tmp_path / "mine.log", "w+") if kind == "file" else io.StringIO()
    try:
        handler.setStream(mine)
        logger.error("record before the rollover")
        handler.doRollover()
        logger.error("record after the rollover")
        assert handler.stream is mine and not mine.closed
        handler.close()
        assert not mine.closed
        mine.seek(0)
        assert mine.read().splitlines() == [
            "record before the rollover",
            "record after the rollover",
        ]
    finally:
        handler.close()
        mine.close()
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith("quelvor.log")) == [
        "quelvor.log"
    ]
    assert path.read_text() == "the handler's own record\n"


# Standard error given to the handler, as a regular file (python x.py 2>err.log) or a pipe: the
# records reach it, it stays open for the script after them, and at the exit.
SCRIPTS_STDERR = """
    import logging, sys
    from quelvor._native import QRNLogging
    handler = QRNLogging._LogFileHandler({log!r}, maxBytes=200, backupCount=2)
    handler.setStream(sys.stderr)
    logger = logging.getLogger("app")
    logger.propagate = False
    logger.addHandler(handler)
    for i in range(10):
        logger.error("record %d", i)
    print("after the records", file=sys.stderr, flush=True)
    print("stderr closed:", sys.stderr.closed, flush=True)
"""


@pytest.mark.parametrize("kind", ["regular file", "pipe"])
def test_standard_error_given_to_the_handler_stays_open(tmp_path, kind):
    log = tmp_path / "quelvor.log"
    err_file = tmp_path / "err.log"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(os.fspath(p) for p in sys.path if p))
    script = textwrap.dedent(SCRIPTS_STDERR).format(log=str(log))
    with open(err_file, "w") as err:
        done = subprocess.run(
            [sys.executable, "-c", script],
            stdout=subprocess.PIPE,
            stderr=err if kind == "regular file" else subprocess.PIPE,
            text=True,
            env=env,
            timeout=60,
        )
    written = err_file.read_text() if kind == "regular file" else done.stderr
    assert done.returncode == 0, written
    assert done.stdout == "stderr closed: False\n"
    assert written.splitlines() == [f"record {i}" for i in range(10)] + ["after the records"]
    assert log.read_text() == ""


def test_a_scripts_last_line_at_debug_reaches_the_file_at_its_end(tmp_path):
    # The guide's first pattern at DEBUG: the service of a module-level FrontDesk logs its
    # last line while the interpreter finalizes, after logging's shutdown closed the file.
    run = run_child(
        f"""
        import logging
        logging.basicConfig(level=logging.DEBUG)
        from quelvor.frontdesk import FrontDesk
        fd = FrontDesk(working_root={str(tmp_path)!r})
        """
    )
    assert run.code == 0, run.err
    assert "Logging error" not in run.err, run.err
    assert "DeInit Quelvor Service" in run.err  # the console handler had it as well
    lines = (tmp_path / "quelvor_log" / "quelvor.log").read_text().splitlines()
    assert lines[-1].endswith(" - FrontDesk [DEBUG] DeInit Quelvor Service"), lines[-3:]


def strace_works():
    if shutil.which("strace") is None:
        return False
    done = subprocess.run(["strace", "-o", os.devnull, "true"], capture_output=True, timeout=30)
    return done.returncode == 0


@pytest.mark.skipif(not strace_works(), reason="needs strace, with tracing allowed")
def test_an_open_the_text_layer_refuses_closes_the_descriptor_once(tmp_path):
    path = tmp_path / "quelvor.log"
    trace = tmp_path / "trace"
    script = f"""
        from quelvor._native import QRNLogging
        try:
            QRNLogging._LogFileHandler({str(path)!r}, encoding="no-such-codec")
        except LookupError as e:
            print("refused:", e)
        """
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(os.fspath(p) for p in sys.path if p))
    done = subprocess.run(
        ["strace", "-qq", "-e", "trace=open,openat,close", "-o", str(trace), sys.executable]
        + ["-c", textwrap.dedent(script)],
        capture_output=True,
        text=True,
        env=env,
        timeout=60,
    )
    assert done.stdout == "refused: unknown encoding: no-such-codec\n", done.stderr
    # The closes of the log file's descriptor from its open to its next reuse: exactly one.
    opened, closes = None, []
    for call in trace.read_text().splitlines():
        result = re.search(r"= (-?\d+)", call)
        if opened is None:
            if 'quelvor.log"' in call and result and int(result.group(1)) >= 0:
                opened = int(result.group(1))
        elif call.startswith(f"close({opened})"):
            closes.append(call)
        elif result and int(result.group(1)) == opened:
            break
    assert opened is not None
    assert len(closes) == 1 and closes[0].endswith("= 0"), closes
