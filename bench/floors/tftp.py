"""TFTP floors: the compiled lock-step client (tftp_lockstep.c) and a compiled server to upload
to (tftpd-hpa, which the test suite uses as the real server), each pinned to a processor when
one is given.
"""

import os
import subprocess
import sys
import time

from floors import TESTS, build

if TESTS not in sys.path:
    sys.path.insert(0, TESTS)

from sim.tftp_server import reserve_address  # noqa: E402

TFTPD = "/usr/sbin/in.tftpd"


def _pinned(cpu):
    return ["taskset", "-c", str(cpu)] if cpu is not None else []


def lockstep_upload(host, path, remote, options, timeout=5.0, cpu=None, port=69,
                    connected=False):  # fmt: skip
    """Uploads the file with the compiled client; (blocks, blocks sent again, seconds), the
    seconds measured by the client from its request to the last acknowledgement. `connected`:
    the blocks go over a socket connected to the server's transfer port."""
    args = [build("tftp_lockstep.c"), *(["--connect"] if connected else []), host, str(port),
            path, remote, str(timeout)]  # fmt: skip
    for name, value in options:
        args += [name, value]
    out = subprocess.run(_pinned(cpu) + args, check=True, capture_output=True, text=True).stdout
    blocks, resent, seconds = out.split()
    return int(blocks), int(resent), float(seconds)


class CompiledServer:
    """tftpd-hpa on a free loopback address of its own, port 69, storing uploads in `folder`.
    `available()` says whether it can run here (installed, and root to bind port 69)."""

    def __init__(self, folder, cpu=None):
        self.host, self._locks = reserve_address()
        os.chmod(folder, 0o777)
        self._proc = subprocess.Popen(
            _pinned(cpu) + [TFTPD, "-L", "-c", "-p", "-u", "root", "-s", folder,
                            "-a", f"{self.host}:69"],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
        )  # fmt: skip
        time.sleep(0.2)
        if self._proc.poll() is not None:
            err = self._proc.stderr.read().decode(errors="replace").strip()
            self._release()
            raise RuntimeError(
                f"tftpd-hpa did not start (exit status {self._proc.returncode}) {err}; in a "
                "network namespace with loopback only it finds no address to serve on: give the "
                "loopback device one more (ip addr add 10.255.0.1/32 dev lo)"
            )

    @staticmethod
    def available():
        return os.path.exists(TFTPD) and os.geteuid() == 0

    def _release(self):
        for lock in self._locks:
            lock.close()

    def stop(self):
        self._proc.terminate()
        self._proc.wait(timeout=5)
        self._release()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
