"""Every serial reply stays with its own command after one odd reply: a device on a
pseudo-terminal answers command "Q <n>" with the result n, one command gets an odd answer (late,
late and followed by an empty line, ignored while the device is busy with it, cut across the read
time-out), and the exchanges before and after it are checked one by one: none may be answered
with another command's result and OK."""

import json
import threading
import time

import pytest
from quelvor.commonkit import RetCode
from quelvor.commonkit import _RspType as RspType
from quelvor.linkhub import _ComPortConn
from sim.model import SILENT, Model, late, split

# The read time-out, in seconds: long enough for the device to answer at once what is not meant
# to be late, even on a loaded machine. The library's clock runs unscaled, so that the link waits
# for the replies owed to earlier calls its full 5 s horizon (5 time-outs, 5 s at least): every
# reply the device owes comes within seconds however late a loaded machine runs its thread, and
# is never taken for a later command's.
T = 0.2
ODD = 2  # the command that gets the odd answer
AFTER = 50  # exchanges after it


def line(n):
    return json.dumps({"RetCode": 0, "RetData": [n]}) + "\n"


class NumberedDevice(Model):
    """Answers "Q <n>" with the result n; the first command ODD gets ``odd(device, n)`` instead
    (a call's later tries write it again). While ``busy_until`` lies ahead, the device ignores
    what it is sent."""

    def __init__(self, odd):
        super().__init__()
        self.odd = odd
        self.odd_seen = False
        self.busy_until = 0.0
        self.port = None  # the transport, for a reply sent when the device is done
        self.timers = []

    def handle(self, command):
        n = int(command.split()[1])
        if time.monotonic() < self.busy_until:
            return SILENT
        if n == ODD and not self.odd_seen:
            self.odd_seen = True
            return self.odd(self, n)
        return line(n)

    def busy(self, n, seconds, after=""):
        """Works on command n for `seconds`, ignoring every command meanwhile, then answers it
        (and sends `after`)."""
        self.busy_until = time.monotonic() + seconds
        timer = threading.Timer(seconds, self.port.send, [(line(n) + after).encode()])
        timer.daemon = True
        timer.start()
        self.timers.append(timer)
        return SILENT


ODD_ANSWERS = {
    # 3.5 read time-outs late, after the call gave up; the commands sent meanwhile are answered
    # in order afterwards.
    "late": lambda dev, n: late(line(n), 3.5 * T),
    "late-then-empty-line": lambda dev, n: [late(line(n), 3.5 * T), "\n"],
    # Busy with the command, the device ignores the call's later tries and the next command.
    "busy-ignoring": lambda dev, n: dev.busy(n, 3.5 * T),
    "busy-then-empty-line": lambda dev, n: dev.busy(n, 3.5 * T, after="\n"),
    # The device pauses inside the line for 1.5 read time-outs.
    "cut-across-the-time-out": lambda dev, n: split(line(n), pause=1.5 * T),
}


@pytest.fixture
def numbered(pty_devices):
    made = []

    def make(odd, **options):
        model = NumberedDevice(odd)
        for name, value in options.items():
            setattr(model, name, value)
        model.port = pty_devices(model=model)
        conn = _ComPortConn(model.port.port)
        assert conn.initConnection() is True
        conn.setConnTimeout(T)
        made.append((model, conn))
        return model, conn

    yield make
    for model, conn in made:
        for timer in model.timers:
            timer.cancel()
        conn.closeConnection()


def exchanges(conn, count):
    """(n, code, data) of commands 0 .. count-1."""
    out = []
    for n in range(count):
        r = conn.sendCmd(f"Q {n}\n", RspType.RSP_INT)
        out.append((n, r.RetCode, r.RetData))
    return out


def check(results):
    wrong = [(n, data) for n, code, data in results if code is RetCode.OK and data != n]
    assert wrong == []
    # Every exchange but the odd one is right (the odd one may fail, or get its own late reply).
    failed = [
        (n, code) for n, code, data in results if n != ODD and (code, data) != (RetCode.OK, n)
    ]
    assert failed == []


@pytest.mark.parametrize("case", ODD_ANSWERS)
def test_after_an_odd_reply_every_reply_stays_with_its_command(numbered, case):
    model, conn = numbered(ODD_ANSWERS[case])
    check(exchanges(conn, ODD + 1 + AFTER))


def test_a_slow_device_answers_right_after_the_odd_reply(numbered):
    # Every answer comes 1.2 read time-outs after its command (the odd one 3.5 more): each call
    # reads its reply on its second try, and the next call first waits for the answer to that
    # second write.
    model, conn = numbered(ODD_ANSWERS["late"], reply_delay=1.2 * T)
    check(exchanges(conn, ODD + 1 + 4))
