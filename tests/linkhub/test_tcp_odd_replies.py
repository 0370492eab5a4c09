"""Odd replies on a TCP link never hand one command's bytes to another. A device that ends its
replies with a line end and sends them in two segments stays read to its line ends after one
reply without a line end (a status word, a garbled reply, a reply whose rest comes after the
time-out), also after the same connection object was closed and opened again; a device that
mixes both habits on one command gets an error for each reply without a line end after the
command's first line-ended one, never another command's reply; a device that never ends its
lines is read one receive per reply after its first two. Each case runs 50 exchanges after the odd reply against a
small fake device on loopback, whose every reply names its command."""

import itertools
from dataclasses import dataclass
from typing import Callable, Optional

import pytest
from quelvor.commonkit import RetCode
from quelvor.commonkit import _RspType as RspType
from quelvor.linkhub import _TCPConn
from sim.received import received
from sim.tcp_device import GARBAGE, GIVEN_UP, chunks, split
from sim.timeouts import ANSWER, SILENCE

AFTER = 50  # exchanges after the odd reply


def value(n: int) -> str:
    """The reply of command n: it names n in both of its halves, so a piece of it handed to
    another command shows."""
    return f"r{n:04d}.{n:04d}"


# ---- the device's habits: the answer to command n ----------------------------------------


def ended(n):
    return value(n) + "\r\n"


def unended(n):
    return value(n)


def split_reply(pause: float, cut: str = "mid") -> Callable[[int], object]:
    """Line-ended replies in two segments `pause` apart, cut after "r0012." (mid) or between
    the value and its CR LF (end)."""
    at = 6 if cut == "mid" else len(value(0))
    return lambda n: split(ended(n), at=at, pause=pause)


def mixed(n):
    """Every eighth reply without a line end, the others line-ended and split."""
    return unended(n) if n % 8 == 0 else split(ended(n), at=6, pause=0.002)


# ---- odd replies ----------------------------------------------------------------------------


def status_word(n):
    return b"BUSY"


def garbled(n):
    return GARBAGE


def rest_after_giving_up(n):
    """The head of the reply, and its rest once the link gave it up (after its time-out)."""
    return chunks(value(n)[:6], value(n)[6:] + "\r\n", pause=GIVEN_UP)


@dataclass
class Case:
    name: str
    habit: Callable[[int], object]
    odd: Optional[Callable[[int], object]]  # None: the habit's own first reply
    before: int = 3  # line-ended replies before the odd one (0: it is the link's first reply)
    reconnect: bool = False  # closeConnection and initConnection after the odd reply
    # The link's time-out for the odd exchange where a line end is due (before > 0): its outcome
    # is the time-out. Every other exchange waits ANSWER, but a mixing device's reply without a
    # line end after line-ended ones, which times out: SILENCE.
    timeout: float = 0.3
    mixes: bool = False

    def timeout_of(self, n: int, odd_n: int) -> float:
        if n == odd_n and self.before > 0:
            return self.timeout
        if self.mixes and n % 8 == 0 and n > odd_n:
            return SILENCE
        return ANSWER


CASES = [
    Case("split-2ms-after-status-word", split_reply(0.002), status_word),
    Case("split-2ms-at-the-line-end-after-status-word", split_reply(0.002, "end"), status_word),
    Case("split-50ms-after-status-word", split_reply(0.05), status_word),
    Case("split-50ms-at-the-line-end-after-status-word", split_reply(0.05, "end"), status_word),
    Case("split-2ms-after-reconnection", split_reply(0.002), status_word, reconnect=True),
    Case("split-50ms-after-reconnection", split_reply(0.05), status_word, reconnect=True),
    Case("rest-later-than-the-time-out", split_reply(0.002), rest_after_giving_up),
    Case("garbled", split_reply(0.002), garbled),
    Case("garbled-after-reconnection", split_reply(0.002, "end"), garbled, reconnect=True),
    Case("first-reply-without-line-end", split_reply(0.002), status_word, before=0),
    Case("first-reply-garbled", split_reply(0.002, "end"), garbled, before=0),
    Case("mixes-both-habits", mixed, unended, timeout=0.1, mixes=True),
    Case("mixes-both-habits-unended-first", mixed, unended, before=0, timeout=0.1, mixes=True),
    Case("never-ends-its-lines", unended, None, before=0),
]  # fmt: skip


class FakeDevice:
    """Answers "Q <n>" by the case's habit; the odd reply once, to the first try of its
    command (a try that the link repeats gets the habit's answer)."""

    def __init__(self, habit, odd=None):
        self.habit, self.odd = habit, dict(odd or {})

    def __call__(self, dev, command):
        n = int(command.split()[1])
        odd = self.odd.pop(n, None)
        return odd(n) if odd else self.habit(n)


def verdict(r, n):
    """right, error, cut (the head of its own reply) or foreign (another command's bytes)."""
    if r.RetCode is not RetCode.OK:
        return "error"
    if r.RetData == value(n):
        return "right"
    return "cut" if r.RetData and value(n).startswith(r.RetData) else "foreign"


def run_case(host, case: Case, commands, after: int = AFTER):
    """The result of the odd exchange (with its command's number) and the verdicts of `after`
    exchanges after it. `commands` numbers the commands; the fake device holds the odd reply
    for its number."""
    conn = _TCPConn(host)
    assert conn.initConnection()
    odd_n = case.before + 1

    def exchange():
        n = next(commands)
        try:
            conn.setConnTimeout(case.timeout_of(n, odd_n))
        except OSError:
            # A link that a failed call closed takes a time-out once open: opened here, as the
            # command would open it.
            assert conn.initConnection()
            conn.setConnTimeout(case.timeout_of(n, odd_n))
        return conn.sendCmd(f"Q {n:04d}\r\n", RspType.RSP_STRING), n

    warm = [verdict(*exchange()) for _ in range(case.before)]
    assert warm == ["right"] * case.before
    odd = exchange()
    if case.reconnect:
        conn.closeConnection()
        assert conn.initConnection()
    later = [(verdict(r, n), n) for r, n in (exchange() for _ in range(after))]
    conn.closeConnection()
    return odd, later


def odd_is_its_own(odd):
    """The odd exchange failed, or it gave its own reply (or the head of it), or the odd reply
    as the device sent it."""
    r, n = odd
    return verdict(r, n) != "foreign" or r.RetData == "BUSY"


@pytest.mark.timeout(60)
@pytest.mark.parametrize("case", CASES, ids=lambda c: c.name)
def test_no_exchange_after_an_odd_reply_answers_with_another_commands_bytes(
    tcp_device, named_log, case
):
    log = named_log("Comm")
    commands = itertools.count(1)
    odd_n = case.before + 1
    fake = FakeDevice(case.habit, {odd_n: case.odd} if case.odd else None)
    dev = tcp_device(handler=fake)
    odd, later = run_case(dev.host, case, commands)
    assert odd_is_its_own(odd)
    verdicts = [v for v, _ in later]
    assert verdicts.count("foreign") == 0, verdicts
    if not case.mixes:
        # The first and second exchange after the odd reply may still pay for it.
        assert verdicts[2:] == ["right"] * (AFTER - 2), verdicts
    else:
        # Each reply without a line end after the command's first line-ended one waits for its
        # line end until the time-out, and fails (the odd one too, where line-ended ones came
        # before it); every other reply is right, split or not.
        assert verdict(*odd) == ("error" if case.before else "right")
        assert [n for v, n in later if v == "error"] == [n for _, n in later if n % 8 == 0]
        assert all(v == "right" for v, n in later if n % 8), verdicts
    if case.odd is None:
        # A device that never ends its lines waits the quiet gap twice, with the link closed
        # behind each of those replies, then takes each reply at once.
        assert verdicts == ["right"] * AFTER
        assert received(lambda: dev.connections, device=dev) == 3
        assert sum("without a line end for a quiet gap" in m for m in log.messages("INFO")) == 2
