"""The models of the FPGA tool's and the firmware updater's devices on the TCP transport: the
FPGA model cuts its stream by the program command's declared length, and the firmware's model
reboots by closing its link."""

import socket
import time

import pytest
from sim.dfu_device import DfuDevice
from sim.fpga_device import FpgaModel
from sim.received import received


def ask(sock, data, want):
    sock.sendall(data)
    got = b""
    while len(got) < want:
        part = sock.recv(4096)
        if not part:
            break
        got += part
    return got


@pytest.fixture
def fpga(tcp_device):
    dev = tcp_device(model=FpgaModel())
    sock = socket.create_connection(dev.address, timeout=2)
    yield dev, sock
    sock.close()


def test_a_program_block_is_one_command_whatever_it_holds(fpga):
    dev, sock = fpga
    page = b"\r\n\n\x00" * 4
    # The block arrives in three segments, its data full of line ends.
    sock.sendall(b"FPGA_PROGRAM #2")
    time.sleep(0.05)
    sock.sendall(b"16" + page[:5])
    time.sleep(0.05)
    assert ask(sock, page[5:] + b"\r\n", 3) == b"0\r\n"
    assert received(dev.model.commands, device=dev) == [b"FPGA_PROGRAM #216" + page + b"\r\n"]
    assert bytes(dev.model.memory) == page
    assert ask(sock, b"FPGA_RST_PAGE_PTR CFG\r\nFPGA_READ\r\n", 4 + 22) == (
        b"OK\r\n#216" + page + b"\r\n"
    )


def test_a_malformed_block_header_is_a_plain_line(fpga):
    dev, sock = fpga
    assert ask(sock, b"FPGA_PROGRAM #x\r\n", 4) == b"OK\r\n"
    assert received(dev.model.commands, device=dev) == [b"FPGA_PROGRAM #x\r\n"]
    assert received(lambda: dev.model.page_writes, device=dev) == 0


def test_a_fault_of_the_map_answers_in_place_of_the_reply(fpga):
    dev, sock = fpga
    dev.model.fail("GET_SN", count=1, split=3)
    sock.sendall(b"GET_SN\r\n")
    assert sock.recv(64) == b"RIS"  # the first segment alone
    assert ask(sock, b"", 7) == b"-SN-1\r\n"
    assert ask(sock, b"GET_SN\r\n", 10) == b"RIS-SN-1\r\n"


def test_the_firmware_reboots_by_closing_its_link():
    dev = DfuDevice(version="1.2.3", reboot_s=0.5)
    try:
        sock = socket.create_connection((dev.host, 5025), timeout=2)
        assert ask(sock, b"QUERY_FW_VERSION \n\r", 7) == b"1.2.3\r\n"
        assert ask(sock, b"SystemReboot \n\r", 1) == b""  # the link is closed
        sock.close()
        with pytest.raises(OSError):
            socket.create_connection((dev.host, 5025), timeout=0.5)
        # Back after its reboot time, without IAP running the old firmware.
        deadline = time.monotonic() + 5
        while True:
            try:
                sock = socket.create_connection((dev.host, 5025), timeout=2)
                break
            except OSError:
                assert time.monotonic() < deadline
                time.sleep(0.02)
        assert ask(sock, b"QUERY_FW_VERSION\r\n", 7) == b"1.2.3\r\n"
        assert dev.events == ["firmware", "reboot"]
        sock.close()
    finally:
        dev.stop()
