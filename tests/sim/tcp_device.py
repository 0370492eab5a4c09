"""A simulated LAN device: a threaded TCP server on 127.0.0.N:5025, the TCP transport of the
simulator models (sim.model: ``tcp_device(model=SomeModel())``).

The device answers commands from a table or from a handler function, keeps state for the
handler, records what it receives and how often it is connected to, and can be told to
misbehave, per command (the table) or for the next K commands (:meth:`TcpDevice.next`): stay
silent (SILENT), close the link (CLOSE), reset it (RESET), send a reply in segments
(:func:`split`, :func:`chunks`), reply with bytes that are not UTF-8 (GARBAGE), reject the
command with 0xFF (REJECT), reply with more than 1024 bytes (:func:`long_reply`). Connections
can be refused (:meth:`TcpDevice.set_offline`: the system refuses them while the device does
not listen) or accepted and reset at once (:meth:`TcpDevice.reset_connections`, counted).

Typical use, through the pytest fixture factory::

    from sim.tcp_device import tcp_device, REJECT, SILENT

    def test_something(tcp_device):
        dev = tcp_device({"VER?": "1.2.3\\r\\n", "BAD": REJECT})
        conn = _TCPConn(dev.host)          # port 5025
        ...
        dev.next(SILENT, count=3)          # the next three commands get no answer
        assert dev.commands == [b"VER?\\r\\n", ...]

Framing. In line mode (the default) a command is everything up to and including the terminator
(b"\\n"); in raw mode (``framing="raw"``) each received chunk is one command.

Answers. A command is looked up, in this order:

1. the queue filled by :meth:`TcpDevice.next` (the next K commands, whatever they are);
2. the table, keyed by the command stripped of white space at both ends (str keys are encoded
   as UTF-8); an entry may be a callable ``entry(device, command_bytes)``;
3. the handler, ``handler(device, command_bytes)``;
4. the default answer (none: silent).

An answer is bytes (sent as they are), str (sent as UTF-8), None (no answer) or an
:class:`Action` (SILENT, CLOSE, RESET, :func:`chunks`, :func:`split`).

Recording. ``chunks`` holds every received chunk, ``commands`` every framed command,
``connections`` the number of accepted connections, ``closed_connections`` the number that
have ended, ``longest_part_delay`` the longest time that two parts of a reply sent in parts
with a pause came further apart than the pause (on a busy machine); :meth:`wait_for` waits for
a condition on them, and :meth:`has_read_all` tells whether the device has read and handled
everything sent to it so far (what :func:`sim.received.received` waits for).

Addresses. Every device gets its own loopback address 127.0.0.N (N from 2 to 254, taken from a
counter seeded by the process id, so that test processes running side by side start apart). A
device reserves its address with a lock file for its whole life, offline periods included, so
devices of other test processes keep off it; an address whose port is taken is skipped.
"""

from __future__ import annotations

import errno
import fcntl
import itertools
import os
import select
import socket
import struct
import tempfile
import termios
import threading
import time
from dataclasses import dataclass, field
from typing import Callable, Optional, Union

import pytest

# The fault vocabulary is the models' one; it stays importable from here.
from sim.model import (  # noqa: F401
    CLOSE,
    GARBAGE,
    GIVEN_UP,
    REJECT,
    RESET,
    SILENT,
    Action,
    Model,
    as_bytes,
    as_list,
    chunks,
    long_reply,
    split,
)

PORT = 5025
from sim.received import DEADLINE

Answer = Union[bytes, str, Action, None, Callable[["TcpDevice", bytes], object]]


_as_bytes = as_bytes


def _key(command: Union[bytes, str]) -> bytes:
    return _as_bytes(command).strip()


# ---- loopback addresses -------------------------------------------------------------------

_address_counter = itertools.count((os.getpid() * 7919) % 253)
_address_lock = threading.Lock()
_LOCK_DIR = os.path.join(tempfile.gettempdir(), "quelvor-sim")


def loopback_candidates(limit: int = 253):
    """Loopback addresses 127.0.0.N to try, N in 2..254, starting where the process's counter
    stands (each call moves the counter on)."""
    for _ in range(limit):
        with _address_lock:
            n = next(_address_counter)
        yield f"127.0.0.{2 + n % 253}"


def _listen(host: str, port: int) -> socket.socket:
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        # A connection that this device closed earlier may linger in TIME_WAIT on the address.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((host, port))
        s.listen(16)
    except OSError:
        s.close()
        raise
    return s


def _reserve(host: str, port: int):
    """Holds the address for this device against other devices, also those of other test
    processes (which may run side by side): an exclusive lock on a file named after it, kept
    while the device lives, offline periods included. None when another device holds it."""
    os.makedirs(_LOCK_DIR, exist_ok=True)
    lock = open(os.path.join(_LOCK_DIR, f"tcp-{host}-{port}.lock"), "a+")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        lock.close()
        return None
    return lock


def _bind_free(port: int):
    """A listening socket on a free loopback address, with the address's reservation."""
    for host in loopback_candidates():
        lock = _reserve(host, port)
        if lock is None:
            continue
        try:
            return _listen(host, port), lock
        except OSError as e:
            lock.close()
            if e.errno != errno.EADDRINUSE:
                raise
    raise RuntimeError(f"no free loopback address for port {port}")


# ---- the client's receive queue (in-process clients only) ----------------------------------


def _local_tcp_sockets(matches: Callable[[socket.socket], bool]) -> list:
    """Duplicates of the connected IPv4 TCP sockets of this process for which ``matches`` holds
    (a socket closed meanwhile is passed over)."""
    try:
        fds = os.listdir("/proc/self/fd")
    except OSError:
        return []
    out = []
    for name in fds:
        fd = int(name)
        try:
            if not os.readlink(f"/proc/self/fd/{fd}").startswith("socket:"):
                continue
            dup = socket.socket(fileno=os.dup(fd))
        except OSError:
            continue
        try:
            if dup.family == socket.AF_INET and dup.type == socket.SOCK_STREAM and matches(dup):
                out.append(dup)
                continue
        except OSError:
            pass
        dup.close()
    return out


def _find_local_peer(conn: socket.socket) -> Optional[socket.socket]:
    """A duplicate of the socket in this process that is the other end of ``conn``, or None."""
    want_local, want_peer = conn.getpeername(), conn.getsockname()
    found = _local_tcp_sockets(
        lambda s: s.getsockname() == want_local and s.getpeername() == want_peer
    )
    for extra in found[1:]:
        extra.close()
    return found[0] if found else None


def _local_clients(address: tuple) -> list:
    """Duplicates of the TCP sockets in this process that are connected to ``address``."""
    return _local_tcp_sockets(lambda s: s.getpeername() == address)


def _left_unrecorded(link: _Link) -> bool:
    """Whether a link its client closed still holds a command the device has not recorded
    (called under the device's lock, so the link's socket is open while it is not done)."""
    if link.done:
        return False
    poller = select.poll()
    poller.register(link.sock, select.POLLRDHUP)
    if not poller.poll(0):
        return False  # the client still holds the link
    return link.taking or _waiting(link.sock) > 0


def _waiting(sock: socket.socket) -> int:
    """The bytes waiting to be read in a socket (none once it is closed)."""
    try:
        return _queued(sock, termios.FIONREAD)
    except (OSError, ValueError):
        return 0


def _queued(sock: socket.socket, request: int) -> int:
    buf = fcntl.ioctl(sock.fileno(), request, b"\0\0\0\0")
    return struct.unpack("i", buf)[0]


def _ready(sock: socket.socket, timeout: float) -> bool:
    """Whether a socket has something to read (a connection waiting to be accepted, for a
    listening one) within ``timeout`` seconds; also True once it is closed or in error, which
    the read that follows finds out. A poll, not select: select cannot watch a descriptor
    numbered 1024 or above, and a test process may hold that many."""
    poller = select.poll()
    poller.register(sock, select.POLLIN)
    return bool(poller.poll(timeout * 1000))


def _readable(listener: Optional[socket.socket]) -> bool:
    """Whether a listening socket has a connection waiting to be accepted."""
    if listener is None:
        return False
    try:
        poller = select.poll()
        poller.register(listener, select.POLLIN)
        return any(events & select.POLLIN for _, events in poller.poll(0))
    except (OSError, ValueError):
        return False


# ---- the device -----------------------------------------------------------------------------


@dataclass
class _Link:
    sock: socket.socket
    thread: Optional[threading.Thread] = None
    buffer: bytes = b""
    done: bool = False
    #: True while the link's reader waits for more, everything it took so far handled.
    idle: bool = False
    #: The client's address (the link's peer).
    peer: Optional[tuple] = None
    #: True from a receive until the first command of what it took is recorded.
    taking: bool = False


@dataclass
class TcpDevice:
    """A simulated device; see the module's description. Start it with :meth:`start`."""

    replies: Optional[dict] = None
    handler: Optional[Callable[["TcpDevice", bytes], object]] = None
    host: Optional[str] = None
    port: int = PORT
    framing: str = "line"
    terminator: bytes = b"\n"
    default: Answer = None
    #: A model (sim.model.Model) that answers every command; its framing applies.
    model: Optional[Model] = None

    # What the device saw.
    chunks: list = field(default_factory=list)
    commands: list = field(default_factory=list)
    connections: int = 0
    closed_connections: int = 0
    longest_part_delay: float = 0.0
    #: Free for handlers: the device's own state.
    state: dict = field(default_factory=dict)
    #: Exceptions raised by handlers (the link concerned is closed); stop() raises the first.
    errors: list = field(default_factory=list)

    def __post_init__(self):
        if self.model is not None:
            self.framing = self.model.framing
            self.terminator = self.model.terminator
        if self.framing not in ("line", "raw"):
            raise ValueError("framing must be 'line' or 'raw'")
        self._table = {_key(k): v for k, v in (self.replies or {}).items()}
        self._queue: list = []
        self._reset_next = 0
        self._cond = threading.Condition()
        self._links: list[_Link] = []
        self._listener: Optional[socket.socket] = None
        self._acceptor: Optional[threading.Thread] = None
        self._stopping = False
        self._reservation = None
        self._accepting = False

    # ---- life cycle ----

    def start(self) -> "TcpDevice":
        if self.host is None:
            self._listener, self._reservation = _bind_free(self.port)
            self.host = self._listener.getsockname()[0]
        else:
            self._reservation = _reserve(self.host, self.port)
            self._listener = _listen(self.host, self.port)
        self._start_acceptor()
        return self

    def stop(self):
        """Stops listening and closes every open link. Raises when a handler failed, so that a
        broken handler does not pass for a silent device."""
        self._stopping = True
        self._stop_listening()
        self.close_connections()
        with self._cond:
            threads = [link.thread for link in self._links if link.thread]
        for t in threads:
            t.join(timeout=5)
        if self._reservation is not None:
            self._reservation.close()
            self._reservation = None
        if self.errors:
            raise RuntimeError("a handler of the simulated device failed") from self.errors[0]

    def __enter__(self):
        return self.start() if self._listener is None else self

    def __exit__(self, *exc):
        self.stop()

    @property
    def address(self) -> tuple:
        return (self.host, self.port)

    # ---- scripting ----

    def on(self, command: Union[bytes, str], answer: Answer):
        """Sets the table entry of a command (compared stripped at both ends)."""
        with self._cond:
            self._table[_key(command)] = answer

    def next(self, answer: Answer, count: int = 1):
        """The next ``count`` commands get this answer, whatever they are."""
        with self._cond:
            self._queue.extend([answer] * count)

    def reset_connections(self, count: int = 1):
        """The next ``count`` connections are accepted and reset at once."""
        with self._cond:
            self._reset_next += count

    def set_offline(self, offline: bool = True):
        """Offline, the device does not listen: the system refuses every connection (the
        device cannot count refused tries). Online again, it listens on the same address."""
        if offline:
            self._stop_listening()
        elif self._listener is None:
            self._listener = _listen(self.host, self.port)
            self._start_acceptor()

    def push(self, data: Union[bytes, str], timeout: float = 5.0):
        """Sends data unasked on every open link; waits for a link first if there is none yet
        (a client's connect completes before the device has taken the connection)."""
        payload = _as_bytes(data)
        if not self.wait_for(lambda d: d.open_connections > 0, timeout):
            raise RuntimeError("no open link to push to")
        for link in self._open_links():
            link.sock.sendall(payload)

    def close_connections(self, reset: bool = False):
        """Closes (or resets) every open link."""
        for link in self._open_links():
            self._end(link, reset)

    # ---- waiting ----

    def wait_for(self, predicate: Callable[["TcpDevice"], bool], timeout: float = DEADLINE) -> bool:
        """Waits until predicate(device) holds; False if it still does not after ``timeout``."""
        with self._cond:
            return self._cond.wait_for(lambda: predicate(self), timeout)

    def wait_commands(self, n: int, timeout: float = DEADLINE) -> bool:
        return self.wait_for(lambda d: len(d.commands) >= n, timeout)

    def has_read_all(self) -> bool:
        """Whether the device has read and handled everything sent to it so far: no connection
        waits to be accepted, every open link's reader waits for more with its socket empty,
        and no client socket in this process has bytes in flight (unacknowledged) towards the
        device or a connection the device has not taken yet. A client that already closed its
        socket cannot be looked at: what it left in flight is then not seen."""
        if not self._links_idle():
            return False
        with self._cond:
            taken = {link.peer for link in self._links}
        for sock in _local_clients(self.address):
            try:
                if sock.getsockname() not in taken or _queued(sock, termios.TIOCOUTQ) > 0:
                    return False
            except OSError:
                pass  # closed meanwhile
            finally:
                sock.close()
        # What was in flight when the clients were looked at is in a link's socket now.
        return self._links_idle()

    def _links_idle(self) -> bool:
        with self._cond:
            if self._accepting or _readable(self._listener):
                return False
            return all(
                link.done or (link.idle and _waiting(link.sock) == 0) for link in self._links
            )

    @property
    def open_connections(self) -> int:
        with self._cond:  # re-entrant: also called from within wait_for
            return sum(1 for link in self._links if not link.done)

    # ---- internals ----

    def _start_acceptor(self):
        listener = self._listener
        # Accepted under the device's lock once a poll says one waits. Set here, not where the
        # listener is made: the benchmarks' compiled floors accept on such a listener blocking.
        listener.setblocking(False)
        self._acceptor = threading.Thread(target=self._accept_loop, args=(listener,), daemon=True)
        self._acceptor.start()

    def _stop_listening(self):
        listener, self._listener = self._listener, None
        if listener is None:
            return
        try:
            listener.shutdown(socket.SHUT_RDWR)  # wakes the blocked accept()
        except OSError:
            pass
        listener.close()
        if self._acceptor:
            self._acceptor.join(timeout=5)
            self._acceptor = None

    def _open_links(self) -> list:
        with self._cond:
            return [link for link in self._links if not link.done]

    def _accept_loop(self, listener: socket.socket):
        while True:
            # A connection leaves the listener's queue and joins the links under the lock, so
            # that has_read_all never misses one in between.
            try:
                if not _ready(listener, 0.1):
                    if self._listener is not listener:
                        return
                    continue
            except (OSError, ValueError):
                return  # the listener was closed
            with self._cond:
                try:
                    sock, _ = listener.accept()
                except BlockingIOError:
                    continue  # gone again
                except OSError:
                    return  # the listener was shut down
                self._accepting = True
            try:
                sock.setblocking(True)
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            except OSError:
                pass
            try:
                peer = sock.getpeername()
            except OSError:
                peer = None  # reset by the client already
            link = _Link(sock, peer=peer)
            with self._cond:
                self._accepting = False
                self.connections += 1
                self._links.append(link)
                reset = self._reset_next > 0
                if reset:
                    self._reset_next -= 1
                self._cond.notify_all()
            if reset:
                self._end(link, reset=True)
                continue
            link.thread = threading.Thread(target=self._serve, args=(link,), daemon=True)
            try:
                link.thread.start()
            except RuntimeError:
                # The interpreter is ending (no thread starts then): the link stays open and
                # unserved, a device that does not answer, until the process ends.
                link.thread = None
                return

    def _serve(self, link: _Link):
        self._after_given_up_links(link)
        if self.model is not None:
            for answer in as_list(self.model.opened()):  # the device's greeting
                self._act(link, answer)
        while not link.done:
            data = self._receive(link)
            if not data:
                self._end(link, reset=False)
                return
            for command in self._frame(link, data):
                if link.done:
                    return
                with self._cond:
                    self.commands.append(command)
                    self._cond.notify_all()
                try:
                    self._answer(link, command)
                except Exception as e:  # a handler's fault: keep it for stop()
                    self.errors.append(e)
                    self._end(link, reset=False)
                    return
            self._taken(link)

    def _after_given_up_links(self, link: _Link):
        """Waits until no earlier link that its client closed still holds a command not yet
        recorded. A client that gives a link up and connects anew sent what it left on the old
        link first; a loaded machine may run the new link's reader before the old one's, and
        the device would then record (and act on) the commands out of their order. The wait
        is for the recording only, not for the old link's answers (a late reply goes on)."""
        end = time.monotonic() + DEADLINE
        with self._cond:
            earlier = self._links[: self._links.index(link)]
            while not self._stopping and time.monotonic() < end:
                if not any(_left_unrecorded(other) for other in earlier):
                    return
                self._cond.wait(0.005)

    def _taken(self, link: _Link):
        with self._cond:
            if link.taking:
                link.taking = False
                self._cond.notify_all()

    def _receive(self, link: _Link) -> bytes:
        """The next bytes of the link (recorded in ``chunks``), b"" at its end. They leave the
        socket and the link is marked busy in one step under the lock, so that has_read_all
        never sees bytes that left the socket and are not handled yet."""
        while True:
            with self._cond:
                link.idle = True
                self._cond.notify_all()
            try:
                ready = _ready(link.sock, 0.1)
            except (OSError, ValueError):
                return b""  # closed by the device meanwhile
            if link.done:
                return b""
            if not ready:
                continue
            with self._cond:
                try:
                    data = link.sock.recv(65536, socket.MSG_DONTWAIT)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                link.idle = False
                link.taking = bool(data)
                if data:
                    self.chunks.append(data)
                self._cond.notify_all()
                return data

    def _frame(self, link: _Link, data: bytes) -> list:
        if self.model is not None:
            out, link.buffer = self.model.cut(link.buffer + data)
            return out
        if self.framing == "raw":
            return [data]
        link.buffer += data
        out = []
        while True:
            cut = link.buffer.find(self.terminator)
            if cut < 0:
                return out
            end = cut + len(self.terminator)
            out.append(link.buffer[:end])
            link.buffer = link.buffer[end:]

    def _choose(self, command: bytes) -> Answer:
        with self._cond:
            if self._queue:
                return self._queue.pop(0)
            if _key(command) in self._table:
                return self._table[_key(command)]
        if self.handler is not None:
            return self.handler(self, command)
        return self.default

    def _answer(self, link: _Link, command: bytes):
        if self.model is not None:
            with self._cond:
                queued = self._queue.pop(0) if self._queue else None
            answers = as_list(queued) if queued is not None else self.model.respond(command)
            self._taken(link)  # the model recorded it
            for answer in answers:
                self._act(link, answer)
                if link.done:
                    return
            return
        self._taken(link)
        answer = self._choose(command)
        if callable(answer) and not isinstance(answer, Action):
            answer = answer(self, command)
        self._act(link, answer)

    def _act(self, link: _Link, answer):
        try:
            if answer is None or answer == SILENT:
                return
            if isinstance(answer, Action):
                if answer.kind == "close":
                    self._end(link, reset=False)
                elif answer.kind == "reset":
                    self._end(link, reset=True)
                elif answer.kind == "chunks":
                    self._send_chunks(link, answer)
                    if answer.then is not None:
                        self._end(link, reset=answer.then.kind == "reset")
                else:
                    raise ValueError(f"unknown action {answer!r}")
                return
            link.sock.sendall(_as_bytes(answer))
        except OSError:
            self._end(link, reset=False)  # the client went away meanwhile

    def _send_chunks(self, link: _Link, action: Action):
        peer = None if action.pause is not None else _find_local_peer(link.sock)
        try:
            sent = 0.0
            for i, part in enumerate(action.parts):
                if i:
                    self._wait_read(link, peer, action.pause)
                    if action.pause is not None and action.pause != GIVEN_UP:
                        delay = time.monotonic() - sent - action.pause
                        self.longest_part_delay = max(self.longest_part_delay, delay)
                link.sock.sendall(part)
                sent = time.monotonic()
        finally:
            if peer is not None:
                peer.close()  # a duplicate: the client's own socket stays open

    def _wait_read(self, link: _Link, peer: Optional[socket.socket], pause: Optional[float]):
        if pause == GIVEN_UP:
            self._wait_given_up(link)
            return
        if peer is None:
            time.sleep(0.05 if pause is None else pause)
            return
        # First everything sent has reached the client (our send queue is acknowledged), then
        # the client has read it all (its receive queue is empty).
        deadline = time.monotonic() + 5.0
        for sock, request in ((link.sock, termios.TIOCOUTQ), (peer, termios.FIONREAD)):
            while _queued(sock, request) > 0 and time.monotonic() < deadline and not self._stopping:
                time.sleep(0.001)

    def _wait_given_up(self, link: _Link):
        """Waits until the client gave the link's reply up: it closed the link, or sent more
        (its next command, which the link's reader takes after the reply's rest)."""
        poller = select.poll()
        poller.register(link.sock, select.POLLIN | select.POLLRDHUP)
        end = time.monotonic() + DEADLINE
        while not self._stopping and not link.done and time.monotonic() < end:
            try:
                if poller.poll(50):
                    return
            except (OSError, ValueError):
                return

    def _end(self, link: _Link, reset: bool):
        with self._cond:
            if link.done:
                return
            link.done = True
            self.closed_connections += 1
            self._cond.notify_all()
        # The shutdown wakes a receive that the link's own thread may be blocked in; with a zero
        # linger time the close then sends a reset instead of the end of the stream.
        try:
            if reset:
                link.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                link.sock.shutdown(socket.SHUT_RD)
            else:
                link.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        link.sock.close()


@pytest.fixture
def tcp_device():
    """A factory of started devices: ``tcp_device(replies=None, handler=None, **options)``.
    Every device it made is stopped at teardown."""
    made = []

    def make(replies=None, handler=None, **options) -> TcpDevice:
        dev = TcpDevice(replies, handler, **options).start()
        made.append(dev)
        return dev

    yield make
    for dev in made:
        dev.stop()
