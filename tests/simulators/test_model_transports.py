"""One model served by the TCP and the pseudo-terminal transports: the same answers and the same
fault vocabulary on both, injected faults, the commands recorded."""

import os
import resource
import select
import socket
import subprocess
import sys
import termios
import time
import tty

import pytest
from sim.child import run_child
from sim.model import CLOSE, GARBAGE, REJECT, RESET, SILENT, Model, split
from sim.received import received
from sim.tcp_device import TcpDevice


class CounterModel(Model):
    """A tiny device: "INC" adds one, "GET?" reads the count, "FAULT <name>" acts out a fault,
    anything else is rejected."""

    FAULTS = {"silent": SILENT, "close": CLOSE, "reset": RESET, "garbage": GARBAGE}

    def __init__(self):
        super().__init__()
        self.state["count"] = 0

    def handle(self, command):
        text = command.decode().strip()
        if text == "INC":
            self.state["count"] += 1
            return "OK\n"
        if text == "GET?":
            return f"{self.state['count']}\n"
        if text == "TWICE?":
            return ["A\n", "B\n"]
        if text == "SPLIT?":
            return split("HALF-AND-HALF\n")
        if text.startswith("FAULT "):
            return self.FAULTS[text.split()[1]]
        return REJECT


# Seconds a client waits for an answer that is due (generous: a loaded machine can pause the
# device's thread), and for one that must not come.
ANSWER = 10.0
QUIET = 0.3


class TcpClient:
    def __init__(self, dev):
        self.dev = dev
        self.sock = socket.create_connection(dev.address, timeout=ANSWER)

    def ask(self, line, want=1, wait=ANSWER):
        self.sock.sendall(line.encode() + b"\n")
        return self.read(want, wait)

    def read(self, want, wait):
        self.sock.settimeout(wait)
        data = b""
        try:
            while len(data) < want:
                part = self.sock.recv(4096)
                if not part:
                    return data + b"<closed>"
                data += part
        except TimeoutError:
            return data + b"<silent>"
        except ConnectionResetError:
            return data + b"<reset>"
        return data

    def close(self):
        self.sock.close()


class PtyClient:
    def __init__(self, dev):
        self.dev = dev
        self.fd = os.open(dev.port, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd, termios.TCSANOW)

    def ask(self, line, want=1, wait=ANSWER):
        os.write(self.fd, line.encode() + b"\n")
        return self.read(want, wait)

    def read(self, want, wait):
        data = b""
        end = time.monotonic() + wait
        while len(data) < want:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return data + b"<silent>"
            try:
                part = os.read(self.fd, 4096)
            except OSError:
                return data + b"<closed>"
            if not part:
                return data + b"<closed>"
            data += part
        return data

    def close(self):
        os.close(self.fd)


@pytest.fixture(params=["tcp", "pty"])
def serve(request, tcp_device, pty_devices):
    """Serves a model over one transport; gives (model, client)."""
    clients = []

    def make(model):
        if request.param == "tcp":
            client = TcpClient(tcp_device(model=model))
        else:
            client = PtyClient(pty_devices(model=model))
        clients.append(client)
        return client

    make.transport = request.param
    yield make
    for c in clients:
        c.close()


@pytest.mark.parametrize(
    "line, want, reply",
    [
        ("GET?", 2, b"0\n"),
        ("BOGUS", 1, REJECT),
        ("TWICE?", 4, b"A\nB\n"),
        ("SPLIT?", 14, b"HALF-AND-HALF\n"),
        ("FAULT garbage", len(GARBAGE), GARBAGE),
        ("FAULT silent", 1, b"<silent>"),
    ],
)
def test_answers_are_alike_on_every_transport(serve, line, want, reply):
    model = CounterModel()
    client = serve(model)
    assert client.ask(line, want, QUIET if reply == b"<silent>" else ANSWER) == reply
    assert received(model.commands, 1, device=client.dev) == [line.encode() + b"\n"]


def test_state_lives_in_the_model(serve):
    model = CounterModel()
    client = serve(model)
    for _ in range(3):
        assert client.ask("INC", 3) == b"OK\n"
    assert client.ask("GET?", 2) == b"3\n"
    assert model.state == {"count": 3}


@pytest.mark.parametrize("fault", ["close", "reset"])
def test_link_faults_end_the_link(serve, fault):
    client = serve(CounterModel())
    got = client.ask(f"FAULT {fault}", 1)
    want = b"<reset>" if serve.transport == "tcp" and fault == "reset" else b"<closed>"
    assert got == want


def test_injected_faults_come_first_then_the_model_again(serve):
    model = CounterModel()
    client = serve(model)
    model.inject(SILENT, count=2)
    assert client.ask("GET?", 1, QUIET) == b"<silent>"
    assert client.ask("INC", 1, QUIET) == b"<silent>"
    assert model.state["count"] == 0  # the faults replaced the model's answers
    assert client.ask("GET?", 2) == b"0\n"
    assert len(received(model.commands, 3, device=client.dev)) == 3


class _WordModel(Model):
    pass


@pytest.mark.parametrize(
    "count, after, want",
    [
        (None, 0, [True, True, True, True]),  # every time
        (2, 0, [True, True, False, False]),
        (1, 2, [False, False, True, False]),  # two go through first
    ],
)
def test_a_fault_on_a_word_takes_its_count_and_its_turn(count, after, want):
    m = _WordModel()
    m.fail("FREQ", count=count, after=after, refuse=3)
    got = [m.take_fault("FREQ") is not None for _ in want]
    assert got == want
    assert m.take_fault("OTHER") is None


def test_fault_words_are_those_of_the_one_map():
    m = _WordModel()
    with pytest.raises(ValueError, match="unknown fault 'explode'"):
        m.fail("FREQ", explode=True)
    m.fail("FREQ", refuse=7)
    assert (m.take_fault("FREQ").action, m.take_fault("FREQ").value) == ("refuse", 7)
    m.clear_faults()
    assert m.take_fault("FREQ") is None


def test_a_connection_the_tcp_device_takes_while_the_interpreter_ends_ends_its_accept_loop_quietly():
    # A script's exit hook connects when the interpreter is ending and no thread can start any
    # more (a client whose connect the device took late on a busy machine): the device counts
    # the link and leaves it unanswered, and its accept loop ends without writing to the
    # script's error output.
    run = run_child("""
        import atexit, socket
        from sim.tcp_device import TcpDevice
        dev = TcpDevice({"Q": "A"}).start()
        acceptor = dev._acceptor
        def connect_at_exit():
            with socket.create_connection(dev.address, timeout=10) as s:
                acceptor.join(30)
                s.sendall(b"Q\\n")
                s.settimeout(0.2)
                try:
                    answer = s.recv(1)
                except TimeoutError:
                    answer = None
                print("ENDED", not acceptor.is_alive(), dev.connections, answer, flush=True)
        atexit.register(connect_at_exit)
    """)
    assert run.code == 0, run.err
    assert "ENDED True 1 None" in run.out, (run.out, run.err)
    assert run.err == ""


def test_a_reply_in_parts_reaches_a_client_of_another_process():
    # The device cannot watch a client of another process read a part: it pauses between the
    # parts instead, and stop() raises had the handler failed.
    client = (
        "import socket, sys\n"
        "s = socket.create_connection((sys.argv[1], 5025), timeout=30)\n"
        "s.sendall(b'SPLIT?\\n')\n"
        "data = b''\n"
        "while not data.endswith(b'\\n'):\n"
        "    data += s.recv(64) or b'<closed>\\n'\n"
        "print(data.decode().strip())\n"
    )
    with TcpDevice(model=CounterModel()) as dev:
        run = subprocess.run(
            [sys.executable, "-c", client, dev.host], capture_output=True, text=True, timeout=60
        )
        assert (run.stdout, run.stderr) == ("HALF-AND-HALF\n", "")
        assert len(received(dev.chunks, 1, device=dev)) == 1 and dev.errors == []


def test_the_tcp_device_serves_in_a_process_holding_more_descriptors_than_select_watches():
    # select() cannot watch a descriptor numbered 1024 or above; a long test run may hold that
    # many. The device's listener, its link and the client are all above it here: the device
    # still accepts, answers each command, and tells when it has read all.
    from quelvor.commonkit import RetCode
    from quelvor.commonkit import _RspType as RspType
    from quelvor.linkhub import _TCPConn

    want = 1400
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < want:
        if hard != resource.RLIM_INFINITY and hard < want:
            pytest.skip(f"this process may hold at most {hard} descriptors")
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    held = []
    try:
        while not held or held[-1] < 1100:
            held.append(os.open(os.devnull, os.O_RDONLY))
        model = CounterModel()
        with TcpDevice(model=model) as dev:
            assert dev._listener.fileno() >= 1024
            client = TcpClient(dev)
            try:
                assert client.sock.fileno() >= 1024
                assert client.ask("INC", 3) == b"OK\n"
                assert client.ask("GET?", 2) == b"1\n"
            finally:
                client.close()
            conn = _TCPConn(dev.host)
            try:
                assert conn.initConnection()
                conn.setConnTimeout(ANSWER)
                r = conn._TCPConn__sendOneCmd("GET?\n", RspType.RSP_STRING, 0)
                assert (r.RetCode, r.RetData) == (RetCode.OK, "1"), r.RetMsg
            finally:
                conn.closeConnection()
            assert received(model.commands, 3, device=dev) == [b"INC\n", b"GET?\n", b"GET?\n"]
            assert dev.has_read_all() and dev.errors == []
    finally:
        for fd in held:
            os.close(fd)
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
