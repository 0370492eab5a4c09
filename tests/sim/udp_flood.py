"""A flood of forged discovery replies, as fast as one process sends them.

Every datagram is a distinct well-formed scan record "<tag>-<n>,<source>,5", sent from the
loopback address `source` to (host, port) without waiting for any query: what a host of the
network that forges replies sends a scanning interface. The flood is bounded: it stops by itself
after `count` datagrams or `seconds` seconds, whichever comes first. Only loopback addresses
are accepted, at both ends.

It prints "ready" once its first datagram went out, and the number it sent when it ends:
    python tests/sim/udp_flood.py --source 127.1.2.201 --to 127.1.2.1:7025 --tag A
"""

import argparse
import ipaddress
import socket
import sys
import time


def loopback(address):
    if not ipaddress.ip_address(address).is_loopback:
        raise SystemExit(f"not a loopback address: {address}")
    return address


def flood(source, host, port, tag, count, seconds):
    """Sends until count datagrams went out or seconds passed; gives the number sent."""
    sent = 0
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((source, 0))
        end = time.monotonic() + seconds
        while sent < count:
            try:
                s.sendto(f"{tag}-{sent},{source},5".encode(), (host, port))
            except OSError:
                pass  # nobody listening yet (a port unreachable reported back): go on
            sent += 1
            if sent == 1:
                print("ready", flush=True)
            if sent % 256 == 0 and time.monotonic() >= end:
                break
    return sent


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--source", required=True, help="loopback address the datagrams come from")
    p.add_argument("--to", required=True, help="HOST:PORT, a loopback address")
    p.add_argument("--tag", default="FLOOD", help="serial-number prefix of the records")
    p.add_argument("--count", type=int, default=2_000_000)
    p.add_argument("--seconds", type=float, default=3.0)
    args = p.parse_args(argv)
    host, port = args.to.rsplit(":", 1)
    sent = flood(
        loopback(args.source), loopback(host), int(port), args.tag, args.count, args.seconds
    )
    print(sent, flush=True)


if __name__ == "__main__":
    sys.exit(main())
