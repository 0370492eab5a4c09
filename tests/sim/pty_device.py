"""A serial device on a pseudo-terminal, such as the power detector.

The library opens the device by a port name that is a symbolic link in a temporary folder; the
link points at the slave side of a pseudo-terminal whose master side this simulator serves from
a thread. Unplugging removes the link and closes the master (the library's open port then fails
on every write), replugging makes a new pseudo-terminal behind the same name.

What the device does with a line it receives (a line ends with "\\n"):

* "IDN?" gets the identification line (``ident``, "SN,HWver,type"); the first ``idn_failures``
  queries get ``idn_failure_reply`` instead (None: silence).
* Any other line goes to ``handler(device, line)`` if one is given, else to ``table``; the answer
  is what the device writes back (see ``Reply``), None for silence. A table value that is a list
  answers successive queries of that command with its items, the last item repeating.
* While ``silent`` is true nothing is answered; every line is recorded all the same.

A pseudo-terminal has no modem lines, so a reboot through DTR cannot be seen; a ``ready_line``
is written each time the port is opened instead, as the device does after a reboot or when it
is plugged in. Openings and closings of the port are seen through inotify on the terminal's
device node, so a port closed and opened again at once counts as two events, not as none.

Reply forms: a str is one line ("\\n" is added when missing), bytes are written exactly as they
are (half a line, invalid UTF-8, several lines at once).

This is also the pseudo-terminal transport of the simulator models (sim.model): with
``model=SomeModel()`` every command, framed by the model's ``cut`` (lines with their "\\n" by
default), goes to the model, whose answers are written exactly as given; what the model's
``opened()`` answers is written each time the port is opened. The fault actions mean here:
SILENT nothing, CLOSE unplugged, RESET unplugged and plugged in again, split/chunks the parts
with a pause between them. ``stop_reading()`` makes the device stop reading what the library
writes (it piles up in the pseudo-terminal) until ``resume_reading()``.
"""

from __future__ import annotations

import array
import ctypes
import fcntl
import os
import select
import struct
import termios
import threading
import time
import tty
from typing import Callable, Optional, Union

import pytest

from sim.model import GIVEN_UP, Action, Model, as_bytes, as_list
from sim.received import DEADLINE

Reply = Union[str, bytes, None]


class _OpenWatch:
    """Openings and closings of one device node, through inotify: ``changes()`` gives +1 per
    opening and -1 per closing since the last call, in order."""

    IN_CLOSE_WRITE, IN_CLOSE_NOWRITE, IN_OPEN = 0x8, 0x10, 0x20
    _libc = None

    def __init__(self, path: str):
        if _OpenWatch._libc is None:
            _OpenWatch._libc = ctypes.CDLL(None, use_errno=True)
        libc = _OpenWatch._libc
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1 failed")
        mask = self.IN_OPEN | self.IN_CLOSE_WRITE | self.IN_CLOSE_NOWRITE
        if libc.inotify_add_watch(self.fd, os.fsencode(path), mask) < 0:
            err = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(err, f"inotify_add_watch failed for {path}")

    def changes(self) -> list:
        out = []
        while True:
            try:
                data = os.read(self.fd, 4096)
            except BlockingIOError:
                return out
            offset = 0
            while offset < len(data):
                _, mask, _, size = struct.unpack_from("iIII", data, offset)
                offset += 16 + size
                if mask & self.IN_OPEN:
                    out.append(1)
                elif mask & (self.IN_CLOSE_WRITE | self.IN_CLOSE_NOWRITE):
                    out.append(-1)

    def close(self) -> None:
        os.close(self.fd)


def _encode(reply: Reply) -> bytes:
    if reply is None:
        return b""
    if isinstance(reply, bytes):
        return reply
    return (reply if reply.endswith("\n") else reply + "\n").encode("utf-8")


class PtyDevice:
    def __init__(
        self,
        link_dir: str,
        name: str = "ttyPD0",
        *,
        ident: Optional[str] = "PD-00000001,1.0,20",
        idn_failures: int = 0,
        idn_failure_reply: Reply = None,
        table: Optional[dict] = None,
        handler: Optional[Callable[["PtyDevice", str], Reply]] = None,
        ready_line: Reply = None,
        silent: bool = False,
        model: Optional[Model] = None,
    ):
        self.port = os.path.join(link_dir, name)
        self.ident = ident
        self.idn_failures = idn_failures
        self.idn_failure_reply = idn_failure_reply
        self.table = dict(table or {})
        self.handler = handler
        self.ready_line = ready_line
        self.silent = silent
        self.model = model
        self.state: dict = {}  # free for handlers
        self.received: list[str] = []  # every line received, without its "\n"
        self.raw = bytearray()  # every byte received
        #: Exceptions raised by the model (the device stops serving); close() raises the first.
        self.errors: list = []
        self.opens = 0  # how often the library opened the port (across replugs)
        self.closes = 0
        self._asked: dict[str, int] = {}
        self._reading = threading.Event()
        self._reading.set()
        self._lock = threading.RLock()
        self._changed = threading.Condition(self._lock)
        self._master: Optional[int] = None
        self._thread: Optional[threading.Thread] = None
        self._stop = threading.Event()
        self._slave_open = False
        self._holders = 0  # open files of the slave side
        # Unplugging and replugging from a model's fault and from the test do not interleave.
        self._plugging = threading.Lock()
        self._plug()

    # ---- life cycle -----------------------------------------------------------------------------

    def _plug(self) -> None:
        master, slave = os.openpty()
        # Raw mode from the start: the line discipline must not echo or translate what the
        # device writes before the library has set the port up.
        tty.setraw(slave, termios.TCSANOW)
        target = os.ttyname(slave)
        os.close(slave)
        tmp = self.port + ".new"
        os.symlink(target, tmp)
        os.replace(tmp, self.port)
        self._target = target
        self._master = master
        self._stop = threading.Event()
        self._slave_open = False
        self._holders = 0
        watch = _OpenWatch(target)
        self._thread = threading.Thread(
            target=self._serve, args=(master, watch, self._stop), daemon=True
        )
        self._thread.start()

    def unplug(self) -> None:
        """Removes the port name and closes the pseudo-terminal."""
        with self._plugging:
            self._unplug()

    def _unplug(self) -> None:
        if self._master is None:
            return
        if os.path.lexists(self.port):
            os.unlink(self.port)
        self._stop.set()
        self._thread.join(5)
        os.close(self._master)
        self._master = None

    def replug(self) -> None:
        """A new pseudo-terminal behind the same port name."""
        with self._plugging:
            self._unplug()
            self._plug()

    def close(self) -> None:
        """Unplugs the device. Raises when its model failed, so that a broken model does not
        pass for a silent device."""
        self.unplug()
        if self.errors:
            raise RuntimeError("the model of the simulated device failed") from self.errors[0]

    @property
    def plugged(self) -> bool:
        return self._master is not None

    @property
    def is_open(self) -> bool:
        """True while the library holds the port open (as far as the device can tell)."""
        with self._lock:
            return self._slave_open

    # ---- traffic --------------------------------------------------------------------------------

    def send(self, data: Reply) -> None:
        """Writes without being asked (a ready line, chatter, half a line)."""
        if self._master is not None:
            os.write(self._master, _encode(data))

    def wait_delivered(self, count: int, timeout: float = DEADLINE) -> bool:
        """Waits until the port that this process holds open has count bytes of input waiting:
        the kernel passes what the device writes on to the port in its own time, which a loaded
        machine delays. Looks through this process's own open files, so that the device sees no
        opening of its port."""
        end = time.monotonic() + timeout
        waiting = array.array("i", [0])
        while time.monotonic() < end:
            for name in os.listdir("/proc/self/fd"):
                try:
                    if os.readlink(f"/proc/self/fd/{name}") != self._target:
                        continue
                    fcntl.ioctl(int(name), termios.FIONREAD, waiting)
                except OSError:
                    continue
                if waiting[0] >= count:
                    return True
            time.sleep(0.001)
        return False

    def stop_reading(self) -> None:
        """The device stops reading its input; what the library writes waits in the line."""
        self._reading.clear()

    def resume_reading(self) -> None:
        self._reading.set()

    def wait_until(
        self, predicate: Callable[["PtyDevice"], bool], timeout: float = DEADLINE
    ) -> bool:
        """Waits until predicate(device) holds or the time is up; gives the last outcome."""
        end = time.monotonic() + timeout
        with self._changed:
            while not predicate(self):
                left = end - time.monotonic()
                if left <= 0:
                    return False
                self._changed.wait(left)
            return True

    def _answer(self, line: str) -> Reply:
        if line.strip() == "IDN?":
            if self.idn_failures > 0:
                self.idn_failures -= 1
                return self.idn_failure_reply
            return self.ident
        if self.handler is not None:
            return self.handler(self, line)
        reply = self.table.get(line)
        if isinstance(reply, list):
            n = self._asked.get(line, 0)
            self._asked[line] = n + 1
            return reply[min(n, len(reply) - 1)] if reply else None
        return reply

    def _serve(self, master: int, watch: _OpenWatch, stop: threading.Event) -> None:
        try:
            self._serve_until(master, watch, stop)
        finally:
            watch.close()

    def _opened_or_closed(self, master: int, watch: _OpenWatch) -> None:
        """Follows the library's openings and closings; a first opening restarts the device."""
        for change in watch.changes():
            self._holders = max(0, self._holders + change)
            if change > 0 and self._holders == 1:
                self._set_open(True)
                if self.ready_line is not None:
                    os.write(master, _encode(self.ready_line))
                if self.model is not None:
                    self._act(master, as_list(self.model.opened()))
            elif self._holders == 0:
                self._set_open(False)

    def _serve_until(self, master: int, watch: _OpenWatch, stop: threading.Event) -> None:
        poller = select.poll()
        poller.register(master, select.POLLIN)
        poller.register(watch.fd, select.POLLIN)
        pending = b""
        while not stop.is_set():
            events = dict(poller.poll(20))
            # Openings first: an opening comes before anything written through it.
            if watch.fd in events:
                self._opened_or_closed(master, watch)
            mask = events.get(master, 0)
            if mask & select.POLLHUP and not mask & select.POLLIN:
                # No slave side is open: nothing to read until the library opens the port.
                time.sleep(0.002)
                continue
            if not mask & select.POLLIN or not self._reading.is_set():
                if not self._reading.is_set():
                    time.sleep(0.002)
                continue
            try:
                data = os.read(master, 4096)
            except OSError:  # the slave closed between poll and read
                continue
            # The read may hold bytes written through an opening made after the poll: that
            # opening is in the watch already (it comes before any write through it), and the
            # restart it causes must come before those bytes are answered.
            self._opened_or_closed(master, watch)
            with self._changed:
                self.raw += data
                self._changed.notify_all()
            pending += data
            if self.model is not None:
                commands, pending = self.model.cut(pending)
                for command in commands:
                    with self._changed:
                        self.received.append(command.decode("utf-8", "replace").rstrip("\n"))
                        self._changed.notify_all()
                    if self.silent:
                        continue
                    try:
                        answers = self.model.respond(command)
                    except Exception as e:  # a model's fault: keep it for close()
                        self.errors.append(e)
                        return
                    self._act(master, answers)
                continue
            while b"\n" in pending:
                raw_line, pending = pending.split(b"\n", 1)
                line = raw_line.decode("utf-8", "replace")
                with self._changed:
                    self.received.append(line)
                    self._changed.notify_all()
                if self.silent:
                    continue
                out = _encode(self._answer(line))
                if out:
                    os.write(master, out)

    def _act(self, master: int, answers: list) -> None:
        """Carries out a model's answers on the pseudo-terminal."""
        for answer in answers:
            if answer is None:
                continue
            if not isinstance(answer, Action):
                os.write(master, as_bytes(answer))
                continue
            if answer.kind == "silent":
                continue
            if answer.kind in ("close", "reset"):
                # From another thread: unplugging waits for this serving thread to end.
                end = self.unplug if answer.kind == "close" else self.replug
                threading.Thread(target=end, daemon=True).start()
                return
            if answer.kind == "chunks":
                for i, part in enumerate(answer.parts):
                    if i:
                        if answer.pause == GIVEN_UP:
                            raise ValueError("a pseudo-terminal cannot tell a reply given up")
                        time.sleep(0.05 if answer.pause is None else answer.pause)
                    os.write(master, part)
                if answer.then is not None:
                    self._act(master, [answer.then])
                continue
            raise ValueError(f"unknown action {answer!r}")

    def _set_open(self, is_open: bool) -> None:
        with self._changed:
            if is_open == self._slave_open:
                return
            self._slave_open = is_open
            if is_open:
                self.opens += 1
            else:
                self.closes += 1
            self._changed.notify_all()


class PtyDevices:
    """Makes simulated devices in one folder and unplugs them all at the end (for fixtures)."""

    def __init__(self, link_dir: str):
        self.link_dir = link_dir
        self.devices: list[PtyDevice] = []

    def __call__(self, name: Optional[str] = None, **kwargs) -> PtyDevice:
        dev = PtyDevice(self.link_dir, name or f"ttyPD{len(self.devices)}", **kwargs)
        self.devices.append(dev)
        return dev

    def close(self) -> None:
        for dev in self.devices:
            dev.unplug()
        for dev in self.devices:
            dev.close()


@pytest.fixture
def pty_devices(tmp_path):
    """A factory of simulated serial devices in the test's folder: ``pty_devices(name=None, **kw)``."""
    made = PtyDevices(str(tmp_path))
    yield made
    made.close()
