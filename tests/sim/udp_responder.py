"""A LAN device population that answers the discovery query over UDP.

The responder listens on (host, 5025) and answers every query datagram b"IP? \\n\\r" with its
configured reply datagrams, sent back to the query's source address and port. It records every
query it handled (the bytes and the source address). Replies are bytes or text (sent as UTF-8), so
a test can send trailing NULs, invalid UTF-8 or datagrams longer than the scanner's buffer.

Only queries whose source address is in `answer_to` are handled; everything else is ignored and
never answered, so a responder listening on 0.0.0.0 never sends to a real network. The default is
the loopback range.

Run as a program (used inside a network namespace), it prints "ready" once it listens, serves
until its standard input closes, then prints the handled queries as one JSON line:
    python -m sim.udp_responder --answer-to 198.51.100.0/24 --reply "SN1,198.51.100.2,5"
"""

import argparse
import ipaddress
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

QUERY = b"IP? \n\r"
PORT = 5025


def route_device(source):
    """The network device a broadcast from ``source`` leaves through (None when unknown): a test
    scans from a loopback address only where this is "lo"."""
    if shutil.which("ip") is None:
        return None
    # Without the sanitizer runtime that a sanitizer run preloads into this interpreter.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    out = subprocess.run(
        ["ip", "-o", "route", "get", "255.255.255.255", "from", source],
        capture_output=True,
        text=True,
        check=False,
        env=env,
    ).stdout.split()
    return out[out.index("dev") + 1] if "dev" in out else None


def ask_discovery(scan_from, device, timeout=2.0):
    """Broadcasts the discovery query from the loopback address ``scan_from`` and gives the
    answer that comes from ``device``'s address, with its source: (record, (address, port)).
    Answers of other devices on loopback (simulators left running) are passed over; socket.timeout
    when the device does not answer in time."""
    deadline = time.monotonic() + timeout
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        s.bind((scan_from, 0))
        s.sendto(QUERY, ("255.255.255.255", PORT))
        while True:
            s.settimeout(max(deadline - time.monotonic(), 0.001))
            record, source = s.recvfrom(256)
            if source[0] == device:
                return record, source


def _as_bytes(reply):
    return reply.encode("utf-8") if isinstance(reply, str) else bytes(reply)


class UdpResponder:
    """Answers discovery queries with the datagrams in `replies`.

    host, port: where it listens; the limited broadcast reaches only a socket bound to the any
        address (a socket bound to one address does not receive it).
    replies: the datagrams sent for each query (list of bytes or str).
    reply_from: the address replies are sent from (a loopback address stands for the device's
        own address); None sends them from the listening socket.
    answer_to: addresses or networks (text) whose queries are handled.
    silent: records queries without answering them.
    poll: how long the serving thread waits for a datagram before it looks whether to stop
        (stop() takes up to that long).
    burst: (size, gap): the replies go out in groups of `size` datagrams, `gap` seconds apart
        (devices answering at about the same time); None sends them all at once.
    """

    def __init__(
        self,
        replies=(),
        host="0.0.0.0",
        port=PORT,
        *,
        reply_from=None,
        answer_to=("127.0.0.0/8",),
        silent=False,
        poll=0.05,
        burst=None,
    ):
        self.replies = [_as_bytes(r) for r in replies]
        self.silent = silent
        self._poll = poll
        self._burst = burst
        self.queries = []  # (bytes, (ip, port)) in arrival order
        self._networks = [ipaddress.ip_network(n, strict=False) for n in answer_to]
        self._lock = threading.Condition()
        self._stop = threading.Event()
        self._sock = self._open(host, port)
        self._out = self._sock
        if reply_from is not None:
            self._out = self._open(reply_from, port)
        self._thread = threading.Thread(target=self._serve, name="udp-responder", daemon=True)

    @staticmethod
    def _open(host, port):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        # Several responders (the listener and a reply socket) share the port.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((host, port))
        return s

    def set_replies(self, replies):
        with self._lock:
            self.replies = [_as_bytes(r) for r in replies]

    def start(self):
        self._sock.settimeout(self._poll)
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        if self._thread.is_alive():
            self._thread.join()
        self._sock.close()
        if self._out is not self._sock:
            self._out.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def wait_queries(self, count, timeout=5.0):
        """Waits until `count` queries were handled; False if that did not happen in time."""
        with self._lock:
            return self._lock.wait_for(lambda: len(self.queries) >= count, timeout)

    def sources(self):
        with self._lock:
            return [src for _, src in self.queries]

    def _answers(self, ip):
        addr = ipaddress.ip_address(ip)
        return any(addr in n for n in self._networks)

    def _serve(self):
        while not self._stop.is_set():
            try:
                data, src = self._sock.recvfrom(2048)
            except socket.timeout:
                continue
            except OSError:
                if self._stop.is_set():
                    return
                raise
            if not self._answers(src[0]):
                continue
            with self._lock:
                self.queries.append((data, src))
                replies = [] if self.silent or data != QUERY else list(self.replies)
                self._lock.notify_all()
            for i, r in enumerate(replies):
                if self._burst and i and i % self._burst[0] == 0:
                    time.sleep(self._burst[1])
                self._out.sendto(r, src)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--host", default="0.0.0.0")
    p.add_argument("--port", type=int, default=PORT)
    p.add_argument("--reply", action="append", default=[], help="reply datagram text")
    p.add_argument("--answer-to", action="append", default=[], help="address or network")
    args = p.parse_args(argv)
    responder = UdpResponder(
        args.reply, args.host, args.port, answer_to=args.answer_to or ("127.0.0.0/8",)
    )
    with responder:
        print("ready", flush=True)
        sys.stdin.read()
    print(
        json.dumps([[d.decode("latin-1"), list(src)] for d, src in responder.queries]), flush=True
    )


if __name__ == "__main__":
    main()
