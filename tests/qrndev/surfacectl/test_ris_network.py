"""The surface controller's network settings against the simulated box: one read of all of them
with each query's failure named, and the three setters, whose addresses reach the command line
only as checked dotted quads."""

import logging

import pytest
from quelvor.commonkit import RetCode
from quelvor.QRNPublic import IPMode


def test_net_info(make_box):
    box = make_box(static_ip="10.1.2.3")
    r = box.dev.getNetInfo()
    assert r.RetCode is RetCode.OK
    assert r.RetData == {
        "mac": "02:00:00:00:00:30",
        "ip_mode": IPMode.DHCP,
        "ip": box.sim.host,  # the address it was opened at, not the static one
        "static_ip": "10.1.2.3",
        "subnet_mask": "255.255.255.0",
        "gateway": "192.168.100.1",
    }
    assert r.RetData["ip_mode"] is IPMode.DHCP
    assert box.sent() == ["MAC?", "GET_IP_MODE", "STATIC_IP?", "GET_SUBNET_MASK", "GET_GATEWAY"]
    box.sim.ip_mode = 1
    assert box.dev.getNetInfo().RetData["ip_mode"] is IPMode.STATIC


@pytest.mark.parametrize(
    "word, key", [("MAC?", "mac"), ("GET_SUBNET_MASK", "subnet_mask"), ("GET_GATEWAY", "gateway")]
)
def test_a_failed_query_is_named_after_every_query_was_sent(make_box, named_log, word, key):
    box = make_box()
    log = named_log("RISController")
    box.sim.fail(word, reject=True, count=1)
    r = box.dev.getNetInfo()
    assert r.RetCode is RetCode.ERROR_SEND_CMD
    assert r.RetMsg.startswith(f"Get {key} error: Wrong response(0xFF), please check cmd:")
    assert log.messages(logging.ERROR)[-1] == f"[RIS-BOX-01] {r.RetMsg}"
    assert len(box.sent()) == 5


@pytest.mark.parametrize("reply", ["2", "DHCP", "-1", "0.0"])
def test_an_ip_mode_that_is_no_mode_is_an_error_result(make_box, reply):
    box = make_box()
    box.sim.on("GET_IP_MODE", reply + "\r\n")
    r = box.dev.getNetInfo()
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_CMD,
        f"Get ip_mode error: the reply {reply!r} is no IP mode",
    )


@pytest.mark.parametrize(
    "mode, sent", [(IPMode.STATIC, "1"), (IPMode.DHCP, "0"), (0, "0"), (1.9, "1"), ("1", "1")]
)
def test_set_ip_mode(make_box, mode, sent):
    box = make_box()
    r = box.dev.setIPMode(mode)
    assert (r.RetCode, r.RetData) == (RetCode.OK, None)
    assert box.sent() == [f"SET_IP_MODE{sent}"]


def test_set_ip_mode_refusals(make_box):
    box = make_box()
    with pytest.raises(ValueError):
        box.dev.setIPMode("static")
    with pytest.raises(TypeError):
        box.dev.setIPMode(None)
    assert box.sent() == []
    r = box.dev.setIPMode(7)  # the box refuses a mode it does not have
    assert r.RetCode is RetCode.ERROR_SEND_CMD


@pytest.mark.parametrize(
    "text, sent",
    [
        ("255.255.255.0", "255,255,255,0"),
        ("10.0.0.1", "10,0,0,1"),
        ("010.000.000.001", "010,000,000,001"),
    ],
)
@pytest.mark.parametrize(
    "op, word", [("setSubnetMsk", "SET_SUBNET_MASK"), ("setGateway", "SET_GATEWAY")]
)
def test_setters_send_the_text_with_commas(make_box, op, word, text, sent):
    box = make_box()
    r = getattr(box.dev, op)(text)
    assert (r.RetCode, r.RetData) == (RetCode.OK, None)
    assert box.sent() == [word + sent]
    assert (box.sim.subnet_mask if word == "SET_SUBNET_MASK" else box.sim.gateway) == text


@pytest.mark.parametrize(
    "text, sent",
    [
        ("255.255.255", "255,255,255"),
        ("1.2.3.4.5", "1,2,3,4,5"),
        ("255,255,255,0", "255,255,255,0"),  # no dot: sent unchanged
        ("a.b", "a,b"),
    ],
)
@pytest.mark.parametrize(
    "op, word", [("setSubnetMsk", "SET_SUBNET_MASK"), ("setGateway", "SET_GATEWAY")]
)
def test_setters_check_nothing_else_in_the_text(make_box, op, word, text, sent):
    # The device decides about the value (the simulator refuses what is no address).
    box = make_box()
    getattr(box.dev, op)(text)
    assert box.sent() == [word + sent]


@pytest.mark.parametrize(
    "value, error",
    [
        # a control character would split or change the command
        ("255.255.255.0\r\nERASE_PATTERN_ROM", RetCode.ERROR_INVALID_PARAMETER),
        ("1.2.3.4\n", RetCode.ERROR_INVALID_PARAMETER),
        (None, AttributeError),
        (0xFFFFFF00, AttributeError),
        (b"1.2.3.4", TypeError),
    ],
)
@pytest.mark.parametrize("op", ["setSubnetMsk", "setGateway"])
def test_setters_refuse_before_sending(make_box, op, value, error):
    box = make_box()
    if isinstance(error, RetCode):
        assert getattr(box.dev, op)(value).RetCode is error
    else:
        with pytest.raises(error):
            getattr(box.dev, op)(value)
    assert box.sent() == []


@pytest.mark.parametrize(
    "fault, message",
    [
        (dict(refuse=3), "Set gateway 1,2,3,4 refused: the device answered 3"),
        (dict(oversize=True), "Set gateway 1,2,3,4 refused: the device answered no number"),
    ],
)
def test_the_gateway_setting_answers_an_integer_whose_refusal_is_a_failure(
    make_box, fault, message
):
    box = make_box()
    box.sim.fail("SET_GATEWAY", count=1, **fault)
    r = box.dev.setGateway("1.2.3.4")
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_CMD, message)
    assert box.dev.setGateway("1.2.3.4").RetCode is RetCode.OK


def test_a_failed_setting_is_returned_unchanged(make_box):
    box = make_box()
    box.sim.fail("SET_SUBNET_MASK", reject=True, count=1)
    r = box.dev.setSubnetMsk("1.2.3.4")
    assert r.RetCode is RetCode.ERROR_SEND_CMD
    assert r.RetMsg.startswith("Wrong response(0xFF), please check cmd:SET_SUBNET_MASK1,2,3,4")
