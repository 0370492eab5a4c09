"""The reference clock of the converter base against the simulated text converter: reading the
configuration, switching the source with its wait (poll counts through the fast clock), the
reference output, and the records the reference maps keep."""

import pytest
from quelvor.commonkit import RetCode
from quelvor.QRNPublic import UD_REF, PikarState
from sim.model import REJECT


@pytest.mark.parametrize(
    "reply, config, full, line",
    [
        ("0", {"source": UD_REF.INTERNAL, "freq": 0},
         {"source": UD_REF.INTERNAL, "output": False, "freq": 0},
         "Get reference source from config: UD_REF.INTERNAL, and not output"),
        ("1", {"source": UD_REF.INTERNAL, "freq": 10000},
         {"source": UD_REF.INTERNAL, "output": True, "freq": 10000},
         "Get reference source from config: UD_REF.INTERNAL, and output 10000kHz"),
        ("2", {"source": UD_REF.INTERNAL, "freq": 100000},
         {"source": UD_REF.INTERNAL, "output": True, "freq": 100000},
         "Get reference source from config: UD_REF.INTERNAL, and output 100000kHz"),
        ("3", {"source": UD_REF.EXTERNAL, "freq": 10000},
         {"source": UD_REF.EXTERNAL, "output": False, "freq": 10000},
         "Get reference source from config: UD_REF.EXTERNAL, and accept 10000kHz"),
    ],
)  # fmt: skip
def test_reading_the_configuration(base, named_log, reply, config, full, line):
    log = named_log("UDConverter")
    unit = base()
    unit.sim.fail("GET_REF_CONFIG", reply=reply)
    before = unit.dev._ref_internal.copy(), unit.dev._ref_external.copy()
    status = unit.dev.getFullRefSourceStatus()
    assert status.RetData == full and list(status.RetData) == ["source", "output", "freq"]
    assert (unit.dev._ref_internal, unit.dev._ref_external) == before  # nothing recorded
    r = unit.dev.getRefConfig()
    assert r.RetCode is RetCode.OK and r.RetData == config
    assert r.RetData["source"] is config["source"]
    assert "[UDC-0001] " + line in log.messages()
    if config["freq"]:
        side = unit.dev._ref[config["source"].name]
        assert side["freq"] == config["freq"]
    assert unit.dev._ref["source"] is UD_REF.INTERNAL  # the lock state is not touched
    assert unit.dev.getRefConfig(returnIntSource=True).RetData["source"] == config["source"].value


@pytest.mark.parametrize("reply", ["5", "x", "-1", "1.0"])
def test_configuration_replies_that_name_no_index_raise(base, reply):
    unit = base()
    unit.sim.fail("GET_REF_CONFIG", reply=reply)
    for op in (unit.dev.getRefConfig, unit.dev.getFullRefSourceStatus):
        with pytest.raises(ValueError):
            op()
    unit.sim.clear_faults()
    assert unit.dev.getRefConfig().RetCode is RetCode.OK


def test_an_index_beyond_the_supported_list_is_an_error_result(base):
    # External index 1 on a converter that accepts only 10 MHz names no frequency.
    unit = base()
    unit.sim.fail("GET_REF_CONFIG", reply="4")
    for op in (unit.dev.getRefConfig, unit.dev.getFullRefSourceStatus):
        r = op()
        assert (r.RetCode, r.RetMsg) == (
            RetCode.ERROR_FREQ_RANGE,
            "EXTERNAL reference index 1 is beyond the supported freq list [10000]",
        )


def test_frequency_lists(base):
    dev = base().dev
    assert dev.getRefFrequencyList(UD_REF.INTERNAL).RetData == [10000, 100000]
    assert dev.getRefFrequencyList(0).RetData is dev._ref_internal["supported_freq"]
    assert dev.getRefFrequencyList(UD_REF.EXTERNAL).RetData == [10000]
    with pytest.raises(ValueError):
        dev.getRefFrequencyList(7)
    with pytest.raises(TypeError, match="source"):
        dev.getRefFrequencyList("EXTERNAL")


def test_the_frequency_check(base):
    dev = base().dev
    r = dev._UDConverter__checkSupportedRef("INTERNAL", 100000.0)
    assert (r.RetCode, r.RetData) == (RetCode.OK, 2)
    assert dev._ref_internal["freq"] == 100000.0
    r = dev._UDConverter__checkSupportedRef("EXTERNAL", 100000)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_FREQ_RANGE,
        "EXTERNAL reference source freq is not supported!",
    )
    assert dev._ref_external["freq"] == 10000


@pytest.mark.parametrize(
    "call, sent",
    [
        (lambda d: d.setRefSource(UD_REF.INTERNAL, 10000), "SET_REF_CONFIG 0"),
        (lambda d: d.setRefSource(0), "SET_REF_CONFIG 0"),
        (lambda d: d.setRefSource(UD_REF.EXTERNAL, 10000), "SET_REF_CONFIG 3"),
        (lambda d: d.setOutputReference(False, 100000), "SET_REF_CONFIG 0"),
        (lambda d: d.setOutputReference(True, 10000), "SET_REF_CONFIG 1"),
        (lambda d: d.setOutputReference(1, 100000.0), "SET_REF_CONFIG 2"),
    ],
)
def test_configuration_writes(base, call, sent):
    unit = base()
    unit.clear()
    r = call(unit.dev)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, None)
    # A time-out of 0 returns right after the write: no poll.
    assert unit.sent() == [sent]


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda d: d.setRefSource(UD_REF.EXTERNAL), "EXTERNAL"),
        (lambda d: d.setRefSource(UD_REF.EXTERNAL, 100000), "EXTERNAL"),
        (lambda d: d.setOutputReference(True), "INTERNAL"),
        (lambda d: d.setOutputReference(True, 12345), "INTERNAL"),
    ],
)
def test_unsupported_frequencies_send_nothing(base, call, name):
    unit = base()
    unit.clear()
    r = call(unit.dev)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_FREQ_RANGE,
        f"{name} reference source freq is not supported!",
    )
    assert unit.sent() == []
    assert unit.dev._ref_internal["output"] is False


@pytest.mark.parametrize(
    "timeout, polls, shown",
    [(3, 11, "3.0"), (0.9, 5, "1.2"), (1.8, 8, "2.1"), (-1, 1, "0.0")],
)
def test_a_switch_never_reported_times_out(base, fast_clock, timeout, polls, shown):
    unit = base(ref_follows=False)
    unit.clear()
    r = unit.dev.setRefSource(UD_REF.EXTERNAL, 10000, timeout)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_REF_CHANGE,
        f"Reference source changing timeout for {shown}s",
    )
    assert unit.sent()[0] == "SET_REF_CONFIG 3"
    assert unit.sent("GET_REF_STATUS") == ["GET_REF_STATUS"] * polls
    assert unit.dev._ref["source"] is UD_REF.INTERNAL


def test_a_switch_reported_twice_ends_the_wait(base, fast_clock, named_log):
    log = named_log("UDConverter")
    unit = base()
    unit.clear()
    r = unit.dev.setRefSource(UD_REF.EXTERNAL, 10000, 0.1)
    assert r.RetCode is RetCode.OK
    assert unit.sent() == ["SET_REF_CONFIG 3", "GET_REF_STATUS", "GET_REF_STATUS"]
    assert "[UDC-0001] Reference source changed to UD_REF.EXTERNAL successfully" in log.messages()
    # The recorded lock source changes only through the state query: until it runs, the output
    # is judged by the source read last.
    assert unit.dev._ref["source"] is UD_REF.INTERNAL
    unit.clear()
    assert unit.dev.setOutputReference(True, 10000).RetCode is RetCode.OK
    assert unit.sent() == ["SET_REF_CONFIG 1"]
    assert unit.dev.setRefSource(UD_REF.EXTERNAL, 10000).RetCode is RetCode.OK
    assert unit.dev.getUDState(PikarState.REF_LOCK).RetCode is RetCode.OK
    assert unit.dev._ref["source"] is UD_REF.EXTERNAL
    r = unit.dev.setOutputReference(True, 10000)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_UD_STATE,
        "Not allow output from external reference source.",
    )


@pytest.mark.parametrize(
    "polls, count",
    [
        (["1", REJECT, "1", "1"], 4),  # a failed poll cancels the first confirmation
        (["1", "0", "1", "1"], 4),  # so does another source
        (["0", "0", "1", "1"], 4),
    ],
)
def test_the_wait_needs_two_reports_in_a_row(base, fast_clock, polls, count):
    unit = base(ref_follows=False)
    unit.clear()
    unit.sim.queue("GET_REF_STATUS", *polls)
    r = unit.dev.setRefSource(UD_REF.EXTERNAL, 10000, 3)
    assert r.RetCode is RetCode.OK
    assert len(unit.sent("GET_REF_STATUS")) == count


@pytest.mark.parametrize("poll", ["junk", "5", "0,1"])
def test_a_poll_that_cannot_be_read_ends_the_wait_with_its_error(base, fast_clock, poll):
    unit = base(ref_follows=False)
    unit.clear()
    unit.sim.queue("GET_REF_STATUS", "1", poll)
    with pytest.raises(ValueError):
        unit.dev.setRefSource(UD_REF.EXTERNAL, 10000, 3)
    assert len(unit.sent("GET_REF_STATUS")) == 2


def test_records_are_written_before_the_command_goes_out(base):
    unit = base()
    # Any integer reply is the device's answer; only a failed exchange refuses the write.
    unit.sim.fail("SET_REF_CONFIG", count=1, refuse=1)
    assert unit.dev.setOutputReference(True, 100000).RetCode is RetCode.OK
    assert (unit.dev._ref_internal["output"], unit.dev._ref_internal["freq"]) == (True, 100000)
    # A write that then fails leaves what was recorded for it.
    unit.sim.fail("SET_REF_CONFIG", count=1, reject=True)
    assert unit.dev.setOutputReference(True, 10000).RetCode is RetCode.ERROR_SEND_CMD
    assert (unit.dev._ref_internal["output"], unit.dev._ref_internal["freq"]) == (True, 10000)
    unit.sim.fail("SET_REF_CONFIG", count=1, reject=True)
    assert unit.dev.setOutputReference(False).RetCode is RetCode.ERROR_SEND_CMD
    assert unit.dev._ref_internal["output"] is False
    unit.dev._ref_external["freq"] = 0
    unit.sim.fail("SET_REF_CONFIG", count=1, reject=True)
    assert unit.dev.setRefSource(UD_REF.EXTERNAL, 10000).RetCode is RetCode.ERROR_SEND_CMD
    assert unit.dev._ref_external["freq"] == 10000


@pytest.mark.parametrize(
    "lock, config, result, freq, sent",
    [
        ("1", "2", False, 10000, ["GET_REF_STATUS"]),  # external: no configuration read
        ("0", "0", False, 10000, ["GET_REF_STATUS", "GET_REF_CONFIG"]),
        ("0", "2", True, 100000, ["GET_REF_STATUS", "GET_REF_CONFIG"]),
    ],
)
def test_reading_the_output(base, lock, config, result, freq, sent):
    unit = base()
    unit.sim.fail("GET_REF_STATUS", reply=lock)
    unit.sim.fail("GET_REF_CONFIG", reply=config)
    unit.clear()
    r = unit.dev.getOutputReference()
    assert (r.RetCode, r.RetData) == (RetCode.OK, result)
    assert unit.sent() == sent
    assert unit.dev._ref_internal["freq"] == freq


def test_a_failed_lock_query_keeps_the_recorded_source(base):
    unit = base()
    unit.sim.fail("GET_REF_STATUS", reject=True)
    assert unit.dev.getUDState(PikarState.REF_LOCK).RetCode is RetCode.ERROR_SEND_CMD
    assert unit.dev._ref["source"] is UD_REF.INTERNAL
    unit.sim.clear_faults()
    unit.sim.fail("GET_REF_STATUS", reply="1")
    assert unit.dev.getUDState(PikarState.REF_LOCK).RetData == {"REF_LOCK": UD_REF.EXTERNAL}
    assert unit.dev._ref["source"] is UD_REF.EXTERNAL


def test_turning_the_output_off_logs_and_writes_index_zero(base, named_log):
    log = named_log("UDConverter")
    unit = base()
    unit.clear()
    assert unit.dev.setOutputReference(False, 100000).RetCode is RetCode.OK
    assert unit.sent() == ["SET_REF_CONFIG 0"]
    assert "[UDC-0001] Turn OFF internal reference source output" in log.messages()
    assert unit.dev._ref_internal["output"] is False


@pytest.mark.parametrize("index", [0, -1, 1, -2, 2, -3, True, 2**63, -(2**70), "0", 1.0])
def test_a_kept_list_takes_indexes_as_a_list_does(base, index):
    # The supported frequencies are the device's own list; an index reads it as list indexing
    # reads a list of the same items, with the same errors.
    kept = base().dev._ref_internal["supported_freq"]
    plain = list(kept)
    try:
        expected = plain[index]
    except (IndexError, TypeError) as e:
        with pytest.raises(type(e)) as info:
            kept[index]
        if isinstance(e, IndexError):
            assert str(info.value) == str(e)
    else:
        assert kept[index] == expected
