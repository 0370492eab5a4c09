"""Web mode: commands handed to the front end's callback, singly or as a queued batch."""

import pytest
from quelvor.commonkit import RetCode, RetType
from quelvor.commonkit import _RspType as RspType
from quelvor.linkhub import QRNWebCommService, _webConn


class Recorder:
    """A web callback that records its calls and answers with a fresh result each time."""

    def __init__(self):
        self.calls = []
        self.answers = []

    def __call__(self, sn, cmd, rsp_type):
        self.calls.append((sn, list(cmd) if isinstance(cmd, list) else cmd, rsp_type))
        answer = RetType(RetCode.OK, None, len(self.calls))
        self.answers.append(answer)
        return answer


def test_queued_commands_go_as_one_batch_on_the_next_sending_call():
    cb = Recorder()
    conn = _webConn("SN1", cb, "client")
    for c in ("c1", "c2", b"c3"):
        r = conn.sendCmd(c, RspType.RSP_STRING, False)
        assert r.RetCode is RetCode.OK and r.RetData == 0
    assert cb.calls == [] and conn._batch_cmd_list == ["c1", "c2", b"c3"]
    answer = conn.sendCmd("c4", RspType.RSP_INT)
    assert cb.calls == [("SN1", ["c1", "c2", b"c3"], RspType.RSP_INT)]
    assert answer is cb.answers[0]
    assert conn._batch_cmd_list == []
    conn.sendCmd("c5", RspType.RSP_BOOL, True)
    assert cb.calls[-1] == ("SN1", "c5", RspType.RSP_BOOL)
    assert cb.calls[-1][2] is RspType.RSP_BOOL


def test_callback_answer_is_returned_unchanged():
    sentinel = {"any": "object"}
    conn = _webConn("SN1", lambda sn, cmd, rsp: sentinel, "client")
    assert conn.sendCmd("x") is sentinel

    class MyResult(RetType):
        pass

    mine = MyResult(RetCode.ERROR, "device says no")
    conn.set_web_callback(lambda sn, cmd, rsp: mine)
    got = conn.sendCmd("x")
    assert got is mine and str(got) == "[MyResult] ERROR, device says no"


@pytest.mark.parametrize(
    "timeout, text",
    [(10, "conn_param:10"), (2.7, "conn_param:2"), (0, "conn_param:0"), (True, "conn_param:1")],
)
def test_timeout_becomes_conn_param_text(timeout, text):
    cb = Recorder()
    conn = _webConn("SN1", cb, "client")
    assert conn.setConnTimeout(timeout) is None
    assert cb.calls == [("SN1", text, RspType.RSP_NONE)]


def test_timeout_that_is_no_number_is_refused_and_nothing_sent():
    cb = Recorder()
    conn = _webConn("SN1", cb, "client")
    for bad in ("10", None, [1]):
        with pytest.raises(TypeError):
            conn.setConnTimeout(bad)
    assert cb.calls == []


def test_timeout_with_queued_commands_hands_over_the_queue_instead():
    cb = Recorder()
    conn = _webConn("SN1", cb, "client")
    conn.sendCmd("a", RspType.RSP_NONE, False)
    conn.setConnTimeout(5)
    assert cb.calls == [("SN1", ["a"], RspType.RSP_NONE)]


def test_callback_is_given_the_queue_itself_which_empties_when_it_returns():
    """The list a callback keeps is the queue: full while the callback runs, empty after; a
    command given as a list on its own is handed over as given and left alone."""
    kept, seen = [], []

    def keep(sn, cmd, rsp):
        kept.append(cmd)
        seen.append(list(cmd) if isinstance(cmd, list) else cmd)
        return RetType(RetCode.OK, None, cmd)

    conn = _webConn("SN1", keep, "client")
    conn.sendCmd("q1", RspType.RSP_NONE, False)
    conn.sendCmd(b"q2", RspType.RSP_NONE, False)
    answer = conn.sendCmd("go", RspType.RSP_STRING)
    assert seen == [["q1", b"q2"]]
    assert kept[0] == [] and answer.RetData is kept[0]
    assert conn._batch_cmd_list == []
    own = [1, 2, 3]
    assert conn.sendCmd(own, RspType.RSP_LIST).RetData == [1, 2, 3]
    assert seen[-1] == [1, 2, 3] and kept[-1] == [1, 2, 3] and own == [1, 2, 3]


def test_callback_exception_passes_through_and_keeps_the_queue():
    class Boom(Exception):
        pass

    def fail(sn, cmd, rsp):
        raise Boom("front end down")

    conn = _webConn("SN1", fail, "client")
    conn.sendCmd("q1", RspType.RSP_NONE, False)
    with pytest.raises(Boom, match="front end down"):
        conn.sendCmd("trigger", RspType.RSP_NONE)
    assert conn._batch_cmd_list == ["q1"]


def test_removed_callback_fails_on_sending_but_still_queues():
    conn = _webConn("SN1", Recorder(), "client")
    conn.set_web_callback(None)
    assert conn.web_callback is None
    assert conn.sendCmd("q", RspType.RSP_NONE, False).RetData == 0
    with pytest.raises(TypeError):
        conn.sendCmd("x")


def test_service_makes_a_new_connection_per_call_with_its_current_callback():
    first, second = Recorder(), Recorder()
    service = QRNWebCommService(first, "client-7")
    a = service.initDeviceConn("SN1")
    a.sendCmd("queued", RspType.RSP_NONE, False)
    b = service.initDeviceConn("SN1")
    assert a is not b and b._batch_cmd_list == [] and a._batch_cmd_list == ["queued"]
    assert (b.sn, b.web_client_id, b.web_callback) == ("SN1", "client-7", first)
    service.set_web_callback(second)
    c = service.initDeviceConn("SN2")
    b.sendCmd("to-first")
    c.sendCmd("to-second")
    assert first.calls == [("SN1", "to-first", RspType.RSP_NONE)]
    assert second.calls == [("SN2", "to-second", RspType.RSP_NONE)]


@pytest.mark.parametrize(
    "make",
    [
        lambda: QRNWebCommService(Recorder()),
        lambda: QRNWebCommService(Recorder(), None),
        lambda: QRNWebCommService(Recorder(), 5),
        lambda: _webConn(None, Recorder(), "client"),
        lambda: _webConn("SN", Recorder(), None),
        lambda: _webConn("SN", Recorder()),
        lambda: QRNWebCommService(Recorder(), "c").initDeviceConn(None),
        lambda: QRNWebCommService(Recorder(), "c").initDeviceConn(12),
    ],
)
def test_required_text_arguments_are_checked(make):
    with pytest.raises(TypeError):
        make()
