"""A scripted TFTP server for upload tests: it takes write requests on (host, 69), records every
packet of every transfer, and can be told to misbehave.

Each write request gets its own transfer port, as RFC 1350 asks. The server answers a request
with an option acknowledgement of the options it knows (blksize, tsize, and the boot loader's
md5 announcement), or with a plain acknowledgement when told to ignore options. Received data
is kept per transfer, in order; a transfer is complete once its short last block arrived.

Faults, set on the server object before the upload (each is used by the next transfer):
    silent           no answer to requests at all
    plain_ack        ACK 0 instead of an option acknowledgement
    drop_acks        block numbers whose first acknowledgement is not sent
    error_at         (block, code, message): an ERROR packet in place of that block's ACK
    stop_at          block number from which no acknowledgement is sent any more
    duplicate_acks   every acknowledgement is sent twice
    ack_delay        seconds the server waits before each acknowledgement of a data block
    oack_blksize     the blksize value the acknowledgement offers (e.g. larger than asked)
    stray_ack_first  (block, lead): an ACK of that block sent to the client from another port of
                     the server's address, lead seconds before the first reply (counted in
                     strays_sent)

Addresses: a server takes a free loopback address 127.0.0.N and reserves it (port 69 and the
device port 5025) against the simulators of other tests, so a device simulator can share it.
"""

from __future__ import annotations

import hashlib
import socket
import struct
import threading
import time
from dataclasses import dataclass, field
from typing import Optional

from sim.tcp_device import PORT as DEVICE_PORT
from sim.tcp_device import _reserve, loopback_candidates

TFTP_PORT = 69
RRQ, WRQ, DATA, ACK, ERROR, OACK = 1, 2, 3, 4, 5, 6


@dataclass
class Transfer:
    filename: str
    mode: str
    options: list  # (name, value) pairs in request order
    client: tuple
    blksize: int = 512
    data: bytearray = field(default_factory=bytearray)
    blocks: list = field(default_factory=list)  # block numbers as received, repeats included
    complete: bool = False
    error: Optional[str] = None

    def option(self, name):
        for k, v in self.options:
            if k.lower() == name:
                return v
        return None

    @property
    def md5_matches(self) -> bool:
        return self.option("md5") == hashlib.md5(bytes(self.data)).hexdigest()


def parse_request(packet: bytes):
    fields = packet[2:].split(b"\x00")[:-1]
    name, mode = fields[0].decode(), fields[1].decode()
    opts = [(fields[i].decode(), fields[i + 1].decode()) for i in range(2, len(fields) - 1, 2)]
    return name, mode, opts


def _udp_free(host, port):
    """True when nothing (another process's server, or one on the any address) holds the
    datagram port on host."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.bind((host, port))
        return True
    except OSError:
        return False
    finally:
        probe.close()


def reserve_address(ports=(TFTP_PORT, DEVICE_PORT)):
    """A free loopback address, with the reservations of the given ports."""
    for host in loopback_candidates():
        locks = []
        for p in ports:
            lock = _reserve(host, p)
            if lock is None:
                break
            locks.append(lock)
        if len(locks) == len(ports) and _udp_free(host, TFTP_PORT):
            return host, locks
        for lock in locks:
            lock.close()
    raise RuntimeError("no free loopback address")


class TftpServer:
    def __init__(self, host: Optional[str] = None, reservations=None, on_complete=None):
        self._locks = list(reservations or [])
        if host is None:
            host, self._locks = reserve_address()
        self.host = host
        self.on_complete = on_complete
        self.transfers: list[Transfer] = []
        self.requests = 0
        self.silent = False
        self.plain_ack = False
        self.drop_acks: set = set()
        self.error_at = None
        self.stop_at: Optional[int] = None
        self.duplicate_acks = False
        self.ack_delay = 0.0
        self.oack_blksize: Optional[str] = None
        self.stray_ack_first: Optional[tuple] = None
        self.strays_sent = 0
        self._stop = threading.Event()
        self._cond = threading.Condition()
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._sock.bind((host, TFTP_PORT))
        self._sock.settimeout(0.1)
        self._threads = [threading.Thread(target=self._listen, daemon=True)]
        self._threads[0].start()

    def stop(self):
        self._stop.set()
        for t in list(self._threads):
            t.join(timeout=5)
        self._sock.close()
        for lock in self._locks:
            lock.close()
        self._locks = []

    def wait_complete(self, count: int = 1, timeout: float = 10.0) -> bool:
        with self._cond:
            return self._cond.wait_for(
                lambda: sum(t.complete for t in self.transfers) >= count, timeout
            )

    @property
    def last(self) -> Transfer:
        return self.transfers[-1]

    # ---- serving ----

    def _listen(self):
        while not self._stop.is_set():
            try:
                packet, client = self._sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if len(packet) < 2 or struct.unpack(">H", packet[:2])[0] != WRQ:
                continue
            self.requests += 1
            if self.silent:
                continue
            name, mode, opts = parse_request(packet)
            t = Transfer(name, mode, opts, client)
            with self._cond:
                self.transfers.append(t)
            th = threading.Thread(target=self._serve, args=(t,), daemon=True)
            th.start()
            self._threads.append(th)

    def _serve(self, t: Transfer):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((self.host, 0))
        s.settimeout(0.05)
        faults = dict(
            plain=self.plain_ack,
            drop=set(self.drop_acks),
            error=self.error_at,
            stop=self.stop_at,
            dup=self.duplicate_acks,
            delay=self.ack_delay,
            stray=self.stray_ack_first,
        )
        try:
            self._run(s, t, faults)
        finally:
            s.close()
            with self._cond:
                self._cond.notify_all()

    def _send_ack(self, s, t, block, dup):
        pkt = struct.pack(">HH", ACK, block)
        s.sendto(pkt, t.client)
        if dup:
            s.sendto(pkt, t.client)

    def _run(self, s, t: Transfer, faults):
        known = [(k, v) for k, v in t.options if k.lower() in ("blksize", "tsize", "md5")]
        if faults["plain"] or not known:
            first = struct.pack(">HH", ACK, 0)
        else:
            body = b""
            for k, v in known:
                if k.lower() == "blksize":
                    t.blksize = int(v)
                    if self.oack_blksize is not None:
                        v = self.oack_blksize
                body += k.encode() + b"\x00" + v.encode() + b"\x00"
            first = struct.pack(">H", OACK) + body
        if faults["stray"]:
            block, lead = faults["stray"]
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as stray:
                stray.bind((self.host, 0))
                stray.sendto(struct.pack(">HH", ACK, block), t.client)
            self.strays_sent += 1
            time.sleep(lead)
        s.sendto(first, t.client)
        last_reply = first
        expected = 1
        idle = 0.0
        while not self._stop.is_set():
            try:
                packet, addr = s.recvfrom(65536)
            except socket.timeout:
                idle += 0.05
                if idle > 20:
                    t.error = "client went silent"
                    return
                continue
            idle = 0.0
            if addr != t.client or len(packet) < 4:
                continue
            op, block = struct.unpack(">HH", packet[:4])
            if op == ERROR:
                t.error = packet[4:-1].decode(errors="replace")
                return
            if op != DATA:
                continue
            t.blocks.append(block)
            if block != expected % 65536:
                s.sendto(last_reply, t.client)  # a repeat of the previous block
                continue
            if faults["error"] and faults["error"][0] == block:
                _, code, msg = faults["error"]
                s.sendto(struct.pack(">HH", ERROR, code) + msg.encode() + b"\x00", t.client)
                t.error = msg
                return
            if faults["stop"] is not None and block >= faults["stop"]:
                continue
            payload = packet[4:]
            t.data += payload
            expected += 1
            last_reply = struct.pack(">HH", ACK, block)
            final = len(payload) < t.blksize
            if final:
                # The image is complete before the client hears so.
                with self._cond:
                    t.complete = True
                    self._cond.notify_all()
                if self.on_complete:
                    self.on_complete(t)
            if block in faults["drop"]:
                faults["drop"].discard(block)
            else:
                if faults["delay"]:
                    time.sleep(faults["delay"])
                self._send_ack(s, t, block, faults["dup"])
            if final:
                # Linger a while for a repeated last block whose acknowledgement was lost.
                linger_until = time.monotonic() + 1.5
                while time.monotonic() < linger_until and not self._stop.is_set():
                    try:
                        packet, addr = s.recvfrom(65536)
                    except socket.timeout:
                        continue
                    if addr == t.client:
                        self._send_ack(s, t, block, False)
                return
