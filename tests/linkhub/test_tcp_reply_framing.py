"""Where a TCP reply ends, whatever the device did before. Pieces of a reply are never taken for
replies; what a command's replies look like is learned per command, so a right answer fails at
most once per link object and command word; a line-ending command's late rest never becomes
another call's reply. Each row is a device that numbers what it receives, answering "Q <n>" with
a reply that names n, sent whole within a fraction of a second, over one link object with a 2 s
time-out (1 s where a rest comes later than that)."""

from collections import Counter
from dataclasses import dataclass
from typing import Callable

import pytest
from quelvor.commonkit import RetCode
from quelvor.commonkit import _RspType as RspType
from quelvor.linkhub import _TCPConn
from sim.model import Model, chunks

CALLS = 41
QUIET = "A reply of {host}:5025 stayed without a line end for a quiet gap: taken as it came"
NO_LINE_END_IN_TIME = "No line end came from {host}:5025 in time"


def value(n: int) -> str:
    """The text of reply n: it names n in both of its halves, so a piece of it shows."""
    return f"r{n:04d}.{n:04d}"


def pieces(n: int, end: str = "\r\n", pause: float = 0.05):
    """Reply n in three segments `pause` apart."""
    text = value(n) + end
    return chunks(text[:3], text[3:8], text[8:], pause=pause)


def byte_by_byte(n: int):
    """Reply n one byte every 3 ms."""
    return chunks(*[c for c in value(n) + "\r\n"], pause=0.003)


def busy_first(later: Callable[[int], object]) -> Callable[[int], object]:
    return lambda n: "BUSY" if n == 1 else later(n)


def listing_then_lines(n: int) -> str:
    if n == 1:
        return "a=1\nb=2\n"
    return value(n) if n % 2 else f"{value(n)}\nfan=ok"


def ends_two_of_three(end: str) -> Callable[[int], str]:
    return lambda n: value(n) + ("" if n % 3 == 0 else end)


def late_tenth_rest(n: int):
    """Reply n with CR LF in two segments; every tenth one's rest later than the time-out."""
    text = value(n) + "\r\n"
    return chunks(text[:6], text[6:], pause=1.4 if n % 10 == 0 else 0.02)


class Numbered(Model):
    """Answers "Q <n>" with reply(n) and counts the commands it receives."""

    def __init__(self, reply: Callable[[int], object]):
        super().__init__()
        self.reply = reply

    def handle(self, command: bytes):
        return self.reply(int(command.split()[1]))

    def received(self) -> Counter:
        return Counter(int(c.split()[1]) for c in self.commands)


def text_of(answer) -> str:
    return answer if isinstance(answer, str) else b"".join(answer.parts).decode()


@dataclass
class Row:
    name: str
    reply: Callable[[int], object]
    fails: int = 0  # calls that may fail (once per link object and command word)
    quiet: int = 2  # replies that may wait the quiet gap before the rest are read at once
    timeout: float = 2.0


ROWS = [
    Row("busy-word-then-replies-in-pieces", busy_first(pieces)),
    Row("busy-word-then-replies-byte-by-byte", busy_first(byte_by_byte)),
    Row("listing-then-one-and-two-line-replies-without-line-ends", listing_then_lines),
    # The first reply without a line end after two ended ones fails; later ones wait the gap.
    Row("lf-lf-none-in-turn", ends_two_of_three("\n"), fails=1, quiet=CALLS),
    Row("cr-lf-cr-lf-none-in-turn", ends_two_of_three("\r\n"), fails=1, quiet=CALLS),
]


def exchanges(host, count: int, timeout: float):
    """The (RetCode, RetData) of count exchanges "Q 0001" ... over one link object."""
    conn = _TCPConn(host)
    assert conn.initConnection()
    conn.setConnTimeout(timeout)
    got = {}
    for n in range(1, count + 1):
        r = conn.sendCmd(f"Q {n:04d}\r\n", RspType.RSP_STRING)
        got[n] = (r.RetCode, r.RetData)
    conn.closeConnection()
    return got


# The link's quiet gap is 0.25 s: pieces of a reply sent further apart than that are replies to
# any link (no byte tells otherwise). A busy machine can delay pieces meant 3 to 50 ms apart so
# far; a run whose device sent a piece this much later than its pause is run again.
PIECE_DELAY = 0.15


@pytest.mark.timeout(240)
@pytest.mark.parametrize("row", ROWS, ids=lambda r: r.name)
def test_right_answers_fail_at_most_once_and_no_call_gets_wrong_bytes(
    tcp_device, named_log, caplog, row
):
    # A run in which the device itself sent a reply's pieces a quiet gap apart (the machine too
    # busy to keep its pauses) is run again, with a new device and link object.
    for _ in range(3):
        caplog.clear()
        log = named_log("Comm")
        model = Numbered(row.reply)
        dev = tcp_device(model=model)
        got = exchanges(dev.host, CALLS, row.timeout)
        if dev.longest_part_delay < PIECE_DELAY:
            break
    assert model.received() == Counter(range(1, CALLS + 1))
    failed = {n: code for n, (code, _) in got.items() if code is not RetCode.OK}
    assert len(failed) <= row.fails, failed
    assert set(failed.values()) <= {RetCode.ERROR_SEND_CMD_TIMEOUT}
    wrong = {
        n: data
        for n, (code, data) in got.items()
        if code is RetCode.OK and data != text_of(row.reply(n)).strip()
    }
    assert wrong == {}
    # Only a failed call waited the time-out; the quiet gap was paid where the row allows it.
    infos = log.messages("INFO")
    assert infos.count(NO_LINE_END_IN_TIME.format(host=dev.host)) == len(failed)
    assert infos.count(QUIET.format(host=dev.host)) <= row.quiet


@pytest.mark.timeout(240)
def test_a_rest_later_than_the_time_out_answers_no_other_call(tcp_device):
    """A CR LF device whose every tenth reply's rest comes after the time-out: those calls may
    fail or give their reply's head, but no call gets another reply's bytes, and no command is
    sent twice."""
    for _ in range(3):  # run again as above
        model = Numbered(late_tenth_rest)
        dev = tcp_device(model=model)
        got = exchanges(dev.host, CALLS, 1.0)
        if dev.longest_part_delay < PIECE_DELAY:
            break
    assert model.received() == Counter(range(1, CALLS + 1))
    foreign = {
        n: data
        for n, (code, data) in got.items()
        if code is RetCode.OK and not (value(n) + "\r\n").startswith(data)
    }
    assert foreign == {}
    assert all(code is RetCode.OK and data == value(n) for n, (code, data) in got.items() if n % 10)


def test_commands_are_learned_apart(tcp_device, named_log):
    """A device whose command A ends its replies and whose command B ends none: B's first reply
    after A's ended ones fails once; from then on B's replies wait the gap, and A's replies are
    still read on to their line end however late it comes, whatever B did last."""
    log = named_log("Comm")
    dev = tcp_device({"A": "a1\r\n", "B": b"b"})
    conn = _TCPConn(dev.host)
    assert conn.initConnection()
    conn.setConnTimeout(1.0)

    def send(commands):
        return [
            (r.RetCode, r.RetData)
            for r in (conn.sendCmd(f"{c}\r\n", RspType.RSP_STRING) for c in commands)
        ]

    assert send("AAB") == [
        (RetCode.OK, "a1"),
        (RetCode.OK, "a1"),
        (RetCode.ERROR_SEND_CMD_TIMEOUT, None),
    ]
    dev.on("A", chunks("a1", "\r\n", pause=0.4))
    assert send("BABA") == [(RetCode.OK, "b"), (RetCode.OK, "a1")] * 2
    assert len(dev.commands) == 7
    assert log.messages("INFO").count(NO_LINE_END_IN_TIME.format(host=dev.host)) == 1
