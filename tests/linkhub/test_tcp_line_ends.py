"""Line ends of TCP devices. A device whose every reply arrives whole in one receive is read as
one receive reads it, on every call, whatever its line end: CR LF, LF, CR, LF CR, none, NUL or
blank bytes after the line end, line ends inside a reply. A device that ends its replies with
CR LF, LF, CR or LF CR and sends them in two segments has each reply read whole, with its own
command, wherever the cut falls. Each reply names its command, so bytes handed to another
command show."""

from dataclasses import dataclass
from typing import Callable

import pytest
from quelvor.commonkit import RetCode
from quelvor.commonkit import _RspType as RspType
from quelvor.linkhub import _TCPConn
from sim.received import received
from sim.tcp_device import split

CALLS = 20


def value(n: int) -> str:
    """The text of the reply to command n: it names n in both of its halves."""
    return f"r{n:04d}.{n:04d}"


def one_receive(reply: bytes) -> str:
    """What a link that takes each reply as one receive gives for a reply that came whole."""
    return reply.decode("utf-8").strip()


def ending(end: str, after: str = "") -> Callable[[int], bytes]:
    return lambda n: (value(n) + end + after).encode()


def once(n_odd: int, odd: Callable[[int], bytes], usual: Callable[[int], bytes]):
    """Replies by `usual`, but command n_odd gets `odd`'s reply (each time it is sent)."""
    return lambda n: odd(n) if n == n_odd else usual(n)


def two_lines(end: str = "") -> Callable[[int], bytes]:
    return lambda n: f"temp={n}\nfan=ok{end}".encode()


# ---- whole replies ------------------------------------------------------------------------

WHOLE = {
    "cr-lf": ending("\r\n"),
    "lf": ending("\n"),
    "cr": ending("\r"),
    "lf-cr": ending("\n\r"),
    "none": ending(""),
    "nul-after-cr-lf": ending("\r\n", "\0"),
    "nuls-after-lf": ending("\n", "\0\0"),
    "nul-after-cr": ending("\r", "\0"),
    "blanks-after-cr-lf": ending("\r\n", " \t "),
    "blank-after-lf-cr": ending("\n\r", " "),
    "line-feed-inside-one-reply-of-a-device-without-line-ends": once(5, two_lines(), ending("")),
    "cr-inside-one-reply-of-a-device-without-line-ends": once(
        7, lambda n: f"a={n}\rb=1".encode(), ending("")
    ),
    "line-feeds-inside-a-reply-of-a-lf-device": once(4, two_lines("\n"), ending("\n")),
    "line-feed-inside-a-reply-of-a-cr-device": once(4, two_lines("\r"), ending("\r")),
    "two-lines-first-from-a-device-without-line-ends": once(1, two_lines(), ending("")),
}


def device_answering(tcp_device, reply_of: Callable[[int], object]):
    """A device answering "Q <n>" with reply_of(n), every time the command comes."""
    return tcp_device(handler=lambda dev, command: reply_of(int(command.split()[1])))


def calls(host, count: int, timeout: float):
    """The (RetCode, RetData) of `count` exchanges "Q 1" ... over one connection object."""
    conn = _TCPConn(host)
    assert conn.initConnection()
    conn.setConnTimeout(timeout)
    got = []
    for n in range(1, count + 1):
        r = conn.sendCmd(f"Q {n:04d}\r\n", RspType.RSP_STRING)
        got.append((r.RetCode, r.RetData))
    conn.closeConnection()
    return got


@pytest.mark.timeout(60)
@pytest.mark.parametrize("reply_of", WHOLE.values(), ids=WHOLE.keys())
def test_whole_replies_read_as_one_receive_reads_them(tcp_device, reply_of):
    dev = device_answering(tcp_device, reply_of)
    got = calls(dev.host, CALLS, timeout=0.5)
    want = [(RetCode.OK, one_receive(reply_of(n))) for n in range(1, CALLS + 1)]
    assert got == want


# ---- replies in segments --------------------------------------------------------------------

PAUSE = 0.05  # between the two segments of a reply
WHOLE_FIRST = 3  # whole replies before the split ones


@dataclass
class Split:
    end: str  # the device's line end
    cut: str  # "mid" (inside the text), "end" (between the text and its line end), "inside"
    # (between the two bytes of the line end)
    first_only: bool = False  # only the link's first reply is split; the others come whole

    @property
    def name(self):
        end = {"\r\n": "cr-lf", "\n": "lf", "\r": "cr", "\n\r": "lf-cr"}[self.end]
        return f"{end}-cut-{self.cut}" + ("-first-reply-only" if self.first_only else "")

    def at(self, n: int) -> int:
        return {"mid": 6, "end": len(value(n)), "inside": len(value(n)) + 1}[self.cut]

    def reply(self, n: int) -> object:
        whole = value(n) + self.end
        if (n == 1) if self.first_only else (n > WHOLE_FIRST):
            return split(whole, at=self.at(n), pause=PAUSE)
        return whole


SPLITS = [
    Split(end, cut, first_only)
    for end in ("\r\n", "\n", "\r", "\n\r")
    for cut in ("mid", "end", "inside")
    for first_only in (False, True)
    if cut != "inside" or len(end) == 2
]


def wrong_ok(got, start: int = 1):
    """The OK results whose text is not their own command's reply."""
    return [
        (n, data)
        for n, (code, data) in enumerate(got, start)
        if code is RetCode.OK and data != value(n)
    ]


@pytest.mark.timeout(60)
@pytest.mark.parametrize("case", SPLITS, ids=lambda c: c.name)
def test_split_replies_stay_with_their_commands(tcp_device, case):
    dev = device_answering(tcp_device, case.reply)
    got = calls(dev.host, WHOLE_FIRST + CALLS, timeout=1.0)
    assert wrong_ok(got) == []
    errors = [(n, code) for n, (code, _) in enumerate(got, 1) if code is not RetCode.OK]
    assert len(errors) <= 1, errors


@pytest.mark.parametrize("n_odd", [2, 3, 6])
def test_line_feed_inside_a_reply_of_a_device_without_line_ends_is_sent_once(
    tcp_device, named_log, n_odd
):
    """A reply with a line feed inside, among replies without a line end: each is taken as it
    came. The command is sent once; the link is closed behind the two replies that waited the
    quiet gap, and no other."""
    log = named_log("Comm")
    reply_of = once(n_odd, two_lines(), ending(""))
    dev = device_answering(tcp_device, reply_of)
    got = calls(dev.host, 8, timeout=0.5)
    assert got == [(RetCode.OK, one_receive(reply_of(n))) for n in range(1, 9)]
    assert [int(c.split()[1]) for c in received(dev.commands, device=dev)] == list(range(1, 9))
    assert received(lambda: dev.connections, device=dev) == 3
    # Only the command's first two replies waited the quiet gap for a line end.
    assert (
        log.messages("INFO").count(
            f"A reply of {dev.host}:5025 stayed without a line end for a quiet gap: taken as it came"
        )
        == 2
    )
