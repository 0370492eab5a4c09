"""The fast-beam mix-in through the Python API: StartEndEnum, the eight command entries, the
abstract class, and the set-up wrapper around an operation of a device object (order of the
storage commands, results, exceptions, the closing steps in every case), which runs the same
sequence in C++ as the box's own uploads."""

import inspect

import pytest
from quelvor.commonkit import RetCode, RetType
from quelvor.commonkit import _RspType as RspType
from quelvor.qrndev.arraydual import StrellDuo
from quelvor.qrndev.quicksteer import QuickSteer, StartEndEnum, _require_beam_pattern_setup

ENTRIES = {
    "_getExtCtrl": ("ExtCtrl_EN?", RspType.RSP_STRING),
    "_setExtCtrl": ("ExtCtrl_EN", RspType.RSP_STRING),
    "_setBeamPatternEnable": ("BEAM_PATTERN_STORE_EN", RspType.RSP_STRING),
    "_getBeamPatternEnable": ("BEAM_PATTERN_STORE_EN?", RspType.RSP_STRING),
    "_eraseBeamPattern": ("BEAM_PATTERN_ERASE", RspType.RSP_STRING),
    "_setBeamPatternStoreTDBS": ("BEAM_PATTERN_STORE_TDBS_BEAM", RspType.RSP_STRING),
    "_setBeamPatternStoreFBS": ("BEAM_PATTERN_STORE_FBS_BEAM", RspType.RSP_STRING),
    "_applyBeamPatternToBFIC": ("BEAM_PATTERN_APPLY_BFIC", RspType.RSP_STRING),
}


def test_start_end_values():
    assert [(m.name, int(m)) for m in StartEndEnum] == [
        ("OTHER", 0),
        ("START", 1),
        ("END", 2),
        ("START_END", 3),
    ]
    assert StartEndEnum.END == 2


def test_the_eight_entries_as_a_new_map_each_time():
    a, b = QuickSteer._fbs_cmd_dict(object()), QuickSteer._fbs_cmd_dict(object())
    assert a == ENTRIES and list(a) == list(ENTRIES) and a is not b


def test_the_abstract_class():
    names = {
        "_create_beam_pattern_mgr",
        "getFastBeamGain",
        "getFastBeamPattern",
        "setFastBeamGain",
        "setFastBeamPatternThetaPhi",
        "setFastBeamPatternAzEl",
    }
    assert QuickSteer.__abstractmethods__ == names

    class Partial(QuickSteer):
        def _create_beam_pattern_mgr(self):
            return None

    with pytest.raises(TypeError, match="abstract"):
        Partial()
    full = type("Full", (QuickSteer,), {n: (lambda self, *a, n=n: n) for n in names})()
    assert full.getFastBeamGain(0, 1) == "getFastBeamGain"
    assert full.external_control_enabled is False and full._beam_pattern_mgr is None
    with pytest.raises(NotImplementedError):
        QuickSteer.getFastBeamPattern(full, 1)
    assert issubclass(StrellDuo, QuickSteer)


class FakeDevice:
    """A device object whose pattern-storage entries answer as scripted and record each call."""

    def __init__(self, failing=(), raising=()):
        self.calls, self.failing, self.raising = [], set(failing), set(raising)
        self.delays = []  # (entry, user_delay) of the entries the device settles after

    def _entry(self, name, *arg):
        self.calls.append((name, *arg))
        if name in self.raising:
            raise OSError(name)
        code = RetCode.ERROR_SEND_CMD if name in self.failing else RetCode.OK
        return RetType(code, name if code is not RetCode.OK else None)

    def _setBeamPatternEnable(self, arg):
        return self._entry("enable", arg)

    def _eraseBeamPattern(self, *, user_delay):
        self.delays.append(("erase", user_delay))
        return self._entry("erase")

    def _applyBeamPatternToBFIC(self, *, user_delay):
        self.delays.append(("apply", user_delay))
        return self._entry("apply")

    @_require_beam_pattern_setup
    def upload(self, table, *, fail=False):
        """Uploads a table."""
        self.calls.append(("upload", table))
        return RetType(RetCode.ERROR if fail else RetCode.OK, "upload" if fail else None, table)


HEALTHY = [("enable", "1"), ("erase",), ("upload", "T"), ("enable", "0"), ("apply",)]


@pytest.mark.parametrize(
    "failing, kwargs, calls, message",
    [
        ((), {}, HEALTHY, None),
        (("enable",), {}, [("enable", "1"), ("enable", "0"), ("apply",)], "enable"),
        (("erase",), {}, [("enable", "1"), ("erase",), ("enable", "0"), ("apply",)], "erase"),
        ((), {"fail": True}, HEALTHY, "upload"),
        # A failed apply after a successful operation is not reported as success.
        (("apply",), {}, HEALTHY, "apply"),
        (("apply",), {"fail": True}, HEALTHY, "upload"),
    ],
)
def test_the_wrapped_sequence(fast_clock, failing, kwargs, calls, message):
    dev = FakeDevice(failing)
    r = dev.upload("T", **kwargs)
    assert dev.calls == calls
    assert r.RetMsg == message
    if message is None:
        assert r.RetData == "T"
    # The erase and the apply are given the device's settling time of 2 s by name.
    assert dev.delays == [(c[0], 2) for c in calls if c[0] in ("erase", "apply")]


def test_exceptions_pass_after_the_closing_steps(fast_clock):
    dev = FakeDevice()
    with pytest.raises(TypeError):
        dev.upload("T", "extra")  # the wrapped operation does not take it
    assert dev.calls == [("enable", "1"), ("erase",), ("enable", "0"), ("apply",)]
    dev = FakeDevice(raising=("enable",))
    with pytest.raises(OSError, match="enable"):
        dev.upload("T")
    dev = FakeDevice(raising=("apply",))
    with pytest.raises(OSError, match="apply"):
        dev.upload("T")
    assert dev.calls == HEALTHY


def test_the_wrapper_shows_the_wrapped_operation():
    op = FakeDevice.__dict__["upload"]
    assert (op.__name__, op.__doc__) == ("upload", "Uploads a table.")
    assert str(inspect.signature(FakeDevice.upload)) == "(self, table, *, fail=False)"
    assert op.__wrapped__.__name__ == "upload"
