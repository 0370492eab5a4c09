"""A password in the table database's address or in a proxy variable, whatever it holds (a
slash, a question mark, a hash, blanks, quotes, a word that names a scheme, "%40" as the
separator): a script run with the variable set shows no part of it in the table client's printed
line, its results and errors, the image download's result, the log file or either output stream,
while the host, port and path stay readable. The table database is a server on loopback; a
proxy text points at loopback or at a port no number can name."""

import os
import subprocess
import sys

import pytest
from sim.received import received
from sim.table_db import TableDbServer, run_table_selftest

pytestmark = pytest.mark.timeout(120)

# Every password below is PWone, PWtwo or both around what it holds; the user name is alice
# (in the address) or puser (in a proxy text).
SECRETS = ("alice", "puser", "PWone", "PWtwo")

# The script: the service (its log file under the working root), the table client's query and
# upload, and an image download checked by the updater.
SCRIPT = """
import sys
from quelvor import fwflash
from quelvor.db.recordclient import DBQueryer
from quelvor.frontdesk import FrontDesk

root, image = sys.argv[1:]
FrontDesk(working_root=root)
q = DBQueryer("t")
print("query:", q.queryDB({"a": 1}))
try:
    print("upload:", q.uploadDB({"a": 1}))
except OSError as e:
    print("upload failed:", e)
info = {"sn": "SN1", "address": "127.0.0.1", "dev_type": 32, "in_dfu": False}
r = fwflash.FwFlash(info).checkDFUHeader(image)
print("image:", r.RetCode, r.RetMsg)
"""

PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "no_proxy")

# The table module's self-test wants a logging configuration; this one adds no handler.
SELFTEST_LOGGING = '{"version": 1, "handlers": {}, "loggers": {}}'


@pytest.fixture
def table_db():
    server = TableDbServer().start()
    yield server
    server.stop()


def run_script(tmp_path, env):
    """Runs the script with env added to a copy of this process's environment without any proxy
    variable; gives its output, its error stream and every log file it wrote."""
    child_env = {
        k: v
        for k, v in os.environ.items()
        if k.lower() not in PROXY_VARIABLES and k != "MONGO_DB_API_URL"
    }
    child_env.update(env)
    root = tmp_path / "root"
    image = env["MONGO_DB_API_URL"] + "/fw.tbin"
    done = subprocess.run(
        [sys.executable, "-c", SCRIPT, str(root), image],
        env=child_env,
        capture_output=True,
        text=True,
        timeout=90,
    )
    assert done.returncode == 0, done.stderr
    logs = "".join(p.read_text(errors="replace") for p in sorted(root.rglob("*.log")))
    return done.stdout, done.stderr, logs


def assert_no_secret(*texts):
    for text in texts:
        assert not [s for s in SECRETS if s in text], text


# MONGO_DB_API_URL around the server's host and port, the address the printed line shows,
# whether the HTTP library takes it (and so the server gets the requests), and the updater's log
# line for the image at the same address.
REFUSED = "failed: URL using bad/illegal format or missing URL"
TAKEN = "failed: The requested URL returned error: 501"  # the server answers no GET
ADDRESSES = {
    "a slash in the password": (
        "http://alice:PWone/PWtwo@{hp}/api/db",
        "http://***@{hp}/api/db/t/table/",
        False,
        f"download of http://***@{{hp}}/api/db/fw.tbin {REFUSED}",
    ),
    "a question mark": (
        "http://alice:PWone?PWtwo@{hp}/api/db",
        "http://***@{hp}/api/db/t/table/",
        False,
        f"download of http://***@{{hp}}/api/db/fw.tbin {REFUSED}",
    ),
    "a hash": (
        "http://alice:PWone#PWtwo@{hp}/api/db",
        "http://***@{hp}/api/db/t/table/",
        False,
        f"download of http://***@{{hp}}/api/db/fw.tbin {REFUSED}",
    ),
    "a blank and a scheme": (
        "http://alice:PWone x:/PWtwo@{hp}/api/db",
        "http://***@{hp}/api/db/t/table/",
        False,
        f"download of http://***@{{hp}}/api/db/fw.tbin {REFUSED}",
    ),
    "a blank and a quote": (
        "http://alice:PWone 'PWtwo@{hp}/api/db",
        "http://***@{hp}/api/db/t/table/",
        False,
        f"download of http://***@{{hp}}/api/db/fw.tbin {REFUSED}",
    ),
    "%40 as the separator": (
        "http://alice:PWone%40{hp}/api/db",
        "http://***%40{hp}/api/db/t/table/",
        False,
        f"download of http://***%40{{hp}}/api/db/fw.tbin {REFUSED}",
    ),
    # forms the library takes, and one that the updater takes for a local path
    "a scheme in capitals": (
        "HTTP://alice:PWone@{hp}/api/db",
        "HTTP://***@{hp}/api/db/t/table/",
        True,
        f"download of HTTP://***@{{hp}}/api/db/fw.tbin {TAKEN}",
    ),
    "a slash percent-encoded": (
        "http://alice:PWone%2FPWtwo@{hp}/api/db",
        "http://***@{hp}/api/db/t/table/",
        True,
        f"download of http://***@{{hp}}/api/db/fw.tbin {TAKEN}",
    ),
    "one slash": (
        "http:/alice:PWone@{hp}/api/db",
        "http:/***@{hp}/api/db/t/table/",
        True,
        "DFU file: http:/***@{hp}/api/db/fw.tbin does not exist",
    ),
}


@pytest.mark.parametrize("form", list(ADDRESSES))
def test_no_part_of_a_password_in_the_address_is_shown(tmp_path, table_db, form):
    written, shown, taken, image_line = ADDRESSES[form]
    hp = table_db.base.removeprefix("http://").removesuffix("/api/db")
    out, err, logs = run_script(tmp_path, {"MONGO_DB_API_URL": written.format(hp=hp)})
    # The printed line and the updater's line keep the host, port and path; the server got the
    # query and the upload exactly when the library took the address.
    printed = [line for line in out.splitlines() if line.startswith("quelvor.db.recordclient")]
    assert printed == [f"quelvor.db.recordclient - URL: {shown.format(hp=hp)}"]
    assert image_line.format(hp=hp) in logs
    # the query and the upload (POSTs)
    assert len(received(table_db.requests, 2 if taken else 0, device=table_db)) == (
        2 if taken else 0
    )
    assert (REFUSED.removeprefix("failed: ") in out) is not taken, out
    assert_no_secret(out, err, logs)


# A proxy text (http_proxy), the word of the failure the library gives, and the host and port it
# names after the hidden user information.
PROXIES = {
    "a blank then a quote": ("http://puser:PWone 'PWtwo@127.0.0.1:99999", "***@127.0.0.1:99999"),
    "a quote then a blank": ("http://puser:PWone' PWtwo@127.0.0.1:99999", "***@127.0.0.1:99999"),
    "quotes around a blank": ("http://puser:PWone' 'PWtwo@127.0.0.1:99999", "***@127.0.0.1:99999"),
    "a blank and a scheme": (
        "http://puser:PWone xy://PWtwo@127.0.0.1:99999",
        "***@127.0.0.1:99999",
    ),
    "a slash": ("http://puser:PWone/PWtwo@127.0.0.1:8080", "***@127.0.0.1:8080"),
    "a question mark": ("http://puser:PWone?PWtwo@127.0.0.1:8080", "***@127.0.0.1:8080"),
    "a hash": ("http://puser:PWone#PWtwo@127.0.0.1:8080", "***@127.0.0.1:8080"),
    "%40 as the separator": ("http://puser:PWone%40127.0.0.1:8080", "***%40127.0.0.1:8080"),
    "a port no number names": ("http://puser:PWone@127.0.0.1:99999", "***@127.0.0.1:99999"),
    "an unknown scheme": ("foo://puser:PWone@127.0.0.1:8080", "***@127.0.0.1:8080"),
}  # fmt: skip


@pytest.mark.parametrize("form", list(PROXIES))
def test_no_part_of_a_password_in_a_refused_proxy_text_is_shown(tmp_path, table_db, form):
    text, named = PROXIES[form]
    out, err, logs = run_script(tmp_path, {"MONGO_DB_API_URL": table_db.base, "http_proxy": text})
    # Each of the three requests failed on the proxy text, which the failure names.
    assert out.count("Unsupported proxy") == 3, out
    assert out.count(named) == 3, out
    assert f"download of {table_db.base}/fw.tbin failed: Unsupported proxy" in logs
    assert named in logs
    assert received(table_db.requests, device=table_db) == []
    assert_no_secret(out, err, logs)


def test_a_proxy_the_library_takes_gets_the_requests_and_shows_no_password(tmp_path, table_db):
    """The loopback server stands as the proxy: it gets the requests for the table database's
    address, which it answers, and the image's, which it refuses."""
    hp = table_db.base.removeprefix("http://").removesuffix("/api/db")
    table_db.default = {"json": {"code": 0, "data": "via proxy"}}
    out, err, logs = run_script(
        tmp_path,
        {
            "MONGO_DB_API_URL": "http://127.0.0.1:9/api/db",
            "http_proxy": f"http://puser:PWone%20%27PWtwo@{hp}",
        },
    )
    assert "query: {'code': 0, 'data': 'via proxy'}" in out
    assert table_db.paths() == [
        "http://127.0.0.1:9/api/db/t/table/getData",
        "http://127.0.0.1:9/api/db/t/table/setData",
    ]
    assert f"download of http://127.0.0.1:9/api/db/fw.tbin {TAKEN}" in logs
    assert_no_secret(out, err, logs)


@pytest.mark.parametrize("form", ["a slash in the password", "a blank and a scheme", "a hash"])
def test_the_table_self_test_prints_the_address_without_its_password(tmp_path, form):
    """The table module run as the main program prints the same line; the library refuses the
    address, so nothing is sent."""
    written, shown, _, _ = ADDRESSES[form]
    hp = "127.0.0.1:9"
    done = run_table_selftest(tmp_path, written.format(hp=hp), SELFTEST_LOGGING)
    assert done.returncode == 255, done.stderr
    printed = done.stdout.splitlines()[0]
    assert printed == "quelvor.db.recordclient - URL: " + shown.format(hp=hp).replace(
        "/t/table/", "/calibration/table/"
    )
    assert_no_secret(done.stdout, done.stderr)
