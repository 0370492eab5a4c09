"""The power detector against the simulated detector on a pseudo-terminal, through the
library's serial connection: readings, calibration, the faults of the shared vocabulary, a
detector that stops reading, chatters or drops, and the recovery after a drop."""

import json

import pytest
from quelvor.commonkit import RetCode
from quelvor.qrndev.device import DevInitState
from sim.model import SILENT
from sim.powerprobe_sim import PowerDetectorSim, calibration, freq_key

CAL_28 = calibration(-36, 40.46, -5, 936.36)
CAL_39 = calibration(-31, 184.96, -10, 791.86)  # two other points of the same response


def result(r):
    return (r.RetCode, r.RetMsg, r.RetData)


def test_init_reads_past_the_ready_line_of_the_opening(detector):
    d = detector(init=False)
    r = d.pd._instanceInit()
    assert result(r) == (RetCode.OK, None, None)
    assert d.sim.initialised and d.pd._dev_state is DevInitState.ST_INIT_OK
    assert d.commands(1) == [(0, "")]  # sent once, though the ready line came first


def test_readings_follow_the_source_and_the_calibration(detector):
    d = detector()
    assert result(d.pd.getVoltageValue(28)) == (
        RetCode.ERROR_PD_SOURCE,
        "Please connect the signal source",
        None,
    )
    d.sim.connect_source(28, -17.4)
    volts = d.sim._millivolts(28) / 1000
    r = d.pd.getVoltageValue(28.0)
    assert r.RetCode is RetCode.OK and r.RetData == pytest.approx(volts * 1000, abs=1e-6)
    assert result(d.pd.getPowerValue(28)) == (RetCode.ERROR_PD_CALI, "Please calibrate PD", None)
    assert result(d.pd.setCaliConfig({"28GHz": CAL_28})) == (RetCode.OK, "OK", None)
    assert result(d.pd.getPowerValue(28)) == (RetCode.OK, "OK", -17.4)
    assert d.commands(6)[1:] == [(4, 28), (4, 28.0), (5, 28), (6, {"28GHz": CAL_28}), (5, 28)]
    # The texts on the wire, with nothing after them.
    assert d.sim.commands[-1] == b'{"CmdId": 5, "Data": [28]}'


def test_version_and_serial_entries_read_the_detector(detector):
    d = detector(fw="3.1.4", hw="B2")
    assert d.pd._qFWVer().RetData == "3.1.4"
    assert d.pd._qHWVer().RetData == "B2"
    assert d.pd._querySN().RetData == d.pd.sn


OK_POWER = (RetCode.OK, "OK", -17.4)
EMPTY = (RetCode.ERROR_SEND_CMD, "Empty data from ComPort!", None)
UNKNOWN = (
    RetCode.ERROR_SEND_CMD,
    'ComPort unknown exception for: {"CmdId": 5, "Data": [28]}',
    None,
)


@pytest.mark.parametrize(
    "fault, expected, writes",
    [
        (dict(chatter=["boot v2.3.1", "adc: 512"]), OK_POWER, 1),
        (dict(split=True), OK_POWER, 1),
        (dict(silent=True), EMPTY, 3),
        (dict(empty=True), EMPTY, 3),
        (dict(garble=True), UNKNOWN, 1),
        (dict(reject=True), UNKNOWN, 1),
        (dict(malformed=True), UNKNOWN, 1),
        (dict(refuse=19), (RetCode.ERROR_CMD, "refused", None), 1),
        (dict(data="-17.4"), (RetCode.OK, "OK", "-17.4"), 1),
        (dict(data=-1000), (RetCode.ERROR_PD_CALI, "Please calibrate PD", None), 1),
    ],
    ids=lambda v: next(iter(v)) if isinstance(v, dict) else None,
)
def test_faults_of_a_reading_and_the_reading_after_them(detector, fault, expected, writes):
    d = detector()
    d.sim.connect_source(28, -17.4)
    d.pd.setCaliConfig({"28GHz": CAL_28})
    d.clear()
    d.sim.fail(5, count=writes, **fault)
    assert result(d.pd.getPowerValue(28)) == expected
    assert d.commands(writes) == [(5, 28)] * writes
    # The link stays usable and no answer is left over for the next command.
    assert result(d.pd.getPowerValue(28)) == OK_POWER
    assert result(d.pd.getVoltageValue(28))[0] is RetCode.OK


# The serial port's 1 s read time-out becomes this many seconds in the tests below: long enough
# for the simulator to answer at once what is not meant to be late, even on a loaded machine.
SCALE = 0.2
NEW_POWER = (RetCode.OK, "OK", -20.0)
AFTER = 50  # readings after the odd one


@pytest.mark.parametrize(
    "faults, first",
    [
        # Answered 1.5 s after the time-out: within the call's third try, so it answers that call.
        ([dict(late=2.5 * SCALE)], OK_POWER),
        # 3.5 s after it: the call has given up; the reply comes during the next reading.
        ([dict(late=4.5 * SCALE)], EMPTY),
        # As late, and the call's other two tries answered with an empty line each.
        ([dict(late=4.5 * SCALE), dict(empty=True, count=2)], EMPTY),
        # As late, and busy meanwhile: the four commands it reads next (the call's other two
        # tries, and what the next reading sends) go unanswered.
        ([dict(late=4.5 * SCALE), dict(silent=True, count=4)], EMPTY),
        ([dict(chatter=["{junk"])], UNKNOWN),
        ([dict(garble=True)], UNKNOWN),
        ([dict(empty=True)], (RetCode.OK, "OK", -17.4)),
        ([dict(silent=True)], OK_POWER),
        ([dict(split=True)], OK_POWER),
    ],
    ids=[
        "late-1.5s",
        "late-3.5s",
        "late-then-empty-lines",
        "busy-ignoring",
        "brace-line-first",
        "garbled",
        "empty-line",
        "skipped",
        "split",
    ],
)
def test_a_reply_that_came_late_never_answers_a_later_reading(detector, time_scale, faults, first):
    time_scale(SCALE)
    d = detector()
    d.sim.connect_source(28, -17.4)
    d.pd.setCaliConfig({"28GHz": CAL_28})
    for fault in faults:
        d.sim.fail(5, **{"count": 1, **fault})
    assert result(d.pd.getPowerValue(28)) == first
    # Every later reading has its own answer, at a level of its own: an earlier one never comes
    # back with OK.
    wrong = []
    for i in range(AFTER):
        level = -30 + i / 4
        d.sim.connect_source(28, level)
        r = result(d.pd.getPowerValue(28))
        if r != (RetCode.OK, "OK", level):
            wrong.append((level, r))
    assert wrong == []


def test_a_detector_that_skipped_commands_costs_a_wait_never_a_wrong_reading(
    detector, time_scale, named_log
):
    time_scale(SCALE)
    comm = named_log("Comm")
    d = detector()
    d.sim.connect_source(28, -17.4)
    d.pd.setCaliConfig({"28GHz": CAL_28})
    d.sim.fail(5, count=3, silent=True)
    assert result(d.pd.getPowerValue(28)) == EMPTY
    d.sim.connect_source(28, -20)
    d.clear()
    # The three writes may still be answered: the reading is written once the detector was
    # neither written to nor heard from for the horizon, and the reply after it is its own.
    assert result(d.pd.getPowerValue(28)) == NEW_POWER
    assert d.commands(1) == [(5, 28)]
    assert comm.messages("WARNING") == ["No reply came for 3 earlier command(s)"]
    d.clear()
    assert result(d.pd.getPowerValue(28)) == NEW_POWER
    assert d.commands(1) == [(5, 28)]


@pytest.mark.parametrize(
    "fault", [dict(oversize=True), dict(reply="-17.4")], ids=["oversize", "reply"]
)
def test_a_line_that_is_not_json_in_place_of_the_answer_is_read_past(detector, fault):
    d = detector()
    d.sim.connect_source(28, -17.4)
    d.pd.setCaliConfig({"28GHz": CAL_28})
    d.clear()
    d.sim.fail(5, count=1, **fault)
    # The next try finds no line and writes the command again, which the detector answers.
    assert result(d.pd.getPowerValue(28)) == OK_POWER
    assert d.commands(2) == [(5, 28)] * 2


def test_unasked_chatter_between_readings_is_read_past(detector):
    d = detector()
    d.sim.connect_source(39, -20)
    d.dev.send("temperature 31.5C\n")
    r = d.pd.getVoltageValue(39)
    assert r.RetCode is RetCode.OK and r.RetData == pytest.approx(d.sim._millivolts(39))


def test_a_detector_that_stops_reading_gives_empty_data(detector):
    d = detector()
    d.clear()
    d.dev.stop_reading()
    try:
        assert result(d.pd.getPowerValue(28)) == EMPTY
    finally:
        d.dev.resume_reading()
    # The command went out once per try and waited in the line.
    assert d.dev.wait_until(lambda dev: len(d.sim.commands) == 3)


def calibrated(detector, **options):
    d = detector(**options)
    d.sim.connect_source(28, -17.4)
    d.sim.connect_source(39, -25)
    for config in ({"28GHz": CAL_28}, {"39GHz": CAL_39, "28GHz": CAL_28}):
        assert d.pd.setCaliConfig(config).RetCode is RetCode.OK
    assert d.sim.calibrations == {"28GHz": CAL_28, "39GHz": CAL_39}
    return d


def test_a_closed_link_is_reopened_with_a_reset_and_the_calibration_sent_again(detector):
    d = calibrated(detector)
    d.conn.closeConnection()  # the link dropped between two readings
    assert d.dev.wait_until(lambda dev: not dev.is_open)
    boots = d.sim.boots
    d.clear()
    assert result(d.pd.getPowerValue(39)) == (RetCode.OK, "OK", -25.0)
    assert d.sim.boots == boots + 1  # the reopening restarted the detector
    assert d.commands(4) == [(0, ""), (6, {"28GHz": CAL_28}), (6, {"39GHz": CAL_39}), (5, 39)]
    assert d.conn.getConnAvailable() is True


def test_an_unplugged_detector_is_recovered_on_the_reading_after_it_is_back(detector):
    d = calibrated(detector)
    d.dev.unplug()
    r = d.pd.getPowerValue(28)
    assert r.RetCode is RetCode.ERROR_SEND_CMD and r.RetMsg.startswith("ComPort exception(")
    assert d.conn.getConnAvailable() is False
    d.dev.replug()
    d.clear()
    assert result(d.pd.getPowerValue(28)) == (RetCode.OK, "OK", -17.4)
    assert d.commands(4) == [(0, ""), (6, {"28GHz": CAL_28}), (6, {"39GHz": CAL_39}), (5, 28)]


def test_a_dropped_link_is_reported_when_the_port_stays_gone(detector):
    d = calibrated(detector)
    d.dev.unplug()
    d.pd.getPowerValue(28)
    r = d.pd.getPowerValue(28)
    assert result(r) == (
        RetCode.ERROR_COMM_INIT,
        "ComPort connection init failed, please check ComPort status",
        None,
    )


def test_a_refused_calibration_stays_cached_and_a_recovery_sends_it_again(detector):
    d = calibrated(detector, reject_calibration={"40GHz"})
    cal_40 = calibration(-30, 50, 0, 800)
    r = d.pd.setCaliConfig({"40GHz": cal_40})
    assert result(r) == (RetCode.ERROR_PD_CALI, "Invalid calibration for 40GHz", None)
    d.sim.reject_calibration = set()
    d.conn.closeConnection()
    d.clear()
    assert d.pd.getPowerValue(28).RetCode is RetCode.OK
    assert [c for c in d.commands() if c[0] == 6] == [
        (6, {"28GHz": CAL_28}),
        (6, {"39GHz": CAL_39}),
        (6, {"40GHz": cal_40}),
    ]


def test_a_resend_the_detector_refuses_stops_before_the_reading(detector):
    d = calibrated(detector)
    d.conn.closeConnection()
    d.clear()
    d.sim.reject_calibration = {"39GHz"}
    assert result(d.pd.getPowerValue(28)) == (RetCode.ERROR_PD_CALI, "Please calibrate PD", None)
    assert d.commands(3) == [(0, ""), (6, {"28GHz": CAL_28}), (6, {"39GHz": CAL_39})]
    assert d.pd._dev_state is DevInitState.ST_INIT_OK


def test_a_reinitialisation_the_detector_refuses_sends_no_calibration(detector):
    d = calibrated(detector)
    d.conn.closeConnection()
    d.clear()
    d.sim.fail(0, refuse=10)
    # The restarted detector lost its calibration and says so.
    assert result(d.pd.getPowerValue(28)) == (RetCode.ERROR_PD_CALI, "Please calibrate PD", None)
    assert d.commands(2) == [(0, ""), (5, 28)]
    assert d.pd._dev_state is DevInitState.ST_DEV_INIT


def test_reboot_restarts_the_detector_and_restores_its_calibration(detector):
    d = calibrated(detector)
    boots = d.sim.boots
    d.clear()
    assert result(d.pd._reboot()) == (RetCode.OK, None, None)
    assert d.sim.boots == boots + 1
    assert d.commands(3) == [(0, ""), (6, {"28GHz": CAL_28}), (6, {"39GHz": CAL_39})]
    assert d.pd.getPowerValue(28).RetData == -17.4
    d.sim.fail(0, silent=True)
    assert result(d.pd._reboot()) == (RetCode.ERROR, "Reboot failed", None)


# ---- the simulator itself --------------------------------------------------------------------


@pytest.mark.parametrize(
    "stream, commands, rest",
    [
        (b'{"CmdId": 5, "Data": [28]}', [b'{"CmdId": 5, "Data": [28]}'], b""),
        (
            b'{"CmdId": 5, "Data": [28]}{"CmdId": 4',
            [b'{"CmdId": 5, "Data": [28]}'],
            b'{"CmdId": 4',
        ),  # fmt: skip
        (
            b'{"CmdId": 6, "Data": [{"a}": {"b": "\\"{"}}]}\n{"CmdId": 0, "Data": [""]}',
            [b'{"CmdId": 6, "Data": [{"a}": {"b": "\\"{"}}]}', b'{"CmdId": 0, "Data": [""]}'],
            b"",
        ),  # fmt: skip
        (b"IDN?\n{", [b"IDN?\n"], b"{"),
        (b"IDN", [], b"IDN"),
    ],
    ids=["one", "one-and-a-half", "braces-in-texts", "line-then-json", "half-a-line"],
)
def test_the_simulator_frames_commands_by_balanced_braces(stream, commands, rest):
    assert PowerDetectorSim().cut(stream) == (commands, rest)


def test_the_simulator_answers_its_vocabulary():
    sim = PowerDetectorSim(sn="PD-00000042", hw="1.1")
    ask = lambda cmd_id, arg="": json.loads(  # noqa: E731
        sim.respond(json.dumps({"CmdId": cmd_id, "Data": [arg]}).encode())[0]
    )
    assert sim.respond(b"IDN?\n") == ["PD-00000042,1.1,40\n"]
    assert ask(3)["RetData"] == ["PD-00000042"]
    assert ask(4, 28)["RetData"] == [0.0]
    assert ask(5, 28)["RetData"] == [-1000]
    assert ask(6, {"28GHz": {"lowPower": 1}})["RetCode"] == 101
    assert ask(9)["RetCode"] == 19
    assert sim.respond(b"{garbage}") == ['{"RetCode": 19, "RetMsg": "Invalid command"}\n']
    sim.inject(SILENT)
    assert sim.respond(b'{"CmdId": 0, "Data": [""]}') == [SILENT]
    assert freq_key(28) == freq_key(28.0) == "28GHz" and freq_key(28.5) == "28.5GHz"
