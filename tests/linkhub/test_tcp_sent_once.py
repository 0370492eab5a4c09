"""A command reaches the device once. Devices as a command exchange allows them (line ends of any
kind or none, empty replies, listings, replies of several lines, slow answers, replies in two
segments), each a simulator model that numbers what it receives: every call through
sendCmd(..., RSP_STRING) gets its own reply, as one receive reads it when it came whole, and no
reply that came is thrown away and asked for again. A call whose reply came without a line end
where its command has had a line-ended reply fails (at the time-out, the link closed; two such
calls in a row, and the command is read as one never seen), but is never sent again."""

from collections import Counter
from dataclasses import dataclass
from typing import Callable

import pytest
from quelvor.commonkit import RetCode
from quelvor.commonkit import _RspType as RspType
from quelvor.linkhub import _TCPConn
from sim.model import Model, split
from sim.received import received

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
    fails: frozenset = frozenset()  # the calls that fail (never sent again)
    # Connections the device sees: one more after each reply taken after the quiet gap, and
    # after each failure, where another call follows.
    connections: int = 1
    command: Callable[[int], str] = lambda n: "Q"  # the word of call n

    def text(self, n: int) -> str:
        return f"{self.command(n)} {n:04d}\r\n"


def crlf(n):
    return f"r{n}\r\n"


def box(n):
    return "BOX-7"


def listing_at(n_listing: int) -> Callable[[int], str]:
    """The listing is the answer of another command than the others'."""
    return lambda n: "LIST" if n == n_listing else "Q"


def failing_after(n: int) -> frozenset:
    """The two calls after n: those of a command that had a line-ended reply and then ends none
    (two failures in a row, and it is read as a command never seen, by the quiet gap)."""
    return frozenset({n + 1, n + 2})


LISTING = "a=1\nb=2\n"

ROWS = [
    Row("empty-line-first-and-later", at({1, 2, 5, 9}, "\r\n", crlf)),
    Row("empty-line-of-a-lf-device", at({1, 6}, "\n", lambda n: f"r{n}\n")),
    Row("empty-line-of-a-lf-cr-device", at({3}, "\n\r", lambda n: f"r{n}\n\r")),
    # A listing of the command whose other replies end none: the command has had a line-ended
    # reply, so its next two replies wait for a line end until the time-out, and fail; then its
    # replies wait the quiet gap twice and are taken at once.
    Row("listing-second-from-a-device-without-line-ends", at({2}, LISTING, box),
        fails=failing_after(2), connections=6),
    Row("listing-third-from-a-device-without-line-ends", at({3}, LISTING, box),
        fails=failing_after(3), connections=7),
    Row("listing-later-from-a-device-without-line-ends", at({6}, LISTING, box),
        fails=failing_after(6), connections=7),
    Row("listing-first-from-a-device-without-line-ends", at({1}, LISTING, box),
        fails=failing_after(1), connections=5),
    # A listing of another command changes nothing of the others' reading.
    Row("listing-of-another-command-first", at({1}, LISTING, box), connections=3,
        command=listing_at(1)),
    Row("listing-of-another-command-second", at({2}, LISTING, box), connections=3,
        command=listing_at(2)),
    Row("listing-of-another-command-later", at({6}, LISTING, box), connections=3,
        command=listing_at(6)),
    Row("several-lines-from-a-device-without-line-ends", lambda n: f"temp={n}\nfan=ok",
        connections=3),
    Row("cr-and-lf-mixed", lambda n: f"r{n}" + ("\r" if n % 3 else "\n")),
    Row("slow-device-without-line-ends", box, delay=0.05, connections=3),
    Row("slow-line-ending-device", crlf, delay=0.05),
    Row("one-reply-without-its-line-end", at({6}, "BUSY", crlf), fails=frozenset({6}),
        connections=2),
    Row("first-reply-without-its-line-end", at({1}, "BUSY", crlf), connections=2),
    # Replies in two segments: read on to the line end, or its lone LF dropped as the rest.
    Row("split-replies", lambda n: split(crlf(n), at=2, pause=0.05)),
    Row("split-between-cr-and-lf", lambda n: split(crlf(n), at=len(crlf(n)) - 1, pause=0.05)),
]  # fmt: skip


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
        r = conn.sendCmd(row.text(n), RspType.RSP_STRING)
        got[n] = (r.RetCode, r.RetData)
    conn.closeConnection()
    assert received(model.received, device=dev) == Counter(range(1, CALLS + 1))
    want = {
        n: (RetCode.ERROR_SEND_CMD_TIMEOUT, None)
        if n in row.fails
        else (RetCode.OK, one_receive(text_of(row.reply(n))))
        for n in range(1, CALLS + 1)
    }
    assert got == want
    assert received(lambda: dev.connections, device=dev) == row.connections
