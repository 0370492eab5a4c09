"""The base of a simulated LAN device: a model served by a TCP server on its loopback address
(``host``, or the next free one) that answers the discovery query with its record
``"<sn>,<host>,<dev_type>"`` (none when ``dev_type`` is None).

A subclass holds ``sn``, ``host`` and ``dev_type`` and calls :meth:`LanModel.serve_on_lan` once
its state is set up; ``start``/``stop`` (or ``with sim:``) bring the server and the responder up
and down; ``serve_until_interrupted`` is a simulator's command line.
"""

from __future__ import annotations

from typing import Optional

from sim.model import Model, serve_until_interrupted
from sim.tcp_device import TcpDevice
from sim.udp_responder import UdpResponder


class LanModel(Model):
    sn: str
    host: Optional[str]
    dev_type: Optional[int]

    def serve_on_lan(self) -> None:
        """The TCP server of this model; the discovery responder comes with ``start``."""
        self.device = TcpDevice(model=self, host=self.host)
        self._responder: Optional[UdpResponder] = None

    def answers_discovery(self) -> bool:
        return self.dev_type is not None

    def start(self):
        self.device.start()
        self.host = self.device.host
        if self.answers_discovery():
            record = f"{self.sn},{self.host},{self.dev_type}"
            # A short poll: a test stops many devices, each waiting for its responder.
            self._responder = UdpResponder([record], reply_from=self.host, poll=0.005).start()
        return self

    def stop(self) -> None:
        if self._responder is not None:
            self._responder.stop()
            self._responder = None
        self.device.stop()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def serve_until_interrupted(self, name: str) -> None:
        """Starts, says where it listens and what it answers the discovery query with, and
        serves until Ctrl-C."""
        self.start()
        print(
            f"{name} {self.sn} listening on {self.host}:5025, answering discovery as "
            f"{self.sn},{self.host},{self.dev_type} (Ctrl-C ends)",
            flush=True,
        )
        serve_until_interrupted(self.stop)
