"""Devices whose replies the bytes alone cannot show the end of, as rows: the command word of a
script's call n, the device's answer to it, its greeting on each connection. README's "What a link
cannot tell apart" counts what each row costs a script (bench/framing_costs.py, the device in a
process of its own); tests/linkhub/test_tcp_reply_framing.py counts the same rows against a
device in the test's own process."""

from __future__ import annotations

import time
from dataclasses import dataclass, field
from typing import Callable

from sim.model import CLOSE, Model, chunks, late

SPEEDS = {
    "0.1 ms": lambda n: 0.0001,
    "1-5 ms": lambda n: 0.001 * (1 + n % 5),
}


def value(n: int) -> str:
    """Reply n's text: it names n in both halves, so a piece of it shows."""
    return f"r{n:04d}.{n:04d}"


def crlf(n: int) -> str:
    return value(n) + "\r\n"


def letters(i: int) -> str:
    """A word without a digit for each i."""
    out = ""
    while True:
        out += chr(ord("a") + i % 26)
        i //= 26
        if not i:
            return out


@dataclass
class Row:
    """A device and a script: the command word of call n, the device's answer to it (one answer,
    or a list of answers sent one after the other), the device's greeting on each connection."""

    text: str
    word: Callable[[int], str]
    answer: Callable[[str, int], object]
    calls: int = 200
    greeting: object = None
    own: Callable[[int], object] | None = None  # call n's own result, where not the answer's text
    number: bool = False  # the calls read numbers (RSP_INT), not texts
    pause_before: int = 0  # the script pauses 50 ms before this call (0: never)
    speeds: tuple = tuple(SPEEDS)
    notes: dict = field(default_factory=dict)

    def command(self, n: int) -> str:
        """The text the script sends as call n (its number read back by Device.numbered)."""
        return f"{self.word(n)}{n:04d}\r\n"


def same_word(word: str) -> Callable[[int], str]:
    return lambda n: word


def at(n0: int, special, usual):
    """Answer `special(n)` to call n0, `usual(n)` to the others."""
    return lambda word, n: special(n) if n == n0 else usual(n)


def twice(end: str, usual: Callable[[int], str]):
    """The device sends reply 10 (ended by `end`) again when command 11 comes, 2 ms before that
    command's own reply: the copy reaches the call after its own."""
    return lambda word, n: chunks(value(10) + end, usual(n), pause=0.002) if n == 11 else usual(n)


def stray_line_end(word: str, n: int):
    """MAC? (call 10) ends its reply with LF, and its copy comes before ID?'s reply 11; ID? ends
    none."""
    return twice("\n", value)(word, n) if n != 10 else value(n) + "\n"


def stray_every_fourth(word: str, n: int):
    """MAC? (every fourth call) ends its reply with LF, and its copy comes before ID?'s next
    reply; ID? ends none."""
    if word == "MAC?":
        return value(n) + "\n"
    if n % 4 == 1 and n > 1:
        return chunks(value(n - 1) + "\n", value(n), pause=0.002)
    return value(n)


def closed_inside(n0: int):
    """Whole CR LF replies, but from call n0 on the device closes the connection after each
    reply's first five bytes."""
    return lambda word, n: chunks(crlf(n)[:5], then=CLOSE) if n >= n0 else crlf(n)


def sometimes_ended(word: str, n: int) -> str:
    return value(n) + ("" if n % 3 == 0 else "\n")


def ended_then_new_key(word: str, n: int) -> str:
    return crlf(n) if word == "A" else value(n)


DROPPED_OTHERS = 520


def dropped_word(n: int) -> str:
    """VAL (ends none) three times, then 520 other commands (whose replies end), then VAL."""
    if n <= 3 or n > 3 + DROPPED_OTHERS:
        return "VAL"
    return "W" + letters(n)


def dropped_answer(word: str, n: int) -> str:
    return value(n) if word == "VAL" else crlf(n)


ROWS = {
    "reply-sent-twice": Row(
        "a CR LF device that sends reply 10 twice, the copy before reply 11",
        same_word("Q "),
        twice("\r\n", crlf),
        own=value,
        pause_before=100,
    ),
    "stray-line-end": Row(
        "ID? ends none; MAC? (call 10, LF) is answered twice, the copy before reply 11",
        lambda n: "MAC? " if n == 10 else "ID? ",
        stray_line_end,
        own=value,
    ),
    "stray-every-fourth": Row(
        "ID? ends none; every fourth call is MAC? (LF), answered twice, the copy before reply n+1",
        lambda n: "MAC? " if n % 4 == 0 else "ID? ",
        stray_every_fourth,
        own=value,
    ),
    "second-line-late": Row(
        "a CR LF device whose two-line reply 10 has its second line 50 ms after the first",
        same_word("Q "),
        at(10, lambda n: chunks(crlf(n), "more\r\n", pause=0.05), crlf),
        pause_before=100,
    ),
    "text-after-blank-line": Row(
        "a CR LF device whose reply 10 is a blank line and its text 0.4 s later",
        same_word("Q "),
        at(10, lambda n: chunks("\r\n", crlf(n), pause=0.4), crlf),
        pause_before=100,
    ),
    "split-after-quiet": Row(
        "a command that ends none; reply 10 in two pieces 50 ms apart",
        same_word("Q "),
        at(10, lambda n: chunks(value(n)[:5], value(n)[5:], pause=0.05), value),
        pause_before=100,
    ),
    "number-in-pieces": Row(
        "four-byte numbers; number 10 in two pieces 50 ms apart",
        same_word("N "),
        at(
            10,
            lambda n: chunks(n.to_bytes(4, "big")[:2], n.to_bytes(4, "big")[2:], pause=0.05),
            lambda n: n.to_bytes(4, "big"),
        ),
        own=lambda n: n,
        number=True,
        pause_before=100,
    ),
    "pause-in-first-reply": Row(
        "a CR LF device; a 0.3 s pause inside the link's first reply",
        same_word("Q "),
        at(1, lambda n: chunks(crlf(n)[:5], crlf(n)[5:], pause=0.3), crlf),
    ),
    "pause-in-second-reply": Row(
        "a CR LF device; a 0.3 s pause inside the link's second reply",
        same_word("Q "),
        at(2, lambda n: chunks(crlf(n)[:5], crlf(n)[5:], pause=0.3), crlf),
    ),
    "pause-in-reply-ending-none": Row(
        "a command that ends none; a 0.3 s pause inside reply 10",
        same_word("Q "),
        at(10, lambda n: chunks(value(n)[:5], value(n)[5:], pause=0.3), value),
        pause_before=100,
    ),
    "late-greeting": Row(
        "ID? ends none; the device greets each connection 20 ms after accepting it",
        same_word("ID? "),
        lambda word, n: value(n),
        greeting=late("WELCOME\r\n", 0.02),
    ),
    "late-greeting-line-ended": Row(
        "a CR LF device that greets each connection 20 ms after accepting it",
        same_word("Q "),
        lambda word, n: crlf(n),
        greeting=late("WELCOME\r\n", 0.02),
        pause_before=100,
    ),
    "closed-inside-replies": Row(
        "a CR LF device that, from call 10 on, closes the connection inside every reply",
        same_word("Q "),
        closed_inside(10),
        own=value,
    ),
    "sometimes-ended": Row(
        "a command whose replies end with LF but every third one",
        same_word("Q "),
        sometimes_ended,
    ),
    "one-line-end-among-none": Row(
        "ID? ends none but its reply 50, which ends with LF (an error text, say)",
        same_word("ID? "),
        at(50, lambda n: value(n) + "\n", value),
    ),
    "new-key-on-ending-device": Row(
        "a CR LF device's command A (calls 1-20), then VAL, which ends none",
        lambda n: "A " if n <= 20 else "VAL",
        ended_then_new_key,
    ),
    "key-dropped": Row(
        "VAL (ends none) at calls 1-3, 520 other commands (CR LF), then VAL again",
        dropped_word,
        dropped_answer,
        calls=3 + DROPPED_OTHERS + 200,
    ),
    "ends-none-one-key": Row(
        "a device that ends none, one command", same_word("Q "), lambda word, n: value(n)
    ),
    "ends-none-20-keys": Row(
        "a device that ends none, 20 commands in turn",
        lambda n: "W" + letters(n % 20) + " ",
        lambda word, n: value(n),
    ),
    "ends-none-520-keys": Row(
        "a device that ends none, 520 commands in turn (more than a link keeps)",
        lambda n: "W" + letters(n % 520) + " ",
        lambda word, n: value(n),
        calls=2 * 520,
        speeds=("0.1 ms",),
    ),
}


def right(row: Row, n: int) -> str:
    """The text of call n's own reply."""
    if row.own is not None:
        return row.own(n)
    answer = row.answer(row.word(n).strip(), n)
    if not isinstance(answer, str):
        answer = b"".join(answer.parts).decode()
    return answer.strip()


class Device(Model):
    """Answers "<word> <n>" after the speed's delay with the row's answer."""

    def __init__(self, row: Row, delay: Callable[[int], float]):
        super().__init__()
        self.row, self.delay = row, delay

    @staticmethod
    def numbered(command: bytes) -> tuple:
        text = command.decode().strip()
        i = len(text)
        while i and text[i - 1].isdigit():
            i -= 1
        return text[:i].strip(), int(text[i:])

    def handle(self, command: bytes):
        word, n = self.numbered(command)
        time.sleep(self.delay(n))
        return self.row.answer(word, n)

    def opened(self):
        return self.row.greeting
