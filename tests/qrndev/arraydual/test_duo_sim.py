"""The dual-polarisation box simulator itself, spoken to over a plain socket: the state it keeps,
what it refuses as a box would, its pattern memory with the start/end flags, and the faults of the
one vocabulary per command word, so that the library's tests stand on a model that is right."""

import socket

import pytest
from sim.duo_sim import DuoSim
from sim.model import Model
from sim.received import received
from sim.timeouts import ANSWER, SILENCE


@pytest.fixture
def sim():
    s = DuoSim(fw="1.0.0.3").start()
    yield s
    s.stop()


def exchange(sim, *texts, timeout=ANSWER):
    out = []
    with socket.create_connection((sim.host, 5025), timeout=timeout) as s:
        for text in texts:
            s.sendall(text.encode() + b"\r\n")
            try:
                out.append(s.recv(4096))
            except socket.timeout:
                out.append(None)
    return out if len(out) > 1 else out[0]


def test_a_model_on_the_shared_transport(sim):
    assert isinstance(sim, Model) and sim.device.model is sim


def test_state_follows_the_commands(sim):
    assert exchange(sim, "SET_LO_FREQ 22000000", "GET_LO_FREQ") == [b"0\r\n", b"22000000\r\n"]
    assert exchange(sim, "SETBEAM 3,8,20,45,1,180", "GET_BEAM_ANGLE 1") == [b"0\r\n", b"20,45\r\n"]
    assert sim.beams[1] == dict(att1=3, att2=8, theta=20, phi=45, offset=180)
    assert exchange(sim, "SET_BFIC_CONFIG 1,3,0,1,3,11,9,0,63") == b"0\r\n"
    assert sim.bfic[(1, 3)] == dict(off=[0, 1], com=3, ele=[11, 9], phase=[0, 63])
    assert exchange(sim, "TDD 2", "TDD?") == [b"0\r\n", b"2\r\n"]
    assert received(sim.commands, device=sim.device)[:2] == ["SET_LO_FREQ 22000000", "GET_LO_FREQ"]


@pytest.mark.parametrize(
    "text",
    [
        "SETBEAM 1,3,8,20,45,180",  # the older field order: the channel set is no attenuation
        "SETBEAM 3,8,20,400,1,0",
        "SET_UDIC_ATT 0,79",
        "SETBEAM 3,8,20,-181,1,0",
        "SET_BFIC_CONFIG 0,1,0,0,3,11,0",  # two switches, one gain, one phase
        "SET_BFIC_CONFIG 0,1,0,3,11,64",
        "BEAM_PATTERN_STORE_FBS_BEAM 0,0,1,1,2,3,4,5,6",  # storage is off
        "BEAM_PATTERN_ERASE",
        "SET_REF_CONFIG 3",
        "NO_SUCH_WORD 1",
    ],
)
def test_what_the_box_refuses(sim, text):
    assert exchange(sim, text) == b"\xff"


def test_pattern_memory(sim):
    replies = exchange(
        sim,
        "BEAM_PATTERN_STORE_EN 1",
        "BEAM_PATTERN_ERASE",
        "BEAM_PATTERN_STORE_FBS_BEAM 0,0,1,1,2,3,4,5,6",
        "BEAM_PATTERN_STORE_FBS_BEAM 0,1,1,1,2,3,4,5,6",  # pair 1 is no start
        "BEAM_PATTERN_STORE_TDBS_BEAM 0,2,31,2,1,13,13,0,3,3",
        "BEAM_PATTERN_APPLY_BFIC",  # not while storing
        "BEAM_PATTERN_STORE_EN 0",
        "BEAM_PATTERN_APPLY_BFIC",
    )
    assert replies == [b"0\r\n", b"0\r\n", b"0\r\n", b"\xff", b"0\r\n", b"\xff", b"0\r\n", b"0\r\n"]
    assert sim.memory() == {"fbs": {0: (1, 2, 3, 4, 5, 6)}, "tdbs": {(2, 31): (1, 13, 13, 0, 3, 3)}}
    assert sim.applied == {"fbs": {(0, 0): (1, 2, 3, 4, 5, 6)},
                           "tdbs": {(0, 2, 31): (1, 13, 13, 0, 3, 3)}}  # fmt: skip


def test_faults_per_word(sim):
    sim.fail("GET_RF_FREQ", refuse=True, after=1, count=1)
    assert exchange(sim, "GET_RF_FREQ", "GET_RF_FREQ", "GET_RF_FREQ") == [
        b"28000000\r\n", b"\xff", b"28000000\r\n"]  # fmt: skip
    sim.fail("GET_LO_FREQ", garble=True, count=1)
    assert exchange(sim, "GET_LO_FREQ").startswith(b"\xc3\x28")
    sim.fail("TDD?", silent=True, count=1)
    assert exchange(sim, "TDD?", timeout=SILENCE) is None
    sim.fail("FW_VER?", empty=True)
    assert exchange(sim, "FW_VER?") == b"\r\n"
    sim.reply("GET_BFIC_PDET", lambda text: text.upper() + ",x")
    assert exchange(sim, "GET_BFIC_PDET 1") == b"GET_BFIC_PDET 1,x\r\n"
    with pytest.raises(ValueError):
        sim.fail("TDD", oops=True)
