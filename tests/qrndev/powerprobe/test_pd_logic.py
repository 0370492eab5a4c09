"""The power detector's logic over a scripted connection object: initialisation, readings with
their sentinels and millivolts, the calibration cache, the recovery of a dropped link and the
reboot, each checked by the calls the connection saw."""

import logging

import pytest
from pd_support import SN, refused
from quelvor.commonkit import RetCode, RetType
from quelvor.linkhub import QRNWebCommService
from quelvor.qrndev.device import DevInitState
from quelvor.qrndev.powerprobe import PD

PD_SOURCE = (RetCode.ERROR_PD_SOURCE, "Please connect the signal source", None)
PD_CALI = (RetCode.ERROR_PD_CALI, "Please calibrate PD", None)
REOPEN = "ComPort connection init failed, please check ComPort status"
NOT_CONNECTED = f"[{SN}] Detect PD not cennected, trying to reconnect and re-init & re-cali"


def result(r):
    return (r.RetCode, r.RetMsg, r.RetData)


def cal(low_power, high_power=-5):
    return {"lowPower": low_power, "lowVolt": 40.46, "highPower": high_power, "highVolt": 936.36}


A, B, C = cal(-36), cal(-30), cal(-35)


# ---- initialisation --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "answer, accepted",
    [
        (RetType(), True),
        (RetType(data=7), True),
        (refused(data=0), True),
        (refused(RetCode.ERROR_CMD, data=0.0), True),
        (refused(data=False), True),
        (refused(data=1), False),
        (refused(data=True), False),
        (refused(), False),
        (refused(data="0"), False),
        (refused(RetCode.ERROR_SEND_CMD, "Empty data from ComPort!"), False),
    ],
    ids=[
        "ok",
        "ok-data",
        "error-0",
        "error-0.0",
        "error-false",
        "error-1",
        "error-true",
        "error-none",
        "error-text",
        "link",
    ],
)
def test_init_is_accepted_by_its_code_or_a_data_of_zero(scripted, pd_log, answer, accepted):
    pd, link = scripted()
    link.answers[0] = answer
    r = pd._instanceInit()
    assert link.sent() == [(0, "")]
    if accepted:
        assert result(r) == (RetCode.OK, None, None)
        assert pd._dev_state is DevInitState.ST_INIT_OK
        assert (logging.INFO, f"[{SN}] Device {SN} init done") in pd_log()
    else:
        assert result(r) == result(answer)
        assert pd._dev_state is DevInitState.ST_COMM


def test_an_exception_during_init_is_a_result_logged_with_it(scripted, caplog):
    pd, link = scripted()
    caplog.set_level(logging.ERROR, logger="PD")

    def broken(arg):
        raise RuntimeError("the port is gone")

    link.answers[0] = broken
    pd._dev_state = DevInitState.ST_DEV_INIT
    r = pd._instanceInit(is_custom_calibration=True)
    msg = "Exception during init state: ST_DEV_INIT"
    assert result(r) == (RetCode.ERROR_DEV_NOT_INIT, msg, None)
    (record,) = [x for x in caplog.records if x.name == "PD"]
    assert record.getMessage() == f"[{SN}] {msg}" and record.exc_info is not None
    assert pd._dev_state is DevInitState.ST_DEV_INIT


def test_an_interrupt_during_init_reaches_the_caller(scripted):
    pd, link = scripted()

    def interrupted(arg):
        raise KeyboardInterrupt

    link.answers[0] = interrupted
    with pytest.raises(KeyboardInterrupt):
        pd._instanceInit()


# ---- readings ---------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "operation, answer, expected",
    [
        ("getPowerValue", RetType(data=-17.4), (RetCode.OK, None, -17.4)),
        ("getPowerValue", RetType(data=0), (RetCode.OK, None, 0)),
        ("getPowerValue", RetType(data=12), (RetCode.OK, None, 12)),
        ("getPowerValue", RetType(data=-1000), PD_CALI),
        ("getPowerValue", RetType(data=-1000.0), PD_CALI),
        ("getPowerValue", RetType(data=-999.5), (RetCode.OK, None, -999.5)),
        ("getVoltageValue", RetType(data=0.5), (RetCode.OK, None, 500.0)),
        ("getVoltageValue", RetType(data=2), (RetCode.OK, None, 2000)),
        ("getVoltageValue", RetType(data=-1000), (RetCode.OK, None, -1000000)),
        ("getVoltageValue", RetType(data=0), PD_SOURCE),
        ("getVoltageValue", RetType(data=0.0), PD_SOURCE),
        ("getVoltageValue", refused(data=2), (RetCode.ERROR, "refused", 2)),
        (
            "getPowerValue",
            refused(RetCode.ERROR_SEND_CMD, "Empty data from ComPort!"),
            (RetCode.ERROR_SEND_CMD, "Empty data from ComPort!", None),
        ),  # fmt: skip
        # A reading that is no number comes back as the device gave it.
        ("getPowerValue", RetType(data="12"), (RetCode.OK, None, "12")),
        ("getPowerValue", RetType(), (RetCode.OK, None, None)),
        ("getPowerValue", RetType(data=[1, 2]), (RetCode.OK, None, [1, 2])),
        ("getVoltageValue", RetType(data=True), (RetCode.OK, None, 1000)),
        ("getVoltageValue", RetType(data=False), PD_SOURCE),
        ("getVoltageValue", RetType(data=2**70), (RetCode.OK, None, 2**70 * 1000)),
        ("getVoltageValue", RetType(data=-(2**70)), (RetCode.OK, None, -(2**70) * 1000)),
    ],
)
def test_readings_for_a_table_of_replies(scripted, operation, answer, expected):
    pd, link = scripted()
    cmd_id = 5 if operation == "getPowerValue" else 4
    link.answers[cmd_id] = answer
    r = getattr(pd, operation)(28)
    assert result(r) == expected
    assert type(r.RetData) is type(expected[2])
    assert link.calls == [("getConnAvailable",), ("sendCmd", cmd_id, 28)]


@pytest.mark.parametrize("data", [None, "0.5", [1], {"v": 1}], ids=repr)
def test_a_voltage_that_is_no_number_cannot_be_scaled(scripted, data):
    pd, link = scripted()
    link.answers[4] = RetType(data=data)
    with pytest.raises(TypeError, match=rf"for \*: '{type(data).__name__}' and 'int'"):
        pd.getVoltageValue(28)
    assert link.sent() == [(4, 28)]


@pytest.mark.parametrize("freq", [28, 28.0, 39.5, "28GHz"])
def test_the_frequency_goes_to_the_device_unchanged(scripted, freq):
    pd, link = scripted()
    link.answers[5] = RetType(data=-3)
    pd.getPowerValue(freq=freq)
    pd.getVoltageValue(freq)
    assert [(c, a, type(a)) for c, a in link.sent()] == [
        (5, freq, type(freq)),
        (4, freq, type(freq)),
    ]


def test_the_private_reading_checks_the_sentinels_of_its_command_only(scripted):
    pd, link = scripted()
    link.answers = {4: RetType(data=0), 5: RetType(data=0), 1: RetType(data=-1000)}
    assert result(pd._PD__getPDValue(4, 28)) == PD_SOURCE
    assert result(pd._PD__getPDValue(5, 28)) == (RetCode.OK, None, 0)  # 0 dBm is a reading
    assert result(pd._PD__getPDValue(cmd_id=1, freq="")) == (RetCode.OK, None, -1000)


def test_readings_in_web_mode_never_ask_the_link_and_reboot_is_refused():
    sent = []

    def callback(sn, cmd, rsp):
        sent.append((sn, cmd))
        return RetType(data=-20.5)

    conn = QRNWebCommService(callback, "client-1").initDeviceConn(SN)
    pd = PD(SN, "", 40, conn)
    assert pd.is_web_mode is True
    assert result(pd.getPowerValue(28)) == (RetCode.OK, None, -20.5)
    assert sent == [(SN, '{"CmdId": 5, "Data": [28]}')]
    r = pd._reboot()
    assert r.RetCode is RetCode.ERROR_METHOD_NOT_SUPPORT
    assert pd._dev_state is DevInitState.ST_COMM and len(sent) == 1


# ---- calibration --------------------------------------------------------------------------------


@pytest.mark.parametrize("config", [[], None, "20GHz", (("20GHz", A),)], ids=repr)
def test_a_calibration_that_is_not_exactly_a_dict_is_refused_before_anything(scripted, config):
    pd, link = scripted()
    with pytest.raises(TypeError) as raised:
        pd.setCaliConfig(config)
    assert str(raised.value) == (
        f"Argument 'config' has incorrect type (expected dict, got {type(config).__name__})"
    )
    assert link.calls == [] and pd._PD__cali_cache == {}


def test_a_dict_subclass_is_refused_too(scripted):
    class Config(dict):
        pass

    pd, link = scripted()
    with pytest.raises(TypeError, match="expected dict, got Config"):
        pd.setCaliConfig(config=Config({"20GHz": A}))
    assert link.calls == []


def test_each_call_sends_its_configuration_and_the_cache_keeps_key_order(scripted, pd_log):
    pd, link = scripted()
    assert result(pd.setCaliConfig({"20GHz": A})) == (RetCode.OK, None, None)
    assert result(pd.setCaliConfig({"30GHz": B, "20GHz": C})) == (RetCode.OK, None, None)
    assert link.sent() == [(6, {"20GHz": A}), (6, {"30GHz": B, "20GHz": C})]
    assert list(pd._PD__cali_cache.items()) == [("20GHz", C), ("30GHz", B)]
    assert (
        pd_log(logging.INFO) == [(logging.INFO, f"[{SN}] setCaliConfig return: [RetType] OK")] * 2
    )


@pytest.mark.parametrize(
    "answer",
    [refused(RetCode.ERROR_PD_CALI, "bad calibration", data=[1]), refused(RetCode.ERROR_SEND_CMD)],
    ids=["refused", "link"],
)
def test_a_calibration_is_kept_even_when_its_send_fails_and_a_recovery_resends_it(
    scripted, pd_log, answer
):
    pd, link = scripted()
    pd.setCaliConfig({"20GHz": A})
    link.answers[6] = answer
    r = pd.setCaliConfig({"40GHz": B, "20GHz": C})
    assert result(r) == (answer.RetCode, answer.RetMsg, None)
    assert list(pd._PD__cali_cache.items()) == [("20GHz", C), ("40GHz", B)]
    line = f"[{SN}] setCaliConfig return: [RetType] {answer.RetCode.name}, {answer.RetMsg}"
    assert pd_log(logging.INFO)[-1] == (logging.INFO, line)
    del link.answers[6]
    link.available = False
    link.calls.clear()
    assert pd.getPowerValue(28).RetCode is RetCode.OK
    assert link.sent() == [(0, ""), (6, {"20GHz": C}), (6, {"40GHz": B}), (5, 28)]


def test_the_cache_is_a_copy_of_what_was_sent_and_an_assignment_replaces_it(scripted):
    pd, link = scripted(available=False)
    config = {"20GHz": dict(A)}
    pd.setCaliConfig(config)
    config["20GHz"]["lowPower"] = 99
    pd._PD__cali_cache["20GHz"]["lowPower"] = 98
    assert pd._PD__cali_cache == {"20GHz": A}
    with pytest.raises(TypeError, match="expected dict, got list"):
        pd._PD__cali_cache = []
    pd._PD__cali_cache = {}
    link.calls.clear()
    pd.getPowerValue(28)
    assert link.sent() == [(0, ""), (5, 28)]  # an emptied cache sends nothing on recovery


# ---- recovery --------------------------------------------------------------------------------


def calibrated(scripted, **kwargs):
    pd, link = scripted(**kwargs)
    pd.setCaliConfig({"20GHz": A})
    pd.setCaliConfig({"30GHz": B, "20GHz": C})
    link.calls.clear()
    return pd, link


def test_a_dropped_link_is_reopened_reinitialised_and_recalibrated_key_by_key(scripted, pd_log):
    pd, link = calibrated(scripted)
    link.available = False
    link.answers[5] = RetType(data=-12.5)
    pd_log.clear()
    r = pd.getPowerValue(28)
    assert result(r) == (RetCode.OK, None, -12.5)
    assert link.calls == [
        ("getConnAvailable",),
        ("initConnection", True),
        ("sendCmd", 0, ""),
        ("sendCmd", 6, {"20GHz": C}),
        ("sendCmd", 6, {"30GHz": B}),
        ("sendCmd", 5, 28),
    ]
    assert pd._dev_state is DevInitState.ST_INIT_OK
    assert (logging.INFO, NOT_CONNECTED) in pd_log()
    # The link is up again: the next reading is its command alone.
    link.calls.clear()
    pd.getPowerValue(28)
    assert link.calls == [("getConnAvailable",), ("sendCmd", 5, 28)]


@pytest.mark.parametrize("available", [False, None, 0])
def test_any_link_state_but_true_triggers_the_recovery(scripted, available):
    pd, link = scripted(available=available)
    link.answers[4] = RetType(data=1)
    assert pd.getVoltageValue(28).RetData == 1000
    assert link.calls[:3] == [("getConnAvailable",), ("initConnection", True), ("sendCmd", 0, "")]


@pytest.mark.parametrize(
    "failure, expected, sent, state",
    [
        ("reopen", (RetCode.ERROR_COMM_INIT, REOPEN, None), [], DevInitState.ST_COMM),
        ("resend", PD_CALI, [(0, ""), (6, {"20GHz": C})], DevInitState.ST_INIT_OK),
    ],
)
def test_a_failed_recovery_sends_no_reading(scripted, failure, expected, sent, state):
    pd, link = calibrated(scripted, available=False, reopens=failure != "reopen")
    if failure == "resend":
        link.answers[6] = refused(RetCode.ERROR_PD_CALI, "bad calibration")
    r = pd.getPowerValue(28)
    assert result(r) == expected
    assert link.sent() == sent
    assert pd._dev_state is state
    assert list(pd._PD__cali_cache) == ["20GHz", "30GHz"]


def test_a_rejected_reinitialisation_sends_no_calibration_and_the_reading_goes_on(scripted):
    pd, link = calibrated(scripted, available=False)
    link.answers[0] = refused(msg="busy", data=1)
    link.answers[5] = RetType(data=-9.5)
    assert result(pd.getPowerValue(28)) == (RetCode.OK, None, -9.5)
    assert link.sent() == [(0, ""), (5, 28)]
    assert pd._dev_state is DevInitState.ST_DEV_INIT
    link.available = False
    assert result(pd._PD__recoverInitAndCali()) == (RetCode.OK, None, None)
    assert pd._dev_state is DevInitState.ST_DEV_INIT


def test_recovery_with_an_empty_cache_sends_only_the_initialisation(scripted):
    pd, link = scripted(available=False)
    assert result(pd._PD__recoverInitAndCali()) == (RetCode.OK, None, None)
    assert link.calls == [("initConnection", True), ("sendCmd", 0, "")]
    assert result(pd._PD__reCaliConfig()) == (RetCode.OK, None, None)
    assert link.sent() == [(0, "")]


def test_recovery_runs_a_subclass_initialisation(scripted):
    class Counted(PD):
        inits = 0

        def _instanceInit(self, is_custom_calibration=False):
            Counted.inits += 1
            return super()._instanceInit(is_custom_calibration)

    pd, link = scripted(cls=Counted, available=False)
    link.answers[5] = RetType(data=-1.5)
    assert pd.getPowerValue(28).RetData == -1.5
    assert Counted.inits == 1 and link.sent() == [(0, ""), (5, 28)]


# ---- reboot ----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "reopens, init, expected, state",
    [
        (True, RetType(), (RetCode.OK, None, None), DevInitState.ST_INIT_OK),
        (True, refused(data=1), (RetCode.ERROR, "Reboot failed", None), DevInitState.ST_DEV_INIT),
        (False, RetType(), (RetCode.ERROR, "Reboot failed", None), DevInitState.ST_COMM),
    ],
    ids=["recovers", "init-refused", "no-reopen"],
)
def test_reboot_closes_the_link_and_recovers(scripted, reopens, init, expected, state):
    pd, link = calibrated(scripted, reopens=reopens)
    pd._dev_state = DevInitState.ST_INIT_OK
    link.answers[0] = init
    assert result(pd._reboot()) == expected
    assert pd._dev_state is state
    calls = [("closeConnection",), ("initConnection", True)]
    if reopens:
        calls.append(("sendCmd", 0, ""))
    if expected[0] is RetCode.OK:
        calls += [("sendCmd", 6, {"20GHz": C}), ("sendCmd", 6, {"30GHz": B})]
    assert link.calls == calls


@pytest.mark.parametrize(
    "answer, state",
    [(RetType(), DevInitState.ST_INIT_OK), (refused(data=3), DevInitState.ST_COMM)],
)
def test_a_subclass_that_defines_initpddev_answers_the_initialisation(scripted, answer, state):
    # A real operation takes precedence over the command-table entry of that name.
    class Own(PD):
        def initPdDev(self):
            return answer

    pd, link = scripted(cls=Own)
    assert pd._instanceInit().RetCode is answer.RetCode
    assert pd._dev_state is state
    assert link.sent() == []
