"""A proxy variable with a password, in every form the HTTP library refuses: the failure the
table client gives back, the upload's error, the image download's error, the log and the
console show no part of the user information, while the failure still says what went wrong."""

import logging

import pytest
from quelvor import fwflash
from quelvor.db.recordclient import DBQueryer
from sim.table_db import closed_port_base

pytestmark = pytest.mark.timeout(60)

# The variables the HTTP library reads for a request of each scheme (http_proxy only in lower
# case); no_proxy is unset, so that the loopback goes through the proxy too.
VARIABLES = [
    ("http", "http_proxy"),
    ("http", "all_proxy"),
    ("http", "ALL_PROXY"),
    ("https", "https_proxy"),
    ("https", "HTTPS_PROXY"),
]

# Each proxy text (its password always holds PWSECRET) and a word of the failure it gives.
FORMS = {
    "unknown scheme": ("foo://puser:PWSECRET@127.0.0.1:8080", "proxy scheme"),
    "bad port": ("http://puser:PWSECRET@127.0.0.1:99999", "proxy syntax"),
    "blank in the host": ("http://puser:PWSECRET@ 127.0.0.1:8080", "proxy syntax"),
    "blank in the password": ("http://puser:PWSECRET x@127.0.0.1:8080", "proxy syntax"),
    "bad IPv6 address": ("http://puser:PWSECRET@[zz::1]:8080", "proxy syntax"),
    "no scheme, two slashes": ("//puser:PWSECRET@127.0.0.1:8080", "proxy syntax"),
    "blank after the scheme": ("http: //puser:PWSECRET@127.0.0.1:8080", "proxy syntax"),
    "full-width at-sign": ("http://puser:PWSECRET\uff20127.0.0.1:8080", "proxy syntax"),
    "quote and slash in the password": ("http://puser:PW'SE/CRET@127.0.0.1:8080", "proxy syntax"),
    "blank then quote in the password": ("http://puser:PWone 'PWtwo@127.0.0.1:99999", "proxy syntax"),
    "a scheme after a blank in the password": (
        "http://puser:PWone xy://PWtwo@127.0.0.1:99999",
        "proxy syntax",
    ),
    "question mark in the password": ("http://puser:PWone?PWtwo@127.0.0.1:8080", "proxy syntax"),
    "%40 as the separator": ("http://puser:PWone%40127.0.0.1:8080", "proxy syntax"),
}  # fmt: skip

SECRETS = ("puser", "PWSECRET", "PW'SE", "SE/CRET", "PWone", "PWtwo")


@pytest.fixture
def proxy_env(monkeypatch):
    for name in ("http_proxy", "https_proxy", "all_proxy", "no_proxy"):
        monkeypatch.delenv(name, raising=False)
        monkeypatch.delenv(name.upper(), raising=False)

    def use(variable, text):
        monkeypatch.setenv(variable, text)

    return use


def assert_shows_no_secret(*texts):
    for text in texts:
        assert not [s for s in SECRETS if s in text], text


@pytest.mark.parametrize("scheme, variable", VARIABLES)
@pytest.mark.parametrize("form", list(FORMS))
def test_a_refused_proxy_text_shows_no_user_information(
    proxy_env, monkeypatch, caplog, capfd, scheme, variable, form
):
    text, failure = FORMS[form]
    proxy_env(variable, text)
    base = closed_port_base().replace("http:", f"{scheme}:")
    monkeypatch.setenv("MONGO_DB_API_URL", base)
    caplog.set_level(logging.DEBUG)

    q = DBQueryer("t")
    answer = q.queryDB({"a": 1})
    # The request went to the proxy, which the library refused, and the text says so.
    assert isinstance(answer, str) and failure in answer, answer
    with pytest.raises(OSError) as upload:
        q.uploadDB({"a": 1})
    assert failure in str(upload.value)
    with pytest.raises(OSError) as download:
        fwflash.FwFlash(
            {"sn": "SN1", "address": "127.0.0.1", "dev_type": 32, "in_dfu": False}
        )._parseDFUFile(base + "/fw.tbin")
    assert failure in str(download.value)

    out, err = capfd.readouterr()
    assert_shows_no_secret(
        answer,
        str(upload.value),
        str(download.value),
        out,
        err,
        *(r.getMessage() for r in caplog.records),
        caplog.text,
    )


def test_the_host_of_a_refused_proxy_text_stays(proxy_env, monkeypatch):
    proxy_env("http_proxy", "http://puser:PWSECRET@127.0.0.1:99999")
    monkeypatch.setenv("MONGO_DB_API_URL", closed_port_base())
    answer = DBQueryer("t").queryDB({})
    assert answer.startswith("Unsupported proxy syntax in 'http://***@127.0.0.1:99999'"), answer
