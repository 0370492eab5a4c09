"""No text from outside begins a line of the package's own log. The package's handlers (the
files quelvor.log and quelvor_web.log, the firmware and FPGA tools' handler on standard output)
write every control character a record's fields hold as its backslash escape: a serial number
from a device's reply that holds a line break, a forged time stamp and terminal escapes stays on
its line, inert. The library's own messages on several lines keep their line breaks, tracebacks
are written as Python writes them, and the records themselves (what a script's handler gets)
stay as they were sent."""

import logging
import os
import re
import select
import subprocess
import sys
import threading

import pytest
from quelvor._native import _testing
from quelvor.commonkit import RetCode
from quelvor.commonkit import _RspType as RspType
from quelvor.frontdesk import FrontDesk
from quelvor.linkhub import _TCPConn, _USBScanner
from sim.fake_ft4222 import LIBRARY_ENV
from sim.tcp_device import tcp_device  # noqa: F401  (fixture)
from sim.udp_responder import UdpResponder

# A time stamp in the form the log's own lines start with, from a time no line of this run has.
STAMP = "1999-12-31 23:59:59"
FORGED = f"{STAMP} - Comm [CRITICAL] FORGED"
# Every way a text may break a line or act on a terminal: CR LF, CR, LF, the line separator, a
# vertical tab, ESC (clear the screen), the C1 control CSI (U+009B, a second form of ESC [); in
# a record short enough for a scan reply (256 bytes).
FORGED_SN = (
    f"SN-F\r\n{FORGED}\x1b[2J\u009b31m\r{STAMP} cr\n{STAMP} lf\u2028{STAMP} ls\x0b{STAMP} vt"
)
# The same as the package's files write it.
FORGED_SN_WRITTEN = (
    f"SN-F\\r\\n{FORGED}\\x1b[2J\\x9b31m\\r{STAMP} cr\\n{STAMP} lf\\u2028{STAMP} ls\\x0b{STAMP} vt"
)


def package_text(root, name="quelvor.log"):
    """What the package's handler wrote into a log file of the working root, flushed first."""
    for logger in logging.root.manager.loggerDict.values():
        for h in getattr(logger, "handlers", []):
            h.flush()
    return (root / "quelvor_log" / name).read_bytes().decode("utf-8")


def assert_no_forged_line(text):
    """No line (as any reader splits lines, Python's str.splitlines the most eager) begins with
    the forged stamp, and no escape or C1 control reaches the file."""
    assert "\x1b" not in text
    assert not [c for c in text if 0x80 <= ord(c) <= 0x9F]
    assert not [line for line in text.splitlines() if line.startswith(STAMP)], text


@pytest.fixture
def script_records(caplog):
    """DEBUG on for every logger, as logging.basicConfig(level=logging.DEBUG) sets it, with the
    script's own handler (pytest's) on the root logger; gives the records it has got."""
    caplog.set_level(logging.DEBUG)
    return lambda: caplog.records


def test_a_forged_serial_number_in_a_scan_reply_begins_no_line(
    tmp_path, private_network, loopback_scan, time_scale, script_records
):
    time_scale(0.25)
    record = f"{FORGED_SN},127.0.0.77,1"
    fd = FrontDesk(working_root=str(tmp_path))
    with UdpResponder([record], answer_to=(f"{loopback_scan}/32",), reply_from="127.0.0.77"):
        scanned = fd.scanDevices()
    assert scanned.RetCode is RetCode.OK and scanned.RetData == [record]
    assert FORGED_SN in fd.getScanInfo().RetData
    text = package_text(tmp_path)
    assert_no_forged_line(text)
    assert f"[_parseScanedResult] SN          : {FORGED_SN_WRITTEN}\n" in text, text
    # The script's handler got the record as sent: its message and arguments are the service's.
    (shown,) = [r for r in script_records() if FORGED_SN in r.getMessage()]
    assert shown.name == "FrontDesk" and shown.args[-1] == FORGED_SN


def test_the_web_file_escapes_the_client_id_and_the_message(tmp_path, script_records):
    FrontDesk(working_root=str(tmp_path))
    logging.getLogger("FrontDeskJson").error("reply %s", FORGED_SN, extra={"user": FORGED_SN})
    text = package_text(tmp_path, "quelvor_web.log")
    assert_no_forged_line(text)
    assert f" - FrontDeskJson [ERROR] [{FORGED_SN_WRITTEN}] reply {FORGED_SN_WRITTEN}\n" in text
    assert script_records()[-1].user == FORGED_SN


def test_a_traceback_keeps_its_lines_and_the_message_before_it_is_escaped(tmp_path, script_records):
    FrontDesk(working_root=str(tmp_path))
    try:
        raise ValueError("device refused")
    except ValueError:
        logging.getLogger("FrontDesk").exception("failed for %s", FORGED_SN, stack_info=True)
    lines = package_text(tmp_path).split("\n")
    (at,) = [i for i, line in enumerate(lines) if line.endswith(f"failed for {FORGED_SN_WRITTEN}")]
    assert lines[at + 1] == "Traceback (most recent call last):"
    assert lines[at + 2].startswith('  File "') and __file__ in lines[at + 2]
    end = lines.index("ValueError: device refused")
    assert lines[end + 1] == "Stack (most recent call last):"
    assert_no_forged_line("\n".join(lines))


# A message the library lays out itself: its lines' texts (one with text from outside in it).
OWN_LINES = [f"{'*' * 20}", f"Done: {FORGED_SN}", f"{'*' * 20}"]


@pytest.mark.parametrize("layout", ["\n", "\r\n", "\n\t"], ids=["LF", "CR LF", "LF and tab"])
def test_the_librarys_own_layout_is_kept_and_only_that(tmp_path, script_records, layout):
    FrontDesk(working_root=str(tmp_path))
    _testing.log_lines("Comm", logging.INFO, OWN_LINES, layout)
    text = package_text(tmp_path)
    assert_no_forged_line(text)
    written = layout.join([OWN_LINES[0], f"Done: {FORGED_SN_WRITTEN}", OWN_LINES[2]])
    assert f" - Comm [INFO] {written}\n" in text, text
    assert script_records()[-1].getMessage() == layout.join(OWN_LINES)


def test_a_message_a_filter_changed_keeps_no_line_break(tmp_path, script_records):
    """A script's filter that rewrites the message leaves the marks of the library's own line
    breaks behind: every line break of the changed message is escaped."""
    FrontDesk(working_root=str(tmp_path))

    def append_forged(record):
        record.msg = record.msg + "\n" + FORGED
        return True

    comm = logging.getLogger("Comm")
    comm.addFilter(append_forged)
    try:
        _testing.log_lines("Comm", logging.INFO, OWN_LINES, "\n")
    finally:
        comm.removeFilter(append_forged)
    text = package_text(tmp_path)
    assert_no_forged_line(text)
    assert f"{OWN_LINES[0]}\\nDone: {FORGED_SN_WRITTEN}\\n{OWN_LINES[2]}\\n{FORGED}\n" in text


def test_the_missing_usb_library_notice_keeps_its_lines_and_its_exception(
    tmp_path, monkeypatch, script_records
):
    monkeypatch.setenv(LIBRARY_ENV, str(tmp_path / "missing.so"))
    FrontDesk(working_root=str(tmp_path / "root"))
    r = _USBScanner().scan()
    first, second = r.RetMsg.split("\r\n")
    text = package_text(tmp_path / "root")
    assert f" - Comm [ERROR] {first}\r\n{second}\n" in text, text
    # The exception's own line follows, as logging writes it.
    failure = script_records()[-1]
    assert failure.exc_info is not None
    exc_line = f"{failure.exc_info[0].__name__}: {failure.exc_info[1]}"
    assert f"{second}\n{exc_line}" in text


def test_a_record_is_written_whole_when_its_marks_are_not_the_librarys(tmp_path, script_records):
    """Marks of the library's layout that do not make the message (given by a script through
    extra), or that hold more than CR, LF and tab, keep no line break."""
    FrontDesk(working_root=str(tmp_path))
    comm = logging.getLogger("Comm")
    comm.error("a\nb", extra={"_quelvor_lines": ("a", "\n", "c")})
    comm.error("a\x1bb", extra={"_quelvor_lines": ("a", "\x1b", "b")})
    text = package_text(tmp_path)
    assert " - Comm [ERROR] a\\nb\n" in text and " - Comm [ERROR] a\\x1bb\n" in text


TOOL_LOG = """
import logging, os
from quelvor import {module}
from quelvor._native import _testing
logging.getLogger("{logger}").info("scanned %s", os.environ["FORGED_SN"])
_testing.log_lines("{logger}", logging.INFO, ["*****", "done", "*****"], "\\r\\n")
"""


@pytest.mark.parametrize("module, logger", [("fwflash", "DFU"), ("gateload", "FPGA")])
def test_the_tools_console_handler_writes_the_same_form(module, logger):
    """Loading a tool module without logging set up gives the root logger the package's handler
    on standard output: a scanned serial number stays on its line there too."""
    env = {
        **os.environ,
        "PYTHONPATH": os.pathsep.join(os.fspath(p) for p in sys.path if p),
        "FORGED_SN": FORGED_SN,
    }
    run = subprocess.run(
        [sys.executable, "-c", TOOL_LOG.format(module=module, logger=logger)],
        capture_output=True,
        env=env,
        timeout=60,
    )
    assert run.returncode == 0, run.stderr.decode(errors="replace")
    out = run.stdout.decode("utf-8")
    assert_no_forged_line(out)
    lines = out.split("\n")
    assert lines[0].endswith(f" - {logger} [INFO] scanned {FORGED_SN_WRITTEN}")
    assert lines[1].endswith(f" - {logger} [INFO] *****\r") and lines[2:5] == [
        "done\r",
        "*****",
        "",
    ]


# A script's own records, and one of the package's, as a script logs them after loading a tool.
SCRIPT_LOG = """
import logging, os
{setup}
lab = logging.getLogger("lab")
lab.info("first line\\n\\tsecond line")
logging.getLogger("lab.bench").warning("raw %s", os.environ["FORGED_SN"])
try:
    raise ValueError("refused\\nby the bench")
except ValueError:
    lab.exception("caught")
logging.getLogger("{logger}").info("package %s", os.environ["FORGED_SN"])
"""
BASIC_SETUP = (
    "logging.basicConfig(level=logging.INFO, "
    "format='%(asctime)s - %(name)s [%(levelname)s] %(message)s', "
    "handlers=[logging.StreamHandler(__import__('sys').stdout)])"
)


def run_script(code):
    env = {
        **os.environ,
        "PYTHONPATH": os.pathsep.join(os.fspath(p) for p in sys.path if p),
        "FORGED_SN": FORGED_SN,
    }
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, env=env, timeout=60)
    assert run.returncode == 0, run.stderr.decode(errors="replace")
    return run.stdout.decode("utf-8")


def script_part(text, package):
    """The output before the package's record, each line's time stamp taken off (a record's own
    stamp has milliseconds; the forged one has none)."""
    head = text[: text.rindex(package)]
    head = head[: head.rindex("\n") + 1]
    return [re.sub(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}", "", line) for line in head.split("\n")]


@pytest.mark.parametrize("module, logger", [("fwflash", "DFU"), ("gateload", "FPGA")])
def test_a_scripts_own_records_on_the_tools_console_are_the_basic_set_ups(module, logger):
    """The console that loading a tool sets up writes a script's own records exactly as the
    logging facility's basic set-up writes them (line breaks, tabs and all), and only the
    package's records in the package's escaped form."""
    tool = run_script(SCRIPT_LOG.format(setup=f"from quelvor import {module}", logger=logger))
    basic = run_script(SCRIPT_LOG.format(setup=BASIC_SETUP, logger=logger))
    lines = tool.split("\n")
    assert lines[0].endswith(" - lab [INFO] first line") and lines[1] == "\tsecond line"
    assert f" - lab.bench [WARNING] raw {FORGED_SN}\n" in tool
    assert "ValueError: refused\nby the bench\n" in tool
    # Every line of the script's records is the basic set-up's; the package's record is escaped.
    package = f" - {logger} [INFO] package "
    assert script_part(tool, package) == script_part(basic, package)
    assert tool.endswith(f"{package}{FORGED_SN_WRITTEN}\n")
    assert basic.endswith(f"{package}{FORGED_SN}\n")


@pytest.mark.parametrize(
    "package_logger", ["Comm", "FrontDesk", "QuinselCellElite"], ids=["named", "service", "device"]
)
def test_the_packages_records_on_the_tools_console_stay_escaped(package_logger):
    out = run_script(
        "import logging, os\nfrom quelvor import fwflash\n"
        f"logging.getLogger({package_logger!r}).warning('reply %s', os.environ['FORGED_SN'])\n"
    )
    assert_no_forged_line(out)
    assert out.endswith(f" - {package_logger} [WARNING] reply {FORGED_SN_WRITTEN}\n")


# The longest line the package's log may get from what a device sends: a few KiB.
LONGEST_LINE = 8 * 1024


def package_lines(root):
    """Every line of every file in the working root's log folder (rotated ones included)."""
    package_text(root)
    return [
        line
        for path in sorted((root / "quelvor_log").iterdir())
        for line in path.read_bytes().split(b"\n")
    ]


def test_megabytes_sent_unasked_make_no_long_line_of_the_log(tmp_path, tcp_device, script_records):
    """4 MiB of ESC bytes that a device sends unasked, with Comm at DEBUG: the bytes dropped
    before the next command are quoted by a head and their number, and nothing a device sends
    makes a long line of the log, nor rotates it."""
    FrontDesk(working_root=str(tmp_path))
    dev = tcp_device({"PING": "pong\r\n"})
    conn = _TCPConn(dev.host)
    assert conn.initConnection() is True
    assert conn.sendCmd("PING\r\n", RspType.RSP_STRING).RetData == "pong"
    flood = b"\x1b" * (4 << 20)

    def push():
        try:
            dev.push(flood)
        except OSError:
            pass  # the client closed a link whose reply grew too long: the rest is not sent

    pusher = threading.Thread(target=push, daemon=True)
    pusher.start()
    fd = conn._TCPConn__TCPsocket.fileno()
    assert select.select([fd], [], [], 30)[0] == [fd]
    # Each command drops what waits; while the flood still comes, some of it may come as the
    # command's reply. Once the device has sent it all and it was dropped, the reply is its own.
    replies = []
    while len(replies) < 50 and (pusher.is_alive() or replies[-1].RetData != "pong"):
        replies.append(conn.sendCmd("PING\r\n", RspType.RSP_STRING))
    pusher.join(30)
    assert replies[-1].RetCode is RetCode.OK and replies[-1].RetData == "pong"
    lines = package_lines(tmp_path)
    assert max(len(line) for line in lines) <= LONGEST_LINE
    assert not [line for line in lines if b"\x1b" in line]
    assert sorted(os.listdir(tmp_path / "quelvor_log")) == ["quelvor.log", "quelvor_web.log"]
    # A drop of more than a KiB is quoted by its head and its number of bytes.
    stale = [line for line in lines if b" - Comm [DEBUG] [CMD][STALE] b'\\x1b" in line]
    counted = [re.search(rb"'\.\.\. \((\d+) bytes in all\)$", line) for line in stale]
    assert [m for m in counted if m], b"\n".join(lines)[-4000:]
    assert sum(int(m[1]) if m else line.count(b"\\x1b") for m, line in zip(counted, stale)) <= len(
        flood
    )
    # The script's handler got the same bounded records.
    assert max(len(r.getMessage()) for r in script_records()) <= LONGEST_LINE


URL_CHECK = """
import os
from quelvor import fwflash
from quelvor.commonkit import _Utils
from quelvor.QRNLogging import QRNLogging
root = os.environ["ROOT"]
_Utils._initRoot(root, os.path.join(root, "files"), os.path.join(root, "quelvor_log"))
QRNLogging().applyLogger()
flash = fwflash.FwFlash({"sn": "SN-1", "address": "127.0.0.1", "dev_type": 1, "in_dfu": False})
r = flash.checkDFUHeader(os.environ["URL"])
print(r.RetCode.name, r.RetMsg)
"""


def test_a_url_with_line_breaks_and_escapes_begins_no_line_in_the_update_check(tmp_path):
    """The URL's text inside the failure's traceback is escaped on the tools' console and in the
    log file; the traceback's own lines stay."""
    url = f"http://127.0.0.1:9/fw\r\n{FORGED}\x1b[2J\u009b31m.tbin"
    (tmp_path / "quelvor_log").mkdir()
    run = subprocess.run(
        [sys.executable, "-c", URL_CHECK],
        capture_output=True,
        env={
            **os.environ,
            "PYTHONPATH": os.pathsep.join(os.fspath(p) for p in sys.path if p),
            "ROOT": str(tmp_path),
            "URL": url,
        },
        timeout=60,
    )
    assert run.returncode == 0, run.stderr.decode(errors="replace")
    console = run.stdout.decode("utf-8")
    assert console.endswith("ERROR_DFU_HEADER DFU header check failed\n")
    written = url.replace("\r\n", "\\r\\n").replace("\x1b", "\\x1b").replace("\u009b", "\\x9b")
    for text in (console, package_text(tmp_path)):
        assert_no_forged_line(text)
        lines = text.split("\n")
        (at,) = [
            i
            for i, line in enumerate(lines)
            if line.endswith(" - DFU [ERROR] DFU header check failed")
        ]
        assert lines[at + 1].startswith(f"OSError: download of {written} failed: "), text
