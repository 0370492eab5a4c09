"""Where a TCP reply ends, whatever the device did before. Pieces of a reply are never taken for
replies; what a command's replies look like is learned by its key (its text before the first
digit, '=', ',' or line end), so a command that has had a line-ended reply is read to its line
end, and a late rest, a pause or a piece never puts a link a reply behind. One failure changes
no command's reading; two in a row do, so a stray line end costs a command that ends none a few
calls, never the rest of its link's life. Each row is a device that numbers what it receives,
answering "<word> <n>" with a reply that names n, over one link object; the device counts what
it got, and every call's result is checked against its own reply."""

import re
import time
from collections import Counter
from dataclasses import dataclass
from typing import Callable

import pytest
from quelvor.commonkit import RetCode
from quelvor.commonkit import _RspType as RspType
from quelvor.linkhub import _TCPConn
from sim import framing_rows
from sim.framing_rows import letters, value
from sim.model import Model, chunks, late
from sim.received import received
from sim.timeouts import ANSWER

CALLS = 41
QUIET = "A reply of {host}:5025 stayed without a line end for a quiet gap: taken as it came"
NO_LINE_END_IN_TIME = "No line end came from {host}:5025 in time"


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
    """Answers "<word> <n>" (or "<word><n>") with reply(n), or reply(word, n) for a model made
    with `by_word`, and counts the commands it receives."""

    def __init__(self, reply: Callable, by_word: bool = False):
        super().__init__()
        self.reply, self.by_word = reply, by_word

    @staticmethod
    def parse(command: bytes) -> tuple:
        word, n = re.fullmatch(r"(\D*?)\s*(\d+)", command.decode().strip()).groups()
        return word, int(n)

    def handle(self, command: bytes):
        word, n = self.parse(command)
        return self.reply(word, n) if self.by_word else self.reply(n)

    def received(self) -> Counter:
        return Counter(self.parse(c)[1] for c in self.commands)


def text_of(answer) -> str:
    return answer if isinstance(answer, str) else b"".join(answer.parts).decode()


def exchanges(host, count: int, timeout: float, word: Callable[[int], str] = lambda n: "Q "):
    """The (RetCode, RetData) of count exchanges "<word(n)><n>" (n = 0001 ...) over one link
    object, and the object."""
    conn = _TCPConn(host)
    assert conn.initConnection()
    conn.setConnTimeout(timeout)
    got = {}
    for n in range(1, count + 1):
        r = conn.sendCmd(f"{word(n)}{n:04d}\r\n", RspType.RSP_STRING)
        got[n] = (r.RetCode, r.RetData)
    conn.closeConnection()
    return got


# The link's quiet gap is 0.25 s: pieces of a reply sent further apart than that are replies to
# a command whose replies have not ended yet (no byte tells otherwise). A busy machine can delay
# pieces meant 3 to 50 ms apart so far; a run whose device sent a piece this much later than its
# pause is run again.
PIECE_DELAY = 0.15


def run_device(tcp_device, model_of: Callable[[], Numbered], count: int, timeout: float, **kw):
    """A fresh device and link object per run; a run in which the device itself sent a reply's
    pieces a quiet gap late (the machine too busy to keep its pauses) is run again."""
    for _ in range(3):
        model = model_of()
        dev = tcp_device(model=model)
        got = exchanges(dev.host, count, timeout, **kw)
        if dev.longest_part_delay < PIECE_DELAY:
            break
    assert received(model.received, device=dev) == Counter(range(1, count + 1))  # each command once
    return dev, got


def failures(got) -> dict:
    return {n: code for n, (code, _) in got.items() if code is not RetCode.OK}


def wrong_ok(got, right: Callable[[int], str]) -> dict:
    """The OK results that are not their own call's reply."""
    return {n: data for n, (code, data) in got.items() if code is RetCode.OK and data != right(n)}


@dataclass
class Row:
    name: str
    reply: Callable[[int], object]
    fails: frozenset = frozenset()  # the calls that fail
    quiet: int = 2  # replies that may wait the quiet gap before the rest are read at once
    timeout: float = 2.0
    word: Callable[[int], str] = lambda n: "Q "


def unended_after_first(n: int) -> bool:
    return n > 1


ROWS = [
    Row("busy-word-then-replies-in-pieces", busy_first(pieces)),
    Row("busy-word-then-replies-byte-by-byte", busy_first(byte_by_byte)),
    # A listing of the command whose other replies end none: the command has had a line-ended
    # reply, so its next replies wait for their line end until the time-out and fail; after two
    # such failures in a row it is read as a command never seen again, here by the quiet gap.
    Row("listing-then-one-and-two-line-replies-without-line-ends", listing_then_lines,
        fails=frozenset({2, 3}), timeout=0.5),
    # The listing of another command changes nothing of the others' reading.
    Row("listing-of-another-command-then-replies-without-line-ends", listing_then_lines,
        word=lambda n: "LIST " if n == 1 else "Q "),
    # A command that ends its replies at times: each reply of it without a line end fails.
    Row("lf-lf-none-in-turn", ends_two_of_three("\n"),
        fails=frozenset(range(3, CALLS + 1, 3)), timeout=0.5),
    Row("cr-lf-cr-lf-none-in-turn", ends_two_of_three("\r\n"),
        fails=frozenset(range(3, CALLS + 1, 3)), timeout=0.5),
]  # fmt: skip


@pytest.mark.timeout(240)
@pytest.mark.parametrize("row", ROWS, ids=lambda r: r.name)
def test_right_answers_fail_only_where_the_key_rule_says_and_no_call_gets_wrong_bytes(
    tcp_device, named_log, caplog, row
):
    for _ in range(3):
        caplog.clear()
        log = named_log("Comm")
        model = Numbered(row.reply)
        dev = tcp_device(model=model)
        got = exchanges(dev.host, CALLS, row.timeout, row.word)
        if dev.longest_part_delay < PIECE_DELAY:
            break
    assert received(model.received, device=dev) == Counter(range(1, CALLS + 1))
    failed = failures(got)
    assert set(failed) == row.fails
    assert set(failed.values()) <= {RetCode.ERROR_SEND_CMD_TIMEOUT}
    assert wrong_ok(got, lambda n: text_of(row.reply(n)).strip()) == {}
    # Only a failed call waited the time-out; the quiet gap was paid where the row allows it.
    infos = log.messages("INFO")
    assert infos.count(NO_LINE_END_IN_TIME.format(host=dev.host)) == len(failed)
    assert infos.count(QUIET.format(host=dev.host)) <= row.quiet


@pytest.mark.timeout(240)
def test_a_rest_later_than_the_time_out_fails_its_call_and_answers_no_other(tcp_device):
    """A CR LF device whose every tenth reply's rest comes after the time-out: exactly those
    calls fail (never with their reply's head as an OK result), every other call is right, and
    no command is sent twice."""
    _, got = run_device(tcp_device, lambda: Numbered(late_tenth_rest), CALLS, 1.0)
    assert failures(got) == {n: RetCode.ERROR_SEND_CMD_TIMEOUT for n in range(10, CALLS + 1, 10)}
    assert wrong_ok(got, value) == {}


def test_commands_are_learned_apart(tcp_device, named_log):
    """A device whose command A ends its replies and whose command B ends none: B's first two
    replies after A's ended ones fail; from then on B's replies wait the gap, and A's replies are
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
    assert send("BABA") == [
        (RetCode.ERROR_SEND_CMD_TIMEOUT, None),
        (RetCode.OK, "a1"),
        (RetCode.OK, "b"),
        (RetCode.OK, "a1"),
    ]
    assert send("BA") == [(RetCode.OK, "b"), (RetCode.OK, "a1")]
    assert len(received(dev.commands, device=dev)) == 9
    assert log.messages("INFO").count(NO_LINE_END_IN_TIME.format(host=dev.host)) == 2


# ---- 200 calls back to back at a 1 s time-out ----------------------------------------------

LONG = 200


def crlf(n: int) -> str:
    return value(n) + "\r\n"


def head_then_rest(n: int, after: float, at: int = 5):
    text = crlf(n)
    return chunks(text[:at], text[at:], pause=after)


def late_b_rests(word: str, n: int):
    """Command A answers whole; command B's rest comes 1.3 s after its head at calls 20 and 22,
    0.5 s after it at call 24, then 0.3 s after it now and then, in three pieces 20 ms apart
    otherwise."""
    if word == "A" or n < 20:
        return crlf(n)
    if n in (20, 22):
        return head_then_rest(n, 1.3)
    if n == 24 or n % 20 == 10:
        return head_then_rest(n, 0.5 if n == 24 else 0.3)
    return pieces(n, pause=0.02)


@pytest.mark.timeout(120)
def test_a_line_ending_command_stays_read_to_its_line_end_after_late_rests(tcp_device):
    """Two late rests fail exactly their calls; a rest within the time-out, later than the quiet
    gap, is read whole then and ever after: the command's replies are never read by the gap nor
    taken at once."""
    dev, got = run_device(
        tcp_device,
        lambda: Numbered(late_b_rests, by_word=True),
        LONG,
        1.0,
        word=lambda n: "A " if n % 2 else "B ",
    )
    assert failures(got) == {20: RetCode.ERROR_SEND_CMD_TIMEOUT, 22: RetCode.ERROR_SEND_CMD_TIMEOUT}
    assert wrong_ok(got, value) == {}
    assert (
        received(lambda: dev.connections, device=dev) == 3
    )  # closed behind each failure, never behind a right reply


def slow_reply_with_a_pause_at(pause_at: int):
    """Whole replies 1 to 5 ms after the command, but reply `pause_at`'s rest 0.3 s after its
    head."""
    return lambda n: head_then_rest(n, 0.3) if n == pause_at else late(crlf(n), 0.001 * (1 + n % 5))


@pytest.mark.timeout(120)
@pytest.mark.parametrize("pause_at", [1, 2], ids=["first-reply", "second-reply"])
def test_a_pause_inside_an_early_reply_cuts_one_reply_at_most(tcp_device, pause_at):
    """A pause longer than the quiet gap in the link's first reply cuts that reply (its head is
    its result), and the link is closed behind it; in the second reply, after one line-ended
    reply, it costs nothing. Every other call is right."""
    dev, got = run_device(tcp_device, lambda: Numbered(slow_reply_with_a_pause_at(pause_at)),
                          LONG, 1.0)  # fmt: skip
    assert failures(got) == {}
    cut = wrong_ok(got, value)
    assert set(cut) <= ({1} if pause_at == 1 else set())
    assert all(value(n).startswith(head) for n, head in cut.items())
    assert received(lambda: dev.connections, device=dev) == 1 + len(cut)


# Calls whose reply comes in three pieces 50 ms apart: one in four, the others a command whose
# replies end none (taken at once after its first two).
def quiet_word_and_pieces(quiet_word: str, reply: str, pieces_word: str):
    def word(n: int) -> str:
        return pieces_word if n > 2 and n % 4 == 0 else quiet_word

    def answer(w: str, n: int):
        return reply if w == quiet_word.strip() else pieces(n)

    return word, answer


QUIET_THEN_PIECES = {
    "another-command": quiet_word_and_pieces("STAT? ", "BUSY", "CMD "),
    "value-in-the-command": quiet_word_and_pieces("STAT? ", "BUSY", "SET="),
    "commands-sharing-a-first-word": quiet_word_and_pieces("get b ", "B", "get a "),
}


@pytest.mark.timeout(120)
@pytest.mark.parametrize("case", QUIET_THEN_PIECES.values(), ids=QUIET_THEN_PIECES.keys())
def test_pieces_of_a_line_ending_command_are_never_taken_at_once(tcp_device, case):
    """After two quiet replies of one command, another command whose replies end with CR LF in
    three pieces has each reply read whole, however its key differs from the quiet one's."""
    word, answer = case
    dev, got = run_device(tcp_device, lambda: Numbered(answer, by_word=True), LONG, 1.0,
                          word=word)  # fmt: skip
    assert failures(got) == {}
    quiet = word(1).strip()
    assert wrong_ok(got, lambda n: text_of(answer(word(n).strip(), n)).strip()) == {}
    assert {data for n, (_, data) in got.items() if word(n).strip() == quiet} == {
        text_of(answer(quiet, 1))
    }
    assert (
        received(lambda: dev.connections, device=dev) == 3
    )  # closed behind the quiet command's first two replies


def growing_at(grow_at: int):
    """Whole replies, but reply `grow_at` is "abc" and then a byte every 0.1 s for 2 s."""
    return lambda n: chunks("abc", *["x"] * 20, pause=0.1) if n == grow_at else crlf(n)


@pytest.mark.timeout(120)
@pytest.mark.parametrize("grow_at", [1, 5], ids=["read-by-the-gap", "read-to-its-line-end"])
def test_a_reply_still_growing_at_the_time_out_fails_its_call(tcp_device, grow_at):
    """Bytes still coming at the time-out are no reply, whether the command waits the quiet gap
    or its line end: the call fails, the link is closed, and the next call has its own reply."""
    dev, got = run_device(tcp_device, lambda: Numbered(growing_at(grow_at)), LONG, 1.0)
    assert failures(got) == {grow_at: RetCode.ERROR_SEND_CMD_TIMEOUT}
    assert wrong_ok(got, value) == {}
    assert received(lambda: dev.connections, device=dev) == 2


def ends_none_after(others: int, word_of_others: Callable[[int], str], word: str):
    """Calls 1 to `others` are line-ended answers to other commands; then `word`'s answers end
    none."""

    def command(n: int) -> str:
        return word_of_others(n) if n <= others else word

    def answer(w: str, n: int) -> str:
        return crlf(n) if n <= others else f"v{n}"

    return others, command, answer


ENDS_NONE_AFTER = {
    "after-520-other-command-words": ends_none_after(520, lambda n: f"W{letters(n)} ", "X "),
    "value-in-the-first-word": ends_none_after(2, lambda n: "A ", "VAL"),
}


@pytest.mark.timeout(120)
@pytest.mark.parametrize("case", ENDS_NONE_AFTER.values(), ids=ENDS_NONE_AFTER.keys())
def test_a_command_that_ends_none_fails_twice_after_line_ended_replies(tcp_device, case):
    """A command not seen yet after line-ended replies waits for its line end: its first two
    replies fail at the time-out; from then on its replies wait the quiet gap twice, then are
    taken at once. Beyond the keys a link keeps, the least recently used are dropped, never this
    one."""
    others, command, answer = case
    dev, got = run_device(tcp_device, lambda: Numbered(answer, by_word=True), others + LONG, 1.0,
                          word=command)  # fmt: skip
    assert failures(got) == {n: RetCode.ERROR_SEND_CMD_TIMEOUT for n in (others + 1, others + 2)}
    assert wrong_ok(got, lambda n: text_of(answer("", n)).strip()) == {}
    # Closed behind the failures and behind the two replies taken after the quiet gap.
    assert received(lambda: dev.connections, device=dev) == 5


# ---- a stray line end: one failure changes nothing, two in a row do ------------------------

STRAY_AT = 50


def ends_none_but_a_stray_line(stray: Callable[[int], object], word_at: str):
    """Calls of "ID?" answered without a line end, but call STRAY_AT of `word_at`, whose answer
    `stray(n)` puts a line end where "ID?" reads it."""

    def command(n: int) -> str:
        return word_at if n == STRAY_AT else "ID? "

    def answer(word: str, n: int):
        if n == STRAY_AT:
            return stray(n)
        if word == "ID?" and n == STRAY_AT + 1 and word_at == "MAC? ":
            # The device sends MAC?'s reply a second time: the copy reaches the next call first.
            return chunks(value(STRAY_AT) + "\n", value(n))
        return value(n)

    return command, answer


STRAYS = {
    # A reply sent twice: the copy is taken as the next call's reply.
    "reply-sent-twice": ends_none_but_a_stray_line(lambda n: value(n) + "\n", "MAC? "),
    # A listing whose second line comes 50 ms late, after the next command went out.
    "listing-with-a-late-second-line": ends_none_but_a_stray_line(
        lambda n: chunks("a=1\n", "b=2\n", pause=0.05), "LIST? "
    ),
    # A blank line whose text comes 0.4 s later, after the next command went out.
    "blank-line-with-late-text": ends_none_but_a_stray_line(
        lambda n: chunks("\r\n", value(n) + "\r\n", pause=0.4), "TXT? "
    ),
}


@pytest.mark.timeout(240)
@pytest.mark.parametrize("case", STRAYS.values(), ids=STRAYS.keys())
def test_a_stray_line_end_costs_a_command_that_ends_none_a_few_calls(tcp_device, case):
    """A line end that lands on a call of "ID?" (whose replies end none) marks it a command whose
    replies end: its next replies fail at the time-out, two as a command that ended, two more as
    a command never seen on a device whose last replies ended; then its replies wait the gap and
    are taken at once again. Only "ID?" calls fail, at most four; wrong results only where the
    stray bytes landed (their own call and the one after)."""
    command, answer = case
    for _ in range(3):
        dev, got = run_device(tcp_device, lambda: Numbered(answer, by_word=True), LONG, 1.0,
                              word=command)  # fmt: skip
        stray_landed = got[STRAY_AT + 1][1] != value(STRAY_AT + 1)
        if stray_landed:
            break
    assert stray_landed  # the stray line end reached the "ID?" call after it
    failed = failures(got)
    assert set(failed.values()) <= {RetCode.ERROR_SEND_CMD_TIMEOUT}
    assert len(failed) <= 4 and all(command(n) == "ID? " for n in failed)
    assert max(failed, default=0) <= STRAY_AT + 6
    assert set(wrong_ok(got, lambda n: text_of(answer(command(n).strip(), n)).strip())) <= {
        STRAY_AT,
        STRAY_AT + 1,
    }


def first_line_end_late_then_pieces(word: str, n: int):
    """A CR LF device: command CCC?'s first reply's line end comes 1.5 s late, its second reply
    in two pieces 0.5 s apart, its later replies whole."""
    if word == "CCC?" and n == 10:
        return chunks(value(n), "\r\n", pause=1.5)
    if word == "CCC?" and n == 20:
        return head_then_rest(n, 0.5, at=3)
    return crlf(n)


@pytest.mark.timeout(120)
def test_a_new_command_whose_first_line_end_came_late_is_still_read_to_its_line_end(tcp_device):
    """One failure changes nothing: a command never seen whose first reply's line end comes after
    the time-out fails that call alone; its next reply, in pieces further apart than the quiet
    gap, is read whole to its line end, as the device's other replies end."""
    dev, got = run_device(tcp_device, lambda: Numbered(first_line_end_late_then_pieces,
                                                       by_word=True),
                          LONG, 1.0, word=lambda n: "CCC? " if n % 10 == 0 else "A ")  # fmt: skip
    assert failures(got) == {10: RetCode.ERROR_SEND_CMD_TIMEOUT}
    assert wrong_ok(got, value) == {}
    assert received(lambda: dev.connections, device=dev) == 2


# ---- README's rows: what a link cannot tell apart, bounded at the device --------------------
# README's figures for these rows are the benchmark's (bench/framing_costs.py): what a run costs
# depends on the load. A run here is held to what the row's rule lets happen in any run.


@dataclass
class Bound:
    """What a row of sim.framing_rows may cost in any run: the calls that may be wrong (OK, not
    their own reply) and the calls that may fail; `first`, a call that the row's case makes
    wrong where it happens (a busy machine can let a late piece come in time)."""

    wrong: frozenset = frozenset()
    first: int = 0  # a call that is wrong where the row's case happened (0: none)
    fails: Callable[[int], bool] = lambda n: False
    most_fails: int | None = None  # where set: at most these of the `fails` calls fail
    calls: int | None = None  # fewer calls than the row's (None: the row's)


def offset(first: int) -> Bound:
    """The call `first` is cut or another's, and each later call stays a reply behind while the
    device answers after the next command went out, until the script's 50 ms pause before call
    100 lets the late reply be dropped."""
    return Bound(wrong=frozenset(range(first, 100)), first=first)


BOUNDS = {
    "reply-sent-twice": offset(11),
    "stray-line-end": Bound(
        wrong=frozenset({11}), first=11, fails=lambda n: 12 <= n <= 15, most_fails=4
    ),
    # Each MAC? reply's copy lands on the ID? call after it (or, late, on the next one); only ID?
    # calls fail.
    "stray-every-fourth": Bound(
        wrong=frozenset(n for n in range(5, 42) if n % 4 in (1, 2)),
        first=5,
        fails=lambda n: n % 4 != 0,
        most_fails=41,
        calls=41,
    ),
    "second-line-late": offset(10),
    "text-after-blank-line": offset(10),
    "split-after-quiet": offset(10),
    "number-in-pieces": offset(10),
    "pause-in-first-reply": Bound(wrong=frozenset({1}), first=1),
    "pause-in-second-reply": Bound(),
    "pause-in-reply-ending-none": offset(10),
    "late-greeting-line-ended": Bound(wrong=frozenset(range(1, 100)), first=1),
    # Two failures as a command that ended, two as one never seen on a device whose replies end;
    # then read by the gap, where the close ends each cut reply as it came.
    "closed-inside-replies": Bound(
        wrong=frozenset(range(14, 201)), first=14, fails=lambda n: 10 <= n <= 13
    ),
    "sometimes-ended": Bound(fails=lambda n: n % 3 == 0),
    "one-line-end-among-none": Bound(fails=lambda n: n in (51, 52)),
    "new-key-on-ending-device": Bound(fails=lambda n: n in (21, 22)),
    "key-dropped": Bound(
        fails=lambda n: n in (framing_rows.DROPPED_OTHERS + 4, framing_rows.DROPPED_OTHERS + 5)
    ),
    "ends-none-one-key": Bound(),
    "ends-none-20-keys": Bound(),
}


#: The time-out of a call that the row's rule lets fail: README's time-out (the failure waits
#: it where its line end never comes). Every other call gets ANSWER: the device answers it.
FAILING_CALL_TIMEOUT = 1.0


def run_row(tcp_device, name: str, calls: int, may_fail=lambda n: False) -> tuple:
    row = framing_rows.ROWS[name]
    model = framing_rows.Device(row, framing_rows.SPEEDS["1-5 ms"])
    dev = tcp_device(model=model)
    conn = _TCPConn(dev.host)
    assert conn.initConnection()
    got = {}
    timeout = None
    for n in range(1, calls + 1):
        if n == row.pause_before:
            time.sleep(0.05)
        if timeout != (timeout := FAILING_CALL_TIMEOUT if may_fail(n) else ANSWER):
            try:
                conn.setConnTimeout(timeout)
            except OSError:
                # A link that a failed call closed takes a time-out once open: opened here, as
                # the command would open it.
                assert conn.initConnection()
                conn.setConnTimeout(timeout)
        kind = RspType.RSP_INT if row.number else RspType.RSP_STRING
        r = conn.sendCmd(row.command(n), kind)
        got[n] = (r.RetCode, r.RetData)
    conn.closeConnection()
    numbers = Counter(
        framing_rows.Device.numbered(c)[1] for c in received(model.commands, device=dev)
    )
    # Each command reached the device, and none more often than a call's tries: a call sends
    # again only where no byte of its reply came within its time-out.
    assert set(numbers) == set(range(1, calls + 1))
    assert max(numbers.values()) <= 3
    assert all(numbers[n] == 1 for n in got if not may_fail(n))
    return row, dev, got


@pytest.mark.timeout(240)
@pytest.mark.parametrize("name", BOUNDS)
def test_what_a_link_cannot_tell_apart_stays_within_its_rows_rule(tcp_device, name):
    """Each row of README's list, with a device answering 1 to 5 ms after each command: in every
    run, wrong results only where the row's bytes cannot be told apart, failures (time-outs) only
    where the row's rule lets a call fail. A run is made again, up to three in all, until the
    row's case happened (a busy machine can let a late piece come in time); each run is held to
    the bounds."""
    bound = BOUNDS[name]
    for _ in range(3):
        row, dev, got = run_row(
            tcp_device, name, bound.calls or framing_rows.ROWS[name].calls, bound.fails
        )
        wrong = set(wrong_ok(got, lambda n: framing_rows.right(row, n)))
        assert wrong <= bound.wrong
        failed = failures(got)
        assert set(failed.values()) <= {RetCode.ERROR_SEND_CMD_TIMEOUT}
        assert all(bound.fails(n) for n in failed), sorted(failed)
        if bound.most_fails is not None:
            assert len(failed) <= bound.most_fails
        if not bound.first or bound.first in wrong:
            break


@pytest.mark.timeout(600)
def test_a_greeting_later_than_the_pause_after_connecting_answers_a_call(tcp_device):
    """A device that greets each connection 20 ms after accepting it, later than the link's pause
    after connecting, to a command that ends none: the greeting is taken as that call's reply and
    the call's own reply reaches the next call, where it fails; each failure reconnects, and the
    next greeting answers the call after it. No call gets a piece of a reply, and a command is
    sent again only where no byte came within the call's time-out. On a busy machine the greeting may come within the pause (it is passed over) or
    together with the call's own reply (the call gets both, whole): the run is made again until
    the greeting alone answered the first call."""
    for _ in range(10):
        row, dev, got = run_row(tcp_device, "late-greeting", 20, may_fail=lambda n: True)
        for n, (code, data) in got.items():
            right = framing_rows.right(row, n)
            assert (
                code is RetCode.OK
                and data in ("WELCOME", right, "WELCOME\r\n" + right)
                or (code is RetCode.ERROR_SEND_CMD_TIMEOUT)
            ), (n, code, data)
        if got[1] == (RetCode.OK, "WELCOME"):
            break
    assert got[1] == (RetCode.OK, "WELCOME")
