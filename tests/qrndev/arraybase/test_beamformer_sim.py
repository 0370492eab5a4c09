"""The beamformer simulator itself, spoken to over a plain socket: the state it keeps from the
chain, TC, beam-memory and mode commands, the reply kinds, the faults of the one vocabulary per
command word, and its answer to the LAN discovery query, so that the library's tests stand on a
model that is right."""

import os
import socket

import pytest
from quelvor._native import _testing
from quelvor.commonkit import RetCode
from quelvor.frontdesk import FrontDesk
from quelvor.qrndev import arraymini
from sim.beamformer_sim import BeamformerSim, command_word
from sim.model import GARBAGE, Model
from sim.received import received
from sim.timeouts import ANSWER, SILENCE
from sim.udp_responder import ask_discovery


@pytest.fixture
def sim():
    s = BeamformerSim(chains=[4], ic_order=[3, 2, 1, 0]).start()
    yield s
    s.stop()


def exchange(sim, text, timeout=ANSWER):
    with socket.create_connection((sim.host, 5025), timeout=timeout) as s:
        s.sendall(text.encode() + b"\r\n")
        try:
            return s.recv(4096)
        except socket.timeout:
            return None


def test_the_simulator_is_a_model_on_the_shared_transport(sim):
    assert isinstance(sim, Model)
    assert sim.device.model is sim


@pytest.mark.parametrize(
    "text, word",
    [
        ("MODULE_CTRL_ 1,1,0,0", "MODULE_CTRL_"),
        ("MODULE_READBACK:M3", "MODULE_READBACK:M"),
        ("FAST_BEAM_MODE_1", "FAST_BEAM_MODE_"),
        ("ExternalSPI:EN_0", "ExternalSPI:EN_"),
        ("QUERY_TC_SWITCH", "QUERY_TC_SWITCH"),
    ],
)
def test_command_words(text, word):
    assert command_word(text) == word


def test_state_follows_the_commands(sim):
    ic = [0, 0, 0, 0, 10, 20, 30, 40, 1, 2, 3, 4, 7]
    body = ",".join(str(v) for v in ic * 4)
    assert exchange(sim, "TDD 2") == b"\x00"
    assert sim.ic_mode == 2
    assert exchange(sim, "MODULE_CTRL_ 4,2,0," + body) == b"\x00"
    assert sim.live[0][3]["ph"] == [10, 20, 30, 40] and sim.live[0][0]["com"] == 7
    tc = ",".join(str(v) for v in [1, 2, 3, 4] + [5, 6, 7, 8] * 3)
    assert exchange(sim, "TC_MODULE_CTRL_ 4,0," + tc) == b"\x00"
    assert sim.tc[0][3] == [1, 2, 3, 4]
    assert exchange(sim, "QUERY_TC_PARAMS").startswith(b"1,2,3,4,5,6,7,8")
    assert exchange(sim, "BEAM_PATTERN_STORE_FBS_ 1,0,31,1,2") == b"\x00"
    assert sim.fbs[(1, 0, 31)] == [1, 2]
    assert exchange(sim, "FAST_BEAM_MODE_1") == b"\x00"
    assert exchange(sim, "QUERY_TDBS_SWITCH") == b"\x01"
    assert exchange(sim, "MODULE_READBACK:M0").count(b",") == 19
    assert sim.commands[:2] == ["TDD 2", "MODULE_CTRL_ 4,2,0," + body]


@pytest.mark.parametrize(
    "text",
    [
        "TDD 7",
        "MODULE_CTRL_ 3,1,0,1,2",  # wrong IC count
        "TC_MODULE_CTRL_ 4,0,1,2",  # too few values
        "BEAM_PATTERN_STORE_TDBS_ 1,0,32,0",  # slot beyond the memory
        "MODULE_CTRL_ 4,x,0",
    ],
)
def test_malformed_commands_are_refused(sim, text):
    assert exchange(sim, text) == b"\x01"


@pytest.mark.parametrize(
    "word, text, fault, reply",
    [
        ("TDD", "TDD 1", dict(refuse=3), b"\x03"),
        ("TDD", "TDD 1", dict(reject=True), b"\xff"),
        ("TDD", "TDD 1", dict(garble=True), GARBAGE),
        ("QUERY_TC_SWITCH", "QUERY_TC_SWITCH", dict(close=True), b""),
        ("QUERY_TC_SWITCH", "QUERY_TC_SWITCH", dict(empty=True), b""),  # no byte, then closed
        ("HW_VER?", "HW_VER?", dict(empty=True), b"\r\n"),  # a text: its line end alone
        ("INIT", "INIT 0", dict(silent=True), None),
    ],
)
def test_faults_per_command_word(sim, word, text, fault, reply):
    sim.fail(word, count=1, **fault)
    assert exchange(sim, text, timeout=SILENCE if reply is None else ANSWER) == reply
    # The fault held for one command of that word.
    assert exchange(sim, text) not in (reply, None)
    assert command_word(received(sim.commands, 2, device=sim.device)[-1]) == word


def test_oversized_and_split_replies(sim):
    sim.fail("FW_VER?", oversize=True)
    with socket.create_connection((sim.host, 5025), timeout=2) as s:
        s.sendall(b"FW_VER?\r\n")
        data = b""
        while len(data) < 1500:
            data += s.recv(4096)
    assert len(data) == 1500 and data.endswith(b"\r\n")
    sim.clear_faults()
    sim.fail("FW_VER?", split=True)
    with socket.create_connection((sim.host, 5025), timeout=2) as s:
        s.sendall(b"FW_VER?\r\n")
        first = s.recv(4096)
        rest = s.recv(4096)
    assert first + rest == b"1.2.10\r\n" and rest


def test_unknown_fault_is_refused(sim):
    with pytest.raises(ValueError):
        sim.fail("TDD", explode=True)


def test_answers_of_one_command_and_of_the_next_commands(sim):
    sim.on("MODULE_READBACK:M0", "1,2,3\r\n")
    sim.on("HW_VER?", lambda text: text.lower() + "\r\n")
    assert exchange(sim, "MODULE_READBACK:M0") == b"1,2,3\r\n"
    assert exchange(sim, "HW_VER?") == b"hw_ver?\r\n"
    sim.inject(b"\x05", count=2)
    assert [exchange(sim, "TDD 1") for _ in range(3)] == [b"\x05", b"\x05", b"\x00"]


# ---- LAN discovery ------------------------------------------------------------------------


def test_the_box_answers_the_discovery_query_from_its_own_address(sim, loopback_scan):
    record, source = ask_discovery(loopback_scan, sim.host)
    assert record == f"{sim.sn},{sim.host},1".encode()
    assert source == (sim.host, 5025)


def test_a_scan_restricted_to_loopback_finds_the_box_and_the_service_makes_its_class(
    tmp_path, loopback_scan, private_network
):
    # A network of its own, and a serial number of this process's: the same test of another
    # test run on this machine (its box answers every loopback scan) is never the box found.
    _testing.register_device_families()
    sn = f"SCAN{os.getpid()}-28"
    box = BeamformerSim(sn=sn, fw="1.2.11").start()
    try:
        fd = FrontDesk(working_root=str(tmp_path))
        assert f"{sn},{box.host},1" in fd.scanDevices().RetData
        r = fd.initDev(sn)
        assert r.RetCode is RetCode.OK, r.RetMsg
        dev = fd._FrontDesk__deviceList[sn]
        assert type(dev) is arraymini.StrellLite28A
        assert box.commands[:2] == ["FW_VER?", "INIT 0"]
        assert fd.DeInitDev(sn).RetCode is RetCode.OK
    finally:
        box.stop()
