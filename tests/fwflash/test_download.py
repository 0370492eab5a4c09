"""The URL image download against hostile servers on loopback: a body beyond the image limit is
refused, and Ctrl-C ends a download from a silent or trickling server at once, leaving no
temporary file."""

import os

import pytest
from quelvor import fwflash
from sim.child import interrupt_child
from sim.hostile_http import HostileHttp


def device():
    return fwflash.FwFlash({"sn": "SN1", "address": "127.0.0.1", "dev_type": 32, "in_dfu": False})


def test_an_image_beyond_the_limit_is_refused(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    with HostileHttp("declared", size=300 << 20) as server:
        with pytest.raises(OSError, match="exceeds 268435456 bytes"):
            device()._parseDFUFile(server.url("/fw.tbin"))
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("mode", ["silent", "trickle"])
def test_ctrl_c_ends_a_download_at_once(tmp_path, mode):
    with HostileHttp(mode, size=100000, pause=0.5) as server:
        run = interrupt_child(
            f"""
            from quelvor import fwflash
            fw = fwflash.FwFlash({{"sn": "SN1", "address": "127.0.0.1", "dev_type": 32,
                                   "in_dfu": False}})
            sys.exit(0 if blocked(lambda: fw._parseDFUFile({server.url("/fw.tbin")!r})) else 3)
            """,
            settle=0.3,
            env={"TMPDIR": str(tmp_path)},
        )
    assert run.code == 0 and run.interrupted, (run.out, run.err)
    # Well before the download's own limit (120 s) would have ended it.
    assert run.took < 10, run.took
    assert os.listdir(tmp_path) == []
