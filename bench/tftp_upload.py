"""A 4 MB image upload with 512-byte blocks to the scripted TFTP server, side by side with
(a) the lock-step limit: the number of blocks times the loopback UDP round trip of one
516-byte datagram measured against the same server process, and (b) the tftpy client from the
package index uploading the same bytes to the same server, in the same run.

Prints the median of each and the ratios; the goals are at most 1.2 times the limit and
faster than tftpy. The server runs in a process of its own, as a device would; the sides
alternate in rounds, so load on the machine hits them alike. Both processes are pinned to one
processor (the first this process may use, or --cpu).

    .venv/bin/python bench/tftp_upload.py [--rounds 5] [--size 4194304]
"""

import argparse
import hashlib
import logging
import multiprocessing
import os
import socket
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from quelvor._native import _testing  # noqa: E402
from sim.tftp_server import TftpServer  # noqa: E402

ECHO_PORT = 6969


def serve(ready, stop, cpu):
    """The server's process: the scripted TFTP server and a datagram echo on its address."""
    os.sched_setaffinity(0, {cpu})
    server = TftpServer()
    echo = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    echo.bind((server.host, ECHO_PORT))
    echo.settimeout(0.1)
    ready.put(server.host)
    while not stop.is_set():
        try:
            data, addr = echo.recvfrom(2048)
        except socket.timeout:
            continue
        echo.sendto(data[:4], addr)  # an acknowledgement is 4 bytes
    echo.close()
    server.stop()


def round_trip(host, count=2000):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(2)
    packet = b"\x00\x03\x00\x01" + bytes(512)
    times = []
    for _ in range(count):
        start = time.perf_counter()
        s.sendto(packet, (host, ECHO_PORT))
        s.recvfrom(64)
        times.append(time.perf_counter() - start)
    s.close()
    return statistics.median(times)


def library_upload(host, data):
    opts = [("blksize", "512"), ("tsize", str(len(data))), ("md5", hashlib.md5(data).hexdigest())]
    start = time.perf_counter()
    _testing.tftp_upload(host, 69, opts, "hello.txt", data, 5.0)
    return time.perf_counter() - start


def tftpy_upload(host, path, size):
    import tftpy

    client = tftpy.TftpClient(host, 69, options={"blksize": 512, "tsize": size})
    start = time.perf_counter()
    client.upload("hello.txt", path, timeout=5)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--size", type=int, default=4 * 1024 * 1024)
    parser.add_argument("--cpu", type=int, default=min(os.sched_getaffinity(0)))
    args = parser.parse_args()
    os.sched_setaffinity(0, {args.cpu})
    logging.getLogger("tftpy").setLevel(logging.WARNING)
    data = os.urandom(args.size)
    image = tempfile.NamedTemporaryFile(suffix=".bin")  # tftpy reads its input from a file
    image.write(data)
    image.flush()
    blocks = args.size // 512 + 1

    ready, stop = multiprocessing.Queue(), multiprocessing.Event()
    server = multiprocessing.Process(target=serve, args=(ready, stop, args.cpu), daemon=True)
    server.start()
    host = ready.get(timeout=30)
    try:
        ours, theirs, limits = [], [], []
        for _ in range(args.rounds):
            limits.append(blocks * round_trip(host))
            ours.append(library_upload(host, data))
            theirs.append(tftpy_upload(host, image.name, len(data)))
    finally:
        stop.set()
        server.join(timeout=10)

    lib, ref, limit = statistics.median(ours), statistics.median(theirs), statistics.median(limits)
    print(
        f"upload of {args.size} bytes in {blocks} blocks, {args.rounds} rounds (processor {args.cpu})"
    )
    print(f"library client median:        {lib:8.3f} s")
    print(f"lock-step limit (blocks x rtt): {limit:6.3f} s")
    print(f"tftpy client median:          {ref:8.3f} s")
    print(f"ratio library / limit:        {lib / limit:8.3f}")
    print(f"ratio library / tftpy:        {lib / ref:8.3f}")


if __name__ == "__main__":
    main()
