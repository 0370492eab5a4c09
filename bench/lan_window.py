"""A LAN scan over many addresses at once: the scan of N loopback addresses (default 32) in
fast mode, side by side with the length of one listening window measured in the same run (a
scan of a single address). Every address listens in the same window, so the two should differ
by little more than the set-up of N sockets (one thread listens on all of them).

Prints both durations, their difference and their ratio (N addresses / one address).

    .venv/bin/python bench/lan_window.py [--addresses 32] [--runs 3]
"""

import argparse
import os
import statistics
import time

from quelvor._native import _testing
from quelvor.commonkit import ScanMode
from quelvor.linkhub import _LANScanner


def scan_time(addresses, runs):
    _testing.set_network_interfaces([(f"q{i}", a, True) for i, a in enumerate(addresses)])
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        _LANScanner().scan(ScanMode.SCAN_FAST)
        times.append(time.perf_counter() - start)
    _testing.set_network_interfaces(None)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--addresses", type=int, default=32)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    # Loopback addresses of a block of this process's own, so that runs side by side differ.
    block = 100 + os.getpid() % 100
    addresses = [f"127.{block}.0.{2 + i}" for i in range(args.addresses)]
    one = scan_time(addresses[:1], args.runs)
    many = scan_time(addresses, args.runs)
    print(f"scan of 1 address (one window):  {one * 1e3:8.1f} ms")
    print(f"scan of {args.addresses} addresses:          {many * 1e3:8.1f} ms")
    print(f"difference:                      {(many - one) * 1e3:8.1f} ms")
    print(f"ratio ({args.addresses} / 1):                  {many / one:8.3f}")


if __name__ == "__main__":
    main()
