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
Faults on one command (by its word, or its id) are set with :meth:`Model.fail`
(``model.fail("FREQ", count=1, garble=True)``), one word of the fault map :data:`FAULTS`, which
every model takes:

  ======================  ===================================================================
  ``silent=True``         SILENT: no answer, the link stays open
  ``close=True``          CLOSE: the device ends the link
  ``reset=True``          RESET: the link breaks
  ``reject=True``         REJECT: the device's 0xFF
  ``garble=True``         GARBAGE: bytes that are not UTF-8 and no number a device sends
  ``oversize=True``       a reply of 1500 bytes (more than one receive holds), ending in the
                          device's line end
  ``empty=True``          a reply without content: the line end alone where the usual reply is
                          a line; a number or a flag has no empty form, so the device closes
                          the link without a byte
  ``split=True``          split(): the usual reply in two segments, cut in the middle;
                          ``split=N`` cuts it after N bytes (at most before its last byte)
  ``late=seconds``        late(): the usual reply that many seconds late (the device busy
                          meanwhile)
  ``refuse=N``            the device's refusal with code N (:meth:`Model.refusal`: the integer
                          reply N unless the device refuses otherwise)
  ``reply="text"``        this text as a line in place of the usual reply
  ``chatter=[lines]``     these lines first, then the usual reply
  ``data=value``          the usual result with this data (a device of JSON results)
  ``malformed=True``      a result line that starts as JSON and is none (the same)
  ======================  ===================================================================

A word that cannot apply to a device (``not_applicable``: the JSON words on a text device), or to
one of its commands (:meth:`Model.applies`), is refused with ValueError when it is set, as an
unknown word is. A word that needs the usual answer and cannot change it (``split`` of a one-byte
reply; ``split``, ``late`` or ``empty`` of an answer that closes the link) raises ValueError when
the command comes (a transport keeps it for its ``stop``): no fault is taken and ignored. A
device whose every reply is a line (``line_replies``, the serial detector's JSON lines) sends the
bytes of ``reject`` and ``garble`` as a line too. ``handle`` answers a command through :meth:`Model.answer`, which takes
the fault set on its word and gives the usual answer or what the fault makes of it. Every
command the model saw is in ``model.commands``. A test reads it through :func:`sim.received.received`, which waits
until the transport has read what was sent to the device.
"""

from __future__ import annotations

import threading
import time
from dataclasses import dataclass
from typing import Callable, Iterable, Optional, Union

__all__ = [
    "Action",
    "Answer",
    "CLOSE",
    "CommandTexts",
    "FAULTS",
    "Fault",
    "GARBAGE",
    "GIVEN_UP",
    "Model",
    "OVERSIZE",
    "REJECT",
    "RESET",
    "SILENT",
    "as_bytes",
    "as_key",
    "as_list",
    "chunks",
    "int_reply",
    "late",
    "long_reply",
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


#: A pause of :func:`chunks` and :func:`late` that follows the link instead of a clock: the
#: device sends the next part once the client has given the reply up -- closed the link, or sent
#: its next command -- however late a loaded machine runs either side (the TCP transport).
GIVEN_UP = float("inf")


def chunks(
    *parts: Union[bytes, str], pause: Optional[float] = None, then: Optional[Action] = None
) -> Action:
    """Sends the parts as separate segments. Between two parts the device waits until the
    client has read everything sent so far (TCP, with the client in this process), or sleeps
    ``pause`` (0.05 s by default), or waits until the client gave the reply up (``GIVEN_UP``).
    ``then`` (CLOSE or RESET) ends the link after the last part."""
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


def long_reply(size: int = 1500, line_end: bytes = b"\r\n") -> bytes:
    """A printable reply of ``size`` bytes in all, ending in ``line_end``; the bytes count
    up through the digits 0-9 so that a cut is easy to see."""
    body_len = size - len(line_end)
    body = bytes(ord("0") + i % 10 for i in range(body_len))
    return body + line_end


def int_reply(value: int) -> bytes:
    """An integer reply as a LAN box sends it: big-endian bytes of its 32 bits, at least one."""
    value &= 0xFFFFFFFF
    return value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big")


#: The size of an oversized reply: more than one receive of the library holds.
OVERSIZE = 1500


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


class CommandTexts(list):
    """The commands a model received, each kept as its text without the line end."""

    def append(self, command):
        if isinstance(command, bytes):
            command = command.decode("utf-8", "replace").strip()
        super().append(command)


# ---- the fault map: word -> what the device answers in place of its usual reply -------------

Usual = Callable[[], Answer]


def _as_line(model: "Model", data: bytes) -> bytes:
    return data + model.line_end if model.line_replies else data


def _is_line(model: "Model", reply) -> bool:
    return isinstance(reply, (bytes, str)) and as_bytes(reply).endswith(model.line_end)


def _cannot(model: "Model", action: str, key, reply) -> ValueError:
    return ValueError(
        f"fault {action!r} cannot apply to the answer {reply!r} of {type(model).__name__} {key!r}"
    )


def _empty(model: "Model", fault: Fault, key, usual: Usual) -> Answer:
    reply = usual()
    if reply is None or reply in (SILENT, CLOSE, RESET):
        raise _cannot(model, "empty", key, reply)  # no answer has no empty form
    return model.line_end if _is_line(model, reply) else CLOSE


def _split(model: "Model", fault: Fault, key, usual: Usual) -> Answer:
    reply = usual()
    if not isinstance(reply, (bytes, str)) or len(as_bytes(reply)) < 2:
        raise _cannot(model, "split", key, reply)  # one byte, or no bytes, has no two segments
    data = as_bytes(reply)
    return split(data, at=None if fault.value is True else min(fault.value, len(data) - 1))


def _late(model: "Model", fault: Fault, key, usual: Usual) -> Answer:
    reply = usual()
    if not isinstance(reply, (bytes, str)):
        raise _cannot(model, "late", key, reply)
    return late(reply, fault.value)


def _chatter(model: "Model", fault: Fault, key, usual: Usual) -> list:
    return [b"".join(as_bytes(line) + model.line_end for line in fault.value), usual()]


#: Every fault word, and what the device answers with it to a command of ``key``: a function of
#: the model, the fault (its value), the key and ``usual``, which gives the usual answer (called
#: only where a word needs it, so that a silenced command changes no state). A word that needs the
#: usual answer and cannot change it (a split of one byte, a late or empty closing of the link)
#: raises ValueError when the command comes: a fault is never taken and ignored.
FAULTS: dict[str, Callable[["Model", Fault, object, Usual], Answer]] = {
    "silent": lambda model, fault, key, usual: SILENT,
    "close": lambda model, fault, key, usual: CLOSE,
    "reset": lambda model, fault, key, usual: RESET,
    "reject": lambda model, fault, key, usual: _as_line(model, REJECT),
    "garble": lambda model, fault, key, usual: _as_line(model, GARBAGE),
    "oversize": lambda model, fault, key, usual: long_reply(OVERSIZE, model.line_end),
    "empty": _empty,
    "split": _split,
    "late": _late,
    "refuse": lambda model, fault, key, usual: model.refusal(fault.value, key),
    "reply": lambda model, fault, key, usual: f"{fault.value}".encode() + model.line_end,
    "chatter": _chatter,
    "data": lambda model, fault, key, usual: model.with_data(fault.value, usual),
    "malformed": lambda model, fault, key, usual: model.malformed(),
}

#: The words set with True (the others carry a value: a code, a text, lines, data).
_FLAG_WORDS = frozenset(FAULTS) - {"refuse", "reply", "chatter", "data", "late", "split"}


def _check_value(action: str, value) -> None:
    if action in _FLAG_WORDS:
        ok = value is True
    elif action == "refuse":
        ok = isinstance(value, int)
    elif action == "split":
        ok = value is True or (type(value) is int and value >= 1)
    elif action == "late":
        ok = isinstance(value, (int, float)) and not isinstance(value, bool) and value >= 0
    elif action == "reply":
        ok = isinstance(value, str)
    elif action == "chatter":
        ok = isinstance(value, (list, tuple)) and all(isinstance(v, str) for v in value)
    else:
        ok = True
    if not ok:
        raise ValueError(f"fault {action}={value!r}: not a value of {action!r}")


def as_key(key):
    """A command word given as bytes is the same word as text (models key their words as text)."""
    return key.decode("utf-8") if isinstance(key, bytes) else key


class Model:
    """The base of every simulated device: state, the commands seen, injected faults."""

    #: "line": a command ends with ``terminator``; "raw": every received chunk is a command.
    #: A model whose commands carry their own length overrides :meth:`cut` instead.
    framing = "line"
    terminator = b"\n"
    #: The end of the device's text replies.
    line_end = b"\r\n"
    #: True for a device whose every reply is a line: a fault's bytes are then sent as one.
    line_replies = False
    #: The fault words that cannot apply to this device; :meth:`fail` refuses them.
    not_applicable: tuple = ("data", "malformed")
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
        key, fault = self.checked_fault(key, count, after, **kind)
        with self._lock:
            self.word_faults.setdefault(key, []).append(fault)

    def checked_fault(self, key, count: Optional[int] = None, after: int = 0, **kind) -> tuple:
        """The key and the fault that :meth:`fail` sets; ValueError for a word that is unknown,
        cannot apply, or has no value of its kind."""
        ((action, value),) = kind.items()
        key = as_key(key)
        if action not in FAULTS:
            raise ValueError(f"unknown fault {action!r}")
        if not self.applies(action, key):
            raise ValueError(f"fault {action!r} does not apply to {type(self).__name__} {key!r}")
        _check_value(action, value)
        return key, Fault(action, value, count, after)

    def applies(self, action: str, key) -> bool:
        """Whether the fault word ``action`` can apply to the commands of ``key``: all but
        ``not_applicable``, unless a model knows more of its commands."""
        return action not in self.not_applicable

    def clear_faults(self, key=None) -> None:
        """Forgets the faults set on ``key`` (None: on every command)."""
        with self._lock:
            if key is None:
                self.word_faults.clear()
            else:
                self.word_faults.pop(as_key(key), None)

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

    def answer(self, key, usual: Usual) -> Answer:
        """The answer to a command of ``key``: the usual one (``usual()``), or what the fault set
        on ``key`` makes of it (:data:`FAULTS`)."""
        fault = self.take_fault(key)
        if fault is None:
            return usual()
        return FAULTS[fault.action](self, fault, key, usual)

    # What a model whose device answers otherwise replaces:

    def refusal(self, code: int, key) -> Answer:
        """The device's refusal of a command of ``key`` with ``code``: the integer reply."""
        return int_reply(code)

    def with_data(self, data, usual: Usual) -> Answer:
        """The usual result with ``data`` in it (a device of JSON results)."""
        raise NotImplementedError

    def malformed(self) -> Answer:
        """A result line that starts as the device's results do and does not parse."""
        raise NotImplementedError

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
        then announces itself) or a TCP connection to it (a greeting; ``late`` sends it some
        time after the connection was accepted, before any command is answered); both
        transports call it. Nothing by default."""
        return None


_NOTHING = object()
