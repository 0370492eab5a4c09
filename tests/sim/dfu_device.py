"""A simulated LAN device for firmware updates: text commands on (host, 5025) while its firmware
runs, a TFTP boot loader on (host, 69) after it was told to enter boot-loader mode and reboot.

The running firmware is a model (:class:`DfuModel`, sim.model) served by the TCP transport: it
answers "QUERY_FW_VERSION" with its version, "IAPEnable 1" with "OK" (and remembers it), and
"SystemReboot" by closing the link. :class:`DfuDevice` puts the device together: the model on
its own loopback address, and the boot loader. After the reboot the device stays away (refuses
connections) for `reboot_s` seconds. With IAP enabled it comes back as a boot loader: no command
link, a TFTP server that takes the image; once an image has arrived whose announced md5 matches,
the device flashes for `flash_s` seconds and comes back running `new_version` (unless
`never_back` is set, or `keep_version` makes it report the old version, as a device whose update
did not take). Without IAP it comes back running the old firmware.

A time of 0 (the default of both) follows the link instead of a clock: the boot loader listens
before the firmware's link is closed, and the firmware is back (listening) before the boot loader
acknowledges the image's last block; the link sees the device gone and back in turn, however
late a loaded machine runs the simulator's threads. A positive time is real seconds on a timer,
for a test of the device's own absence.

Faults of the command link come from the one fault map of sim.model, set per command word (the
text before the first blank: "QUERY_FW_VERSION", "IAPEnable", "SystemReboot") with
:meth:`Model.fail` (``dev.model.fail("QUERY_FW_VERSION", garble=True)``; ``refuse=N`` is the
firmware's "ERR" whatever N), or for the next commands whatever their word
(``dev.model.inject(SILENT)``).

Times are real seconds, kept short: the library's waits run under the test clock.
"""

from __future__ import annotations

import threading
import time
from typing import Callable, Optional

from sim.model import CLOSE, Model
from sim.tcp_device import TcpDevice
from sim.tftp_server import TftpServer, reserve_address


class DfuModel(Model):
    """The running firmware's command vocabulary; `on_reboot` is called when told to reboot."""

    line_replies = True

    def __init__(self, version="1.0.0", on_reboot: Optional[Callable[[], None]] = None):
        super().__init__()
        self.version = version
        self.iap = False
        self.on_reboot = on_reboot

    def handle(self, command: bytes):
        text = command.strip()
        return self.answer(
            text.split(b" ", 1)[0].decode("utf-8", "replace"), lambda: self._usual(text)
        )

    def applies(self, action: str, key) -> bool:
        # The reboot's answer is the end of the link: no bytes to split, delay or leave empty,
        # and a closing in its place would be the same answer.
        return super().applies(action, key) and not (
            key == "SystemReboot" and action in ("split", "late", "empty", "close")
        )

    def refusal(self, code: int, key):
        return "ERR\r\n"

    def _usual(self, word: bytes):
        if word.startswith(b"QUERY_FW_VERSION"):
            return f"{self.version}\r\n"
        if word == b"IAPEnable 1":
            self.iap = True
            return "OK\r\n"
        if word == b"SystemReboot":
            if self.on_reboot is not None:
                self.on_reboot()
            return CLOSE
        return "ERR\r\n"


class DfuDevice:
    def __init__(
        self,
        version="1.0.0",
        new_version="2.0.0",
        reboot_s=0.0,
        flash_s=0.0,
        in_bootloader=False,
        never_back=False,
        keep_version=False,
    ):
        self.new_version = new_version
        self.reboot_s = reboot_s
        self.flash_s = flash_s
        self.never_back = never_back
        self.keep_version = keep_version
        self.flashed = None  # the image bytes written by the boot loader
        self.events: list = []
        self.model = DfuModel(version, on_reboot=self._rebooting)
        self.host, self._locks = reserve_address()
        # The address is reserved above, for both ports; the device only listens on it.
        self.tcp = TcpDevice(model=self.model, host=self.host)
        self.tftp = None
        self._timers: list = []
        # The boot loader is stopped once, by the device coming back or by stop().
        self._tftp_lock = threading.Lock()
        self._threads: list = []
        if in_bootloader:
            self._enter_bootloader()
        else:
            self._start_tcp()

    @property
    def version(self):
        return self.model.version

    @property
    def commands(self):
        return self.tcp.commands

    # ---- states ----

    def _start_tcp(self):
        self.tcp.set_offline(False)
        self.events.append("firmware")

    def _enter_bootloader(self):
        self.events.append("bootloader")
        self.tftp = TftpServer(self.host, on_complete=self._image_arrived)

    def _later(self, seconds, fn):
        t = threading.Timer(seconds, fn)
        t.daemon = True
        self._timers.append(t)
        t.start()

    def _thread(self, fn):
        t = threading.Thread(target=fn, daemon=True)
        self._threads.append(t)
        t.start()

    def _rebooting(self):
        # Gone at once: no new connection reaches the rebooting device.
        self.tcp.set_offline(True)
        if self.reboot_s == 0 and self.model.iap:
            # Up before the link is closed: the link's next step finds the boot loader.
            self.events.append("reboot")
            self._enter_bootloader()
            return
        self._thread(self._reboot)

    def _reboot(self):
        self.tcp.close_connections()
        self.events.append("reboot")
        if self.model.iap:
            self._later(self.reboot_s, self._enter_bootloader)
        else:
            self._later(self.reboot_s, lambda: self.tcp.set_offline(False))

    def _stop_tftp(self):
        with self._tftp_lock:
            tftp, self.tftp = self.tftp, None
        if tftp is not None:
            tftp.stop()

    def _image_arrived(self, transfer):
        if not transfer.md5_matches:
            self.events.append("bad-image")
            return
        self.flashed = bytes(transfer.data)
        self.events.append("flashing")

        def back():
            if not self.never_back:
                if not self.keep_version:
                    self.model.version = self.new_version
                self.model.iap = False
                self._start_tcp()

        if self.flash_s == 0:
            # Called before the last block is acknowledged: the firmware listens before the
            # link hears that the upload is complete. The boot loader's own thread runs this,
            # so another one stops it.
            back()
            self._thread(self._stop_tftp)
        else:
            self._thread(lambda: (time.sleep(self.flash_s), back(), self._stop_tftp()))

    def stop(self):
        for t in self._timers:
            t.cancel()
        for t in list(self._threads):
            t.join(timeout=30)
        self._stop_tftp()
        self.tcp.stop()
        for lock in self._locks:
            lock.close()
