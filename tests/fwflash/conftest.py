"""Fixtures of the firmware-updater tests: the image key of the tests, the scripted TFTP
server, the simulated device, a canned firewall, and the "DFU" log lines."""

import http.server
import threading

import pytest
from quelvor import fwflash
from quelvor._native import _testing
from sim.dfu_device import DfuDevice
from sim.image_builder import TEST_KEY_BASE
from sim.log_lines import logger_lines
from sim.tftp_server import TftpServer


@pytest.fixture(autouse=True)
def image_key(monkeypatch):
    monkeypatch.setattr(fwflash, "_IMAGE_KEY_BASE", TEST_KEY_BASE)


@pytest.fixture
def dfu_log(caplog):
    return logger_lines(caplog, "DFU")


@pytest.fixture
def http_root(tmp_path):
    """A plain HTTP server on loopback over a folder: the folder and the server's base URL."""
    root = tmp_path / "www"
    root.mkdir()

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **kw):
            super().__init__(*a, directory=str(root), **kw)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
    threading.Thread(target=server.serve_forever, args=(0.05,), daemon=True).start()
    yield root, f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()
    server.server_close()


@pytest.fixture
def tftp_server():
    made = []

    def make(**kw):
        s = TftpServer(**kw)
        made.append(s)
        return s

    yield make
    for s in made:
        s.stop()


@pytest.fixture
def dfu_device():
    made = []

    def make(**kw):
        d = DfuDevice(**kw)
        made.append(d)
        return d

    yield make
    for d in made:
        d.stop()


class CannedFirewall:
    """Firewall tools that answer from a table: argv tuple -> (status, stdout)."""

    def __init__(self):
        self.outputs = {}
        self.calls = []

    def __call__(self, argv, timeout):
        self.calls.append(tuple(argv))
        return self.outputs.get(tuple(argv), (127, b""))


@pytest.fixture
def firewall(tmp_path):
    """Canned firewall tools, a system name and os-release files of the test's choosing."""
    canned = CannedFirewall()
    _testing.set_firewall_runner(canned)

    def os_release(text):
        p = tmp_path / "os-release"
        p.write_text(text)
        _testing.set_os_release_paths([str(p)])
        return p

    canned.os_release = os_release
    canned.system = _testing.set_system_name
    os_release('ID=debian\nPRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\n')
    yield canned
    _testing.set_firewall_runner(None)
    _testing.set_os_release_paths(None)
    _testing.set_ufw_conf_path(None)
    _testing.set_system_name(None)
