"""The beamformer simulator itself, spoken to over a plain socket: the state it keeps from the
chain, TC, beam-memory and mode commands, the reply kinds, and the faults it can be told to
inject, so that the library's tests stand on a model that is right."""

import socket

import pytest
from sim.beamformer_sim import BeamformerSim, command_word


@pytest.fixture
def sim():
    s = BeamformerSim(chains=[4], ic_order=[3, 2, 1, 0]).start()
    yield s
    s.stop()


def exchange(sim, text, timeout=2.0):
    with socket.create_connection((sim.host, 5025), timeout=timeout) as s:
        s.sendall(text.encode() + b"\r\n")
        try:
            return s.recv(1024)
        except socket.timeout:
            return None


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


def test_faults_per_command_word(sim):
    sim.fail("TDD", count=1, refuse=3)
    assert exchange(sim, "TDD 1") == b"\x03"
    assert exchange(sim, "TDD 1") == b"\x00"  # the fault was for one command
    sim.fail("INIT", silent=True)
    assert exchange(sim, "INIT 0", timeout=0.3) is None
    sim.fail("QUERY_TC_SWITCH", close=True)
    assert exchange(sim, "QUERY_TC_SWITCH") == b""
    sim.fail("FW_VER?", garble=True)
    assert exchange(sim, "FW_VER?") != b"1.2.10\r\n"
    assert command_word(sim.commands[-1]) == "FW_VER?"
