"""Device floors: the compiled responder (responder.c), the plain-socket raw client, and a
relay that records what a client and a device exchange, so that the raw client and the
responder can replay exactly those bytes.

    with Responder(table={"PING": "pong\\r\\n"}, cpu=2) as device:
        sock = plain_socket(device.host)
        exchange(sock, b"PING\\r\\n")            # b"pong\\r\\n"

A responder listens on a free loopback address 127.0.0.N, port 5025, as the devices do (the
address is reserved as the simulators reserve theirs), or takes over the address of a simulated
device that went offline (`take_over`). The raw client is a plain blocking socket without a
time-out, with Nagle's delay off: one send and one receive per exchange, no poll before the
receive (a socket time-out would add one).
"""

import fcntl
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading

from floors import TESTS, build

if TESTS not in sys.path:
    sys.path.insert(0, TESTS)

from sim.tcp_device import PORT, _bind_free, _listen  # noqa: E402


def _as_bytes(data):
    return data.encode() if isinstance(data, str) else bytes(data)


def _replies_file(table, default, script):
    records = []

    def record(tag, data):
        data = _as_bytes(data)
        records.append(tag + struct.pack("<I", len(data)) + data)

    for request, answer in script or ():
        record(b"Q", request)
        record(b"A", answer)
    for key, answer in (table or {}).items():
        record(b"K", _as_bytes(key).strip())
        record(b"V", answer)
    if default is not None:
        record(b"D", default)
    return b"".join(records)


class _Program:
    """The responder process with its file of replies; pinned to `cpu` when given."""

    def __init__(self, mode, fd, table, default, script, cpu):
        replies = tempfile.NamedTemporaryFile(prefix="quelvor-responder-", delete=False)
        replies.write(_replies_file(table, default, script))
        replies.close()
        self._path = replies.name
        self.proc = subprocess.Popen(
            [build("responder.c"), mode, str(fd), self._path],
            pass_fds=[fd],
            start_new_session=True,  # its own process group: the per-connection ones go with it
        )
        if cpu is not None:
            os.sched_setaffinity(self.proc.pid, {cpu})

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait()
        os.unlink(self._path)


class Responder:
    """The compiled responder on 127.0.0.N:5025: a script replayed from the start on every
    connection, then a table of lines and their answers, and a default answer (see
    responder.c). `host` takes over an address whose reservation the caller holds."""

    def __init__(self, table=None, default=None, script=None, cpu=None, host=None):
        self._args = (table, default, script, cpu)
        self._host = host
        self.host = None

    def start(self):
        if self._host is None:
            self._listener, self._reservation = _bind_free(PORT)
        else:
            self._listener, self._reservation = _listen(self._host, PORT), None
        self.host = self._listener.getsockname()[0]
        self._program = _Program("listen", self._listener.fileno(), *self._args)
        return self

    def stop(self):
        self._program.stop()
        self._listener.close()
        if self._reservation is not None:
            self._reservation.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def take_over(device, **responder):
    """A responder on the address of a simulated device (sim.tcp_device.TcpDevice), which stops
    listening and closes its links first; its reservation keeps the address meanwhile."""
    device.set_offline(True)
    device.close_connections()
    return Responder(host=device.host, **responder).start()


def serve_stream(fd, table=None, default=None, cpu=None, script=None):
    """The responder serving one open stream (a pseudo-terminal's master side); stop() ends it.
    A script serves a device whose commands have no line end."""
    return _Program("stream", fd, table, default, script, cpu)


# ---- the plain-socket raw client -----------------------------------------------------------


def empty_recv_cost(sock, calls=20000):
    """Seconds of one non-blocking receive on `sock` with nothing waiting, timed in C
    (syscall_cost.c): the system call that the library's links keep before each command to drop
    stale bytes, which the plain floor does not make. The socket must have nothing queued."""
    import ctypes

    lib = ctypes.CDLL(build("syscall_cost.c", shared=True))
    lib.empty_recv_seconds.restype = ctypes.c_double
    lib.empty_recv_seconds.argtypes = [ctypes.c_int, ctypes.c_int]
    seconds = lib.empty_recv_seconds(sock.fileno(), calls)
    if seconds < 0:
        raise SystemExit("the socket had bytes waiting: no figure for an empty receive")
    return seconds


def print_breakdown(lib, floor, core, kept, exchanges, goal):
    """Where the library's time goes beyond the floor (seconds each): the device core's own work
    (the same calls on an instant link), the kept stale-byte receive, and what is left for the
    link; with the room that the goal leaves."""
    link = lib - core - floor
    print(
        f"    where it goes: device core alone (instant link) {core * 1e6:.1f} us, "
        f"the rest {(lib - core) * 1e6:.1f} us = floor {floor * 1e6:.1f} us + link "
        f"{link * 1e6:.1f} us"
    )
    print(
        f"    link beyond the floor per exchange: {link / exchanges * 1e6:.2f} us, of which "
        f"the kept stale-byte receive {kept * 1e6:.2f} us (timed alone)"
    )
    allowed = (goal - 1) * floor
    print(
        f"    goal {goal:.2f} x floor leaves {allowed * 1e6:.1f} us for core and link; "
        f"core alone needs {core * 1e6:.1f} us; library / (floor + core) = "
        f"{lib / (floor + core):.3f}"
    )


def plain_socket(host, port=PORT):
    """A connected blocking socket without a time-out, Nagle's delay off."""
    sock = socket.create_connection((host, port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.settimeout(None)
    return sock


def exchange(sock, request, size=1024):
    """One send and one receive."""
    sock.sendall(request)
    return sock.recv(size)


def replay(sock, transcript):
    """Sends each request of a transcript and receives its answer (as many bytes as it had),
    one receive per answer unless the answer comes in pieces; fails on a different answer."""
    for request, answer in transcript:
        sock.sendall(request)
        got = sock.recv(len(answer)) if answer else b""
        while len(got) < len(answer):
            more = sock.recv(len(answer) - len(got))
            if not more:
                raise RuntimeError("the device closed the link")
            got += more
        if got != answer:
            raise RuntimeError(f"unexpected answer to {request[:40]!r}: {got[:40]!r}")


def socket_to(host, port=PORT, exclude=()):
    """A duplicate of this process's socket connected to (host, port), other than the sockets in
    `exclude`: the library's own link, so that a benchmark can wait on it."""
    taken = {s.getsockname() for s in exclude}
    for name in os.listdir("/proc/self/fd"):
        try:
            if not os.readlink(f"/proc/self/fd/{name}").startswith("socket:"):
                continue
            dup = socket.socket(fileno=os.dup(int(name)))
        except OSError:
            continue
        try:
            if (dup.family == socket.AF_INET and dup.type == socket.SOCK_STREAM
                    and dup.getpeername() == (host, port) and dup.getsockname() not in taken):  # fmt: skip
                return dup
        except OSError:
            pass
        dup.close()
    raise RuntimeError(f"no socket of this process is connected to {host}:{port}")


def wait_queued(sock, count):
    """Waits until at least `count` received bytes are queued on the socket (untimed)."""
    poller = select.poll()  # select cannot watch a descriptor numbered 1024 or above
    poller.register(sock, select.POLLIN)
    while True:
        poller.poll()
        queued = struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.FIONREAD, b"\0" * 4))[0]
        if queued >= count:
            return


# ---- recording -------------------------------------------------------------------------------


class Recorder:
    """A relay on a loopback address of its own (port 5025) to a device, recording each
    connection's exchanges as (request, answer) pairs: what the client sent until the device
    answered, and what the device answered until the client spoke again. Meant for lock-step
    protocols; it is not on any timed path."""

    def __init__(self, upstream, port=PORT):
        self._upstream = (upstream, port)
        self._listener, self._reservation = _bind_free(PORT)
        self.host = self._listener.getsockname()[0]
        self.transcripts = []  # one list of pairs per connection, in connection order
        self._threads = []
        self._acceptor = threading.Thread(target=self._accept, daemon=True)
        self._acceptor.start()

    def _accept(self):
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            pairs = []
            self.transcripts.append(pairs)
            t = threading.Thread(target=self._relay, args=(client, pairs), daemon=True)
            self._threads.append(t)
            t.start()

    def _relay(self, client, pairs):
        upstream = socket.create_connection(self._upstream)
        for s in (client, upstream):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        request, answer = b"", b""
        poller = select.poll()  # select cannot watch a descriptor numbered 1024 or above
        for s in (upstream, client):
            poller.register(s, select.POLLIN)
        try:
            while True:
                readable = {fd for fd, _ in poller.poll()}
                if upstream.fileno() in readable:
                    data = upstream.recv(65536)
                    if not data:
                        break
                    answer += data
                    client.sendall(data)
                if client.fileno() in readable:
                    data = client.recv(65536)
                    if not data:
                        break
                    if answer:
                        pairs.append((request, answer))
                        request, answer = b"", b""
                    request += data
                    upstream.sendall(data)
        finally:
            if request or answer:
                pairs.append((request, answer))
            client.close()
            upstream.close()

    def stop(self):
        self._listener.shutdown(socket.SHUT_RDWR)
        self._listener.close()
        for t in self._threads:
            t.join(timeout=10)
        self._reservation.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
