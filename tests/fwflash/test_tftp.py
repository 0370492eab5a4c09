"""The library's TFTP client against the scripted server (every packet recorded, faults
injected) and against the real tftpd-hpa server."""

import hashlib
import os
import shutil
import subprocess
import time

import pytest
from quelvor._native import _testing
from sim.image_builder import payload_bytes
from sim.received import received
from sim.tftp_server import TftpServer, reserve_address

TFTPD = "/usr/sbin/in.tftpd"


def options_for(data, blksize=512):
    return [
        ("blksize", str(blksize)),
        ("tsize", str(len(data))),
        ("md5", hashlib.md5(data).hexdigest()),
    ]


# A time-out long enough that no thread the machine pauses makes the client re-send a packet
# (each re-send waits a quarter of it); a test of re-sends gives its own.
def upload(host, data, timeout=30.0, blksize=512, name="hello.txt"):
    return _testing.tftp_upload(host, 69, options_for(data, blksize), name, data, timeout)


@pytest.mark.parametrize("size", [0, 1, 511, 512, 1024, 5000])
def test_upload_delivers_identical_bytes_with_options_in_order(tftp_server, size):
    server = tftp_server()
    data = payload_bytes(size)
    blocks, resent, blksize = upload(server.host, data)
    assert server.wait_complete()
    t = server.last
    assert (t.filename, t.mode) == ("hello.txt", "octet")
    assert [k for k, _ in t.options] == ["blksize", "tsize", "md5"]
    assert t.option("tsize") == str(size) and t.md5_matches
    assert bytes(t.data) == data
    # A payload that fills its last block exactly ends with an empty block.
    assert blocks == size // 512 + 1 == len(t.blocks)
    assert (resent, blksize) == (0, 512)


FAULTS = [
    # (fault settings, expected error text or None, whether the data must arrive whole)
    ({"drop_acks": {1, 3}}, None, True),
    ({"drop_acks": {11}}, None, True),  # the acknowledgement of the last block
    ({"duplicate_acks": True}, None, True),
    ({"plain_ack": True}, None, True),
    ({"error_at": (4, 3, "Disk full")}, "Disk full", False),
    ({"stop_at": 5}, "Timed out", False),
    ({"silent": True}, "Timed out", False),
    ({"oack_blksize": "1024"}, "unacceptable blksize", False),
]


@pytest.mark.parametrize("fault,error,whole", FAULTS)
def test_faults_give_their_result_and_the_next_upload_works(tftp_server, fault, error, whole):
    server = tftp_server()
    for k, v in fault.items():
        setattr(server, k, v)
    data = payload_bytes(5200)
    start = time.monotonic()
    if error is None:
        # Re-sends after 1 s: one per acknowledgement lost, none for a paused thread.
        blocks, resent, _ = upload(server.host, data, timeout=4.0)
        assert server.wait_complete()
        assert bytes(server.last.data) == data
        # No block is sent twice unless an acknowledgement was lost.
        assert resent == len(fault.get("drop_acks", ()))
        assert server.last.blocks == sorted(server.last.blocks)
    else:
        with pytest.raises(Exception, match=error):
            upload(server.host, data, timeout=2.0)
        # Within its time-out, not one per re-send (4 x 2 s); the bound is halfway between, so
        # a machine that pauses the test's threads cannot reach it by chance.
        assert time.monotonic() - start < 2.0 + 3.0
        assert not any(t.complete for t in server.transfers)
    for k in fault:
        setattr(server, k, TftpServer.__dict__.get(k, None) if k != "drop_acks" else set())
    server.silent = server.plain_ack = server.duplicate_acks = False
    server.error_at = server.stop_at = server.oack_blksize = None
    upload(server.host, data)
    assert server.wait_complete(2 if whole else 1)
    assert bytes(server.last.data) == data


def test_silent_server_gets_the_request_a_bounded_number_of_times(tftp_server):
    server = tftp_server()
    server.silent = True
    with pytest.raises(Exception, match="Timed out"):
        upload(server.host, b"x" * 100, timeout=4.0)  # re-sends 1 s apart
    # The request and three re-sends; the last may still wait in the server's socket when the
    # call gives up.
    assert received(lambda: server.requests, 4, device=server) == 4


@pytest.fixture
def tftpd(tmp_path):
    """The real tftpd-hpa on a loopback address of its own, serving a fresh folder."""
    if not os.path.exists(TFTPD):
        pytest.skip("tftpd-hpa is not installed")
    if os.geteuid() != 0:
        pytest.skip("tftpd-hpa needs root to bind port 69")
    host, locks = reserve_address()
    root = tmp_path / "tftproot"
    root.mkdir()
    root.chmod(0o777)
    proc = subprocess.Popen(
        [TFTPD, "-L", "-c", "-u", "root", "-s", str(root), "-a", f"{host}:69"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    time.sleep(0.2)
    if proc.poll() is not None:
        err = proc.stderr.read().decode(errors="replace")
        for lock in locks:
            lock.close()
        pytest.skip(f"tftpd-hpa did not start: {err.strip()}")
    yield host, root
    proc.terminate()
    proc.wait(timeout=5)
    for lock in locks:
        lock.close()


@pytest.mark.parametrize("size,blksize", [(1000, 512), (1024, 512), (70_000, 512), (0, 512)])
def test_real_server_stores_identical_bytes(tftpd, size, blksize):
    host, root = tftpd
    data = payload_bytes(size, seed=size)
    upload(host, data, blksize=blksize)
    assert (root / "hello.txt").read_bytes() == data


def test_block_numbers_wrap_past_65535_on_the_real_server(tftpd):
    host, root = tftpd
    # 8-byte blocks make 65,536 blocks out of half a megabyte.
    data = payload_bytes(8 * 65_540 + 3, seed=3)
    blocks, _, blksize = upload(host, data, blksize=8, timeout=5.0)
    assert (blocks, blksize) == (65_541, 8)
    assert (root / "hello.txt").read_bytes() == data


def test_upload_to_nothing_listening_times_out(tmp_path):
    host, locks = reserve_address()
    try:
        with pytest.raises(Exception, match="Timed out"):
            upload(host, b"abc", timeout=0.3)
    finally:
        for lock in locks:
            lock.close()


@pytest.mark.skipif(shutil.which("true") is None, reason="needs a shell-less true")
def test_command_runner_captures_output_and_status():
    assert _testing.run_command(["/bin/echo", "state ON"], 5.0) == (0, b"state ON\n")
    assert _testing.run_command(["/bin/false"], 5.0)[0] == 1
    with pytest.raises(TimeoutError):
        _testing.run_command(["/bin/sleep", "5"], 0.2)
    with pytest.raises(OSError):
        _testing.run_command(["/nonexistent/tool"], 1.0)


def test_private_upload_takes_a_client_description(tftp_server):
    from types import SimpleNamespace

    from quelvor import fwflash

    server = tftp_server()
    fw = fwflash.FwFlash({"sn": "S", "address": server.host, "dev_type": 1, "in_dfu": True})
    client = SimpleNamespace(
        host=server.host, iport=69, options={"blksize": 512, "tsize": 3, "md5": "x"}
    )
    assert fw._FwFlash__upload_buffer_to_tftp(client, "hello.txt", b"abc", 1.0) is None
    assert server.wait_complete()
    assert server.last.options == [("blksize", "512"), ("tsize", "3"), ("md5", "x")]
    server.silent = True
    with pytest.raises(Exception, match="Timed out"):
        fw._FwFlash__upload_buffer_to_tftp(client, "hello.txt", b"abc", 0.2)


SURROGATE = r"'utf-8' codec can't encode character '\\ud800' in position"


@pytest.mark.parametrize(
    "remote, options, error, refusal",
    [
        ("hello.txt\0netascii", {"blksize": 512}, ValueError, "TFTP file name must not hold"),
        ("hello\r\n.txt", {"blksize": 512}, ValueError, "TFTP file name must not hold a control"),
        ("hello.txt", {"blksize": 512, "md5\0mode": "x"}, ValueError, "TFTP option name must not"),
        ("hello.txt", {"blksize": 512, "md5": "x\0mode\0nl"}, ValueError, "TFTP option 'md5'"),
        ("hello.txt", {"blksize": 512, "md5": "x\x1b"}, ValueError, "TFTP option 'md5' must not"),
        # no UTF-8 form: refused as a device command's text is
        ("hello\ud800.txt", {"blksize": 512}, UnicodeEncodeError, SURROGATE),
        ("hello.txt", {"blksize": 512, "md5\ud800": "x"}, UnicodeEncodeError, SURROGATE),
        ("hello.txt", {"blksize": 512, "md5": "x\ud800"}, UnicodeEncodeError, SURROGATE),
    ],
    ids=[
        "NUL in the name",
        "line break in the name",
        "NUL in an option name",
        "NUL in a value",
        "escape in a value",
        "lone surrogate in the name",
        "lone surrogate in an option name",
        "lone surrogate in a value",
    ],
)
def test_private_upload_refuses_a_request_text_sending_nothing(
    tftp_server, remote, options, error, refusal
):
    """A NUL in the file name or an option's text would end its field of the write request early
    and make the rest further fields (the mode netascii, say): refused before anything is sent,
    as the time-out the method cannot use is, with ValueError. A text without a UTF-8 form is
    refused before anything is sent as well, with UnicodeEncodeError."""
    from types import SimpleNamespace

    from quelvor import fwflash

    server = tftp_server()
    fw = fwflash.FwFlash({"sn": "S", "address": server.host, "dev_type": 1, "in_dfu": True})
    client = SimpleNamespace(host=server.host, iport=69, options=options)
    with pytest.raises(error, match=refusal):
        fw._FwFlash__upload_buffer_to_tftp(client, remote, b"abc", 1.0)
    # The same client with plain texts uploads; its request is the only one the server got (one
    # sent before it would have come first).
    client.options = {"blksize": 512, "md5": "x"}
    fw._FwFlash__upload_buffer_to_tftp(client, "hello.txt", b"abc", 30.0)
    assert server.wait_complete() and server.requests == 1
    assert (server.last.filename, server.last.mode) == ("hello.txt", "octet")
