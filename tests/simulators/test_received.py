"""The wait for what a simulated device received (sim.received): the TCP device knows when it has
read everything sent to it, and a record read through the wait is complete."""

import socket
import threading

from sim.received import received, wait_until
from sim.tcp_device import TcpDevice


def client(dev):
    return socket.create_connection(dev.address, timeout=5)


def test_a_command_still_being_handled_is_not_all_read(tcp_device):
    release = threading.Event()
    dev = tcp_device(handler=lambda d, c: release.wait(30) and None)
    sock = client(dev)
    try:
        sock.sendall(b"HOLD\n")
        assert wait_until(lambda: len(dev.commands) == 1)
        assert not dev.has_read_all()  # the reader is busy with the command
        sock.sendall(b"NEXT\n")
        release.set()
        assert received(dev.commands, device=dev) == [b"HOLD\n", b"NEXT\n"]
        assert dev.has_read_all()
    finally:
        sock.close()


def test_a_connection_not_yet_taken_is_not_all_read(tcp_device):
    dev = tcp_device()
    with dev._cond:  # the device cannot take the connection meanwhile
        sock = client(dev)
        sock.sendall(b"QUIET\n")
        assert not dev.has_read_all()
    try:
        # A command without an answer, read in the device's own time.
        assert received(dev.commands, device=dev) == [b"QUIET\n"]
        assert dev.connections == 1
    finally:
        sock.close()


def test_commands_sent_without_waiting_are_all_in_the_record(tcp_device):
    dev = tcp_device()  # silent: nothing tells the client that a command was read
    socks = [client(dev) for _ in range(3)]
    try:
        for i, sock in enumerate(socks):
            sock.sendall(b"".join(b"C%d-%d\n" % (i, n) for n in range(50)))
        got = received(dev.commands, device=dev)
        assert sorted(got) == sorted(b"C%d-%d\n" % (i, n) for i in range(3) for n in range(50))
    finally:
        for sock in socks:
            sock.close()


def test_a_stopped_device_has_read_all():
    dev = TcpDevice().start()
    sock = client(dev)
    sock.sendall(b"X\n")
    assert received(dev.commands, 1) == [b"X\n"]
    sock.close()
    dev.stop()
    assert dev.has_read_all()


class Unaware:
    """A transport that cannot tell whether it has read all: the record must settle."""


def test_without_the_transports_word_the_record_must_settle():
    record = []

    def growing():  # an entry more at each of the first five looks
        if len(record) < 5:
            record.append(len(record))
        return record

    assert received(growing, 1, device=Unaware()) == [0, 1, 2, 3, 4]


def test_the_deadline_gives_the_record_as_it_stands():
    record = [1]
    assert received(record, 2, timeout=0.05) == [1]
    assert received(lambda: len(record), 2, timeout=0.05) == 1
