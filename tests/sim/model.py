"""Simulated devices as a model served by a transport.

A **model** is the device itself: its state and its command vocabulary. It sees the bytes of one
framed command and says what the device does, through :meth:`Model.handle`. A **transport**
carries the bytes: a TCP server on 127.0.0.N:5025 (:class:`sim.tcp_device.TcpDevice`), a
pseudo-terminal (:class:`sim.pty_device.PtyDevice`), or the fake USB-to-SPI bridge (whose
converter model lives in C, fake_ft4222.c, for the library loads the bridge in-process). The
same model runs on either stream transport; a test picks the link the library should use.

What ``handle`` gives back is one answer or a list of them, each one of:

* ``bytes`` -- written as they are; ``str`` -- written as UTF-8; ``None`` -- nothing.
* a fault action of the one vocabulary below, understood by every stream transport:

  ========================  ==============================================================
  :data:`SILENT`            no answer; the link stays open
  :data:`CLOSE`             the device ends the link (TCP: end of stream; pty: unplugged)
  :data:`RESET`             the link breaks (TCP: connection reset; pty: unplugged and
                            plugged in again behind the same name)
  :func:`split` (reply)     the reply in two segments, the client reading the first alone
  :func:`late` (reply)      the reply some seconds late; the device answers nothing meanwhile
  :data:`GARBAGE`           bytes that are not UTF-8 (and no number the device would send)
  :data:`REJECT`            the device's rejection of a command: the single byte 0xFF
  ========================  ==============================================================

Adding a model (a beamformer, a converter, a surface controller, an FPGA board) is one small
file in tests/sim::

    from sim.model import Model, REJECT

    class SurfaceModel(Model):
        framing = "line"                   # or "raw": every received chunk is one command

        def __init__(self):
            super().__init__()
            self.state["angle"] = 0

        def handle(self, command: bytes):
            text = command.decode().strip()
            if text.startswith("ANGLE "):
                self.state["angle"] = int(text.split()[1])
                return "OK\\r\\n"
            if text == "ANGLE?":
                return f"{self.state['angle']}\\r\\n"
            return REJECT

and a test serves it where it needs it::

    def test_angle(tcp_device):
        dev = tcp_device(model=SurfaceModel())       # or pty_devices(model=SurfaceModel())
        ...

A device whose commands carry their own length (a definite-length data block, say) cuts the
received stream itself by overriding :meth:`Model.cut`.

A slow device answers each command ``reply_delay`` seconds late (``model.reply_delay = 0.01``).

Faults for the next commands, whatever they are, come from :meth:`Model.inject`
(``model.inject(SILENT, count=2)``); a model's own ``handle`` need not know about them.
Faults on one command (by its word, or its id) are set with :meth:`Model.fail` from the actions
the model names in ``fault_actions``; its ``handle`` takes them with :meth:`Model.take_fault`.
Every command the model saw is in ``model.commands``.
"""

from __future__ import annotations

import threading
import time
from dataclasses import dataclass
from typing import Iterable, Optional, Union

__all__ = [
    "Action",
    "Answer",
    "CLOSE",
    "Fault",
    "GARBAGE",
    "Model",
    "REJECT",
    "RESET",
    "SILENT",
    "as_bytes",
    "as_list",
    "chunks",
    "late",
    "split",
]

#: The device's rejection of a command: the single byte 0xFF.
REJECT = b"\xff"
#: A reply that is not valid UTF-8 (and does not read as the number 255).
GARBAGE = b"\xc3\x28 not utf-8 \xfe\x80"


@dataclass(frozen=True)
class Action:
    """A scripted behaviour of the device for one command."""

    kind: str
    parts: tuple = ()
    pause: Optional[float] = None
    then: Optional["Action"] = None

    def __repr__(self):
        return f"Action({self.kind})"


#: No answer at all; the link stays open.
SILENT = Action("silent")
#: Close the link in order (the peer reads the end of the stream).
CLOSE = Action("close")
#: Reset the link (the peer gets a connection reset).
RESET = Action("reset")


def serve_until_interrupted(stop) -> None:
    """Waits until Ctrl-C, then calls `stop` (a simulator started from the command line)."""
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        stop()


def as_bytes(data: Union[bytes, str]) -> bytes:
    return data.encode("utf-8") if isinstance(data, str) else bytes(data)


def chunks(
    *parts: Union[bytes, str], pause: Optional[float] = None, then: Optional[Action] = None
) -> Action:
    """Sends the parts as separate segments. Between two parts the device waits until the
    client has read everything sent so far (TCP, with the client in this process), or sleeps
    ``pause`` (0.05 s by default). ``then`` (CLOSE or RESET) ends the link after the last part."""
    return Action("chunks", tuple(as_bytes(p) for p in parts), pause, then)


def split(
    reply: Union[bytes, str],
    at: Optional[int] = None,
    pause: Optional[float] = None,
    then: Optional[Action] = None,
) -> Action:
    """A reply sent in two segments, cut at ``at`` (the middle by default); see :func:`chunks`."""
    data = as_bytes(reply)
    cut = len(data) // 2 if at is None else at
    return chunks(data[:cut], data[cut:], pause=pause, then=then)


def late(reply: Union[bytes, str], after: float) -> Action:
    """A reply sent ``after`` seconds late. The device is busy meanwhile: the commands that come
    in the meantime are answered afterwards, in order (a transport serves one link's commands one
    after the other)."""
    return chunks(b"", reply, pause=after)


Answer = Union[bytes, str, Action, None]


def as_list(answer) -> list:
    """The answers of one ``handle`` call as a list (a single answer or None become one)."""
    if isinstance(answer, (list, tuple)):
        return list(answer)
    return [answer]


@dataclass
class Fault:
    """A fault set on one command (by its word or its id): for the next ``count`` commands of it
    (None: every time), once ``after`` more of them went through."""

    action: str
    value: object = None
    count: Optional[int] = None
    after: int = 0


class Model:
    """The base of every simulated device: state, the commands seen, injected faults."""

    #: "line": a command ends with ``terminator``; "raw": every received chunk is a command.
    #: A model whose commands carry their own length overrides :meth:`cut` instead.
    framing = "line"
    terminator = b"\n"
    #: The fault actions :meth:`fail` takes (what each does is the model's ``handle``).
    fault_actions: tuple = ()
    #: Seconds the device takes before it answers each command (a slow device); set on a model
    #: object, every transport honours it.
    reply_delay: float = 0.0

    def __init__(self):
        self.state: dict = {}
        self.commands: list[bytes] = []
        self._faults: list = []
        self.word_faults: dict = {}
        self._lock = threading.Lock()

    def inject(self, answer: Answer, count: int = 1) -> None:
        """The next ``count`` commands get this answer (a fault action, say) instead."""
        with self._lock:
            self._faults.extend([answer] * count)

    def fail(self, key, count: Optional[int] = None, after: int = 0, **kind) -> None:
        """Sets a fault on one command, by its word or its id: one keyword, the action with its
        value (``refuse=2``, ``silent=True``), for the next ``count`` commands of it (None: every
        time), once ``after`` more of them went through."""
        ((action, value),) = kind.items()
        if action not in self.fault_actions:
            raise ValueError(f"unknown fault {action!r}")
        with self._lock:
            self.word_faults.setdefault(key, []).append(Fault(action, value, count, after))

    def clear_faults(self) -> None:
        with self._lock:
            self.word_faults.clear()

    def take_fault(self, key) -> Optional[Fault]:
        """The fault that applies to this command of ``key`` now, counted as used; None."""
        with self._lock:
            faults = self.word_faults.get(key)
            if not faults:
                return None
            f = faults[0]
            if f.after > 0:
                f.after -= 1
                return None
            if f.count is not None:
                f.count -= 1
                if f.count <= 0:
                    faults.pop(0)
            return f

    def cut(self, buffer: bytes) -> tuple:
        """Cuts the bytes received so far into framed commands: (commands, the bytes of a command
        not yet complete). By ``framing``: after each ``terminator``, or the whole chunk."""
        if self.framing == "raw":
            return ([buffer] if buffer else []), b""
        out = []
        while True:
            cut = buffer.find(self.terminator)
            if cut < 0:
                return out, buffer
            end = cut + len(self.terminator)
            out.append(buffer[:end])
            buffer = buffer[end:]

    def respond(self, command: bytes) -> list:
        """What the transport calls: records the command, applies an injected fault or asks
        :meth:`handle`, and gives the answers as a list."""
        with self._lock:
            self.commands.append(command)
            fault = self._faults.pop(0) if self._faults else _NOTHING
        if self.reply_delay > 0:
            time.sleep(self.reply_delay)
        if fault is not _NOTHING:
            return as_list(fault)
        return as_list(self.handle(command))

    def handle(self, command: bytes) -> Union[Answer, Iterable[Answer]]:
        """The device's answer to one framed command; override in each model."""
        raise NotImplementedError

    def when(self, word: bytes, nth: int, action) -> None:
        """Calls ``action()`` while the device handles the ``nth`` command from now on that
        starts with ``word``, before it answers: a test's moment inside a running operation."""
        respond, seen = self.respond, [0]

        def answer(command):
            if command.startswith(word):
                seen[0] += 1
                if seen[0] == nth:
                    action()
            return respond(command)

        self.respond = answer

    def opened(self) -> Union[Answer, Iterable[Answer]]:
        """What the device sends when a host opens its serial port (a device that restarts
        then announces itself); the pseudo-terminal transport calls it. Nothing by default."""
        return None


_NOTHING = object()
