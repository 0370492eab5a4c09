"""A bare receive with a large size for a short reply: _TCPConn.recvRawBytes(64 MiB) for a
7-byte reply, side by side with Python's sock.recv(64 MiB) on a socket to the same device in
the same run. The device (tests/sim) runs in this process and answers each "R" with 7 bytes.

Prints the median time of each side and their ratio (library / socket).

    .venv/bin/python bench/recv_large.py [--calls 200] [--size 67108864]
"""

import argparse
import os
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from quelvor.linkhub import _TCPConn  # noqa: E402
from sim.tcp_device import TcpDevice  # noqa: E402

REPLY = b"7 bytes"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=200)
    parser.add_argument("--size", type=int, default=64 << 20)
    args = parser.parse_args()
    with TcpDevice({"R": REPLY}).start() as dev:
        conn = _TCPConn(dev.host)
        assert conn.initConnection()
        sock = socket.create_connection(dev.address)
        library, plain = [], []
        for _ in range(args.calls):
            conn.sendRawBytes(b"R\n")
            dev.wait_for(lambda d: d.chunks and True)
            start = time.perf_counter()
            data = conn.recvRawBytes(args.size)
            library.append(time.perf_counter() - start)
            assert data == REPLY, data
            sock.sendall(b"R\n")
            start = time.perf_counter()
            data = sock.recv(args.size)
            plain.append(time.perf_counter() - start)
            assert data == REPLY, data
        sock.close()
        conn.closeConnection()
    lib, raw = statistics.median(library), statistics.median(plain)
    print(f"receive size: {args.size} bytes, reply: {len(REPLY)} bytes, calls: {args.calls}")
    print(f"_TCPConn.recvRawBytes median: {lib * 1e6:9.1f} us")
    print(f"socket.recv median:           {raw * 1e6:9.1f} us")
    print(f"ratio (library / socket):     {lib / raw:9.3f}")


if __name__ == "__main__":
    main()
