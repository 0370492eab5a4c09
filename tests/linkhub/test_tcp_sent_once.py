"""A command reaches the device once. Devices as a command exchange allows them (line ends of any
kind or none, empty replies, listings, replies of several lines, slow answers, replies in two
segments), each a simulator model that numbers what it receives: every call through
sendCmd(..., RSP_STRING) gets its own reply, as one receive reads it when it came whole, and no
reply that came is thrown away and asked for again. A call whose reply came without the line end
its device always sends may fail, but is never sent again."""

from collections import Counter
from dataclasses import dataclass
from typing import Callable, Optional

import pytest
from quelvor.commonkit import RetCode
from quelvor.commonkit import _RspType as RspType
from quelvor.linkhub import _TCPConn
from sim.model import Model, split

CALLS = 12


class Numbered(Model):
    """Answers "Q <n>" with reply(n), after `delay` seconds."""

    def __init__(self, reply: Callable[[int], str], delay: float = 0.0):
        super().__init__()
        self.reply, self.reply_delay = reply, delay

    def handle(self, command: bytes):
        return self.reply(int(command.split()[1]))

    def received(self) -> Counter:
        return Counter(int(c.split()[1]) for c in self.commands)


def one_receive(reply: str) -> str:
    """What a link that takes each reply as one receive gives for a reply that came whole."""
    return reply.strip()


def at(calls, odd: str, usual: Callable[[int], str]) -> Callable[[int], str]:
    """usual(n), but `odd` for the calls in `calls`."""
    return lambda n: odd if n in calls else usual(n)


@dataclass
class Row:
    name: str
    reply: Callable[[int], object]  # the text, or the device's action sending it
    delay: float = 0.0
    may_fail: Optional[int] = None  # the one call that may fail (never sent again)


def crlf(n):
    return f"r{n}\r\n"


def box(n):
    return "BOX-7"


ROWS = [
    Row("empty-line-first-and-later", at({1, 2, 5, 9}, "\r\n", crlf)),
    Row("empty-line-of-a-lf-device", at({1, 6}, "\n", lambda n: f"r{n}\n")),
    Row("empty-line-of-a-lf-cr-device", at({3}, "\n\r", lambda n: f"r{n}\n\r")),
    Row("listing-second-from-a-device-without-line-ends", at({2}, "a=1\nb=2\n", box)),
    Row("listing-third-from-a-device-without-line-ends", at({3}, "a=1\nb=2\n", box)),
    Row("listing-later-from-a-device-without-line-ends", at({6}, "a=1\nb=2\n", box)),
    Row("listing-first-from-a-device-without-line-ends", at({1}, "a=1\nb=2\n", box)),
    Row("several-lines-from-a-device-without-line-ends", lambda n: f"temp={n}\nfan=ok"),
    Row("cr-and-lf-mixed", lambda n: f"r{n}" + ("\r" if n % 3 else "\n")),
    Row("slow-device-without-line-ends", box, delay=0.05),
    Row("slow-line-ending-device", crlf, delay=0.05),
    Row("one-reply-without-its-line-end", at({6}, "BUSY", crlf), may_fail=6),
    Row("first-reply-without-its-line-end", at({1}, "BUSY", crlf)),
    # Replies in two segments: read on to the line end, or its lone LF dropped as the rest.
    Row("split-replies", lambda n: split(crlf(n), at=2, pause=0.05)),
    Row("split-between-cr-and-lf", lambda n: split(crlf(n), at=len(crlf(n)) - 1, pause=0.05)),
]


def text_of(answer) -> str:
    return answer if isinstance(answer, str) else b"".join(answer.parts).decode()


@pytest.mark.timeout(60)
@pytest.mark.parametrize("row", ROWS, ids=lambda r: r.name)
def test_every_command_reaches_the_device_once(tcp_device, row):
    model = Numbered(row.reply, row.delay)
    dev = tcp_device(model=model)
    conn = _TCPConn(dev.host)
    assert conn.initConnection()
    conn.setConnTimeout(0.5)
    got = {}
    for n in range(1, CALLS + 1):
        r = conn.sendCmd(f"Q {n:04d}\r\n", RspType.RSP_STRING)
        got[n] = (r.RetCode, r.RetData)
    conn.closeConnection()
    assert model.received() == Counter(range(1, CALLS + 1))
    want = {n: (RetCode.OK, one_receive(text_of(row.reply(n)))) for n in range(1, CALLS + 1)}
    if row.may_fail is not None and got[row.may_fail][0] is not RetCode.OK:
        # It failed without a new send; its late rest answers no later call.
        assert got.pop(row.may_fail)[0] is RetCode.ERROR_SEND_CMD_TIMEOUT
        want.pop(row.may_fail)
        assert dev.connections == 2
    else:
        # Whole replies: no call took the time-out (that would have failed it) nor reconnected.
        assert dev.connections == 1
    assert got == want
