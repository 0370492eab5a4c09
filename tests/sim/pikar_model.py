"""The USB converter module behind the fake USB-to-SPI bridge, as a test controls it.

The fake bridge library (fake_ft4222.c) is loaded into the process under test, so the module's
model lives there, in C: it answers each query with the reply set for its command id and keeps
what the module's writes change (frequency, reference configuration, and the reference lock
following it). :class:`PikarModule` describes a module in the test's terms and writes its
replies into the fake.

Faults of the module come from the one fault map of sim.model, set per query (its name in
QUERY_IDS, or its command id) with :meth:`PikarModule.fail`, for the next ``count`` reads of it
(None: every one) once ``after`` more went through. The words a module's SPI frames can carry
apply: ``silent`` (a frame of zero bytes: the module does not drive the line), ``garble`` (bytes
that are no frame of the module), ``refuse=N`` (the return code N), ``reply="text"`` (the text's
bytes as the answer), ``empty`` (the frame ends after its header), ``close`` (the bridge drops
the transfer, as when unplugged); the others (a frame's length is the host's, it comes at once,
and it carries no line or JSON) are refused. The bridge's own faults (a NAK of a write or a read,
a wrong echoed id, short frames, failing adapter calls) are the fake's settings
(``fake_bridge.set``, ``fake_bridge.fail``).

Typical use::

    module = PikarModule(fw=(1, 2, 3, 0)).attach(fake_bridge)      # bridge "PKR01"
    fd.scanDevices(...)                                             # finds "PKR01-4410"
    module.state = (0, 17, 0); module.install()                     # PLO unlocked now
    module.fail("fw", count=1, refuse=3)                            # the next read refused
    fake_bridge.set(module.serial, wrong_echo=1)                    # the next read's echo is wrong

Multi-byte values are little-endian, frequencies in kHz, as the module's wire carries them.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional

from sim.model import Model, as_key

__all__ = ["PikarModule", "QUERY_IDS", "DESCRIPTION"]

#: The description a module's bridge reports (the USB scan looks for it).
DESCRIPTION = b"Pikar-4410"

#: The module's query ids by what they read.
QUERY_IDS = {
    "dev_type": 0x1000,
    "sn": 0x1001,
    "hw": 0x1010,
    "fw": 0x1020,
    "capability": 0x1030,
    "range": 0x1031,
    "all_status": 0x1040,
    "sys_status": 0x1041,
    "lo_status": 0x1042,
    "ref_status": 0x1043,
    "freq": 0x1100,
    "ref_config": 0x1200,
}


def u32(value: int) -> bytes:
    return int(value).to_bytes(4, "little")


@dataclass(eq=False)
class PikarModule(Model):
    serial: str = "PKR01"
    location: int = 17
    dev_type: int = 7
    sn: bytes = b"PIKAR-000001\x00\x00\x00\x00"
    hw: tuple = (3, 1)
    fw: tuple = (1, 2, 3, 0)
    #: LO capability and available range (kHz).
    capability: tuple = (5_000_000, 50_000_000)
    lo_range: tuple = (6_000_000, 45_000_000)
    freq: int = 28_000_000
    #: Firmware state values: system, PLO lock, reference lock (17: a fault).
    state: tuple = (0, 0, 0)
    #: Reference configuration: source byte, index byte.
    ref_config: tuple = (0, 0)
    ref_follows: bool = True
    bridge: Optional[object] = None

    #: The words a module's frames cannot carry (see the module's description).
    not_applicable = (
        "reset", "reject", "oversize", "split", "late", "chatter", "data", "malformed",
    )  # fmt: skip

    def __post_init__(self):
        state = self.state  # the firmware states, not the base's free state map
        Model.__init__(self)
        self.state = state
        self._fault_ids: set = set()

    def fail(self, key, count: Optional[int] = None, after: int = 0, **kind) -> None:
        """Sets a fault of the one fault map on the reads of one query (by name or id); the fake
        bridge carries it out (see the module's description)."""
        key, fault = self.checked_fault(key, count, after, **kind)
        cmd_id = self._id(key)
        if self.bridge is None:
            raise ValueError("the module is not attached to a bridge yet (attach it first)")
        self.bridge.id_fault(
            self.serial,
            cmd_id,
            fault.action,
            code=fault.value if fault.action == "refuse" else 0,
            payload=fault.value.encode() if fault.action == "reply" else b"",
            count=-1 if count is None else count,
            after=after,
        )
        self._fault_ids.add(cmd_id)

    def clear_faults(self, key=None) -> None:
        ids = set(self._fault_ids) if key is None else {self._id(as_key(key))}
        for cmd_id in ids:
            self.bridge.id_fault(self.serial, cmd_id, None)
        self._fault_ids -= ids

    @staticmethod
    def _id(key) -> int:
        if isinstance(key, str) and key not in QUERY_IDS:
            raise ValueError(f"no query {key!r} of the module (QUERY_IDS names them)")
        return QUERY_IDS[key] if isinstance(key, str) else int(key)

    @property
    def sn_text(self) -> str:
        """The serial number of the scan record and the service ("<bridge serial>-4410")."""
        return self.serial + "-4410"

    def attach(self, bridge) -> "PikarModule":
        """Adds the module's bridge to the fake's device list and installs the model."""
        self.bridge = bridge
        bridge.add_device(DESCRIPTION, self.serial.encode(), self.location)
        return self.install()

    def replies(self) -> dict:
        sys_state, plo, ref = self.state
        return {
            QUERY_IDS["dev_type"]: bytes([self.dev_type]),
            QUERY_IDS["sn"]: bytes(self.sn),
            QUERY_IDS["hw"]: bytes(self.hw),
            QUERY_IDS["fw"]: bytes(self.fw),
            QUERY_IDS["capability"]: u32(self.capability[0]) + u32(self.capability[1]),
            QUERY_IDS["range"]: u32(self.lo_range[0]) + u32(self.lo_range[1]),
            QUERY_IDS["all_status"]: bytes([sys_state, plo, ref, 0]),
            QUERY_IDS["sys_status"]: bytes([sys_state]),
            QUERY_IDS["lo_status"]: bytes([plo]),
            QUERY_IDS["ref_status"]: bytes([ref]),
            QUERY_IDS["freq"]: u32(self.freq),
            QUERY_IDS["ref_config"]: bytes(self.ref_config),
        }

    def install(self) -> "PikarModule":
        """Writes every reply of the description into the fake (after a change of a field)."""
        self.bridge.set(self.serial, model=1, ref_follows=int(self.ref_follows))
        for cmd_id, payload in self.replies().items():
            self.bridge.reply(self.serial, cmd_id, payload)
        return self

    def reply(self, what: str, payload: bytes):
        """One reply replaced, by name (see QUERY_IDS): a short or long one, say."""
        self.bridge.reply(self.serial, QUERY_IDS[what], payload)

    def current(self, what: str) -> Optional[bytes]:
        """The reply the module gives now (after the writes it took)."""
        return self.bridge.model_reply(self.serial, QUERY_IDS[what])

    def frames(self) -> list:
        """The frames the library wrote to the module, in order (probes and read requests
        left out): the command frames alone."""
        return [f for f in self.bridge.transfers() if f[:2] != b"\x00\x2f"]


def main(argv=None):
    """A session with a module behind the fake bridge: the service finds it through the USB scan
    and makes its object. Run with ``python -i`` to go on interactively with `fd`, `sn` and
    `module`; without it, the scan and the creation are shown and the process ends."""
    import argparse
    import os
    import tempfile

    from sim.fake_ft4222 import LIBRARY_ENV, FakeBridge, fake_library_path
    from sim.sample_tables import add_tables_option, prepare_root

    p = argparse.ArgumentParser(
        description="A USB converter module on the fake USB-to-SPI bridge, in this process."
    )
    add_tables_option(
        p, "no table file: the module reads none; the session's service uses this root"
    )
    args = p.parse_args(argv)

    path = fake_library_path()
    os.environ[LIBRARY_ENV] = path  # the library loads the fake bridge in its place
    bridge = FakeBridge(path)
    bridge.reset()
    module = PikarModule().attach(bridge)

    from quelvor.frontdesk import FrontDesk
    from quelvor.QRNPublic import DevInterface

    if args.tables:
        root = str(prepare_root(args.tables).parent)
    else:
        root = tempfile.mkdtemp(prefix="quelvor-pikar-")
    fd = FrontDesk(working_root=root)
    print("USB scan:", fd.scanDevices(DevInterface.USB).RetData, flush=True)
    sn = module.sn_text
    print(f"initDev({sn!r}):", fd.initDev(sn))
    print(f"fd.getUDFreq({sn!r}):", fd.getUDFreq(sn))
    print("module (its replies: module.reply, faults: module.bridge.set), fd and sn are yours.")
    return fd, sn, module


if __name__ == "__main__":
    fd, sn, module = main()
