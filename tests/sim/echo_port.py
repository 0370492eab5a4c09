"""A device that answers each line with "echo:" and the line, on a pseudo-terminal: the device
behind a COM port for the Windows tests of the serial port class under wine, which shows a link
in its prefix's dosdevices folder ("com40" -> /dev/pts/N) to a Windows program as the port COM40.

    python -m sim.echo_port <link folder> <link name> <seconds>

It serves for at most the given seconds (the test command ends it sooner) and prints "ready"
once the link is in place.
"""

from __future__ import annotations

import sys
import time

from sim.model import Model
from sim.pty_device import PtyDevice


class EchoModel(Model):
    """Answers each line with "echo:" and the line, its line end included. Faults of the one
    fault map are set per line (its text without the line end); an echo device has no refusal
    of its own, so ``reject`` and ``refuse`` do not apply."""

    line_end = b"\n"
    line_replies = True
    not_applicable = ("reject", "refuse", "data", "malformed")

    def handle(self, command: bytes):
        key = command.strip().decode("utf-8", "replace")
        return self.answer(key, lambda: b"echo:" + command)


def main(argv: list[str]) -> int:
    folder, name, seconds = argv[0], argv[1], float(argv[2])
    device = PtyDevice(folder, name, ident=None, model=EchoModel())
    print("ready", flush=True)
    try:
        time.sleep(seconds)
    except KeyboardInterrupt:
        pass
    finally:
        device.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
