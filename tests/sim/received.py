"""Waiting for what a simulated device received.

A call of the library returns once it has what it waits for; the simulator's thread reads and
records the bytes in its own time, which a loaded machine delays. A command that wants no reply,
the last try at a silent device, or bytes written before the library gave up may still be in the
socket when the call returns. A test therefore reads a device's record (``dev.commands``,
``model.words()``, ``model.page_writes``) through :func:`received`, which waits until the device
has read what it is to read::

    from sim.received import received

    assert received(dev.model.words, 6, device=dev) == ["RST"] * 3 + ["PROGRAM"] * 3
    assert "CLOSE" in received(dev.commands, 1)

"At least n" needs only a wait for n entries. "Exactly n", "none of X" or "the last one is X"
need to know that nothing more is still on its way. A settle time (no change for a while) cannot
know that: a loaded machine may hold back the extra command past it, and the test then passes
on a record the device had not finished. So the helper asks the transport, which can tell
(:meth:`sim.tcp_device.TcpDevice.has_read_all`: no connection waits to be accepted, every reader
waits for more with its socket empty, no bytes in flight from a client in this process). Only a
transport that cannot tell gets the settle: the record unchanged for :data:`SETTLE` seconds once
the count is reached -- the weaker check, which cannot fail wrongly but may let an extra entry
pass on a loaded machine. Neither way fails wrongly: every wait runs up to the generous
:data:`DEADLINE`, and when it passes the record is given as it stands, so that the test's own
assertion shows what is missing.
"""

from __future__ import annotations

import time
from typing import Callable, Union

__all__ = ["DEADLINE", "POLL", "SETTLE", "received", "wait_until"]

#: Seconds a wait may take at most: generous, for a machine with every processor loaded.
DEADLINE = 30.0
#: Seconds between two looks at a record (a look is cheap: a length).
POLL = 0.002
#: Seconds a record must stay unchanged where the transport cannot tell it has read all.
SETTLE = 0.5

Record = Union[list, int, Callable[[], object]]


def wait_until(predicate: Callable[[], object], timeout: float = DEADLINE) -> bool:
    """Waits until ``predicate()`` holds, polling every :data:`POLL` seconds; False when it still
    does not after ``timeout`` seconds (looked at once more at the end)."""
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() >= end:
            return bool(predicate())
        time.sleep(POLL)
    return True


def _now(record: Record):
    return record() if callable(record) else record


def _size(value) -> int:
    return value if isinstance(value, int) else len(value)


def _copy(value):
    return list(value) if isinstance(value, list) else value


def received(record: Record, count: int = 0, *, device=None, timeout: float = DEADLINE):
    """The record of what a device received, once the device has read what it is to read.

    ``record`` is the record itself (a list the simulator appends to, read again at each look)
    or a callable that gives it (``model.words``, ``lambda: model.page_writes``); a number
    counts as its size. The wait is for at least ``count`` entries and, where ``device`` is
    given (the transport that serves the link), also for everything sent to the device to be
    read: ``device.has_read_all()`` where the transport can tell, otherwise the settle (see the
    module). Give ``device`` where the test asserts the whole record (exactly n, none of X, the
    last one). Gives a copy of the record as it is then (as it stands at the deadline)."""
    end = time.monotonic() + timeout
    wait_until(lambda: _size(_now(record)) >= count, timeout)
    if device is not None:
        left = max(0.0, end - time.monotonic())
        if hasattr(device, "has_read_all"):
            wait_until(device.has_read_all, left)
        else:
            _settle(record, left)
    return _copy(_now(record))


def _settle(record: Record, timeout: float) -> None:
    """Waits until the record stayed unchanged for SETTLE seconds (at most ``timeout``)."""
    end = time.monotonic() + timeout
    seen, since = _size(_now(record)), time.monotonic()
    while time.monotonic() < end and time.monotonic() - since < SETTLE:
        time.sleep(POLL)
        size = _size(_now(record))
        if size != seen:
            seen, since = size, time.monotonic()
