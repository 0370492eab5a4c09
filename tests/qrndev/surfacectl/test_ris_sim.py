"""The surface controller simulator itself, spoken to over a plain socket: the state it keeps, its
block framing and the check of each block's declared count, the faults of the one vocabulary per
command word, and its answer to the LAN discovery query, so that the library's tests stand on a
model that is right."""

import os
import socket
import struct
import subprocess
import sys

import pytest
from sim.model import GARBAGE, Model
from sim.received import received
from sim.surface_sim import SurfaceSim, command_word
from sim.timeouts import ANSWER, SILENCE
from sim.udp_responder import ask_discovery


@pytest.fixture
def sim():
    s = SurfaceSim(modules={"1": 28000, "2": 4700}).start()
    yield s
    s.stop()


class Client:
    def __init__(self, sim):
        self.sock = socket.create_connection((sim.host, 5025), timeout=2.0)

    def exchange(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode() + b"\r\n")
        try:
            return self.sock.recv(4096)
        except socket.timeout:
            return None

    def close(self):
        self.sock.close()


@pytest.fixture
def client(sim):
    c = Client(sim)
    yield c
    c.close()


def test_the_simulator_is_a_model_on_the_shared_transport(sim):
    assert isinstance(sim, Model)
    assert sim.device.model is sim


@pytest.mark.parametrize(
    "text, word",
    [
        ("SET_PATTERN_ID_PTR7", "SET_PATTERN_ID_PTR"),
        ("SET_PATTERN1,2,3", "SET_PATTERN"),
        ("SET_PATTERN_DIRECT #3128", "SET_PATTERN_DIRECT"),
        ("GET_PATTERN2", "GET_PATTERN"),
        ("GET_PATTERN_ID_DATA", "GET_PATTERN_ID_DATA"),
        ("SET_RIS_CHANNEL4", "SET_RIS_CHANNEL"),
        ("NOPE 1", "NOPE"),
    ],
)
def test_command_words_are_the_longest_known_prefix(text, word):
    assert command_word(text) == word


def test_state_follows_the_commands(sim, client):
    words = [0x80000000 >> i for i in range(32)]
    assert client.exchange("SET_RIS_CHANNEL2") == b"OK\r\n"
    assert client.exchange("GET_RIS_CHANNEL") == b"2\r\n"
    assert client.exchange("SET_PATTERN" + ",".join(map(str, words))) == b"OK\r\n"
    assert client.exchange("GET_PATTERN2") == ("".join(f"{w:08X}" for w in words) + "\r\n").encode()
    # The binary block writes the selected module's antenna too.
    block = b"SET_PATTERN_DIRECT #3128" + struct.pack("<32I", *range(32)) + b"\r\n"
    assert client.exchange(block) == b"OK\r\n"
    assert sim.antenna[2] == list(range(32))
    # Memory: pointer, store, read, load, erase, per module.
    stored = bytes(range(128))
    assert client.exchange("SET_PATTERN_ID_PTR32767") == b"OK\r\n"
    assert client.exchange(b"SET_PATTERN_ID_DATA#3128" + stored + b"\r\n") == b"OK\r\n"
    assert client.exchange("GET_PATTERN_ID_DATA") == stored.hex().upper().encode() + b"\r\n"
    assert client.exchange("LOAD_PATTERN_ID32767") == b"OK\r\n"
    assert client.exchange("GET_LOADED_ID") == b"32767\r\n"
    assert sim.antenna[2] == list(struct.unpack(">32I", stored))
    assert client.exchange("ERASE_PATTERN_ROM") == b"OK\r\n"
    assert sim.memory[2] == {} and sim.memory[1] == {}
    # Network settings and control.
    assert client.exchange("SET_SUBNET_MASK255,255,0,0") == b"OK\r\n"
    assert client.exchange("GET_SUBNET_MASK") == b"255.255.0.0\r\n"
    assert client.exchange("SET_GATEWAY10,0,0,1") == b"\x00"
    assert client.exchange("SET_IP_MODE1") == b"OK\r\n"
    assert client.exchange("GET_IP_MODE") == b"1\r\n"
    assert client.exchange("SET_EXT_SPI1") == b"OK\r\n"
    assert client.exchange("GET_EXT_SPI") == b"1\r\n"
    assert client.exchange("SET_MODULE_FIND_ME2") == b"OK\r\n"
    assert sim.find_me == 2
    assert sim.block_errors == []


@pytest.mark.parametrize(
    "text",
    [
        "SET_RIS_CHANNEL5",
        "SET_PATTERN_ID_PTR32768",
        "SET_PATTERN_ID_PTR-1",
        "LOAD_PATTERN_ID40000",
        "SET_SUBNET_MASK255.255.0.0",
        "SET_SUBNET_MASK1,2,3",
        "SET_IP_MODE2",
        "SET_PATTERN1,2,3",
        "GET_PATTERN9",
        "SET_EXT_SPI2",
        "UNKNOWN",
    ],
)
def test_malformed_commands_are_rejected(client, text):
    assert client.exchange(text) == b"\xff"


def test_module_records_are_written_with_single_quotes(sim, client):
    reply = client.exchange("GET_FE_INFO").decode()
    assert reply.startswith("{'1': {'module_sn': 'RIS-SIM-28000', 'hw_ver': '1.0'")
    assert "'2': {" in reply and "'antenna_size': [16, 16], 'driver_size': [16, 32]" in reply
    sim.fe_info = "{'1': {'antenna_size': [100000, 100000]}}"  # hostile, as a test sets it
    assert client.exchange("GET_FE_INFO") == b"{'1': {'antenna_size': [100000, 100000]}}\r\n"


@pytest.mark.parametrize("word", ["SET_PATTERN_DIRECT #", "SET_PATTERN_ID_DATA#"])
def test_a_block_is_read_by_its_count_whatever_its_bytes_hold(sim, client, word):
    data = b"\r\n" * 64  # line ends inside the data
    client.sock.sendall(word.encode() + b"3128" + data[:50])  # in two segments
    client.sock.sendall(data[50:] + b"\r\n")
    assert client.sock.recv(16) == b"OK\r\n"
    assert received(sim.received, device=sim.device)[-1] == word.encode() + b"3128" + data + b"\r\n"
    assert sim.block_errors == []


def test_the_count_check_catches_a_block_that_declares_more_than_it_holds(sim, client):
    # Four pattern bytes under the count 128: the device reads 128 bytes (the next commands'
    # included) and finds no command ending after them.
    short = b"SET_PATTERN_ID_DATA#3128" + bytes.fromhex("2D333C0F") + b"\r\n"
    following = b"SET_PATTERN_ID_PTR1\r\n" * 8
    client.sock.sendall(short + following)
    assert client.sock.recv(1) == b"\xff"  # the rest of the line taken into the bad command
    assert len(sim.block_errors) == 1
    assert sim.block_errors[0].startswith("SET_PATTERN_ID_DATA#3128: declared 128 bytes")


@pytest.mark.parametrize(
    "fault, reply",
    [
        (dict(reject=True), b"\xff"),
        (dict(garble=True), GARBAGE),
        (dict(empty=True), b"\r\n"),
        (dict(silent=True), None),
        (dict(refuse=3), b"\xff"),
    ],
)
def test_faults_per_command_word(sim, client, fault, reply):
    sim.fail("GET_RIS_CHANNEL", count=1, **fault)
    client.sock.settimeout(SILENCE if reply is None else ANSWER)
    assert client.exchange("GET_RIS_CHANNEL") == reply
    client.sock.settimeout(ANSWER)
    # The fault held for one command; another word was never affected.
    assert client.exchange("GET_SN") == b"RIS-BOX-01\r\n"


def test_refusal_of_the_integer_reply_and_split_and_oversized_replies(sim, client):
    sim.fail("SET_GATEWAY", refuse=3)
    assert client.exchange("SET_GATEWAY1,2,3,4") == b"\x03"
    sim.fail("GET_FW_VER", split=True)
    assert client.exchange("GET_FW_VER") + client.sock.recv(64) == b"1.0.0\r\n"
    sim.fail("GET_HW_VER", oversize=True)
    data = client.exchange("GET_HW_VER")
    while not data.endswith(b"\r\n"):
        data += client.sock.recv(4096)
    assert len(data) == 1500
    with pytest.raises(ValueError):
        sim.fail("GET_SN", explode=True)


def test_the_box_answers_the_discovery_query_from_its_own_address(sim, loopback_scan):
    record, source = ask_discovery(loopback_scan, sim.host)
    assert record == f"RIS-BOX-01,{sim.host},30".encode()
    assert source == (sim.host, 5025)


def test_the_simulator_starts_on_its_own():
    tests = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    proc = subprocess.Popen(
        [sys.executable, "-m", "sim.surface_sim", "--fw", "0.1.0.6", "--modules", "28000", "4700"],
        cwd=tests,
        stdout=subprocess.PIPE,
        text=True,
    )
    try:
        line = proc.stdout.readline()
        assert line.startswith("surface controller simulator RIS-BOX-01 listening on 127.0.0.")
        host = line.split(" listening on ")[1].split(":")[0]
        with socket.create_connection((host, 5025), timeout=2) as s:
            s.sendall(b"GET_FW_VER\r\n")
            assert s.recv(64) == b"0.1.0.6\r\n"
    finally:
        proc.terminate()
        proc.wait(timeout=10)
