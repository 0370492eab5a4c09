"""The FPGA programming run against the simulated device: pages written and read back, the
digest comparison, progress on the console and through the callback, device-type commands,
refused pages (bounded), corrupted and padded read-back, read-back split across segments, and
the runs that stop early (a silent device, the run's time limit) with their reasons."""

import pathlib
import struct

import pytest
from quelvor import gateload
from quelvor.commonkit import RetCode
from sim.image_builder import build_container, payload_bytes, write
from sim.model import SILENT
from sim.received import received
from sim.timeouts import ANSWER

pytestmark = pytest.mark.usefixtures("fast_clock")


def raw_image(tmp_path, size, name="fw.bin"):
    return write(tmp_path / name, payload_bytes(size, seed=size))


def test_raw_image_of_40_bytes(tool, tmp_path, capsys, fpga_log):
    t, dev = tool
    calls = []
    t.set_progress_callback(lambda *a: calls.append(a))
    assert t._fpgaProgramFile(raw_image(tmp_path, 40), 30) is True
    assert bytes(dev.model.memory) == payload_bytes(40, seed=40)
    assert calls == [
        ("write", 0, 0),
        ("write", 16, 40),
        ("write", 32, 40),
        ("write", 40, 40),
        ("verify", 0, 40),
        ("verify", 16, 40),
        ("verify", 32, 40),
        ("verify", 48, 40),
    ]
    programs = [c for c in received(dev.commands, device=dev) if c.startswith(b"FPGA_PROGRAM")]
    assert [c[:17] for c in programs[:2]] == [b"FPGA_PROGRAM #216"] * 2
    assert programs[2].startswith(b"FPGA_PROGRAM #18")
    out = capsys.readouterr().out
    assert "\rProgress: 120.00% (48/40 bytes), block time: " in out
    assert out.count("\n") == 2
    assert "Verify Success" in fpga_log() and "Verify Data" in fpga_log()
    assert any(line.startswith("w hash: ") for line in fpga_log(10))
    assert any(line.startswith("FPGA program file finished. Total time: ") for line in fpga_log())


DEVICE_TYPES = [
    (28, ["FPGA_ERASE 14"], ["FPGA_DONE", "FPGA_REFRESH"]),
    (32, ["FPGA_ERASE 12"], ["FPGA_DONE", "FPGA_REFRESH", "REINIT_RF_MODULE"]),
    (30, [], ["FPGA_DONE", "FPGA_REFRESH"]),
]


@pytest.mark.parametrize("dev_type,erase,closing", DEVICE_TYPES)
def test_commands_per_device_type(tool, tmp_path, dev_type, erase, closing):
    t, dev = tool
    assert t._fpgaProgramFile(raw_image(tmp_path, 33), dev_type) is True
    words = received(dev.model.words, device=dev)
    assert words[: len(erase) + 1] == erase + ["FPGA_RST_PAGE_PTR CFG"]
    assert words.count("FPGA_PROGRAM") == 3 and words.count("FPGA_READ") == 3
    assert words[-len(closing) :] == closing


def test_empty_image_programs_nothing_and_verifies(tool, tmp_path):
    t, dev = tool
    assert t._fpgaProgramFile(raw_image(tmp_path, 0), 28) is True
    assert received(dev.model.words, device=dev) == [
        "FPGA_ERASE 14",
        "FPGA_RST_PAGE_PTR CFG",
        "FPGA_RST_PAGE_PTR CFG",
        "FPGA_DONE",
        "FPGA_REFRESH",
    ]


def test_container_payload_is_programmed(tool, tmp_path):
    t, dev = tool
    payload = payload_bytes(100)
    path = write(tmp_path / "fw.TBIN", build_container(payload, {"DEV_TYPE": 32}))
    assert t._fpgaProgramFile(path, 30) is True
    assert bytes(dev.model.memory) == payload
    past_end = write(
        tmp_path / "far.tbin", build_container(payload, {"DEV_TYPE": 32}, start=10_000)
    )
    dev.model.commands.clear()
    assert t._fpgaProgramFile(past_end, 30) is True
    assert "FPGA_PROGRAM" not in received(dev.model.words, device=dev)
    # Only the last suffix counts: a .tbin.bin file is a raw image, programmed whole.
    whole = write(tmp_path / "x.tbin.bin", build_container(payload, {"DEV_TYPE": 32}))
    assert t._fpgaProgramFile(whole, 30) is True
    assert len(dev.model.memory) == len(open(whole, "rb").read())


FAULTS = [
    # (device switch, expected result, program commands sent for a 48-byte image)
    ({"refuse": {1: 2}}, True, 5),  # page 1 refused twice, then taken
    ({"corrupt_at": 20}, False, 3),
    ({"pad_reads": True}, True, 3),  # full pages: padding only shows for a short last page
    ({"refuse_all": True}, False, 10),  # bounded: 10 attempts, then the run stops
]


@pytest.mark.parametrize("switch,result,programs", FAULTS)
def test_device_faults(tool, tmp_path, fpga_log, switch, result, programs):
    t, dev = tool
    for k, v in switch.items():
        setattr(dev.model, k, v)
    assert t._fpgaProgramFile(raw_image(tmp_path, 48), 30) is result
    assert received(dev.model.words, device=dev).count("FPGA_PROGRAM") == programs
    assert dev.model.words()[-2:] == ["FPGA_DONE", "FPGA_REFRESH"]  # closing commands in every case
    if not result and "refuse_all" not in switch:
        assert "Verify Failed" in fpga_log(40)
    if "refuse_all" in switch:
        assert "FPGA_READ" not in dev.model.words()
        assert any("not acknowledged after 10 attempts" in m for m in fpga_log(40))
    if "refuse" in switch:
        assert dev.model.page_writes == 3  # the refused page is written once


def test_padded_last_page_fails_verification(tool, tmp_path):
    t, dev = tool
    dev.model.pad_reads = True
    assert t._fpgaProgramFile(raw_image(tmp_path, 40), 30) is False


# Where a read reply ("#2" + two-digit length + data + CR LF: 22 bytes for a full page, 14 for the
# last page of 8) is cut into two segments: in the header, at its end, in the data, in the line
# end.
SPLIT_POINTS = [1, 2, 3, 4, 5, 12, 18, 19, 20, 21]


@pytest.mark.parametrize("at", SPLIT_POINTS)
def test_read_back_split_across_segments_is_read_whole(tool, tmp_path, fpga_log, at):
    t, dev = tool
    dev.model.fail("FPGA_READ", split=at)
    calls = []
    t.set_progress_callback(lambda *a: calls.append(a))
    image = payload_bytes(40, seed=40)
    assert t._fpgaProgramFile(raw_image(tmp_path, 40), 30) is True
    assert "Verify Success" in fpga_log()
    assert [c for c in calls if c[0] == "verify"] == [
        ("verify", 0, 40),
        ("verify", 16, 40),
        ("verify", 32, 40),
        ("verify", 48, 40),
    ]
    # Each reply was taken whole: read again page by page, nothing of one reply passes for the
    # next.
    t._fpgaRstPagePtr("CFG")
    assert [t._fpgaRead() for _ in range(3)] == [image[:16], image[16:32], image[32:]]


def test_silent_device_ends_the_run_at_once(tool, tmp_path, fpga_log):
    t, dev = tool
    t._conn.setConnTimeout(0.05)
    dev.model.inject(SILENT, count=100)
    r = t.processFpgaUpdate(raw_image(tmp_path, 48), 30)
    reason = "The device did not answer the page at byte 0; programming stopped."
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, "FPGA update process failed. " + reason)
    assert reason in fpga_log(40)
    # The page-pointer reset and one program command, each tried three times by the link; no
    # re-sending into silence and no closing commands for a device that does not answer.
    assert (
        received(dev.model.words, 6, device=dev)
        == ["FPGA_RST_PAGE_PTR CFG"] * 3 + ["FPGA_PROGRAM"] * 3
    )


def test_device_that_does_not_answer_the_read_back(tool, tmp_path, fpga_log):
    t, dev = tool
    # Long enough for the answers to the programming commands before the read-back on a busy
    # machine; the unanswered read-back costs one such wait.
    t._conn.setConnTimeout(ANSWER)
    dev.model.fail("FPGA_READ", silent=True)
    assert t._fpgaProgramFile(raw_image(tmp_path, 48), 30) is False
    assert (
        "The device did not answer the read-back of the page at byte 0; verification stopped."
        in fpga_log(40)
    )
    assert received(dev.model.words, device=dev).count("FPGA_READ") == 1
    assert "FPGA_DONE" not in dev.model.words()


def test_run_stops_at_its_time_limit(tool, tmp_path, fpga_log, monkeypatch):
    t, dev = tool
    # Under the test clock (a hundredth) the limit of 5 s is 50 ms; every page is acknowledged
    # only after 10 ms, so sixteen pages cannot all be written within it.
    monkeypatch.setattr(gateload, "_FPGA_PROGRAM_TIME_LIMIT", 5.0)
    dev.model.fail("FPGA_PROGRAM", late=0.01)
    r = t.processFpgaUpdate(raw_image(tmp_path, 256), 30)
    reason = "The programming run reached its time limit of 5.0 s; programming stopped."
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, "FPGA update process failed. " + reason)
    assert received(lambda: dev.model.page_writes, device=dev) < 16
    assert "FPGA_READ" not in dev.model.words()
    # The device still answers: it gets the closing commands.
    assert dev.model.words()[-2:] == ["FPGA_DONE", "FPGA_REFRESH"]


def test_refused_pages_give_their_reason(tool, tmp_path):
    t, dev = tool
    dev.model.refuse = {1: 100}
    r = t.processFpgaUpdate(raw_image(tmp_path, 48), 30)
    assert r.RetMsg == (
        "FPGA update process failed. The device refused the page at byte 16 10 times; "
        "programming stopped."
    )


def test_callback_error_ends_the_run(tool, tmp_path):
    t, dev = tool

    def cb(phase, done, total):
        if done >= 32:
            raise RuntimeError("stop here")

    t.set_progress_callback(cb)
    with pytest.raises(RuntimeError, match="stop here"):
        t._fpgaProgramFile(raw_image(tmp_path, 64), 30)
    assert "FPGA_DONE" not in received(dev.model.words, device=dev)


def test_argument_checks(tool, tmp_path):
    t, dev = tool
    with pytest.raises(TypeError, match="image_path"):
        t._fpgaProgramFile(tmp_path / "x.bin")
    with pytest.raises(TypeError, match="device_type"):
        t._fpgaProgramFile(raw_image(tmp_path, 4), "32")
    with pytest.raises(FileNotFoundError):
        t._fpgaProgramFile(str(tmp_path / "missing.bin"))
    assert received(dev.commands, device=dev) == []
    assert t._fpgaProgramFile(raw_image(tmp_path, 4), 30.9) is True


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda t, p: t._fpgaProgramFile(p, None), "device_type"),
        (lambda t, p: t._fpgaProgramFile(p, b"32"), "device_type"),
        (lambda t, p: t._fpgaProgramFile(p.encode()), "image_path"),
        (lambda t, p: t._fpgaProgramFile(None), "image_path"),
        (lambda t, p: t._checkUpdateFile(None), "image_path"),
        (lambda t, p: t._checkFileHeader(pathlib.Path(p)), "image_path"),
        (lambda t, p: t._checkFileHeader(p.encode()), "image_path"),
    ],
)
def test_image_operations_refuse_other_kinds_before_sending(tool, tmp_path, call, name):
    t, dev = tool
    with pytest.raises(TypeError, match=name):
        call(t, raw_image(tmp_path, 4))
    assert received(dev.commands, device=dev) == []


def test_container_too_short_for_its_fields_raises_the_unpacking_error(tool, tmp_path):
    t, dev = tool
    path = write(tmp_path / "fw.tbin", b"\x00" * 10)
    with pytest.raises(struct.error, match="unpack requires a buffer of 4 bytes"):
        t._fpgaProgramFile(path, 28)
    # Raised in the write phase: the erase and the page-pointer reset had gone out.
    assert received(dev.model.words, device=dev) == ["FPGA_ERASE 14", "FPGA_RST_PAGE_PTR CFG"]
