"""Image URLs in what the updater shows: whatever the download or the image check gives (a
missing resource, a refused connection, an image beyond the limit, an empty image, an accepted
one), the URL stands in the result, the log records, the log file and the output without its user
information and the values of its query and fragment; the rest of it stays readable. So does a
path written as a URL that the updater takes for a local path ("http:/user:pw@host/x.bin")."""

import logging
import socket

import pytest
from quelvor import fwflash
from quelvor.commonkit import RetCode, _Utils
from quelvor.frontdesk import FrontDesk
from sim.hostile_http import HostileHttp
from sim.image_builder import payload_bytes, write

# Every secret below holds this word, so one search finds any of them.
SECRET = "SECRET"

# (the URL as written around a host and a path, the form every message shows)
FORMS = {
    "name and password": ("http://SECRETuser:SECRETpw@{host}{path}", "http://***@{host}{path}"),
    "name alone": ("http://SECRETuser@{host}{path}", "http://***@{host}{path}"),
    "query of several values": (
        "http://{host}{path}?token=SECRET1&sig=SECRET2&v=SECRET3",
        "http://{host}{path}?token=***&sig=***&v=***",
    ),
    "fragment": ("http://{host}{path}#SECRETfrag", "http://{host}{path}#***"),
    "all of them": (
        "http://SECRETu:SECRETp@{host}{path}?k=SECRETk#a=SECRETa",
        "http://***@{host}{path}?k=***#a=***",
    ),
    "percent-encoded": (
        "http://SECRET%40u:SECRET%3Ap@{host}{path}?k=SECRET%26v",
        "http://***@{host}{path}?k=***",
    ),
    "no secrets": ("http://{host}{path}", "http://{host}{path}"),
}


@pytest.fixture
def service(tmp_path):
    """The service of a script, whose logging configuration writes the package's log file; the
    process's folders are put back afterwards."""
    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    FrontDesk(working_root=str(tmp_path))
    yield tmp_path / "quelvor_log" / "quelvor.log"
    _Utils._initRoot(*saved)


@pytest.fixture
def refusing_host():
    """A loopback IPv6 host and port where nothing listens (a bound socket keeps the port), or
    the IPv4 form where this machine has no IPv6 loopback."""
    try:
        s = socket.socket(socket.AF_INET6)
        s.bind(("::1", 0))
        host = f"[::1]:{s.getsockname()[1]}"
    except OSError:
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        host = f"127.0.0.1:{s.getsockname()[1]}"
    yield host
    s.close()


def device():
    return fwflash.FwFlash({"sn": "SN1", "address": "127.0.0.1", "dev_type": 32, "in_dfu": False})


# (what happens, the path on the server, the result's message, the DFU log line naming the URL)
OUTCOMES = {
    "missing resource": (
        "/missing.bin",
        "DFU header check failed",
        "download of {shown} failed: The requested URL returned error: 404",
    ),
    "refused connection": ("/fw.bin", "DFU header check failed", "download of {shown} failed: "),
    "beyond the limit": ("/fw.tbin", "DFU header check failed", "download of {shown} exceeds "),
    "empty image": (
        "/empty.bin",
        "DFU file: {shown} is empty or invalid",
        "DFU file: {shown} is empty or invalid",
    ),
    "accepted image": ("/app.bin", None, "image: {shown} is a pure FW image"),
}


@pytest.mark.parametrize("outcome", list(OUTCOMES))
@pytest.mark.parametrize("form", list(FORMS))
def test_a_url_is_shown_and_logged_without_its_secrets(
    tmp_path, monkeypatch, caplog, capfd, service, http_root, refusing_host, form, outcome
):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    caplog.set_level(logging.DEBUG, logger="DFU")
    root, base = http_root
    host = base.removeprefix("http://")
    write(root / "empty.bin", b"")
    write(root / "app.bin", payload_bytes(500))
    path, message, line = OUTCOMES[outcome]
    written, shown = FORMS[form]
    hostile = None
    if outcome == "refused connection":
        host = refusing_host
    elif outcome == "beyond the limit":
        hostile = HostileHttp("declared", size=300 << 20).start()
        host = hostile.url("").removeprefix("http://")
    try:
        url = written.format(host=host, path=path)
        shown = shown.format(host=host, path=path)
        r = device().checkDFUHeader(url)
    finally:
        if hostile:
            hostile.stop()

    if message is None:
        assert r.RetCode is RetCode.OK
    else:
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DFU_HEADER, message.format(shown=shown))
    # The URL is named, in its shown form, where the Part names the path.
    logged = caplog.text  # messages and the traces of logged exceptions
    assert line.format(shown=shown) in logged
    log_file = service.read_text(encoding="utf-8")
    assert line.format(shown=shown) in log_file
    out, err = capfd.readouterr()
    for where, text in [
        ("result", r.RetMsg or ""),
        ("log records", logged),
        ("log file", log_file),
        ("standard output", out),
        ("standard error", err),
    ]:
        assert SECRET not in text, where


def test_the_download_operation_raises_without_the_secrets(tmp_path, http_root):
    host = http_root[1].removeprefix("http://")
    url = f"http://SECRETuser:SECRETpw@{host}/none.bin?token=SECRET1"
    with pytest.raises(OSError) as raised:
        device()._FwFlash__download_file(url, str(tmp_path / "none.bin"))
    assert str(raised.value) == (
        f"download of http://***@{host}/none.bin?token=*** failed: "
        "The requested URL returned error: 404"
    )


# Paths written as a URL that the updater reads as a local path (its URL test wants "//" and a
# host after the scheme), each with the form the result and the log show.
PATHS_WRITTEN_AS_URLS = {
    "one slash": ("http:/SECRETuser:SECRETpw@host/fw.bin", "http:/***@host/fw.bin"),
    "three slashes": ("http:///SECRETuser:SECRETpw@host/fw.bin", "http:///***@host/fw.bin"),
    "capitals and a query": (
        "HTTPS:/SECRETuser@host/fw.tbin?sig=SECRET1",
        "HTTPS:/***@host/fw.tbin?sig=***",
    ),
}


@pytest.mark.parametrize("form", list(PATHS_WRITTEN_AS_URLS))
def test_a_path_written_as_a_url_is_shown_without_its_secrets(caplog, capfd, service, form):
    caplog.set_level(logging.DEBUG, logger="DFU")
    written, shown = PATHS_WRITTEN_AS_URLS[form]
    r = device().checkDFUHeader(written)
    message = f"DFU file: {shown} does not exist"
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DFU_HEADER, message)
    assert message in caplog.text and message in service.read_text(encoding="utf-8")
    out, err = capfd.readouterr()
    for where, text in [
        ("log records", caplog.text),
        ("log file", service.read_text(encoding="utf-8")),
        ("output", out + err),
    ]:
        assert SECRET not in text, where


@pytest.mark.parametrize("path", ["fw@v2.bin", "builds@v2/fw.bin", "C:/builds@v2/fw.bin"])
def test_a_local_path_not_written_as_a_url_is_shown_as_it_is(path):
    # A drive letter is no scheme.
    r = device().checkDFUHeader(path)
    assert r.RetMsg == f"DFU file: {path} does not exist"
