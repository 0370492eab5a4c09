"""The benchmarks' floors (bench/floors) do what their figures claim: the compiled responder
answers exactly its table and script and refuses anything else, the raw client and the recording
relay move the same bytes, the beam benchmark's plain side sends the library's own texts, the
compiled USB loop makes the library's transfers, the lock-step TFTP client (also connected)
delivers the file with the library's options and recovers from a lost acknowledgement, and the
compiled surface loops give the library's states. A floor that answered wrongly or skipped work
would make every ratio printed against it a lie."""

import hashlib
import os
import socket
import sys
import termios
import threading
import tty

import pytest
from sim.tcp_device import TcpDevice
from sim.tftp_server import TftpServer

BENCH = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                     "bench")  # fmt: skip
sys.path.insert(0, BENCH)

from floors import build  # noqa: E402
from floors.devices import (  # noqa: E402
    Recorder,
    Responder,
    exchange,
    plain_socket,
    replay,
    serve_stream,
    socket_to,
    take_over,
    wait_queued,
)
from floors.tftp import lockstep_upload  # noqa: E402


def receive_all(sock, count):
    data = b""
    while len(data) < count:
        more = sock.recv(count - len(data))
        if not more:
            break
        data += more
    return data


def closed(sock):
    """True when the peer closed the link (after any data it sent)."""
    sock.settimeout(5)
    while True:
        data = sock.recv(1024)
        if not data:
            return True


# ---- the compiled responder -------------------------------------------------------------------

LONG_1 = "A" * 41 + "1" + "A" * 58
LONG_2 = "A" * 41 + "2" + "A" * 58

TABLE_CASES = [
    # (table, default, requests sent together, expected answers in order)
    ({"PING": "pong\r\n"}, None, [b"PING\r\n"], b"pong\r\n"),
    ({"PING": "pong\r\n"}, None, [b"  PING \n"], b"pong\r\n"),
    ({"A": b"\x00", "B 1,2": b"\x01\xff"}, None, [b"B 1,2\r\n", b"A\r\n", b"A\n"],
     b"\x01\xff\x00\x00"),
    ({"A": "a\r\n"}, "?\r\n", [b"A\r\n", b"other\r\n", b"A\r\n"], b"a\r\n?\r\na\r\n"),
    ({}, "line\n", [b"x\n", b"\n"], b"line\nline\n"),
    # Lines of one length differing only where the look-up's hash does not look (byte 41 of
    # 100), asked out of the table's order and again in it.
    ({LONG_1: "1\n", LONG_2: "2\n"}, None,
     [LONG_2.encode() + b"\n", LONG_1.encode() + b" \r\n", LONG_2.encode() + b"\n",
      LONG_1.encode() + b"\n", LONG_2.encode() + b"\n"], b"2\n1\n2\n1\n2\n"),
    ({LONG_1: "1\n"}, "?\n", [LONG_2.encode() + b"\n", LONG_1.encode() + b"\n"], b"?\n1\n"),
]  # fmt: skip


@pytest.mark.parametrize("table, default, requests, expected", TABLE_CASES)
def test_responder_answers_each_line_from_its_table(table, default, requests, expected):
    with Responder(table=table, default=default) as device:
        sock = plain_socket(device.host)
        sock.sendall(b"".join(requests))  # lines arriving together get an answer each
        assert receive_all(sock, len(expected)) == expected
        sock.close()


def test_responder_closes_the_link_on_a_line_it_has_no_answer_for(capfd):
    with Responder(table={"PING": "pong\r\n"}) as device:
        sock = plain_socket(device.host)
        assert exchange(sock, b"PING\r\n") == b"pong\r\n"
        sock.sendall(b"PONG\r\n")
        assert closed(sock)
        # Other connections are served as before.
        again = plain_socket(device.host)
        assert exchange(again, b"PING\r\n") == b"pong\r\n"
    assert 'no answer for "PONG"' in capfd.readouterr().err


SCRIPT = [
    (b"FPGA_PROGRAM #15\n\r\nab\r\n", b"0\r\n"),  # binary data holding line ends
    (b"FPGA_READ\r\n", b"#15\n\r\nab\r\n"),
    (b"Q1\r\n", b""),  # no answer: the next request follows at once
    (b"Q2\r\n", b"done\r\n"),
]


def test_responder_replays_its_script_on_every_connection_then_its_table():
    with Responder(script=SCRIPT, table={"AFTER": "table\r\n"}) as device:
        for _ in range(2):
            sock = plain_socket(device.host)
            replay(sock, SCRIPT)
            assert exchange(sock, b"AFTER\r\n") == b"table\r\n"
            sock.close()
        # A request split over two sends is still one step.
        sock = plain_socket(device.host)
        sock.sendall(SCRIPT[0][0][:7])
        sock.sendall(SCRIPT[0][0][7:])
        assert receive_all(sock, 3) == b"0\r\n"
        sock.close()


def test_responder_closes_the_link_on_a_request_that_differs_from_the_script(capfd):
    with Responder(script=SCRIPT) as device:
        sock = plain_socket(device.host)
        replay(sock, SCRIPT[:1])
        sock.sendall(b"FPGA_READX\r\n")
        assert closed(sock)
    assert "request 2 differs from the script" in capfd.readouterr().err


def test_responder_serves_a_pseudo_terminal():
    master, slave = os.openpty()
    tty.setraw(slave, termios.TCSANOW)
    responder = serve_stream(master, table={"VER?": "1.0\n"}, default="?\n")
    try:
        os.write(slave, b"VER?\nX\n")
        data = b""
        while len(data) < 6:
            data += os.read(slave, 64)
        assert data == b"1.0\n?\n"
    finally:
        responder.stop()
        os.close(master)
        os.close(slave)


def test_responder_serves_a_script_without_line_ends_on_a_pseudo_terminal():
    # The power detector's commands end with their closing brace, not with a line feed.
    command, reply = b'{"CmdId": 5, "Data": [28]}', b'{"RetCode": 0, "RetData": [-17.4]}\n'
    master, slave = os.openpty()
    tty.setraw(slave, termios.TCSANOW)
    responder = serve_stream(master, script=[(command, reply)] * 2)
    try:
        for parts in ([command], [command[:9], command[9:]]):
            for part in parts:
                os.write(slave, part)
            data = b""
            while not data.endswith(b"\n"):
                data += os.read(slave, 64)
            assert data == reply
    finally:
        responder.stop()
        os.close(master)
        os.close(slave)


def test_responder_takes_over_a_simulated_device_and_its_address():
    sim = TcpDevice({"V?": "python\r\n"}).start()
    try:
        sock = plain_socket(sim.host)
        assert exchange(sock, b"V?\r\n") == b"python\r\n"
        responder = take_over(sim, table={"V?": "compiled\r\n"})
        try:
            assert responder.host == sim.host
            assert closed(sock)  # the simulator's links are closed
            again = plain_socket(sim.host)
            assert exchange(again, b"V?\r\n") == b"compiled\r\n"
        finally:
            responder.stop()
    finally:
        sim.stop()


# ---- raw client, waiting and recording ----------------------------------------------------------


def test_plain_socket_has_no_time_out_and_no_delay():
    with Responder(default="x\n") as device:
        sock = plain_socket(device.host)
        assert sock.gettimeout() is None
        assert sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY) != 0


def test_replay_fails_on_another_answer():
    with Responder(table={"A": "1\r\n"}) as device:
        sock = plain_socket(device.host)
        replay(sock, [(b"A\r\n", b"1\r\n")])
        with pytest.raises(RuntimeError, match="unexpected answer"):
            replay(sock, [(b"A\r\n", b"2\r\n")])


def test_wait_queued_waits_for_the_whole_reply_on_another_sockets_link():
    sim = TcpDevice({"R": "7 bytes"}).start()
    try:
        mine = plain_socket(sim.host)
        other = plain_socket(sim.host)  # stands for the library's link
        link = socket_to(sim.host, exclude=[mine])
        assert link.getsockname() == other.getsockname()
        other.sendall(b"R\n")
        wait_queued(link, 7)
        other.setblocking(False)
        assert other.recv(64) == b"7 bytes"  # all there without waiting
    finally:
        sim.stop()


def test_recorder_keeps_each_connections_exchanges_in_order():
    sim = TcpDevice({"A": "1\r\n", "B": "22\r\n"}).start()
    try:
        with Recorder(sim.host) as relay:
            for requests in ([b"A\r\n", b"B\r\n"], [b"B\r\n"]):
                sock = plain_socket(relay.host)
                for r in requests:
                    exchange(sock, r)
                sock.close()
            # The second connection's relay ends once it sees the close.
            while len(relay.transcripts) < 2:
                threading.Event().wait(0.01)
        assert relay.transcripts == [
            [(b"A\r\n", b"1\r\n"), (b"B\r\n", b"22\r\n")],
            [(b"B\r\n", b"22\r\n")],
        ]
    finally:
        sim.stop()


# ---- the device benchmarks' plain sides -------------------------------------------------------


@pytest.fixture
def beam_bench(tmp_path, monkeypatch):
    """bench/beamformer_device.py on a small box (4 ICs), with the library's folders in
    tmp_path."""
    import beamformer_device
    from quelvor.commonkit import _Utils

    for sub in ("files", "log"):
        (tmp_path / sub).mkdir()
    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    _Utils._initRoot(str(tmp_path), str(tmp_path / "files"), str(tmp_path / "log"))
    monkeypatch.setattr(beamformer_device, "ICS", 4)
    yield beamformer_device
    _Utils._initRoot(*saved)


def test_beam_benchmark_plain_side_sends_the_librarys_bytes(beam_bench):
    # What the library puts on the wire for a steered beam and for the beam memory writes,
    # caught by a relay, is byte for byte what the plain side sends (from the commands the
    # simulator records), so the floor of the beam memory replays the real 64 texts.
    from sim.beamformer_sim import BeamformerSim

    sim = BeamformerSim(chains=[4], fw="1.2.11", ic_order=list(range(4))).start()
    try:
        relay = Recorder(sim.host)
        conn, dev = beam_bench.device(relay.host)
        floor = []
        for call in beam_bench.calls(dev):
            sim.commands.clear()
            call()
            floor += beam_bench.wire_texts(sim.commands)
        conn.closeConnection()
        relay.stop()
    finally:
        sim.stop()
    sent = [request for request, _ in relay.transcripts[-1]]
    assert len(floor) == 1 + 64  # the chain command, then one text for each of the 64 beams
    assert sent[-len(floor) :] == floor


def test_compiled_usb_loop_makes_the_librarys_transfers(fake_bridge):
    import ctypes

    from quelvor.linkhub import _USBConn
    from quelvor.qrndev.freqmodule import Pikar
    from quelvor.QRNPublic import QRNDevType
    from sim.pikar_model import PikarModule

    module = PikarModule(serial="BENCH").attach(fake_bridge)
    conn = _USBConn(module.sn_text)
    assert conn.initConnection()
    try:
        dev = Pikar(module.sn_text, "17", QRNDevType.DEV_PIKAR_USB.value, conn)
        fake_bridge.clear_journal()
        assert dev.getUDFreq().RetData["UDFreq"] == module.freq
        library = [call for call in fake_bridge.journal() if call[0] == "transfer"]

        lib = fake_bridge.lib
        handle = ctypes.c_void_p()
        assert lib.qvb_open_by_serial(module.serial.encode(), ctypes.byref(handle)) == 0
        assert lib.qvb_spi_master_init(handle, 1, 4, 0, 0, 0) == 0
        loop = ctypes.CDLL(build("usb_query.c", shared=True))
        loop.usb_queries.restype = ctypes.c_int64
        loop.usb_queries.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int,
                                     ctypes.POINTER(ctypes.c_double)]  # fmt: skip
        transfer = ctypes.cast(lib.qvb_spi_single_read_write, ctypes.c_void_p)
        times = (ctypes.c_double * 2)()
        fake_bridge.clear_journal()
        assert loop.usb_queries(transfer, handle, 2, times) == module.freq
        assert [call for call in fake_bridge.journal() if call[0] == "transfer"] == library * 2
        assert len(library) == 2
        assert all(t > 0 for t in times)
        # A wrong acknowledgement fails the loop, as it fails the library's query.
        fake_bridge.set(module.serial, wrong_echo=1)
        assert loop.usb_queries(transfer, handle, 1, None) == -1
        lib.qvb_close(handle)
    finally:
        conn.closeConnection()


# ---- the lock-step TFTP client ------------------------------------------------------------------


def options(data):
    return [("blksize", "512"), ("tsize", str(len(data))), ("md5", hashlib.md5(data).hexdigest())]


@pytest.mark.parametrize(
    "size, faults, resent",
    [
        (0, {}, 0),
        (511, {}, 0),
        (512, {}, 0),  # a full last block is followed by an empty one
        (5000, {}, 0),
        (5000, {"drop_acks": {3}}, 1),  # the block is sent again after the time-out
        (5000, {"duplicate_acks": True}, 0),  # repeated acknowledgements are passed over
        (1500, {"plain_ack": True}, 0),  # options not taken: 512-byte blocks all the same
    ],
)
@pytest.mark.parametrize("connected", [False, True])
def test_lockstep_client_uploads_the_file_with_the_librarys_options(tmp_path, size, faults,
                                                                    resent, connected):  # fmt: skip
    data = os.urandom(size)
    path = tmp_path / "image.bin"
    path.write_bytes(data)
    server = TftpServer()
    try:
        for name, value in faults.items():
            setattr(server, name, value)
        blocks, again, seconds = lockstep_upload(server.host, str(path), "hello.txt",
                                                 options(data), timeout=0.3,
                                                 connected=connected)  # fmt: skip
        assert server.wait_complete()
        t = server.last
        assert (t.filename, t.mode, t.options) == ("hello.txt", "octet", options(data))
        assert bytes(t.data) == data and t.md5_matches
        assert blocks == size // 512 + 1 == len(set(t.blocks))
        assert again == resent and seconds > 0
    finally:
        server.stop()


# ---- the compiled surface loops -----------------------------------------------------------------


@pytest.mark.parametrize(
    "size, inc, feed",
    [(64, (20, 45), (0.5, 2.0)), (37, (0, 0), (0.3, 0.3)), (100, (60, 200), (0.05, 0.08))],
)
def test_compiled_surface_loops_give_the_librarys_states(size, inc, feed):
    np = pytest.importorskip("numpy")
    from floors.surface import FORMULA, SAME_ROOTS, SurfaceFloor
    from quelvor.qrndev import surfacemath as sm

    cfg = {
        "freq_hz": 28e9,
        "incident": {"angle": inc, "distance": feed[0]},
        "reflection": {"angle": (40, 180), "distance": feed[1]},
        "element_spacing": [5.4, 5.4],
        "antenna_size": [size, size],
        "module_mn": (1, 1),
        "edge_gap_size": [49.8, 49.8, 49.73, 49.87],
    }
    expected = bytes(v for row in sm.calc_numpy(cfg)[0] for v in row)
    floor = SurfaceFloor(cfg)
    assert floor.states(SAME_ROOTS) == expected
    assert floor.states(FORMULA) == expected
    assert floor.run(SAME_ROOTS, 3) > 0 and np.count_nonzero(floor.out) == sum(expected)


@pytest.mark.parametrize(
    "rows, cols, across, down, inc, refl, gaps",
    [
        # the surface controller benchmark's steering: 2 x 2 modules of 32 x 32
        (32, 32, 2, 2, (20, 45, 0.5), (40, 180, 2.0), [49.1, 50.5, 49.76, 49.84]),
        (5, 8, 3, 1, (0, 0, 0.3), (60, 200, 0.08), [10.0, 12.5, 0.0, 3.3]),
        (16, 4, 1, 3, (35, 300, 1.2), (10, 90, 0.7), [49.8, 49.8, 49.73, 49.87]),
    ],
)  # fmt: skip
def test_compiled_array_gives_the_librarys_states(rows, cols, across, down, inc, refl, gaps):
    pytest.importorskip("numpy")
    from floors.surface import ArrayFloor
    from quelvor.qrndev import surfacemath as sm

    cfg = {
        "freq_hz": 28e9,
        "incident": {"angle": inc[:2], "distance": inc[2]},
        "reflection": {"angle": refl[:2], "distance": refl[2]},
        "element_spacing": [5.4, 4.9],
        "antenna_size": [rows, cols],
        "module_mn": (across, down),
        "edge_gap_size": gaps,
    }
    expected = bytes(v for module in sm.calc_numpy(cfg) for row in module for v in row)
    assert len(expected) == rows * cols * across * down
    floor = ArrayFloor(cfg)
    assert floor.states() == expected
    assert floor.run(3) > 0


def test_builds_are_kept_per_source_and_flags():
    assert build("responder.c") == build("responder.c")
    assert build("responder.c") != build("responder.c", flags=["-O3"])


@pytest.mark.parametrize(
    "allowed, before, after, expected",
    [
        ({0, 1, 2, 3}, {0: 10, 1: 10, 2: 10, 3: 10}, {0: 40, 1: 35, 2: 40, 3: 39}, 2),
        ({1, 3}, {0: 0, 1: 0, 2: 0, 3: 0}, {0: 99, 1: 20, 2: 99, 3: 25}, 3),  # only its own set
        ({0, 1, 2}, {0: 0, 1: 0, 2: 0}, {0: 30, 1: 30, 2: 30}, 1),  # equals: not processor 0
        ({0}, {0: 0}, {0: 5}, 0),
        ({2, 5}, {}, {}, 2),  # no /proc/stat: the first allowed
    ],
)  # fmt: skip
def test_quiet_cpu_picks_the_idlest_allowed_processor(monkeypatch, allowed, before, after,
                                                      expected):  # fmt: skip
    import floors

    samples = iter([before, after])
    monkeypatch.setattr(floors.os, "sched_getaffinity", lambda pid: set(allowed))
    monkeypatch.setattr(floors, "_idle_times", lambda: next(samples))
    monkeypatch.setattr(floors.time, "sleep", lambda s: None)
    assert floors.quiet_cpu() == expected
    assert floors.cpu_arg("7") == 7


def test_idle_times_read_every_processor_of_this_machine():
    import floors

    idle = floors._idle_times()
    assert set(os.sched_getaffinity(0)) <= set(idle)
    assert all(v >= 0 for v in idle.values())
