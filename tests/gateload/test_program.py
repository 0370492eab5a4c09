"""The FPGA programming run against the simulated device: pages written and read back, the
digest comparison, progress on the console and through the callback, device-type commands,
refused pages (bounded), corrupted and padded read-back, split replies."""

import struct

import pytest
from sim.image_builder import build_container, payload_bytes, write

pytestmark = pytest.mark.usefixtures("fast_clock")


def raw_image(tmp_path, size, name="fw.bin"):
    return write(tmp_path / name, payload_bytes(size, seed=size))


def test_raw_image_of_40_bytes(tool, tmp_path, capsys, fpga_log):
    t, dev = tool
    calls = []
    t.set_progress_callback(lambda *a: calls.append(a))
    assert t._fpgaProgramFile(raw_image(tmp_path, 40), 30) is True
    assert bytes(dev.memory) == payload_bytes(40, seed=40)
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
    programs = [c for c in dev.commands if c.startswith(b"FPGA_PROGRAM")]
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
    words = dev.words()
    assert words[: len(erase) + 1] == erase + ["FPGA_RST_PAGE_PTR CFG"]
    assert words.count("FPGA_PROGRAM") == 3 and words.count("FPGA_READ") == 3
    assert words[-len(closing) :] == closing


def test_empty_image_programs_nothing_and_verifies(tool, tmp_path):
    t, dev = tool
    assert t._fpgaProgramFile(raw_image(tmp_path, 0), 28) is True
    assert dev.words() == [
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
    assert bytes(dev.memory) == payload
    past_end = write(
        tmp_path / "far.tbin", build_container(payload, {"DEV_TYPE": 32}, start=10_000)
    )
    dev.commands.clear()
    assert t._fpgaProgramFile(past_end, 30) is True
    assert "FPGA_PROGRAM" not in dev.words()
    # Only the last suffix counts: a .tbin.bin file is a raw image, programmed whole.
    whole = write(tmp_path / "x.tbin.bin", build_container(payload, {"DEV_TYPE": 32}))
    assert t._fpgaProgramFile(whole, 30) is True
    assert len(dev.memory) == len(open(whole, "rb").read())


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
        setattr(dev, k, v)
    assert t._fpgaProgramFile(raw_image(tmp_path, 48), 30) is result
    assert dev.words().count("FPGA_PROGRAM") == programs
    assert dev.words()[-2:] == ["FPGA_DONE", "FPGA_REFRESH"]  # closing commands in every case
    if not result and "refuse_all" not in switch:
        assert "Verify Failed" in fpga_log(40)
    if "refuse_all" in switch:
        assert "FPGA_READ" not in dev.words()
        assert any("not acknowledged after 10 attempts" in m for m in fpga_log(40))
    if "refuse" in switch:
        assert dev.page_writes == 3  # the refused page is written once


def test_padded_last_page_fails_verification(tool, tmp_path):
    t, dev = tool
    dev.pad_reads = True
    assert t._fpgaProgramFile(raw_image(tmp_path, 40), 30) is False


def test_split_read_replies_fail_verification(tool, tmp_path, fpga_log):
    t, dev = tool
    dev.split_reads = True  # one raw read takes the first segment only
    assert t._fpgaProgramFile(raw_image(tmp_path, 48), 30) is False
    assert "Verify Failed" in fpga_log(40)


def test_silent_device_fails_without_hanging(tool, tmp_path, fpga_log):
    t, dev = tool
    t._conn.setConnTimeout(0.05)
    dev.silent = True
    assert t._fpgaProgramFile(raw_image(tmp_path, 16), 30) is False
    # Ten attempts for the page, each one the link's own three tries.
    assert dev.words().count("FPGA_PROGRAM") == 10 * 3
    assert any("not acknowledged after 10 attempts" in m for m in fpga_log(40))


def test_callback_error_ends_the_run(tool, tmp_path):
    t, dev = tool

    def cb(phase, done, total):
        if done >= 32:
            raise RuntimeError("stop here")

    t.set_progress_callback(cb)
    with pytest.raises(RuntimeError, match="stop here"):
        t._fpgaProgramFile(raw_image(tmp_path, 64), 30)
    assert "FPGA_DONE" not in dev.words()


def test_argument_checks(tool, tmp_path):
    t, dev = tool
    with pytest.raises(TypeError, match="image_path"):
        t._fpgaProgramFile(tmp_path / "x.bin")
    with pytest.raises(TypeError, match="device_type"):
        t._fpgaProgramFile(raw_image(tmp_path, 4), "32")
    with pytest.raises(FileNotFoundError):
        t._fpgaProgramFile(str(tmp_path / "missing.bin"))
    assert dev.commands == []
    assert t._fpgaProgramFile(raw_image(tmp_path, 4), 30.9) is True


def test_container_too_short_for_its_fields_raises_the_unpacking_error(tool, tmp_path):
    t, dev = tool
    path = write(tmp_path / "fw.tbin", b"\x00" * 10)
    with pytest.raises(struct.error, match="unpack requires a buffer of 4 bytes"):
        t._fpgaProgramFile(path, 28)
    # Raised in the write phase: the erase and the page-pointer reset had gone out.
    assert dev.words() == ["FPGA_ERASE 14", "FPGA_RST_PAGE_PTR CFG"]
